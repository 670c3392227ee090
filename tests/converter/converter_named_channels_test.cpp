// Named channels and separations over the real engine bundle: each colourant of a source paints
// the colour a named-colour profile holds for it (LittleCMS from Lab D50 to the render profile),
// tinted by its channel and added to the others, or is copied into the render channel of its
// name; separations by name and by an alternate colour (the library's misc converter on the
// same colour); and the runners over rows of pixels, which paint every pixel as the colour road
// does on the same values, at every depth, with alpha, in place and as planes.
#include <bit>
#include <random>

#include "named_fixture.h"
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_separation.h"

namespace cvt {
namespace {

// Depths of 16 and above give 65535, so asking about a 32-bit float depth does not shift out of
// range; 8 gives 255 and 1 gives 1. Float samples are not scaled by this number: the callers treat
// 32 bits apart.
int32_t max_of(int bits) { return bits >= 16 ? 65535 : (1 << bits) - 1; }

// Samples of `bits` bits packed from the most significant bit (16-bit host order, floats).
struct Packed {
  // Picks how a sample's bits are read: 32 means an IEEE float, anything less an unsigned code.
  int bits;
  std::vector<uint8_t> bytes;
  // The size is rounded up to whole bytes with 8 spare bytes after it: 3 samples of 2 bits from
  // bit 4 need 10 bits, so 2 bytes plus 8. The nonzero fill makes a sample that was not written
  // unlikely to pass for a zero.
  Packed(int b, size_t samples, int64_t first_bit = 0)
      : bits(b), bytes(size_t((first_bit + int64_t(samples) * b + 7) / 8) + 8, 0xA7) {}
  // `pos` counts bits, not samples, so callers multiply the sample index by the depth and add the
  // first bit. A double holds every code and every float exactly, which lets the tests compare
  // with plain equality.
  double get(int64_t pos) const {
    const uint32_t word = tavtest::get_sample(bytes.data(), pos, bits);
    return bits == 32 ? double(std::bit_cast<float>(word)) : double(word);
  }
  // Codes are cut to the depth with a mask, so a value beyond the range would wrap instead of
  // reaching the neighbouring samples.
  void set(int64_t pos, double v) {
    tavtest::put_sample(bytes.data(), pos, bits,
                        bits == 32 ? std::bit_cast<uint32_t>(float(v)) : uint32_t(int64_t(v)) & uint32_t(max_of(bits)));
  }
};

// A seeded value of a depth: codes over the whole range with the extremes, floats from 0 to 1.
double value(std::mt19937& g, int bits, int i) {
  // Every fifth index is an extreme and draws nothing from the generator: indices 0, 10, 20 give
  // zero, and 5, 15, 25 give the largest code, or 1.0 for floats.
  if (i % 5 == 0) return bits == 32 ? (i % 10 ? 1.0 : 0.0) : (i % 10 ? max_of(bits) : 0);
  if (bits == 32) return double(float(g() % 100001) / 100000.0f);
  return double(g() % uint32_t(max_of(bits) + 1));
}

// The source alpha at the destination depth: codes narrowed by a right shift or widened by bit
// replication, a float made a code by trunc(a x max), a code made a float by code / max.
double alpha_at(double a, int from, int to) {
  // The division is done in single precision before widening to double, because the result is
  // compared for exact equality with a float.
  if (to == 32) return from == 32 ? a : double(float(a) / float(max_of(from)));
  // The cast drops the fraction: 0.5 at 8 bits is 127.5 and becomes 127. The minimum keeps the
  // code inside the depth.
  if (from == 32) return double(std::min<int32_t>(max_of(to), int32_t(float(a) * float(max_of(to)))));
  uint32_t v = uint32_t(a);
  // Only the high bits survive, without rounding: 0xABCD from 16 to 8 bits is 0xAB.
  if (to <= from) return double(v >> (from - to));
  uint32_t r = 0;
  // Copies of the code are laid from the top down until the wider depth is full. From 2 to 8 bits
  // the shifts are 6, 4, 2 and 0, so binary 10 becomes 10101010, which is 170; from 8 to 16 bits
  // it is a multiplication by 257.
  for (int shift = to - from; shift > -from; shift -= from) r |= shift >= 0 ? v << shift : v >> -shift;
  return double(r & uint32_t(max_of(to)));
}

// Builds the library's colour from samples in pixel order. In a pixel alpha comes last, but in a
// tbc_color it sits in slot 0 and the channels start at slot 1: {10, 20, 30, 255} with alpha puts
// 10, 20, 30 in slots 1 to 3 and 255 in slot 0. The count of 4 includes the alpha.
tbc_color colour_of(const std::vector<double>& v, int bits, bool alpha) {
  tbc_color c{};
  c.bits = uint8_t(bits);
  c.has_alpha = alpha ? 1 : 0;
  c.count = uint16_t(v.size());
  const int n = int(v.size()) - (alpha ? 1 : 0);
  // Floats and codes live in different members of the colour, so the depth decides which one is
  // written. The casts to void give both branches of the conditional the same type.
  for (int j = 0; j < n; ++j)
    bits == 32 ? void(c.f[1 + j] = float(v[size_t(j)])) : void(c.v[1 + j] = uint16_t(v[size_t(j)]));
  if (alpha) bits == 32 ? void(c.f[0] = float(v.back())) : void(c.v[0] = uint16_t(v.back()));
  return c;
}

// Fixture that adds two render spaces to the named-colour one, a four-channel CMYK profile and an
// sRGB profile, and the helpers that make named sources and tickets for them.
class NamedChannelsTest : public NamedTest {
 protected:
  void SetUp() override {
    NamedTest::SetUp();
    render_ = &space(lut());
    screen_ = &space(srgb());
  }
  // A named-channel CSD, validated, that lives as long as the test.
  CsdPointer* inks(std::initializer_list<const char*> names) {
    // The checks are EXPECT and not ASSERT because a fatal googletest assertion needs a function
    // that returns void, and this one returns the CSD.
    NamedChannels& n = named_channels(names);
    uint8_t valid = 0;
    EXPECT_TRUE(tav_validate_csd(inst, n.csd(), &err, &valid));
    EXPECT_TRUE(valid);
    return n.csd();
  }
  // The depth and alpha given here have to agree with the destination depth and alpha the caller
  // then passes to the converter; each test hands the same values to both.
  tav_cticket* named_ticket(Profile& render, uint32_t bits, uint8_t alpha) {
    tav_cticket* t = ticket({.render = render.csd(), .render_bits = bits, .render_alpha = alpha});
    profiles(t, {{w().named_cmyk, 0}, {w().named_rgb, 0}, {w().named_6clr_suffix, 0}});
    return t;
  }
  Profile* render_ = nullptr;
  Profile* screen_ = nullptr;
};

// The colourants of the cases below, each with the profile and root LittleCMS reads it from.
struct Ink {
  // The full name is what the source CSD carries; the root is what remains without the words
  // around it, as Warm Red is of Alpha Warm Red CV.
  const char* name;
  std::string profile;
  const char* root;
};

// ---- the colour road -------------------------------------------------------------------------

TEST_F(NamedChannelsTest, EachColourantPaintsItsColourAndTheyAddUp) {
  const Ink ink[] = {{"Alpha Warm Red CV", w().named_cmyk, "Warm Red"},
                     {"Delta Sky Screen", w().named_rgb, "Sky"},
                     {"Gamma Hex Green Hex", w().named_6clr_suffix, "Hex Green"}};
  // The order of the names is the order of the source channels, so tint `i` of a pixel belongs to
  // `ink[i]` when the expected sum is built.
  CsdPointer* source = inks({ink[0].name, ink[1].name, ink[2].name});
  struct Case {
    Profile* render;
    int src_bits, dst_bits;
    uint8_t alpha;
  };
  // The pairs cover widening, narrowing, floats on both sides, codes to floats and depths below a
  // byte, over a four-channel and a three-channel render space.
  const Case cases[] = {{render_, 8, 16, 0}, {render_, 16, 8, 1}, {render_, 32, 32, 1}, {screen_, 8, 8, 1},
                        {screen_, 4, 16, 0}, {render_, 2, 4, 1},  {screen_, 16, 32, 0}};
  // A fixed seed gives the same values on every run, so a failing colour can be reproduced.
  std::mt19937 g(11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.render->path + " " + std::to_string(k.src_bits) + " to " + std::to_string(k.dst_bits) +
                 (k.alpha ? " with alpha" : ""));
    tav_cticket* t = named_ticket(*k.render, uint32_t(k.dst_bits), k.alpha);
    Held h;
    h.t = t;
    ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, source, k.src_bits, k.alpha, 0, k.render->csd(),
                                        k.dst_bits, k.alpha, 0, 1, nullptr, &h.identical, &h.c))
        << message(t);
    // One transform for each colourant and no base transform, since this source has named channels
    // and nothing else.
    ASSERT_EQ(h.c->named_count, 3);
    EXPECT_EQ(h.c->base_transform, nullptr);
    const int32_t format = int32_t(k.render->format);
    const int chans = k.render->chans;
    for (int n = 0; n < 12; ++n) {
      std::vector<double> in;
      // The running index spreads the extremes over the colourants: index 0 is a zero for the
      // first colourant of colour 0, index 5 a full tint for the third colourant of colour 1.
      for (int i = 0; i < 3; ++i) in.push_back(value(g, k.src_bits, n * 3 + i));
      // Alpha has its own index, so its extremes fall on other colours than a tint's cycle would
      // give: full at colour 4, zero at colour 9.
      if (k.alpha) in.push_back(value(g, k.src_bits, n + 1));
      tbc_color src = colour_of(in, k.src_bits, k.alpha), dst{};
      int32_t gray = 0;
      ASSERT_TRUE(tav_convert_color(h.c, &src, &dst, &gray)) << message(t);
      // The sum of the three tinted colours: codes saturate, floats are summed as they are.
      std::vector<double> want(size_t(chans), 0.0);
      for (int i = 0; i < 3; ++i) {
        // A code becomes a fraction of the depth's largest code, so code 1 at 2 bits is a tint of
        // one third; a float is already the tint.
        const float tint = k.src_bits == 32 ? float(in[size_t(i)]) : float(in[size_t(i)]) / float(max_of(k.src_bits));
        const Values v = expected(ink[i].profile, ink[i].root, k.render->path, chans, format, k.dst_bits, false, tint);
        // Codes are clamped after each colourant: at 8 bits 200 and 100 stop at 255, and the next
        // colourant leaves it there. Float sums are rounded to single precision at each step, in
        // colourant order, so that they can match exactly; there is no clamp for them.
        for (int j = 0; j < chans; ++j)
          want[size_t(j)] = k.dst_bits == 32 ? double(float(v.v[size_t(j)]) + float(want[size_t(j)]))
                                             : std::min<double>(max_of(k.dst_bits), want[size_t(j)] + v.v[size_t(j)]);
      }
      // The count of the result includes the alpha, though its value is in slot 0 and not after
      // the channels.
      ASSERT_EQ(dst.count, chans + k.alpha);
      ASSERT_EQ(dst.bits, k.dst_bits);
      for (int j = 0; j < chans; ++j) EXPECT_EQ(at(dst, 1 + j), want[size_t(j)]) << "colour " << n << " channel " << j;
      if (k.alpha) {
        EXPECT_EQ(at(dst, 0), alpha_at(in.back(), k.src_bits, k.dst_bits)) << "colour " << n;
      }
      // `gray` starts at 0, so this also demands that the call wrote a result.
      EXPECT_TRUE(gray == 1 || gray == 2);
    }
  }
  env->trim_cache();
}

