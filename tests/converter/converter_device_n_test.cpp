// DeviceN sources over the real engine bundle.  The driver's tint transforms are LittleCMS from a
// six-channel profile (written with LittleCMS) to the process space, sRGB; the render space is
// ghostscript's default CMYK.  Colours and bitmaps (interleaved and planar, 8 and 16 bits, with
// alpha) equal LittleCMS's chain from the six-channel profile through sRGB to the render
// profile; float bitmaps equal the process converter on what the tint transform makes; packed
// sources are unpacked to 8 bits; the bitmap callback gets one call a rectangle whose rows follow
// one another and one a row otherwise; failures, refusals, failed allocations and memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "conv_fixture.h"
#include "device_n_fixture.h"
#include "planes_fixture.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tuvo/testing/tmm_test.h"

namespace cvt {
namespace {

class DeviceNTest : public ConvTest {
 protected:
  void SetUp() override {
    ConvTest::SetUp();
    tint = std::make_unique<Tint>(env->written.six_channel, fixture(TAV_FIXTURE_SRGB));
    ASSERT_TRUE(tint->ready());
    process = &space(fixture(TAV_FIXTURE_SRGB), 0);
    render = &space(fixture(TAV_FIXTURE_DEFAULT_CMYK));
    inks = std::make_unique<DeviceN>(process->csd(), tint.get());
  }
  // A misc converter from the DeviceN space (the six inks unless another is given) to the
  // render space.
  bool make(Held& h, int32_t sb, uint8_t alpha, int32_t db, uint8_t gray_test = 0, DeviceN* from = nullptr) {
    h.t = ticket({.render = render->csd(), .render_bits = uint32_t(db)});
    return tav_converter_init_misc(h.t, TAV_OBJECT_IMAGE, (from ? from : inks.get())->csd(), sb, alpha, 0,
                                   render->csd(), db, alpha, 0, gray_test, nullptr, &h.identical, &h.c);
  }
  // LittleCMS's chain on tight DeviceN pixels of `depth` (8 or 16), alpha after the inks: the
  // tint transform to sRGB, then sRGB to the render profile at the engine's flags; the alpha
  // carried over.
  // At another render depth the alpha is narrowed by dropping its low byte or widened by x 257,
  // as the engine stage carries it.
  std::vector<uint8_t> chain(const std::vector<uint8_t>& src, int64_t n, int depth, bool alpha,
                             int out_depth = 0) const {
    if (out_depth == 0) out_depth = depth;
    const int size = depth / 8, osize = out_depth / 8, in = 6 + alpha, out = 4 + alpha;
    std::vector<uint8_t> inks6(size_t(n) * 6 * size), rgb(size_t(n) * 3 * size), cmyk(size_t(n) * 4 * osize);
    for (int64_t i = 0; i < n; ++i) std::memcpy(&inks6[size_t(i) * 6 * size], &src[size_t(i) * in * size], 6 * size);
    tint->run(inks6.data(), rgb.data(), depth, n);
    cht::Lcms lc(cht::open_file(fixture(TAV_FIXTURE_SRGB)), cht::open_file(fixture(TAV_FIXTURE_DEFAULT_CMYK)),
                 cotest::lcms_intent(0), cotest::kLcmsFlags, size, osize);
    EXPECT_NE(lc.t, nullptr);
    if (lc.t) cmsDoTransform(lc.t, rgb.data(), cmyk.data(), cmsUInt32Number(n));
    std::vector<uint8_t> want(size_t(n) * out * osize);
    for (int64_t i = 0; i < n; ++i) {
      std::memcpy(&want[size_t(i) * out * osize], &cmyk[size_t(i) * 4 * osize], 4 * osize);
      if (!alpha) continue;
      const uint32_t a = cotest::get(&src[(size_t(i) * in + 6) * size], depth);
      cotest::put(&want[(size_t(i) * out + 4) * osize], out_depth,
                  depth == out_depth ? a
                  : depth == 16      ? a >> 8
                                     : a * 257u);
    }
    return want;
  }

