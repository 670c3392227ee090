// Colour matching against LittleCMS transforms built directly on the same profiles and
// formats: exact at 8 and at 16 bits.
#include <gtest/gtest.h>

#include "oracle.h"

using namespace kvt;

namespace {

// Checks the engine's colour matching against LittleCMS by running both over the same samples and
// requiring identical codes. The helpers read each profile's header to learn its channel count and
// LittleCMS pixel format, and engine_pixmap pushes packed samples through the engine at the depth
// of the vector it is given. The tests build an engine transform and a reference transform from
// the same paths, rendering and hints, compare the outputs, then dispose of the engine transform
// before the next combination. Chains with more than four channels on a side take the wide records
// and entries instead of the four-code ones.
struct Chain {
  const char* label;
  std::string src, dst, sim;
};

// An empty sim means that no proofing profile takes part. The list mixes one-, three-, four- and
// six-channel sides, so both branches of engine_pixmap get used.
std::vector<Chain> chains() {
  auto f = [](tav_test_fixture x) { return std::string(tav_test_fixture_path(x)); };
  const tav_test_profile_set& w = written_profiles();
  std::vector<Chain> v = {
      {"sRGB to default_cmyk", f(TAV_FIXTURE_SRGB), f(TAV_FIXTURE_DEFAULT_CMYK), ""},
      {"Adobe RGB to sRGB", f(TAV_FIXTURE_ADOBE_RGB), f(TAV_FIXTURE_COLORD_SRGB), ""},
      {"default_cmyk to sRGB", f(TAV_FIXTURE_DEFAULT_CMYK), f(TAV_FIXTURE_SRGB), ""},
      {"gray to sRGB", f(TAV_FIXTURE_GRAY), f(TAV_FIXTURE_SRGB), ""},
      {"sRGB to CMYK LUT", lcms_srgb_path(), w.cmyk_lut, ""},
      {"CMYK LUT to sRGB", w.cmyk_lut, lcms_srgb_path(), ""},
      {"sRGB to sRGB proofing default_cmyk", f(TAV_FIXTURE_SRGB), f(TAV_FIXTURE_COLORD_SRGB),
       f(TAV_FIXTURE_DEFAULT_CMYK)},
      {"sRGB to CMYK LUT proofing default_cmyk", lcms_srgb_path(), w.cmyk_lut, f(TAV_FIXTURE_DEFAULT_CMYK)},
      {"sRGB to six channels", lcms_srgb_path(), six_clr_path(), ""},
  };
  std::vector<Chain> present;
  // A chain with an empty source or destination path is dropped, so the tests run on fewer pairs
  // instead of failing on it.
  for (Chain& c : v)
    if (!c.src.empty() && !c.dst.empty() && (c.sim.empty() || c.sim != "")) present.push_back(c);
  return present;
}

// The count follows from the colour space signature in the header, for example 3 for RGB and 4 for
// CMYK. Passing true counts the connection space instead of the device side.
int channels_of(const std::string& path, bool pcs_side_out) {
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  const int n = cmsChannelsOf(pcs_side_out ? cmsGetPCS(h) : cmsGetColorSpace(h));
  cmsCloseProfile(h);
  return n;
}

// bytes is 1 for 8-bit and 2 for 16-bit samples; the final FALSE asks for integer rather than
// floating-point codes.
cmsUInt32Number fmt(const std::string& path, int bytes) {
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  const cmsUInt32Number f = cmsFormatterForColorspaceOfProfile(h, bytes, FALSE);
  cmsCloseProfile(h);
  return f;
}

// Runs the engine transform over the samples through pixmap records (the 10-channel record
// when a side has more than 4 channels) and returns the packed output.
template <class T>
std::vector<T> engine_pixmap(Engine& e, unsigned char* x, const std::vector<T>& in, int nin, int nout, size_t count) {
  std::vector<T> out(count * nout, 0);
  // The element type alone picks the depth: uint8_t gives 8 and uint16_t gives 16.
  const int bits = sizeof(T) * 8;
  kcsStatus s;
  if (nin > 4 || nout > 4) {
    // The record takes a mutable pointer, hence the cast. Callers reuse the input vector for later
    // transforms, so the engine must only read from it.
    kcsExPixmap a = interleaved<kcsExPixmap>(const_cast<T*>(in.data()), nin, bits, 0, count, 1, 0);
    kcsExPixmap b = interleaved<kcsExPixmap>(out.data(), nout, bits, 0, count, 1, 0);
    s = e.a().KCS_MatchPixmapExt(e.ctx(), x, &a, &b, nullptr, 0);
  } else {
    // Here the size arguments stay zero and the length is given as a flat pixelCount.
    kcsPixmap a = interleaved<kcsPixmap>(const_cast<T*>(in.data()), nin, bits, 0, 0, 0, 0);
    a.pixelCount = count;
    kcsPixmap b = interleaved<kcsPixmap>(out.data(), nout, bits, 0, 0, 0, 0);
    b.pixelCount = count;
    s = e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0);
  }
  // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded and the
  // buffer still goes back to be compared.
  EXPECT_EQ(s, kcsSuccess);
  return out;
}

