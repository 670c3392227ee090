// The planar road over the real engine bundle.  Every kind of converter the interleaved road
// serves converts the same pixels laid out as planes (evenly spaced, in blocks of their own,
// padded, bottom-up, inside interleaved pixels, in place) to the same samples and the same gray
// result as the interleaved road; evenly spaced planes of profile converters equal LittleCMS's
// planar formats on the same profiles; CMY handled as CMYK and converters with both a colour
// transform and named channels, which only the planar road serves, equal the colour road pixel
// for pixel; the public operation's checks.
#include <algorithm>
#include <cstring>
#include <functional>

#include "conv_fixture.h"
#include "planes_fixture.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-if/tav_call_log.h"
#include "tav/tav_if.h"
#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"

namespace cvt {
namespace {

// A converter to test and the sizes of its two sides.
struct Made {
  Held h;
  int src_n() const { return h.c->src_chans + h.c->src_extra_chans; }
  int dst_n() const { return h.c->dst_chans + h.c->dst_extra_chans; }
};

class PlanarTest : public ConvTest {
 protected:
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string adobe() const { return fixture(TAV_FIXTURE_ADOBE_RGB); }
  std::string gray() const { return fixture(TAV_FIXTURE_GRAY); }
  std::string dcmyk() const { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }

  static bool pre(Held& h, tav_cticket* t, uint32_t obj, uint32_t family, int32_t sb, uint8_t alpha, int32_t db,
                  uint8_t gray_test, uint8_t* map = nullptr) {
    h.t = t;
    return tav_converter_init_pre_render(t, obj, family, nullptr, sb, alpha, 0, db, gray_test, map, &h.identical, &h.c);
  }
  static bool misc(Held& h, tav_cticket* t, CsdPointer* s, int32_t sb, uint8_t sa, uint8_t sp, CsdPointer* d,
                   int32_t db, uint8_t da, uint8_t gray_test) {
    h.t = t;
    return tav_converter_init_misc(t, TAV_OBJECT_IMAGE, s, sb, sa, sp, d, db, da, 0, gray_test, nullptr, &h.identical,
                                   &h.c);
  }

  // A ticket that paints named channels from the written named CMYK profile, or null.
  tav_cticket* painting(const Spaces& s) {
    tav_cticket* t = ticket(s);
    char* paths[] = {env->written.named_cmyk};
    uint8_t use[] = {0};
    if (!t || !tav_cticket_set_named_color_profiles(t, 1, paths, use)) {
      ADD_FAILURE() << (t ? message(t) : "no ticket");
      return nullptr;
    }
    return t;
  }

  // The same pixels through the interleaved road and through the planar road in every layout:
  // the same samples and the same gray result.  With an attribute map the attribute plane is
  // one byte a pixel.
  void mirror(tav_converter* c, const tav_cticket* t, int32_t w, int32_t h, uint32_t seed) {
    const int sn = c->src_chans + c->src_extra_chans, dn = c->dst_chans + c->dst_extra_chans;
    std::vector<uint8_t> src = tight_source(sn, c->src_bits, w, h, seed);
    const int64_t row = (int64_t{w} * sn * c->src_bits + 7) / 8;
    if (const spot_color_defn* d = c->spot_defn) {
      // Every fifth pixel holds the key of an entry of the converter's table.
      const uint32_t keys = tav_spot_key_values(d->type), per = tav_spot_entry_bytes(d->type) / 2;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; x += 5)
          for (uint32_t k = 0; k < keys; ++k)
            set_sample(src.data() + y * row, (int64_t{x} * sn + k) * c->src_bits, c->src_bits,
                       d->entries[size_t((x / 5 + y) % int32_t(d->count)) * per + k]);
    }
    // Every seventh pixel has colour channels of 0 (RGB black: the pure black of text).
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; x += 7)
        for (int k = 0; k < c->src_chans - c->src_alpha; ++k)
          set_sample(src.data() + y * row, (int64_t{x} * sn + k) * c->src_bits, c->src_bits, 0);
    const int32_t in_row = int32_t(row);
    const int32_t out_row = int32_t((int64_t{w} * dn * c->dst_bits + 7) / 8);
    std::vector<uint8_t> attr;
    if (c->attr_mapping)
      for (int64_t i = 0; i < int64_t{w} * h; ++i) attr.push_back(uint8_t((i / 3 + i / 7) % 4));
    uint8_t* a = attr.empty() ? nullptr : attr.data();
    std::vector<uint8_t> want(size_t(out_row) * h + 4, 0);
    int32_t want_gray = -1;
    ASSERT_TRUE(tav_convert_bitmap(c, const_cast<uint8_t*>(src.data()), want.data(), in_row, out_row, a, w, 8, w, h,
                                   &want_gray))
        << message(t);
    for (Planes l : kAllPlanes) {
      if (in_place(l) && sn != dn) continue;
      if (l == Planes::interleaved && (c->src_bits < 8 || c->dst_bits < 8)) continue;
      SCOPED_TRACE(std::string(name(l)) + ", " + std::to_string(w) + " x " + std::to_string(h));
      PlanarBitmap p(l, sn, c->src_bits, dn, c->dst_bits, w, h, src);
      int32_t g = -1;
      ASSERT_TRUE(p.convert(c, &g, a, w, 8)) << message(t);
      EXPECT_EQ(first_difference(p.result(), want, dn, c->dst_bits, w, h), -1);
      EXPECT_EQ(g, want_gray);
    }
  }
};

