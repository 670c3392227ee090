// Constant data of the analytical conversion: conversion types, channel counts, scRGB16 flags,
// the seven gamma tables (computed here at compile time from their transfer functions) and
// the published matrices.
#include <utility>

#include "noncolorimetric/tnc_repeat.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_ctmath.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"

namespace {

namespace ct = tav_an::ct;

// ---- transfer functions, evaluated at compile time -------------------------------------------

enum class Curve { kUnity, kSrgbEncode, kSrgbDecode, kPower };

constexpr double transfer(Curve c, double g, double x) {
  switch (c) {
    case Curve::kUnity:
      return x;
    case Curve::kSrgbEncode:  // IEC 61966-2-1
      return x <= 0.0031308 ? 12.92 * x : 1.055 * ct::pow(x, 1.0 / 2.4) - 0.055;
    case Curve::kSrgbDecode:
      return x <= 0.04045 ? x / 12.92 : ct::pow((x + 0.055) / 1.055, 2.4);
    case Curve::kPower:
      return ct::pow(x, g);
  }
  return x;
}

constexpr int round_code(double v, int max) {
  const double r = v * max + 0.5;
  return r <= 0.0 ? 0 : r >= max ? max : static_cast<int>(r);
}

// The seven tables' transfer functions, in the order of the tables below.
struct TableCurve {
  Curve c;
  double g;
};
constexpr TableCurve kTableCurves[] = {{Curve::kUnity, 1.0},           {Curve::kSrgbEncode, 1.0},
                                       {Curve::kSrgbDecode, 1.0},      {Curve::kPower, 256.0 / 563.0},
                                       {Curve::kPower, 563.0 / 256.0}, {Curve::kPower, 0.6},
                                       {Curve::kPower, 1.0 / 0.6}};

// A constant's evaluation may take about a million steps in clang (its -fconstexpr-steps) and a
// table's 4,352 powers take several, so the 16-bit part is computed in slices of 512 codes, each
// a constant of its own (a few hundred thousand steps), and the table joins them.
constexpr int kSlice = 512;
constexpr int kSlices = 4096 / kSlice;
struct Slice {
  uint16_t v[kSlice];
};

template <int T, int S>
constexpr Slice make_slice() {
  Slice p{};
  for (int i = 0; i < kSlice; ++i) {
    const double x = (S * kSlice + i) / 4095.0;
    p.v[i] = static_cast<uint16_t>(round_code(transfer(kTableCurves[T].c, kTableCurves[T].g, x), 65535));
  }
  return p;
}
template <int T, int S>
constexpr Slice kSliceOf = make_slice<T, S>();

template <int T, int... S>
constexpr tav_an_gamma_lut join_lut(std::integer_sequence<int, S...>) {
  tav_an_gamma_lut t{};
  for (int i = 0; i < 256; ++i)
    t.lut8[i] = static_cast<uint8_t>(round_code(transfer(kTableCurves[T].c, kTableCurves[T].g, i / 255.0), 255));
  const Slice* slices[] = {&kSliceOf<T, S>...};
  for (int s = 0; s < kSlices; ++s)
    for (int i = 0; i < kSlice; ++i) t.lut16[s * kSlice + i] = slices[s]->v[i];
  return t;
}
template <int T>
constexpr tav_an_gamma_lut make_lut() {
  return join_lut<T>(std::make_integer_sequence<int, kSlices>{});
}

constexpr int kChannels[TAV_AN_NUM_FORMATS] = {3, 3, 3, 3, 3, 3, 4, 1, 1, 4, 3, 0};

}  // namespace

extern "C" {

constexpr int32_t tav_an_get_format_conv_type[TAV_AN_NUM_FORMATS][TAV_AN_NUM_FORMATS] = TAV_AN_CONV_TABLE;

}  // extern "C"

namespace {

// The format pair (source, target) that first has a conversion type: the pairs sharing a type
// have the same channel counts and codings.
struct Pair {
  int s, t;
};
constexpr Pair first_pair(int conv) {
  for (int s = 0; s < TAV_AN_NUM_FORMATS; ++s)
    for (int t = 0; t < TAV_AN_NUM_FORMATS; ++t)
      if (tav_an::kConvTable[s][t] == conv) return {s, t};
  return {TAV_AN_FMT_NONE, TAV_AN_FMT_NONE};
}

}  // namespace

