// Converters from colour tickets over the real engine bundle: tickets made from input, render
// and output spaces, profiles with a chosen default intent, and single colours converted through
// a converter's base transform against LittleCMS on the same profiles at 16 bits.
#ifndef CONV_FIXTURE_H
#define CONV_FIXTURE_H

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-cticket/tav_cticket_ops.h"

namespace cvt {

using cht::MemCsd;
using cotest::Profile;

// The spaces of a ticket.  Each input space serves the four object types of its family.
struct Spaces {
  CsdPointer* gray = nullptr;
  CsdPointer* rgb = nullptr;
  CsdPointer* cmyk = nullptr;
  CsdPointer* named = nullptr;
  CsdPointer* render = nullptr;
  uint32_t render_bits = 16;
  uint8_t render_alpha = 0, render_premul = 0;
  CsdPointer* output = nullptr;
  uint32_t output_bits = 16;
  uint8_t output_alpha = 0, output_premul = 0;
  uint32_t post_intents[4] = {};
  uint8_t gray_preserve = 0;    // of every input space
  uint8_t pure_black_text = 0;  // the ticket's text pure-black switch
  uint32_t xform_quality = 1;   // 1: the hints of cotest::kLcmsFlags, as quality 3 gives too
};

// A CSD of named channels only (no base channels), each named.
struct NamedChannels {
  Csd d{};
  CsdPointer p{};
  std::vector<std::string> names;
  explicit NamedChannels(std::initializer_list<const char*> list) : names(list.begin(), list.end()) {
    d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
    p.cp_Csd = &d;
    for (std::string& n : names) p.cp_ChannelNames[d.csd_NumNamedChans++] = n.data();
  }
  NamedChannels(const NamedChannels&) = delete;
  CsdPointer* csd() { return &p; }
};

class ConvTest : public cotest::CoTest {
 protected:
  void TearDown() override {
    for (tav_cticket* t : tickets) EXPECT_TRUE(tav_cticket_release(t));
    tickets.clear();
  }

  // A ticket with performance 2 and quality 1 (or the spaces' quality): the engine hints of
  // LittleCMS's black point compensation and high-resolution precalculation
  // (cotest::kLcmsFlags).
  tav_cticket* ticket(const Spaces& s) {
    input_family_defn f[4] = {};
    CsdPointer* spaces[4] = {s.gray, s.rgb, s.cmyk, s.named};
    for (int i = 0; i < 4; ++i)
      for (auto& d : f[i].defn) d = {spaces[i], s.gray_preserve, 0};
    tav_cticket* t = nullptr;
    EXPECT_TRUE(tav_cticket_new(inst, env->mem, &err, s.rgb ? &f[1] : nullptr, s.cmyk ? &f[2] : nullptr,
                                s.gray ? &f[0] : nullptr, s.named ? &f[3] : nullptr, s.render, s.post_intents, 0, 0,
                                s.render_bits, s.render_alpha, s.render_premul, s.output, s.output_bits, s.output_alpha,
                                s.output_premul, s.pure_black_text, 0, 0, 0, 0, 0, s.xform_quality, 2, &t))
        << TER_error_message(&err);
    if (t) tickets.push_back(t);
    return t;
  }

  // A validated profile CSD whose default intent is `intent`.
  Profile& space(const std::string& path, uint32_t intent = 0) {
    opened.push_back(profile(path));
    opened.back()->f->desc.csd_DefaultIntent = intent;
    return *opened.back();
  }
  MemCsd& analytical(int32_t type) {
    const tav_an_cs body{type, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127};
    mem.push_back(cht::analytical_csd(inst, body));
    return *mem.back();
  }
  // Lives as long as the test's tickets.
  NamedChannels& named_channels(std::initializer_list<const char*> names) {
    named.push_back(std::make_unique<NamedChannels>(names));
    return *named.back();
  }
  MemCsd& device(uint32_t tnc) {
    mem.push_back(cht::device_csd(inst, tnc));
    return *mem.back();
  }

  static std::string message(const tav_cticket* t) { return TER_error_message(t->err); }
  int64_t live() const { return TMM_test_live_blocks(env->mem); }

