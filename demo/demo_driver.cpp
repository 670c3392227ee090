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

  // A family's pre-render set-up that had to drop colour management, with the driver's message
  // (see begin).
  std::string dropped[2];

  TER_Instance* error_record() const { return op<tav_cticket_get_error_fn>(get.get_error)(ticket); }
  std::string ticket_error() const { return error_text(error_record()); }
  // Before each set-up: the record read after it then holds what that set-up met alone.  The
  // ticket's record is the one get_error names once the instance's (the driver's) is clear.
  void clear_errors() {
    TER_error_clear(&err);
    TER_error_clear(error_record());
  }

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
  std::string why;
  s.out_profile = read_icc_file(job.out_profile, &why);
  if (s.out_profile.empty()) {
    *error = "printer profile: " + why;
    return false;
  }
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

void flatten_onto_white(const uint8_t* src, uint8_t* dst, uint32_t width, int channels, int bits) {
  const int colours = channels - 1;
  const uint64_t m = bits == 16 ? 65535u : 255u;
  const auto blend = [m](uint64_t c, uint64_t a) { return (c * a + m * (m - a) + m / 2) / m; };
  if (bits == 16) {
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t v[4];
      std::memcpy(v, src + size_t(x) * channels * 2, size_t(channels) * 2);
      for (int c = 0; c < colours; ++c) v[c] = uint16_t(blend(v[c], v[colours]));
      std::memcpy(dst + size_t(x) * colours * 2, v, size_t(colours) * 2);
    }
  } else {
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < colours; ++c)
        dst[size_t(x) * colours + c] =
            uint8_t(blend(src[size_t(x) * channels + c], src[size_t(x) * channels + colours]));
  }
}

image_data flatten_onto_white(const image_data& image) {
  image_data out = image;
  if (!image.alpha) return out;
  out.channels = image.channels - 1;
  out.alpha = false;
  out.row_bytes = size_t(image.width) * size_t(out.channels) * size_t(image.bits / 8);
  out.pixels.assign(out.row_bytes * image.height, 0);
  for (uint32_t y = 0; y < image.height; ++y)
    flatten_onto_white(image.pixels.data() + y * image.row_bytes, out.pixels.data() + y * out.row_bytes, image.width,
                       image.channels, image.bits);
  return out;
}

