// The gamma transform: its creation from a ticket's tables (which table it takes, its hold on
// it, the analytical component that borrows the sRGB-based one), and its appliers at every
// depth, straight and premultiplied, interleaved and planar, in place and into a destination
// laid out more tightly than the source, against a model of the sample arithmetic written here.

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "special_fixture.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"

namespace {

// ---------------------------------------------------------------------------------------
// The model: each sample to a 12-bit index, through the table, back to its depth.

struct Model {
  const uint16_t* L;

  // Sub-byte codes: shifted to the top of 12 bits, then ORed with themselves shifted down by d,
  // 2d, 4d ... while the shift is at most 8.
  static uint32_t index(uint32_t v, int d) {
    if (d == 8) return (v << 4) | (v >> 4);
    if (d == 16) return v >> 4;
    uint32_t x = v << (12 - d);
    for (int shift = d; shift <= 8; shift *= 2) x |= x >> shift;
    return x & 0xFFF;
  }
  static uint32_t index(float v) {
    const double x = std::floor(double(v) * 4096.0);
    if (std::isnan(x) || x < 0) return 0;
    return x > 4095 ? 4095u : uint32_t(x);
  }
  uint32_t plain(uint32_t v, int d) const { return d == 16 ? L[index(v, d)] : L[index(v, d)] >> (16 - d); }
  float plain(float v) const { return float(L[index(v)]) / 65535.0f; }

  // Premultiplied codes: divided by alpha (rounded, saturating), corrected, multiplied back
  // (rounded half up).
  uint32_t premul(uint32_t v, uint32_t a, int d) const {
    const uint64_t max = d == 16 ? 65535 : (1u << d) - 1;
    uint64_t u;
    if (d == 16) {
      // The reciprocal of the platform's 16-bit unpremultiply, worked out here.
      const uint64_t inv = a ? (65535ull << 16) / a : 0, frac = a ? ((65535ull << 32) / a) & 0xFFFF : 0;
      u = v >= a ? 65535 : (v * inv + ((v * frac) >> 16) + 0x8000) >> 16;
    } else {
      u = v >= a ? max : (2 * v * max + a) / (2 * a);
    }
    const uint64_t g = d == 16 ? L[u >> 4] : plain(uint32_t(u), d);
    return uint32_t((2 * g * a + max) / (2 * max));
  }
  float premul(float v, float a) const {
    return a > 0.0f ? float(L[index(v / a)]) / 65535.0f * a : float(L[0]) / 65535.0f * a;
  }
};

// A table whose entries are unrelated to their neighbours, so any wrong index shows.
gamma_table random_table(uint32_t seed) {
  gamma_table t{};
  std::mt19937 rng(seed);
  for (auto& e : t.lut16) e = uint16_t(rng());
  for (auto& e : t.lut8) e = uint8_t(rng());
  t.refcount = 1;
  return t;
}

TransformGamma transform_over(gamma_table* table, bool premul) {
  TransformGamma g{};
  g.base.kind = TAV_TRANSFORM_KIND_GAMMA;
  g.obj_type = 1;
  g.premul = premul;
  g.table = table;
  return g;
}

// Float samples: the nominal range and beyond it, and the values at the edges of the index.
float float_sample(std::mt19937& rng, uint64_t k) {
  static const float edges[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 4095.0f / 4096.0f,
                                1.0f,  0.0f, std::numeric_limits<float>::infinity(),  -0.0f};
  if (k % 5 == 0) return edges[(k / 5) % 8];
  return std::uniform_real_distribution<float>(-0.25f, 1.25f)(rng);
}
// Alpha samples for floats: 0, negative and above 1 as well.
float float_alpha(std::mt19937& rng, uint64_t k) {
  static const float edges[] = {0.0f, -0.25f, 1.0f, 1.5f};
  if (k % 4 == 0) return edges[(k / 4) % 4];
  return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

// One corrected sample from src at sp into out at op; alpha at ap when premultiplied.
void expect_sample(const Model& m, int d, bool premul, const uint8_t* src, int64_t sp, const uint8_t* alpha_src,
                   int64_t ap, uint8_t* out, int64_t op) {
  if (d == 32) {
    const float v = spx::get_float(src, sp);
    spx::put_float(out, op, premul ? m.premul(v, spx::get_float(alpha_src, ap)) : m.plain(v));
  } else {
    const uint32_t v = spx::get_sample(src, sp, d);
    spx::put_sample(out, op, d, premul ? m.premul(v, spx::get_sample(alpha_src, ap, d), d) : m.plain(v, d));
  }
}
void copy_sample(int d, const uint8_t* src, int64_t sp, uint8_t* out, int64_t op) {
  if (d == 32)
    spx::put_float(out, op, spx::get_float(src, sp));
  else
    spx::put_sample(out, op, d, spx::get_sample(src, sp, d));
}

// Fills a plane or row: every sample a random code (or float), alpha samples from their own
// distribution.
void fill(std::vector<uint8_t>& buf, int d, std::mt19937& rng, bool alpha_plane) {
  if (d != 32) {
    for (auto& b : buf) b = uint8_t(rng());
    return;
  }
  for (size_t k = 0; k + 4 <= buf.size(); k += 4)
    spx::put_float(buf.data(), int64_t(k) * 8, alpha_plane ? float_alpha(rng, k / 4) : float_sample(rng, k / 4));
}

std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
  return "";
}

constexpr int kDepths[] = {1, 2, 4, 8, 16, 32};
constexpr int kWidth = 37, kRows = 5, kColours = 3;

// ---------------------------------------------------------------------------------------
// Interleaved bitmaps.

void check_interleaved(int d, bool alpha, bool premul, bool in_place, uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "depth " << d << (alpha ? " alpha" : "") << (premul ? " premul" : "")
                                    << (in_place ? " in place" : " apart"));
  gamma_table table = random_table(seed);
  const Model m{table.lut16};
  TransformGamma g = transform_over(&table, premul);
  std::mt19937 rng(seed);

