// Named colours end to end over the real engine bundle: full names split into prefix, root and
// suffix; roots looked up in the named-colour profiles the tests write with LittleCMS (and in
// colord's Crayons and x11 profiles) against what LittleCMS reads from them; named colours
// through pre-render and override converters against LittleCMS from Lab D50 to the render
// profile, tinted by the stated rule; and failed allocations that leave nothing behind.
#include <functional>

#include "named_fixture.h"
#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter_color.h"
#include "tav-if/tav_call_log.h"
#include "tav/tav_if.h"

namespace cvt {
namespace {

// ---- names ---------------------------------------------------------------------------------

TEST(ColourNames, SplitIntoPrefixRootAndSuffix) {
  // For a refused name the three strings are empty, so a failed split must still write an empty
  // string into each buffer.
  struct Case {
    const char* name;
    bool ok;
    const char *prefix, *root, *suffix;
  };
  const std::string root27(27, 'r');
  // The limit is on the whole name. 2 + 27 + 2 gives 31 characters, which with the terminator just
  // fills 32 bytes. One more r gives 32 and is refused, although its root of 28 would still fit
  // the root buffer.
  const std::string longest = "P " + root27 + " S";  // 31 characters
  const std::string too_long = "P " + root27 + "r S";
  // The first word is the prefix, the last the suffix, and what lies between is the root, so fewer
  // than three words are refused. Blanks around the parts are dropped, but those inside the root
  // stay as written: "Warm \t Red" keeps its tab. A root may repeat the suffix, as Hex Orange
  // before Hex does.
  const Case cases[] = {
      {"Alpha Warm Red CV", true, "Alpha", "Warm Red", "CV"},
      {"\t Alpha  Warm \t Red   CV  ", true, "Alpha", "Warm \t Red", "CV"},
      {"A B C", true, "A", "B", "C"},
      {"Gamma Hex Orange Hex", true, "Gamma", "Hex Orange", "Hex"},
      {longest.c_str(), true, "P", root27.c_str(), "S"},
      {too_long.c_str(), false, "", "", ""},
      {"Alpha CV", false, "", "", ""},
      {"Alpha", false, "", "", ""},
      {"Alpha    ", false, "", "", ""},
      {"   ", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    char root[32], prefix[32], suffix[32];
    // Filling the root buffer with a visible byte gives the padding check below its force: a zero
    // past the terminator must then have been written by the split.
    std::memset(root, 'x', 32);
    EXPECT_EQ(tav_strip_full_name_prefix_suffix(c.name, root, prefix, suffix), c.ok);
    EXPECT_STREQ(prefix, c.prefix);
    EXPECT_STREQ(root, c.root);
    EXPECT_STREQ(suffix, c.suffix);
    // The buffers are padded with zeros to their end.
    for (const char* b : {root, prefix, suffix})
      for (size_t i = std::strlen(b); i < 32; ++i) EXPECT_EQ(b[i], '\0');
  }
  char r[32], p[32], s[32];
  EXPECT_FALSE(tav_strip_full_name_prefix_suffix(nullptr, r, p, s));
}

TEST(ColourNames, LegacyLabValuesTakeThePcsEncoding) {
  // The division truncates and the result is clamped. 0x8000 gives 32768 * 257 / 256 = 32896,
  // which is 0x8080; 0xFF00 gives exactly 65535; 0xFFFF would give 65790 and is cut to 65535. The
  // assertion stops at the first wrong entry instead of reporting thousands.
  for (uint32_t v = 0; v < 65536; ++v)
    ASSERT_EQ(tav_legacy_to_pcs_lab[v], std::min<uint32_t>(65535u, v * 257u / 256u)) << v;
  EXPECT_EQ(tav_legacy_to_pcs_lab[0x8000], 0x8080);
  EXPECT_EQ(tav_legacy_to_pcs_lab[0xFF00], 0xFFFF);
  EXPECT_EQ(tav_legacy_to_pcs_lab[0xFFFF], 0xFFFF);
}

// ---- look-up -----------------------------------------------------------------------------

TEST_F(NamedTest, LookUpFindsWhatLittleCmsReads) {
  // device_kind is the value the caller's variable must hold after the look-up, and device_count
  // is required of both the engine and LittleCMS.
  struct Case {
    std::string profile, root;
    int32_t device_kind;
    int device_count;
  };
  std::vector<Case> cases;
  for (size_t i = 0; i < tav_test_named_color_count; ++i)
    cases.push_back({w().named_cmyk, tav_test_named_colors[i].root, TAV_NAMED_DEVICE_CMYK, 4});
  for (size_t i = 0; i < tav_test_named_color_rgb_count; ++i)
    cases.push_back({w().named_rgb, tav_test_named_colors_rgb[i].root, TAV_NAMED_DEVICE_RGB, 3});
  // n-colour device values: six of them, and the device kind stays as it was.
  for (size_t i = 0; i < tav_test_named_color_6clr_count; ++i)
    cases.push_back({w().named_6clr_suffix, tav_test_named_colors_6clr[i].root, -7, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile + ": " + c.root);
    kcsProfileDescriptor desc;
    ASSERT_TRUE(tav_named_profile_descriptor(c.profile.c_str(), &desc));
    // Both kinds start at -7, which is also the expected device kind of the six-channel cases.
    // Those cases therefore pass when the look-up leaves the variable untouched, while the CMYK
    // and RGB cases need it written.
    int32_t pcs_kind = -7, device_kind = -7;
    uint8_t found = 0;
    tbc_color pcs{}, device{};
    // The return value and found answer different questions: false means that the look-up failed,
    // true with found at 0 means that the profile has no such root. Both are asserted because the
    // colours are read right after.
    ASSERT_TRUE(tav_named_color_init(inst, &desc, c.root.c_str(), &pcs_kind, &device_kind, &found, &pcs, &device));
    ASSERT_EQ(found, 1);
    const LcmsNamed want = lcms_named(c.profile, c.root);
    ASSERT_TRUE(want.found);
    EXPECT_EQ(pcs_kind, TAV_NAMED_PCS_LAB);
    EXPECT_EQ(pcs.count, 3);
    EXPECT_EQ(pcs.bits, 16);
    EXPECT_EQ(pcs.has_alpha, 0);
    // Colour channels start at v[1], since v[0] is kept for alpha. LittleCMS hands back the legacy
    // Lab encoding, so its values are converted before they are compared.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pcs.v[1 + i], v4_of_legacy(want.pcs[i])) << "PCS " << i;
    EXPECT_EQ(device_kind, c.device_kind);
    ASSERT_EQ(device.count, want.device_count);
    ASSERT_EQ(device.count, c.device_count);
    for (int i = 0; i < c.device_count; ++i) EXPECT_EQ(device.v[1 + i], want.device[i]) << "device " << i;
  }

  // Not in the profile (the engine's 1550), no named colours at all (1160), and a root longer
  // than the engine's field, which no profile can hold: looked up, not found.
  const std::string roots_too_long = std::string(32, 'W');
  // Cool Grey lives in the second Alpha profile and not in this one, and "warm red" shows that
  // roots are matched with regard to case.
  const struct {
    std::string profile, root;
  } missing[] = {
      {w().named_cmyk, "Cool Grey"},
      {w().named_cmyk, "warm red"},
      {srgb(), "Warm Red"},
      {w().named_cmyk, roots_too_long},
      {fixture(TAV_FIXTURE_CRAYONS), "No such crayon"},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.profile + ": " + m.root);
    kcsProfileDescriptor desc;
    ASSERT_TRUE(tav_named_profile_descriptor(m.profile.c_str(), &desc));
    int32_t pk = -1, dk = -1;
    // Starts at 1, so the look-up has to write the 0 itself for a root it does not find.
    uint8_t found = 1;
    tbc_color pcs{}, device{};
    EXPECT_TRUE(tav_named_color_init(inst, &desc, m.root.c_str(), &pk, &dk, &found, &pcs, &device));
    EXPECT_EQ(found, 0);
  }
  // colord's profiles hold Lab device values, which the library cannot express: a root they hold
  // fails the look-up, where a root they lack is simply not found (above).
  for (const auto& [profile, root] : {std::pair{fixture(TAV_FIXTURE_CRAYONS), "Carnation Pink"},
                                      std::pair{fixture(TAV_FIXTURE_X11_COLORS), "Crimson"}}) {
    SCOPED_TRACE(root);
    // LittleCMS must find the root first. Otherwise the failure expected below could not be told
    // from a misspelt or absent name.
    ASSERT_TRUE(lcms_named(profile, root).found);
    kcsProfileDescriptor desc;
    ASSERT_TRUE(tav_named_profile_descriptor(profile.c_str(), &desc));
    int32_t pk = -1, dk = -1;
    uint8_t found = 0;
    tbc_color pcs{}, device{};
    EXPECT_FALSE(tav_named_color_init(inst, &desc, root, &pk, &dk, &found, &pcs, &device));
    EXPECT_EQ(found, 0);
  }
  env->trim_cache();
}

// ---- the named-colour operation ----------------------------------------------------------

// Renders of the cases below: the CMYK LUT profile, sRGB, gray and ghostscript's CMYK, 4, 8 and
// 16 bits, and floats.
struct Render {
  const char* what;
  int which;  // 0 CMYK LUT, 1 sRGB, 2 gray, 3 ghostscript's default CMYK (a black above zero)
  // 32 stands for float samples, as the "CMYK float" entry shows.
  int bits;
  uint8_t alpha;
};
const Render kRenders[] = {{"CMYK 16", 0, 16, 0},           {"CMYK 8 with alpha", 0, 8, 1},
                           {"CMYK float", 0, 32, 0},        {"RGB 8", 1, 8, 0},
                           {"RGB 16 with alpha", 1, 16, 1}, {"gray 16", 2, 16, 0},
                           {"CMYK 4 with alpha", 0, 4, 1},  {"ghostscript CMYK 16", 3, 16, 0}};

TEST_F(NamedTest, NamedColoursConvertAsLittleCmsFromLabD50) {
  Profile& rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB));
  for (const Render& r : kRenders) {
    SCOPED_TRACE(r.what);
    const std::string render_path = r.which == 0   ? lut()
                                    : r.which == 1 ? srgb()
                                    : r.which == 2 ? gray()
                                                   : fixture(TAV_FIXTURE_DEFAULT_CMYK);
    Profile& render = space(render_path);
    const int32_t format = int32_t(render.format);
    // The ticket is given 8 bits for the packed 4-bit render, and the depth of 4 is asked of the
    // converter alone, in the call below.
    tav_cticket* t = ticket({.rgb = rgb.csd(),
                             .render = render.csd(),
                             .render_bits = uint32_t(r.bits == 4 ? 8 : r.bits),
                             .render_alpha = r.alpha});
    // The colour a name finds is in the first profile of the list with its prefix and suffix
    // that holds its root: "Warm Red" in both Alpha profiles, "Cool Grey" only in the second.
    profiles(t, {{w().named_6clr_suffix, 0}, {w().named_rgb, 0}, {w().named_cmyk, 0}, {w().named_cmyk_more, 0}});
    Held h;
    h.t = t;
    // The 1 after the destination depth turns the gray test on. That is why the conversions below
    // pass a gray result and expect 1 or 2 in it.
    ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 1, nullptr, 8, r.alpha, 0, r.bits, 1, nullptr,
                                              &h.identical, &h.c))
        << message(t);
    // Here profile is the one expected to answer, not one handed to the converter. The Cool Grey
    // name also carries stray blanks, so it checks both the splitting inside the conversion and
    // the step past the first Alpha profile, which matches in prefix and suffix but lacks the
    // root.
    const struct {
      std::string name, profile, root;
    } names[] = {
        {"Alpha Warm Red CV", w().named_cmyk, "Warm Red"},
        {"Alpha Process Blue CV", w().named_cmyk, "Process Blue"},
        {"Alpha Paper CV", w().named_cmyk, "Paper"},
        {"  Alpha   Cool Grey CV ", w().named_cmyk_more, "Cool Grey"},
        {"Delta Grass Green Screen", w().named_rgb, "Grass Green"},
        {"Gamma Hex Orange Hex", w().named_6clr_suffix, "Hex Orange"},
    };
    for (const auto& n : names)
      for (float tint : {1.0f, 0.5f, 0.0f, 0.25f}) {
        const std::string what = n.name + " at " + std::to_string(tint);
        tbc_color out{};
        // A stale count that the conversion has to overwrite.
        out.count = 9;
        uint8_t found = 0;
        int32_t gray = 0;
        ASSERT_TRUE(tav_convert_named_color(h.c, n.name.c_str(), &out, &found, &gray, tint)) << message(t) << n.name;
        ASSERT_EQ(found, 1) << what;
        // The last argument of expected is left out here because this ticket lists its profiles
        // with 0, which keeps device values out of play. The next test lists them with 1 and
        // passes the choice explicitly.
        const Values want = expected(n.profile, n.root, render_path, render.chans, format, r.bits, r.alpha, tint);
        expect_colour(out, want, what);
        EXPECT_TRUE(gray == 1 || gray == 2);
      }
    // A name no profile holds: success, nothing found, the colour cleared.
    for (const char* none : {"Alpha Nothing CV", "Omega Warm Red CV", "Alpha Warm Red EV"}) {
      SCOPED_TRACE(none);
      // The three names miss by root, by prefix and by suffix in turn. The colour and the found
      // flag start out dirty so that the clearing can be seen.
      tbc_color out{};
      out.count = 4;
      out.v[1] = 7;
      uint8_t found = 1;
      int32_t gray = 0;
      EXPECT_TRUE(tav_convert_named_color(h.c, none, &out, &found, &gray, 1.0f));
      EXPECT_EQ(found, 0);
      const tbc_color zero{};
      // The whole record is compared, so the count, the depth and the alpha flag must be cleared
      // along with the channel values.
      EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    }
  }
  env->trim_cache();
}