TEST_F(NamedChannelsTest, AColourantTheRenderHasIsCopiedIntoItsChannel) {
  Profile& render = space(lut());
  char own[] = "Delta Sky Screen";
  // Gives the render space one named channel after its four process channels. The name is a
  // pointer to the local array, so the space may not keep it beyond this function; the last lines
  // of the test clear both fields.
  render.f->desc.csd_NumNamedChans = 1;
  render.csd()->cp_ChannelNames[0] = own;
  CsdPointer* source = inks({"Alpha Warm Red CV", own});
  tav_cticket* t = named_ticket(render, 16, 0);
  Held h;
  h.t = t;
  ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, source, 8, 0, 0, render.csd(), 16, 0, 0, 0, nullptr,
                                      &h.identical, &h.c))
      << message(t);
  ASSERT_EQ(h.c->dst_extra_chans, 1);
  // The entry belongs to the render's first extra channel and not to a source colourant: it is 1
  // here, where the copied colourant is the second one, and 1 again below, where it is the only
  // one.
  EXPECT_EQ(h.c->named_channel_map[0], 1);
  EXPECT_EQ(h.c->named_transforms[1]->comps[0]->kind, uint32_t(TAV_TCT_SIMPLE_NAMED));
  tbc_color src = colour_of({0, 200}, 8, false), dst{};
  ASSERT_TRUE(tav_convert_color(h.c, &src, &dst, nullptr)) << message(t);
  ASSERT_EQ(dst.count, 5);
  // The copy widens the 8-bit tint by 257, so 200 becomes 51400 and 255 would become 65535. Slot 5
  // is the extra channel, behind the process channels in slots 1 to 4.
  EXPECT_EQ(dst.v[5], 200 * 257);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(dst.v[j], 0) << j;  // the other colourant has no tint

  // With a simulation the colourant is looked up in the profiles, not copied: a separation of
  // the named family, whose simulation the ticket holds.
  tav_cticket* s = ticket({.named = inks({own}), .render = render.csd(), .render_bits = 16});
  profiles(s, {{w().named_rgb, 0}});
  tav_separation sep{own, 0, {}};
  // The order matters: the simulation is set on the ticket that both passes share, so the plain
  // case has to run first.
  for (bool simulated : {false, true}) {
    SCOPED_TRACE(simulated ? "with a simulation" : "without a simulation");
    if (simulated) {
      ASSERT_TRUE(tav_cticket_set_pre_simulation(s, 3, TAV_OBJECT_IMAGE, screen_->csd())) << message(s);
    }
    Held c;
    c.t = s;
    ASSERT_TRUE(
        tav_converter_init_pre_render(s, TAV_OBJECT_IMAGE, 3, &sep, 8, 0, 0, 16, 0, nullptr, &c.identical, &c.c))
        << message(s);
    EXPECT_EQ(c.c->named_channel_map[0], simulated ? 0 : 1);
    EXPECT_EQ(c.c->named_transforms[0]->comps[0]->kind,
              simulated ? uint32_t(TAV_TCT_NAMED) : uint32_t(TAV_TCT_SIMPLE_NAMED));
    tbc_color tint = colour_of({255}, 8, false), out{};
    ASSERT_TRUE(tav_convert_color(c.c, &tint, &out, nullptr)) << message(s);
    // At full tint the ink lands in exactly one place: in the extra channel when it is copied, or
    // in the process channels when its colour is looked up.
    EXPECT_EQ(out.v[5], simulated ? 0 : 65535);
    EXPECT_EQ(out.v[1] + out.v[2] + out.v[3] + out.v[4] > 0, simulated);
  }
  // The name points at an array that dies with this function, so the render space has to let go of
  // it here.
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = nullptr;
  env->trim_cache();
}

