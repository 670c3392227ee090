// Chains built by the component chain builder over the real engine bundle: a ticket, the CSDs
// of every kind the builder takes, bitmaps in either layout with padded rows, and the roads a
// converter takes through a transform (whole bitmap, rows with the destination as the
// intermediate, rows with an intermediate buffer), each buffer exactly as large as the
// transform says.
#ifndef CHAIN_FIXTURE_H
#define CHAIN_FIXTURE_H

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cielut/cl_fixture.h"
#include "co_fixture.h"
#include "packed_samples.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_components.h"
#include "tav-cticket/tav_cticket.h"
#include "tuvo/tbc.h"

namespace cht {

using cotest::Profile;

// A ticket as the chain builder reads it: quality 1 and performance 2 give the engine hints
// the colorimetric fixture's oracle documents.
struct Ticket {
  tav_cticket t{};
  explicit Ticket(tav_instance* inst, TER_Instance* err) {
    t.instance = inst;
    t.err = err;
    t.settings.xform_quality = 1;
    t.settings.xform_performance = 2;
    t.settings.use_white = 1;
    std::memcpy(t.settings.white, cotest::kWhite, sizeof t.settings.white);
    t.settings.temp = 5000;
  }
};

// A CSD the driver builds in memory (analytical, device, CIE LUT or in-built copy), validated.
struct MemCsd {
  Csd d{};
  CsdPointer p{};
  uint32_t format = 0;
  CsdPointer* csd() { return &p; }
};

template <typename T>
std::unique_ptr<T> validated(tav_instance* inst, std::unique_ptr<T> m) {
  m->p.cp_Csd = &m->d;
  TER_Instance err;
  TER_init(&err, nullptr, nullptr, 106, 2, "");
  uint8_t valid = 0;
  EXPECT_TRUE(tav_validate_csd(inst, &m->p, &err, &valid)) << TER_error_message(&err);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(tav_determine_cs_format(inst, &m->p, &m->format));
  return m;
}

inline std::unique_ptr<MemCsd> analytical_csd(tav_instance* inst, const tav_an_cs& body) {
  auto m = std::make_unique<MemCsd>();
  m->d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
  m->d.csd_AnalyticalCs = body;
  return validated(inst, std::move(m));
}

inline std::unique_ptr<MemCsd> device_csd(tav_instance* inst, uint32_t tnc) {
  auto m = std::make_unique<MemCsd>();
  m->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  m->d.csd_TncFormat = tnc;
  return validated(inst, std::move(m));
}

inline std::unique_ptr<MemCsd> cielut_csd(tav_instance* inst, clt::LutSet& set) {
  auto m = std::make_unique<MemCsd>();
  m->d.csd_Type = TAV_CSD_TYPE_CIELUTS;
  m->d.csd_CieLutsFamily = static_cast<uint32_t>(set.mode);
  m->p.Icp_CieLutsPointer = &set.data;
  return validated(inst, std::move(m));
}

// A CIE LUT set of RGB curves (a 2.2 power) and a matrix: an sRGB-like space in XYZ D50.
struct RgbSet : clt::LutSet {
  RgbSet() : clt::LutSet(TAV_CIELUTS_RGB_MATRIX, 10) {
    for (int t = 0; t < 3; ++t) set_curve(t, [](double x) { return std::pow(x, 2.2); });
    const float m[9] = {0.4361f, 0.2225f, 0.0139f, 0.3851f, 0.7169f, 0.0971f, 0.1431f, 0.0606f, 0.7141f};
    std::memcpy(header.matrix_a, m, sizeof m);
  }
};

// A profile held in memory (a buffer CSD), validated.
struct BufferCsd : MemCsd {
  std::vector<unsigned char> bytes;
};
inline std::unique_ptr<BufferCsd> buffer_csd(tav_instance* inst, std::vector<unsigned char> bytes) {
  auto m = std::make_unique<BufferCsd>();
  m->bytes = std::move(bytes);
  m->d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
  m->d.csd_DefaultIntent = 8;
  m->d.csd_ProfileSize = static_cast<uint32_t>(m->bytes.size());
  m->p.cp_ProfileBuffer = m->bytes.data();
  return validated(inst, std::move(m));
}

// The bytes of a LittleCMS profile (which the function closes).
inline std::vector<unsigned char> profile_bytes(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<unsigned char> b(n);
  cmsSaveProfileToMem(h, b.data(), &n);
  cmsCloseProfile(h);
  return b;
}

// One end of a chain: its CSD and cs format, and its encoding.
struct End {
  CsdPointer* csd = nullptr;
  uint32_t format = 0;
  int depth = 8;
  bool alpha = false;
  bool premul = false;
  int channels() const { return csd->cp_Csd->csd_NumBaseChans + csd->cp_Csd->csd_NumNamedChans; }
  int samples() const { return channels() + (alpha ? 1 : 0); }
};
inline End end_of(Profile& p, int depth, bool alpha = false, bool premul = false) {
  return {p.csd(), p.format, depth, alpha, premul};
}
inline End end_of(MemCsd& m, int depth, bool alpha = false, bool premul = false) {
  return {m.csd(), m.format, depth, alpha, premul};
}

// A base transform that destroys itself.
struct Chain {
  Ticket* ticket = nullptr;
  tav_transform* t = nullptr;
  Chain() = default;
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  ~Chain() {
    if (t) tav_transform_destroy(&ticket->t, t);
  }
  bool make(Ticket& k, const End& s, const End& d, uint32_t intent = 0, CsdPointer* sim = nullptr,
            int32_t sim_intent = 0) {
    ticket = &k;
    return tav_transform_create_base(&k.t, s.csd, nullptr, s.format, s.depth, s.alpha, s.premul, intent, d.csd, nullptr,
                                     d.format, d.depth, d.alpha, d.premul, sim, sim_intent, 0, 0, 1, 1, &t);
  }
  // The kinds of the components, as "AN CO NC".
  std::string kinds() const {
    static const char* kName[TAV_TCT_NUM_KINDS] = {"CO", "NO", "NC", "AN", "CL", "NA", "ON", "SN"};
    std::string r;
    for (int i = 0; i < t->num_comps; ++i) r += std::string(i ? " " : "") + kName[t->comps[i]->kind];
    return r;
  }
};

// ---- bitmaps --------------------------------------------------------------------------------

// One side of a bitmap: n samples a pixel (alpha last) of one depth, interleaved or one plane
// a sample, rows of row_bytes.  Samples of 1 to 16 bits are codes (packed from the high bit),
// 32-bit samples floats.
struct Side {
  int n = 3, depth = 8;
  bool planar = false;
  int width = 0, height = 0;
  int32_t row_bytes = 0;
  size_t plane_at[TAV_TC_MAX_PLANES] = {};
  int32_t steps[TAV_TC_MAX_PLANES] = {};
  int64_t pixel_bits() const { return int64_t{depth} * n; }
  size_t bit_of(int x, int c) const {
    return planar ? static_cast<size_t>(x) * depth : (static_cast<size_t>(x) * n + c) * depth;
  }
};

// Memory of one or two sides.  Each side owns an exactly sized block unless it shares the
// other's (in place).
struct Bitmap {
  Side s;
  std::shared_ptr<std::vector<uint8_t>> mem;
  uint8_t* plane(int c) { return mem->data() + s.plane_at[s.planar ? c : 0]; }
  uint8_t* at(int x, int y, int c, int* bit) {
    const size_t b = s.bit_of(x, c);
    *bit = static_cast<int>(b % 8);
    return plane(c) + static_cast<size_t>(y) * s.row_bytes + b / 8;
  }
  uint32_t get(int x, int y, int c) {
    int bit;
    const uint8_t* p = at(x, y, c, &bit);
    return tavtest::get_sample(p, bit, s.depth);
  }
  void set(int x, int y, int c, uint32_t v) {
    int bit;
    uint8_t* p = at(x, y, c, &bit);
    tavtest::put_sample(p, bit, s.depth, v);
  }
  float getf(int x, int y, int c) {
    const uint32_t v = get(x, y, c);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  void planes(uint8_t* out[TAV_TC_MAX_PLANES]) {
    for (int c = 0; c < TAV_TC_MAX_PLANES; ++c) out[c] = plane(s.planar && c < s.n ? c : 0);
  }
};

inline Side side(int n, int depth, bool planar, int width, int height, int pad) {
  Side s;
  s.n = n;
  s.depth = depth;
  s.planar = planar;
  s.width = width;
  s.height = height;
  const int64_t bits = planar ? depth : s.pixel_bits();
  s.row_bytes = static_cast<int32_t>((bits * width + 7) / 8 + pad);
  for (int c = 0; c < TAV_TC_MAX_PLANES; ++c) {
    s.plane_at[c] = planar && c < n ? static_cast<size_t>(c) * s.row_bytes * height : 0;
    s.steps[c] = static_cast<int32_t>(bits);
  }
  return s;
}

inline size_t bytes_of(const Side& s) {
  return static_cast<size_t>(s.row_bytes) * s.height * (s.planar ? static_cast<size_t>(s.n) : 1u);
}

// A source and a destination, separate or in place (one block, the wider rows of the two and
// the larger plane count).  `pad` extra bytes end every row; 0 gives exactly sized memory.
struct Pair {
  Bitmap src, dst;
  bool in_place = false;
};

inline Pair make_pair(const End& s, const End& d, bool planar, bool in_place, int width, int height, int pad) {
  Pair p;
  p.in_place = in_place;
  p.src.s = side(s.samples(), s.depth, planar, width, height, pad);
  p.dst.s = side(d.samples(), d.depth, planar, width, height, pad);
  if (!in_place) {
    p.src.mem = std::make_shared<std::vector<uint8_t>>(bytes_of(p.src.s));
    p.dst.mem = std::make_shared<std::vector<uint8_t>>(bytes_of(p.dst.s));
    return p;
  }
  const int32_t row = std::max(p.src.s.row_bytes, p.dst.s.row_bytes);
  const int planes = std::max(p.src.s.n, p.dst.s.n);
  for (Side* x : {&p.src.s, &p.dst.s}) {
    x->row_bytes = row;
    for (int c = 0; c < TAV_TC_MAX_PLANES; ++c)
      x->plane_at[c] = planar && c < x->n ? static_cast<size_t>(c) * row * height : 0;
  }
  p.src.mem = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(row) * height * (planar ? planes : 1));
  p.dst.mem = p.src.mem;
  return p;
}

// Random codes, or floats in 0..1 for a float side; a few pixels at the extremes.
inline void fill(Bitmap& b, uint32_t seed) {
  std::mt19937 g(seed);
  const uint32_t max = b.s.depth >= 32 ? 0 : (1u << b.s.depth) - 1;
  for (int y = 0; y < b.s.height; ++y)
    for (int x = 0; x < b.s.width; ++x)
      for (int c = 0; c < b.s.n; ++c) {
        const int corner = (x + y) % 11;
        if (b.s.depth == 32) {
          float f = corner == 0 ? 0.0f : corner == 1 ? 1.0f : static_cast<float>(g() % 10001) / 10000.0f;
          uint32_t v;
          std::memcpy(&v, &f, 4);
          b.set(x, y, c, v);
        } else {
          b.set(x, y, c, corner == 0 ? 0 : corner == 1 ? max : g() & max);
        }
      }
}

// A premultiplied source: every channel at most its pixel's alpha, as premultiplying makes it.
inline void premultiply_codes(Bitmap& b) {
  const int a = b.s.n - 1;
  for (int y = 0; y < b.s.height; ++y)
    for (int x = 0; x < b.s.width; ++x)
      for (int c = 0; c < a; ++c) b.set(x, y, c, std::min(b.get(x, y, c), b.get(x, y, a)));
}

// ---- the roads -------------------------------------------------------------------------------

// Depth of the intermediate slots of the planar road: the wider side of the engine component,
// or of the second component without one.
inline int slot_bits(const tav_transform* t) {
  const int i = t->engine_comp >= 0 ? t->engine_comp : 1;
  const tav_transform_comp* c = t->comps[i];
  if (c->kind == TAV_TCT_COLORIMETRIC) {
    const auto* co = reinterpret_cast<const tav_transform_comp_colorimetric*>(c);
    return static_cast<int>(std::max(co->in_depth, co->out_depth));
  }
  if (c->kind == TAV_TCT_ANALYTICAL) {
    const auto* an = reinterpret_cast<const tav_transform_comp_analytical*>(c);
    return std::max(an->src_depth, an->dst_depth);
  }
  return static_cast<int>(t->max_depth);
}

// Which road a converter takes.
enum class Road { kWhole, kRowsInDestination, kRowsBuffered };

inline Road road_of(const tav_transform* t, bool planar, bool in_place) {
  const bool engine_alpha = t->engine_comp != -1 && t->num_comps > 0 && t->comps[0]->in_alpha;
  if (!planar) {
    if (t->needs_buffer || (t->buffer_larger && in_place)) return Road::kRowsBuffered;
    return t->alpha_through || engine_alpha ? Road::kRowsInDestination : Road::kWhole;
  }
  if (!t->has_intermediate && !t->alpha_through && !engine_alpha) return Road::kWhole;
  return t->has_intermediate && (t->num_comps > 1 || in_place) ? Road::kRowsBuffered : Road::kRowsInDestination;
}

// Runs the bitmap through the transform by the road a converter takes.  Every buffer is
// exactly as large as the transform asks: an intermediate of (width x int_bits_per_pixel + 7)
// / 8 bytes and an alpha scratch of width x max_depth / 8 bytes, each a block of its own.
inline bool run(const tav_transform* t, Pair& p) {
  const Side &s = p.src.s, &d = p.dst.s;
  const int w = s.width;
  const Road road = road_of(t, s.planar, p.in_place);
  uint8_t* sp[TAV_TC_MAX_PLANES];
  uint8_t* dp[TAV_TC_MAX_PLANES];
  p.src.planes(sp);
  p.dst.planes(dp);
  if (road == Road::kWhole) {
    if (!s.planar) return tav_transform_base_pixseq_bitmap(t, sp[0], dp[0], s.row_bytes, d.row_bytes, w, s.height);
    return tav_transform_base_planar_bitmap(t, sp, dp, s.row_bytes, d.row_bytes, s.steps, d.steps, w, s.height);
  }
  std::vector<uint8_t> inter(road == Road::kRowsBuffered ? (static_cast<size_t>(w) * t->int_bits_per_pixel + 7) / 8
                                                         : 0);
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * t->max_depth / 8);
  for (int y = 0; y < s.height; ++y) {
    uint8_t *srow[TAV_TC_MAX_PLANES], *drow[TAV_TC_MAX_PLANES], *irow[TAV_TC_MAX_PLANES];
    int32_t istep[TAV_TC_MAX_PLANES];
    for (int c = 0; c < TAV_TC_MAX_PLANES; ++c) {
      srow[c] = sp[c] + static_cast<size_t>(y) * s.row_bytes;
      drow[c] = dp[c] + static_cast<size_t>(y) * d.row_bytes;
    }
    const int slot = road == Road::kRowsBuffered && s.planar ? slot_bits(t) / 8 : 0;
    for (int c = 0; c < TAV_TC_MAX_PLANES; ++c) {
      irow[c] = road == Road::kRowsBuffered ? inter.data() + (s.planar ? c * slot : 0) : drow[c];
      istep[c] = road == Road::kRowsBuffered ? static_cast<int32_t>(t->int_bits_per_pixel) : d.steps[c];
    }
    bool ok;
    if (!s.planar)
      ok = tav_transform_base_pixseq_buffer(t, srow[0], 0, drow[0], 0, irow[0], 0, alpha.data(), w);
    else
      ok = tav_transform_base_planar_buffer(t, srow, nullptr, s.steps, drow, tav_zero_offsets, d.steps, irow,
                                            tav_zero_offsets, istep, alpha.data(), w);
    if (!ok) return false;
  }
  return true;
}