// One named channel after the colour channels of a profile's CSD, for the life of the record.
struct OneInk {
  Profile& p;
  char ink[18] = "Alpha Warm Red CV";
  explicit OneInk(Profile& q) : p(q) {
    p.f->desc.csd_NumNamedChans = 1;
    p.csd()->cp_ChannelNames[0] = ink;
  }
  ~OneInk() {
    p.f->desc.csd_NumNamedChans = 0;
    p.csd()->cp_ChannelNames[0] = nullptr;
  }
  OneInk(const OneInk&) = delete;
  OneInk& operator=(const OneInk&) = delete;
};

// A converter set-up, in several depth and alpha variants.
struct Maker {
  const char* what;
  int variants;
  std::function<bool(Held&, int)> make;
};

TEST_F(PlanarTest, PlanesConvertAsTheInterleavedRoad) {
  env->trim_cache();
  const int64_t before = live();
  const RoadTickets road = road_tickets();
  MemCsd &lab = road.lab, &an_srgb = road.an_srgb, &dev_rgb = road.dev_rgb, &dev_cmyk = road.dev_cmyk,
         &dev_gray = road.dev_gray, &dev_bgr = road.dev_bgr;
  tav_cticket *to_cmyk = road.to_cmyk, *to_rgb = road.to_rgb, *gamma = road.gamma, *mono = road.mono,
              *black = road.black, *lab_t = road.lab_t, *an_t = road.an_t, *dev = road.misc;
  Profile& rgb = space(srgb());
  Profile& cmyk = space(dcmyk());
  tav_cticket* spot = ticket({.rgb = rgb.csd(), .render = cmyk.csd(), .render_bits = 8});
  // Gamma alone: the input space is the render space.
  Profile& same = space(srgb());
  tav_cticket* gamma_only = ticket({.rgb = same.csd(), .render = same.csd()});
  // Tints of a named colourant painted into the render space.
  Profile& lut = space(env->written.cmyk_lut);
  tav_cticket* inks = painting({.render = lut.csd()});
  ASSERT_FALSE(HasFailure());
  for (tav_cticket* t : {to_cmyk, to_rgb, gamma, mono, black, lab_t, an_t, dev, spot, gamma_only, inks})
    ASSERT_NE(t, nullptr);
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(gamma_only, 1, 0, 2.2f, 1.8f, 2.2f, 2.2f));
  NamedChannels& tints = named_channels({"Alpha Warm Red CV", "Alpha Process Blue CV"});
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, tints.csd(), &err, &valid) && valid);
  // An 8-bit RGB-keyed table: the sources below hold its keys.
  const uint16_t spot_entries[] = {10, 20, 30, 0xC000, 0x9000, 0x6000, 0, 255, 0, 255, 0x4000, 0x8080, 0x8080, 0};
  ASSERT_TRUE(tav_cticket_set_rgb_spot_processing(spot, 0xF, 0, 0, 0, TAV_SPOT_SPACE_LAB, 1, 8, 2, spot_entries))
      << message(spot);
  // Attribute values 0..3 name text, line, graphics and image.
  std::vector<uint8_t> map(1 + 256, TAV_OBJECT_IMAGE | 0x80);
  map[0] = 8;
  for (int v = 0; v < 4; ++v) map[1 + v] = uint8_t((1 << v) | (v == 0 ? 0x00 : 0x80));

  const Maker setups[] = {
      {"sRGB to CMYK through the engine", 4,
       [&](Held& h, int v) {
         const int32_t sb[] = {8, 16, 8, 16}, db[] = {8, 8, 16, 16};
         return pre(h, to_cmyk, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb[v], uint8_t(v >= 2), db[v], uint8_t(v & 1));
       }},
      {"CMYK to CMYK at another depth", 2,
       [&](Held& h, int v) {
         return pre(h, to_cmyk, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_CMYK, v ? 16 : 8, 0, v ? 8 : 16, uint8_t(v));
       }},
      {"gray to RGB with gray preservation", 2,
       [&](Held& h, int v) {
         return pre(h, to_rgb, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_GRAY, v ? 16 : 8, 0, 8, uint8_t(v));
       }},
      {"RGB to RGB with gray preservation and gray test", 2,
       [&](Held& h, int v) {
         return pre(h, to_rgb, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, v ? 16 : 8, 0, v ? 16 : 8, 1);
       }},
      {"RGB gamma adjustment then the engine", 3,
       [&](Held& h, int v) {
         return pre(h, gamma, v ? TAV_OBJECT_LINE : TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, v == 1 ? 16 : 8,
                    uint8_t(v == 2), 8, uint8_t(v == 2));
       }},
      {"RGB to gray through an RGB stage", 2,
       [&](Held& h, int v) {
         return pre(h, mono, TAV_OBJECT_LINE, TAV_CSD_FAMILY_RGB, v ? 16 : 8, 0, v ? 16 : 8, uint8_t(v));
       }},
      {"pure black of text", 2,
       [&](Held& h, int v) { return pre(h, black, TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, v ? 16 : 8, 0, 8, 0); }},
      {"analytical Lab to CMYK", 2,
       [&](Held& h, int v) {
         return pre(h, lab_t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, v ? 32 : 16, 0, v ? 8 : 16, uint8_t(v));
       }},
      {"analytical sRGB with gamma and gray test, packed and float samples", 4,
       [&](Held& h, int v) {
         const int32_t sb[] = {4, 2, 32, 1}, db[] = {4, 8, 1, 16};
         return pre(h, an_t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb[v], uint8_t(v == 1 || v == 2), db[v],
                    uint8_t(v < 3));
       }},
      {"device spaces, packed samples, alpha and premultiplied", 4,
       [&](Held& h, int v) {
         CsdPointer* s[] = {dev_rgb.csd(), dev_bgr.csd(), dev_cmyk.csd(), dev_gray.csd()};
         CsdPointer* d[] = {dev_cmyk.csd(), dev_gray.csd(), dev_rgb.csd(), dev_cmyk.csd()};
         const int32_t sb[] = {4, 2, 32, 8}, db[] = {4, 16, 1, 8};
         return misc(h, dev, s[v], sb[v], uint8_t(v != 1), uint8_t(v == 0), d[v], db[v], uint8_t(v != 3),
                     uint8_t(v & 1));
       }},
      {"analytical to device and back", 2,
       [&](Held& h, int v) {
         return v ? misc(h, dev, an_srgb.csd(), 4, 1, 0, dev_cmyk.csd(), 16, 1, 1)
                  : misc(h, dev, dev_cmyk.csd(), 8, 0, 0, lab.csd(), 32, 0, 0);
       }},
      {"an attribute plane picking object types", 2,
       [&](Held& h, int v) {
         return pre(h, black, TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, 8, uint8_t(v), v ? 16 : 8, uint8_t(v), map.data());
       }},
      {"a spot table, whole-byte and packed destinations", 3,
       [&](Held& h, int v) {
         return pre(h, spot, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, 8, uint8_t(v == 1), v == 2 ? 4 : 8, uint8_t(v));
       }},
      {"pure black of text into packed samples", 2,
       [&](Held& h, int v) { return pre(h, black, TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, v ? 2 : 8, uint8_t(v), 4, 0); }},
      {"gamma adjustment alone", 2,
       [&](Held& h, int v) {
         return pre(h, gamma_only, TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, v ? 16 : 8, uint8_t(v), v ? 16 : 8, 0);
       }},
      {"named colourants painted", 2,
       [&](Held& h, int v) {
         return misc(h, inks, tints.csd(), v ? 16 : 8, uint8_t(v), 0, lut.csd(), v ? 8 : 16, uint8_t(v), uint8_t(v));
       }},
  };
  for (const Maker& s : setups)
    for (int v = 0; v < s.variants; ++v) {
      SCOPED_TRACE(std::string(s.what) + ", variant " + std::to_string(v));
      Held h;
      ASSERT_TRUE(s.make(h, v)) << TER_error_message(h.t->err);
      ASSERT_NE(h.c, nullptr);
      for (int32_t w : {1, 7, 2049, 4097})
        for (int32_t rows : {1, 3}) {
          mirror(h.c, h.t, w, rows, uint32_t(w * 31 + rows + v));
          if (HasFatalFailure()) return;
        }
    }
  // Every block the tickets, their converters and the conversions took came back.
  for (tav_cticket* t : tickets) EXPECT_TRUE(tav_cticket_release(t));
  tickets.clear();
  env->trim_cache();
  EXPECT_EQ(live(), before);
}

