// The matrix-shaper profiles of the analytical RGB bodies: an RGB body whose values stay within
// 0..1 is handed to the engine as an ICC profile in memory, so that the engine matches it
// straight into a printer profile and optimises the whole chain as it does for a tagged image.
//
// Each image is written once per process from the library's own data: colorants = the stored
// D65 to D50 adaptation applied to the body's RGB to XYZ matrix, each row scaled so that RGB 1,1,1
// is the PCS white exactly; one parametric curve for the three channels (the body's decoding);
// media white D50 and the adaptation as 'chad', as version 4 wants.  Layout (offsets):
//   0    header (128), with the MD5 profile id at 84
//   128  tag count and ten tag entries (124)
//   252  wtpt, chad, rXYZ, gXYZ, bXYZ, the curve shared by rTRC, gTRC and bTRC, desc, cprt
// The images and their CSDs are never written after they are built, so any thread may read them.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tuvo/tut.h"

namespace {

constexpr uint32_t sig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// The PCS white as s15Fixed16Number: 0.9642, 1.0, 0.8249.
constexpr int32_t kD50[3] = {0x0000F6D6, 0x00010000, 0x0000D32D};

// A body written: its type, its RGB to XYZ matrix and its decoding as an ICC parametric curve.
struct Body {
  int32_t type;
  const float* to_xyz;
  // ICC parametric curve: function type and its parameters (g, a, b, c, d as the type uses).
  uint16_t function;
  double params[5];
  int nparams;
  const char* description;
};

const Body kBodies[] = {
    {TAV_AN_CS_SRGB,
     tav_an_matrix_srgb_to_xyz,
     3,
     {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045},
     5,
     "Analytical sRGB (IEC 61966-2-1)"},
    {TAV_AN_CS_LINEAR_SRGB, tav_an_matrix_srgb_to_xyz, 0, {1.0}, 1, "Analytical linear sRGB"},
    {TAV_AN_CS_ADOBE_RGB, tav_an_matrix_adobe_rgb_to_xyz, 0, {563.0 / 256.0}, 1, "Analytical Adobe RGB (1998)"},
    {TAV_AN_CS_QLX_RGB, tav_an_matrix_qlx_rgb_to_xyz, 0, {1.0 / 0.6}, 1, "Analytical QLX RGB"},
};
constexpr int kNumBodies = sizeof kBodies / sizeof kBodies[0];

// s15Fixed16Number, rounded as ICC writers do.
int32_t fixed(double v) { return static_cast<int32_t>(std::floor(v * 65536.0 + 0.5)); }

// Room for the largest image (the sRGB one, 620 bytes); nothing here allocates.
constexpr size_t kImageRoom = 1024;

struct Writer {
  std::array<unsigned char, kImageRoom> b{};
  size_t size = 0;
  void be32(size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
  }
  void be16(size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  }
  // Starts a tag of n bytes at the next 4-byte boundary; answers its offset.
  size_t tag(size_t n) {
    const size_t at = (size + 3) & ~size_t(3);
    size = at + n;
    return at;
  }
  size_t xyz(const int32_t v[3]) {
    const size_t at = tag(20);
    be32(at, sig("XYZ "));
    for (int k = 0; k < 3; ++k) be32(at + 8 + 4 * k, uint32_t(v[k]));
    return at;
  }
  // multiLocalizedUnicodeType with one en-US record of ASCII text.
  size_t mluc(const char* text) {
    const size_t len = std::strlen(text);
    const size_t at = tag(28 + 2 * len);
    be32(at, sig("mluc"));
    be32(at + 8, 1);
    be32(at + 12, 12);
    be16(at + 16, uint16_t('e' << 8 | 'n'));
    be16(at + 18, uint16_t('U' << 8 | 'S'));
    be32(at + 20, uint32_t(2 * len));
    be32(at + 24, 28);
    for (size_t i = 0; i < len; ++i) be16(at + 28 + 2 * i, uint8_t(text[i]));
    return at;
  }
};

// Row k of a column-order matrix times a vector.
float row_dot(const float* m, int k, const float* v) { return m[k] * v[0] + m[3 + k] * v[1] + m[6 + k] * v[2]; }

Writer write_image(const Body& body) {
  // Colorants: the adaptation applied to each column, every row scaled onto the PCS white.
  double m[9];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[3 * c + k] = row_dot(tav_an_matrix_d65_to_d50, k, body.to_xyz + 3 * c);
  const double d50[3] = {kD50[0] / 65536.0, kD50[1] / 65536.0, kD50[2] / 65536.0};
  for (int k = 0; k < 3; ++k) {
    const double sum = m[k] + m[3 + k] + m[6 + k];
    for (int c = 0; c < 3; ++c) m[3 * c + k] *= d50[k] / sum;
  }

  Writer w;
  w.size = 128 + 4 + 12 * 10;
  struct Entry {
    uint32_t sig;
    size_t at, size;
  } entries[10];
  int n = 0;
  auto add = [&](const char(&s)[5], size_t at) { entries[n++] = {sig(s), at, w.size - at}; };
  add("wtpt", w.xyz(kD50));
  const size_t chad = w.tag(44);
  w.be32(chad, sig("sf32"));
  for (int r = 0; r < 3; ++r)  // row-major, as the tag stores it
    for (int c = 0; c < 3; ++c)
      w.be32(chad + 8 + 4 * (3 * r + c), uint32_t(fixed(tav_an_matrix_d65_to_d50[3 * c + r])));
  entries[n++] = {sig("chad"), chad, 44};
  const uint32_t colorants[3] = {sig("rXYZ"), sig("gXYZ"), sig("bXYZ")};
  for (int c = 0; c < 3; ++c) {
    const int32_t v[3] = {fixed(m[3 * c]), fixed(m[3 * c + 1]), fixed(m[3 * c + 2])};
    const size_t at = w.xyz(v);
    entries[n++] = {colorants[c], at, 20};
  }
  const size_t curve_size = 12 + 4 * size_t(body.nparams);
  const size_t curve = w.tag(curve_size);
  w.be32(curve, sig("para"));
  w.be16(curve + 8, body.function);
  for (int i = 0; i < body.nparams; ++i) w.be32(curve + 12 + 4 * i, uint32_t(fixed(body.params[i])));
  for (uint32_t trc : {sig("rTRC"), sig("gTRC"), sig("bTRC")}) entries[n++] = {trc, curve, curve_size};
  add("desc", w.mluc(body.description));
  add("cprt", w.mluc("No copyright: this profile may be used freely."));
  w.size = (w.size + 3) & ~size_t(3);

  // Header.
  w.be32(0, uint32_t(w.size));
  w.be32(4, sig("KLVX"));
  w.be32(8, 0x04300000u);
  w.be32(12, sig("mntr"));
  w.be32(16, sig("RGB "));
  w.be32(20, sig("XYZ "));
  w.be16(24, 2001);  // creation date: 2001-01-01 00:00:00
  w.be16(26, 1);
  w.be16(28, 1);
  w.be32(36, sig("acsp"));
  w.be32(48, sig("KEST"));
  for (int k = 0; k < 3; ++k) w.be32(68 + 4 * k, uint32_t(kD50[k]));
  w.be32(80, sig("KEST"));
  w.be32(128, uint32_t(n));
  for (int i = 0; i < n; ++i) {
    w.be32(132 + 12 * i, entries[i].sig);
    w.be32(136 + 12 * i, uint32_t(entries[i].at));
    w.be32(140 + 12 * i, uint32_t(entries[i].size));
  }
  // Profile id: MD5 of the image with flags, rendering intent and id taken as zero (they are).
  TUT_md5_state st;
  TUT_md5_init(&st);
  TUT_md5_update(&st, w.b.data(), w.size);
  TUT_md5_final(&st, &w.b[84]);
  return w;
}

struct Shaper {
  Writer image;
  Csd csd{};
  CsdPointer pointer{};
};

struct Shapers {
  std::array<Shaper, kNumBodies> s;
  Shapers() {
    for (int i = 0; i < kNumBodies; ++i) {
      Shaper& x = s[i];
      x.image = write_image(kBodies[i]);
      x.csd.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
      x.csd.csd_NumBaseChans = 3;
      x.csd.csd_ProfileSize = static_cast<uint32_t>(x.image.size);
      x.pointer.cp_Csd = &x.csd;
      x.pointer.cp_ProfileBuffer = x.image.b.data();
      x.pointer.cp_Format = TAV_CSD_FORMAT_SET | TAV_CSD_VALIDATED | TAV_CS_FORMAT_RGB;
      std::memcpy(x.pointer.cp_ProfileId, &x.image.b[84], sizeof x.pointer.cp_ProfileId);
    }
  }
};

}  // namespace

extern "C" {

CsdPointer* tav_an_matrix_shaper_csd(const tav_an_cs* body) {
  if (body == nullptr) return nullptr;
  for (int i = 0; i < kNumBodies; ++i)
    if (kBodies[i].type == body->tav_an_cs_type) {
      static Shapers shapers;  // built on first use; thread-safe initialisation
      return &shapers.s[i].pointer;
    }
  return nullptr;
}

}  // extern "C"
