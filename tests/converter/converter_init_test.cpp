// The five converter initialisers over tickets of real profiles, analytical and device spaces:
// the transforms they build convert as LittleCMS does on the same profiles and intent, the
// identity shortcut with the ticket's identification table, the retries with the errors they
// keep, the render-space kinds without and with an output space, the intents of override and
// misc converters, the operations chosen, every failed allocation leaving nothing behind, and
// the transforms of later layers failing with a message that names them.
#include <algorithm>
#include <cstring>
#include <functional>

#include "conv_fixture.h"
#include "noncolorimetric/tnc_converter.h"
#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"
#include "tav-converter/tav-converter/tav_converter_color.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-converter/tav-transform/tav_transform_separation.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_memory.h"

namespace cvt {
namespace {

class ConverterTest : public ConvTest {
 protected:
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string adobe() const { return fixture(TAV_FIXTURE_ADOBE_RGB); }
  std::string gray() const { return fixture(TAV_FIXTURE_GRAY); }
  std::string lut() const { return env->written.cmyk_lut; }
  std::string dcmyk() const { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }

  // A pre-render converter of a family and object type between 16-bit sides.
  bool pre(Held& h, tav_cticket* t, uint32_t family, uint32_t obj = TAV_OBJECT_IMAGE, int32_t in_bits = 16,
           int32_t out_bits = 16, uint8_t gray_test = 0) {
    h.t = t;
    return tav_converter_init_pre_render(t, obj, family, nullptr, in_bits, 0, 0, out_bits, gray_test, nullptr,
                                         &h.identical, &h.c);
  }
};

TEST_F(ConverterTest, EveryKindConvertsAsLittleCmsOnTheSameProfiles) {
  struct Case {
    const char* what;
    std::string src, dst;
    uint32_t intent;
    int in_chans, out_chans, kind;
    std::function<bool(Held&)> make;
  };
  Profile& s0 = space(srgb(), 0);
  Profile& a1 = space(adobe(), 1);
  Profile& a2 = space(adobe(), 2);
  Profile& g1 = space(gray(), 1);
  Profile& k3 = space(dcmyk(), 3);
  Profile& lut_render = space(lut());
  Profile& adobe_render = space(adobe());
  Profile& dcmyk_render = space(dcmyk());
  tav_cticket* rgb_to_lut = ticket({.gray = g1.csd(), .rgb = s0.csd(), .render = lut_render.csd()});
  tav_cticket* rgb_to_dcmyk = ticket({.rgb = a2.csd(), .render = dcmyk_render.csd()});
  tav_cticket* cmyk_to_adobe = ticket({.cmyk = k3.csd(), .render = adobe_render.csd()});
  tav_cticket* render_srgb = ticket({.render = s0.csd(), .output = dcmyk_render.csd()});
  tav_cticket* render_adobe = ticket({.render = a1.csd(), .output = lut_render.csd()});
  const Case cases[] = {
      {"pre-render sRGB image to the CMYK LUT profile, perceptual", srgb(), lut(), 0, 3, 4, TAV_CONV_PRE_RENDER,
       [&](Held& h) { return pre(h, rgb_to_lut, 1); }},
      {"pre-render gray text to the CMYK LUT profile, relative", gray(), lut(), 1, 1, 4, TAV_CONV_PRE_RENDER,
       [&](Held& h) { return pre(h, rgb_to_lut, 0, TAV_OBJECT_TEXT); }},
      {"pre-render Adobe RGB graphics to default CMYK, saturation", adobe(), dcmyk(), 2, 3, 4, TAV_CONV_PRE_RENDER,
       [&](Held& h) { return pre(h, rgb_to_dcmyk, 1, TAV_OBJECT_GRAPHICS); }},
      {"pre-render default CMYK line art to Adobe RGB, absolute", dcmyk(), adobe(), 3, 4, 3, TAV_CONV_PRE_RENDER,
       [&](Held& h) { return pre(h, cmyk_to_adobe, 2, TAV_OBJECT_LINE); }},
      {"override Adobe RGB to the CMYK LUT render space, relative", adobe(), lut(), 1, 3, 4,
       TAV_CONV_PRE_RENDER_OVERRIDE,
       [&](Held& h) {
         h.t = rgb_to_lut;
         return tav_converter_init_pre_render_override(rgb_to_lut, a1.csd(), TAV_OBJECT_IMAGE, 16, 0, 0, 16, 0, 0, 0,
                                                       nullptr, &h.identical, &h.c);
       }},
      {"in-render sRGB render space to the CMYK LUT render space", srgb(), lut(), 0, 3, 4, TAV_CONV_IN_RENDER,
       [&](Held& h) {
         h.t = render_srgb;
         return tav_converter_init_in_render(render_srgb, rgb_to_lut, 0, nullptr, &h.identical, &h.c);
       }},
      {"post-render Adobe RGB to the CMYK LUT output space, relative", adobe(), lut(), 1, 3, 4, TAV_CONV_POST_RENDER,
       [&](Held& h) {
         h.t = render_adobe;
         return tav_converter_init_post_render(render_adobe, 0, nullptr, &h.identical, &h.c);
       }},
      {"post-render sRGB to default CMYK, perceptual", srgb(), dcmyk(), 0, 3, 4, TAV_CONV_POST_RENDER,
       [&](Held& h) {
         h.t = render_srgb;
         return tav_converter_init_post_render(render_srgb, 0, nullptr, &h.identical, &h.c);
       }},
      {"misc gray to Adobe RGB, relative", gray(), adobe(), 1, 1, 3, TAV_CONV_MISC,
       [&](Held& h) {
         h.t = rgb_to_lut;
         return tav_converter_init_misc(rgb_to_lut, TAV_OBJECT_TEXT, g1.csd(), 16, 0, 0, adobe_render.csd(), 16, 0, 0,
                                        0, nullptr, &h.identical, &h.c);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Held h;
    ASSERT_TRUE(c.make(h)) << message(h.t);
    ASSERT_NE(h.c, nullptr);
    EXPECT_EQ(h.identical, 0);
    EXPECT_EQ(h.c->kind, c.kind);
    ASSERT_NE(h.c->base_transform, nullptr);
    EXPECT_GE(h.c->base_transform->engine_comp, 0);
    EXPECT_EQ(lcms_differences(h.c, c.src, c.dst, c.intent, c.in_chans, c.out_chans), 0);
  }
}

// An RGB object on a gray render space with an RGB-to-gray space: the colour transforms end in
// that RGB space, and the gray comes from the weights.
TEST_F(ConverterTest, RgbToGrayConvertsIntoTheTicketsRgbSpaceFirst) {
  Profile& rgb = space(srgb(), 1);
  Profile& device_rgb = space(adobe());
  Profile& render = space(gray());
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(t, device_rgb.csd(), 0, 1, 2, 0));
  Held h;
  ASSERT_TRUE(pre(h, t, 1, TAV_OBJECT_LINE)) << message(t);
  ASSERT_NE(h.c, nullptr);
  ASSERT_NE(h.c->rgb2mono_transform, nullptr);
  float weights[3];
  ASSERT_TRUE(tav_transform_rgb2mono_get_coef(1, weights));
  EXPECT_EQ(std::memcmp(h.c->rgb2mono_transform->weights, weights, sizeof weights), 0);
  EXPECT_EQ(h.c->dst_chans, 1);
  EXPECT_EQ(lcms_differences(h.c, srgb(), adobe(), 1, 3, 3), 0);
}

// An RGB-to-gray CSD that is not an RGB space (a CMYK profile, device CMYK: a driver's mistake,
// or what a serialised ticket says) makes no RGB stage: the converter converts to gray as on a
// ticket without one, and its bitmaps, in buffers of their exact size, come out the same.
TEST_F(ConverterTest, AnRgbToGrayCsdThatIsNoRgbSpaceMakesNoRgbStage) {
  Profile& rgb = space(srgb(), 1);
  Profile& render = space(gray());
  Profile& cmyk = space(dcmyk());
  MemCsd& device_cmyk = device(TAV_CSD_TNC_CMYK);
  auto bitmap = [](tav_converter* c) {
    const int32_t w = 37, h = 2;
    std::vector<uint8_t> src(size_t(w) * h * 6), dst(size_t(w) * h * 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 29 + 7);
    EXPECT_TRUE(tav_convert_bitmap(c, src.data(), dst.data(), w * 6, w * 2, nullptr, 0, 0, w, h, nullptr));
    return dst;
  };
  Held plain;
  ASSERT_TRUE(pre(plain, ticket({.rgb = rgb.csd(), .render = render.csd()}), 1, TAV_OBJECT_LINE));
  ASSERT_NE(plain.c, nullptr);
  const std::vector<uint8_t> want = bitmap(plain.c);
  for (CsdPointer* not_rgb : {cmyk.csd(), device_cmyk.csd()}) {
    tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
    ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(t, not_rgb, 0, 1, 2, 0));
    Held h;
    ASSERT_TRUE(pre(h, t, 1, TAV_OBJECT_LINE)) << message(t);
    ASSERT_NE(h.c, nullptr);
    EXPECT_EQ(h.c->rgb2mono_transform, nullptr);
    EXPECT_EQ(bitmap(h.c), want);
  }
}

// Device spaces convert without the engine; a device source with a profile render space drops
// the render space's colorimetric data in the first attempt, and converts as into its device
// space.
TEST_F(ConverterTest, DeviceSpacesConvertWithoutColorimetry) {
  MemCsd& rgb = device(TAV_CSD_TNC_RGB);
  MemCsd& rgb_render = device(TAV_CSD_TNC_RGB);
  MemCsd& cmyk_render = device(TAV_CSD_TNC_CMYK);
  Profile& lut_render = space(lut());
  tav_cticket* same = ticket({.rgb = rgb.csd(), .render = rgb_render.csd()});
  tav_cticket* to_device = ticket({.rgb = rgb.csd(), .render = cmyk_render.csd()});
  tav_cticket* to_profile = ticket({.rgb = rgb.csd(), .render = lut_render.csd()});

  // The same device space at another depth: only the samples widen.
  Held widen;
  ASSERT_TRUE(pre(widen, same, 1, TAV_OBJECT_IMAGE, 8, 16)) << message(same);
  ASSERT_NE(widen.c, nullptr);
  ASSERT_NE(widen.c->base_transform, nullptr);
  EXPECT_EQ(widen.c->base_transform->engine_comp, -1);

  Held device_cmyk, profile_cmyk;
  ASSERT_TRUE(pre(device_cmyk, to_device, 1, TAV_OBJECT_IMAGE, 8, 16)) << message(to_device);
  TER_error_clear(to_profile->err);
  ASSERT_TRUE(pre(profile_cmyk, to_profile, 1, TAV_OBJECT_IMAGE, 8, 16)) << message(to_profile);
  EXPECT_EQ(TER_error_code(to_profile->err), 0u) << "converted in the first attempt: " << message(to_profile);
  ASSERT_NE(profile_cmyk.c->base_transform, nullptr);
  EXPECT_EQ(profile_cmyk.c->base_transform->engine_comp, -1);
  EXPECT_EQ(profile_cmyk.c->dst_format, int32_t(TAV_CS_FORMAT_CMYK));

  for (uint32_t v : {0u, 1u, 0x12u, 0x80u, 0xC3u, 0xFFu}) {
    tbc_color in{}, w{}, want{}, d{}, p{};
    in.count = 3;
    in.bits = 8;
    in.v[1] = uint16_t(v);
    in.v[2] = uint16_t(255 - v);
    in.v[3] = uint16_t(v / 2);
    ASSERT_TRUE(tav_transform_color(widen.c->base_transform, &in, &w));
    tbc_color copy = in;
    ASSERT_TRUE(TNC_convert_color(&copy, &want, TAV_CSD_TNC_RGB, TAV_CSD_TNC_RGB, 0, 0, 0, 16, nullptr));
    EXPECT_EQ(std::memcmp(w.v, want.v, sizeof w.v), 0) << v;
    EXPECT_EQ(w.v[1], uint16_t(v * 257));
    ASSERT_TRUE(tav_transform_color(device_cmyk.c->base_transform, &in, &d));
    ASSERT_TRUE(tav_transform_color(profile_cmyk.c->base_transform, &in, &p));
    EXPECT_EQ(d.count, 4);
    EXPECT_EQ(std::memcmp(&d, &p, sizeof d), 0) << v;
  }
}

// The ticket's RGB gamma adjustment is applied once: by the first stage of the colour
// transforms when that stage is analytical sRGB and took the table, else by the roads (so also
// for analytical sRGB into a profile, which the engine matches from its matrix-shaper profile as
// it matches a tagged image).
TEST_F(ConverterTest, GammaAdjustmentIsAppliedOnce) {
  MemCsd& an_srgb = analytical(TAV_AN_CS_SRGB);
  MemCsd& an_adobe = analytical(TAV_AN_CS_ADOBE_RGB);
  Profile& icc_srgb = space(srgb());
  Profile& icc_adobe = space(adobe());
  const struct {
    const char* what;
    CsdPointer *src, *render;
    bool in_stage;
  } cases[] = {
      {"analytical sRGB source", an_srgb.csd(), an_adobe.csd(), true},
      {"profile sRGB source", icc_srgb.csd(), icc_adobe.csd(), false},
      {"analytical sRGB source into a profile", an_srgb.csd(), icc_adobe.csd(), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tav_cticket* plain = ticket({.rgb = k.src, .render = k.render});
    tav_cticket* adjusted = ticket({.rgb = k.src, .render = k.render});
    ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(adjusted, 1, 0, 1.8f, 1.8f, 1.8f, 1.8f));
    Held p, g;
    ASSERT_TRUE(pre(p, plain, 1)) << message(plain);
    ASSERT_TRUE(pre(g, adjusted, 1)) << message(adjusted);
    EXPECT_EQ(p.c->gamma_transform, nullptr);
    ASSERT_NE(g.c->gamma_transform, nullptr);
    EXPECT_EQ(g.c->gamma_transform->in_first_stage, k.in_stage ? 1 : 0);
    // The roads run the table over the samples only when no stage has taken it.
    EXPECT_EQ(g.c->gamma_step, k.in_stage ? nullptr : g.c->gamma_transform);
    int differ = 0;
    for (uint32_t v = 0; v <= 0xFFFF; v += 0x0FFF) {
      tbc_color in{}, a{}, b{};
      in.count = 3;
      in.bits = 16;
      in.v[1] = uint16_t(v), in.v[2] = uint16_t(v / 3), in.v[3] = uint16_t(0xFFFF - v);
      ASSERT_TRUE(tav_transform_color(p.c->base_transform, &in, &a));
      ASSERT_TRUE(tav_transform_color(g.c->base_transform, &in, &b));
      differ += std::memcmp(&a, &b, sizeof a) != 0;
    }
    // A stage that took the table converts differently; otherwise the colour transforms are
    // those of the ticket without the adjustment.
    if (k.in_stage)
      EXPECT_GT(differ, 0);
    else
      EXPECT_EQ(differ, 0);
  }
}

// An input space that is the render space needs no converter; the ticket remembers it, and a
// request at another depth only changes the depth.
TEST_F(ConverterTest, IdentityShortcutAndTheTicketsIdentificationTable) {
  Profile& in = space(srgb());
  Profile& render = space(srgb());
  Profile& other = space(adobe());
  tav_cticket* t = ticket({.rgb = in.csd(), .cmyk = nullptr, .render = render.csd()});
  int32_t known = -1;
  ASSERT_TRUE(tav_converter_cache_get_csd_identicifation(t, 1, TAV_OBJECT_IMAGE, &known));
  EXPECT_EQ(known, 0);
  Held same;
  ASSERT_TRUE(pre(same, t, 1)) << message(t);
  EXPECT_EQ(same.identical, 1);
  EXPECT_EQ(same.c, nullptr);
  ASSERT_TRUE(tav_converter_cache_get_csd_identicifation(t, 1, TAV_OBJECT_IMAGE, &known));
  EXPECT_EQ(known, 2);
  // At 8 bits out: a converter whose stages are the spaces without their colorimetric data.
  Held narrow;
  ASSERT_TRUE(pre(narrow, t, 1, TAV_OBJECT_IMAGE, 16, 8)) << message(t);
  ASSERT_NE(narrow.c, nullptr);
  ASSERT_NE(narrow.c->base_transform, nullptr);
  EXPECT_EQ(narrow.c->base_transform->engine_comp, -1);
  tbc_color c{}, out{};
  c.count = 3;
  c.bits = 16;
  c.v[1] = 0xABCD, c.v[2] = 0x1234, c.v[3] = 0x00FF;
  ASSERT_TRUE(tav_transform_color(narrow.c->base_transform, &c, &out));
  EXPECT_EQ((std::vector<int>{out.bits, out.v[1], out.v[2], out.v[3]}), (std::vector<int>{8, 0xAB, 0x12, 0x00}));
  // What the table says is taken without comparing again.
  tav_cticket* t2 = ticket({.rgb = other.csd(), .render = render.csd()});
  ASSERT_TRUE(tav_converter_cache_set_csd_identification(t2, 1, TAV_OBJECT_TEXT, 2, 1));
  Held told;
  ASSERT_TRUE(pre(told, t2, 1, TAV_OBJECT_TEXT)) << message(t2);
  EXPECT_EQ(told.identical, 1);
}

// A first attempt that fails leaves its error in the ticket's record when a later one succeeds.
TEST_F(ConverterTest, RetriesKeepTheErrorsOfFailedAttempts) {
  Profile& alt = space(srgb());
  Profile& process = space(srgb());
  Profile& render = space(lut());
  // DeviceN inks of more samples than a plane table holds: the DeviceN transform is refused.
  Csd d{};
  d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
  d.csd_NumBaseChans = 4;
  d.csd_NumNamedChans = 8;
  d.csd_HasAlternate = 1;
  CsdPointer device_n{};
  device_n.cp_Csd = &d;
  device_n.cp_Alternate = alt.csd();
  device_n.cp_ProcessCsd = process.csd();
  tav_cticket* t = ticket({.render = render.csd()});
  auto misc = [&](Held& h) {
    h.t = t;
    return tav_converter_init_misc(t, TAV_OBJECT_IMAGE, &device_n, 16, 0, 0, render.csd(), 16, 0, 0, 0, nullptr,
                                   &h.identical, &h.c);
  };
  Held h;
  ASSERT_TRUE(misc(h)) << message(t);
  ASSERT_NE(h.c, nullptr);
  EXPECT_EQ(h.c->device_n_transform, nullptr);
  EXPECT_NE(message(t).find("more samples than a plane table"), std::string::npos) << message(t);
  EXPECT_EQ(lcms_differences(h.c, srgb(), lut(), 0, 3, 4), 0);
  // Without an alternate every attempt fails on the DeviceN transform.
  d.csd_HasAlternate = 0;
  device_n.cp_Alternate = nullptr;
  Held none;
  EXPECT_FALSE(misc(none));
  EXPECT_EQ(none.c, nullptr);
  EXPECT_NE(message(t).find("more samples than a plane table"), std::string::npos) << message(t);
}

TEST_F(ConverterTest, PreRenderRequestsItCannotServe) {
  Profile& rgb = space(srgb());
  Profile& render = space(lut());
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
  tav_separation separation{};
  const struct {
    const char* what;
    uint32_t obj, family;
    tav_separation* separation;
    int32_t bits;
    const char* error;  // null: refused without a text of its own
  } cases[] = {
      {"family 4", TAV_OBJECT_IMAGE, 4, nullptr, 16, "Invalid Input Object Family"},
      {"a separation of the RGB family", TAV_OBJECT_IMAGE, 1, &separation, 16,
       "Invalid Separation color space family."},
      {"object type 3", 3, 1, nullptr, 16, nullptr},
      {"object type 16", 16, 1, nullptr, 16, nullptr},
      {"a family without an input space", TAV_OBJECT_IMAGE, 2, nullptr, 16,
       "Colour Ticket not initialised for pre-render conversion"},
      {"7-bit samples", TAV_OBJECT_IMAGE, 1, nullptr, 7, "Invalid bit depth for converter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TER_error_set(t->err, 9, 9, 1, "before");
    uint8_t identical = 7;
    tav_converter* out = reinterpret_cast<tav_converter*>(&identical);
    EXPECT_FALSE(tav_converter_init_pre_render(t, c.obj, c.family, c.separation, c.bits, 0, 0, 16, 0, nullptr,
                                               &identical, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(identical, 0);
    if (c.error) {
      EXPECT_EQ(TER_error_code(t->err), 1u);
      EXPECT_EQ(t->err->result[1], 3u);
      EXPECT_NE(message(t).find(c.error), std::string::npos) << message(t);
    } else {
      EXPECT_NE(message(t).find("before"), std::string::npos) << message(t);
    }
  }
  for (tav_converter* slot : t->converter_cache) EXPECT_EQ(slot, nullptr);
}

TEST_F(ConverterTest, OtherInitialisersRefuseMissingArguments) {
  Profile& rgb = space(srgb());
  Profile& render = space(lut());
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
  uint8_t identical = 0;
  tav_converter* out = nullptr;
  const struct {
    const char* what;
    std::function<bool()> call;
    const char* error;  // null: refused without a text of its own
  } cases[] = {
      {"override without a CSD",
       [&] {
         return tav_converter_init_pre_render_override(t, nullptr, TAV_OBJECT_TEXT, 8, 0, 0, 8, 0, 0, 0, nullptr,
                                                       &identical, &out);
       },
       "Override CSD is missing"},
      {"misc without a target",
       [&] {
         return tav_converter_init_misc(t, TAV_OBJECT_TEXT, rgb.csd(), 8, 0, 0, nullptr, 8, 0, 0, 0, nullptr,
                                        &identical, &out);
       },
       "Misc converter CSD is missing"},
      {"misc for object type 3",
       [&] {
         return tav_converter_init_misc(t, 3, rgb.csd(), 8, 0, 0, render.csd(), 8, 0, 0, 0, nullptr, &identical, &out);
       },
       nullptr},
      {"in-render without a second ticket",
       [&] { return tav_converter_init_in_render(t, nullptr, 0, nullptr, &identical, &out); },
       "In-render converter needs a second colour ticket"},
      {"no place for the converter", [&] { return tav_converter_init_post_render(t, 0, nullptr, &identical, nullptr); },
       "Converter initialisation has nowhere to put its result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TER_error_set(t->err, 9, 9, 1, "before");
    EXPECT_FALSE(c.call());
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(message(t).find(c.error ? c.error : "before"), std::string::npos) << message(t);
  }
  EXPECT_FALSE(tav_converter_init_post_render(nullptr, 0, nullptr, &identical, &out));
}

// The caller's separation record is never changed, also when forced ignore drops the colourant
// name for the attempts.
TEST_F(ConverterTest, ForcedIgnoreKeepsTheCallersSeparationRecord) {
  Profile& render = space(lut());
  char ink[] = "Alpha Warm Red CV";
  tav_cticket* t = ticket({.named = named_channels({ink}).csd(), .render = render.csd()});
  ASSERT_TRUE(tav_cticket_set_ignore_colorimetric_data(t, 1));
  tav_separation separation{};
  separation.name = ink;
  const tav_separation before = separation;
  uint8_t identical = 0;
  tav_converter* out = nullptr;
  EXPECT_FALSE(
      tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 3, &separation, 8, 0, 0, 8, 0, nullptr, &identical, &out));
  EXPECT_EQ(std::memcmp(&separation, &before, sizeof before), 0);
  EXPECT_EQ(separation.name, ink);
  EXPECT_FALSE(tav_converter_init_pre_render_with_ignore_flag(t, TAV_OBJECT_IMAGE, 3, &separation, 8, 0, 0, 8, 0,
                                                              nullptr, &identical, &out, 1, 0, 0));
  EXPECT_EQ(separation.name, ink);
}

TEST_F(ConverterTest, RenderSpaceKindsFindNothingToDoOrRefuseAMissingOutputSpace) {
  Profile& render = space(srgb());
  Profile& same = space(srgb());
  Profile& lut_render = space(lut());
  struct Case {
    const char* what;
    Spaces spaces;
    bool ok, identical;
    const char* error;
  };
  const Case cases[] = {
      {"no output space, the same format", {.render = render.csd(), .output_bits = 16}, true, true, nullptr},
      {"no output space, another depth",
       {.render = render.csd(), .output_bits = 8},
       false,
       false,
       "Colour Ticket not initialised for post-render conversion"},
      {"no output space, another alpha",
       {.render = render.csd(), .output_alpha = 1},
       false,
       false,
       "Colour Ticket not initialised for post-render conversion"},
      {"the render profile as output, the same format",
       {.render = render.csd(), .output = same.csd()},
       true,
       true,
       nullptr},
      {"the render profile as output at 8 bits",
       {.render = render.csd(), .output = same.csd(), .output_bits = 8},
       true,
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tav_cticket* t = ticket(c.spaces);
    Held h;
    h.t = t;
    EXPECT_EQ(tav_converter_init_post_render(t, 0, nullptr, &h.identical, &h.c), c.ok) << message(t);
    EXPECT_EQ(h.identical, c.identical ? 1 : 0);
    EXPECT_EQ(h.c != nullptr, c.ok && !c.identical);
    if (c.error) {
      EXPECT_EQ(TER_error_code(t->err), 1u);
      EXPECT_EQ(t->err->result[1], 3u);
      EXPECT_NE(message(t).find(c.error), std::string::npos) << message(t);
    }
  }
  // In-render between equal render spaces: nothing to do; with another premultiply flag the
  // spaces are not compared and a converter is made.
  tav_cticket* a = ticket({.render = render.csd()});
  tav_cticket* b = ticket({.render = same.csd()});
  tav_cticket* b_premul = ticket({.render = same.csd(), .render_premul = 1});
  tav_cticket* b_cmyk = ticket({.render = lut_render.csd()});
  Held equal, premul, cmyk;
  ASSERT_TRUE(tav_converter_init_in_render(a, b, 0, nullptr, &equal.identical, &equal.c)) << message(a);
  EXPECT_EQ(equal.identical, 1);
  EXPECT_EQ(equal.c, nullptr);
  premul.t = a;
  ASSERT_TRUE(tav_converter_init_in_render(a, b_premul, 0, nullptr, &premul.identical, &premul.c)) << message(a);
  EXPECT_EQ(premul.identical, 0);
  ASSERT_NE(premul.c, nullptr);
  EXPECT_EQ(premul.c->kind, TAV_CONV_IN_RENDER);
  cmyk.t = a;
  ASSERT_TRUE(tav_converter_init_in_render(a, b_cmyk, 0, nullptr, &cmyk.identical, &cmyk.c)) << message(a);
  ASSERT_NE(cmyk.c, nullptr);
  EXPECT_EQ(cmyk.c->dst_chans, 4);
}

// An intent of 8 in a misc or override source means the ticket's: the intent of its input space
// of the source's family, or its standard override intent.
TEST_F(ConverterTest, OverrideAndMiscIntentsComeFromTheTicket) {
  Profile& src = space(adobe(), TAV_CSD_MAX_INTENT);
  Profile& input_absolute = space(srgb(), 3);
  Profile& target = space(dcmyk());
  Profile& render = space(dcmyk());
  tav_cticket* with_input = ticket({.rgb = input_absolute.csd(), .render = render.csd()});
  tav_cticket* without = ticket({.render = render.csd()});
  const uint32_t relative[4] = {1, 1, 1, 1};
  ASSERT_TRUE(tav_cticket_set_std_override_render_intents(without, 0, relative));
  const struct {
    const char* what;
    tav_cticket* t;
    bool override_kind;
    uint32_t intent;
  } cases[] = {
      {"misc: the input space's intent", with_input, false, 3},
      {"misc: the standard override intent", without, false, 1},
      {"override: the input space's intent", with_input, true, 3},
      {"override: the standard override intent", without, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Held h;
    h.t = c.t;
    const bool ok = c.override_kind ? tav_converter_init_pre_render_override(c.t, src.csd(), TAV_OBJECT_IMAGE, 16, 0, 0,
                                                                             16, 0, 0, 0, nullptr, &h.identical, &h.c)
                                    : tav_converter_init_misc(c.t, TAV_OBJECT_IMAGE, src.csd(), 16, 0, 0, target.csd(),
                                                              16, 0, 0, 0, nullptr, &h.identical, &h.c);
    ASSERT_TRUE(ok) << message(c.t);
    ASSERT_NE(h.c, nullptr);
    EXPECT_EQ(lcms_differences(h.c, adobe(), dcmyk(), c.intent, 3, 4), 0);
    // The two intents convert differently here, so the intent taken is the one told.
    EXPECT_GT(lcms_differences(h.c, adobe(), dcmyk(), c.intent == 3 ? 1 : 3, 3, 4, 20, false), 0);
  }
}

// The operations a converter is given, and its gray test: each pixel's gray result is the test
// applied to the converted pixel with the threshold of the destination (the ticket's RGB
// threshold for RGB, its CMY threshold for CMYK, and a gray destination always gray); without a
// gray test no gray result is asked for.
TEST_F(ConverterTest, OperationsAndTheGrayTestFollowTheConverter) {
  MemCsd& rgb = analytical(TAV_AN_CS_SRGB);
  MemCsd& rgb_render = analytical(TAV_AN_CS_SRGB);
  Profile& adobe_render = space(adobe());
  Profile& cmyk_render = space(lut());
  Profile& gray_render = space(gray());
  // The RGB input space is the RGB render space: those converters carry only the gamma
  // adjustment.
  tav_cticket* to_rgb = ticket({.rgb = rgb.csd(), .render = rgb_render.csd()});
  tav_cticket* to_rgb_black = ticket({.rgb = rgb.csd(), .render = rgb_render.csd()});
  tav_cticket* to_adobe = ticket({.rgb = rgb.csd(), .render = adobe_render.csd()});
  tav_cticket* to_cmyk = ticket({.rgb = rgb.csd(), .render = cmyk_render.csd()});
  tav_cticket* to_gray = ticket({.rgb = rgb.csd(), .render = gray_render.csd()});
  for (tav_cticket* t : {to_rgb, to_rgb_black, to_adobe, to_cmyk, to_gray}) {
    ASSERT_TRUE(tav_cticket_set_grayscale_detect_mode(t, 1, 0.125f, 0.25f));
    ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 0, 2.0f, 2.0f, 2.0f, 2.0f));
  }
  ASSERT_TRUE(tav_cticket_set_pure_black_preserve(to_rgb_black, 1, 0, 0, 0));
  const struct {
    const char* what;
    tav_cticket* t;
    uint8_t gray_test;
    float threshold;
    bool simple, pre_render_colour;
  } cases[] = {
      {"nothing per chunk", to_rgb, 0, 0.0f, true, false},
      {"RGB destination, gray test", to_adobe, 1, 0.125f, false, false},
      {"CMYK destination, gray test", to_cmyk, 1, 0.25f, false, false},
      {"gray destination, gray test", to_gray, 1, 0.0f, false, false},
      // The text entry of pure-black preservation decides for every object type.
      {"pure-black preservation of text, image object", to_rgb_black, 0, 0.0f, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Held h;
    ASSERT_TRUE(pre(h, c.t, 1, TAV_OBJECT_IMAGE, 8, 8, c.gray_test)) << message(c.t);
    ASSERT_NE(h.c, nullptr);
    // Near-neutral pixels whose converted channels cross both thresholds, so that a converter
    // testing against another threshold would answer otherwise for some of them; as one-pixel
    // bitmaps and as colours, each gray result from its own road's codes.
    const int chans = h.c->dst_chans;
    int told_apart = 0;
    for (int v = 0; v < 256; v += 5)
      for (int d : {0, 8, 24, 40, 56, 72, 96}) {
        SCOPED_TRACE(::testing::Message()
                     << "pixel " << v << " " << std::min(255, v + d) << " " << std::max(0, v - d / 2));
        uint8_t px[3] = {uint8_t(v), uint8_t(std::min(255, v + d)), uint8_t(std::max(0, v - d / 2))};
        std::vector<uint8_t> out(static_cast<size_t>(chans)), colour_out(static_cast<size_t>(chans));
        tbc_color in{}, k{};
        in.count = 3;
        in.bits = 8;
        for (int j = 0; j < 3; ++j) in.v[1 + j] = px[j];
        int32_t g = 0, colour_g = 0;
        ASSERT_TRUE(tav_convert_bitmap(h.c, px, out.data(), 3, chans, nullptr, 0, 0, 1, 1, c.gray_test ? &g : nullptr))
            << message(c.t);
        ASSERT_TRUE(tav_convert_color(h.c, &in, &k, &colour_g)) << message(c.t);
        if (!c.gray_test) continue;
        for (int j = 0; j < chans; ++j) colour_out[size_t(j)] = uint8_t(k.v[1 + j]);
        const auto colour = [&](const std::vector<uint8_t>& px, float threshold) {
          return chans > 1 && any_colour(px, chans, 8, threshold);
        };
        EXPECT_EQ(g, colour(out, c.threshold) ? 2 : 1) << "bitmap";
        EXPECT_EQ(colour_g, colour(colour_out, c.threshold) ? 2 : 1) << "colour";
        for (float other : {0.0f, 0.125f, 0.25f})
          told_apart += other != c.threshold && colour(out, other) != colour(out, c.threshold);
      }
    if (c.gray_test && chans > 1) {
      EXPECT_GT(told_apart, 0) << "the pixels do not tell the thresholds apart";
    }
    EXPECT_EQ(h.c->named_color_conv, tav_converter_convert_named_color);
    EXPECT_EQ(h.c->color_conv, c.pre_render_colour ? tav_pre_render_color_conversion : tav_simple_color_conversion);
    EXPECT_EQ(h.c->pixseq_bitmap_conv,
              c.simple ? tav_converter_pixseq_bitmap_simple : tav_convert_pixseq_bitmap_by_scanline);
    EXPECT_EQ(h.c->planar_bitmap_conv,
              c.simple ? tav_converter_planar_bitmap_simple_main : tav_convert_planar_bitmap_by_scanline_main);
    EXPECT_EQ(h.c->pixseq_scanline_conv, c.simple ? nullptr : tav_convert_pixseq_scanline_by_buffering);
    EXPECT_EQ(h.c->black_preserve[0], c.pre_render_colour ? 1 : 0);
    EXPECT_EQ(h.c->black_preserve_transform, nullptr);  // built for text objects only
    EXPECT_EQ(h.c->destroy, tav_converter_pre_render_destroy_priv);
  }
}

// A failed allocation anywhere in an initialisation leaves nothing allocated; with enough memory
// the same request succeeds.
TEST_F(ConverterTest, EveryFailedAllocationLeavesNothingBehind) {
  Profile& rgb = space(srgb());
  Profile& render = space(lut());
  Profile& output = space(dcmyk());
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd(), .output = output.csd()});
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 0, 2.2f, 2.2f, 2.2f, 2.2f));
  const struct {
    const char* what;
    std::function<bool(Held&)> make;
  } cases[] = {
      {"pre-render with gamma and gray test", [&](Held& h) { return pre(h, t, 1, TAV_OBJECT_IMAGE, 8, 16, 1); }},
      {"post-render",
       [&](Held& h) {
         h.t = t;
         return tav_converter_init_post_render(t, 1, nullptr, &h.identical, &h.c);
       }},
  };
  for (const auto& c : cases) {
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k));
      env->trim_cache();
      const int64_t before = live();
      bool ok = false;
      {
        Held h;
        const uint64_t failures = TMM_test_failures(env->mem);
        TMM_test_fail_nth(env->mem, k);
        ok = c.make(h);
        const bool failed_one = TMM_test_failures(env->mem) > failures;
        TMM_test_fail_nth(env->mem, 0);
        if (ok) {
          ASSERT_NE(h.c, nullptr);
          if (!failed_one) {
            EXPECT_GT(k, 5u) << "the sweep reached every allocation of the request";
            break;
          }
        } else {
          EXPECT_EQ(h.c, nullptr);
        }
      }
      env->trim_cache();
      EXPECT_EQ(live(), before);
      ASSERT_LT(k, 2000u);
    }
  }
}

}  // namespace
}  // namespace cvt
