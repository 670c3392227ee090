// The specialised 8-bit kernels of one and three channels (format codes 0 to 11).
#include "noncolorimetric/tnc_spec8_kernel.h"

TNC_SPEC8_FAMILY(TNC_SPEC8_D_ONE3, TNC_STAMP_SPEC8)