  const int n = kColours + (alpha ? 1 : 0);
  const int64_t pixel = int64_t(n) * d;
  const int32_t tight = spx::bytes_for(kWidth * pixel);
  const int32_t src_stride = tight + 5, dst_stride = in_place ? src_stride : tight;
  std::vector<uint8_t> src(size_t(kRows) * src_stride);
  fill(src, d, rng, false);
  if (d == 32 && alpha)  // alpha samples from their own distribution
    for (int64_t r = 0; r < kRows; ++r)
      for (int64_t j = 0; j < kWidth; ++j)
        spx::put_float(src.data() + r * src_stride, j * pixel + kColours * 32, float_alpha(rng, uint64_t(j)));
  const std::vector<uint8_t> orig = src;
  // Exactly the destination's rows: a write past its last row is caught by the sanitizer.
  std::vector<uint8_t> dst(in_place ? 0 : size_t(kRows) * dst_stride, 0xA5);
  std::vector<uint8_t> want = in_place ? orig : dst;

  const bool use_premul = premul && alpha;
  for (int64_t r = 0; r < kRows; ++r) {
    const uint8_t* s = orig.data() + r * src_stride;
    uint8_t* w = want.data() + r * dst_stride;
    for (int64_t j = 0; j < kWidth; ++j) {
      const int64_t p = j * pixel, a = p + int64_t(kColours) * d;
      for (int c = 0; c < kColours; ++c) expect_sample(m, d, use_premul, s, p + c * d, s, a, w, p + c * d);
      if (alpha) copy_sample(d, s, a, w, a);
    }
  }
  uint8_t* out = in_place ? src.data() : dst.data();
  ASSERT_TRUE(
      tav_transform_gamma_pixseq_bitmap(&g, src.data(), out, src_stride, dst_stride, kWidth, kRows, d, n, alpha));
  const std::vector<uint8_t>& got = in_place ? src : dst;
  EXPECT_TRUE(got == want) << first_difference(got, want);
  if (!in_place) {
    EXPECT_TRUE(src == orig) << "the source is only read";
  }
}

TEST(GammaApplier, InterleavedEveryDepthStraightAndPremultipliedInPlaceAndApart) {
  uint32_t seed = 1;
  for (int d : kDepths)
    for (bool alpha : {false, true})
      for (bool premul : {false, true})
        for (bool in_place : {true, false}) check_interleaved(d, alpha, premul, in_place, seed++);
}

// ---------------------------------------------------------------------------------------
// Planar bitmaps: the source planes sparse (and the alpha plane with a step of its own) and
// starting inside a byte, the destination planes tight.