TEST_F(NamedTest, DeviceValuesServeOnlyTheirOwnDeviceSpace) {
  Profile& rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB));
  Profile& cmyk = space(lut());
  Profile& screen = space(srgb());
  const struct {
    const char* what;
    Profile* render;
    std::string name, profile, root;
    // Tells expected whether the profile's own device values are the right answer or the colour
    // has to come through Lab. It is true just where the device values and the render share a
    // colour space.
    bool device;
  } cases[] = {
      {"CMYK values to a CMYK render", &cmyk, "Alpha Rich Black CV", w().named_cmyk, "Rich Black", true},
      {"RGB values to an RGB render", &screen, "Delta Sky Screen", w().named_rgb, "Sky", true},
      {"CMYK values to an RGB render", &screen, "Alpha Rich Black CV", w().named_cmyk, "Rich Black", false},
      {"RGB values to a CMYK render", &cmyk, "Delta Sky Screen", w().named_rgb, "Sky", false},
      // Six device values are never taken for the render's: an RGB render included.
      {"six values to a CMYK render", &cmyk, "Gamma Hex Green Hex", w().named_6clr_suffix, "Hex Green", false},
      {"six values to an RGB render", &screen, "Gamma Hex Green Hex", w().named_6clr_suffix, "Hex Green", false},
  };
  for (const auto& c : cases) {
    for (int bits : {16, 8}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(bits));
      tav_cticket* t = ticket({.rgb = rgb.csd(), .render = c.render->csd(), .render_bits = uint32_t(bits)});
      // The 1 beside each path permits the use of device values. It is a permission, not an order:
      // the cases marked false must still go through Lab although they run with the same list.
      profiles(t, {{w().named_cmyk, 1}, {w().named_rgb, 1}, {w().named_6clr_suffix, 1}});
      Held h;
      h.t = t;
      ASSERT_TRUE(
          tav_converter_init_pre_render(t, TAV_OBJECT_TEXT, 1, nullptr, 8, 0, 0, bits, 0, nullptr, &h.identical, &h.c))
          << message(t);
      tbc_color out{};
      uint8_t found = 0;
      // The gray result may be null here because the converter was made without the gray test. A
      // converter made with it refuses a profile colour when the pointer is missing, as the next
      // test shows.
      ASSERT_TRUE(tav_convert_named_color(h.c, c.name.c_str(), &out, &found, nullptr, 1.0f)) << message(t);
      ASSERT_EQ(found, 1);
      const int32_t format = int32_t(c.render->format);
      expect_colour(out,
                    expected(c.profile, c.root, c.render->path, c.render->chans, format, bits, false, 1.0f, c.device),
                    c.what);
    }
  }
  env->trim_cache();
}

