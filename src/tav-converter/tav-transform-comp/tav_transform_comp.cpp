// The component head's common routines and the exported kind names.
#include "tav-converter/tav-transform-comp/tav_transform_comp.h"

extern "C" {

// clang-format off
const char tav_tct_headline_lut[TAV_TCT_NUM_KINDS][32] = {
    "TAV_TCT_COLORIMETRIC",
    "TAV_TCT_NONCOLORIMETRIC",
    "TAV_TCT_NCHANNEL",
    "TAV_TCT_ANALYTICAL",
    "TAV_TCT_CIELUT",
    "TAV_TCT_NAMED",
    "TAV_TCT_OVERRIDE_NAMED",
    "TAV_TCT_SIMPLE_NAMED",
};
// Rows follow the kind codes, so code 6 reads "ONATC-". A new kind needs its row at the matching
// position, with at most 7 characters to keep the closing NUL; a row left out would silently be
// empty.
const char tav_tct_log_prefx_lut[TAV_TCT_NUM_KINDS][8] = {
    "CTC-", "NCTC-", "NHTC-", "ATC-", "CLTC-", "NATC-", "ONATC-", "SNATC-",
};
// clang-format on

void tav_transform_comp_common_create(tav_instance*, tav_transform_comp* comp, uint32_t, int32_t, uint8_t in_alpha,
                                      uint8_t in_premul, uint8_t out_alpha, uint8_t out_premul) {
  // Bytes are stored as given, so callers wanting strict 0 or 1 must normalise first.
  comp->in_alpha = in_alpha;
  comp->in_premul = in_premul;
  comp->out_alpha = out_alpha;
  comp->out_premul = out_premul;
}

// Does not free the component; each destroy does that afterwards.
void tav_transform_comp_common_destroy(tav_transform_comp*) {}

int32_t tav_transform_comp_reduce_memory(void) { return 0; }

}  // extern "C"
