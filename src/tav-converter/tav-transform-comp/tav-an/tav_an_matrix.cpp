// Chromatic adaptation with black point compensation, and the choice of the matrices an
// analytical component applies.
#include <cmath>
#include <cstring>

#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"

namespace {

constexpr float kNear = 1.53e-5f;

bool near(float a, float b) { return std::fabs(static_cast<double>(a - b)) <= static_cast<double>(kNear); }
bool near3(const float* a, const float* b) { return near(a[0], b[0]) && near(a[1], b[1]) && near(a[2], b[2]); }
bool zero3(const float* a) {
  const float z[3] = {0, 0, 0};
  return near3(a, z);
}

// Row k of a column-order matrix times v.
float row_dot(const float* m, int k, const float* v) { return m[k] * v[0] + m[3 + k] * v[1] + m[6 + k] * v[2]; }

// The cone-response difference below which a white cannot be told from its black.
constexpr float kMinConeSpan = 1e-6f;

bool is_xyz_or_lab(const tav_an_cs* cs) {
  return cs != nullptr && (cs->tav_an_cs_type == TAV_AN_CS_XYZ || cs->tav_an_cs_type == TAV_AN_CS_LAB);
}

// The primaries group of a type: 0 sRGB primaries (linear sRGB, sRGB, scRGB, scRGB16 and the
// device side), 1 Adobe RGB, 2 QLX RGB, -1 none (XYZ, Lab) and -2 an unknown type.
int primaries(int type) {
  switch (type) {
    case TAV_AN_CS_XYZ:
    case TAV_AN_CS_LAB:
      return -1;
    case TAV_AN_CS_ADOBE_RGB:
      return 1;
    case TAV_AN_CS_QLX_RGB:
      return 2;
    case TAV_AN_CS_LINEAR_SRGB:
    case TAV_AN_CS_SRGB:
    case TAV_AN_CS_SCRGB:
    case TAV_AN_CS_SCRGB16:
      return 0;
    default:
      return -2;
  }
}

const float* const kToXyz[3] = {tav_an_matrix_srgb_to_xyz, tav_an_matrix_adobe_rgb_to_xyz,
                                tav_an_matrix_qlx_rgb_to_xyz};
const float* const kFromXyz[3] = {tav_an_matrix_xyz_to_srgb, tav_an_matrix_xyz_to_adobe_rgb,
                                  tav_an_matrix_xyz_to_qlx_rgb};

// Q after P: column i is Q applied to column i of P.
void product(const float* q, const float* p, float* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = row_dot(q, j, p + 3 * i);
}

}  // namespace

extern "C" {

bool tav_an_adaption_defined(const float white[3], const float black[3]) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(white[k]) || !(white[k] > 0.0f) || !std::isfinite(black[k])) return false;
    if (!(std::fabs(row_dot(bradford_matrix, k, white) - row_dot(bradford_matrix, k, black)) > kMinConeSpan))
      return false;
  }
  return true;
}

float* tav_calculate_chromatic_adaption_bpc_matrix(const float ws[3], const float wt[3], const float ks[3],
                                                   const float kt[3], float out[9]) {
  const bool blacks_zero = zero3(ks) && zero3(kt);
  if (blacks_zero && near3(ws, tav_an_white_d50) && near3(wt, tav_an_white_d65)) {
    std::memcpy(out, tav_an_matrix_d50_to_d65, sizeof tav_an_matrix_d50_to_d65);
    return out;
  }
  if (blacks_zero && near3(ws, tav_an_white_d65) && near3(wt, tav_an_white_d50)) {
    std::memcpy(out, tav_an_matrix_d65_to_d50, sizeof tav_an_matrix_d65_to_d50);
    return out;
  }
  float s[3];
  for (int k = 0; k < 3; ++k) {
    const float num = row_dot(bradford_matrix, k, wt) - row_dot(bradford_matrix, k, kt);
    const float den = row_dot(bradford_matrix, k, ws) - row_dot(bradford_matrix, k, ks);
    // Component creation refuses such a pair; a direct caller gets no scaling in that cone
    // rather than a matrix of infinities.
    s[k] = (std::fabs(den) > kMinConeSpan && std::isfinite(num / den)) ? num / den : 1.0f;
  }
  // Entry (row j, column i) = sum over k of Binv(j, k) s_k B(k, i).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += inv_bradford_matrix[3 * k + j] * s[k] * bradford_matrix[3 * i + k];
      out[3 * i + j] = sum;
    }
  return out;
}

void tav_an_set_matrix(const tav_an_cs* src, const tav_an_cs* dst, float rgb_matrix[9], float adapt_matrix[9],
                       float xyz_matrix[9], uint8_t* adapt_valid, uint8_t* xyz_valid) {
  const float zero[3] = {0, 0, 0};
  const float* ws = is_xyz_or_lab(src) ? src->white : tav_an_white_d65;
  const float* ks = is_xyz_or_lab(src) ? src->black : zero;
  const float* wt = is_xyz_or_lab(dst) ? dst->white : tav_an_white_d65;
  const float* kt = is_xyz_or_lab(dst) ? dst->black : zero;

  const int s = src ? src->tav_an_cs_type : TAV_AN_CS_SRGB;
  const int t = dst ? dst->tav_an_cs_type : TAV_AN_CS_SRGB;
  const int ps = primaries(s), pt = primaries(t);
  if (ps == -2 || pt == -2) return;  // validation refuses such types; no matrix at all

  float adapt[9];
  const bool adapted = !(near3(ws, wt) && near3(ks, kt));
  if (adapted) tav_calculate_chromatic_adaption_bpc_matrix(ws, wt, ks, kt, adapt);

  if (s == TAV_AN_CS_LAB)
    for (int k = 0; k < 3; ++k) rgb_matrix[k] = ws[k];
  if (t == TAV_AN_CS_LAB)
    for (int k = 0; k < 3; ++k) rgb_matrix[3 + k] = 1.0f / wt[k];

  const float* p = (ps >= 0 && ps != pt) ? kToXyz[ps] : nullptr;
  const float* q = (pt >= 0 && ps != pt) ? kFromXyz[pt] : nullptr;

  if (is_xyz_or_lab(src) || is_xyz_or_lab(dst)) {
    if (adapted) {
      std::memcpy(adapt_matrix, adapt, sizeof adapt);
      *adapt_valid = 1;
    }
    if (p != nullptr || q != nullptr) {
      std::memcpy(xyz_matrix, p != nullptr ? p : q, 9 * sizeof(float));
      *xyz_valid = 1;
    }
    return;
  }
  if (p != nullptr && q != nullptr)
    product(q, p, rgb_matrix);
  else
    std::memcpy(rgb_matrix, tav_an_matrix_unity, sizeof tav_an_matrix_unity);
}

}  // extern "C"