TEST_F(NamedTest, NamesARenderColourantHasOrThatCannotBeSplit) {
  Profile& rgb = space(srgb());
  Profile& render = space(lut());
  // The render space carries a named channel of its own.
  char ink[] = "Alpha Warm Red CV";
  // The count and the name pointer are set by hand, after which the CSD points at a local array.
  // Both have to be put back before the test returns.
  render.f->desc.csd_NumNamedChans = 1;
  render.csd()->cp_ChannelNames[0] = ink;
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd(), .render_alpha = 1});
  // The profile holds the same name as the render's colourant, so the two routes can be told
  // apart: a profile look-up would give a mix of CMYK, the colourant route gives zero CMYK and a
  // value in the ink's own channel.
  profiles(t, {{w().named_cmyk, 0}});
  Held h;
  h.t = t;
  ASSERT_TRUE(
      tav_converter_init_pre_render(t, TAV_OBJECT_TEXT, 1, nullptr, 8, 1, 0, 16, 1, nullptr, &h.identical, &h.c))
      << message(t);
  ASSERT_EQ(h.c->dst_extra_chans, 1);
  // The colourant at full tint, without a profile look-up; a tint scales it.
  tbc_color out{};
  uint8_t found = 0;
  int32_t gray = 0;
  ASSERT_TRUE(tav_convert_named_color(h.c, ink, &out, &found, &gray, 0.5f)) << message(t);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(out.count, 6);
  EXPECT_EQ(out.has_alpha, 1);
  // Alpha comes first and is opaque, then the four CMYK channels at zero, then the ink: 1 + 4 + 1
  // = 6 values. A tint of 0.5 gives 0.5 * 65535 = 32767.5, which rounds to 32768.
  const uint16_t want[6] = {65535, 0, 0, 0, 0, 32768};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.v[i], want[i]) << i;
  // 2 is the answer for a colour that is not gray; 1 means gray.
  EXPECT_EQ(gray, 2);

  // These names fail in the splitting: one word, two words, 34 characters where 31 is the limit,
  // and no name at all.
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"Warm", "Colour name is invalid."},
      {"Alpha CV", "Colour name is invalid."},
      {"Alpha Warm Red And Far Too Long CV", "Colour name is invalid."},
      {nullptr, "Colour name is invalid."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name ? r.name : "(null)");
    tbc_color o{};
    // A name that cannot be split is an error with a message, whereas a well-formed name that no
    // profile holds succeeds with found at 0.
    EXPECT_FALSE(tav_convert_named_color(h.c, r.name, &o, &found, &gray, 1.0f));
    EXPECT_NE(message(t).find(r.error), std::string::npos) << message(t);
    EXPECT_EQ(t->err->result[1], 3u);
  }
  // A render colourant needs no gray result; a colour from the profiles does.
  EXPECT_TRUE(tav_convert_named_color(h.c, ink, &out, &found, nullptr, 1.0f));
  EXPECT_FALSE(tav_convert_named_color(h.c, "Alpha Paper CV", &out, &found, nullptr, 1.0f));
  EXPECT_NE(message(t).find("Grayscale testing parameter should not be NULL"), std::string::npos);
  // Kinds that hold no named colours.
  Held misc;
  misc.t = t;
  ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_TEXT, rgb.csd(), 8, 0, 0, render.csd(), 8, 0, 0, 0, nullptr,
                                      &misc.identical, &misc.c));
  // The ticket still lists the named CMYK profile and this converter has no gray test, so neither
  // a missing profile nor the null gray pointer explains the refusal; the kind of converter does.
  EXPECT_FALSE(tav_convert_named_color(misc.c, "Alpha Paper CV", &out, &found, nullptr, 1.0f));
  EXPECT_NE(message(t).find("Invalid converter type."), std::string::npos) << message(t);
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = nullptr;
  env->trim_cache();
}

