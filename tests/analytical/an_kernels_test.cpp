// Every bitmap kernel against the single-colour conversion of each pixel, bit for bit:
// pixel-interleaved and planar, separate and in place (rows top-down and bottom-up), packed
// rows at bit offsets, every depth pair, both instruction-set builds.  The expected buffers are
// written by a plain bit-level writer of their own, over the same filler as the target, so
// untouched bits must survive.
#include <cmath>
#include <random>
#include <vector>

#include "an_fixture.h"
#include "packed_samples.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.h"
#include "tuvo/tbc.h"

namespace {

using ant::Comp;
using ant::Instance;
using ant::SideSpec;
using namespace ant;
using tav_an::Isa;
using tav_an::Kind;

// ---- bit-level sample access, independent of the kernels -----------------------------------

using tavtest::get_sample;
using tavtest::put_sample;

// Where sample j of pixel i on row r lies, for one side of a call.
struct Layout {
  int depth, samples;  // samples a pixel: channels and alpha
  bool planar;
  int64_t row_stride, step;  // bytes; bits between pixels of a plane or of the interleaved buffer
  int64_t offset[5];         // bit offsets (packed samples only)
  int64_t plane_base[5];     // byte offset of each plane in the buffer
  int64_t bit(int64_t r, int64_t i, int j) const {
    const int p = planar ? j : 0;
    return (plane_base[p] + r * row_stride) * 8 + offset[p] + i * step + (planar ? 0 : j * depth);
  }
};

struct Side {
  Layout l;
  std::vector<uint8_t> buf;
  uint8_t* planes[TAV_TC_MAX_PLANES] = {};
  int32_t offsets[TAV_TC_MAX_PLANES] = {};
};

// Random sample values: codes of every depth, floats in and a little out of 0..1.
uint32_t random_sample(std::mt19937& rng, int depth) {
  if (depth == 32) {
    const float f = std::uniform_real_distribution<float>(-0.1f, 1.15f)(rng);
    return std::bit_cast<uint32_t>(f);
  }
  return rng() & ((depth == 32 ? 0 : (1u << depth)) - 1);
}

Side make_side(std::mt19937& rng, int depth, int samples, bool planar, bool interleaved_planes, int64_t width,
               int64_t height, int64_t offset) {
  Side s;
  Layout& l = s.l;
  l.depth = depth;
  l.samples = samples;
  l.planar = planar;
  const int64_t pixel_bits = planar && !interleaved_planes ? depth : static_cast<int64_t>(depth) * samples;
  l.step = pixel_bits;
  l.row_stride = (offset + width * pixel_bits + 7) / 8 + 3;  // a few bytes of padding
  const int planes = planar && !interleaved_planes ? samples : 1;
  for (int j = 0; j < 5; ++j) {
    const bool own = planar && !interleaved_planes;
    l.offset[j] = depth < 8 ? offset : 0;
    l.plane_base[j] =
        own ? std::min(j, planes - 1) * l.row_stride * height : (planar ? static_cast<int64_t>(j) * depth / 8 : 0);
  }
  s.buf.resize(static_cast<size_t>(l.row_stride * height * planes + 8));
  for (auto& b : s.buf) b = static_cast<uint8_t>(rng());
  for (int j = 0; j < samples; ++j) {
    s.planes[j] = s.buf.data() + l.plane_base[j];
    s.offsets[j] = static_cast<int32_t>(l.offset[j]);
  }
  return s;
}

struct Shape {
  int ns, nd;
  bool sa, da;
};

Shape shape(const tav_transform_comp_analytical* c) {
  return {tav_num_format_chans_from_conv[c->conv_type][0], tav_num_format_chans_from_conv[c->conv_type][1],
          tnc_has_alpha_from_conv[c->alpha_conv][0] != 0, tnc_has_alpha_from_conv[c->alpha_conv][1] != 0};
}

// The target as the single-colour conversion of each source pixel writes it into `expected`.
void expect_pixels(const tav_transform_comp_analytical* c, const Side& src, const Layout& dl, uint8_t* expected,
                   int64_t width, int64_t height) {
  const Shape sh = shape(c);
  for (int64_t r = 0; r < height; ++r)
    for (int64_t i = 0; i < width; ++i) {
      tbc_color in{}, out{};
      in.bits = static_cast<uint8_t>(c->src_depth);
      in.has_alpha = sh.sa;
      in.count = static_cast<uint16_t>(sh.ns + sh.sa);
      for (int j = 0; j <= sh.ns; ++j) {
        if (j == sh.ns && !sh.sa) break;
        const uint32_t v = get_sample(src.buf.data(), src.l.bit(r, i, j), c->src_depth);
        const int slot = j < sh.ns ? 1 + j : 0;
        if (c->src_depth == 32)
          in.f[slot] = std::bit_cast<float>(v);
        else
          in.v[slot] = static_cast<uint16_t>(v);
      }
      tav_an_color_conv_float(c, &in, &out);
      for (int j = 0; j < sh.nd + (sh.da ? 1 : 0); ++j) {
        const int slot = j < sh.nd ? 1 + j : 0;
        const uint32_t v = c->dst_depth == 32 ? std::bit_cast<uint32_t>(out.f[slot]) : out.v[slot];
        put_sample(expected, dl.bit(r, i, j), c->dst_depth, v);
      }
    }
}

// The kernels a component's depths admit, each in both builds.
struct Runner {
  Kind kind;
  Isa isa;
};

std::vector<Runner> runners(const tav_transform_comp_analytical* c) {
  std::vector<Kind> kinds = {Kind::kFloat};
  const int s = c->src_depth, d = c->dst_depth;
  if (s <= 16 && d <= 16) kinds.push_back(Kind::kSub);
  if ((s == 8 || s == 16) && (d == 8 || d == 16)) kinds.push_back(Kind::kByte);
  if (s == 8 && d == 8) kinds.insert(kinds.end(), {Kind::k8, Kind::k8Copy});
  if (s == 16 && d == 16) kinds.insert(kinds.end(), {Kind::k16, Kind::k16Copy});
  std::vector<Runner> out;
  for (Kind k : kinds) {
    out.push_back({k, Isa::kBase});
    if (tav_an::isa_available(Isa::kAvx2)) out.push_back({k, Isa::kAvx2});
  }
  return out;
}

std::string name(const Runner& r) {
  return "kind " + std::to_string(static_cast<int>(r.kind)) + (r.isa == Isa::kAvx2 ? " avx2" : " base");
}

void run_pix(const Runner& r, const tav_transform_comp_analytical* c, Side& s, uint8_t* dst, const Layout& dl,
             int32_t w, int32_t h) {
  const auto fn = r.isa == Isa::kAvx2 ? tav_an::avx2::run_pix : tav_an::base::run_pix;
  fn(r.kind, c, s.buf.data() + s.l.plane_base[0], static_cast<int32_t>(s.l.offset[0]), dst,
     static_cast<int32_t>(dl.offset[0]), static_cast<int32_t>(s.l.row_stride), static_cast<int32_t>(dl.row_stride), w,
     h);
}

void run_pla(const Runner& r, const tav_transform_comp_analytical* c, Side& s, uint8_t* const* dst_planes,
             const int32_t* dst_offsets, const Layout& dl, int32_t w, int32_t h) {
  const auto fn = r.isa == Isa::kAvx2 ? tav_an::avx2::run_pla : tav_an::base::run_pla;
  fn(r.kind, c, s.planes, dst_planes, s.offsets, dst_offsets, static_cast<int32_t>(s.l.row_stride),
     static_cast<int32_t>(dl.row_stride), static_cast<int32_t>(s.l.step), static_cast<int32_t>(dl.step), w, h);
}

// Runs every admitted kernel, separate and in place, interleaved and planar, and compares
// whole buffers with the per-pixel expectation.
void check(const tav_transform_comp_analytical* c, uint32_t seed, int64_t width = 300, int64_t height = 3) {
  std::mt19937 rng(seed);
  const Shape sh = shape(c);
  const int s_samples = sh.ns + sh.sa, d_samples = sh.nd + sh.da;
  const int soff = c->src_depth < 8 ? (rng() % 8) / c->src_depth * c->src_depth : 0;
  const int doff = c->dst_depth < 8 ? (rng() % 8) / c->dst_depth * c->dst_depth : 0;
  for (const Runner& r : runners(c)) {
    for (int layout = 0; layout < 3; ++layout) {  // interleaved, planar, interleaved handled as planes
      const bool planar = layout > 0, as_planes = layout == 2;
      if (as_planes && (c->src_depth < 8 || c->dst_depth < 8)) continue;
      std::mt19937 fill(seed + layout);
      Side src = make_side(fill, c->src_depth, s_samples, planar, as_planes, width, height, soff);
      for (int64_t row = 0; row < height; ++row)
        for (int64_t i = 0; i < width; ++i)
          for (int j = 0; j < s_samples; ++j)
            put_sample(src.buf.data(), src.l.bit(row, i, j), c->src_depth, random_sample(fill, c->src_depth));
      Side dst = make_side(fill, c->dst_depth, d_samples, planar, as_planes, width, height, doff);
      std::vector<uint8_t> expected = dst.buf;
      expect_pixels(c, src, dst.l, expected.data(), width, height);
      if (planar)
        run_pla(r, c, src, dst.planes, dst.offsets, dst.l, static_cast<int32_t>(width), static_cast<int32_t>(height));
      else
        run_pix(r, c, src, dst.buf.data(), dst.l, static_cast<int32_t>(width), static_cast<int32_t>(height));
      ASSERT_EQ(dst.buf, expected) << name(r) << " layout " << layout << " conv " << c->conv_type << " depths "
                                   << c->src_depth << "->" << c->dst_depth;

      // In place: both sides in one buffer with the larger row stride, rows top-down and
      // bottom-up (a negative stride: row 0 is the last in memory).
      if (as_planes) continue;
      for (const bool up : {false, true}) {
        Side io = src;
        const int64_t stride = std::max(src.l.row_stride, dst.l.row_stride);
        const int64_t row0 = up ? (height - 1) * stride : 0;
        Layout sl = src.l, dl = dst.l;
        sl.row_stride = dl.row_stride = up ? -stride : stride;
        for (int j = 0; j < 5; ++j) sl.plane_base[j] = dl.plane_base[j] = (planar ? j * stride * height : 0) + row0;
        io.l = sl;
        io.buf.assign(static_cast<size_t>(stride * height * (planar ? 5 : 1) + 8), 0x5A);
        for (int64_t row = 0; row < height; ++row)
          for (int64_t i = 0; i < width; ++i)
            for (int j = 0; j < s_samples; ++j)
              put_sample(io.buf.data(), sl.bit(row, i, j), c->src_depth,
                         get_sample(src.buf.data(), src.l.bit(row, i, j), c->src_depth));
        for (int j = 0; j < TAV_TC_MAX_PLANES; ++j)
          io.planes[j] = io.buf.data() + (planar ? std::min(j, 4) * stride * height : 0) + row0;
        std::vector<uint8_t> want = io.buf;
        expect_pixels(c, io, dl, want.data(), width, height);
        if (planar)
          run_pla(r, c, io, nullptr, dst.offsets, dl, static_cast<int32_t>(width), static_cast<int32_t>(height));
        else
          run_pix(r, c, io, nullptr, dl, static_cast<int32_t>(width), static_cast<int32_t>(height));
        ASSERT_EQ(io.buf, want) << "in place" << (up ? " bottom-up " : " ") << name(r) << " layout " << layout
                                << " conv " << c->conv_type << " depths " << c->src_depth << "->" << c->dst_depth;
      }
    }
  }
}

const tav_an_cs kLabNarrow = lab_body(-50, 60);
tav_an_cs xyz_dark() {
  tav_an_cs x = kXyz;
  x.black[0] = x.black[1] = x.black[2] = 0.004f;
  return x;
}
const tav_an_cs kXyzDark = xyz_dark();

struct Case {
  SideSpec s, d;
};

// clang-format off
const Case kCases[] = {
    {{&kSrgb, 0, 8}, {&kLab, 0, 16}},                          // 23
    {{&kLab, 0, 16}, {&kSrgb, 0, 8}},                          // 12
    {{&kSrgb, 0, 8}, {&kXyz, 0, 16, true}},                    // 22, half scale
    {{&kXyz, 0, 16, true}, {&kSrgb, 0, 8}},                    // 2
    {{&kXyz, 0, 8, true}, {&kXyzDark, 0, 8, true}},            // 0, adapted, white snap
    {{&kSrgb, 0, 8, false, true}, {&kAdobe, 0, 8, false, true}},          // 24 with a matrix
    {{&kSrgb, 0, 16, false, true}, {&kQlx, 0, 16, false, true}},          // 24, 16 bits
    {{&kAdobe, 0, 8, false, true}, {&kAdobe, 0, 8, false, true}},         // identity copy
    {{&kSrgb, 0, 16}, {&kSrgb, 0, 16, false, true}},                      // identity, alpha added
    {{nullptr, TNC_BGR, 8}, {&kSrgb, 0, 8}},                              // identity shuffle (76)
    {{&kAdobe, 0, 8}, {nullptr, TNC_BGR, 8}},                             // 31 with a matrix
    {{nullptr, TNC_BGR, 16}, {&kAdobe, 0, 8}},                            // 76 with a matrix
    {{nullptr, TNC_BGR, 8}, {&kLab, 0, 16}},                              // 75, decoded through the 8-bit table
    {{nullptr, TNC_CMYK, 8}, {&kLab, 0, 8}},                              // 55
    {{nullptr, TNC_YMCK, 16}, {&kXyz, 0, 32}},                            // 69
    {{nullptr, TNC_GRAY, 4}, {&kSrgb, 0, 8}},                             // 61
    {{nullptr, TNC_K, 1}, {&kAdobe, 0, 16}},                              // 66
    {{&kLab, 0, 32}, {nullptr, TNC_CMYK, 8}},                             // 15
    {{&kXyz, 0, 32}, {nullptr, TNC_GRAY, 2}},                             // 6
    {{&kXyz, 0, 16}, {nullptr, TNC_K, 4}},                                // 7
    {{&kLabNarrow, 0, 8}, {nullptr, TNC_YMCK, 16}},                       // 18, a*/b* limited
    {{&kLabNarrow, 0, 16}, {&kLab, 0, 16}},                               // 11
    {{&kLab, 0, 16}, {nullptr, TNC_BGR, 8}},                              // 19
    {{&kScrgb, 0, 32}, {&kScrgb16, 0, 16}},                               // 37
    {{&kScrgb16, 0, 16}, {&kSrgb, 0, 8}},                                 // 45
    {{&kScrgb16, 0, 16}, {&kAdobe, 0, 16}},                               // 46
    {{&kSrgb, 0, 8}, {&kScrgb16, 0, 16}},                                 // 21
    {{&kAdobe, 0, 8}, {&kScrgb, 0, 32}},                                  // 25
    {{&kScrgb, 0, 32}, {&kLab, 0, 16}},                                   // 33
    {{&kScrgb16, 0, 16}, {&kXyz, 0, 16, true}},                           // 43
    {{&kLinear, 0, 16}, {&kSrgb, 0, 16}},                                 // 24, unity table source
    {{&kSrgb, 0, 8, false, true, true}, {&kAdobe, 0, 8, false, true}},    // unpremultiply
    {{&kSrgb, 0, 8, false, true}, {&kAdobe, 0, 16, false, true, true}},   // premultiply
    {{&kLab, 0, 16, false, true}, {&kSrgb, 0, 8, false, true, true}},     // premultiply from Lab
    {{&kSrgb, 0, 8, false, true}, {&kLab, 0, 8, false, true, true}},      // premultiplied Lab target
    {{&kLab, 0, 8, false, true, true}, {&kXyz, 0, 16}},                   // unpremultiply Lab, drop
    {{&kSrgb, 0, 16, false, true, true}, {&kAdobe, 0, 16, false, true, true}},  // premul to premul
    {{&kSrgb, 0, 8, false, true}, {&kXyz, 0, 8}},                         // premultiply and drop
    {{&kSrgb, 0, 8, false, true}, {nullptr, TNC_CMYK, 8}},                // drop
    {{&kAdobe, 0, 8}, {&kSrgb, 0, 8, false, true}},                       // add
    {{&kSrgb, 0, 8}, {nullptr, TNC_NONE, 8, false, true}},                // 79: alpha only
};
// clang-format on

TEST(AnKernels, EveryKernelMatchesThePerPixelConversion) {
  Instance in;
  uint32_t seed = 1;
  for (const Case& k : kCases) {
    Comp c(in, k.s, k.d);
    SCOPED_TRACE(testing::Message() << "case " << (&k - kCases));
    check(c.c, seed++);
  }
}

TEST(AnKernels, EveryDepthPair) {
  Instance in;
  const int depths[] = {1, 2, 4, 8, 16, 32};
  uint32_t seed = 100;
  for (int s : depths)
    for (int d : depths) {
      SCOPED_TRACE(testing::Message() << s << " -> " << d);
      Comp rgb(in, {&kSrgb, 0, s, false, true}, {&kAdobe, 0, d, false, true});
      check(rgb.c, seed++, 37, 3);
      Comp lab_cmyk(in, {&kLab, 0, s}, {nullptr, TNC_CMYK, d});
      check(lab_cmyk.c, seed++, 37, 3);
      Comp same(in, {&kSrgb, 0, s}, {&kSrgb, 0, d});  // an identity where the depths agree
      check(same.c, seed++, 37, 3);
    }
}

// The chosen kernel through the component's own operations gives the same bytes.
TEST(AnKernels, ComponentOperationsRunTheChosenKernel) {
  Instance in;
  Comp c(in, {&kSrgb, 0, 8}, {&kLab, 0, 16});
  std::vector<uint8_t> src(3 * 257);
  std::mt19937 rng(5);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  std::vector<uint16_t> a(3 * 257), b(3 * 257);
  ASSERT_TRUE(c->head.convert_pixseq_bitmap(c.head(), src.data(), 0, reinterpret_cast<uint8_t*>(a.data()), 0, nullptr,
                                            0, 0, 257, 1));
  tav_an::base::run_pix(Kind::kByte, c.c, src.data(), 0, reinterpret_cast<uint8_t*>(b.data()), 0, 0, 0, 257, 1);
  EXPECT_EQ(a, b);
}

// Sub-byte rows: a row starting at bit 4 reads the low nibble first; in place to
// a wider pixel walks backwards and equals the separate conversion.
TEST(AnKernels, PackedRowsAndBackwardsWalk) {
  Instance in;
  Comp c(in, {nullptr, TNC_GRAY, 4}, {nullptr, TNC_RGB, 8});
  uint8_t row[2] = {0x3F, 0x70};  // offset 4: samples 0xF, 0x7
  uint8_t out[6];
  c->pixseq_kernel(c.c, row, 4, out, 0, 2, 6, 2, 1);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], out[4]);
  uint8_t buf[8] = {0x3F, 0x70, 1, 2, 3, 4, 5, 6};
  c->pixseq_kernel(c.c, buf, 4, nullptr, 0, 8, 8, 2, 1);
  EXPECT_EQ(std::memcmp(buf, out, 6), 0);

  // Planes over interleaved 8-bit RGB: plane pointers one byte apart, 24-bit pixel stride.
  Comp rgb(in, {&kSrgb, 0, 8}, {&kAdobe, 0, 8});
  uint8_t pix[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90}, res_pla[9] = {}, res_pix[9] = {};
  uint8_t* sp[5] = {pix, pix + 1, pix + 2};
  uint8_t* dp[5] = {res_pla, res_pla + 1, res_pla + 2};
  const int32_t zero[5] = {};
  rgb->planar_kernel(rgb.c, sp, dp, zero, zero, 9, 9, 24, 24, 3, 1);
  rgb->pixseq_kernel(rgb.c, pix, 0, res_pix, 0, 9, 9, 3, 1);
  EXPECT_EQ(std::memcmp(res_pla, res_pix, 9), 0);
}

