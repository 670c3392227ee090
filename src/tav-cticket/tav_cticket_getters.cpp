// Colour ticket getters.  No lock: a shared ticket is read-only, and on an unshared one the
// driver does not read while it sets.

#include <initializer_list>

#include "tav-cticket/tav_cticket_ops.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Reads single values, groups of values and borrowed pointers out of a colour ticket. Apart from
// tav_cticket_get_error, the getters first pass their required outputs through outputs(), so a
// false result leaves the caller's variables as they were. Getters whose outputs are optional pass
// an empty list and store through put_if. Pointers to spaces, families and arrays are the ticket's
// own, not copies: the caller must not free them or keep them past the ticket or a setter that
// replaces them.
#define GETTER_PATH "tav-kv/tav-cticket/tav-cticket-usage"

namespace {

// Every required output is given; a missing one is refused before anything is written.
bool outputs(tav_cticket* t, std::initializer_list<const void*> required) {
  // A null ticket has no record to report to, so this failure is silent.
  if (!t) return false;
  for (const void* p : required) {
    if (p) continue;
    TAV_ERROR(t->err, 1, 3, GETTER_PATH, "A required output of a colour ticket getter is NULL");
    return false;
  }
  return true;
}

// Positions 0 to 3 are text, line, graphics and image, the order tav_object_type_to_index gives,
// so the outputs must be passed in that order.
void get4(const uint8_t (&from)[4], uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
  *a = from[0];
  *b = from[1];
  *c = from[2];
  *d = from[3];
}

// For outputs the caller may leave out: null skips the store. T is deduced from both arguments, so
// the pointer and the value must have exactly matching types.
template <typename T>
void put_if(T* out, T value) {
  if (out) *out = value;
}

// The colour space information of a space: its CSD (the alternate when the CSD says so) with
// the format values of the same space.
void space_info(CsdPointer* csd, uint32_t bits, uint8_t alpha, uint8_t premul, tav_cs_info* info) {
  // The CSD is tested for null after this step, so a space without one is reported with
  // TAV_CS_FORMAT_OTHER and cp_Format is not read.
  csd = tav_resolve_csd(csd, 0);
  const tav_space_settings settings = {bits, alpha, premul};
  tav_get_cs_info(csd, &settings, csd ? csd->cp_Format & TAV_CS_FORMAT_MASK : TAV_CS_FORMAT_OTHER, info);
}

}  // namespace

