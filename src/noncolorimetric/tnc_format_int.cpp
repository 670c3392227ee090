// Format stages at an integer working depth (max 255, 65535 or 2^n - 1). Rows 0..3 of
// the chunk hold the source channels on entry and the target channels on return; the
// arithmetic of each code is fmt_pixel (tnc_format_int.h).
#include "noncolorimetric/tnc_format_int.h"

namespace tnc {
namespace {

template <int D, int KIND>
void fmt_int(int32_t* w, int n, const FmtCtx& c) {
  int32_t* __restrict v0 = w;
  int32_t* __restrict v1 = w + kChunk;
  int32_t* __restrict v2 = w + 2 * kChunk;
  int32_t* __restrict v3 = w + 3 * kChunk;
  for (int i = 0; i < n; ++i) fmt_pixel<D, KIND>(v0[i], v1[i], v2[i], v3[i], c);
}

template <int KIND>
FmtFn<int32_t> pick(int d) {
  switch (d) {
#define TNC_CASE(D) \
  case D:           \
    return fmt_int<D, KIND>;
    TNC_FORMAT_STAGES(TNC_CASE)
#undef TNC_CASE
    case TNC_FC_SWAP_4:
      return fmt_int<TNC_FC_SWAP_3, KIND>;
    default:  // the copies
      return nullptr;
  }
}

}  // namespace

FmtFn<int32_t> pick_format_int(int format_conv, WorkKind kind) {
  switch (kind) {
    case kW8:
      return pick<kW8>(format_conv);
    case kW16:
      return pick<kW16>(format_conv);
    default:
      return pick<kWSub>(format_conv);
  }
}

void fill_format_ctx(FmtCtx& fc, int format_conv, const tav_ucr_t* ucr, const float* weights, bool float_work) {
  if (format_conv == TNC_FC_RGB_TO_GRAY || format_conv == TNC_FC_BGR_TO_GRAY) {
    fc.w0 = weights[0];
    fc.w1 = weights[1];
    fc.w2 = weights[2];
  } else if (format_conv == TNC_FC_RGB_TO_CMYK || format_conv == TNC_FC_RGB_TO_YMCK) {
    fc.level = ucr->level;
    if (!float_work) {
      const float factor = (static_cast<float>(fc.max) + 1.0f) - 0.0078125f;
      fc.level_u = fc.max - sat_f2i(ucr->level * factor, fc.max);
    }
  } else if (format_conv == TNC_FC_RGB_TO_CMYK_TABLE8 || format_conv == TNC_FC_RGB_TO_YMCK_TABLE8) {
    fc.bt = ucr->byte_table;
  } else if (format_conv == TNC_FC_RGB_TO_CMYK_TABLE16 || format_conv == TNC_FC_RGB_TO_YMCK_TABLE16) {
    fc.wt = ucr->word_table;
  } else if (format_conv == TNC_FC_RGB_TO_CMYK_FUNC || format_conv == TNC_FC_RGB_TO_YMCK_FUNC) {
    fc.ufn = ucr->ucr_fn;
    fc.bfn = ucr->black_fn;
  }
}

}  // namespace tnc