TEST_F(NamedTest, OverrideProfilesAnswerTheirOwnNames) {
  Profile& render = space(lut());
  Profile& screen = space(srgb());
  Profile& named = space(w().named_cmyk);
  Profile& crayons = space(fixture(TAV_FIXTURE_CRAYONS));
  // Checks the premise of the test: the descriptor has to be marked as a named-colour profile
  // before the override converter is asked to use it as one.
  ASSERT_NE(named.csd()->cp_Format & TAV_CSD_NAMED_CLASS, 0u);
  for (Profile* r : {&render, &screen})
    for (uint8_t device : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(r->path + (device ? ", device values" : ", PCS values"));
      // The ticket has no input space, because the override profile takes the place of the source.
      tav_cticket* t = ticket({.render = r->csd(), .render_bits = 8});
      Held h;
      h.t = t;
      ASSERT_TRUE(tav_converter_init_pre_render_override(t, named.csd(), TAV_OBJECT_IMAGE, 8, 0, 0, 8, 0, 1, device,
                                                         nullptr, &h.identical, &h.c))
          << message(t);
      // An override by a named profile yields a transform for names and none for pixels, hence the
      // null base transform.
      ASSERT_NE(h.c->override_named_transform, nullptr);
      EXPECT_EQ(h.c->base_transform, nullptr);
      // The override profile answers the root whatever prefix and suffix the name has; device
      // values only into a CMYK render.
      tbc_color out{};
      uint8_t found = 0;
      // The name must still split into three parts, but the middle one alone decides: "Any Process
      // Blue Name" asks the profile for Process Blue.
      ASSERT_TRUE(tav_convert_named_color(h.c, "Any Process Blue Name", &out, &found, nullptr, 0.5f)) << message(t);
      ASSERT_EQ(found, 1);
      // The profile's device values are CMYK, so with the sRGB render the flag changes nothing and
      // the PCS values are expected.
      const bool use_device = device && r == &render;
      expect_colour(
          out, expected(named.path, "Process Blue", r->path, r->chans, int32_t(r->format), 8, false, 0.5f, use_device),
          "Process Blue");
      found = 1;
      ASSERT_TRUE(tav_convert_named_color(h.c, "Any Cool Grey Name", &out, &found, nullptr, 1.0f));
      EXPECT_EQ(found, 0);
    }
  // A profile of Lab device values fails its names, loudly.
  tav_cticket* t = ticket({.render = render.csd()});
  Held h;
  h.t = t;
  // Making the converter succeeds even with this profile. The Lab device values come to light when
  // a name is asked for, so the failure is expected from the conversion below and not from here.
  ASSERT_TRUE(tav_converter_init_pre_render_override(t, crayons.csd(), TAV_OBJECT_IMAGE, 16, 0, 0, 16, 0, 1, 0, nullptr,
                                                     &h.identical, &h.c))
      << message(t);
  tbc_color out{};
  uint8_t found = 0;
  EXPECT_FALSE(tav_convert_named_color(h.c, "Crayon Carnation Pink Box", &out, &found, nullptr, 1.0f));
  EXPECT_NE(message(t).find("The named color could not be converted"), std::string::npos) << message(t);
  env->trim_cache();
}