  std::unique_ptr<Tint> tint;
  Profile* process = nullptr;
  Profile* render = nullptr;
  std::unique_ptr<DeviceN> inks;
};

// The DeviceN record from its CSDs: the inks and process channels with the alpha, the unpacked
// depth, and the rows it asks for.
TEST_F(DeviceNTest, TheTransformCountsInksAndProcessChannels) {
  struct Case {
    int32_t sb, db;
    uint8_t alpha;
    uint32_t unpacked;
    bool unpack, rows;
  };
  const Case cases[] = {{8, 8, 0, 8, false, false}, {8, 16, 1, 8, false, false}, {16, 8, 0, 16, false, true},
                        {4, 8, 1, 8, true, true},   {1, 16, 0, 8, true, true},   {32, 32, 1, 32, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.sb) + " to " + std::to_string(k.db));
    Held h;
    ASSERT_TRUE(make(h, k.sb, k.alpha, k.db)) << message(h.t);
    const transform_device_n* dn = h.c->device_n_transform;
    ASSERT_NE(dn, nullptr);
    uint32_t in = 0, out = 0, src = 0, unpacked = 0;
    uint8_t rows = 9;
    EXPECT_TRUE(tav_transform_device_n_get_num_channels(dn, &in, &out));
    EXPECT_TRUE(tav_transform_device_n_get_bit_depth(dn, &src, &unpacked));
    tav_transform_device_n_is_by_scanline(dn, &rows);
    EXPECT_EQ(in, 6u + k.alpha);
    EXPECT_EQ(out, 3u + k.alpha);
    EXPECT_EQ(src, uint32_t(k.sb));
    EXPECT_EQ(unpacked, k.unpacked);
    EXPECT_EQ(dn->unpack, k.unpack);
    EXPECT_EQ(rows, k.rows);
    EXPECT_EQ(h.c->src_chans, 6 + k.alpha);
    EXPECT_NE(h.c->base_transform, nullptr);
  }
  uint8_t rows = 9;
  tav_transform_device_n_is_by_scanline(nullptr, &rows);
  EXPECT_EQ(rows, 0);
}

// Single colours at 8 and 16 bits, with and without alpha: the tint transform's sRGB colour
// through the engine as LittleCMS converts it at 16 bits (8-bit codes widened by x 257 and the
// result narrowed by dropping its low byte); in place too.
TEST_F(DeviceNTest, ColoursFollowLittleCmsThroughTheProcessSpace) {
  cht::Lcms lc(cht::open_file(fixture(TAV_FIXTURE_SRGB)), cht::open_file(fixture(TAV_FIXTURE_DEFAULT_CMYK)),
               cotest::lcms_intent(0), cotest::kLcmsFlags, 2, 2);
  ASSERT_NE(lc.t, nullptr);
  for (int bits : {8, 16})
    for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(std::to_string(bits) + " bits" + (alpha ? ", alpha" : ""));
      Held h;
      ASSERT_TRUE(make(h, bits, alpha, bits, 1)) << message(h.t);
      const std::vector<uint8_t> src = tight_source(6 + alpha, bits, 200, 1, uint32_t(bits + alpha));
      for (int32_t i = 0; i < 200; ++i) {
        tbc_color in = colour_at(src, 6 + alpha, bits, alpha, 200, i, 0), out{};
        uint16_t rgb[3] = {}, cmyk[4] = {};
        tbc_color p{};
        ASSERT_TRUE(tint_color(tint.get(), &in, &p));
        for (int j = 0; j < 3; ++j) rgb[j] = uint16_t(p.v[1 + j] * (bits == 8 ? 257 : 1));
        cmsDoTransform(lc.t, rgb, cmyk, 1);
        int32_t g = 0;
        tbc_color same = in;
        ASSERT_TRUE(tav_convert_color(h.c, &in, &out, &g)) << message(h.t);
        ASSERT_TRUE(tav_convert_color(h.c, &same, &same, &g)) << message(h.t);
        ASSERT_EQ(out.count, 4 + alpha);
        for (int j = 0; j < 4; ++j) {
          EXPECT_EQ(out.v[1 + j], bits == 8 ? cmyk[j] >> 8 : cmyk[j]) << i << " " << j;
          EXPECT_EQ(same.v[1 + j], out.v[1 + j]);
        }
        if (alpha) {
          EXPECT_EQ(out.v[0], in.v[0]);
        }
        EXPECT_EQ(g, 2);
      }
    }
}

