// N-channel kernels from float samples: to packed, 8-bit, 16-bit and float samples
// (bit-depth codes 12 to 15).
#include "noncolorimetric/tnc_nchan.h"

TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 12)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 13)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 14)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 15)