extern "C" {

// Chooses between the instance's record and the ticket's by result[0], a missing record counting
// as 0. The larger value wins: instance 3 against ticket 1 gives the instance's record, 1 against
// 3 the ticket's. With both at 0 the ticket's record is returned, which is null if the ticket has
// none.
TER_Instance* tav_cticket_get_error(tav_cticket* t) {
  if (!t) return nullptr;
  const TER_Instance* inst_err = t->instance ? t->instance->err : nullptr;
  const uint32_t a = inst_err ? inst_err->result[0] : 0;
  const uint32_t b = t->err ? t->err->result[0] : 0;
  // Ties go to the ticket's record.
  if (a == 0 || (b != 0 && a <= b)) return t->err;
  // Reached only with a non-zero a, which proves that the instance and its record both exist.
  return t->instance->err;
}

// The thresholds are returned as stored, whatever the detect value is.
bool tav_cticket_get_grayscale_detect_mode(tav_cticket* t, uint8_t* grayscale_detect, float* rgb_threshold,
                                           float* cmy_threshold) {
  if (!outputs(t, {grayscale_detect, rgb_threshold, cmy_threshold})) return false;
  *grayscale_detect = t->settings.grayscale_detect;
  *rgb_threshold = t->settings.rgb_threshold;
  *cmy_threshold = t->settings.cmy_threshold;
  return true;
}

bool tav_cticket_get_override_mode(tav_cticket* t, uint8_t* override) {
  if (!outputs(t, {override})) return false;
  *override = t->settings.override;
  return true;
}

bool tav_cticket_get_pre_conv_mode(tav_cticket* t, uint8_t* pre_conv) {
  if (!outputs(t, {pre_conv})) return false;
  *pre_conv = t->settings.pre_conv;
  return true;
}

bool tav_cticket_get_post_conv_mode(tav_cticket* t, uint8_t* post_conv) {
  if (!outputs(t, {post_conv})) return false;
  *post_conv = t->settings.post_conv;
  return true;
}

// Returns the stored value even while illum_set is clear. A clone keeps this value but starts with
// the switch clear, so read it together with tav_cticket_get_render_space_illum.
bool tav_cticket_get_default_illum_mode(tav_cticket* t, uint8_t* default_mode) {
  if (!outputs(t, {default_mode})) return false;
  *default_mode = t->settings.default_mode;
  return true;
}

// The caller may ask for any subset by passing null for the rest. True does not mean that a space
// exists: a null CSD is stored as it is.
bool tav_cticket_get_csd_pointers(tav_cticket* t, CsdPointer** render_csd, CsdPointer** post_sim_csd,
                                  CsdPointer** output_csd) {
  if (!outputs(t, {})) return false;
  put_if(render_csd, t->render_csd);
  put_if(post_sim_csd, t->post_sim_csd);
  put_if(output_csd, t->output_csd);
  return true;
}

bool tav_cticket_get_input_csd_pointers(tav_cticket* t, input_family_defn** rgb, input_family_defn** cmyk,
                                        input_family_defn** gray) {
  if (!outputs(t, {})) return false;
  // A family counts as set when its text entry holds a CSD.
  const auto family = [](input_family_defn* f) { return f->defn[0].csd ? f : nullptr; };
  // Only entry 0 decides, so a family with a CSD in its image entry alone is reported as null. A
  // non-null result is the whole record inside the ticket, with all its object entries.
  put_if(rgb, family(&t->rgb_family));
  put_if(cmyk, family(&t->cmyk_family));
  put_if(gray, family(&t->gray_family));
  return true;
}

bool tav_cticket_get_gray_preserve_pre_override(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                                uint8_t* image) {
  if (!outputs(t, {text, line, graphics, image})) return false;
  get4(t->settings.gray_preserve_pre, text, line, graphics, image);
  return true;
}

// True with a null CSD means that the ticket holds no such space.
bool tav_cticket_get_gray_preserve_render_csd(tav_cticket* t, CsdPointer** csd) {
  if (!outputs(t, {csd})) return false;
  *csd = t->gray_preserve_render;
  return true;
}

bool tav_cticket_get_ignore_colorimetric_data(tav_cticket* t, uint8_t* ignore) {
  if (!outputs(t, {ignore})) return false;
  *ignore = t->settings.ignore_colorimetric_data;
  return true;
}

bool tav_cticket_get_input_in_device_rgb(tav_cticket* t, uint8_t* device_rgb) {
  if (!outputs(t, {device_rgb})) return false;
  *device_rgb = t->settings.input_in_device_rgb;
  return true;
}

bool tav_cticket_get_named_color_lookup_disable(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                                uint8_t* image) {
  if (!outputs(t, {text, line, graphics, image})) return false;
  get4(t->settings.named_color_lookup_disable, text, line, graphics, image);
  return true;
}

// The count and the arrays belong together: read the paths only up to count, and fetch all three
// again after the profiles change.
bool tav_cticket_get_named_color_profiles(tav_cticket* t, uint32_t* count, char*** paths, uint8_t** use_device) {
  if (!outputs(t, {count, paths, use_device})) return false;
  *count = t->named_profile_count;
  *paths = t->named_profile_paths;
  *use_device = t->named_profile_use_device;
  return true;
}

// These are the in-built CSDs, which are never freed, so they do not depend on the ticket's life
// as the other spaces do.
bool tav_cticket_get_pcs_profiles(tav_cticket* t, CsdPointer** lab, CsdPointer** xyz) {
  if (!outputs(t, {lab, xyz})) return false;
  *lab = t->settings.pcs_lab_csd;
  *xyz = t->settings.pcs_xyz_csd;
  return true;
}

// The four gammas come back as stored whether or not either flag is set, so the caller has to look
// at the flags too.
bool tav_cticket_get_pre_rgb_gamma_adjustment(tav_cticket* t, uint8_t* gamma_pre_render,
                                              uint8_t* gamma_pre_render_override, float* text, float* line,
                                              float* graphics, float* image) {
  if (!outputs(t, {gamma_pre_render, gamma_pre_render_override, text, line, graphics, image})) return false;
  *gamma_pre_render = t->settings.gamma_pre_render;
  *gamma_pre_render_override = t->settings.gamma_pre_render_override;
  *text = t->settings.rgb_gamma[0];
  *line = t->settings.rgb_gamma[1];
  *graphics = t->settings.rgb_gamma[2];
  *image = t->settings.rgb_gamma[3];
  return true;
}

bool tav_cticket_get_pure_black_preserve(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                         uint8_t* image) {
  if (!outputs(t, {text, line, graphics, image})) return false;
  get4(t->settings.pure_black_preserve, text, line, graphics, image);
  return true;
}

bool tav_cticket_get_pure_black_process(tav_cticket* t, uint8_t* rgb_text, uint8_t* rgb_line, uint8_t* rgb_graphics,
                                        uint8_t* rgb_image, uint8_t* cmyk_text, uint8_t* cmyk_line,
                                        uint8_t* cmyk_graphics, uint8_t* cmyk_image) {
  // All eight pointers are checked in one go, so a null CMYK output also keeps the RGB values from
  // being written.
  if (!outputs(t, {rgb_text, rgb_line, rgb_graphics, rgb_image, cmyk_text, cmyk_line, cmyk_graphics, cmyk_image}))
    return false;
  get4(t->settings.pure_black_process_rgb, rgb_text, rgb_line, rgb_graphics, rgb_image);
  get4(t->settings.pure_black_process_cmyk, cmyk_text, cmyk_line, cmyk_graphics, cmyk_image);
  return true;
}

bool tav_cticket_get_recombine_separations(tav_cticket* t, uint8_t* recombine) {
  if (!outputs(t, {recombine})) return false;
  *recombine = t->settings.recombine_separations;
  return true;
}

// restrict_intent receives the address of the ticket's own array of TAV_RENDER_INTENT_COUNT bytes,
// while the other outputs are copies. The values are returned even when illum_set is 0, though
// they apply only with it set, so test that output first.
bool tav_cticket_get_render_space_illum(tav_cticket* t, uint8_t* illum_set, uint8_t** restrict_intent,
                                        uint8_t* default_mode, kcsLampGroup* lamp_group, uint8_t* use_white,
                                        float* white_x, float* white_y, float* white_z, uint32_t* temp,
                                        float* luminance) {
  if (!outputs(t, {illum_set, restrict_intent, default_mode, lamp_group, use_white, white_x, white_y, white_z, temp,
                   luminance}))
    return false;
  const tav_cticket_settings& s = t->settings;
  *illum_set = t->illum_set;
  *restrict_intent = t->settings.restrict_intent;
  *default_mode = s.default_mode;
  *lamp_group = s.lamp_group;
  *use_white = s.use_white;
  *white_x = s.white[0];
  *white_y = s.white[1];
  *white_z = s.white[2];
  *temp = s.temp;
  *luminance = s.luminance;
  return true;
}

// Each output is optional here, so a caller can fetch the device RGB space or a single object's
// value alone.
bool tav_cticket_get_rgb_to_mono_params(tav_cticket* t, CsdPointer** device_rgb, uint32_t* text, uint32_t* line,
                                        uint32_t* graphics, uint32_t* image) {
  if (!outputs(t, {})) return false;
  put_if(device_rgb, t->device_rgb);
  put_if(text, t->settings.rgb_to_mono[0]);
  put_if(line, t->settings.rgb_to_mono[1]);
  put_if(graphics, t->settings.rgb_to_mono[2]);
  put_if(image, t->settings.rgb_to_mono[3]);
  return true;
}

// Read from the ticket and not from its settings: the flag is kept outside them because a clone
// must not take it over.
bool tav_cticket_get_allow_complex_render_space(tav_cticket* t, uint8_t* allow) {
  if (!outputs(t, {allow})) return false;
  *allow = t->allow_complex_render_space;
  return true;
}

bool tav_cticket_get_render_space_info(tav_cticket* t, tav_cs_info* info, uint32_t* text, uint32_t* line,
                                       uint32_t* graphics, uint32_t* image) {
  if (!outputs(t, {info, text, line, graphics, image})) return false;
  const tav_cticket_settings& s = t->settings;
  // The depth, alpha and premul must come from the same space as the CSD, here the render
  // settings.
  space_info(t->render_csd, s.render_bit_depth, s.render_alpha, s.render_premul, info);
  *text = s.post_render_intents[0];
  *line = s.post_render_intents[1];
  *graphics = s.post_render_intents[2];
  *image = s.post_render_intents[3];
  return true;
}

bool tav_cticket_get_output_space_info(tav_cticket* t, tav_cs_info* info) {
  if (!outputs(t, {info})) return false;
  // Without an output CSD the render space stands in, with its own format values. output_bit_depth
  // may be stored even then and must not be mixed in: with a render depth of 8 and a stored output
  // depth of 16, the information is built for 8.
  if (t->output_csd)
    space_info(t->output_csd, t->output_bit_depth, t->output_alpha, t->output_premul, info);
  else
    space_info(t->render_csd, t->settings.render_bit_depth, t->settings.render_alpha, t->settings.render_premul, info);
  return true;
}

}  // extern "C"