// Each allocation of a planar conversion that needs rows and chunks of its own fails in turn (in
// place to wider samples by scanline with gray preservation; a spot table and an attribute
// plane by scanline; a gamma adjustment and an RGB-to-gray stage ahead of the engine, whose
// intermediate planes are buffered; padded and bottom-up planes): the call fails and gives back
// what it took; the first call that meets no failure converts as the interleaved road.
TEST_F(PlanarTest, FailedAllocationsGiveBackWhatTheyTook) {
  const RoadTickets road = road_tickets();
  Profile& rgb = space(srgb());
  Profile& cmyk = space(dcmyk());
  tav_cticket* spot = ticket({.rgb = rgb.csd(), .render = cmyk.csd(), .render_bits = 8});
  ASSERT_NE(spot, nullptr);
  const uint16_t entries[] = {10, 20, 30, 0xC000, 0x9000, 0x6000, 0};
  ASSERT_TRUE(tav_cticket_set_rgb_spot_processing(spot, 0xF, 0, 0, 0, TAV_SPOT_SPACE_LAB, 1, 8, 1, entries))
      << message(spot);
  std::vector<uint8_t> map(1 + 256, TAV_OBJECT_IMAGE | 0x80);
  map[0] = 8;
  map[1] = TAV_OBJECT_TEXT;
  struct Case {
    const char* what;
    tav_cticket* t;
    uint32_t obj;
    int32_t sb;
    uint8_t alpha;
    int32_t db;
    uint8_t* map;
    Planes layout;
  };
  const Case cases[] = {
      {"in place to wider samples, gray preservation", road.to_rgb, TAV_OBJECT_IMAGE, 8, 1, 16, nullptr,
       Planes::in_place_rows},
      {"a spot table and an attribute plane", spot, TAV_OBJECT_IMAGE, 8, 0, 8, map.data(), Planes::padded},
      {"gamma adjustment then the engine", road.gamma, TAV_OBJECT_TEXT, 16, 0, 8, nullptr, Planes::bottom_up},
      {"RGB to gray through an RGB stage", road.mono, TAV_OBJECT_LINE, 8, 1, 16, nullptr, Planes::mixed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NE(k.t, nullptr);
    Held h;
    ASSERT_TRUE(pre(h, k.t, k.obj, TAV_CSD_FAMILY_RGB, k.sb, k.alpha, k.db, 1, k.map)) << message(k.t);
    const int sn = h.c->src_chans + h.c->src_extra_chans, dn = h.c->dst_chans + h.c->dst_extra_chans;
    const int32_t w = 2100, rows = 2;
    const std::vector<uint8_t> src = tight_source(sn, k.sb, w, rows, 6);
    std::vector<uint8_t> attr(size_t(w) * rows);
    for (size_t i = 0; i < attr.size(); ++i) attr[i] = uint8_t(i % 3 == 0);
    uint8_t* a = k.map ? attr.data() : nullptr;
    const int32_t in_row = int32_t((int64_t{w} * sn * k.sb + 7) / 8),
                  out_row = int32_t((int64_t{w} * dn * k.db + 7) / 8);
    std::vector<uint8_t> want(size_t(out_row) * rows + 4), in = src;
    int32_t want_gray = 0, g = 0;
    ASSERT_TRUE(tav_convert_bitmap(h.c, in.data(), want.data(), in_row, out_row, a, w, 8, w, rows, &want_gray));
    // A failed allocation first has the cache give back what nobody holds, so it starts empty.
    env->trim_cache();
    const int64_t before = live();
    for (uint64_t n = 1;; ++n) {
      PlanarBitmap p(k.layout, sn, k.sb, dn, k.db, w, rows, src);
      const uint64_t failures = TMM_test_failures(env->mem);
      TMM_test_fail_nth(env->mem, n);
      const bool ok = p.convert(h.c, &g, a, w, 8);
      const bool failed_one = TMM_test_failures(env->mem) > failures;
      TMM_test_fail_nth(env->mem, 0);
      env->trim_cache();
      EXPECT_EQ(live(), before) << n;
      if (ok) {
        EXPECT_EQ(first_difference(p.result(), want, dn, k.db, w, rows), -1) << n;
        EXPECT_EQ(g, want_gray) << n;
        if (!failed_one) break;
      } else {
        EXPECT_TRUE(failed_one) << n;
        EXPECT_EQ(k.t->err->result[0], 1u);
      }
      ASSERT_LT(n, 100u);
    }
  }
}

struct ProfileCase {
  const char* what;
  std::string src, dst;
  uint32_t family, intent;
  int in_chans, out_chans;
};

// Evenly spaced planes of profile converters, on the simple and the by-scanline operation, at 8
// and 16 bits: LittleCMS's planar formats on the same profiles, intent and flags, with the
// bytes of a plane and of a row.
TEST_F(PlanarTest, EvenlySpacedPlanesConvertAsLittleCmsPlanarFormats) {
  const ProfileCase cases[] = {
      {"sRGB to default CMYK", srgb(), dcmyk(), TAV_CSD_FAMILY_RGB, 0, 3, 4},
      {"default CMYK to sRGB", dcmyk(), srgb(), TAV_CSD_FAMILY_CMYK, 1, 4, 3},
      {"gray to sRGB", gray(), srgb(), TAV_CSD_FAMILY_GRAY, 1, 1, 3},
      {"sRGB to Adobe RGB", srgb(), adobe(), TAV_CSD_FAMILY_RGB, 0, 3, 3},
  };
  for (const ProfileCase& k : cases) {
    Profile& in = space(k.src, k.intent);
    Profile& render = space(k.dst);
    Spaces sp{.render = render.csd()};
    (k.family == TAV_CSD_FAMILY_RGB ? sp.rgb : k.family == TAV_CSD_FAMILY_CMYK ? sp.cmyk : sp.gray) = in.csd();
    tav_cticket* t = ticket(sp);
    ASSERT_NE(t, nullptr);
    for (int bits : {8, 16})
      for (uint8_t gray_test : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(bits) + " bits" + (gray_test ? ", by scanline" : ""));
        Held h;
        ASSERT_TRUE(pre(h, t, TAV_OBJECT_IMAGE, k.family, bits, 0, bits, gray_test)) << message(t);
        EXPECT_EQ(h.c->planar_bitmap_conv,
                  gray_test ? &tav_convert_planar_bitmap_by_scanline_main : &tav_converter_planar_bitmap_simple_main);
        const cmsUInt32Number bytes = cmsUInt32Number(bits / 8);
        cmsHPROFILE ps = cht::open_file(k.src), pd = cht::open_file(k.dst);
        ASSERT_TRUE(ps && pd);
        cmsHTRANSFORM lc = cmsCreateTransform(ps, cmsFormatterForColorspaceOfProfile(ps, bytes, FALSE) | PLANAR_SH(1),
                                              pd, cmsFormatterForColorspaceOfProfile(pd, bytes, FALSE) | PLANAR_SH(1),
                                              cotest::lcms_intent(k.intent), cotest::kLcmsFlags);
        cmsCloseProfile(ps);
        cmsCloseProfile(pd);
        ASSERT_NE(lc, nullptr);
        for (int32_t w : {5, 2048, 4099}) {
          const int32_t rows = 3;
          const std::vector<uint8_t> src = tight_source(k.in_chans, bits, w, rows, uint32_t(w + bits));
          PlanarBitmap p(Planes::even, k.in_chans, bits, k.out_chans, bits, w, rows, src);
          // LittleCMS's planes: one block, the plane's rows one after the other.
          PlaneSide in_planes, out_planes;
          in_planes.lay_out(Planes::even, k.in_chans, bits, w, rows, bits, 0);
          out_planes.lay_out(Planes::even, k.out_chans, bits, w, rows, bits, 0);
          in_planes.put(src, w, rows);
          const cmsUInt32Number row_in = cmsUInt32Number(in_planes.row), row_out = cmsUInt32Number(out_planes.row);
          cmsDoTransformLineStride(lc, in_planes.planes[0], out_planes.planes[0], cmsUInt32Number(w),
                                   cmsUInt32Number(rows), row_in, row_out,
                                   cmsUInt32Number(in_planes.planes[1 % k.in_chans] - in_planes.planes[0]),
                                   cmsUInt32Number(out_planes.planes[1] - out_planes.planes[0]));
          int32_t g = 0;
          ASSERT_TRUE(p.convert(h.c, &g)) << message(t);
          EXPECT_EQ(first_difference(p.result(), out_planes.get(w, rows), k.out_chans, bits, w, rows), -1) << w;
        }
        cmsDeleteTransform(lc);
      }
  }
}

