// Generic kernels between packed samples and float.
#include "noncolorimetric/tnc_io.h"

TNC_STAMP_GENERIC(3)
TNC_STAMP_GENERIC(12)
