// The specialised 8-bit kernels of RGB to CMYK with under-colour removal (format codes 12 to 19).
#include "noncolorimetric/tnc_spec8_kernel.h"

TNC_SPEC8_FAMILY(TNC_SPEC8_D_UCR, TNC_STAMP_SPEC8)