// A target of more channels than a colour value of its depth holds is refused before the engine
// is asked: six channels as floats.
TEST_F(NamedTest, ATargetTooWideForAColourValueIsRefused) {
  Profile& render = space(lut());
  char a[] = "Extra One", b[] = "Extra Two";
  render.f->desc.csd_NumNamedChans = 2;
  render.csd()->cp_ChannelNames[0] = a;
  render.csd()->cp_ChannelNames[1] = b;
  tav_cticket* t = ticket({.render = render.csd()});
  // Four CMYK channels and two extra inks make six. The run at 16 bits is the control: the same
  // target must succeed there, which pins the refusal on the sample size and not on the channel
  // names.
  for (int bits : {32, 16}) {
    SCOPED_TRACE(bits);
    tav_transform* x = nullptr;
    uint8_t found = 0;
    // The cache is emptied before the count is taken, so blocks kept from earlier look-ups cannot
    // blur the comparison at the end of the loop.
    env->trim_cache();
    const int64_t before = live();
    const bool ok =
        tav_named_transform_create_filename(t, w().named_cmyk, 0, "Warm Red", 8, 0, 0, 0, render.csd(),
                                            TAV_CS_FORMAT_CMYK, 0, bits, 0, 0, nullptr, 0, 0, 0, &found, &x);
    EXPECT_EQ(ok, bits == 16) << message(t);
    EXPECT_EQ(found, bits == 16 ? 1 : 0);
    if (bits == 32) {
      EXPECT_NE(message(t).find("Named colour target does not fit a colour value"), std::string::npos) << message(t);
      EXPECT_EQ(t->err->result[1], 3u);
      EXPECT_EQ(x, nullptr);
    }
    // After the refusal x is null and there is nothing to free; after the success this gives back
    // the transform before the blocks are counted.
    tav_transform_destroy(t, x);
    env->trim_cache();
    EXPECT_EQ(live(), before);
  }
  // The descriptor must let go of the two local arrays before they go out of scope.
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = render.csd()->cp_ChannelNames[1] = nullptr;
}

