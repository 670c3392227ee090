// The non-colorimetric and n-channel components made from device CSDs: what each creation
// gives, the refusals, colours and bitmaps against the reference model of the kernels they
// call (every depth pair, alpha and premultiply mode, interleaved and planar, in place and
// not, with packed rows and planes starting inside a byte), the n-channel colour rules on
// worked values, and failed allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "transform_fixture.h"

namespace {

using trt::Comp;
using trt::DeviceCsd;
using trt::Enc;
using trt::Instance;

const tav_transform_comp_noncolorimetric* nc(const tav_transform_comp* c) {
  return reinterpret_cast<const tav_transform_comp_noncolorimetric*>(c);
}
const tav_transform_comp_nchannel* nch(const tav_transform_comp* c) {
  return reinterpret_cast<const tav_transform_comp_nchannel*>(c);
}

// The four alpha flags of a case number 0..15: source alpha, source premultiplied, target
// alpha, target premultiplied.
Enc with_flags(int bits, int flags, bool target) {
  const int f = target ? flags >> 2 : flags;
  return {bits, (f & 1) != 0, (f & 2) != 0};
}

// ---- creation -----------------------------------------------------------------------------

TEST(DeviceComponent, NchannelCountsGiveTheKindThatCoversThem) {
  struct Case {
    int count;
    uint32_t kind;
    int32_t format;  // of both sides when non-colorimetric
  };
  const Case cases[] = {{1, TAV_TCT_NONCOLORIMETRIC, TNC_GRAY},
                        {3, TAV_TCT_NONCOLORIMETRIC, TNC_RGB},
                        {4, TAV_TCT_NONCOLORIMETRIC, TNC_CMYK},
                        {0, TAV_TCT_NCHANNEL, -1},
                        {2, TAV_TCT_NCHANNEL, -1},
                        {5, TAV_TCT_NCHANNEL, -1},
                        {15, TAV_TCT_NCHANNEL, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    Instance in;
    tav_transform_comp* c = nullptr;
    ASSERT_TRUE(tav_transform_comp_nchannel_create(in.get(), k.count, 16, 1, 0, 8, 7, 1, &in.err, &c));
    EXPECT_EQ(c->kind, k.kind);
    // The alpha bytes are booleans whatever byte the caller gave.
    EXPECT_EQ(c->in_alpha, 1);
    EXPECT_EQ(c->in_premul, 0);
    EXPECT_EQ(c->out_alpha, 1);
    EXPECT_EQ(c->out_premul, 1);
    EXPECT_EQ(c->convert_named_color, nullptr);
    EXPECT_NE(c->convert_color, nullptr);
    EXPECT_NE(c->convert_pixseq_bitmap, nullptr);
    EXPECT_NE(c->convert_planar_bitmap, nullptr);
    if (k.kind == TAV_TCT_NONCOLORIMETRIC) {
      EXPECT_EQ(nc(c)->src_format, k.format);
      EXPECT_EQ(nc(c)->dst_format, k.format);
      EXPECT_EQ(nc(c)->ucr, &tav_ucr);
    } else {
      EXPECT_EQ(nch(c)->num_channels, k.count);
      EXPECT_EQ(nch(c)->alpha_conv, TNC_AC_PREMUL);
      EXPECT_EQ(nch(c)->converter.kind, TNC_KIND_NCHAN);
    }
    c->destroy(in.get(), c);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(DeviceComponent, RefusedSetUpsFailWithTheirMessageAndLeaveNothing) {
  struct Case {
    const char* what;
    bool nchannel;
    int32_t count_or_format;
    bool alpha;
  };
  // A pixel holds 16 values at the most, alpha included: 16 channels pass without an alpha
  // on either side and not with one.
  const Case cases[] = {{"16 channels and an alpha", true, 16, true},
                        {"17 channels", true, 17, false},
                        {"a negative count", true, -1, false},
                        {"format 7", false, 7, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Instance in;
    tav_transform_comp* c = reinterpret_cast<tav_transform_comp*>(&in);  // must stay as it is
    const bool ok = k.nchannel ? tav_transform_comp_nchannel_create(in.get(), k.count_or_format, 8, 0, 0, 8, k.alpha, 0,
                                                                    &in.err, &c)
                               : tav_transform_comp_noncolorimetric_create(in.get(), k.count_or_format, 8, 0, 0,
                                                                           TNC_RGB, 8, 0, 0, &in.err, &c);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c, reinterpret_cast<tav_transform_comp*>(&in));
    EXPECT_EQ(TER_error_code(&in.err), 1u);
    EXPECT_EQ(in.err.result[1], 4u);
    EXPECT_EQ(std::string(TER_error_message(&in.err)).rfind("TNC Converter could not be initialised:", 0), 0u)
        << TER_error_message(&in.err);
    EXPECT_EQ(in.live(), 0);
  }
  Instance in;
  tav_transform_comp* c = nullptr;
  ASSERT_TRUE(tav_transform_comp_nchannel_create(in.get(), 16, 8, 0, 0, 16, 0, 0, &in.err, &c));
  c->destroy(in.get(), c);
}

TEST(DeviceComponent, FailedAllocationsLeaveNothingAndSayWhich) {
  struct Case {
    const char* message;
    int count;  // 0: non-colorimetric, 3: n-channel through the non-colorimetric kind
  };
  const Case cases[] = {{"Could not allocated non-colorimetric transform component", 0},
                        {"Could not allocate n-channel transform component", 2},
                        {"Could not allocated non-colorimetric transform component", 3}};
  auto create = [](Instance& in, int count, tav_transform_comp** c) {
    return count == 0
               ? tav_transform_comp_noncolorimetric_create(in.get(), TNC_RGB, 8, 1, 0, TNC_CMYK, 16, 1, 1, &in.err, c)
               : tav_transform_comp_nchannel_create(in.get(), count, 8, 1, 0, 16, 1, 1, &in.err, c);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    Instance in;
    tav_transform_comp* c = nullptr;
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
      TMM_test_fail_nth(in.mem, n);
      if (create(in, k.count, &c)) break;
      ++failures;
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(in.live(), 0);
      EXPECT_EQ(std::string(TER_error_message(&in.err)).rfind(std::string(k.message) + ":", 0), 0u);
      EXPECT_EQ(in.err.result[0], 1u);
      EXPECT_EQ(in.err.result[1], 1u);
    }
    TMM_test_fail_nth(in.mem, 0);
    EXPECT_GE(failures, 1);
    c->destroy(in.get(), c);
    EXPECT_EQ(in.live(), 0);

    // Without the allocator semaphore nothing is allocated: the instance's record says why,
    // the caller's record what.
    TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, 6);
    c = nullptr;
    EXPECT_FALSE(create(in, k.count, &c));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(in.inst_err.result[0], 4u);
    EXPECT_EQ(in.inst_err.result[1], 2u);
    EXPECT_EQ(
        std::string(TER_error_message(&in.inst_err)).rfind("Could not get memory sempahore to allocate memory", 0), 0u);
    EXPECT_TRUE(in.logged("Could not get memory sempahore to allocate memory"));
    EXPECT_EQ(std::string(TER_error_message(&in.err)).rfind(std::string(k.message) + ":", 0), 0u);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(DeviceComponent, DestroyWithoutTheSemaphoreKeepsTheRecord) {
  Instance in;
  tav_transform_comp* c = nullptr;
  ASSERT_TRUE(tav_transform_comp_nchannel_create(in.get(), 2, 8, 0, 0, 8, 0, 0, &in.err, &c));
  TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, 0);
  c->destroy(in.get(), c);
  EXPECT_EQ(in.live(), 1);
  EXPECT_EQ(in.inst_err.result[0], 4u);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to free memory"));
  c->destroy(in.get(), c);
  EXPECT_EQ(in.live(), 0);
}

// ---- colours --------------------------------------------------------------------------------

// Every format pair (none included), depth pair and alpha mode, in place and into another
// record: the whole record as the model's single-colour conversion gives it.
TEST(DeviceComponent, NoncolorimetricColoursMatchTheModel) {
  Instance in;
  std::vector<std::unique_ptr<DeviceCsd>> csds;
  for (uint32_t f = 0; f <= TNC_NONE; ++f) csds.push_back(std::make_unique<DeviceCsd>(in, f));
  std::mt19937_64 g(18);
  const tncr::Ucr library_ucr;
  int failures = 0;
  for (int sf = 0; sf <= TNC_NONE; ++sf)
    for (int df = 0; df <= TNC_NONE; ++df)
      for (int sbits : trt::kDepths)
        for (int dbits : trt::kDepths)
          for (int flags = 0; flags < 16; ++flags) {
            const Enc se = with_flags(sbits, flags, false), de = with_flags(dbits, flags, true);
            Comp comp(in, *csds[sf], se, *csds[df], de);
            ASSERT_NE(comp.c, nullptr);
            for (bool in_place : {false, true}) {
              const tbc_color src = trt::random_color(g, sbits, trt::kFormatChannels[sf], se.alpha);
              tncr::ColorArgs args;
              args.src_format = sf;
              args.dst_format = df;
              args.src_premul = se.premul;
              args.dst_premul = de.premul;
              args.dst_alpha = de.alpha;
              args.dst_bits = dbits;
              args.ucr = &library_ucr;
              tncr::Color m;
              ASSERT_TRUE(tncr::convert_color(args, tncr::model_of(src), &m));
              const tbc_color want = tncr::record_of(m);
              tbc_color got = src, out;
              std::memset(&out, 0xA5, sizeof out);
              ASSERT_TRUE(in_place ? comp.c->convert_color(comp.c, &got, &got)
                                   : comp.c->convert_color(comp.c, &got, &out));
              if (!in_place) {
                EXPECT_EQ(std::memcmp(&got, &src, sizeof got), 0) << "the input changed";
                got = out;
              }
              if (std::memcmp(&got, &want, sizeof got) != 0 && ++failures <= 10)
                ADD_FAILURE() << "formats " << sf << "->" << df << " " << trt::enc_name(se) << "->" << trt::enc_name(de)
                              << (in_place ? " in place" : "");
            }
          }
  EXPECT_EQ(failures, 0);
}

tbc_color floats(std::initializer_list<float> ch, float alpha = -1.0f) {
  tbc_color c{};
  c.bits = 32;
  int i = 1;
  for (float v : ch) c.f[i++] = v;
  c.has_alpha = alpha >= 0.0f;
  if (alpha >= 0.0f) c.f[0] = alpha;
  c.count = static_cast<uint16_t>(ch.size() + (alpha >= 0.0f ? 1 : 0));
  return c;
}

// Worked values of the n-channel colour rules: the alpha step runs at the wider integer
// depth (shown by an unpremultiply whose result depends on the order), depth changes shift
// down and replicate up, a dropped alpha leaves the channels where they were.
TEST(DeviceComponent, NchannelColoursFollowTheWorkedValues) {
  using ant::codes;
  struct Case {
    const char* what;
    Enc s, d;
    tbc_color in, want;
  };
  const Case cases[] = {
      {"4 to 8 bits replicates", {4}, {8}, codes(4, {0xF, 0x8}), codes(8, {0xFF, 0x88})},
      {"8 to 4 bits shifts", {8}, {4}, codes(8, {0xAB, 0x10}), codes(4, {0xA, 0x1})},
      {"1 to 16 bits", {1}, {16}, codes(1, {1, 0}), codes(16, {0xFFFF, 0})},
      {"3 to 8 bits", {3}, {8}, codes(3, {5, 2}), codes(8, {0xB6, 0x49})},
      {"same depth keeps", {8, true}, {8, true}, codes(8, {7, 9}, 200), codes(8, {7, 9}, 200)},
      {"16 bits to float with an added alpha", {16}, {32, true}, codes(16, {0, 65535}), floats({0.0f, 1.0f}, 1.0f)},
      {"8 bits to float adds 255 first", {8}, {32, true}, codes(8, {51, 255}), floats({0.2f, 1.0f}, 1.0f)},
      {"float to 8 bits adds 1.0 first", {32}, {8, true}, floats({0.5f, 1.0f}), codes(8, {127, 255}, 255)},
      {"an added 16-bit alpha shifted down",
       {16},
       {8, true},
       codes(16, {0x1234, 0xFFFF}),
       codes(8, {0x12, 0xFF}, 0xFF)},
      {"an alpha added after widening", {4}, {16, true}, codes(4, {0x1, 0x2}), codes(16, {0x1111, 0x2222}, 0xFFFF)},
      // 8 to 4 bits: unpremultiplied at 8 bits, round(15 x 255 / 31) = 123, then 123 >> 4 = 7;
      // narrowed first it would be 0 (alpha 1).
      {"narrowing unpremultiplies first",
       {8, true, true},
       {4, true},
       codes(8, {0x0F, 0x00}, 0x1F),
       codes(4, {7, 0}, 1)},
      // 4 to 8 bits: widened first, round(0x11 x 255 / 0x22) = 128 halves up; unpremultiplied
      // first it would be 0x88.
      {"widening unpremultiplies last", {4, true, true}, {8, true}, codes(4, {1, 0}, 2), codes(8, {0x80, 0}, 0x22)},
      {"premultiply", {8, true}, {8, true, true}, codes(8, {200, 255}, 100), codes(8, {78, 100}, 100)},
      {"premultiply and drop", {8, true}, {8, false, true}, codes(8, {200, 255}, 100), codes(8, {78, 100})},
      {"drop keeps slots 1 to n", {16, true}, {16}, codes(16, {1, 2, 3, 4, 5}, 9), codes(16, {1, 2, 3, 4, 5})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int n = k.in.count - k.in.has_alpha;
    Instance in;
    DeviceCsd csd(in, TNC_NONE, n);
    ASSERT_EQ(csd.channels(), n);
    Comp comp(in, csd, k.s, k.d);
    ASSERT_EQ(comp.c->kind, static_cast<uint32_t>(TAV_TCT_NCHANNEL));
    for (bool in_place : {false, true}) {
      tbc_color got = k.in, out{};
      ASSERT_TRUE(in_place ? comp.c->convert_color(comp.c, &got, &got) : comp.c->convert_color(comp.c, &got, &out));
      if (!in_place) {
        EXPECT_EQ(std::memcmp(&got, &k.in, sizeof got), 0);
        got = out;
      }
      EXPECT_EQ(got.count, k.want.count);
      EXPECT_EQ(got.bits, k.want.bits);
      EXPECT_EQ(got.has_alpha, k.want.has_alpha);
      for (int i = k.want.has_alpha ? 0 : 1; i <= n; ++i) {
        if (k.want.bits == 32)
          EXPECT_FLOAT_EQ(got.f[i], k.want.f[i]) << "slot " << i;
        else
          EXPECT_EQ(got.v[i], k.want.v[i]) << "slot " << i;
      }
    }
  }
}

TEST(DeviceComponent, NchannelColoursThatDoNotFitTheirRecordAreRefused) {
  Instance in;
  tav_transform_comp* c = nullptr;
  ASSERT_TRUE(tav_transform_comp_nchannel_create(in.get(), 6, 8, 0, 0, 32, 0, 0, &in.err, &c));
  // Six channels as floats need seven slots; floats have six.
  tbc_color col = ant::codes(8, {1, 2, 3, 4, 5, 6});
  const tbc_color before = col;
  tbc_color out{};
  EXPECT_FALSE(c->convert_color(c, &col, &out));
  EXPECT_EQ(std::memcmp(&col, &before, sizeof col), 0);
  // A count beyond the code slots is refused before anything is written.
  col.count = 13;
  out = {};
  const tbc_color untouched = out;
  EXPECT_FALSE(c->convert_color(c, &col, &out));
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  c->destroy(in.get(), c);
}

// ---- bitmaps --------------------------------------------------------------------------------

// One bitmap case: the component's operation and the model over copies of one random arena
// must leave the same bytes everywhere (padding, guards, the source of a run into another
// buffer and the bits around packed samples included).
void expect_bitmap_as_model(tav_transform_comp* c, const tncr::Codes& k, Enc se, int s_chans, Enc de, int d_chans,
                            bool planar, bool in_place, uint64_t seed, const std::string& what, int* failures) {
  std::mt19937_64 g(seed);
  const int w = 5, h = 3;
  trt::Pair p = trt::lay_out(g, se, s_chans, de, d_chans, planar, in_place, w, h);
  trt::fill_random(g, p.arena);
  trt::fill_floats(g, p.arena, p.src, w, h);
  trt::Arena want = p.arena, got = p.arena;
  trt::model_run(want, p.src, want, p.dst, k, in_place, w, h);
  ASSERT_TRUE(trt::component_run(c, got, p.src, p.dst, in_place, w, h)) << what;
  trt::expect_same_arena(got, want, what, failures);
}

std::string case_name(const char* kind, Enc se, Enc de, bool planar, bool in_place) {
  return std::string(kind) + " " + trt::enc_name(se) + "->" + trt::enc_name(de) +
         (planar ? " planar" : " interleaved") + (in_place ? " in place" : "");
}

// Every depth pair, alpha mode, layout and placement, numbered in turn.
struct BitmapCase {
  int n;
  Enc se, de;
  bool planar, in_place;
  std::string name() const { return case_name("", se, de, planar, in_place); }
};
std::vector<BitmapCase> bitmap_cases() {
  std::vector<BitmapCase> cases;
  for (int sbits : trt::kDepths)
    for (int dbits : trt::kDepths)
      for (int flags = 0; flags < 16; ++flags)
        for (bool planar : {false, true})
          for (bool in_place : {false, true})
            cases.push_back({static_cast<int>(cases.size()), with_flags(sbits, flags, false),
                             with_flags(dbits, flags, true), planar, in_place});
  return cases;
}

TEST(DeviceComponent, NoncolorimetricBitmapsMatchTheModel) {
  Instance in;
  std::vector<std::unique_ptr<DeviceCsd>> csds;
  for (uint32_t f = 0; f < TNC_NONE; ++f) csds.push_back(std::make_unique<DeviceCsd>(in, f));
  int failures = 0;
  for (const BitmapCase& k : bitmap_cases()) {
    // Every format pair comes round in turn.
    const int sf = k.n % 6, df = (k.n / 6) % 6;
    Comp comp(in, *csds[sf], k.se, *csds[df], k.de);
    ASSERT_NE(comp.c, nullptr);
    const std::string what = "formats " + std::to_string(sf) + "->" + std::to_string(df) + " " + k.name();
    expect_bitmap_as_model(comp.c, trt::model_codes_nc(sf, k.se, df, k.de), k.se, trt::kFormatChannels[sf], k.de,
                           trt::kFormatChannels[df], k.planar, k.in_place, 1000 + k.n, what, &failures);
  }
  EXPECT_EQ(failures, 0);
}

TEST(DeviceComponent, NchannelBitmapsMatchTheModel) {
  Instance in;
  // Device spaces with named channels after their base channels: 2, 5, 6, 7 and 9 channels
  // (12 interleaved only: with an alpha that is more planes than a planar side has).
  std::vector<std::unique_ptr<DeviceCsd>> csds;
  csds.push_back(std::make_unique<DeviceCsd>(in, TNC_GRAY, 1));
  csds.push_back(std::make_unique<DeviceCsd>(in, TNC_RGB, 2));
  csds.push_back(std::make_unique<DeviceCsd>(in, TNC_CMYK, 2));
  csds.push_back(std::make_unique<DeviceCsd>(in, TNC_NONE, 7));
  csds.push_back(std::make_unique<DeviceCsd>(in, TNC_K, 8));
  DeviceCsd wide(in, TNC_CMYK, 8);
  int failures = 0;
  for (const BitmapCase& k : bitmap_cases()) {
    const DeviceCsd& csd = !k.planar && k.n % 7 == 6 ? wide : *csds[k.n % csds.size()];
    Comp comp(in, csd, k.se, k.de);
    ASSERT_NE(comp.c, nullptr);
    ASSERT_EQ(comp.c->kind, static_cast<uint32_t>(TAV_TCT_NCHANNEL));
    const int ch = csd.channels();
    expect_bitmap_as_model(comp.c, trt::model_codes(k.se, k.de, 0, ch), k.se, ch, k.de, ch, k.planar, k.in_place,
                           5000 + k.n, std::to_string(ch) + " channels " + k.name(), &failures);
  }
  EXPECT_EQ(failures, 0);
}

// Sub-byte planes laid over interleaved samples start inside a byte: 4-bit CMYK handed over
// as four planes of step 16 bits at bit offsets 0, 4, 0, 4 reads each channel, not the
// channel before it.
TEST(DeviceComponent, PlanarOperationsKeepTheCallersBitOffsets) {
  Instance in;
  DeviceCsd cmyk(in, TNC_CMYK);
  Comp comp(in, cmyk, {4}, cmyk, {8});
  uint8_t interleaved[4] = {0x12, 0x34, 0x56, 0x78};  // pixels (1,2,3,4) and (5,6,7,8)
  uint8_t c[2], m[2], y[2], k[2];
  uint8_t* src[TAV_TC_MAX_PLANES] = {interleaved, interleaved, interleaved + 1, interleaved + 1};
  uint8_t* dst[TAV_TC_MAX_PLANES] = {c, m, y, k};
  const int32_t src_offsets[TAV_TC_MAX_PLANES] = {0, 4, 0, 4};
  int32_t src_steps[TAV_TC_MAX_PLANES], dst_steps[TAV_TC_MAX_PLANES];
  for (int i = 0; i < TAV_TC_MAX_PLANES; ++i) src_steps[i] = 16, dst_steps[i] = 8;
  ASSERT_TRUE(
      comp.c->convert_planar_bitmap(comp.c, src, dst, nullptr, src_offsets, nullptr, 4, 2, src_steps, dst_steps, 2, 1));
  EXPECT_EQ(c[0], 0x11);
  EXPECT_EQ(m[0], 0x22);
  EXPECT_EQ(y[0], 0x33);
  EXPECT_EQ(k[0], 0x44);
  EXPECT_EQ(c[1], 0x55);
  EXPECT_EQ(m[1], 0x66);
  EXPECT_EQ(y[1], 0x77);
  EXPECT_EQ(k[1], 0x88);
}

TEST(DeviceComponent, NchannelPlanarPixelsBeyondElevenPlanesAreRefused) {
  Instance in;
  tav_transform_comp* c = nullptr;
  ASSERT_TRUE(tav_transform_comp_nchannel_create(in.get(), 11, 8, 1, 0, 8, 1, 0, &in.err, &c));
  uint8_t plane[4] = {};
  uint8_t* planes[TAV_TC_MAX_PLANES];
  int32_t steps[TAV_TC_MAX_PLANES];
  for (int i = 0; i < TAV_TC_MAX_PLANES; ++i) planes[i] = plane, steps[i] = 8;
  EXPECT_FALSE(c->convert_planar_bitmap(c, planes, nullptr, nullptr, nullptr, nullptr, 4, 4, steps, steps, 1, 1));
  c->destroy(in.get(), c);
}

// Depths without kernels of their own run the 8-bit ones.
TEST(DeviceComponent, TwelveBitDepthsRunAsEightBits) {
  Instance in;
  DeviceCsd rgb(in, TNC_RGB), gray(in, TNC_GRAY);
  Comp twelve(in, rgb, {12}, gray, {16}), eight(in, rgb, {8}, gray, {16});
  uint8_t src[6] = {10, 200, 30, 255, 0, 128};
  uint16_t a[2] = {}, b[2] = {};
  ASSERT_TRUE(twelve.c->convert_pixseq_bitmap(twelve.c, src, 0, reinterpret_cast<uint8_t*>(a), 0, nullptr, 6, 4, 2, 1));
  ASSERT_TRUE(eight.c->convert_pixseq_bitmap(eight.c, src, 0, reinterpret_cast<uint8_t*>(b), 0, nullptr, 6, 4, 2, 1));
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(a[0], 0);
}

}  // namespace
