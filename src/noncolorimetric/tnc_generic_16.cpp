// Generic kernels between 8-bit and 16-bit samples, integer work at 16 bits.
#include "noncolorimetric/tnc_io.h"

TNC_STAMP_GENERIC(6)
TNC_STAMP_GENERIC(9)
TNC_STAMP_GENERIC(10)
