// Generic kernels with a packed side and integer work: packed to packed, 8-bit and
// 16-bit, and 8-bit and 16-bit to packed.
#include "noncolorimetric/tnc_io.h"

TNC_STAMP_GENERIC(0)
TNC_STAMP_GENERIC(1)
TNC_STAMP_GENERIC(2)
TNC_STAMP_GENERIC(4)
TNC_STAMP_GENERIC(8)