void check_planar(int d, bool alpha, bool premul, int where, uint32_t seed) {
  enum { kApart, kSameTables, kNullPlanes };
  SCOPED_TRACE(::testing::Message() << "depth " << d << (alpha ? " alpha" : "") << (premul ? " premul" : "")
                                    << (where == kApart        ? " apart"
                                        : where == kSameTables ? " in place"
                                                               : " null dst"));
  gamma_table table = random_table(seed);
  const Model m{table.lut16};
  TransformGamma g = transform_over(&table, premul);
  std::mt19937 rng(seed);

  const int n = kColours + (alpha ? 1 : 0);
  const bool in_place = where != kApart;
  tav_planar_road_record rec{};
  tav_plane_table& in = rec.stage_in;
  tav_plane_table& out = rec.stage_out;
  int32_t src_bytes = 0, dst_bytes = 0;
  for (int c = 0; c < n; ++c) {
    const bool is_alpha = alpha && c == n - 1;
    in.pixel_steps[c] = d * (is_alpha ? 3 : 2);
    in.bit_offsets[c] = d < 8 ? (c * d) % 8 : 0;
    out.pixel_steps[c] = d;
    src_bytes = std::max(src_bytes, spx::bytes_for(in.bit_offsets[c] + int64_t(kWidth) * in.pixel_steps[c]));
    dst_bytes = std::max(dst_bytes, spx::bytes_for(int64_t(kWidth) * d));
  }
  in.row_stride = src_bytes + 3;
  out.row_stride = dst_bytes;
  std::vector<std::vector<uint8_t>> src(n), dst(n);
  for (int c = 0; c < n; ++c) {
    src[c].resize(size_t(kRows) * in.row_stride);
    fill(src[c], d, rng, alpha && c == n - 1);
    in.planes[c] = src[c].data();
    if (!in_place) {
      dst[c].assign(size_t(kRows) * out.row_stride, 0x5A);
      out.planes[c] = dst[c].data();
    }
  }
  if (where == kSameTables) out = in;
  const auto orig = src;
  auto want = in_place ? orig : dst;

  const bool use_premul = premul && alpha;
  const int ap = n - 1;
  for (int c = 0; c < n; ++c) {
    const bool is_alpha = alpha && c == ap;
    const tav_plane_table& o = in_place ? in : out;
    for (int64_t r = 0; r < kRows; ++r) {
      const uint8_t* s = orig[c].data() + r * in.row_stride;
      const uint8_t* a = orig[ap].data() + r * in.row_stride;
      uint8_t* w = want[c].data() + r * o.row_stride;
      for (int64_t j = 0; j < kWidth; ++j) {
        const int64_t sp = in.bit_offsets[c] + j * in.pixel_steps[c];
        const int64_t op = o.bit_offsets[c] + j * o.pixel_steps[c];
        if (is_alpha)
          copy_sample(d, s, sp, w, op);
        else
          expect_sample(m, d, use_premul, s, sp, a, in.bit_offsets[ap] + j * in.pixel_steps[ap], w, op);
      }
    }
  }
  ASSERT_TRUE(tav_transform_gamma_planar_bitmap(&g, &rec, kWidth, kRows, d, n, alpha));
  for (int c = 0; c < n; ++c) {
    const auto& got = in_place ? src[c] : dst[c];
    EXPECT_TRUE(got == want[c]) << "plane " << c << ": " << first_difference(got, want[c]);
    if (!in_place) {
      EXPECT_TRUE(src[c] == orig[c]) << "the source is only read";
    }
  }
}

TEST(GammaApplier, PlanarEveryDepthStraightAndPremultipliedInPlaceAndApart) {
  uint32_t seed = 100;
  for (int d : kDepths)
    for (bool alpha : {false, true})
      for (bool premul : {false, true})
        for (int where : {0, 1, 2}) check_planar(d, alpha, premul, where, seed++);
}

