#include "demo_driver.h"

#include <chrono>
#include <cstring>

#include "tav/tav_csd.h"
#include "tav/tav_cticket.h"
#include "tav/tav_fn_types.h"
#include "tav/tav_if.h"
#include "tuvo/ter.h"
#include "tuvo/tmm.h"
#include "tuvo/tos.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// A table word as the operation's own type.
template <typename Fn>
Fn op(tav_fn word) {
  return reinterpret_cast<Fn>(word);
}

// A profile file CSD, perceptual by default.
struct file_csd {
  Csd d{};
  CsdPointer p{};
  std::string path;
  explicit file_csd(const char* file) : path(file) {
    d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    p.cp_Csd = &d;
    p.cp_ProfileName = path.data();
  }
};

// The colour space signature of an ICC profile's header (bytes 16 to 19), 0 when too short.
uint32_t profile_space(const std::vector<uint8_t>& icc) {
  if (icc.size() < 128) return 0;
  return uint32_t(icc[16]) << 24 | uint32_t(icc[17]) << 16 | uint32_t(icc[18]) << 8 | icc[19];
}

constexpr uint32_t kSpaceRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kSpaceGray = 0x47524159;  // 'GRAY'

}  // namespace

struct demo_driver::state {
  TMM_context* mem = nullptr;
  TER_Instance err{};
  tav_ext_fn_table ext{};
  tav_cticket_set_fn_table set{};
  tav_cticket_get_fn_table get{};
  tav_converter_fn_table conv{};
  tav_data_fn_table data{};
  tav_instance* inst = nullptr;
  tav_cticket* ticket = nullptr;
  file_csd rgb{kDemoRgbProfile}, gray{kDemoGrayProfile}, cmyk{kDemoCmykProfile};

  std::string ticket_error() const { return TER_error_message(op<tav_cticket_get_error_fn>(get.get_error)(ticket)); }
};

demo_driver::demo_driver() : s_(std::make_unique<state>()) {}

demo_driver::~demo_driver() {
  if (s_->ticket) op<tav_cticket_release_fn>(s_->get.release)(s_->ticket);
  if (s_->inst) TAV_terminate(s_->inst);
  if (s_->mem) TMM_context_destroy(s_->mem);
}

bool demo_driver::start(const std::string& engine_bundle, std::string* error) {
  state& s = *s_;
  s.mem = TMM_context_create();
  if (!s.mem) {
    *error = "no memory context";
    return false;
  }
  TER_init(&s.err, s.mem, nullptr, 106, 2, "TAV - ");
  s.inst = TAV_KV_initialise(&s.err, s.mem, TOS_services_default(), engine_bundle.c_str(), &s.ext, &s.set, &s.get,
                             &s.conv, &s.data);
  if (!s.inst) {
    *error = std::string("start-up failed: ") + TER_error_message(&s.err);
    return false;
  }

  // The driver validates its CSDs before handing them over (validation fills in their channel
  // counts).
  for (file_csd* f : {&s.rgb, &s.gray, &s.cmyk}) {
    uint8_t valid = 0;
    if (!op<tav_validate_csd_fn>(s.get.validate_csd)(s.inst, &f->p, &s.err, &valid) || !valid) {
      *error = "profile " + f->path + " cannot be used: " + TER_error_message(&s.err);
      return false;
    }
  }

  // Every object type of a family takes the family's space.
  input_family_defn rgb{}, cmyk{}, gray{};
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    rgb.defn[i] = {&s.rgb.p, 0, 0};
    cmyk.defn[i] = {&s.cmyk.p, 0, 0};
    gray.defn[i] = {&s.gray.p, 0, 0};
  }
  const uint32_t post_intents[TAV_OBJECT_COUNT] = {0, 0, 0, 0};
  // 8-bit render and output spaces without alpha; conversions before and after rendering on,
  // objects may carry their own spaces; quality hint 1 (black point compensation) and
  // performance hint 2 (high-resolution precalculation).
  const bool made = op<tav_cticket_new_fn>(s.set.cticket_new)(s.inst, s.mem, &s.err, &rgb, &cmyk, &gray, nullptr,
                                                              &s.cmyk.p, post_intents, 0, 0, 8, 0, 0, &s.cmyk.p, 8, 0,
                                                              0, 0, 1, 0, 1, 1, 1, 1, 2, &s.ticket);
  if (!made) {
    *error = std::string("colour ticket: ") + TER_error_message(&s.err);
    return false;
  }
  return true;
}