  // The tickets of the road sweeps, one a kind of converter the bitmap roads serve, and the
  // spaces their converters take besides the tickets' own.
  struct RoadTickets {
    MemCsd& lab;
    MemCsd& an_srgb;
    MemCsd& dev_rgb;
    MemCsd& dev_cmyk;
    MemCsd& dev_gray;
    MemCsd& dev_bgr;
    tav_cticket* to_cmyk;  // sRGB and CMYK inputs, 8-bit CMYK render space
    tav_cticket* to_rgb;   // gray and sRGB with gray preservation to Adobe RGB
    tav_cticket* gamma;    // sRGB with a gamma adjustment to Adobe RGB
    tav_cticket* mono;     // sRGB to gray through an RGB stage
    tav_cticket* black;    // sRGB to CMYK with pure black of text
    tav_cticket* lab_t;    // analytical Lab to CMYK
    tav_cticket* an_t;     // analytical sRGB with gamma and gray detection
    tav_cticket* misc;     // device RGB to device CMYK, for misc converters
  };
  RoadTickets road_tickets() {
    Profile& rgb = space(fixture(TAV_FIXTURE_SRGB));
    Profile& rgb_rel = space(fixture(TAV_FIXTURE_SRGB), 1);
    Profile& gray_in = space(fixture(TAV_FIXTURE_GRAY));
    Profile& cmyk = space(fixture(TAV_FIXTURE_DEFAULT_CMYK));
    Profile& adobe_rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB));
    Profile& gray_out = space(fixture(TAV_FIXTURE_GRAY));
    RoadTickets r{analytical(TAV_AN_CS_LAB),
                  analytical(TAV_AN_CS_SRGB),
                  device(TAV_CSD_TNC_RGB),
                  device(TAV_CSD_TNC_CMYK),
                  device(TAV_CSD_TNC_GRAY),
                  device(TAV_CSD_TNC_BGR),
                  ticket({.rgb = rgb.csd(), .cmyk = cmyk.csd(), .render = cmyk.csd(), .render_bits = 8}),
                  ticket({.gray = gray_in.csd(), .rgb = rgb.csd(), .render = adobe_rgb.csd(), .gray_preserve = 1}),
                  ticket({.rgb = rgb_rel.csd(), .render = adobe_rgb.csd()}),
                  ticket({.rgb = rgb.csd(), .render = gray_out.csd()}),
                  ticket({.rgb = rgb.csd(), .render = cmyk.csd(), .pure_black_text = 1}),
                  nullptr,
                  nullptr,
                  nullptr};
    r.lab_t = ticket({.rgb = r.lab.csd(), .render = cmyk.csd()});
    r.an_t = ticket({.rgb = r.an_srgb.csd(), .render = r.an_srgb.csd()});
    r.misc = ticket({.rgb = r.dev_rgb.csd(), .render = r.dev_cmyk.csd()});
    for (tav_cticket* t : {r.to_cmyk, r.to_rgb, r.gamma, r.mono, r.black, r.lab_t, r.an_t, r.misc})
      if (!t) return r;
    EXPECT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(r.gamma, 1, 0, 2.2f, 1.8f, 2.2f, 2.2f));
    EXPECT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(r.an_t, 1, 0, 2.0f, 2.0f, 2.0f, 2.0f));
    EXPECT_TRUE(tav_cticket_set_grayscale_detect_mode(r.an_t, 1, 0.125f, 0.25f));
    EXPECT_TRUE(tav_cticket_set_rgb_to_mono_params(r.mono, adobe_rgb.csd(), 0, 1, 2, 0));
    return r;
  }

  std::vector<tav_cticket*> tickets;
  std::vector<std::unique_ptr<Profile>> opened;
  std::vector<std::unique_ptr<MemCsd>> mem;
  std::vector<std::unique_ptr<NamedChannels>> named;
};

// A converter that its holder destroys.
struct Held {
  tav_cticket* t = nullptr;
  tav_converter* c = nullptr;
  uint8_t identical = 0;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (c) {
      EXPECT_TRUE(tav_converter_destroy(t, c));
    }
  }
};

// Whether any RGB (3 samples) or CMYK (4) pixel of a bitmap is colour, as the gray test finds
// it: channel differences, or inks, above trunc(threshold x the largest code).
inline bool any_colour(const std::vector<uint8_t>& px, int chans, int bits, float threshold) {
  const int64_t t = int64_t(threshold * float(bits == 8 ? 255 : 65535));
  const size_t bytes = size_t(bits / 8), step = chans * bytes;
  for (size_t i = 0; i + step <= px.size(); i += step) {
    int64_t v[4] = {};
    for (int c = 0; c < chans; ++c) v[c] = cotest::get(&px[i + c * bytes], bits);
    if (chans == 3 ? std::abs(v[0] - v[1]) > t || std::abs(v[0] - v[2]) > t || std::abs(v[1] - v[2]) > t
                   : v[0] > t || v[1] > t || v[2] > t)
      return true;
  }
  return false;
}

// `n` seeded 16-bit colours of `chans` channels, extremes first, converted through the
// converter's base transform and through LittleCMS (16-bit on both sides) from `src` to `dst`
// with the intent; the number of channel values that differ (the first few reported when
// `report` is set).
inline int lcms_differences(const tav_converter* c, const std::string& src, const std::string& dst, uint32_t intent,
                            int in_chans, int out_chans, int n = 300, bool report = true) {
  cht::Lcms lc(cht::open_file(src), cht::open_file(dst), cotest::lcms_intent(intent), cotest::kLcmsFlags, 2, 2);
  EXPECT_NE(lc.t, nullptr) << src << " to " << dst;
  if (!lc.t || !c->base_transform) return -1;
  const std::vector<uint16_t> in = cotest::samples(size_t(n) * in_chans, 16, 5);
  std::vector<uint16_t> want(size_t(n) * out_chans);
  cmsDoTransform(lc.t, in.data(), want.data(), cmsUInt32Number(n));
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    tbc_color col{}, out{};
    col.count = uint16_t(in_chans);
    col.bits = 16;
    for (int ch = 0; ch < in_chans; ++ch) col.v[1 + ch] = in[size_t(i) * in_chans + ch];
    if (!tav_transform_color(c->base_transform, &col, &out) || out.count != out_chans) return -1;
    for (int ch = 0; ch < out_chans; ++ch)
      if (out.v[1 + ch] != want[size_t(i) * out_chans + ch] && bad++ < 3 && report)
        ADD_FAILURE() << "colour " << i << " channel " << ch << ": " << out.v[1 + ch] << ", LittleCMS "
                      << want[size_t(i) * out_chans + ch];
  }
  return bad;
}

}  // namespace cvt

#endif
