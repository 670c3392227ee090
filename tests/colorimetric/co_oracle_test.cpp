// Profile to profile through the colorimetric component against LittleCMS on the same profiles
// and intent: single colours, interleaved bitmaps with padded rows (apart and in place) and
// planar bitmaps (separate planes and planes over interleaved data), at every depth pair.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "co_fixture.h"
#include "tuvo/tbc.h"

namespace cotest {
namespace {

struct Case {
  const char* what;
  std::string src, dst;
  uint32_t intent;
};

// The written six-channel profile with its data space given as the ICC's '6CLR' (LittleCMS
// writes its own 'MCH6', which no ICC version defines).
std::string six_clr(const Instance& e) {
  std::vector<unsigned char> b = tav_test_file_bytes(e.written.six_channel);
  EXPECT_GT(b.size(), 20u);
  const unsigned char sig[4] = {'6', 'C', 'L', 'R'};
  std::memcpy(b.data() + 16, sig, 4);
  const std::string path = e.dir + "/six_clr.icc";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return path;
}

Pixels expected(const Case& c, const Pixels& in, int out_n, int out_depth) {
  return lcms_pixels(c.src, c.dst, c.intent, in, out_n, out_depth);
}

// Compares the channels of every pixel; at most a few differences are reported.
struct Diff {
  const char* what;
  std::string layout;
  int bad = 0;
  void check(uint32_t got, uint32_t want, size_t px, int c) {
    if (got != want && bad++ < 4)
      ADD_FAILURE() << what << ", " << layout << ": pixel " << px << " channel " << c << " is " << got << ", want "
                    << want;
  }
  ~Diff() { EXPECT_EQ(bad, 0) << what << ", " << layout; }
};

class CoOracleTest : public CoTest {
 protected:
  std::vector<Case> cases() {
    const std::string srgb = fixture(TAV_FIXTURE_SRGB), adobe = fixture(TAV_FIXTURE_ADOBE_RGB),
                      cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK), gray = fixture(TAV_FIXTURE_GRAY),
                      srgb4 = fixture(TAV_FIXTURE_COLORD_SRGB), lut = env->written.cmyk_lut;
    return {
        {"sRGB to the CMYK LUT profile, perceptual", srgb, lut, 0},
        {"sRGB to default CMYK, relative", srgb, cmyk, 1},
        {"sRGB v4 to default CMYK, saturation", srgb4, cmyk, 2},
        {"Adobe RGB to sRGB, relative", adobe, srgb, 1},
        {"default CMYK to Adobe RGB, perceptual", cmyk, adobe, 0},
        {"the CMYK LUT profile to default CMYK, relative", lut, cmyk, 1},
        {"gray to sRGB, relative", gray, srgb, 1},
        {"sRGB to gray, perceptual", srgb, gray, 0},
        {"sRGB to six channels, perceptual", srgb, six_clr(*env), 0},
    };
  }
};

// Colours go through the engine at 16 bits: 8-bit codes are widened by bit replication and the
// results narrowed by dropping the low byte, so LittleCMS's 16-bit transform is the oracle at
// every depth.
TEST_F(CoOracleTest, ColoursEqualLittleCmsAtSixteenBitsNarrowedToTheOutputDepth) {
  for (const Case& c : cases()) {
    auto s = profile(c.src), d = profile(c.dst);
    for (int depth : {8, 16}) {
      const Pixels in = make_pixels(s->chans, depth, 600, 3);
      Pixels in16 = make_pixels(s->chans, 16, 600, 3);
      for (size_t i = 0; i < 600; ++i)
        for (int ch = 0; ch < s->chans; ++ch)
          put(in16.bytes.data() + (i * s->chans + ch) * 2, 16, depth == 8 ? in.at(i, ch) * 257u : in.at(i, ch));
      const Pixels want = expected(c, in16, d->chans, 16);
      tav_transform_comp* comp = nullptr;
      ASSERT_TRUE(create(inst, *s, *d, depth, depth, Settings{c.intent}, &err, &comp))
          << c.what << ": " << TER_error_message(&err);
      Diff diff{c.what, "colours at " + std::to_string(depth) + " bits"};
      for (size_t i = 0; i < 600; ++i) {
        tbc_color col{};
        col.count = static_cast<uint16_t>(s->chans);
        col.bits = static_cast<uint8_t>(depth);
        for (int ch = 0; ch < s->chans; ++ch) col.v[1 + ch] = static_cast<uint16_t>(in.at(i, ch));
        const bool in_place = i % 2 == 0;
        tbc_color out{};
        ASSERT_TRUE(comp->convert_color(comp, &col, in_place ? nullptr : &out)) << c.what;
        const tbc_color& got = in_place ? col : out;
        ASSERT_EQ(got.count, d->chans) << c.what;
        ASSERT_EQ(got.bits, depth) << c.what;
        ASSERT_EQ(got.has_alpha, 0) << c.what;
        for (int ch = 0; ch < d->chans; ++ch)
          diff.check(got.v[1 + ch], depth == 8 ? want.at(i, ch) >> 8 : want.at(i, ch), i, ch);
      }
      comp->destroy(inst, comp);
    }
  }
}

// Interleaved bitmaps: rows padded by an odd number of bytes on both sides, converted apart and
// in place (the destination rows longer or shorter than the source rows), at every depth pair.
TEST_F(CoOracleTest, InterleavedBitmapsWithPaddedRowsEqualLittleCms) {
  const int w = 37, h = 5;
  for (const Case& c : cases()) {
    auto s = profile(c.src), d = profile(c.dst);
    for (auto [id, od] : {std::pair{8, 8}, std::pair{16, 16}, std::pair{8, 16}, std::pair{16, 8}}) {
      const Pixels in = make_pixels(s->chans, id, static_cast<size_t>(w) * h, 7);
      const Pixels want = expected(c, in, d->chans, od);
      tav_transform_comp* comp = nullptr;
      ASSERT_TRUE(create(inst, *s, *d, id, od, Settings{c.intent}, &err, &comp)) << c.what;
      const int spix = s->chans * size_of(id), dpix = d->chans * size_of(od);
      const int sstride = w * spix + 5, dstride = w * dpix + 3;
      for (bool in_place : {false, true}) {
        // In place the buffer holds either layout; padding bytes are a marker that must survive.
        std::vector<uint8_t> src(static_cast<size_t>(h) * std::max(sstride, dstride) + 8, 0xA5);
        std::vector<uint8_t> dst(static_cast<size_t>(h) * dstride, 0x5A);
        for (int y = 0; y < h; ++y)
          std::memcpy(src.data() + y * sstride, in.bytes.data() + static_cast<size_t>(y) * w * spix, w * spix);
        ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, src.data(), 0, in_place ? nullptr : dst.data(), 0, nullptr,
                                                sstride, dstride, w, h))
            << c.what;
        const uint8_t* out = in_place ? src.data() : dst.data();
        Diff diff{c.what, std::to_string(id) + " to " + std::to_string(od) + (in_place ? " in place" : " apart")};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < d->chans; ++ch)
              diff.check(get(out + y * dstride + (x * d->chans + ch) * size_of(od), od),
                         want.at(static_cast<size_t>(y) * w + x, ch), static_cast<size_t>(y) * w + x, ch);
        if (!in_place) {
          for (int y = 0; y < h; ++y)
            for (int b = w * dpix; b < dstride; ++b) ASSERT_EQ(dst[y * dstride + b], 0x5A) << c.what;
        }
      }
      comp->destroy(inst, comp);
    }
  }
}