extern "C" {

#define TAV_AN_CHANS(c) \
  { kChannels[first_pair(c).s], kChannels[first_pair(c).t] }
constexpr int32_t tav_num_format_chans_from_conv[TAV_AN_NUM_CONV][2] = {TNC_REP64(TAV_AN_CHANS, 0),
                                                                        TNC_REP16(TAV_AN_CHANS, 64)};
#undef TAV_AN_CHANS
#define TAV_AN_SC16(c)                                                                                \
  {                                                                                                   \
    uint8_t{first_pair(c).s == TAV_AN_FMT_SCRGB16}, uint8_t { first_pair(c).t == TAV_AN_FMT_SCRGB16 } \
  }
constexpr uint8_t tav_is_scrgb16_from_conv[TAV_AN_NUM_CONV][2] = {TNC_REP64(TAV_AN_SC16, 0),
                                                                  TNC_REP16(TAV_AN_SC16, 64)};
#undef TAV_AN_SC16

constexpr tav_an_gamma_lut unity_gamma_lut = make_lut<0>();
constexpr tav_an_gamma_lut tav_an_srgb_gamma_lut = make_lut<1>();
constexpr tav_an_gamma_lut tav_an_inverse_srgb_gamma_lut = make_lut<2>();
constexpr tav_an_gamma_lut tav_an_adobe_rgb_gamma_lut = make_lut<3>();
constexpr tav_an_gamma_lut tav_an_inverse_adobe_rgb_gamma_lut = make_lut<4>();
constexpr tav_an_gamma_lut tav_an_qlx_rgb_gamma_lut = make_lut<5>();
constexpr tav_an_gamma_lut tav_an_inverse_qlx_rgb_gamma_lut = make_lut<6>();

// Column order: each line below is one column of the matrix (the published rows transposed).
// clang-format off
constexpr float tav_an_matrix_unity[9] = {1, 0, 0,  0, 1, 0,  0, 0, 1};
constexpr float tav_an_matrix_srgb_to_xyz[9] = {
    0.4124f, 0.2126f, 0.0193f,
    0.3576f, 0.7152f, 0.1192f,
    0.1805f, 0.0722f, 0.9505f};
constexpr float tav_an_matrix_xyz_to_srgb[9] = {
     3.2406f, -0.9689f,  0.0557f,
    -1.5372f,  1.8758f, -0.204f,
    -0.4986f,  0.0415f,  1.057f};
constexpr float tav_an_matrix_adobe_rgb_to_xyz[9] = {
    0.57667f, 0.29734f, 0.02703f,
    0.18556f, 0.62736f, 0.07069f,
    0.18823f, 0.07529f, 0.99134f};
constexpr float tav_an_matrix_xyz_to_adobe_rgb[9] = {
     2.04159f, -0.96924f,  0.01344f,
    -0.56501f,  1.87597f, -0.11836f,
    -0.34473f,  0.04156f,  1.01517f};
constexpr float tav_an_matrix_qlx_rgb_to_xyz[9] = {
    0.60644734f, 0.30413425f,  0.0f,
    0.1722118f,  0.6452776f,   0.043569587f,
    0.1717968f,  0.05058814f,  1.0454881f};
constexpr float tav_an_matrix_xyz_to_qlx_rgb[9] = {
     1.892508f,   -0.8949065f,  0.037294257f,
    -0.48566195f,  1.7844543f, -0.0743652f,
    -0.28748113f,  0.06070835f, 0.953961f};
constexpr float tav_an_matrix_d50_to_d65[9] = {
     0.955556f, -0.028302f,  0.012305f,
    -0.023049f,  1.009944f, -0.020494f,
     0.063197f,  0.021018f,  1.330084f};
constexpr float tav_an_matrix_d65_to_d50[9] = {
     1.047835f,  0.029556f, -0.009238f,
     0.022897f,  0.990481f,  0.01505f,
    -0.050147f, -0.017056f,  0.752034f};
constexpr float bradford_matrix[9] = {
     0.8951f, -0.7502f,  0.0389f,
     0.2664f,  1.7135f, -0.0685f,
    -0.1614f,  0.0367f,  1.0296f};
constexpr float inv_bradford_matrix[9] = {
     0.987f,  0.4323f, -0.0085f,
    -0.1471f, 0.5184f,  0.04f,
     0.16f,   0.0493f,  0.9685f};
// clang-format on

constexpr float tav_an_white_d50[3] = {0.9642f, 1.0f, 0.82491f};
constexpr float tav_an_white_d65[3] = {0.95045f, 1.0f, 1.08905f};

}  // extern "C"

static_assert(tav_num_format_chans_from_conv[8][0] == 3 && tav_num_format_chans_from_conv[8][1] == 4);
static_assert(tav_num_format_chans_from_conv[69][0] == 4 && tav_num_format_chans_from_conv[69][1] == 3);
static_assert(tav_num_format_chans_from_conv[68][0] == 1 && tav_num_format_chans_from_conv[68][1] == 3);
static_assert(tav_num_format_chans_from_conv[79][0] == 3 && tav_num_format_chans_from_conv[79][1] == 0);
static_assert(tav_is_scrgb16_from_conv[48][0] == 1 && tav_is_scrgb16_from_conv[48][1] == 1);
static_assert(tav_is_scrgb16_from_conv[58][0] == 0 && tav_is_scrgb16_from_conv[58][1] == 1);