// The public operation's checks: each refusal (1, 3) writes nothing; a bitmap of no pixels
// succeeds and, tested, is gray; the caller's step arrays are never changed.
TEST_F(PlanarTest, ThePlanarOperationChecksItsPlanesStepsAndSizes) {
  Profile& in = space(srgb());
  Profile& render = space(dcmyk());
  tav_cticket* t = ticket({.rgb = in.csd(), .render = render.csd(), .render_bits = 8});
  Held h;
  ASSERT_TRUE(pre(h, t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, 8, 0, 8, 1)) << message(t);
  std::vector<uint8_t> src(64, 0x40), dst(64, 0xA5);
  struct Case {
    const char* what;
    int32_t w, h, srow, drow;
    int32_t step;      // every source step
    int32_t dst_step;  // every destination step
    int missing;       // a source plane left out, or -1
    bool in_place, ok;
    const char* message;  // the refusal's text, when refused
  };
  const Case cases[] = {
      {"negative width", -1, 1, 4, 4, 8, 8, -1, false, false, "negative"},
      {"negative height", 4, -1, 4, 4, 8, 8, -1, false, false, "negative"},
      {"a source plane missing", 4, 2, 4, 4, 8, 8, 1, false, false, "Source plane 1 is missing"},
      {"a step under a sample", 4, 2, 4, 4, 4, 8, -1, false, false, "steps by less than a sample"},
      {"a step of no whole bytes", 4, 2, 8, 4, 12, 8, -1, false, false, "steps by less than a sample"},
      {"a source stride under a plane's row", 4, 2, 3, 4, 8, 8, -1, false, false, "Source row stride"},
      {"a destination stride under a plane's row", 4, 2, 4, -3, 8, 8, -1, false, false, "Destination row stride"},
      {"in place with a plane more on one side", 4, 2, 4, 4, 8, 8, -1, true, false, "as many planes"},
      {"width 0", 0, 3, 0, 0, 8, 8, -1, false, true, nullptr},
      {"height 0 in place", 3, 0, 0, 0, 8, 8, -1, true, false, "as many planes"},
      {"negative strides of whole rows", 4, 2, -4, -4, 8, 8, -1, false, true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TER_error_clear(t->err);
    std::fill(dst.begin(), dst.end(), 0xA5);
    uint8_t* sp[kPlaneCount] = {};
    uint8_t* dp[kPlaneCount] = {};
    int32_t ss[kPlaneCount] = {}, ds[kPlaneCount] = {};
    for (int c = 0; c < 3; ++c) sp[c] = src.data() + 16 * c + (k.srow < 0 ? 4 : 0), ss[c] = k.step;
    for (int c = 0; c < 4; ++c) dp[c] = dst.data() + 16 * c + (k.drow < 0 ? 4 : 0), ds[c] = k.dst_step;
    if (k.missing >= 0) sp[k.missing] = nullptr;
    const int32_t ss_before = ss[0];
    int32_t g = 7;
    EXPECT_EQ(tav_convert_bitmap_planar(h.c, sp, k.in_place ? nullptr : dp, k.srow, k.drow, ss, ds, nullptr, 0, 0, k.w,
                                        k.h, &g),
              k.ok)
        << message(t);
    EXPECT_EQ(ss[0], ss_before);
    if (k.ok) {
      EXPECT_EQ(g, k.w * k.h == 0 ? 1 : 2);
    } else {
      EXPECT_EQ(t->err->result[0], 1u);
      EXPECT_EQ(t->err->result[1], 3u);
      EXPECT_NE(message(t).find(k.message), std::string::npos) << message(t);
      EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xA5), 64) << "nothing written";
    }
  }
  // The gray result may be left out only without a gray test.
  TER_error_clear(t->err);
  uint8_t* sp[kPlaneCount] = {src.data(), src.data() + 16, src.data() + 32};
  uint8_t* dp[kPlaneCount] = {dst.data(), dst.data() + 16, dst.data() + 32, dst.data() + 48};
  const int32_t ss[kPlaneCount] = {8, 8, 8}, ds[kPlaneCount] = {8, 8, 8, 8};
  EXPECT_FALSE(tav_convert_bitmap_planar(h.c, sp, dp, 4, 4, ss, ds, nullptr, 0, 0, 4, 1, nullptr));
  EXPECT_EQ(message(t).rfind("Grayscale testing parameter should not be NULL", 0), 0u) << message(t);
  // The call-logging wrapper converts as the operation and logs its line.
  Held plain;
  ASSERT_TRUE(pre(plain, t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, 8, 0, 8, 0)) << message(t);
  std::vector<uint8_t> again(64, 0xA5);
  std::fill(dst.begin(), dst.end(), 0xA5);
  uint8_t* dq[kPlaneCount] = {again.data(), again.data() + 16, again.data() + 32, again.data() + 48};
  ASSERT_TRUE(tav_convert_bitmap_planar(plain.c, sp, dp, 4, 4, ss, ds, nullptr, 0, 0, 4, 1, nullptr));
  ASSERT_TRUE(tav_enable_logging(inst, env->log));
  TIO_test_log_clear(env->log);
  ASSERT_TRUE(tav_convert_bitmap_planar_log2(plain.c, sp, dq, 4, 4, ss, ds, nullptr, 0, 0, 4, 1, nullptr));
  EXPECT_GE(TIO_test_log_find(env->log, "tav_convert_bitmap_planar: ret=1", 0), 0);
  ASSERT_TRUE(tav_enable_logging(inst, nullptr));
  EXPECT_EQ(dst, again);
}

