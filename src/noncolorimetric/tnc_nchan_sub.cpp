// N-channel kernels from packed 1-, 2- and 4-bit samples: to packed, 8-bit, 16-bit and
// float samples (bit-depth codes 0 to 3).
#include "noncolorimetric/tnc_nchan.h"

TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 0)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 1)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 2)
TNC_NCHAN_ALPHA_CODES(TNC_STAMP_NCHAN, 3)