TEST_F(NamedChannelsTest, ArraysFailWholeAndLeaveNothing) {
  tav_cticket* t = named_ticket(*render_, 16, 0);
  const struct {
    // In each array the first name resolves and the second does not, so the failure comes when
    // there may already be a transform to release.
    std::initializer_list<const char*> names;
    const char* error;
  } cases[] = {
      {{"Alpha Warm Red CV", "Alpha Nowhere CV"}, "Could not created named transform"},
      {{"Alpha Warm Red CV", "Spot1"}, "Invalid colour name."},
  };
  for (const auto& c : cases) {
    // The source is made and the cache trimmed before the count is taken, so that neither shows up
    // as a difference between the two counts.
    CsdPointer* source = inks(c.names);
    env->trim_cache();
    const int64_t before = live();
    Held h;
    h.t = t;
    EXPECT_FALSE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, source, 8, 0, 0, render_->csd(), 16, 0, 0, 0, nullptr,
                                         &h.identical, &h.c));
    EXPECT_NE(message(t).find(c.error), std::string::npos) << message(t);
    env->trim_cache();
    // The count is compared while `h` is still in scope, so the failed call itself must have
    // released what it built. The cache is trimmed first because entries kept there would
    // otherwise count as live.
    EXPECT_EQ(live(), before);
  }
}