// A CMY printer profile written with LittleCMS (a 2-node CLUT each way); a ticket that ignores
// colorimetric data reads no more of it than its colour space.
bool write_cmy_profile(const std::string& path) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (!h) return false;
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmyData);
  cmsSetPCS(h, cmsSigLabData);
  cmsUInt16Number to_lab[8 * 3], to_cmy[8 * 3];
  for (int i = 0; i < 8; ++i) {
    const int inks = (i & 1) + (i >> 1 & 1) + (i >> 2 & 1);
    to_lab[i * 3] = cmsUInt16Number(65535 - inks * 20000);
    to_lab[i * 3 + 1] = to_lab[i * 3 + 2] = 0x8080;
    for (int k = 0; k < 3; ++k) to_cmy[i * 3 + k] = cmsUInt16Number(65535 - to_lab[i * 3]);
  }
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {lin, lin, lin};
  auto lut = [&](const cmsUInt16Number* table) {
    cmsPipeline* p = cmsPipelineAlloc(nullptr, 3, 3);
    if (p && !(cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves)) &&
               cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 3, table)) &&
               cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves)))) {
      cmsPipelineFree(p);
      p = nullptr;
    }
    return p;
  };
  cmsPipeline* a2b = lut(to_lab);
  cmsPipeline* b2a = lut(to_cmy);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  const bool ok = lin && a2b && b2a && desc && cmsMLUsetASCII(desc, "en", "US", "tav test CMY") &&
                  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc) &&
                  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) && cmsWriteTag(h, cmsSigAToB0Tag, a2b) &&
                  cmsWriteTag(h, cmsSigBToA0Tag, b2a) && cmsSaveProfileToFile(h, path.c_str());
  if (desc) cmsMLUfree(desc);
  if (a2b) cmsPipelineFree(a2b);
  if (b2a) cmsPipelineFree(b2a);
  if (lin) cmsFreeToneCurve(lin);
  cmsCloseProfile(h);
  return ok;
}

