// The list of kernels built here; see tnc_catalogue.h.
#include "noncolorimetric/tnc_catalogue.h"

extern "C" {

const tnc_catalogue_entry tnc_catalogue[] = {
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
const int32_t tnc_catalogue_count = 0;

}