// ---- separations -----------------------------------------------------------------------------

TEST_F(NamedChannelsTest, SeparationsPaintTheirColourantScaledByTheTint) {
  Profile& render = space(lut());
  // This colourant exists in the render space as an extra channel, while the one separated by name
  // below does not; the two go through different kinds of transform.
  char own[] = "Gamma Hex Green Hex";
  render.f->desc.csd_NumNamedChans = 1;
  render.csd()->cp_ChannelNames[0] = own;
  CsdPointer* family = inks({"Alpha Warm Red CV"});
  tav_cticket* t = ticket({.named = family, .render = render.csd(), .render_bits = 16});
  profiles(t, {{w().named_rgb, 0}, {w().named_cmyk, 0}});
  for (int src_bits : {8, 16}) {
    SCOPED_TRACE(src_bits);
    // By name: the colour the profiles hold, at every tint.
    char name[] = "Alpha Deep Violet CV";
    tav_separation by_name{name, 0, {}};
    profiles(t, {{w().named_cmyk_more, 0}});
    Held h;
    h.t = t;
    ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 3, &by_name, src_bits, 0, 0, 16, 0, nullptr,
                                              &h.identical, &h.c))
        << message(t);
    ASSERT_EQ(h.c->named_count, 1);
    EXPECT_EQ(h.c->base_transform, nullptr);
    // Full, just above half and no tint: 255, 128 and 0 at 8 bits, or 65535, 32768 and 0 at 16.
    for (uint32_t code : {uint32_t(max_of(src_bits)), uint32_t(max_of(src_bits) / 2 + 1), 0u}) {
      tbc_color tint{}, dst{};
      tint.bits = uint8_t(src_bits);
      tint.count = 1;
      tint.v[1] = uint16_t(code);
      ASSERT_TRUE(tav_convert_color(h.c, &tint, &dst, nullptr)) << message(t);
      const Values want = expected(w().named_cmyk_more, "Deep Violet", render.path, 4, TAV_CS_FORMAT_CMYK, 16, false,
                                   float(code) / float(max_of(src_bits)));
      // Four process channels and the render's own named channel. The latter belongs to another
      // colourant, so it must be present and stay zero.
      EXPECT_EQ(dst.count, 5);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(dst.v[1 + j], want.v[size_t(j)]) << code << " channel " << j;
      EXPECT_EQ(dst.v[5], 0);
    }
    // A colourant of the render space is a copy into its channel.
    tav_separation own_sep{own, 0, {}};
    Held c;
    c.t = t;
    ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_TEXT, 3, &own_sep, src_bits, 0, 0, 16, 0, nullptr,
                                              &c.identical, &c.c))
        << message(t);
    EXPECT_EQ(c.c->named_channel_map[0], 1);
    tbc_color tint{}, dst{};
    tint.bits = uint8_t(src_bits);
    tint.count = 1;
    // A third of the range gives the same result at both depths: 85 at 8 bits widens to 85 x 257 =
    // 21845, and 65535 / 3 is 21845 already.
    tint.v[1] = uint16_t(max_of(src_bits) / 3);
    ASSERT_TRUE(tav_convert_color(c.c, &tint, &dst, nullptr));
    EXPECT_EQ(dst.v[5], src_bits == 8 ? tint.v[1] * 257 : tint.v[1]);
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(dst.v[j], 0);
  }
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = nullptr;
  env->trim_cache();
}

