// The ticket that uses every setter, for the serialised-ticket tests and the ticket reader's
// fuzz seeds: built from the driver's CSDs, with spot tables, named-colour profiles, the
// illuminant with a restriction list, plug-in names and every option.
#ifndef CTICKET_FULL_H
#define CTICKET_FULL_H

#include <cstring>
#include <string>

#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tuvo/ter.h"

namespace tser {

// The CSDs it is made of (the driver's: each must outlive the ticket).  rgb_sim shares its line
// entry with rgb, device_rgb equals post_sim, output equals render: those share table entries.
struct Csds {
  CsdPointer* rgb = nullptr;
  CsdPointer* cmyk = nullptr;
  CsdPointer* gray = nullptr;
  CsdPointer* named = nullptr;
  CsdPointer* render = nullptr;
  CsdPointer* output = nullptr;
  CsdPointer* override_sim = nullptr;
  CsdPointer* rgb_sim = nullptr;
  CsdPointer* cmyk_sim = nullptr;
  CsdPointer* post_sim = nullptr;
  CsdPointer* gray_preserve_render = nullptr;
  CsdPointer* device_rgb = nullptr;
  std::string named_profile;  // a named-colour profile's path
};

// Spot tables: RGB keys with CMYK colours, CMYK keys with CMYK colours (both a depth change
// into a CMYK render space, so no engine transform is needed for them).
inline const uint16_t kRgbSpots[3 * 7] = {10, 20,     30,    0x1000, 0x2000, 0x3000, 0x4000, 200, 100, 50, 0xF000,
                                          0,  0x8000, 0x100, 0,      0,      0,      0xFFFF, 0,   0,   0};
inline const uint16_t kCmykSpots[2 * 8] = {1,   2, 3,   4, 0x1111, 0x2222, 0x3333, 0x4444,
                                           255, 0, 255, 0, 0,      0xFFFF, 0,      0xFFFF};
inline const uint8_t kRestrictions[TAV_RENDER_INTENT_COUNT] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

// The ticket; every flag is 0 or 1 (a flag byte reads back true only as 1).  ignore_colorimetric
// is left to the caller, since it turns every conversion into a device one.  A step that fails
// is named in *failed (the steps after it are still made).
inline tav_cticket* make_full_ticket(tav_instance* inst, TMM_context* mem, TER_Instance* err, const Csds& c,
                                     uint8_t ignore_colorimetric, std::string* failed) {
  input_family_defn rgb{}, cmyk{}, gray{}, named{};
  for (int i = 0; i < 4; ++i) {
    rgb.defn[i] = {c.rgb, uint8_t(i & 1), uint8_t(i == 2 ? 7 : i)};  // aux bytes travel as they are
    cmyk.defn[i] = {c.cmyk, uint8_t(i == 3), 0};
    gray.defn[i] = {c.gray, uint8_t(i % 2 == 0), 0};
    named.defn[i] = {i < 2 ? c.named : nullptr, 0, 0};
  }
  const uint32_t intents[4] = {0, 1, 2, 3};
  tav_cticket* t = nullptr;
  if (!tav_cticket_new(inst, mem, err, &rgb, &cmyk, &gray, &named, c.render, intents, 1, 1, 8, 0, 0, c.output, 16, 1, 0,
                       1, 1, 0, 1, 0, 1, 3, 7, &t)) {
    *failed = std::string("new: ") + TER_error_message(err);
    return nullptr;
  }
  const auto ok = [&](bool r, const char* what) {
    if (!r && failed->empty()) *failed = std::string(what) + ": " + TER_error_message(t->err);
    return r;
  };
  ok(tav_cticket_set_override_simulation(t, c.override_sim), "override simulation");
  ok(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_RGB, TAV_OBJECT_TEXT, c.rgb_sim), "pre simulation");
  ok(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_RGB, TAV_OBJECT_LINE, c.rgb), "pre simulation");
  ok(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_RGB, TAV_OBJECT_IMAGE, c.rgb_sim), "pre simulation");
  ok(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_CMYK, TAV_OBJECT_GRAPHICS, c.cmyk_sim), "pre simulation");
  ok(tav_cticket_set_post_simulation(t, c.post_sim), "post simulation");
  ok(tav_cticket_set_rgb_spot_processing(t, 0xB, 11, 22, 33, TAV_SPOT_SPACE_CMYK, 0, 8, 3, kRgbSpots), "rgb spots");
  ok(tav_cticket_set_cmyk_spot_processing(t, 0x4, 44, 55, 66, TAV_SPOT_SPACE_CMYK, 1, 8, 2, kCmykSpots), "cmyk spots");
  ok(tav_cticket_set_grayscale_detect_mode(t, 1, 0.02f, 0.03f), "gray detection");
  if (!c.named_profile.empty()) {
    char* paths[2] = {const_cast<char*>(c.named_profile.c_str()), const_cast<char*>(c.named_profile.c_str())};
    uint8_t use[2] = {1, 0};
    ok(tav_cticket_set_named_color_profiles(t, 2, paths, use), "named profiles");
  }
  ok(tav_cticket_set_render_space_illum(t, kRestrictions, 1, 2, 1, 0.9505f, 1.0f, 1.089f, 0, 0.0f), "illuminant");
  ok(tav_cticket_set_gray_preserve_pre_override(t, 1, 0, 1, 0), "gray preserve");
  ok(tav_cticket_set_gray_preserve_render_csd(t, c.gray_preserve_render), "gray preserve render");
  ok(tav_cticket_set_pure_black_preserve(t, 0, 1, 1, 0), "pure black preserve");
  ok(tav_cticket_set_pure_black_process(t, 1, 0, 0, 1, 0, 1, 1, 0), "pure black process");
  ok(tav_cticket_set_input_device_rgb(t, 1), "input device rgb");
  ok(tav_cticket_set_named_color_lookup_disable(t, 0, 0, 1, 1), "named lookup");
  ok(tav_cticket_set_rgb_to_mono_params(t, c.device_rgb, 0, 1, 2, 1), "rgb to mono");
  ok(tav_cticket_set_ignore_colorimetric_data(t, ignore_colorimetric), "ignore colorimetric");
  ok(tav_cticket_set_recombine_separations(t, 1), "recombine");
  ok(tav_cticket_set_profile_plugins(t, 0, const_cast<char*>("dmp0"), nullptr, const_cast<char*>("g1"), nullptr,
                                     nullptr),
     "plug-ins 0");
  ok(tav_cticket_set_profile_plugins(t, 2, const_cast<char*>("x"), nullptr, nullptr, nullptr, nullptr), "plug-ins 2");
  ok(tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 0, 1.8f, 0.0f, 2.2f, 1.0f), "gamma");
  const uint32_t override_intents[4] = {3, 2, 1, 0};
  ok(tav_cticket_set_std_override_render_intents(t, 1, override_intents), "override intents");
  ok(tav_cticket_set_allow_complex_render_space(t, 1), "allow complex");
  return t;
}

}  // namespace tser

#endif