// Bitmaps at 8 and 16 bits, with and without alpha, interleaved (handed to the planar road) and
// as planes: LittleCMS's chain on every pixel.  Rows that follow one another reach the callback
// in one call; padded rows, and process pixels deeper than the render's, one call a row.
TEST_F(DeviceNTest, BitmapsFollowLittleCmsThroughTheProcessSpace) {
  struct Case {
    int32_t sb, db;
    uint8_t alpha;
  };
  for (const Case& k : {Case{8, 8, 0}, Case{8, 8, 1}, Case{16, 16, 1}, Case{16, 8, 0}, Case{8, 16, 1}}) {
    SCOPED_TRACE(std::to_string(k.sb) + " to " + std::to_string(k.db) + (k.alpha ? ", alpha" : ""));
    Held h;
    ASSERT_TRUE(make(h, k.sb, k.alpha, k.db)) << message(h.t);
    uint8_t rows_wanted = 0;
    tav_transform_device_n_is_by_scanline(h.c->device_n_transform, &rows_wanted);
    const int sn = 6 + k.alpha, dn = 4 + k.alpha;
    for (int32_t w : {1, 7, 2049}) {
      const int32_t rows = 3;
      std::vector<uint8_t> src = tight_source(sn, k.sb, w, rows, uint32_t(w));
      const std::vector<uint8_t> want = chain(src, int64_t{w} * rows, k.sb, k.alpha, k.db);
      const int64_t out_row = int64_t{w} * dn * (k.db / 8);
      std::vector<uint8_t> out(size_t(out_row * rows + 4), 0);
      tint->calls = 0;
      ASSERT_TRUE(tav_convert_bitmap(h.c, src.data(), out.data(), w * sn * (k.sb / 8), int32_t(out_row), nullptr, 0, 0,
                                     w, rows, nullptr))
          << message(h.t);
      EXPECT_EQ(first_difference(out, want, dn, k.db, w, rows), -1) << "interleaved";
      EXPECT_EQ(tint->calls.load(), rows_wanted ? rows : 1);
      // In place: the rows hold the wider of the two pixels.
      const int32_t in_row = w * sn * (k.sb / 8), both = std::max(in_row, int32_t(out_row));
      std::vector<uint8_t> one(size_t(both) * rows, 0);
      for (int32_t y = 0; y < rows; ++y) std::memcpy(&one[size_t(y) * both], &src[size_t(y) * in_row], size_t(in_row));
      ASSERT_TRUE(tav_convert_bitmap(h.c, one.data(), nullptr, both, both, nullptr, 0, 0, w, rows, nullptr))
          << message(h.t);
      for (int32_t y = 0; y < rows; ++y)
        std::memcpy(&out[size_t(y * out_row)], &one[size_t(y) * both], size_t(out_row));
      EXPECT_EQ(first_difference(out, want, dn, k.db, w, rows), -1) << "in place";
      for (Planes l : {Planes::even, Planes::apart, Planes::padded, Planes::bottom_up, Planes::mixed}) {
        SCOPED_TRACE(name(l));
        PlanarBitmap p(l, sn, k.sb, dn, k.db, w, rows, src);
        tint->calls = 0;
        ASSERT_TRUE(p.convert(h.c, nullptr)) << message(h.t);
        EXPECT_EQ(first_difference(p.result(), want, dn, k.db, w, rows), -1);
        // Rows of planes that lie apart, in one block or in blocks of their own, follow one
        // another: one call.
        const bool one = !rows_wanted && (l == Planes::even || l == Planes::apart);
        EXPECT_EQ(tint->calls.load(), one || rows == 1 ? 1 : rows);
      }
    }
  }
}

