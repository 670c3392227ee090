// N-channel kernels from 8-bit samples: to packed, 8-bit, 16-bit and float samples
// (bit-depth codes 4 to 7).
#include "noncolorimetric/tnc_nchan.h"

TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 4)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 5)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 6)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 7)
