// Includes of the own layer and the one below: allowed.
#include "support/ui/Box.h"
#include "support/Core.h"