TEST(AnKernels, EmptyBitmapsTouchNothing) {
  Instance in;
  Comp c(in, {&kSrgb, 0, 8}, {&kLab, 0, 16});
  uint8_t src[16] = {1, 2, 3}, dst[16] = {7};
  c->pixseq_kernel(c.c, src, 0, dst, 0, 3, 6, 0, 5);
  c->pixseq_kernel(c.c, src, 0, dst, 0, 3, 6, 5, 0);
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(dst[1], 0);
}

// sRGB 8-bit to Lab 16-bit, every one of the 2^24 inputs (the benchmark's path), both builds.
TEST(AnKernels, Srgb8ToLab16AllInputs) {
  Instance in;
  Comp c(in, {&kSrgb, 0, 8}, {&kLab, 0, 16});
  constexpr int kRow = 4096;
  std::vector<uint8_t> src(3 * kRow);
  std::vector<uint16_t> got(3 * kRow), got_base(3 * kRow);
  int64_t mismatches = 0;
  for (uint32_t first = 0; first < (1u << 24); first += kRow) {
    for (int i = 0; i < kRow; ++i) {
      const uint32_t v = first + i;
      src[3 * i] = static_cast<uint8_t>(v >> 16);
      src[3 * i + 1] = static_cast<uint8_t>(v >> 8);
      src[3 * i + 2] = static_cast<uint8_t>(v);
    }
    c->pixseq_kernel(c.c, src.data(), 0, reinterpret_cast<uint8_t*>(got.data()), 0, 0, 0, kRow, 1);
    tav_an::base::run_pix(Kind::kByte, c.c, src.data(), 0, reinterpret_cast<uint8_t*>(got_base.data()), 0, 0, 0, kRow,
                          1);
    for (int i = 0; i < kRow; ++i) {
      tbc_color col{}, out{};
      col.bits = 8;
      col.count = 3;
      col.v[1] = src[3 * i];
      col.v[2] = src[3 * i + 1];
      col.v[3] = src[3 * i + 2];
      tav_an_color_conv_float(c.c, &col, &out);
      for (int j = 0; j < 3; ++j)
        mismatches += (got[3 * i + j] != out.v[1 + j]) + (got_base[3 * i + j] != out.v[1 + j]);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kFloatStep = 61;  // sanitizer builds sample the floats
#else
constexpr uint32_t kFloatStep = 1;
#endif

// The checked cube root equals the rounded double power for every float from epsilon to 2 (the
// range of in-gamut Lab encodings), and for values at and beyond the ends of its tables.
TEST(AnKernels, CubeRootBlocksRoundAsThePower) {
  const uint32_t first = std::bit_cast<uint32_t>(0.008856452f), last = std::bit_cast<uint32_t>(2.0f);
  std::vector<float> edge = {0.0f,  -0.0f,    0.008856452f, 1.0f,          255.9f, 256.0f, 300.0f,
                             1e30f, INFINITY, -INFINITY,    std::nanf(""), 1e-40f, -5.0f,  3.0f};
  for (Isa isa : {Isa::kBase, Isa::kAvx2}) {
    if (!tav_an::isa_available(isa)) continue;
    const auto fn = isa == Isa::kAvx2 ? tav_an::avx2::lab_f_block : tav_an::base::lab_f_block;
    constexpr int kN = 253;  // not a multiple of eight: the tail runs too
    float t[kN], got[kN];
    int64_t wrong = 0;
    for (uint32_t b = first; b < last + kN * kFloatStep; b += kN * kFloatStep) {
      for (int k = 0; k < kN; ++k) t[k] = std::bit_cast<float>(b + k * kFloatStep);
      if (b == first) std::copy(edge.begin(), edge.end(), t);
      fn(t, got, kN);
      for (int k = 0; k < kN; ++k)
        wrong += std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(tav_an::lab_f(t[k]));
    }
    EXPECT_EQ(wrong, 0) << "isa " << static_cast<int>(isa);
  }
}

}  // namespace