// Float bitmaps: the process converter (sRGB to the render space at the same depths) on the
// tint transform's float pixels, with the alpha carried over; that is LittleCMS at 16 bits on
// the process samples rounded to codes.
TEST_F(DeviceNTest, FloatBitmapsConvertAsTheProcessConverter) {
  for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
    Held h, plain;
    ASSERT_TRUE(make(h, 32, alpha, 32)) << message(h.t);
    plain.t = h.t;
    ASSERT_TRUE(tav_converter_init_misc(h.t, TAV_OBJECT_IMAGE, process->csd(), 32, alpha, 0, render->csd(), 32, alpha,
                                        0, 0, nullptr, &plain.identical, &plain.c))
        << message(h.t);
    const int32_t w = 300, rows = 2;
    const int sn = 6 + alpha, dn = 4 + alpha;
    const std::vector<uint8_t> src = tight_source(sn, 32, w, rows, 9);
    // The process pixels, the alpha after the three channels.
    std::vector<uint8_t> rgb(size_t(w) * rows * (3 + alpha) * 4);
    for (int64_t i = 0; i < int64_t{w} * rows; ++i) {
      tint->run(&src[size_t(i) * sn * 4], &rgb[size_t(i) * (3 + alpha) * 4], 32, 1);
      if (alpha) std::memcpy(&rgb[(size_t(i) * 4 + 3) * 4], &src[(size_t(i) * sn + 6) * 4], 4);
    }
    std::vector<uint8_t> want(size_t(w) * rows * dn * 4), got(want.size());
    ASSERT_TRUE(tav_convert_bitmap(plain.c, rgb.data(), want.data(), w * (3 + alpha) * 4, w * dn * 4, nullptr, 0, 0, w,
                                   rows, nullptr))
        << message(h.t);
    std::vector<uint8_t> in = src;
    ASSERT_TRUE(tav_convert_bitmap(h.c, in.data(), got.data(), w * sn * 4, w * dn * 4, nullptr, 0, 0, w, rows, nullptr))
        << message(h.t);
    EXPECT_EQ(first_difference(got, want, dn, 32, w, rows), -1);
    // LittleCMS at 16 bits on the process samples rounded to codes, brought back to floats.
    cht::Lcms lc(cht::open_file(fixture(TAV_FIXTURE_SRGB)), cht::open_file(fixture(TAV_FIXTURE_DEFAULT_CMYK)),
                 cotest::lcms_intent(0), cotest::kLcmsFlags, 2, 2);
    ASSERT_NE(lc.t, nullptr);
    int bad = 0;
    for (int64_t i = 0; i < int64_t{w} * rows && bad < 4; ++i) {
      float f[3], g[4];
      uint16_t q[3], o[4];
      std::memcpy(f, &rgb[size_t(i) * (3 + alpha) * 4], sizeof f);
      for (int j = 0; j < 3; ++j) q[j] = uint16_t(std::lround(std::clamp(f[j], 0.0f, 1.0f) * 65535.0f));
      cmsDoTransform(lc.t, q, o, 1);
      std::memcpy(g, &got[size_t(i) * dn * 4], sizeof g);
      for (int j = 0; j < 4; ++j)
        if (g[j] != float(o[j]) / 65535.0f && bad++ < 4) ADD_FAILURE() << "pixel " << i << ", channel " << j;
    }
    for (Planes l : {Planes::even, Planes::padded}) {
      PlanarBitmap p(l, sn, 32, dn, 32, w, rows, src);
      ASSERT_TRUE(p.convert(h.c, nullptr)) << message(h.t);
      EXPECT_EQ(first_difference(p.result(), want, dn, 32, w, rows), -1) << name(l);
    }
  }
}