// An alternate colour at full tint is that colour converted into the render space as the misc
// converter converts it from a device space of its format; a tint scales it.
TEST_F(NamedChannelsTest, SeparationsByAlternateColourMatchTheMiscConverter) {
  // The ticket needs a named family, but its colourant takes no part in the results: these
  // separations carry no name and are painted from their alternate colour.
  CsdPointer* family = inks({"Alpha Warm Red CV"});
  MemCsd& device_cmyk = device(TAV_CSD_TNC_CMYK);
  MemCsd& device_rgb = device(TAV_CSD_TNC_RGB);
  struct Alt {
    int32_t format;
    std::vector<uint16_t> codes;  // at 16 bits
  };
  const Alt alts[] = {{TAV_CSD_TNC_RGB, {51000, 12000, 30000}},
                      {TAV_CSD_TNC_CMYK, {9000, 40000, 61000, 5000}},
                      {TAV_CSD_TNC_GRAY, {20000}},
                      {TAV_CSD_TNC_BGR, {300, 65535, 9000}}};
  for (MemCsd* render : {&device_cmyk, &device_rgb})
    for (int bits : {8, 16})
      for (const Alt& alt : alts) {
        SCOPED_TRACE("render " + std::to_string(render->p.cp_Csd->csd_TncFormat) + ", format " +
                     std::to_string(alt.format) + " at " + std::to_string(bits));
        tav_cticket* t = ticket({.named = family, .render = render->csd(), .render_bits = uint32_t(bits)});
        // A null name selects the alternate colour; the format says how to read its channels,
        // which start at slot 1 as in any other colour.
        tav_separation sep{nullptr, alt.format, {}};
        sep.alt_color.bits = uint8_t(bits);
        sep.alt_color.count = uint16_t(alt.codes.size());
        // The 16-bit codes are narrowed by dropping the low byte, so 51000 becomes 199 at 8 bits.
        // Both converters get the same narrowed codes, so the comparison does not depend on how
        // they were rounded.
        for (size_t j = 0; j < alt.codes.size(); ++j) sep.alt_color.v[1 + j] = uint16_t(alt.codes[j] >> (16 - bits));
        Held h;
        h.t = t;
        ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 3, &sep, bits, 0, 0, bits, 0, nullptr,
                                                  &h.identical, &h.c))
            << message(t);
        // The misc converter from a device space of the alternate's format.
        MemCsd& from = device(uint32_t(alt.format));
        Held m;
        m.t = t;
        ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_GRAPHICS, from.csd(), bits, 0, 0, render->csd(), bits, 0, 0,
                                            0, nullptr, &m.identical, &m.c))
            << message(t);
        // `full` starts as the alternate colour itself and keeps those codes when the misc
        // converter reports that source and render are identical, as there is then nothing to
        // convert.
        tbc_color alt_in = sep.alt_color, full = alt_in;
        if (!m.identical) {
          ASSERT_TRUE(tav_convert_color(m.c, &alt_in, &full, nullptr)) << message(t);
        }
        const int chans = render->p.cp_Csd->csd_NumBaseChans;
        const int32_t format = int32_t(render->p.cp_Format & TAV_CS_FORMAT_MASK);
        for (float tint : {1.0f, 0.5f}) {
          tbc_color in{}, dst{};
          in.bits = uint8_t(bits);
          in.count = 1;
          in.v[1] = uint16_t(tint == 1.0f ? max_of(bits) : max_of(bits) / 2);
          ASSERT_TRUE(tav_convert_color(h.c, &in, &dst, nullptr)) << message(t);
          // The tint is worked out again from the code, since half the range is not exactly 0.5:
          // 127 of 255 is about 0.498, and the expected values have to use that.
          const float t_in = float(in.v[1]) / float(max_of(bits));
          ASSERT_EQ(dst.count, chans);
          for (int j = 0; j < chans; ++j)
            EXPECT_EQ(at(dst, 1 + j), tinted(at(full, 1 + j), bits, format, t_in)) << tint << " channel " << j;
        }
      }
  // Into a render profile the alternate goes through the chain the chain builder makes from a
  // device space of its format (the misc converter drops the colorimetry of such a pair).
  Profile& render = space(lut());
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    tav_cticket* t = ticket({.named = family, .render = render.csd(), .render_bits = uint32_t(bits)});
    tav_separation sep{nullptr, TAV_CSD_TNC_RGB, {}};
    sep.alt_color.bits = uint8_t(bits);
    sep.alt_color.count = 3;
    // The second channel is left at zero by the initialiser.
    sep.alt_color.v[1] = uint16_t(bits == 8 ? 200 : 51000), sep.alt_color.v[3] = uint16_t(bits == 8 ? 30 : 7000);
    Held h;
    h.t = t;
    ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 3, &sep, bits, 0, 0, bits, 0, nullptr,
                                              &h.identical, &h.c))
        << message(t);
    MemCsd& from = device(TAV_CSD_TNC_RGB);
    tav_transform* chain = nullptr;
    // The chain is built at the separation's own depth on both sides, so that its output can be
    // tinted and compared without another change of depth.
    ASSERT_TRUE(tav_transform_create_base(t, from.csd(), nullptr, from.format, bits, 0, 0, 0, render.csd(), nullptr,
                                          render.format, bits, 0, 0, nullptr, 0, 0, 0, 1, 1, &chain))
        << message(t);
    tbc_color alt_in = sep.alt_color, full{};
    ASSERT_TRUE(tav_transform_color(chain, &alt_in, &full));
    // The chain is a bare pointer and not kept in a Held, so it is released by hand as soon as the
    // full-tint colour has been taken from it.
    tav_transform_destroy(t, chain);
    tbc_color in{}, dst{};
    in.bits = uint8_t(bits);
    in.count = 1;
    in.v[1] = uint16_t(max_of(bits) / 2);
    ASSERT_TRUE(tav_convert_color(h.c, &in, &dst, nullptr)) << message(t);
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(at(dst, 1 + j), tinted(at(full, 1 + j), bits, TAV_CS_FORMAT_CMYK, float(in.v[1]) / float(max_of(bits))))
          << j;
  }
  // An alternate whose values do not fit its format, or of a format without channels, is
  // refused.
  tav_cticket* t = ticket({.named = family, .render = device_cmyk.csd(), .render_bits = 8});
  // One value too many, one too few, a format without channels whose count of zero agrees with it,
  // and a format number outside the known ones. All four must give the same error.
  for (const auto& [format, count] : {std::pair{TAV_CSD_TNC_RGB, 4}, std::pair{TAV_CSD_TNC_CMYK, 3},
                                      std::pair{TAV_CSD_TNC_NONE, 0}, std::pair{99u, 3}}) {
    SCOPED_TRACE(format);
    tav_separation sep{nullptr, int32_t(format), {}};
    sep.alt_color.bits = 8;
    sep.alt_color.count = uint16_t(count);
    Held h;
    h.t = t;
    env->trim_cache();
    const int64_t before = live();
    EXPECT_FALSE(tav_converter_init_pre_render_with_ignore_flag(t, TAV_OBJECT_LINE, 3, &sep, 8, 0, 0, 8, 0, nullptr,
                                                                &h.identical, &h.c, 0, 0, 0));
    EXPECT_NE(message(t).find("Separation alternate colour does not match its colour space"), std::string::npos)
        << message(t);
    EXPECT_EQ(t->err->result[1], 3u);
    // As with the named arrays, the refusal must leave no allocation behind while `h` is still
    // alive.
    EXPECT_EQ(live(), before);
  }
  env->trim_cache();
}