// One row of n pixels through the chain, by the road a converter takes.
inline std::vector<uint8_t> through(const tav_transform* t, const End& s, const End& d, const void* in, int n) {
  Pair p = make_pair(s, d, false, false, n, 1, 0);
  std::memcpy(p.src.mem->data(), in, p.src.mem->size());
  EXPECT_TRUE(run(t, p));
  return *p.dst.mem;
}

// ---- LittleCMS ------------------------------------------------------------------------------

// A LittleCMS transform between two profiles on packed samples of the given byte sizes (2 for
// 16-bit and float sides read as 16-bit codes).
struct Lcms {
  cmsHTRANSFORM t = nullptr;
  Lcms(cmsHPROFILE s, cmsHPROFILE d, cmsUInt32Number intent, cmsUInt32Number flags, int in_bytes, int out_bytes) {
    if (s && d)
      t = cmsCreateTransform(s, cmsFormatterForColorspaceOfProfile(s, in_bytes, FALSE), d,
                             cmsFormatterForColorspaceOfProfile(d, out_bytes, FALSE), intent, flags);
    if (s) cmsCloseProfile(s);
    if (d) cmsCloseProfile(d);
  }
  ~Lcms() {
    if (t) cmsDeleteTransform(t);
  }
  Lcms(const Lcms&) = delete;
  Lcms& operator=(const Lcms&) = delete;
};

