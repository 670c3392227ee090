// The integer format conversions of one pixel (max 255, 65535 or 2^n - 1), shared by the
// staged format stages and the fused loops of the kernels with fixed codes, so that every
// road gives the same bytes for the same colour. v0..v3 hold the source channels on entry
// and the target channels on return; a channel the code does not write keeps its value
// (TNC_FC_SWAP_4 keeps the fourth). The copies change nothing.
//
// Two results are saturated to 0..max where plain arithmetic would wrap when stored:
// gray from RGB with the caller's weights (a weight sum above 1), and the inks of
// under-colour removal by table or function (an amount above the smallest complement,
// which an 8-bit table read at 16 bits also produces). Without it an empty ink channel
// would come out as nearly full ink.
#ifndef NONCOLORIMETRIC_TNC_FORMAT_INT_H
#define NONCOLORIMETRIC_TNC_FORMAT_INT_H

#include "noncolorimetric/tnc_kernel.h"

namespace tnc {

template <int D, int KIND>
inline void fmt_pixel(int32_t& v0, int32_t& v1, int32_t& v2, int32_t& v3, const FmtCtx& c) {
  const int32_t max = c.max;
  const int32_t c0 = v0, c1 = v1, c2 = v2, c3 = v3;
  if constexpr (D == TNC_FC_INVERT_1) {
    v0 = max - c0;
  } else if constexpr (D == TNC_FC_GRAY_TO_3) {
    v1 = c0;
    v2 = c0;
  } else if constexpr (D == TNC_FC_K_TO_3) {
    v0 = v1 = v2 = max - c0;
  } else if constexpr (D == TNC_FC_K_TO_4 || D == TNC_FC_GRAY_TO_4) {
    v3 = D == TNC_FC_K_TO_4 ? c0 : max - c0;
    v0 = v1 = v2 = 0;
  } else if constexpr (D == TNC_FC_RGB_TO_GRAY || D == TNC_FC_BGR_TO_GRAY) {
    const int32_t r = D == TNC_FC_RGB_TO_GRAY ? c0 : c2, b = D == TNC_FC_RGB_TO_GRAY ? c2 : c0;
    // Products in single precision, sums in double.
    const float pr = static_cast<float>(r) * c.w0;
    const float pg = static_cast<float>(c1) * c.w1;
    const float pb = static_cast<float>(b) * c.w2;
    v0 = sat_d2i(((static_cast<double>(pr) + 0.5) + static_cast<double>(pg)) + static_cast<double>(pb), max);
  } else if constexpr (D == TNC_FC_RGB_TO_K || D == TNC_FC_BGR_TO_K) {
    const int32_t r = D == TNC_FC_RGB_TO_K ? c0 : c2, b = D == TNC_FC_RGB_TO_K ? c2 : c0;
    const double s = ((r * 0.3 + 0.5) + c1 * 0.59) + b * 0.11;
    v0 = max - sat_d2i(s, max);
  } else if constexpr (D == TNC_FC_SWAP_3 || D == TNC_FC_SWAP_4) {
    v0 = c2;
    v2 = c0;
  } else if constexpr (D == TNC_FC_RGB_TO_CMYK || D == TNC_FC_RGB_TO_YMCK) {
    const float mf = static_cast<float>(max);
    const float cc = static_cast<float>(max - c0), mm = static_cast<float>(max - c1), yy = static_cast<float>(max - c2);
    const float k = ((cc / mf) * (mm / mf)) * (yy / mf);
    const float r = static_cast<float>(c.level_u) * k;
    const int32_t oc = sat_f2i(cc - r, max), om = sat_f2i(mm - r, max), oy = sat_f2i(yy - r, max);
    v0 = D == TNC_FC_RGB_TO_CMYK ? oc : oy;
    v1 = om;
    v2 = D == TNC_FC_RGB_TO_CMYK ? oy : oc;
    v3 = sat_d2i(static_cast<double>(k * mf) + 0.5, max);
  } else if constexpr (D >= TNC_FC_RGB_TO_CMYK_TABLE8 && D <= TNC_FC_RGB_TO_YMCK_FUNC) {
    const int32_t maxc = c0 > c1 ? (c0 > c2 ? c0 : c2) : (c1 > c2 ? c1 : c2);
    const int32_t m = max - maxc;
    int32_t u, kk;
    if constexpr (D <= TNC_FC_RGB_TO_YMCK_TABLE8) {
      if constexpr (KIND == kW8) {
        u = c.bt[2 * m];
        kk = c.bt[2 * m + 1];
      } else if constexpr (KIND == kW16) {
        const int32_t x = m >> 8;
        u = c.bt[2 * x] * 257;
        kk = c.bt[2 * x + 1] * 257;
      } else {
        const int32_t x = tnc_bit_scale[c.widx][3][m];
        u = c.bt[2 * x] >> (8 - c.wbits);
        kk = c.bt[2 * x + 1] >> (8 - c.wbits);
      }
    } else if constexpr (D <= TNC_FC_RGB_TO_YMCK_TABLE16) {
      if constexpr (KIND == kW8) {
        const int32_t x = m * 257;
        u = c.wt[2 * x] >> 8;
        kk = c.wt[2 * x + 1] >> 8;
      } else if constexpr (KIND == kW16) {
        u = c.wt[2 * m];
        kk = c.wt[2 * m + 1];
      } else {
        const int32_t x = tnc_bit_scale[c.widx][4][m];
        u = c.wt[2 * x] >> (16 - c.wbits);
        kk = c.wt[2 * x + 1] >> (16 - c.wbits);
      }
    } else {
      // Removal first, black second, once each a pixel.
      const float f = static_cast<float>(m) / static_cast<float>(max);
      const float factor = (static_cast<float>(max) + 1.0f) - 0.0078125f;
      const float fu = c.ufn(f);
      const float fk = c.bfn(f);
      u = sat_f2i(fu * factor, max);
      kk = sat_f2i(fk * factor, max);
    }
    const int32_t oc = clamp_i((max - c0) - u, max), om = clamp_i((max - c1) - u, max),
                  oy = clamp_i((max - c2) - u, max);
    constexpr bool even = (D % 2) == 0;
    v0 = even ? oc : oy;
    v1 = om;
    v2 = even ? oy : oc;
    v3 = kk;
  } else if constexpr (D >= TNC_FC_CMYK_TO_K && D <= TNC_FC_YMCK_TO_GRAY) {
    constexpr bool ymck = D == TNC_FC_YMCK_TO_K || D == TNC_FC_YMCK_TO_GRAY;
    const int32_t a0 = ymck ? c2 : c0, a2 = ymck ? c0 : c2;
    const double s = ((a0 * 0.3 + 0.5) + c1 * 0.59) + a2 * 0.11;
    const int32_t t = sat_d2i(s, max) + c3;
    const int32_t k = t > max ? max : t;
    v0 = (D == TNC_FC_CMYK_TO_K || D == TNC_FC_YMCK_TO_K) ? k : max - k;
  } else if constexpr (D == TNC_FC_CMYK_TO_RGB || D == TNC_FC_CMYK_TO_BGR) {
    const int32_t s0 = c0 + c3, s1 = c1 + c3, s2 = c2 + c3;
    const int32_t r0 = max - (s0 < max ? s0 : max), r1 = max - (s1 < max ? s1 : max), r2 = max - (s2 < max ? s2 : max);
    v0 = D == TNC_FC_CMYK_TO_RGB ? r0 : r2;
    v1 = r1;
    v2 = D == TNC_FC_CMYK_TO_RGB ? r2 : r0;
  }
}

}  // namespace tnc

#endif