// CMY handled as CMYK (a CMY source of a ticket that ignores colorimetric data) only takes the
// planar road: each pixel gains a black of zero, the alpha plane after it; into a CMYK render
// space the inks come through as they are with that black, into RGB as the colour road
// converts them; at 8 and 16 bits and packed samples that start inside bytes.
TEST_F(PlanarTest, CmyHandledAsCmykGainsABlackOfZero) {
  const std::string path = env->dir + "/cmy.icc";
  ASSERT_TRUE(write_cmy_profile(path));
  Profile& cmy = space(path);
  ASSERT_EQ(cmy.format, uint32_t(TAV_CS_FORMAT_CMY));
  Profile& to_cmyk = space(dcmyk());
  Profile& to_rgb = space(srgb());
  for (Profile* render : {&to_cmyk, &to_rgb}) {
    tav_cticket* t = ticket({.render = render->csd()});
    ASSERT_TRUE(tav_cticket_set_ignore_colorimetric_data(t, 1)) << message(t);
    for (int bits : {4, 8, 16})
      for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(render->path + ", " + std::to_string(bits) + " bits" + (alpha ? ", alpha" : ""));
        Held h;
        // Into CMYK the alpha changes (the same space at the same depth needs no converter).
        const uint8_t dst_alpha = render == &to_cmyk ? uint8_t(!alpha) : alpha;
        ASSERT_TRUE(misc(h, t, cmy.csd(), bits, alpha, 0, render->csd(), bits, dst_alpha, 1)) << message(t);
        ASSERT_NE(h.c, nullptr);
        ASSERT_EQ(h.c->src_format, int32_t(TAV_CS_FORMAT_ALTERNATE));
        for (int32_t w : {3, 2049}) expect_as_colour_road(h.c, w, 2, uint32_t(w + bits));
        if (render != &to_cmyk) continue;
        // The inks as they are, a black of 0, the alpha added opaque or dropped.
        const int sn = 3 + alpha, dn = 4 + dst_alpha;
        const std::vector<uint8_t> src = tight_source(sn, bits, 9, 1, 3);
        PlanarBitmap p(Planes::apart, sn, bits, dn, bits, 9, 1, src);
        int32_t g = 0;
        ASSERT_TRUE(p.convert(h.c, &g)) << message(t);
        const std::vector<uint8_t> out = p.result();
        for (int32_t x = 0; x < 9; ++x) {
          for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sample_at(out.data(), x * dn + k, bits), sample_at(src.data(), x * sn + k, bits));
          EXPECT_EQ(sample_at(out.data(), x * dn + 3, bits), 0u);
          if (dst_alpha) {
            EXPECT_EQ(sample_at(out.data(), x * dn + 4, bits), uint32_t(bits == 16 ? 65535 : (1 << bits) - 1));
          }
        }
      }
  }
}

