// The platform's unpremultiply tables, read by the 8-bit and 16-bit alpha stages.
#ifndef NONCOLORIMETRIC_TNC_PLATFORM_H
#define NONCOLORIMETRIC_TNC_PLATFORM_H

#include "tuvo/tbc.h"

#endif