inline cmsHPROFILE open_file(const std::string& path) { return cmsOpenProfileFromFile(path.c_str(), "r"); }

// The published Adobe RGB (1998) space written by LittleCMS: D65, its primaries, gamma 563/256.
inline cmsHPROFILE lcms_adobe_rgb() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(g);
  return h;
}

// sRGB's primaries with a linear transfer: the linear sRGB body.
inline cmsHPROFILE lcms_linear_srgb() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(g);
  return h;
}

// The colour samples (alpha left out) of a bitmap as packed codes of `bytes` bytes each.
inline std::vector<uint8_t> packed(Bitmap& b, int colours, int bytes) {
  std::vector<uint8_t> out(static_cast<size_t>(b.s.width) * b.s.height * colours * bytes);
  size_t i = 0;
  for (int y = 0; y < b.s.height; ++y)
    for (int x = 0; x < b.s.width; ++x)
      for (int c = 0; c < colours; ++c, ++i) {
        tavtest::put_sample(out.data(), int64_t(i) * 8 * bytes, 8 * bytes, b.get(x, y, c));
      }
  return out;
}

inline uint32_t packed_at(const std::vector<uint8_t>& v, size_t i, int bytes) {
  return tavtest::get_sample(v.data(), int64_t(i) * 8 * bytes, 8 * bytes);
}

}  // namespace cht

#endif