bool demo_driver::post_render_needed(std::string* error) {
  state& s = *s_;
  uint8_t identical = 0;
  tav_converter* c = nullptr;
  if (!op<tav_converter_init_post_render_fn>(s.conv.init_post_render)(s.ticket, 0, nullptr, &identical, &c)) {
    *error = s.ticket_error();
    return false;
  }
  if (c) op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, c);
  return !identical;
}

demo_result demo_driver::convert(const png_image_data& image) {
  state& s = *s_;
  demo_result r;
  const bool gray = image.channels <= 2;
  const uint32_t family = gray ? 0 : 1;  // colour families: 0 gray, 1 RGB
  const uint8_t alpha = image.alpha ? 1 : 0;
  r.channels = 4 + alpha;

  // The image's own profile, when it is one of the image's family and the library can use it.
  Csd own{};
  CsdPointer own_p{};
  std::vector<uint8_t> icc = image.icc_profile;
  if (profile_space(icc) == (gray ? kSpaceGray : kSpaceRgb)) {
    own.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    own.csd_ProfileSize = uint32_t(icc.size());
    own_p.cp_Csd = &own;
    own_p.cp_ProfileBuffer = icc.data();
    uint8_t valid = 0;
    TER_Instance verr{};
    TER_init(&verr, s.mem, nullptr, 106, 2, "TAV - ");
    r.embedded_profile = op<tav_validate_csd_fn>(s.get.validate_csd)(s.inst, &own_p, &verr, &valid) && valid;
  }

  const auto t0 = clock_type::now();
  tav_converter* c = nullptr;
  uint8_t identical = 0;
  const bool made =
      r.embedded_profile
          ? op<tav_converter_init_pre_render_override_fn>(s.conv.init_pre_render_override)(
                s.ticket, &own_p, TAV_OBJECT_IMAGE, image.bits, alpha, 0, 8, 1, 0, 0, nullptr, &identical, &c)
          : op<tav_converter_init_pre_render_fn>(s.conv.init_pre_render)(
                s.ticket, TAV_OBJECT_IMAGE, family, nullptr, image.bits, alpha, 0, 8, 1, nullptr, &identical, &c);
  r.setup_ms = ms_since(t0);
  if (!made) {
    r.error = "converter: " + s.ticket_error();
    return r;
  }
  r.row_bytes = size_t(image.width) * size_t(r.channels);
  r.pixels.assign(r.row_bytes * image.height, 0);
  if (identical) {
    // Same space and depth: the driver copies (only a CMYK image could get here).
    r.identical = true;
    for (uint32_t y = 0; y < image.height; ++y)
      std::memcpy(r.pixels.data() + y * r.row_bytes, image.pixels.data() + y * image.row_bytes, r.row_bytes);
    r.ok = true;
    return r;
  }

  const auto t1 = clock_type::now();
  int32_t gray_result = 0;
  const bool done = op<tav_convert_bitmap_fn>(s.conv.convert_bitmap)(
      c, const_cast<uint8_t*>(image.pixels.data()), r.pixels.data(), int32_t(image.row_bytes), int32_t(r.row_bytes),
      nullptr, 0, 0, int32_t(image.width), int32_t(image.height), &gray_result);
  r.convert_ms = ms_since(t1);
  if (!done)
    r.error = "conversion: " + s.ticket_error();
  else
    r.gray = gray_result == 1;
  op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, c);
  r.ok = done;
  return r;
}