// Planar bitmaps: one plane per channel with padded rows, converted apart and in place (the
// destination's samples in the source planes, the rows of a wider depth longer), and planes laid
// over interleaved pixels (a pixel stride of the whole pixel).
TEST_F(CoOracleTest, PlanarBitmapsEqualLittleCms) {
  const int w = 29, h = 4;
  enum Layout { kSeparate, kInPlace, kOverInterleaved };
  const char* names[] = {"in separate planes", "in place", "over interleaved pixels"};
  for (const Case& c : cases()) {
    auto s = profile(c.src), d = profile(c.dst);
    for (auto [id, od] : {std::pair{8, 8}, std::pair{16, 16}, std::pair{8, 16}}) {
      const Pixels in = make_pixels(s->chans, id, static_cast<size_t>(w) * h, 11);
      const Pixels want = expected(c, in, d->chans, od);
      tav_transform_comp* comp = nullptr;
      ASSERT_TRUE(create(inst, *s, *d, id, od, Settings{c.intent}, &err, &comp)) << c.what;
      for (Layout layout : {kSeparate, kInPlace, kOverInterleaved}) {
        const bool over = layout == kOverInterleaved;
        const int ssz = size_of(id), dsz = size_of(od);
        const int sstep = over ? s->chans * ssz : ssz, dstep = over ? d->chans * dsz : dsz;
        const int sstride = w * sstep + 6, dstride = w * dstep + 4;
        const size_t plane_bytes = static_cast<size_t>(h) * std::max(sstride, dstride);
        std::vector<std::vector<uint8_t>> sp(TAV_TC_MAX_PLANES, std::vector<uint8_t>(plane_bytes)),
            dp(TAV_TC_MAX_PLANES, std::vector<uint8_t>(plane_bytes));
        std::vector<uint8_t> sbuf(static_cast<size_t>(h) * sstride), dbuf(static_cast<size_t>(h) * dstride);
        uint8_t* splanes[TAV_TC_MAX_PLANES];
        uint8_t* dplanes[TAV_TC_MAX_PLANES];
        int32_t sstrides[TAV_TC_MAX_PLANES], dstrides[TAV_TC_MAX_PLANES];
        for (int ch = 0; ch < TAV_TC_MAX_PLANES; ++ch) {
          sstrides[ch] = sstep * 8;
          dstrides[ch] = dstep * 8;
          splanes[ch] = over ? sbuf.data() + ch * ssz : sp[ch].data();
          dplanes[ch] = over ? dbuf.data() + ch * dsz : layout == kInPlace ? sp[ch].data() : dp[ch].data();
        }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < s->chans; ++ch)
              put(splanes[ch] + y * sstride + x * sstep, id, in.at(static_cast<size_t>(y) * w + x, ch));
        ASSERT_TRUE(comp->convert_planar_bitmap(comp, splanes, layout == kInPlace ? nullptr : dplanes, nullptr, nullptr,
                                                nullptr, sstride, dstride, sstrides, dstrides, w, h))
            << c.what;
        Diff diff{c.what,
                  std::string("planar ") + std::to_string(id) + " to " + std::to_string(od) + " " + names[layout]};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < d->chans; ++ch)
              diff.check(get(dplanes[ch] + y * dstride + x * dstep, od), want.at(static_cast<size_t>(y) * w + x, ch),
                         static_cast<size_t>(y) * w + x, ch);
      }
      comp->destroy(inst, comp);
    }
  }
}

}  // namespace
}  // namespace cotest