// The call-logging wrapper answers as the operation does and writes its one line.
TEST_F(NamedTest, TheLoggingWrapperAnswersAsTheOperation) {
  Profile& rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB));
  Profile& render = space(lut());
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
  profiles(t, {{w().named_cmyk, 0}});
  Held h;
  h.t = t;
  ASSERT_TRUE(
      tav_converter_init_pre_render(t, TAV_OBJECT_TEXT, 1, nullptr, 8, 0, 0, 16, 0, nullptr, &h.identical, &h.c));
  // The instance's current log is kept and put back at the end, so the change of log does not
  // outlast this test.
  TIO_stream* before = inst->log;
  ASSERT_TRUE(tav_enable_logging(inst, env->log));
  TIO_test_log_clear(env->log);
  // One name for each outcome: found, not found but successful, and refused.
  for (const char* name : {"Alpha Warm Red CV", "Alpha Nothing CV", "Warm"}) {
    SCOPED_TRACE(name);
    tbc_color plain{}, logged{};
    // Both flags start from the same odd value, so they also compare equal if a refused name
    // leaves them unwritten, and differ if just one of the calls writes its flag.
    uint8_t f1 = 9, f2 = 9;
    const bool a = tav_convert_named_color(h.c, name, &plain, &f1, nullptr, 0.5f);
    // Cleared between the two calls, so a line found afterwards must come from the wrapper.
    TIO_test_log_clear(env->log);
    const bool b = tav_convert_named_color_log2(h.c, name, &logged, &f2, nullptr, 0.5f);
    EXPECT_EQ(a, b);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(std::memcmp(&plain, &logged, sizeof plain), 0);
    EXPECT_GE(TIO_test_log_find(env->log, b ? "tav_convert_named_color: ret=1" : "tav_convert_named_color: ret=0", 0),
              0);
  }
  EXPECT_FALSE(tav_convert_named_color_log2(nullptr, "Alpha Warm Red CV", nullptr, nullptr, nullptr, 1.0f));
  ASSERT_TRUE(tav_enable_logging(inst, before));
  env->trim_cache();
}