// Packed DeviceN samples of 1, 2 and 4 bits are unpacked to 8 bits, one call a row: the result
// equals the 8-bit conversion of the same samples widened by bit replication, the alpha too;
// planes that start inside a byte (an interleaved bitmap) and planes of their own alike.  Each
// plane is unpacked on its own, so nine inks and an alpha (more packed samples than a pixel
// unpacker takes) convert too; the tint transform reads the first six.
TEST_F(DeviceNTest, PackedSourcesAreUnpackedRowByRow) {
  DeviceN nine(process->csd(), tint.get(), 9);
  for (DeviceN* from : {inks.get(), &nine})
    for (int bits : {1, 2, 4})
      for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
        const int sn = from->d.csd_NumNamedChans + alpha, dn = 4 + alpha;
        SCOPED_TRACE(std::to_string(sn) + " samples of " + std::to_string(bits) + " bits" + (alpha ? ", alpha" : ""));
        Held h, wide;
        ASSERT_TRUE(make(h, bits, alpha, 8, 0, from)) << message(h.t);
        ASSERT_TRUE(make(wide, 8, alpha, 8, 0, from)) << message(wide.t);
        const int32_t w = 2051, rows = 3;
        const std::vector<uint8_t> src = tight_source(sn, bits, w, rows, uint32_t(bits));
        std::vector<uint8_t> src8(size_t(w) * rows * sn);
        const int64_t row = (int64_t{w} * sn * bits + 7) / 8;
        const uint32_t times = bits == 1 ? 255 : bits == 2 ? 85 : 17;
        for (int32_t y = 0; y < rows; ++y)
          for (int64_t i = 0; i < int64_t{w} * sn; ++i)
            src8[size_t(y) * w * sn + size_t(i)] = uint8_t(sample_at(src.data() + y * row, i, bits) * times);
        std::vector<uint8_t> want(size_t(w) * rows * dn);
        ASSERT_TRUE(
            tav_convert_bitmap(wide.c, src8.data(), want.data(), w * sn, w * dn, nullptr, 0, 0, w, rows, nullptr))
            << message(wide.t);
        std::vector<uint8_t> in = src, out(want.size());
        tint->calls = 0;
        ASSERT_TRUE(
            tav_convert_bitmap(h.c, in.data(), out.data(), int32_t(row), w * dn, nullptr, 0, 0, w, rows, nullptr))
            << message(h.t);
        EXPECT_EQ(first_difference(out, want, dn, 8, w, rows), -1) << "interleaved";
        EXPECT_EQ(tint->calls.load(), rows);
        for (Planes l : {Planes::apart, Planes::padded, Planes::bottom_up}) {
          PlanarBitmap p(l, sn, bits, dn, 8, w, rows, src);
          ASSERT_TRUE(p.convert(h.c, nullptr)) << message(h.t);
          EXPECT_EQ(first_difference(p.result(), want, dn, 8, w, rows), -1) << name(l);
        }
      }
}

// A DeviceN source of the named family on a pre-render converter has its own colour transform:
// its process colours reach the render space as on a misc converter.
TEST_F(DeviceNTest, PreRenderConvertersOfTheNamedFamily) {
  tav_cticket* t = ticket({.named = inks->csd(), .render = render->csd(), .render_bits = 8});
  Held pre, misc;
  pre.t = t;
  ASSERT_TRUE(
      tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 3, nullptr, 8, 0, 0, 8, 0, nullptr, &pre.identical, &pre.c))
      << message(t);
  ASSERT_NE(pre.c, nullptr);
  ASSERT_NE(pre.c->device_n_transform, nullptr);
  ASSERT_NE(pre.c->base_transform, nullptr);
  const std::vector<uint8_t> src = tight_source(6, 8, 400, 1, 4);
  std::vector<uint8_t> in = src, out(1600);
  ASSERT_TRUE(tav_convert_bitmap(pre.c, in.data(), out.data(), 2400, 1600, nullptr, 0, 0, 400, 1, nullptr));
  EXPECT_EQ(first_difference(out, chain(src, 400, 8, false), 4, 8, 400, 1), -1);
}

