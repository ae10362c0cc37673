// An include of a peer on the same layer: caught.
#include "smtp/Peer.h"