// A source of colour channels and named channels converts its colour through its base transform
// and adds the colourants on top, which only the planar road does: every pixel as the colour
// road makes it, the alpha after the named planes.
TEST_F(PlanarTest, ColourAndNamedChannelsPaintAsTheColourRoad) {
  Profile& render = space(env->written.cmyk_lut);
  Profile& rgb = space(srgb());
  const OneInk ink(rgb);
  for (int bits : {16, 32})
    for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(std::to_string(bits) + " bits" + (alpha ? ", alpha" : ""));
      tav_cticket* t = painting({.render = render.csd(), .render_bits = uint32_t(bits), .render_alpha = alpha});
      ASSERT_NE(t, nullptr);
      Held h;
      ASSERT_TRUE(misc(h, t, rgb.csd(), bits, alpha, 0, render.csd(), bits, alpha, 1)) << message(t);
      ASSERT_NE(h.c->base_transform, nullptr);
      ASSERT_EQ(h.c->named_count, 1);
      for (int32_t w : {5, 2050}) expect_as_colour_road(h.c, w, 2, uint32_t(w + bits + alpha));
    }
}

// Packed samples with a named channel go to the planar road as planes that start inside bytes:
// the colour step and the named colourant write their samples at those bit offsets, sample for
// sample as the same pixels in planes of their own (which start on bytes), the bytes after each
// row kept.  (Below 8 bits the colour road's single colours take another precision, so it is
// no oracle here.)
TEST_F(PlanarTest, PackedSamplesWithNamedChannelsKeepTheirBitOffsets) {
  Profile& render = space(env->written.cmyk_lut);
  Profile& rgb = space(srgb());
  const OneInk ink(rgb);
  struct Case {
    const char* what;
    int32_t sb, db;
    uint8_t alpha;
  };
  const Case cases[] = {
      {"4 to 2 bits", 4, 2, 0},       {"2 to 4 bits, alpha", 2, 4, 1}, {"4 bits", 4, 4, 0},
      {"8 to 1 bit, alpha", 8, 1, 1}, {"1 to 16 bits", 1, 16, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    tav_cticket* t = painting({.render = render.csd()});
    ASSERT_NE(t, nullptr);
    Held h;
    h.t = t;
    ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, rgb.csd(), k.sb, k.alpha, 0, render.csd(), k.db, k.alpha,
                                        0, 1, nullptr, &h.identical, &h.c))
        << message(t);
    ASSERT_NE(h.c, nullptr);
    ASSERT_EQ(h.c->src_extra_chans, 1);
    ASSERT_EQ(h.c->named_count, 1);
    const int sn = 3 + 1 + k.alpha, dn = 4 + k.alpha;
    for (int32_t w : {5, 2051}) {
      const int32_t rows = 2;
      std::vector<uint8_t> src = tight_source(sn, k.sb, w, rows, uint32_t(w + k.sb));
      const int64_t in_row = (int64_t{w} * sn * k.sb + 7) / 8, out_row = (int64_t{w} * dn * k.db + 7) / 8;
      PlanarBitmap p(Planes::apart, sn, k.sb, dn, k.db, w, rows, src);
      int32_t gp = 0, gi = 0;
      ASSERT_TRUE(p.convert(h.c, &gp)) << message(t);
      const std::vector<uint8_t> want = p.result();
      // A byte of 0x5A after each row stays.
      std::vector<uint8_t> in(size_t(in_row + 1) * rows, 0x5A), out(size_t(out_row + 1) * rows, 0x5A);
      for (int32_t y = 0; y < rows; ++y)
        std::memcpy(&in[size_t(y * (in_row + 1))], &src[size_t(y * in_row)], size_t(in_row));
      ASSERT_TRUE(tav_convert_bitmap(h.c, in.data(), out.data(), int32_t(in_row + 1), int32_t(out_row + 1), nullptr, 0,
                                     0, w, rows, &gi))
          << message(t);
      std::vector<uint8_t> got(want.size(), 0);
      for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(&got[size_t(y * out_row)], &out[size_t(y * (out_row + 1))], size_t(out_row));
        EXPECT_EQ(out[size_t(y * (out_row + 1) + out_row)], 0x5A) << "row " << y;
      }
      EXPECT_EQ(first_difference(got, want, dn, k.db, w, rows), -1) << w;
      EXPECT_EQ(gi, gp);
    }
  }
}

}  // namespace
}  // namespace cvt
