// An include of the layer above: caught.
#include "support/ui/Box.h"
