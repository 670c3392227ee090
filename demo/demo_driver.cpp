#include "demo_driver.h"

#include <chrono>
#include <cstdio>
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

// An error record's codes and text, as the driver prints them.
std::string error_text(const TER_Instance* rec) {
  char codes[32];
  std::snprintf(codes, sizeof codes, "error %u,%u: ", rec->result[0], rec->result[1]);
  return codes + std::string(TER_error_message(rec));
}

// A driver-owned CSD: a profile file, a profile in memory or an analytical space.
struct csd_record {
  Csd d{};
  CsdPointer p{};
  std::string path;
  std::vector<uint8_t> bytes;
  csd_record() { p.cp_Csd = &d; }
  void file(const std::string& f, uint32_t intent) {
    path = f;
    d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    d.csd_DefaultIntent = intent;
    p.cp_ProfileName = path.data();
  }
  void buffer(const std::vector<uint8_t>& icc, uint32_t intent) {
    bytes = icc;
    d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    d.csd_DefaultIntent = intent;
    d.csd_ProfileSize = uint32_t(bytes.size());
    p.cp_ProfileBuffer = bytes.data();
  }
  void srgb(uint32_t intent) {
    d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
    d.csd_DefaultIntent = intent;
    d.csd_AnalyticalCs = {TAV_AN_CS_SRGB, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127};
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
  uint32_t intent = 0;
  csd_record rgb, gray, cmyk;
  std::vector<uint8_t> out_profile;

  std::string ticket_error() const { return error_text(op<tav_cticket_get_error_fn>(get.get_error)(ticket)); }

  // Validation fills in a CSD's channel counts; the driver validates every CSD it hands over.
  bool validate(csd_record& c, std::string* why) {
    uint8_t valid = 0;
    TER_Instance verr{};
    TER_init(&verr, mem, nullptr, 106, 2, "TAV - ");
    if (op<tav_validate_csd_fn>(get.validate_csd)(inst, &c.p, &verr, &valid) && valid) return true;
    *why = verr.result[0] ? error_text(&verr) : "not a usable colour space";
    return false;
  }
};

demo_driver::demo_driver() : s_(std::make_unique<state>()) {}

demo_driver::~demo_driver() {
  if (s_->ticket) op<tav_cticket_release_fn>(s_->get.release)(s_->ticket);
  if (s_->inst) TAV_terminate(s_->inst);
  if (s_->mem) TMM_context_destroy(s_->mem);
}

const std::vector<uint8_t>& demo_driver::output_profile() const { return s_->out_profile; }

bool demo_driver::start(const demo_job& job, std::string* error) {
  state& s = *s_;
  s.intent = job.intent;
  s.out_profile = read_file(job.out_profile);
  if (profile_space(s.out_profile) != 0x434D594B) {  // 'CMYK'
    *error = "not a CMYK profile: " + job.out_profile;
    return false;
  }
  s.mem = TMM_context_create();
  if (!s.mem) {
    *error = "no memory context";
    return false;
  }
  TER_init(&s.err, s.mem, nullptr, 106, 2, "TAV - ");
  s.inst = TAV_KV_initialise(&s.err, s.mem, TOS_services_default(),
                             job.engine_bundle.empty() ? nullptr : job.engine_bundle.c_str(), &s.ext, &s.set, &s.get,
                             &s.conv, &s.data);
  if (!s.inst) {
    *error = "start-up failed: " + error_text(&s.err);
    return false;
  }
  s.rgb.srgb(job.intent);
  s.gray.file(kDemoGrayProfile, job.intent);
  s.cmyk.file(job.out_profile, job.intent);
  for (csd_record* c : {&s.rgb, &s.gray, &s.cmyk}) {
    std::string why;
    if (!s.validate(*c, &why)) {
      *error = (c->path.empty() ? std::string("analytical sRGB") : c->path) + ": " + why;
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
  const uint32_t post_intents[TAV_OBJECT_COUNT] = {job.intent, job.intent, job.intent, job.intent};
  // 8-bit render and output spaces without alpha; conversions before and after rendering on,
  // objects may carry their own spaces; quality hint 1 and performance hint 2 (the engine's
  // high-resolution precalculation).
  const bool made = op<tav_cticket_new_fn>(s.set.cticket_new)(s.inst, s.mem, &s.err, &rgb, &cmyk, &gray, nullptr,
                                                              &s.cmyk.p, post_intents, 0, 0, 8, 0, 0, &s.cmyk.p, 8, 0,
                                                              0, 0, 1, 0, 1, 1, 1, 1, 2, &s.ticket);
  if (!made) {
    *error = "colour ticket: " + error_text(&s.err);
    return false;
  }
  return true;
}

image_data flatten_onto_white(const image_data& image) {
  image_data out = image;
  if (!image.alpha) return out;
  const int colours = image.channels - 1;
  out.channels = colours;
  out.alpha = false;
  const size_t bytes = size_t(image.bits / 8);
  out.row_bytes = size_t(image.width) * size_t(colours) * bytes;
  out.pixels.assign(out.row_bytes * image.height, 0);
  const uint32_t m = image.bits == 16 ? 65535u : 255u;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* s = image.pixels.data() + y * image.row_bytes;
    uint8_t* d = out.pixels.data() + y * out.row_bytes;
    for (uint32_t x = 0; x < image.width; ++x) {
      uint32_t v[5];
      for (int c = 0; c <= colours; ++c) {
        if (bytes == 2) {
          uint16_t w;
          std::memcpy(&w, s + (size_t(x) * image.channels + c) * 2, 2);
          v[c] = w;
        } else {
          v[c] = s[size_t(x) * image.channels + c];
        }
      }
      const uint64_t a = v[colours];
      for (int c = 0; c < colours; ++c) {
        const uint32_t f = uint32_t((uint64_t(v[c]) * a + uint64_t(m) * (m - a) + m / 2) / m);
        if (bytes == 2) {
          const uint16_t w = uint16_t(f);
          std::memcpy(d + (size_t(x) * colours + c) * 2, &w, 2);
        } else {
          d[size_t(x) * colours + c] = uint8_t(f);
        }
      }
    }
  }
  return out;
}

demo_result demo_driver::convert(const image_data& original, const demo_options& options) {
  state& s = *s_;
  demo_result r;
  const bool flatten = original.alpha && !options.keep_alpha;
  const image_data flat = flatten ? flatten_onto_white(original) : image_data{};
  const image_data& image = flatten ? flat : original;
  const bool gray = image.channels <= 2;
  const uint8_t alpha = image.alpha ? 1 : 0;
  r.channels = 4 + alpha;

  // The given profile, else the image's own, when it is of the image's family and usable.
  csd_record own;
  const std::vector<uint8_t>& icc = options.in_profile.empty() ? image.icc_profile : options.in_profile;
  bool use_own = false;
  if (!icc.empty()) {
    std::string why;
    if (profile_space(icc) != (gray ? kSpaceGray : kSpaceRgb))
      why = gray ? "not a gray profile" : "not an RGB profile";
    else {
      own.buffer(icc, s.intent);
      use_own = s.validate(own, &why);
    }
    if (!use_own && !options.in_profile.empty()) {
      r.error = "input profile: " + why;
      return r;
    }
  }
  r.source = use_own ? (options.in_profile.empty() ? "embedded" : "given") : gray ? "Gray.icc" : "analytical sRGB";

  const auto t0 = clock_type::now();
  tav_converter* c = nullptr;
  uint8_t identical = 0;
  const uint8_t gray_test = options.gray_detect ? 1 : 0;
  const bool made =
      use_own
          ? op<tav_converter_init_pre_render_override_fn>(s.conv.init_pre_render_override)(
                s.ticket, &own.p, TAV_OBJECT_IMAGE, image.bits, alpha, 0, 8, gray_test, 0, 0, nullptr, &identical, &c)
          : op<tav_converter_init_pre_render_fn>(s.conv.init_pre_render)(s.ticket, TAV_OBJECT_IMAGE, gray ? 0 : 1,
                                                                         nullptr, image.bits, alpha, 0, 8, gray_test,
                                                                         nullptr, &identical, &c);
  r.setup_ms = ms_since(t0);
  if (!made) {
    r.error = "converter: " + s.ticket_error();
    return r;
  }
  if (identical) {  // only a CMYK image in the render space could need no conversion
    op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, c);
    r.error = "converter: no conversion needed for this image";
    return r;
  }
  r.row_bytes = size_t(image.width) * size_t(r.channels);
  r.pixels.assign(r.row_bytes * image.height, 0);

  // Scanline by scanline, as the rendering pipeline hands rows over; the image is gray when
  // every row is.
  const auto t1 = clock_type::now();
  const auto convert_bitmap = op<tav_convert_bitmap_fn>(s.conv.convert_bitmap);
  bool done = true;
  r.gray = true;
  for (uint32_t y = 0; y < image.height && done; ++y) {
    int32_t row_gray = 0;
    done = convert_bitmap(c, const_cast<uint8_t*>(image.pixels.data() + y * image.row_bytes),
                          r.pixels.data() + y * r.row_bytes, int32_t(image.row_bytes), int32_t(r.row_bytes), nullptr, 0,
                          0, int32_t(image.width), 1, gray_test ? &row_gray : nullptr);
    r.gray = r.gray && row_gray == 1;
  }
  r.convert_ms = ms_since(t1);
  if (!done) r.error = "conversion: " + s.ticket_error();
  r.gray = done && gray_test && r.gray;
  op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, c);
  r.ok = done;
  return r;
}