// ---- the runners -----------------------------------------------------------------------------

// Rows of random pixels of a converter through the array's runners, pixel-interleaved from a
// bit offset, in place, and as planes: every pixel equals the colour road on its values.
void expect_rows_as_colours(tav_converter* c, std::mt19937& g, int64_t count) {
  // A source pixel holds its base channels, then the named ones, then alpha; a destination pixel
  // holds base channels, the render's own named channels, then alpha. `ss` and `ds` are the
  // samples per pixel on each side.
  const int sc = c->src_chans - c->src_alpha, n = c->named_count;
  const int dc = c->dst_chans - c->dst_alpha, de = c->dst_extra_chans;
  const int ss = sc + n + c->src_alpha, ds = dc + de + c->dst_alpha;
  const tav_named_pixels px{c->src_bits, sc, c->src_alpha, c->dst_bits, dc, de, c->dst_alpha, 0};
  // Below a byte the rows start inside the buffer, one sample in for the source and two for the
  // destination: 2-bit samples start at bit 2 and bit 4. Whole-byte depths start at bit 0.
  const int64_t sbo = c->src_bits < 8 ? c->src_bits : 0, dbo = c->dst_bits < 8 ? 2 * c->dst_bits : 0;
  Packed src(c->src_bits, size_t(count * ss), sbo), dst(c->dst_bits, size_t(count * ds), dbo);
  std::vector<tbc_color> want(static_cast<size_t>(count));
  for (int64_t x = 0; x < count; ++x) {
    std::vector<double> v;
    for (int j = 0; j < ss; ++j) {
      // The values are stored and converted by the colour road before a runner touches the buffer,
      // so the expected colours cannot be affected by an in-place run.
      v.push_back(value(g, c->src_bits, int(x * ss + j)));
      src.set(sbo + (x * ss + j) * c->src_bits, v.back());
    }
    tbc_color in = colour_of(v, c->src_bits, c->src_alpha);
    ASSERT_TRUE(tav_convert_color(c, &in, &want[size_t(x)], nullptr)) << TER_error_message(c->ticket->err);
  }
  auto check = [&](const Packed& out, int64_t first, const char* what) {
    SCOPED_TRACE(what);
    // Stops after four mismatches, so that one broken runner does not print every sample.
    int bad = 0;
    for (int64_t x = 0; x < count && bad < 4; ++x) {
      const tbc_color& w = want[size_t(x)];
      for (int j = 0; j < ds; ++j) {
        // Maps a sample's place in the pixel to its slot in the colour: the last sample of a pixel
        // with alpha is slot 0, the others follow from slot 1.
        const int slot = j < dc + de ? 1 + j : 0;
        const double got = out.get(first + (x * ds + j) * out.bits);
        if (got != at(w, slot) && bad++ < 4)
          ADD_FAILURE() << "pixel " << x << " sample " << j << ": " << got << ", colour road " << at(w, slot);
      }
    }
  };
  ASSERT_TRUE(tav_transform_named_pixseq_buffer(c->named_transforms, src.bytes.data(), dst.bytes.data(), nullptr,
                                                int32_t(sbo), int32_t(dbo), n, &px, int32_t(count)));
  check(dst, dbo, "pixel-interleaved");
  // Pixels of one size on both sides convert in place.
  if (int64_t(ss) * c->src_bits == int64_t(ds) * c->dst_bits && sbo == dbo) {
    // Works on a copy, because the planar run below still needs the source pixels. Only the depth
    // label changes, so that the check reads the converted bytes at the destination depth.
    Packed same = src;
    same.bits = c->dst_bits;
    ASSERT_TRUE(tav_transform_named_pixseq_buffer(c->named_transforms, same.bytes.data(), same.bytes.data(), nullptr,
                                                  int32_t(sbo), int32_t(sbo), n, &px, int32_t(count)));
    check(same, sbo, "in place");
  }
  // The same pixels as planes into the interleaved bytes.
  if (ss <= TAV_TC_MAX_PLANES && ds <= TAV_TC_MAX_PLANES) {
    // A fresh buffer, so that the result of the interleaved run cannot stand in for samples the
    // planar run did not write.
    Packed planar(c->dst_bits, size_t(count * ds), dbo);
    uint8_t *sp[TAV_TC_MAX_PLANES] = {}, *dp[TAV_TC_MAX_PLANES] = {};
    int32_t so[TAV_TC_MAX_PLANES] = {}, dof[TAV_TC_MAX_PLANES] = {}, st[TAV_TC_MAX_PLANES] = {},
            dt[TAV_TC_MAX_PLANES] = {};
    for (int j = 0; j < ss; ++j) {
      // A plane starts at the bit of its first sample, split into a byte pointer and a bit offset:
      // with 4-bit samples from bit 4, sample 2 starts at bit 12, which is byte 1, bit 4. The step
      // to the next pixel is a whole pixel in bits, so the planes interleave.
      const int64_t b = sbo + int64_t(j) * c->src_bits;
      sp[j] = src.bytes.data() + b / 8, so[j] = int32_t(b % 8), st[j] = ss * c->src_bits;
    }
    for (int j = 0; j < ds; ++j) {
      const int64_t b = dbo + int64_t(j) * c->dst_bits;
      dp[j] = planar.bytes.data() + b / 8, dof[j] = int32_t(b % 8), dt[j] = ds * c->dst_bits;
    }
    ASSERT_TRUE(tav_transform_named_planar_buffer(c->named_transforms, sp, so, st, dp, dof, dt, nullptr, n, &px,
                                                  int32_t(count)));
    check(planar, dbo, "planar");
  }
}