// ---- failed allocations -------------------------------------------------------------------

TEST_F(NamedTest, EveryFailedAllocationLeavesNothingBehind) {
  Profile& rgb = space(srgb());
  Profile& render = space(lut());
  Profile& named = space(w().named_cmyk);
  char ink_a[] = "Alpha Warm Red CV", ink_b[] = "Delta Sky Screen";
  NamedChannels& inks = named_channels({ink_a, ink_b});
  tav_cticket* t = ticket({.rgb = rgb.csd(), .named = inks.csd(), .render = render.csd()});
  // The two inks are served by different profiles: Delta Sky Screen by the RGB one, listed without
  // device values, and Alpha Warm Red CV by the CMYK one, listed with them. The named-channel case
  // thus takes in both kinds of entry.
  profiles(t, {{w().named_rgb, 0}, {w().named_cmyk, 1}});
  tav_separation by_name{ink_b, 0, {}};
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, inks.csd(), &err, &valid));
  ASSERT_TRUE(valid);
  // The converter the named colour is asked of is made before the sweep: the ticket's cache
  // keeps it.
  Held graphics;
  graphics.t = t;
  ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 1, nullptr, 8, 0, 0, 8, 0, nullptr,
                                            &graphics.identical, &graphics.c));
  // This separation has no name and is described by an alternate RGB colour instead, with 200 in
  // its first channel, v[1], and zero in the others.
  tav_separation by_colour{nullptr, TAV_CSD_TNC_RGB, {}};
  by_colour.alt_color.count = 3;
  by_colour.alt_color.bits = 8;
  by_colour.alt_color.v[1] = 200;
  const struct {
    const char* what;
    std::function<bool(Held&)> make;
  } cases[] = {
      {"named channels",
       [&](Held& h) {
         return tav_converter_init_misc(t, TAV_OBJECT_IMAGE, inks.csd(), 8, 1, 0, render.csd(), 16, 1, 0, 0, nullptr,
                                        &h.identical, &h.c);
       }},
      {"a separation by name",
       [&](Held& h) {
         return tav_converter_init_pre_render(t, TAV_OBJECT_LINE, 3, &by_name, 8, 0, 0, 8, 0, nullptr, &h.identical,
                                              &h.c);
       }},
      {"a separation by colour",
       [&](Held& h) {
         return tav_converter_init_pre_render(t, TAV_OBJECT_TEXT, 3, &by_colour, 16, 0, 0, 8, 0, nullptr, &h.identical,
                                              &h.c);
       }},
      {"an override profile",
       [&](Held& h) {
         return tav_converter_init_pre_render_override(t, named.csd(), TAV_OBJECT_IMAGE, 16, 0, 0, 16, 0, 1, 1, nullptr,
                                                       &h.identical, &h.c);
       }},
      {"a named colour",
       [&](Held&) {
         tbc_color out{};
         uint8_t found = 0;
         // found is part of the success here, because a look-up that ended early as "not found"
         // would otherwise return true and pass for a complete conversion.
         return tav_convert_named_color(graphics.c, "Alpha Process Blue CV", &out, &found, nullptr, 1.0f) && found == 1;
       }},
  };
  for (const auto& c : cases) {
    // Round k lets the k-th allocation of the request fail. If a request makes N allocations,
    // rounds 1 to N each meet a failure and round N + 1 runs clean and ends the loop, so N need
    // not be known beforehand.
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k));
      // Every request is built anew, never taken from the ticket's cache.
      tav_converter_cache_clear(t);
      env->trim_cache();
      // Counted after both caches are emptied, so that each round starts from the same state and
      // any surplus at its end belongs to this request.
      const int64_t before = live();
      bool ok = false;
      {
        // The inner scope matters: the holder and its converter must be gone before the blocks are
        // counted below.
        Held h;
        h.t = t;
        const uint64_t failures = TMM_test_failures(env->mem);
        TMM_test_fail_nth(env->mem, k);
        ok = c.make(h);
        // Success alone does not show that the sweep is over, since a request may succeed in spite
        // of a failed allocation. The rise of the failure counter tells whether round k really hit
        // one.
        const bool failed_one = TMM_test_failures(env->mem) > failures;
        // Disarmed at once. In a round that never reached its k-th allocation, the pending failure
        // would otherwise strike some later, unrelated one.
        TMM_test_fail_nth(env->mem, 0);
        if (ok && !failed_one) {
          // Guards against an empty sweep: a request that allocated nothing would end at k = 1
          // with no failure tried.
          EXPECT_GT(k, 3u) << "the sweep reached every allocation of the request";
          break;
        }
        // A converter made although an allocation failed is one the cache could not keep.
      }
      env->trim_cache();
      EXPECT_EQ(live(), before);
      // An upper bound, so that a request which meets a failure in every round ends the test
      // instead of looping forever.
      ASSERT_LT(k, 4000u);
    }
  }
}

}  // namespace
}  // namespace cvt