TEST(GammaApplier, WorkedValues) {
  spx::Ticket tk;
  // A power table of gamma 1 from the ticket's setter.
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 1.0f, 1.0f, 1.0f, 1.0f));
  TransformGamma g = transform_over(tk.t->power_gamma_tables[0], false);
  uint8_t px8[3] = {0, 128, 255};
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(&g, px8, px8, 3, 3, 1, 1, 8, 3, 0));
  EXPECT_EQ(px8[0], 0);
  EXPECT_EQ(px8[1], 128);
  EXPECT_EQ(px8[2], 255);
  uint16_t px16[3] = {65535, 0, 65535};
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(&g, reinterpret_cast<uint8_t*>(px16), nullptr, 6, 6, 1, 1, 16, 3, 0));
  EXPECT_EQ(px16[0], g.table->lut16[4095]);

  // Premultiplied 8-bit with alpha 0 stays transparent black.
  gamma_table table = random_table(7);
  TransformGamma pg = transform_over(&table, true);
  uint8_t clear[4] = {0, 0, 0, 0};
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(&pg, clear, clear, 4, 4, 1, 1, 8, 4, 1));
  for (uint8_t v : clear) EXPECT_EQ(v, 0);

  // A 2-bit RGBA pixel in one byte keeps its alpha bits.
  uint8_t packed = 0b01101110;
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(&pg, &packed, &packed, 1, 1, 1, 1, 2, 4, 1));
  EXPECT_EQ(packed & 3, 0b10);

  // Floats below the range use entry 0, above it entry 4095.
  TransformGamma fg = transform_over(&table, false);
  float f[3] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(&fg, reinterpret_cast<uint8_t*>(f), nullptr, 12, 12, 1, 1, 32, 3, 0));
  EXPECT_EQ(f[0], float(table.lut16[0]) / 65535.0f);
  EXPECT_EQ(f[1], float(table.lut16[4095]) / 65535.0f);
  EXPECT_EQ(f[2], float(table.lut16[0]) / 65535.0f);
}

TEST(GammaApplier, RefusesWhatItCannotApplyAndWritesNothing) {
  gamma_table table = random_table(3);
  TransformGamma g = transform_over(&table, false);
  TransformGamma no_table = transform_over(nullptr, false);
  std::vector<uint8_t> buf(64, 0x33);
  const std::vector<uint8_t> before = buf;
  tav_planar_road_record rec{};
  for (int c = 0; c < 4; ++c) {
    rec.stage_in.planes[c] = buf.data() + 16 * c;
    rec.stage_in.pixel_steps[c] = 8;
  }
  rec.stage_in.row_stride = 16;

  EXPECT_FALSE(tav_transform_gamma_pixseq_bitmap(nullptr, buf.data(), nullptr, 16, 16, 4, 1, 8, 3, 0));
  EXPECT_FALSE(tav_transform_gamma_pixseq_bitmap(&no_table, buf.data(), nullptr, 16, 16, 4, 1, 8, 3, 0));
  EXPECT_FALSE(tav_transform_gamma_planar_bitmap(&no_table, &rec, 4, 1, 8, 3, 0));
  for (int depth : {0, 3, 12, 24, 64})
    EXPECT_FALSE(tav_transform_gamma_pixseq_bitmap(&g, buf.data(), nullptr, 16, 16, 4, 1, depth, 3, 0)) << depth;
  EXPECT_FALSE(tav_transform_gamma_pixseq_bitmap(&g, buf.data(), nullptr, 16, 16, 4, 1, 8, 1, 1)) << "alpha only";
  EXPECT_FALSE(tav_transform_gamma_planar_bitmap(&g, &rec, 4, 1, 8, 12, 0)) << "more planes than a table holds";
  rec.stage_in.planes[2] = nullptr;
  EXPECT_FALSE(tav_transform_gamma_planar_bitmap(&g, &rec, 4, 1, 8, 3, 0)) << "a source plane missing";
  EXPECT_FALSE(tav_transform_gamma_pixseq_scanline(nullptr, buf.data(), nullptr, 8, 3, 0, 4));
  EXPECT_FALSE(
      tav_transform_gamma_planar_scanline_premul(table.lut16, buf.data(), 0, 8, nullptr, 0, 8, nullptr, 0, 8, 8, 4))
      << "no alpha plane";
  EXPECT_TRUE(buf == before);
}

// ---------------------------------------------------------------------------------------
// Creation: which table the transform takes, and its hold on it.

struct Analytical {
  tkt::Instance& in;
  tav_transform_comp_analytical* c = nullptr;
  tav_transform t{};
  Analytical(tkt::Instance& inst, const tav_an_cs* src_cs, int32_t device) : in(inst) {
    static const tav_an_cs xyz = {TAV_AN_CS_XYZ, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -100, 100, -100, 100};
    EXPECT_TRUE(
        tav_transform_comp_analytical_create(in.get(), src_cs, device, 8, 0, 0, 0, &xyz, 0, 16, 0, 0, 0, &in.err, &c));
    t.num_comps = 1;
    t.comps[0] = &c->head;
  }
  ~Analytical() { c->head.destroy(in.get(), &c->head); }
};