TEST_F(NamedChannelsTest, RunnersPaintEveryPixelAsTheColourRoad) {
  Profile& render = space(lut());
  char own[] = "Delta Sky Screen";
  render.f->desc.csd_NumNamedChans = 1;
  render.csd()->cp_ChannelNames[0] = own;
  // The second colourant is also the render's extra channel in one of the two spaces, so there a
  // copy and looked-up colours run in the same array; for the sRGB space all four are looked up.
  CsdPointer* source = inks({"Alpha Warm Red CV", own, "Gamma Hex Orange Hex", "Alpha Process Blue CV"});
  std::mt19937 g(5);
  const int depths[] = {1, 2, 4, 8, 16, 32};
  for (Profile* r : {&render, screen_})
    for (int sb : depths)
      for (int db : depths)
        for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
          // For example 8 to 16 bits sums to 24 and runs without alpha, but is skipped with alpha,
          // where the sum is 25. Pairs of equal depth are always kept.
          if ((sb + db + alpha) % 3 == 1 && sb != db) continue;  // a spread of the pairs keeps the test short
          SCOPED_TRACE(r->path + ": " + std::to_string(sb) + " to " + std::to_string(db) +
                       (alpha ? " with alpha" : ""));
          tav_cticket* t = named_ticket(*r, uint32_t(db), alpha);
          Held h;
          h.t = t;
          ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, source, sb, alpha, 0, r->csd(), db, alpha, 0, 0,
                                              nullptr, &h.identical, &h.c))
              << message(t);
          expect_rows_as_colours(h.c, g, 150);
        }
  // A separation by an alternate colour given at 16 bits reads its tints at the working depth.
  MemCsd& device_cmyk = device(TAV_CSD_TNC_CMYK);
  tav_cticket* t = ticket({.named = inks({"Alpha Warm Red CV"}), .render = device_cmyk.csd(), .render_bits = 8});
  tav_separation sep{nullptr, TAV_CSD_TNC_RGB, {}};
  // The alternate is given at 16 bits while the converter reads its tints at 8, so the two depths
  // must not be mixed up.
  sep.alt_color.bits = 16;
  sep.alt_color.count = 3;
  sep.alt_color.v[1] = 60000;
  for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
    Held h;
    h.t = t;
    ASSERT_TRUE(
        tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 3, &sep, 8, alpha, 0, 8, 0, nullptr, &h.identical, &h.c))
        << message(t);
    expect_rows_as_colours(h.c, g, 300);
  }
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = nullptr;
  env->trim_cache();
}

// ---- bitmaps ----------------------------------------------------------------------------------

// Where the rows of a bitmap lie.
enum class Rows { tight, padded, upwards, in_place };

// A bitmap of random pixels through the converter's bitmap operation, laid out as `rows` says:
// every pixel equals the colour road on its values, and so does the gray result.
void expect_bitmap_as_colours(tav_converter* c, std::mt19937& g, int32_t width, int32_t height, Rows rows) {
  const int ss = c->src_chans + c->src_extra_chans, ds = c->dst_chans + c->dst_extra_chans;
  const int sb = c->src_bits, db = c->dst_bits;
  // A row takes whole bytes: 37 pixels of 3 samples at 2 bits are 222 bits, so 28 bytes.
  const int32_t src_row = int32_t((int64_t(width) * ss * sb + 7) / 8),
                dst_row = int32_t((int64_t(width) * ds * db + 7) / 8);
  // Converting in place needs rows of the same byte length on both sides; for other pairs this
  // layout is passed over.
  if (rows == Rows::in_place && src_row != dst_row) return;
  int32_t sstride = src_row, dstride = dst_row;
  if (rows == Rows::padded) sstride += 3, dstride += 5;
  // A negative stride puts the first row last in memory, still with a gap of a few bytes between
  // rows.
  if (rows == Rows::upwards) sstride = -(src_row + 2), dstride = -(dst_row + 1);
  // Offset of row 0: with 3 rows and a stride of -30 it is 60, and row 2 ends up at 0. Adding y x
  // stride then stays inside the buffer for either sign.
  auto origin = [&](int32_t stride) { return stride < 0 ? size_t(height - 1) * size_t(-stride) : 0; };
  std::vector<uint8_t> sbuf(size_t(std::abs(sstride)) * height + 8, 0x3C),
      dbuf(size_t(std::abs(dstride)) * height + 8, 0xC3);
  std::vector<tbc_color> want;
  int32_t want_gray = 0;
  for (int32_t y = 0; y < height; ++y) {
    Packed row(sb, size_t(width) * ss);
    for (int32_t x = 0; x < width; ++x) {
      std::vector<double> v;
      for (int j = 0; j < ss; ++j) {
        // Adding the row number moves the extremes along by one sample from row to row.
        v.push_back(value(g, sb, int(x * ss + j + y)));
        row.set((int64_t(x) * ss + j) * sb, v.back());
      }
      tbc_color in = colour_of(v, sb, c->src_alpha), out{};
      int32_t gray = 0;
      ASSERT_TRUE(tav_convert_color(c, &in, &out, &gray)) << TER_error_message(c->ticket->err);
      want.push_back(out);
      // The bitmap's gray result must be the largest of its pixels' results, so pixels giving 1, 1
      // and 2 make 2.
      want_gray = std::max(want_gray, gray);
    }
    std::memcpy(&sbuf[origin(sstride) + int64_t(y) * sstride], row.bytes.data(), size_t(src_row));
  }
  uint8_t* src = sbuf.data() + origin(sstride);
  // A null destination asks for conversion in place; the result is then read back from the source
  // rows with the source stride.
  uint8_t* dst = rows == Rows::in_place ? nullptr : dbuf.data() + origin(dstride);
  int32_t gray = 0;
  ASSERT_TRUE(tav_convert_bitmap(c, src, dst, sstride, rows == Rows::in_place ? sstride : dstride, nullptr, 0, 0, width,
                                 height, &gray))
      << TER_error_message(c->ticket->err);
  // The result is compared only when the converter was set up to test for gray.
  if (c->gray_test) {
    EXPECT_EQ(gray, want_gray);
  }
  const uint8_t* out = rows == Rows::in_place ? src : dst;
  const int32_t ostride = rows == Rows::in_place ? sstride : dstride;
  int bad = 0;
  for (int32_t y = 0; y < height && bad < 4; ++y) {
    Packed row(db, size_t(width) * ds);
    // Only the row's own bytes are copied out, so the padding between rows is not looked at.
    std::memcpy(row.bytes.data(), out + int64_t(y) * ostride, size_t(dst_row));
    for (int32_t x = 0; x < width; ++x)
      for (int j = 0; j < ds; ++j) {
        const tbc_color& w = want[size_t(y) * width + x];
        const int slot = j < ds - c->dst_alpha ? 1 + j : 0;
        const double got = row.get((int64_t(x) * ds + j) * db);
        if (got != at(w, slot) && bad++ < 4)
          ADD_FAILURE() << "pixel " << x << ", " << y << " sample " << j << ": " << got << ", colour road "
                        << at(w, slot);
      }
  }
}