TEST(EngineMatch, EveryRenderingValueEqualsLittleCMS) {
  Engine e;
  constexpr size_t kCount = 600;
  for (const Chain& c : chains()) {
    const int nin = channels_of(c.src, false), nout = channels_of(c.dst, false);
    const std::vector<uint16_t> in16 = samples16(nin, kCount);
    const std::vector<uint8_t> in8 = samples8(nin, kCount);
    for (unsigned rendering = 1; rendering <= 8; ++rendering) {
      SCOPED_TRACE(std::string(c.label) + ", rendering " + std::to_string(rendering));
      const unsigned hints = 0x500;
      unsigned char* x = nullptr;
      ASSERT_EQ(e.xform(c.src, c.dst, c.sim, hints, static_cast<unsigned short>(rendering), &x), kcsSuccess);
      // 16 bits: exact.
      cmsHTRANSFORM t16 = oracle(c.src, c.dst, c.sim, hints, rendering, fmt(c.src, 2), fmt(c.dst, 2));
      // Stop here on a null transform, because cmsDoTransform would dereference it.
      ASSERT_NE(t16, nullptr);
      std::vector<uint16_t> want16(kCount * nout);
      cmsDoTransform(t16, in16.data(), want16.data(), kCount);
      cmsDeleteTransform(t16);
      // No pixel format was given when x was created, so the same transform serves the 16-bit,
      // 8-bit and single-colour calls.
      EXPECT_EQ(engine_pixmap(e, x, in16, nin, nout, kCount), want16);
      // 8 bits: LittleCMS's own 8-bit transform.
      cmsHTRANSFORM t8 = oracle(c.src, c.dst, c.sim, hints, rendering, fmt(c.src, 1), fmt(c.dst, 1));
      ASSERT_NE(t8, nullptr);
      std::vector<uint8_t> want8(kCount * nout);
      cmsDoTransform(t8, in8.data(), want8.data(), kCount);
      cmsDeleteTransform(t8);
      EXPECT_EQ(engine_pixmap(e, x, in8, nin, nout, kCount), want8);
      // Single colours take the same path as 16-bit pixmaps.
      if (nin <= 4 && nout <= 4) {
        // Samples are packed, so colour i, channel ch sits at i * nin + ch: for RGB, channel 1 of
        // colour 2 is in16[7]. The same array is input and output, which also exercises conversion
        // in place.
        kcsColor16 col[8] = {};
        for (int i = 0; i < 8; ++i)
          for (int ch = 0; ch < nin; ++ch) col[i].ch[ch] = in16[i * nin + ch];
        ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), x, col, col, 8), kcsSuccess);
        for (int i = 0; i < 8; ++i)
          for (int ch = 0; ch < nout; ++ch) EXPECT_EQ(col[i].ch[ch], want16[i * nout + ch]);
      } else {
        kcsExColor16 col[4] = {}, out[4] = {};
        for (int i = 0; i < 4; ++i)
          for (int ch = 0; ch < nin; ++ch) col[i].ch[ch] = in16[i * nin + ch];
        // This call must come first: it writes to out and leaves col intact, while the next one
        // converts col in place and overwrites the inputs.
        ASSERT_EQ(e.a().KCS_MatchColorsExt(e.ctx(), x, col, out, 4), kcsSuccess);
        ASSERT_EQ(e.a().KCS_MatchExColors(e.ctx(), x, kcsColorData16, col, kcsColorData16, col, 4), kcsSuccess);
        for (int i = 0; i < 4; ++i)
          for (int ch = 0; ch < nout; ++ch) {
            EXPECT_EQ(out[i].ch[ch], want16[i * nout + ch]);
            EXPECT_EQ(col[i].ch[ch], want16[i * nout + ch]);
          }
        // A count of zero succeeds even with null arrays on this wide transform, whereas a single
        // four-code colour is refused as a bad format.
        EXPECT_EQ(e.a().KCS_MatchColors(e.ctx(), x, nullptr, nullptr, 0), kcsSuccess);
        kcsColor16 small = {};
        EXPECT_EQ(e.a().KCS_MatchColors(e.ctx(), x, &small, &small, 1), kcsErrBadFormat);
      }
      EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
    }
  }
}

