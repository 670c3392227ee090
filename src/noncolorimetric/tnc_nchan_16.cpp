// N-channel kernels from 16-bit samples: to packed, 8-bit, 16-bit and float samples
// (bit-depth codes 8 to 11).
#include "noncolorimetric/tnc_nchan.h"

TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 8)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 9)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 10)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 11)
