// The bitmap kernels: every sample depth on both sides, interleaved and planar, with and
// without alpha, with a destination and in place, each pixel against the single-colour
// conversion of its own samples; the scalar and AVX2 block converters bit for bit; and the
// calls the kernels refuse.
#include <random>

#include "cl_fixture.h"
#include "packed_samples.h"
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_core.h"

namespace {

using clt::Comp;
using clt::Instance;
using clt::LutSet;

using tavtest::get_sample;
using tavtest::put_sample;

// One stream of samples (a channel of an interleaved buffer or a plane).
struct Stream {
  uint8_t* base;
  int64_t bit0, step, row;  // bits, bits, bytes
  int64_t at(int64_t r, int64_t p) const { return r * row * 8 + bit0 + p * step; }
};

struct Layout {
  int mode, sd, dd;
  bool alpha, planar, in_place;
};

std::string name(const Layout& l) {
  return testing::PrintToString(l.mode) + " " + std::to_string(l.sd) + "->" + std::to_string(l.dd) +
         (l.alpha ? " alpha" : "") + (l.planar ? " planar" : " interleaved") + (l.in_place ? " in place" : "");
}

// A set of the mode with uneven curves and a random grid.
void shape(LutSet& set, std::mt19937& rng) {
  set.set_curve(0, [](double x) { return x * x; });
  for (int t : clt::family_curves(set.mode))
    if (t >= 3) set.set_curve(t, [t](double x) { return 0.05 * t + 0.9 * std::sqrt(std::max(x, 0.0)); });
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : set.grid) b = static_cast<uint8_t>(byte(rng));
  const float m[9] = {0.4f, 0.2f, 0.02f, 0.35f, 0.7f, 0.1f, 0.2f, 0.1f, 0.9f};
  std::memcpy(set.header.matrix_a, m, sizeof m);
}