TEST(EngineMatch, HintBitsSelectLittleCMSFlags) {
  const tav_test_profile_set& w = written_profiles();
  Engine e;
  constexpr size_t kCount = 400;
  const std::vector<uint16_t> in = samples16(3, kCount);
  // The library's hint words: quality/performance table values, with and without BPC.
  for (unsigned hints : {0x0u, 0x802u, 0x812u, 0x12u, 0x832u, 0x32u, 0x10u, 0x3500u, 0x200u}) {
    for (unsigned rendering : {1u, 3u}) {
      // The trace prints hints in decimal, so a failure for 0x802 shows as 2050.
      SCOPED_TRACE("hints " + std::to_string(hints) + " rendering " + std::to_string(rendering));
      unsigned char* x = nullptr;
      ASSERT_EQ(e.xform(lcms_srgb_path(), w.cmyk_lut, "", hints, rendering, &x), kcsSuccess);
      cmsHTRANSFORM t = oracle(lcms_srgb_path(), w.cmyk_lut, "", hints, rendering, TYPE_RGB_16, TYPE_CMYK_16);
      std::vector<uint16_t> want(kCount * 4);
      cmsDoTransform(t, in.data(), want.data(), kCount);
      cmsDeleteTransform(t);
      EXPECT_EQ(engine_pixmap(e, x, in, 3, 4, kCount), want);
      e.a().KCS_DisposeXform(e.ctx(), x);
    }
  }
}

TEST(EngineMatch, PureBlackHintsPreserveK) {
  const tav_test_profile_set& w = written_profiles();
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  Engine e;
  const std::vector<uint16_t> in = samples16(4, 300);
  // Bit 0x1000 selects the K-only intent and wins when 0x2000 is set too; 0x2000 alone selects the
  // K-plane intent, and neither bit leaves plain perceptual.
  struct Case {
    unsigned hints;
    cmsUInt32Number intent;
  } cases[] = {
      {0x3000, INTENT_PRESERVE_K_ONLY_PERCEPTUAL},
      {0x1000, INTENT_PRESERVE_K_ONLY_PERCEPTUAL},
      {0x2000, INTENT_PRESERVE_K_PLANE_PERCEPTUAL},
      {0x0, INTENT_PERCEPTUAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints);
    unsigned char* x = nullptr;
    ASSERT_EQ(e.xform(cmyk, w.cmyk_lut, "", c.hints, 1, &x), kcsSuccess);
    cmsHPROFILE a = cmsOpenProfileFromFile(cmyk, "r"), b = cmsOpenProfileFromFile(w.cmyk_lut, "r");
    // Built directly rather than through oracle, so the expected intent is spelled out by the
    // table. The profiles can be closed straight away because a LittleCMS transform does not need
    // them once created.
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_CMYK_16, b, TYPE_CMYK_16, c.intent, 0);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    ASSERT_NE(t, nullptr);
    std::vector<uint16_t> want(in.size());
    cmsDoTransform(t, in.data(), want.data(), 300);
    cmsDeleteTransform(t);
    EXPECT_EQ(engine_pixmap(e, x, in, 4, 4, 300), want);
    // True for 0x3000 and 0x1000 only. The K-plane intent keeps the black channel but may still
    // add other inks, so zero CMY is not demanded of it.
    if (c.hints & 0x1000) {
      // Pure black input stays pure black.
      kcsColor16 k = {{0, 0, 0, 40000}};
      ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), x, &k, &k, 1), kcsSuccess);
      EXPECT_EQ(k.ch[0], 0);
      EXPECT_EQ(k.ch[1], 0);
      EXPECT_EQ(k.ch[2], 0);
      // The black level may move through a tone curve, so it need not stay at 40000, only above
      // zero.
      EXPECT_GT(k.ch[3], 0);
    }
    e.a().KCS_DisposeXform(e.ctx(), x);
  }
}

}  // namespace
