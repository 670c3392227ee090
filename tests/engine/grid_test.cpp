// The engine's own grid kernels against stock LittleCMS (transforms built directly on the same
// profiles, in the test's default context, where the engine's plug-in is not registered).
// The same binary runs with the AVX2 kernels (when the processor has them) and, in another
// process, with --kernels=scalar (every context selects the baseline kernels); --sweep makes
// the 8-bit RGB comparisons exhaustive (every one of the 2^24 inputs), otherwise they take
// every 97th input. Each comparison also reads the context's record of its builds to check
// that the engine, not LittleCMS, evaluated the pipeline (or that LittleCMS kept the ones the
// kernels do not take).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "oracle.h"

using namespace kvt;

namespace {

// Who evaluates the grids the kernels take in this run: the selection the harness applies to
// every context (--kernels), or by default AVX2 where the processor has it.
uint32_t expected_kernels() {
  if (options().kernels != KV_GRID_KERNELS_AUTO) return options().kernels;
  return __builtin_cpu_supports("avx2") ? KV_GRID_KERNELS_AVX2 : KV_GRID_KERNELS_SCALAR;
}

bool exhaustive() { return options().sweep; }

// A build's record as text, for failure messages.
std::string describe(const kvGridBuild& b) {
  static const char* const kBy[] = {"?", "scalar", "avx2", "lcms"};
  static const char* const kWhy[] = {"taken",    "selected",      "formats or flags",
                                     "pipeline", "probe differs", "allocation refused"};
  char t[160];
  std::snprintf(t, sizeof t, "%d->%d %d->%d bits: %s (%s)%s%s", b.inputs, b.outputs, b.inBits, b.outBits,
                b.kernels < 4 ? kBy[b.kernels] : "?", b.reason < 6 ? kWhy[b.reason] : "?",
                b.curves & KV_GRID_INPUT_CURVES ? " pre" : "", b.curves & KV_GRID_OUTPUT_CURVES ? " post" : "");
  return t;
}

const std::string kProPhoto = "/usr/share/color/icc/colord/ProPhotoRGB.icc";

std::string fixture(tav_test_fixture f) { return tav_test_fixture_path(f); }

// The packed format of a profile's data space, or of its PCS field (a device link's output).
cmsUInt32Number fmt_of(const std::string& path, int bytes, bool pcs = false) {
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  EXPECT_NE(h, nullptr) << path;
  cmsUInt32Number f = 0;
  if (h) f = pcs ? cmsFormatterForPCSOfProfile(h, bytes, FALSE) : cmsFormatterForColorspaceOfProfile(h, bytes, FALSE);
  if (h) cmsCloseProfile(h);
  return f;
}

// An RGB device link written by LittleCMS from its optimised 16-bit sRGB to ProPhoto transform:
// a bare table, which LittleCMS optimises at 8 bits into input curves and a table.
const std::string& rgb_link_path() {
  static const std::string p = [] {
    const std::string path = temp_dir() + "/srgb_to_prophoto_link.icc";
    cmsHPROFILE a = cmsOpenProfileFromFile(tav_test_fixture_path(TAV_FIXTURE_COLORD_SRGB), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile("/usr/share/color/icc/colord/ProPhotoRGB.icc", "r");
    cmsHTRANSFORM t = a && b ? cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_PERCEPTUAL, 0) : nullptr;
    cmsHPROFILE link = t ? cmsTransform2DeviceLink(t, 4.3, 0) : nullptr;
    const bool saved = link && cmsSaveProfileToFile(link, path.c_str());
    if (link) cmsCloseProfile(link);
    if (t) cmsDeleteTransform(t);
    if (a) cmsCloseProfile(a);
    if (b) cmsCloseProfile(b);
    EXPECT_TRUE(saved);
    return path;
  }();
  return p;
}

// Packed pixels through the engine (one run of `count`), with both record kinds.
template <class A, class B>
std::vector<B> engine_run(Engine& e, unsigned char* x, const std::vector<A>& in, int nin, int nout, size_t count) {
  std::vector<B> out(count * nout, 0);
  kcsStatus s;
  if (nin > 4 || nout > 4) {
    kcsExPixmap a = interleaved<kcsExPixmap>(const_cast<A*>(in.data()), nin, sizeof(A) * 8, 0, 0, 0, 0);
    kcsExPixmap b = interleaved<kcsExPixmap>(out.data(), nout, sizeof(B) * 8, 0, 0, 0, 0);
    a.pixelCount = b.pixelCount = static_cast<uint32_t>(count);
    s = e.a().KCS_MatchPixmapExt(e.ctx(), x, &a, &b, nullptr, 0);
  } else {
    kcsPixmap a = interleaved<kcsPixmap>(const_cast<A*>(in.data()), nin, sizeof(A) * 8, 0, 0, 0, 0);
    kcsPixmap b = interleaved<kcsPixmap>(out.data(), nout, sizeof(B) * 8, 0, 0, 0, 0);
    a.pixelCount = b.pixelCount = static_cast<uint32_t>(count);
    s = e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0);
  }
  EXPECT_EQ(s, kcsSuccess);
  return out;
}

