// Generic kernels with a float side and a byte-class other side.
#include "noncolorimetric/tnc_io.h"

TNC_STAMP_GENERIC(7)
TNC_STAMP_GENERIC(11)
TNC_STAMP_GENERIC(13)
TNC_STAMP_GENERIC(14)
TNC_STAMP_GENERIC(15)