// Runs one layout through `run` (a kernel call over the prepared streams) and checks every
// output sample against tav_cl_color_conv and every other bit of the output buffers.
void check(const Layout& l, bool vector) {
  SCOPED_TRACE(name(l) + (vector ? " vector" : " scalar"));
  std::mt19937 rng(static_cast<uint32_t>(l.mode * 1000 + l.sd * 37 + l.dd * 5 + l.alpha + 2 * l.planar));
  Instance in;
  LutSet set(l.mode, 9, 5);
  shape(set, rng);
  Comp c(in, set, l.sd, l.dd, l.alpha, l.dd == 16);
  const int ni = clt::mode_inputs(l.mode) + (l.alpha ? 1 : 0), no = 3 + (l.alpha ? 1 : 0);
  constexpr int64_t kW = 71, kH = 3;  // a full block, eight-pixel groups and a tail
  // In place both sides start at the same bit, as a caller converting in place has them: start
  // bits count for packed samples only, so only where both sides are packed.
  const bool both_packed = l.sd < 8 && l.dd < 8;
  const int64_t sub_in = l.sd < 8 && (!l.in_place || both_packed) ? 3 : 0;
  const int64_t sub_out = l.dd < 8 && (!l.in_place || both_packed) ? (l.in_place ? 3 : 5) : 0;
  // Streams: interleaved pixels, or planes with steps of one sample (plane 0) and of two.
  auto plan = [&](int count, int depth, int64_t bit, bool planar, int64_t* row_bytes, int64_t* steps, int64_t* bits) {
    int64_t widest = 0;
    for (int s = 0; s < count; ++s) {
      steps[s] = planar ? depth * (s == 0 ? 1 : 2) : int64_t(depth) * count;
      bits[s] = planar ? bit + (depth < 8 && (!l.in_place || both_packed) ? s : 0) : bit + int64_t(s) * depth;
      widest = std::max(widest, bits[s] + kW * steps[s]);
    }
    *row_bytes = (widest + 7) / 8 + 3;
  };
  int64_t in_row, out_row, in_step[5], out_step[5], in_bit[5], out_bit[5];
  plan(ni, l.sd, sub_in, l.planar, &in_row, in_step, in_bit);
  plan(no, l.dd, sub_out, l.planar, &out_row, out_step, out_bit);
  if (l.in_place) in_row = out_row = std::max(in_row, out_row);
  const int nbuf = l.planar ? std::max(ni, no) : 1;
  std::vector<std::vector<uint8_t>> src(nbuf), dst(nbuf);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int b = 0; b < nbuf; ++b) {
    src[b].resize(static_cast<size_t>(in_row * kH));
    dst[b].resize(static_cast<size_t>(out_row * kH));
    for (uint8_t& v : src[b]) v = static_cast<uint8_t>(byte(rng));
    for (uint8_t& v : dst[b]) v = static_cast<uint8_t>(byte(rng));
  }
  std::vector<Stream> is(ni), os(no);
  for (int s = 0; s < ni; ++s) is[s] = {src[l.planar ? s : 0].data(), in_bit[s], in_step[s], in_row};
  auto& out_bufs = l.in_place ? src : dst;
  for (int s = 0; s < no; ++s) os[s] = {out_bufs[l.planar ? s : 0].data(), out_bit[s], out_step[s], out_row};
  // Float samples: values around the range, never a bit pattern of their own choosing.
  std::uniform_real_distribution<float> real(-0.1f, 1.1f);
  if (l.sd == 32)
    for (int64_t r = 0; r < kH; ++r)
      for (int64_t p = 0; p < kW; ++p)
        for (const Stream& s : is) {
          const float v = real(rng);
          uint32_t u;
          std::memcpy(&u, &v, 4);
          put_sample(s.base, s.at(r, p), 32, u);
        }

  // Expected buffers: the output samples of every pixel, written over what was there.
  std::vector<std::vector<uint8_t>> want = out_bufs;
  for (int64_t r = 0; r < kH; ++r)
    for (int64_t p = 0; p < kW; ++p) {
      tbc_color col{}, out{};
      col.bits = static_cast<uint8_t>(l.sd);
      col.count = static_cast<uint16_t>(ni);
      col.has_alpha = l.alpha;
      for (int s = 0; s < ni; ++s) {
        const uint32_t v = get_sample(is[s].base, is[s].at(r, p), l.sd);
        const int slot = s < ni - (l.alpha ? 1 : 0) ? s + 1 : 0;
        if (l.sd == 32)
          std::memcpy(&col.f[slot], &v, 4);
        else
          col.v[slot] = static_cast<uint16_t>(v);
      }
      tav_cl_color_conv(c.c, &col, &out);
      for (int s = 0; s < no; ++s) {
        const int slot = s < 3 ? s + 1 : 0;
        uint32_t v = out.v[slot];
        if (l.dd == 32) std::memcpy(&v, &out.f[slot], 4);
        const Stream& o = os[s];
        put_sample(want[l.planar ? s : 0].data(), o.at(r, p), l.dd, v);
      }
    }

  bool ok;
  if (!l.planar) {
    ok = tav_cl::pixseq(c.c, vector, src[0].data(), static_cast<int32_t>(sub_in), l.in_place ? nullptr : dst[0].data(),
                        static_cast<int32_t>(sub_out), static_cast<int32_t>(in_row), static_cast<int32_t>(out_row), kW,
                        kH);
  } else {
    uint8_t* sp[TAV_TC_MAX_PLANES] = {};
    uint8_t* dp[TAV_TC_MAX_PLANES] = {};
    int32_t sb[TAV_TC_MAX_PLANES] = {}, db[TAV_TC_MAX_PLANES] = {}, ss[TAV_TC_MAX_PLANES] = {},
            ds[TAV_TC_MAX_PLANES] = {};
    for (int s = 0; s < ni; ++s) sp[s] = src[s].data(), sb[s] = static_cast<int32_t>(in_bit[s]), ss[s] = in_step[s];
    for (int s = 0; s < no; ++s) {
      dp[s] = out_bufs[s].data(), db[s] = static_cast<int32_t>(out_bit[s]), ds[s] = out_step[s];
      if (l.in_place) sp[s] = dp[s];  // the output planes beyond the input's are the caller's
    }
    ok = tav_cl::planar(c.c, vector, sp, l.in_place ? nullptr : dp, sb, db, static_cast<int32_t>(in_row),
                        static_cast<int32_t>(out_row), ss, ds, kW, kH);
  }
  ASSERT_TRUE(ok);
  for (int b = 0; b < nbuf; ++b) EXPECT_EQ(out_bufs[b], want[b]) << "buffer " << b;
}

TEST(ClBitmap, EveryDepthPairAndLayoutMatchesTheColourConversion) {
  const int depths[] = {1, 2, 4, 8, 16, 32};
  for (int mode = 0; mode <= 5; ++mode)
    for (int sd : depths)
      for (int dd : depths)
        for (bool alpha : {false, true})
          for (bool planar : {false, true})
            for (bool vector : {false, true}) check({mode, sd, dd, alpha, planar, false}, vector);
}

// In place, forwards where the output pixel is no wider, backwards from the last pixel of the
// last row where it is (one gray channel becoming X, Y and Z).
TEST(ClBitmap, InPlaceMatchesTheColourConversion) {
  const int depths[] = {1, 4, 8, 16, 32};
  for (int mode : {0, 3, 5})
    for (int sd : depths)
      for (int dd : depths)
        for (bool alpha : {false, true})
          for (bool planar : {false, true}) {
            if (planar && alpha && clt::mode_inputs(mode) < 3) continue;  // refused, below
            check({mode, sd, dd, alpha, planar, true}, true);
          }
}

