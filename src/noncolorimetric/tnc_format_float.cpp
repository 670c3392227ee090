// Format stages at the float working depth (max 1.0). Values outside 0..1 are carried;
// only the inks of under-colour removal by table or function keep to 0..1, as in the
// integer stages, so a removal larger than the ink leaves no ink rather than negative ink.
#include "noncolorimetric/tnc_kernel.h"

namespace tnc {
namespace {

// A NaN fails both comparisons and comes back unchanged.
inline float limit01(float t) { return t <= 0.0f ? 0.0f : t >= 1.0f ? 1.0f : t; }

// Works in place on four rows of kChunk samples, one row per channel, so n must not exceed kChunk.
// A row the code D does not write keeps its source value.
template <int D>
void fmt_float(float* w, int n, const FmtCtx& c) {
  float* __restrict v0 = w;
  float* __restrict v1 = w + kChunk;
  float* __restrict v2 = w + 2 * kChunk;
  float* __restrict v3 = w + 3 * kChunk;
  for (int i = 0; i < n; ++i) {
    // All four channels are copied before any row is written, because the swaps and the CMYK
    // orders write rows that are also sources.
    const float c0 = v0[i], c1 = v1[i], c2 = v2[i], c3 = v3[i];
    if constexpr (D == TNC_FC_INVERT_1) {
      v0[i] = 1.0f - c0;
    } else if constexpr (D == TNC_FC_GRAY_TO_3) {
      v1[i] = c0;
      v2[i] = c0;
    } else if constexpr (D == TNC_FC_K_TO_3) {
      v0[i] = v1[i] = v2[i] = 1.0f - c0;
    } else if constexpr (D == TNC_FC_K_TO_4 || D == TNC_FC_GRAY_TO_4) {
      v3[i] = D == TNC_FC_K_TO_4 ? c0 : 1.0f - c0;
      v0[i] = v1[i] = v2[i] = 0.0f;
    } else if constexpr (D == TNC_FC_RGB_TO_GRAY || D == TNC_FC_BGR_TO_GRAY) {
      const float r = D == TNC_FC_RGB_TO_GRAY ? c0 : c2, b = D == TNC_FC_RGB_TO_GRAY ? c2 : c0;
      v0[i] = (r * c.w0 + c1 * c.w1) + b * c.w2;
    } else if constexpr (D == TNC_FC_RGB_TO_K || D == TNC_FC_BGR_TO_K) {
      const float r = D == TNC_FC_RGB_TO_K ? c0 : c2, b = D == TNC_FC_RGB_TO_K ? c2 : c0;
      // The double constants make the sum run in double, with a single rounding to float at the
      // end. The caller's weights in c are not used here.
      const float s = static_cast<float>((r * 0.3 + c1 * 0.59) + b * 0.11);
      v0[i] = 1.0f - s;
    } else if constexpr (D == TNC_FC_SWAP_3) {
      v0[i] = c2;
      v2[i] = c0;
    } else if constexpr (D == TNC_FC_RGB_TO_CMYK || D == TNC_FC_RGB_TO_YMCK) {
      const float cc = 1.0f - c0, mm = 1.0f - c1, yy = 1.0f - c2;
      const float k = (cc * mm) * yy;
      // Level 1 removes nothing and level 0 takes the whole of k from each ink. For RGB 0.5, 0.5,
      // 0.5, k is 0.125, so at level 0 the inks become 0.375, and at level 1 they stay 0.5.
      const float r = (1.0f - c.level) * k;
      v0[i] = D == TNC_FC_RGB_TO_CMYK ? cc - r : yy - r;
      v1[i] = mm - r;
      v2[i] = D == TNC_FC_RGB_TO_CMYK ? yy - r : cc - r;
      v3[i] = k;
    } else if constexpr (D >= TNC_FC_RGB_TO_CMYK_TABLE8 && D <= TNC_FC_RGB_TO_YMCK_FUNC) {
      const float maxc = c0 > c1 ? (c0 > c2 ? c0 : c2) : (c1 > c2 ? c1 : c2);
      const float m = 1.0f - maxc;
      float u, kk;
      if constexpr (D <= TNC_FC_RGB_TO_YMCK_TABLE8) {
        // Saturating the index keeps the lookup inside the table even when a channel lies outside
        // 0..1. Each entry is a pair: the removal amount, then the black.
        const int32_t x = sat_f2i(m * kF2U8, 255);
        u = static_cast<float>(c.bt[2 * x]) / 255.0f;
        kk = static_cast<float>(c.bt[2 * x + 1]) / 255.0f;
      } else if constexpr (D <= TNC_FC_RGB_TO_YMCK_TABLE16) {
        const int32_t x = sat_f2i(m * kF2U16, 65535);
        u = static_cast<float>(c.wt[2 * x]) / 65535.0f;
        kk = static_cast<float>(c.wt[2 * x + 1]) / 65535.0f;
      } else {
        // The functions get m unlimited, so it can fall outside 0..1 when the channels do, and the
        // black they return is stored as it is.
        u = c.ufn(m);
        kk = c.bfn(m);
      }
      const float oc = limit01((1.0f - c0) - u), om = limit01((1.0f - c1) - u), oy = limit01((1.0f - c2) - u);
      // The ink order hangs on the parity of the code, even for CMYK and odd for YMCK, so
      // renumbering these codes must keep it.
      constexpr bool even = (D % 2) == 0;
      v0[i] = even ? oc : oy;
      v1[i] = om;
      v2[i] = even ? oy : oc;
      v3[i] = kk;
    } else if constexpr (D >= TNC_FC_CMYK_TO_K && D <= TNC_FC_YMCK_TO_GRAY) {
      constexpr bool ymck = D == TNC_FC_YMCK_TO_K || D == TNC_FC_YMCK_TO_GRAY;
      const float a0 = ymck ? c2 : c0, a2 = ymck ? c0 : c2;
      const float s = static_cast<float>((a0 * 0.3 + c1 * 0.59) + a2 * 0.11);
      const float t = s + c3;
      if constexpr (D == TNC_FC_CMYK_TO_K || D == TNC_FC_YMCK_TO_K)
        v0[i] = limit01(t);
      else
        v0[i] = 1.0f - limit01(t);
    } else if constexpr (D == TNC_FC_CMYK_TO_RGB || D == TNC_FC_CMYK_TO_BGR) {
      const float t0 = c0 + c3, t1 = c1 + c3, t2 = c2 + c3;
      // Ink plus black is capped at full before the complement: 0.2 with K 0.5 gives 0.3, while
      // 0.8 with K 0.5 gives 0 instead of -0.3.
      const float r0 = 1.0f - limit01(t0), r1 = 1.0f - limit01(t1), r2 = 1.0f - limit01(t2);
      v0[i] = D == TNC_FC_CMYK_TO_RGB ? r0 : r2;
      v1[i] = r1;
      v2[i] = D == TNC_FC_CMYK_TO_RGB ? r2 : r0;
    }
  }
}

}  // namespace

FmtFn<float> pick_format_float(int d) {
  switch (d) {
#define TNC_CASE(D) \
  case D:           \
    return fmt_float<D>;
    TNC_FORMAT_STAGES(TNC_CASE)
#undef TNC_CASE
    case TNC_FC_SWAP_4:
      // The three-channel swap leaves row 3 alone, which is what keeps the fourth channel in
      // place.
      return fmt_float<TNC_FC_SWAP_3>;
    default:
      // Null tells the frame to skip the format stage, so the rows go on to the store unchanged.
      return nullptr;
  }
}

}  // namespace tnc