bool demo_driver::begin(const image_info& in, const demo_options& options, demo_conversion* conv) {
  state& s = *s_;
  conv->driver_ = this;
  conv->in_ = in;
  conv->error_.clear();
  if (in.cmyk) {
    conv->error_ = "a CMYK image is in the printer's space already";
    return false;
  }
  conv->flatten_ = in.alpha && !options.keep_alpha;
  const bool gray = in.channels <= 2;
  const uint8_t alpha = in.alpha && !conv->flatten_ ? 1 : 0;
  conv->out_channels_ = 4 + alpha;
  if (conv->flatten_) conv->flat_.resize(size_t(in.width) * size_t(in.channels - 1) * size_t(in.bits / 8));

  // The given profile, else the image's own, when it is of the image's family and usable.
  csd_record own;
  const std::vector<uint8_t>& icc = options.in_profile.empty() ? in.icc_profile : options.in_profile;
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
      conv->error_ = "input profile: " + why;
      return false;
    }
  }
  conv->source_ = use_own ? (options.in_profile.empty() ? "embedded" : "given") : gray ? "Gray.icc" : "analytical sRGB";

  // A pre-render converter the ticket caches comes back on the next request of its kind without
  // a set-up, so without the error that set-up met: a family refused once stays refused.
  const uint32_t family = gray ? TAV_CSD_FAMILY_GRAY : TAV_CSD_FAMILY_RGB;
  if (!use_own && !s.dropped[family].empty()) {
    conv->error_ = s.dropped[family];
    return false;
  }

  s.clear_errors();
  const auto t0 = clock_type::now();
  uint8_t identical = 0;
  conv->gray_test_ = options.gray_detect ? 1 : 0;
  const bool made = use_own ? op<tav_converter_init_pre_render_override_fn>(s.conv.init_pre_render_override)(
                                  s.ticket, &own.p, TAV_OBJECT_IMAGE, in.bits, alpha, 0, 8, conv->gray_test_, 0, 0,
                                  nullptr, &identical, &conv->converter_)
                            : op<tav_converter_init_pre_render_fn>(s.conv.init_pre_render)(
                                  s.ticket, TAV_OBJECT_IMAGE, family, nullptr, in.bits, alpha, 0, 8, conv->gray_test_,
                                  nullptr, &identical, &conv->converter_);
  conv->setup_ms_ = ms_since(t0);
  if (!made) {
    conv->error_ = "converter: " + s.ticket_error();
    return false;
  }
  if (identical) {  // only a CMYK image in the render space could need no conversion
    conv->error_ = "converter: no conversion needed for this image";
    return false;
  }
  // The set-up retries without colour management when its attempts with it fail (a printer
  // profile that cannot take colours from the PCS, such as a device link, an input-only profile
  // or a damaged one), and that last attempt succeeds with the failure left in the record.  The
  // driver asked for colour management: it refuses the device conversion it would get.
  if (TER_error_code(s.error_record()) != 0) {
    conv->error_ = "converter: colour management failed, leaving only a device conversion: " + s.ticket_error();
    if (!use_own) s.dropped[family] = conv->error_;
    op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, conv->converter_);
    conv->converter_ = nullptr;
    return false;
  }
  return true;
}

demo_conversion::~demo_conversion() {
  if (converter_) {
    demo_driver::state& s = *driver_->s_;
    op<tav_converter_destroy_fn>(s.conv.destroy)(s.ticket, converter_);
  }
}

bool demo_conversion::rows(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t n) {
  if (!converter_) return false;
  demo_driver::state& s = *driver_->s_;
  const auto t0 = clock_type::now();
  const auto convert_bitmap = op<tav_convert_bitmap_fn>(s.conv.convert_bitmap);
  const size_t width_bytes = flatten_ ? flat_.size() : in_.row_bytes;
  bool done = true;
  // Scanline by scanline, as the rendering pipeline hands rows over; the image is gray when
  // every row is.
  for (uint32_t y = 0; y < n && done; ++y) {
    const uint8_t* row = src + y * src_stride;
    if (flatten_) {
      flatten_onto_white(row, flat_.data(), in_.width, in_.channels, in_.bits);
      row = flat_.data();
    }
    int32_t row_gray = 0;
    done = convert_bitmap(converter_, const_cast<uint8_t*>(row), dst + y * dst_stride, int32_t(width_bytes),
                          int32_t(size_t(in_.width) * size_t(out_channels_)), nullptr, 0, 0, int32_t(in_.width), 1,
                          gray_test_ ? &row_gray : nullptr);
    gray_ = gray_ && row_gray == 1;
  }
  convert_ms_ += ms_since(t0);
  if (!done) error_ = "conversion: " + s.ticket_error();
  return done;
}

demo_result demo_driver::convert(const image_data& image, const demo_options& options) {
  demo_result r;
  demo_conversion conv;
  if (begin(image, options, &conv)) {
    r.channels = conv.out_channels();
    r.row_bytes = size_t(image.width) * size_t(r.channels);
    r.pixels.resize(r.row_bytes * image.height);
    r.ok = conv.rows(image.pixels.data(), image.row_bytes, r.pixels.data(), r.row_bytes, image.height);
    r.gray = r.ok && conv.gray();
  }
  r.error = conv.error();
  r.source = conv.source();
  r.setup_ms = conv.setup_ms();
  r.convert_ms = conv.convert_ms();
  if (!r.ok) r.pixels.clear();
  return r;
}