// The AVX2 block converter against the scalar one on every mode, source and target class,
// with curves that hold infinities and not-a-number entries: the same codes and the same float
// bits (a not-a-number result may differ only in its payload).
TEST(ClBitmap, VectorAndScalarGiveTheSameBits) {
  if (!tav_cl::avx2::available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> real(-0.3f, 1.3f);
  Instance in;
  for (int mode = 0; mode <= 5; ++mode)
    for (bool hostile : {false, true})
      for (int sd : {8, 16, 32})
        for (int dd : {8, 16, 32})
          for (bool pcs : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << sd << "->" << dd << (pcs ? " pcs" : "")
                                            << (hostile ? " hostile" : ""));
            LutSet set(mode, sd == 16 ? 12 : 8, 33);
            shape(set, rng);
            if (hostile)
              for (int t : clt::family_curves(mode)) {
                set.curves[t][3] = INFINITY;
                set.curves[t][40] = NAN;
                set.curves[t][100] = -INFINITY;
                set.curves[t][200] = 1e30f;
              }
            Comp c(in, set, sd, dd, true, pcs);
            const int ni = clt::mode_inputs(mode) + 1;
            constexpr int kW = 203;
            std::vector<uint8_t> src(static_cast<size_t>(kW * ni * sd / 8)), a(kW * 4 * 4), b(kW * 4 * 4);
            for (size_t i = 0; i < src.size(); i += sd / 8) {
              uint32_t v = static_cast<uint32_t>(rng());
              if (sd == 32) {
                const float f = real(rng);
                std::memcpy(&v, &f, 4);
              }
              std::memcpy(&src[i], &v, static_cast<size_t>(sd / 8));
            }
            ASSERT_TRUE(tav_cl::pixseq(c.c, false, src.data(), 0, a.data(), 0, 0, 0, kW, 1));
            ASSERT_TRUE(tav_cl::pixseq(c.c, true, src.data(), 0, b.data(), 0, 0, 0, kW, 1));
            if (dd != 32) {
              EXPECT_EQ(a, b);
              continue;
            }
            for (size_t i = 0; i < a.size(); i += 4) {
              float x, y;
              std::memcpy(&x, &a[i], 4);
              std::memcpy(&y, &b[i], 4);
              if (std::isnan(x) && std::isnan(y)) continue;
              ASSERT_EQ(0, std::memcmp(&a[i], &b[i], 4)) << i / 4 << ": " << x << " " << y;
            }
          }
}

TEST(ClBitmap, RefusedCallsWriteNothing) {
  Instance in;
  LutSet gray(5, 8), cmyk(3, 8, 3);
  Comp g(in, gray, 8, 8, true);
  Comp k(in, cmyk, 8, 8, false);
  uint8_t p0[16] = {1, 2, 3, 4}, p1[16] = {5, 6, 7, 8}, p2[16] = {9}, p3[16] = {10};
  const std::vector<uint8_t> before(p0, p0 + 16);
  uint8_t* planes[TAV_TC_MAX_PLANES] = {p0, p1, p2, p3};
  // Gray with alpha in place: Y would land on the alpha plane.
  EXPECT_FALSE(g.head()->convert_planar_bitmap(g.head(), planes, nullptr, nullptr, nullptr, nullptr, 16, 16, nullptr,
                                               nullptr, 4, 1));
  EXPECT_FALSE(g.head()->convert_planar_bitmap(g.head(), planes, planes, nullptr, nullptr, nullptr, 16, 16, nullptr,
                                               nullptr, 4, 1));
  // A plane the call needs is missing: the fourth input of CMYK, an output plane.
  uint8_t* three[TAV_TC_MAX_PLANES] = {p0, p1, p2};
  uint8_t* two[TAV_TC_MAX_PLANES] = {p0, p1};
  EXPECT_FALSE(k.head()->convert_planar_bitmap(k.head(), three, planes, nullptr, nullptr, nullptr, 16, 16, nullptr,
                                               nullptr, 4, 1));
  EXPECT_FALSE(k.head()->convert_planar_bitmap(k.head(), planes, two, nullptr, nullptr, nullptr, 16, 16, nullptr,
                                               nullptr, 4, 1));
  EXPECT_FALSE(k.head()->convert_pixseq_bitmap(k.head(), nullptr, 0, p0, 0, nullptr, 16, 16, 4, 1));
  EXPECT_EQ(std::vector<uint8_t>(p0, p0 + 16), before);
  EXPECT_EQ(p1[0], 5);
  // A negative start bit of a packed side.
  LutSet g4set(5, 8);
  Comp g4(in, g4set, 4, 8);
  EXPECT_FALSE(g4.head()->convert_pixseq_bitmap(g4.head(), p0, -1, p1, 0, nullptr, 16, 16, 4, 1));
  // Depths the kernels do not read or write: 12-bit source, 5-bit target.
  LutSet s12(5, 8), s5(5, 8);
  Comp odd_in(in, s12, 12, 8), odd_out(in, s5, 8, 5);
  for (const Comp* c : {&odd_in, &odd_out}) {
    EXPECT_EQ((*c)->pixseq_kernel, nullptr);
    EXPECT_FALSE(c->head()->convert_pixseq_bitmap(c->head(), p0, 0, p1, 0, nullptr, 16, 16, 4, 1));
    EXPECT_FALSE(c->head()->convert_planar_bitmap(c->head(), planes, planes, nullptr, nullptr, nullptr, 16, 16, nullptr,
                                                  nullptr, 4, 1));
  }
  EXPECT_EQ(p1[0], 5);
  // Nothing to convert is no failure.
  EXPECT_TRUE(k.head()->convert_pixseq_bitmap(k.head(), p0, 0, p1, 0, nullptr, 16, 16, 0, 5));
}

}  // namespace