// The failures: a tint transform that answers false fails the colour (the DeviceN step records
// 1, 1, the colour road then 1, 4) and the bitmap, which records nothing of its own before the
// operation's failure; inks beyond a plane table are refused when the converter is made.
TEST_F(DeviceNTest, FailuresAndRefusals) {
  Held h;
  ASSERT_TRUE(make(h, 8, 0, 8)) << message(h.t);
  tint->fail = true;
  tbc_color in{}, out{};
  in.count = 6;
  in.bits = 8;
  TER_error_clear(h.t->err);
  EXPECT_FALSE(tav_convert_color(h.c, &in, &out, nullptr));
  EXPECT_EQ(message(h.t).rfind("The device N color could not be converted", 0), 0u) << message(h.t);
  EXPECT_EQ(h.t->err->result[1], 4u);
  // The DeviceN step's own record, 1, 1.
  const transform_device_n* dn = h.c->device_n_transform;
  TER_error_clear(h.t->err);
  EXPECT_FALSE(tav_transform_device_n_color(dn, h.t->err, &in, &out));
  EXPECT_EQ(message(h.t).rfind("The TAV_TintTransformColorFn returned FALSE.", 0), 0u) << message(h.t);
  EXPECT_EQ(h.t->err->result[1], 1u);
  std::vector<uint8_t> px(60, 7), dst(40, 0xA5);
  TER_error_clear(h.t->err);
  EXPECT_FALSE(tav_convert_bitmap(h.c, px.data(), dst.data(), 60, 40, nullptr, 0, 0, 10, 1, nullptr));
  EXPECT_EQ(message(h.t).rfind("The bitmap could not be converted", 0), 0u) << message(h.t);
  PlanarBitmap p(Planes::apart, 6, 8, 4, 8, 10, 1, px);
  TER_error_clear(h.t->err);
  EXPECT_FALSE(p.convert(h.c, nullptr));
  EXPECT_EQ(message(h.t).rfind("The color could not be converted", 0), 0u) << message(h.t);
  tint->fail = false;

  // Twelve inks do not fit a plane table: no converter, at any attempt.
  DeviceN twelve(process->csd(), tint.get(), 8);
  twelve.d.csd_NumBaseChans = 4;
  Held none;
  none.t = h.t;
  EXPECT_FALSE(tav_converter_init_misc(h.t, TAV_OBJECT_IMAGE, twelve.csd(), 8, 0, 0, render->csd(), 8, 0, 0, 0, nullptr,
                                       &none.identical, &none.c));
  EXPECT_EQ(none.c, nullptr);
  EXPECT_NE(message(h.t).find("more samples than a plane table"), std::string::npos) << message(h.t);
}

// Every allocation of making a DeviceN converter and of converting a packed DeviceN bitmap (its
// rows, its unpacking buffer, the chunks' buffer) fails in turn: the call fails, nothing stays
// allocated, and the converter still converts as before.
TEST_F(DeviceNTest, FailedAllocationsLeaveNothing) {
  tav_cticket* t = ticket({.render = render->csd(), .render_bits = 8});
  env->trim_cache();
  const int64_t before = live();
  Held h;
  h.t = t;
  for (uint64_t k = 1;; ++k) {
    const uint64_t failures = TMM_test_failures(env->mem);
    TMM_test_fail_nth(env->mem, k);
    const bool ok = tav_converter_init_misc(t, TAV_OBJECT_IMAGE, inks->csd(), 4, 1, 0, render->csd(), 8, 1, 0, 1,
                                            nullptr, &h.identical, &h.c);
    const bool failed_one = TMM_test_failures(env->mem) > failures;
    TMM_test_fail_nth(env->mem, 0);
    if (ok && !failed_one) break;
    if (ok) {
      ASSERT_TRUE(tav_converter_destroy(t, h.c));
      h.c = nullptr;
    }
    EXPECT_EQ(h.c, nullptr) << k;
    env->trim_cache();
    EXPECT_EQ(live(), before) << k;
    ASSERT_LT(k, 3000u);
  }
  ASSERT_NE(h.c, nullptr);
  const int32_t w = 2100, rows = 3, row = (w * 7 * 4 + 7) / 8;
  const std::vector<uint8_t> src = tight_source(7, 4, w, rows, 2);
  std::vector<uint8_t> want(size_t(w) * rows * 5), in = src;
  int32_t g = 0;
  ASSERT_TRUE(tav_convert_bitmap(h.c, in.data(), want.data(), row, w * 5, nullptr, 0, 0, w, rows, &g)) << message(t);
  const int64_t converter = live();
  for (uint64_t k = 1;; ++k) {
    std::vector<uint8_t> out(want.size(), 0);
    const uint64_t failures = TMM_test_failures(env->mem);
    TMM_test_fail_nth(env->mem, k);
    in = src;
    const bool ok = tav_convert_bitmap(h.c, in.data(), out.data(), row, w * 5, nullptr, 0, 0, w, rows, &g);
    const bool failed_one = TMM_test_failures(env->mem) > failures;
    TMM_test_fail_nth(env->mem, 0);
    EXPECT_EQ(live(), converter) << k;
    if (ok) {
      EXPECT_EQ(out, want) << k;
      if (!failed_one) break;
    } else {
      EXPECT_TRUE(failed_one) << k;
    }
    ASSERT_LT(k, 100u);
  }
  ASSERT_TRUE(tav_converter_destroy(t, h.c));
  h.c = nullptr;
  env->trim_cache();
  EXPECT_EQ(live(), before);
}

}  // namespace
}  // namespace cvt