struct Case {
  std::string src, dst;
  unsigned hints = 0x500;
  unsigned rendering = 1;
  std::string label() const {
    return src.substr(src.rfind('/') + 1) + " to " + dst.substr(dst.rfind('/') + 1) + ", rendering " +
           std::to_string(rendering) + ", hints 0x" + [this] {
             char b[16];
             std::snprintf(b, sizeof b, "%x", hints);
             return std::string(b);
           }();
  }
};

// Compares the engine with LittleCMS on `in` (packed A samples to packed B samples) and checks
// who evaluated the pipeline: `grid` says the engine's kernels must have, with at least the
// curves `curves` (KV_GRID_INPUT_CURVES, ...) around the table.
template <class A, class B>
void compare(const Case& c, const std::vector<A>& in, bool grid, uint8_t curves = 0) {
  SCOPED_TRACE(c.label());
  // A device link stands alone: its output is the space in its PCS field.
  const cmsUInt32Number fi = fmt_of(c.src, sizeof(A)),
                        fo = c.dst.empty() ? fmt_of(c.src, sizeof(B), true) : fmt_of(c.dst, sizeof(B));
  const int nin = static_cast<int>(T_CHANNELS(fi)), nout = static_cast<int>(T_CHANNELS(fo));
  const size_t count = in.size() / nin;
  Engine e;
  unsigned char* x = nullptr;
  ASSERT_EQ(e.xform(c.src, c.dst, "", c.hints, static_cast<unsigned short>(c.rendering), &x), kcsSuccess);
  const std::vector<B> got = engine_run<A, B>(e, x, in, nin, nout, count);
  e.a().KCS_DisposeXform(e.ctx(), x);
  const kvGridReport r = e.grid_report();
  const std::string l = describe(r.last);
  ASSERT_EQ(r.builds, 1u) << "one build offered to the engine's kernels; the last: " << l;
  EXPECT_EQ(r.last.inputs, nin) << l;
  EXPECT_EQ(r.last.outputs, nout) << l;
  EXPECT_EQ(r.last.inBits, 8 * sizeof(A)) << l;
  EXPECT_EQ(r.last.outBits, 8 * sizeof(B)) << l;
  const uint32_t by = grid ? expected_kernels() : KV_GRID_KERNELS_LCMS;
  EXPECT_EQ(r.last.kernels, by) << l;
  if (options().kernels == KV_GRID_KERNELS_LCMS) {
    EXPECT_EQ(r.last.reason, KV_GRID_LCMS_SELECTED) << l;
  } else if (grid) {
    EXPECT_EQ(r.last.reason, KV_GRID_TAKEN) << l;
    EXPECT_EQ(r.last.curves & curves, curves) << l;
  } else {
    // Left to LittleCMS for its formats or its pipeline, never for a kernel that differs.
    EXPECT_TRUE(r.last.reason == KV_GRID_LCMS_FORMATS || r.last.reason == KV_GRID_LCMS_PIPELINE) << l;
  }

  cmsHTRANSFORM t = nullptr;
  if (c.hints & 0x3000) {
    // Pure black (CMYK to CMYK): LittleCMS's black-preserving intents, K only before K plane.
    const cmsUInt32Number base =
        c.hints & 0x1000 ? INTENT_PRESERVE_K_ONLY_PERCEPTUAL : INTENT_PRESERVE_K_PLANE_PERCEPTUAL;
    const cmsUInt32Number i = intent_of(c.rendering);
    cmsHPROFILE s = cmsOpenProfileFromFile(c.src.c_str(), "r"), d = cmsOpenProfileFromFile(c.dst.c_str(), "r");
    t = cmsCreateTransform(s, fi, d, fo,
                           base + (i == INTENT_PERCEPTUAL              ? 0
                                   : i == INTENT_RELATIVE_COLORIMETRIC ? 1
                                                                       : 2),
                           c.hints & 0x400 ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
  } else if (c.dst.empty()) {
    cmsHPROFILE s = cmsOpenProfileFromFile(c.src.c_str(), "r");
    t = cmsCreateTransform(s, fi, nullptr, fo, intent_of(c.rendering), 0);
    cmsCloseProfile(s);
  } else {
    t = oracle(c.src, c.dst, "", c.hints, c.rendering, fi, fo);
  }
  ASSERT_NE(t, nullptr);
  std::vector<B> want(count * nout, 0);
  cmsDoTransform(t, in.data(), want.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(t);
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i] && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at pixel " << first / nout << " channel " << first % nout << ": engine "
                        << +got[first] << ", LittleCMS " << +want[first];
}

// Every 8-bit RGB input (or every step-th one), in R, G, B order.
std::vector<uint8_t> rgb8_inputs(uint32_t step) {
  std::vector<uint8_t> v;
  v.reserve((size_t{1} << 24) / step * 3 + 3);
  for (uint32_t i = 0; i < (1u << 24); i += step) {
    v.push_back(static_cast<uint8_t>(i >> 16));
    v.push_back(static_cast<uint8_t>(i >> 8));
    v.push_back(static_cast<uint8_t>(i));
  }
  return v;
}

// Seeded 16-bit samples with every code near the ends and the nodes of a 17- and 33-node
// grid among them (the first 2^n are the cube's corners).
std::vector<uint16_t> inputs16(int n, size_t count, uint32_t seed) {
  std::vector<uint16_t> v = samples16(n, count, seed);
  const size_t special = count / 4;
  for (size_t i = size_t{1} << n; i < special; ++i) {
    const int c = static_cast<int>(i % n);
    const uint32_t node = static_cast<uint32_t>(i / n);
    const uint32_t nodes = i % 2 ? 16 : 32;
    const int32_t near = static_cast<int32_t>((node % (nodes + 1)) * 65535u / nodes) + static_cast<int32_t>(i % 5) - 2;
    v[i * n + c] = static_cast<uint16_t>(near < 0 ? 0 : near > 65535 ? 65535 : near);
  }
  return v;
}

std::vector<std::string> rgb_sources() {
  return {fixture(TAV_FIXTURE_SRGB), fixture(TAV_FIXTURE_COLORD_SRGB), fixture(TAV_FIXTURE_ADOBE_RGB), kProPhoto};
}
std::vector<std::string> cmyk_printers() { return {fixture(TAV_FIXTURE_DEFAULT_CMYK), written_profiles().cmyk_lut}; }

void rgb8_to_cmyk(uint32_t step) {
  const std::vector<uint8_t> in = rgb8_inputs(step);
  for (const std::string& src : rgb_sources())
    for (const std::string& dst : cmyk_printers())
      for (unsigned rendering = 1; rendering <= 4; ++rendering)
        compare<uint8_t, uint8_t>({src, dst, 0x500, rendering}, in, true);
}

TEST(GridSweep, EightBitRgbIntoCmykAtEachIntent) { rgb8_to_cmyk(exhaustive() ? 1 : 97); }

TEST(Grid, SixteenBitRgbIntoCmyk) {
  const std::vector<uint16_t> in = inputs16(3, exhaustive() ? 1000003 : 100003, 11);
  for (const std::string& src : rgb_sources())
    for (const std::string& dst : cmyk_printers())
      for (unsigned rendering : {1u, 2u, 3u, 4u}) compare<uint16_t, uint16_t>({src, dst, 0x500, rendering}, in, true);
}

TEST(Grid, CmykIntoCmykAndRgbAtEightAndSixteenBits) {
  const std::string gs = fixture(TAV_FIXTURE_DEFAULT_CMYK), lut = written_profiles().cmyk_lut;
  const std::string srgb = fixture(TAV_FIXTURE_COLORD_SRGB);
  const size_t n = exhaustive() ? 1000003 : 100003;
  const std::vector<uint16_t> in16 = inputs16(4, n, 5);
  std::vector<uint8_t> in8(in16.size());
  for (size_t i = 0; i < in16.size(); ++i) in8[i] = static_cast<uint8_t>(in16[i] >> 8);
  const Case cases[] = {
      {gs, lut, 0x500, 1},   {lut, gs, 0x500, 3},  {gs, gs, 0, 2},       {gs, srgb, 0x500, 1},
      {lut, srgb, 0x500, 3}, {gs, lut, 0x1500, 1}, {gs, lut, 0x2500, 3},
  };
  for (const Case& c : cases) {
    compare<uint8_t, uint8_t>(c, in8, true);
    compare<uint16_t, uint16_t>(c, in16, true);
  }
  // Mixed depths, as LittleCMS's own 8-to-16 and 16-to-8 transforms.
  compare<uint8_t, uint16_t>(cases[0], in8, true);
  compare<uint16_t, uint8_t>(cases[3], in16, true);
}

// One output (RGB and CMYK into gray), gray input (one input: LittleCMS's), six outputs, and
// the 8-bit RGB to RGB matrix-shaper pipeline (not a grid: LittleCMS's).
TEST(Grid, GrayOneOutputSixOutputsAndPipelinesLeftToLittleCms) {
  const std::string gray = fixture(TAV_FIXTURE_GRAY), srgb = fixture(TAV_FIXTURE_COLORD_SRGB);
  const std::string gs = fixture(TAV_FIXTURE_DEFAULT_CMYK), adobe = fixture(TAV_FIXTURE_ADOBE_RGB);
  const size_t n = 100003;
  const std::vector<uint16_t> rgb16 = inputs16(3, n, 3), cmyk16 = inputs16(4, n, 4), gray16 = inputs16(1, n, 6);
  auto to8 = [](const std::vector<uint16_t>& v) {
    std::vector<uint8_t> o(v.size());
    for (size_t i = 0; i < v.size(); ++i) o[i] = static_cast<uint8_t>(v[i] >> 8);
    return o;
  };
  compare<uint8_t, uint8_t>({srgb, gray, 0x500, 1}, to8(rgb16), true);
  compare<uint16_t, uint16_t>({srgb, gray, 0x500, 3}, rgb16, true);
  compare<uint8_t, uint8_t>({gs, gray, 0x500, 1}, to8(cmyk16), true);
  compare<uint16_t, uint16_t>({gs, gray, 0, 3}, cmyk16, true);
  compare<uint8_t, uint8_t>({srgb, six_clr_path(), 0x500, 1}, to8(rgb16), true);
  compare<uint16_t, uint16_t>({srgb, six_clr_path(), 0x500, 1}, rgb16, true);
  compare<uint8_t, uint8_t>({gray, gs, 0x500, 1}, to8(gray16), false);
  compare<uint16_t, uint16_t>({gray, gs, 0x500, 1}, gray16, false);
  compare<uint8_t, uint8_t>({srgb, adobe, 0, 1}, to8(rgb16), false);
  // At 16 bits the same chain is resampled into a grid.
  compare<uint16_t, uint16_t>({srgb, adobe, 0, 1}, rgb16, true);
}

// Input curves before the table: the device link at 8 bits (at 16 bits it stays a bare table).
TEST(Grid, InputCurvesBeforeTheTable) {
  const std::vector<uint8_t> in = rgb8_inputs(exhaustive() ? 1 : 31);
  compare<uint8_t, uint8_t>({rgb_link_path(), "", 0, 1}, in, true, KV_GRID_INPUT_CURVES);
  compare<uint8_t, uint16_t>({rgb_link_path(), "", 0, 1}, in, true, KV_GRID_INPUT_CURVES);
  compare<uint16_t, uint16_t>({rgb_link_path(), "", 0, 1}, inputs16(3, 100003, 9), true);
}

// The explicit selection on one context: the evaluator of that context's builds from then on
// (a depth pair built before keeps its own), no other context's; values outside the three
// selections and unknown contexts refused. Every result stays LittleCMS's.
TEST(GridSelection, ChoosesTheEvaluatorOfOneContextsLaterBuilds) {
  const std::string src = fixture(TAV_FIXTURE_COLORD_SRGB), dst = fixture(TAV_FIXTURE_DEFAULT_CMYK);
  const std::vector<uint8_t> in8 = samples8(3, 4099, 21);
  const std::vector<uint16_t> in16 = samples16(3, 4099, 22);
  std::vector<uint8_t> want8(4099 * 4);
  std::vector<uint16_t> want16(4099 * 4);
  cmsHTRANSFORM t8 = oracle(src, dst, "", 0x500, 1, TYPE_RGB_8, TYPE_CMYK_8);
  cmsHTRANSFORM t16 = oracle(src, dst, "", 0x500, 1, TYPE_RGB_16, TYPE_CMYK_16);
  ASSERT_TRUE(t8 && t16);
  cmsDoTransform(t8, in8.data(), want8.data(), 4099);
  cmsDoTransform(t16, in16.data(), want16.data(), 4099);
  cmsDeleteTransform(t8);
  cmsDeleteTransform(t16);
  const uint32_t process = __builtin_cpu_supports("avx2") ? KV_GRID_KERNELS_AVX2 : KV_GRID_KERNELS_SCALAR;

  struct Step {
    uint32_t select;  // made before the 8-bit build
    uint32_t by8;     // who evaluates the 8-bit build
    uint8_t why8;
  };
  const Step steps[] = {
      {KV_GRID_KERNELS_LCMS, KV_GRID_KERNELS_LCMS, KV_GRID_LCMS_SELECTED},
      {KV_GRID_KERNELS_SCALAR, KV_GRID_KERNELS_SCALAR, KV_GRID_TAKEN},
      {KV_GRID_KERNELS_AUTO, process, KV_GRID_TAKEN},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE("selection " + std::to_string(st.select));
    Engine e, other;
    ASSERT_EQ(e.select_kernels(st.select), kcsSuccess);
    unsigned char *x = nullptr, *y = nullptr;
    ASSERT_EQ(e.xform(src, dst, "", 0x500, 1, &x), kcsSuccess);
    ASSERT_EQ(other.xform(src, dst, "", 0x500, 1, &y), kcsSuccess);
    EXPECT_EQ((engine_run<uint8_t, uint8_t>(e, x, in8, 3, 4, 4099)), want8);
    EXPECT_EQ((engine_run<uint8_t, uint8_t>(other, y, in8, 3, 4, 4099)), want8);
    kvGridReport r = e.grid_report();
    EXPECT_EQ(r.builds, 1u);
    EXPECT_EQ(r.byKernels[st.by8], 1u) << describe(r.last);
    EXPECT_EQ(r.last.kernels, st.by8) << describe(r.last);
    EXPECT_EQ(r.last.reason, st.why8) << describe(r.last);
    // The other context follows the harness's selection, whatever this one chose.
    const kvGridReport o = other.grid_report();
    EXPECT_EQ(o.builds, 1u);
    EXPECT_EQ(o.last.kernels, expected_kernels()) << describe(o.last);

    // A later selection leaves the 8-bit transform as it was built and decides the 16-bit one.
    const uint32_t later = st.select == KV_GRID_KERNELS_LCMS ? KV_GRID_KERNELS_SCALAR : KV_GRID_KERNELS_LCMS;
    ASSERT_EQ(e.select_kernels(later), kcsSuccess);
    EXPECT_EQ((engine_run<uint8_t, uint8_t>(e, x, in8, 3, 4, 4099)), want8);
    EXPECT_EQ(e.grid_report().builds, 1u);
    EXPECT_EQ((engine_run<uint16_t, uint16_t>(e, x, in16, 3, 4, 4099)), want16);
    r = e.grid_report();
    EXPECT_EQ(r.builds, 2u);
    EXPECT_EQ(r.last.kernels, later) << describe(r.last);
    EXPECT_EQ(r.last.inBits, 16);
    EXPECT_EQ(
        r.byKernels[KV_GRID_KERNELS_SCALAR] + r.byKernels[KV_GRID_KERNELS_AVX2] + r.byKernels[KV_GRID_KERNELS_LCMS],
        2u);
    e.a().KCS_DisposeXform(e.ctx(), x);
    other.a().KCS_DisposeXform(other.ctx(), y);
  }

  Engine e;
  ASSERT_EQ(e.select_kernels(KV_GRID_KERNELS_SCALAR), kcsSuccess);
  for (uint32_t bad : {KV_GRID_KERNELS_AVX2, KV_GRID_KERNELS_COUNT, 0xFFFFFFFFu})
    EXPECT_EQ(e.select_kernels(bad), kcsErrBadParameter) << bad;
  unsigned char* x = nullptr;
  ASSERT_EQ(e.xform(src, dst, "", 0x500, 1, &x), kcsSuccess);
  EXPECT_EQ((engine_run<uint8_t, uint8_t>(e, x, in8, 3, 4, 4099)), want8);
  EXPECT_EQ(e.grid_report().last.kernels, KV_GRID_KERNELS_SCALAR) << "a refused selection changes nothing";
  e.a().KCS_DisposeXform(e.ctx(), x);
  EXPECT_EQ(e.a().KVGridGetReport(e.ctx(), nullptr), kcsErrBadParameter);
  unsigned int not_a_context = 0;
  kvGridReport r = {};
  EXPECT_EQ(e.a().KVGridSelectKernels(&not_a_context, KV_GRID_KERNELS_SCALAR), kcsErrInternal);
  EXPECT_EQ(e.a().KVGridSelectKernels(nullptr, KV_GRID_KERNELS_SCALAR), kcsErrInternal);
  EXPECT_EQ(e.a().KVGridGetReport(&not_a_context, &r), kcsErrInternal);
  EXPECT_EQ(e.a().KVGridGetReport(nullptr, &r), kcsErrInternal);
}

}  // namespace
