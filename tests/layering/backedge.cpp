// Compiled with the foundation layer's include path only: a foundation file that reaches up to
// the display layer must not find the header.
#include "display/vxgraphics.h"