TEST_F(NamedChannelsTest, BitmapsPaintEveryPixelAsTheColourRoad) {
  Profile& render = space(lut());
  char own[] = "Delta Sky Screen";
  render.f->desc.csd_NumNamedChans = 1;
  render.csd()->cp_ChannelNames[0] = own;
  // Several colourants in one pixel, one of them the render's own channel.
  CsdPointer* source = inks({"Alpha Warm Red CV", own, "Gamma Hex Orange Hex"});
  std::mt19937 g(17);
  struct Case {
    Profile* render;
    int sb, db;
    uint8_t alpha;
  };
  // The depths and alpha vary together; the 16 to 16 and 32 to 32 cases and the ones below a byte
  // send the same four layouts through different pixel sizes.
  const Case cases[] = {{&render, 8, 8, 0},  {&render, 8, 16, 1},  {&render, 16, 8, 1}, {screen_, 16, 16, 1},
                        {screen_, 8, 32, 0}, {&render, 32, 32, 1}, {&render, 4, 2, 1},  {screen_, 2, 8, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.render->path + ": " + std::to_string(k.sb) + " to " + std::to_string(k.db) +
                 (k.alpha ? " with alpha" : ""));
    tav_cticket* t = named_ticket(*k.render, uint32_t(k.db), k.alpha);
    Held h;
    h.t = t;
    ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, source, k.sb, k.alpha, 0, k.render->csd(), k.db, k.alpha,
                                        0, 1, nullptr, &h.identical, &h.c))
        << message(t);
    for (Rows rows : {Rows::tight, Rows::padded, Rows::upwards, Rows::in_place}) {
      SCOPED_TRACE(int(rows));
      expect_bitmap_as_colours(h.c, g, 37, 3, rows);
    }
    expect_bitmap_as_colours(h.c, g, 2049, 2, Rows::tight);
  }
  // Separations, by name and by an alternate colour.
  MemCsd& device_cmyk = device(TAV_CSD_TNC_CMYK);
  char violet[] = "Alpha Deep Violet CV";
  // The first is found by its name in the profiles; the second has no name, so its RGB alternate
  // of 210, 0, 40 is used.
  tav_separation by_name{violet, 0, {}}, by_colour{nullptr, TAV_CSD_TNC_RGB, {}};
  by_colour.alt_color.bits = 8;
  by_colour.alt_color.count = 3;
  by_colour.alt_color.v[1] = 210;
  by_colour.alt_color.v[3] = 40;
  for (Profile* r : {&render, screen_})
    for (tav_separation* sep : {&by_name, &by_colour})
      for (uint8_t alpha : {uint8_t(0), uint8_t(1)})
        for (int bits : {8, 16}) {
          SCOPED_TRACE(std::string(sep->name ? "by name" : "by colour") + " into " + r->path + " at " +
                       std::to_string(bits) + (alpha ? " with alpha" : ""));
          // The ticket's render depth follows the loop while the tints stay at 8 bits, so the
          // separations run both at one depth and widening to 16.
          tav_cticket* t = ticket({.named = inks({own}), .render = r->csd(), .render_bits = uint32_t(bits)});
          profiles(t, {{w().named_cmyk_more, 0}});
          Held h;
          h.t = t;
          ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 3, sep, 8, alpha, 0, bits, 1, nullptr,
                                                    &h.identical, &h.c))
              << message(t);
          for (Rows rows : {Rows::tight, Rows::upwards, Rows::in_place}) expect_bitmap_as_colours(h.c, g, 50, 2, rows);
        }
  (void)device_cmyk;
  // Takes the extra channel back out of the render space, whose name pointer refers to a local
  // array of this test.
  render.f->desc.csd_NumNamedChans = 0;
  render.csd()->cp_ChannelNames[0] = nullptr;
  env->trim_cache();
}

}  // namespace
}  // namespace cvt