const tav_an_cs kSrgb = {TAV_AN_CS_SRGB, {0.9505f, 1.0f, 1.089f}, {0, 0, 0}, -100, 100, -100, 100};

TEST(GammaCreation, AnSrgbAnalyticalFirstStageTakesTheSrgbTableElseAnRgbSourceThePowerTable) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 2.2f, 1.8f, 0.0f, 1.0f));
  gamma_table* const* srgb = tk.t->srgb_gamma_tables;
  gamma_table* const* power = tk.t->power_gamma_tables;

  {
    // The base transform's first component decodes sRGB: it borrows the line table.
    Analytical base(tk.in, &kSrgb, 0);
    TransformGamma* g = nullptr;
    ASSERT_TRUE(tav_transform_create_gamma(tk.t, &base.t, nullptr, srgb, power, TAV_CS_FORMAT_RGB, 2, 1, &g));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->base.kind, uint32_t(TAV_TRANSFORM_KIND_GAMMA));
    EXPECT_EQ(g->obj_type, 2);
    EXPECT_EQ(g->premul, 1);
    EXPECT_EQ(g->table, srgb[1]);
    EXPECT_EQ(g->in_first_stage, 1);
    EXPECT_EQ(base.c->src_lut, reinterpret_cast<const tav_an_gamma_lut*>(srgb[1]));
    EXPECT_EQ(tav_gamma_table_holders(srgb[1]), 2);
    tav_transform_destroy_gamma(tk.t, g);
    EXPECT_EQ(tav_gamma_table_holders(srgb[1]), 1);
  }
  {
    // Only an attribute-mapping transform has such a stage; a non-RGB source still takes it.
    Analytical device(tk.in, nullptr, TNC_RGB), mapped(tk.in, &kSrgb, 0);
    tav_transform* attr[4] = {nullptr, &mapped.t, nullptr, nullptr};
    TransformGamma* g = nullptr;
    ASSERT_TRUE(tav_transform_create_gamma(tk.t, &device.t, attr, srgb, power, TAV_CS_FORMAT_CMYK, 1, 0, &g));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->table, srgb[0]);
    EXPECT_EQ(device.c->src_lut, &tav_an_inverse_srgb_gamma_lut) << "a device source keeps its table";
    EXPECT_EQ(mapped.c->src_lut, reinterpret_cast<const tav_an_gamma_lut*>(srgb[0]));
    tav_transform_destroy_gamma(tk.t, g);
  }
  {
    // No stage takes it: an RGB source gets the power table.
    Analytical device(tk.in, nullptr, TNC_RGB);
    TransformGamma* g = nullptr;
    ASSERT_TRUE(tav_transform_create_gamma(tk.t, &device.t, nullptr, srgb, power, TAV_CS_FORMAT_RGB, 8, 0, &g));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->table, power[3]);
    EXPECT_EQ(g->in_first_stage, 0);
    EXPECT_EQ(tav_gamma_table_holders(power[3]), 2);
    tav_transform_destroy_gamma(tk.t, g);
  }
  // Nothing to apply: a non-RGB source without such a stage, or an object type without
  // tables. No transform is made and nothing stays allocated.
  const int64_t live = tk.in.live();
  for (auto [format, obj_type] :
       {std::pair{int32_t(TAV_CS_FORMAT_CMYK), 1}, std::pair{int32_t(TAV_CS_FORMAT_RGB), 4}}) {
    TransformGamma* g = reinterpret_cast<TransformGamma*>(0x10);
    ASSERT_TRUE(tav_transform_create_gamma(tk.t, nullptr, nullptr, srgb, power, format, obj_type, 0, &g));
    EXPECT_EQ(g, nullptr);
  }
  EXPECT_EQ(tk.in.live(), live);
}

TEST(GammaCreation, RefusalsAndAllocationFailuresLeaveEverythingAsItWas) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 2.2f, 2.2f, 2.2f, 2.2f));
  Analytical base(tk.in, &kSrgb, 0);
  const tav_an_gamma_lut* lut = base.c->src_lut;
  TransformGamma* const sentinel = reinterpret_cast<TransformGamma*>(0x10);
  TransformGamma* g = sentinel;
  const auto create = [&](int32_t obj_type) {
    return tav_transform_create_gamma(tk.t, &base.t, nullptr, tk.t->srgb_gamma_tables, tk.t->power_gamma_tables,
                                      TAV_CS_FORMAT_RGB, obj_type, 0, &g);
  };
  EXPECT_FALSE(create(3));
  EXPECT_EQ(tk.code1(), 1u);
  EXPECT_EQ(tk.code2(), 3u);

  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(create(1));
  EXPECT_NE(tk.message().find("TransformGamma could not be allocated"), std::string::npos);
  EXPECT_EQ(tk.code2(), 1u);

  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_FALSE(create(1));
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to calloc memory"));
  EXPECT_NE(tk.message().find("TransformGamma could not be allocated"), std::string::npos);

  EXPECT_EQ(g, sentinel);
  EXPECT_EQ(base.c->src_lut, lut) << "nothing lent";
  EXPECT_EQ(tav_gamma_table_holders(tk.t->srgb_gamma_tables[0]), 1);

  // Without the semaphore the record is kept (and the table let go); a later destroy frees it.
  ASSERT_TRUE(create(1));
  const int64_t live = tk.in.live();
  // The table has another holder, so its release takes no semaphore: the first wait is the free's.
  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_ERROR);
  tav_transform_destroy_gamma(tk.t, g);
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to free memory"));
  EXPECT_EQ(tk.in.live(), live);
  EXPECT_EQ(tav_gamma_table_holders(tk.t->srgb_gamma_tables[0]), 1);
  tav_transform_destroy_gamma(tk.t, g);
  EXPECT_EQ(tk.in.live(), live - 1);
}

TEST(GammaCreation, ATableTheTicketLetsGoLivesOnWithItsTransform) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 2.2f, 2.2f, 2.2f, 2.2f));
  TransformGamma* g = nullptr;
  ASSERT_TRUE(tav_transform_create_gamma(tk.t, nullptr, nullptr, tk.t->srgb_gamma_tables, tk.t->power_gamma_tables,
                                         TAV_CS_FORMAT_RGB, 1, 0, &g));
  const gamma_table* held = g->table;
  const uint16_t entry = held->lut16[2048];
  const int64_t live = tk.in.live();
  // The ticket removes its tables (gamma 0); the transform's one stays and still applies.
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(tk.t->power_gamma_tables[0], nullptr);
  EXPECT_EQ(tk.in.live(), live - 7) << "the ticket's other seven tables are freed";
  uint16_t px[3] = {32768, 32768, 32768};
  ASSERT_TRUE(tav_transform_gamma_pixseq_bitmap(g, reinterpret_cast<uint8_t*>(px), nullptr, 6, 6, 1, 1, 16, 3, 0));
  EXPECT_EQ(px[0], entry);
  tav_transform_destroy_gamma(tk.t, g);
  EXPECT_EQ(tk.in.live(), live - 9) << "the last holder frees the table";
}

TEST(GammaCreation, TransformsOfOneTicketComeAndGoOnManyThreads) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(tk.t, 1, 1, 2.2f, 2.2f, 2.2f, 2.2f));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < 300; ++r) {
        TransformGamma* g = nullptr;
        if (!tav_transform_create_gamma(tk.t, nullptr, nullptr, tk.t->srgb_gamma_tables, tk.t->power_gamma_tables,
                                        TAV_CS_FORMAT_RGB, 1 << (i % 4), 0, &g) ||
            !g) {
          ADD_FAILURE();
          return;
        }
        tav_transform_destroy_gamma(tk.t, g);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (gamma_table* t : tk.t->power_gamma_tables) EXPECT_EQ(tav_gamma_table_holders(t), 1);
}

TEST(PreGammaSrgbTable, LentOnlyToAnAnalyticalFirstStageWithAnSrgbSource) {
  tkt::Instance in;
  gamma_table table = random_table(9);
  uint8_t attached = 7;
  tav_set_pre_gamma_srgb_table(nullptr, &table, &attached);
  EXPECT_EQ(attached, 0);
  tav_transform empty{};
  attached = 7;
  tav_set_pre_gamma_srgb_table(&empty, &table, &attached);
  EXPECT_EQ(attached, 0);
  tav_set_pre_gamma_srgb_table(&empty, &table, nullptr);  // no answer asked: nothing happens
  Analytical srgb(in, &kSrgb, 0);
  tav_set_pre_gamma_srgb_table(&srgb.t, nullptr, &attached);
  EXPECT_EQ(attached, 0) << "no table";
  tav_set_pre_gamma_srgb_table(&srgb.t, &table, &attached);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(srgb.c->src_lut, reinterpret_cast<const tav_an_gamma_lut*>(&table));
}

}  // namespace
