// The call-logging wrappers of the caller tables.
//
// Each line goes through TIO_log with levels 2 and 0.  The texts are fixed: several fields
// read "text%d" without an equals sign, and the drivers' log readers expect them as they stand.
#include "tav-if/tav_call_log.h"

#include <cstdio>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-util/tav_instance.h"

namespace {

// Each exported wrapper calls the operation it stands in for, keeps the result in a local, and
// then turns the arguments and that result into text on the instance's log. The lookup helpers
// reduce a ticket or converter to its instance and the instance to its stream. first_line writes
// the result and also tells the wrapper whether there is a stream for detail lines, which
// csd_line, entry_line and objects_line build from the compound arguments. The instance pointer is
// taken before the operation runs, its log member only afterwards. Nothing is stored between
// calls, and the logging has no path back into the returned result.
tav_instance* instance_of(const tav_cticket* t) { return t != nullptr ? t->instance : nullptr; }
// Called after the operation has returned, so a stream that the operation set or cleared on the
// instance is the one that counts.
TIO_stream* log_of(const tav_instance* inst) { return inst != nullptr ? inst->log : nullptr; }
// Two steps may end the chain, a null converter or a converter without a ticket; both give a null
// instance, which log_of turns into a null stream.
tav_instance* converter_instance(const tav_converter* c) { return c != nullptr ? instance_of(c->ticket) : nullptr; }

// The format is the first of the variable arguments, so a text without values would need no
// special form. Small integers and bool arrive promoted to int and floats to double, which is what
// %d and %f expect; wider or unsigned values need a cast at the call.
#define TAV_CALL_LOG(log, ...) TIO_log((log), 2, 0, __VA_ARGS__)

// Passing a null pointer for %s is undefined in the printf family, so optional strings go through
// here and appear as nothing after the equals sign.
const char* or_empty(const char* s) { return s != nullptr ? s : ""; }
// Makes an unsigned value match %d and lets it stand in a braced list of int without a narrowing
// error. Values above INT_MAX come out negative: 0xFFFFFFFF is shown as -1, the same text as an
// entry of a NULL array.
int num(uint32_t v) { return static_cast<int>(v); }

// The four values of a caller's array as they stand after the call; -1 for a NULL array.
struct four {
  // Signed, so that -1 can mark an absent array. The order is that of the caller's array, index 0
  // for text up to index 3 for image, and braced initialisers in the wrappers depend on it.
  int text, line, graphics, image;
};
four four_of(const uint32_t* a) {
  if (a == nullptr) return {-1, -1, -1, -1};
  return {num(a[0]), num(a[1]), num(a[2]), num(a[3])};
}

// The first line of a call's lines, "<operation>: ret=<0 or 1>", and the stream for the
// others; none when the instance has no log stream (nothing is written then).
TIO_stream* first_line(tav_instance* inst, const char* operation, bool ret) {
  // The returned stream serves as the condition in the wrappers, so a null one skips their detail
  // lines and the work of preparing them.
  TIO_stream* log = log_of(inst);
  // A successful tav_cticket_new gives "tav_cticket_new: ret=1"; the detail lines that follow are
  // indented by two spaces, which sets them apart from the head of the next call.
  if (log != nullptr) TAV_CALL_LOG(log, "%s: ret=%d", operation, ret);
  return log;
}

// A line of four per-object-type values.
void objects_line(TIO_stream* log, const char* label, const four& v) {
  // The text value follows its word directly. With label gray_preserve and values 1, 0, 0, 1 the
  // line reads "  gray_preserve(text1, line=0, graphics=0, image=1)". The stream must not be null
  // here; callers are already inside the first_line test.
  TAV_CALL_LOG(log, "  %s(text%d, line=%d, graphics=%d, image=%d)", label, v.text, v.line, v.graphics, v.image);
}

// The line of a CSD argument; with gray_preserve >= 0, the input-family form.  Written only
// for a CSD that is given with its descriptor.
void csd_line(TIO_stream* log, const char* label, const CsdPointer* csd, int gray_preserve = -1) {
  // The descriptor is read through the pointer below, so both levels have to be present. Leaving
  // without a line also lets callers pass optional CSDs untested.
  if (csd == nullptr || csd->cp_Csd == nullptr) return;
  const Csd* d = csd->cp_Csd;
  // The profile name is shown only for the profile-file type. For other types the field stays
  // empty even if cp_ProfileName is set, so the line shows no name that the type does not call
  // for.
  const char* name = d->csd_Type == TAV_CSD_TYPE_PROFILE_FILE ? or_empty(csd->cp_ProfileName) : "";
  // The descriptor's flag decides, not the pointer: a secondary name without the flag is left out,
  // and a flag without a name gives an empty field.
  const char* secondary = d->csd_HasSecondary ? or_empty(csd->cp_SecondaryProfileName) : "";
  // The sign selects the form. The default -1 leaves the gray_preserve field out, while 0 and 1
  // from entry_line add it at the end, so an entry with the setting off can still be told from a
  // plain CSD.
  if (gray_preserve < 0)
    TAV_CALL_LOG(log, "  %s(type=%d, name=%s, channels=%d, secondary=%s, intent=%d, use_illum=%d)", label,
                 num(d->csd_Type), name, d->csd_NumBaseChans, secondary, num(d->csd_DefaultIntent), d->use_illum);
  else
    TAV_CALL_LOG(log, "  %s(type=%d, name=%s, channels=%d, secondary=%s, intent=%d, use_illum=%d, gray_preserve=%d)",
                 label, num(d->csd_Type), name, d->csd_NumBaseChans, secondary, num(d->csd_DefaultIntent), d->use_illum,
                 gray_preserve);
}

// The line of an input-family entry, written when the entry is given and holds a CSD.
void entry_line(TIO_stream* log, const char* label, const input_space_defn* entry) {
  // Any nonzero gray_preserve becomes 1, which also keeps the value from being taken for the
  // negative default of csd_line. A null CSD in the entry is left to csd_line, which then writes
  // nothing.
  if (entry != nullptr) csd_line(log, label, entry->csd, entry->gray_preserve ? 1 : 0);
}

}  // namespace

extern "C" {

// The CSDs, their names, the families and the intents array are read again after the operation
// returns, so the caller must keep them valid until the wrapper itself returns, not just until the
// operation is done with them.
TAV_EXPORT bool tav_cticket_new_log2(tav_instance* inst, TMM_context* memory, TER_Instance* err, input_family_defn* rgb,
                                     input_family_defn* cmyk, input_family_defn* gray, input_family_defn* named,
                                     CsdPointer* render_csd, const uint32_t* post_render_intents,
                                     uint8_t gray_preserve_pre, uint8_t gray_preserve_post, uint32_t render_bit_depth,
                                     uint8_t render_alpha, uint8_t render_premul, CsdPointer* output_csd,
                                     uint32_t output_bit_depth, uint8_t output_alpha, uint8_t output_premul,
                                     uint8_t pure_black_text, uint8_t post_conv, uint8_t output_gbd, uint8_t override,
                                     uint8_t pre_conv, uint8_t pre_conv_image, uint32_t xform_quality,
                                     uint32_t xform_performance, tav_cticket** out) {
  // Made before any logging and outside any condition, so it takes place once whether or not the
  // instance has a stream. The long run of uint8_t arguments converts silently if two are swapped;
  // keep the order in step with the parameter list.
  const bool ret =
      tav_cticket_new(inst, memory, err, rgb, cmyk, gray, named, render_csd, post_render_intents, gray_preserve_pre,
                      gray_preserve_post, render_bit_depth, render_alpha, render_premul, output_csd, output_bit_depth,
                      output_alpha, output_premul, pure_black_text, post_conv, output_gbd, override, pre_conv,
                      pre_conv_image, xform_quality, xform_performance, out);
  // The instance comes from the argument because no ticket exists before the call, and the ticket
  // in *out may not exist after a failed one.
  if (TIO_stream* log = first_line(inst, "tav_cticket_new", ret)) {
    // Index i here is also the index into defn below, so the names must stay in the order of the
    // object types.
    static const char* const kObjects[TAV_OBJECT_COUNT] = {"text", "line", "graphics", "image"};
    // Pairs each family with the prefix of its labels. The named family is handed to the operation
    // but has no row here, so it gets no lines.
    const struct {
      const char* name;
      const input_family_defn* family;
    } families[] = {{"rgb", rgb}, {"cmyk", cmyk}, {"gray", gray}};
    for (const auto& f : families) {
      // A family may be absent; skipping it keeps defn from being reached through a null pointer.
      if (f.family == nullptr) continue;
      for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
        // The longest labels, cmyk_graphics and gray_graphics, take 13 characters and the 0 byte,
        // 14 of the 16 bytes. A longer family or object name would be cut by snprintf, not
        // overflow.
        char label[16];
        std::snprintf(label, sizeof label, "%s_%s", f.name, kObjects[i]);
        // The address of an array element is never null, so only the entry's CSD decides whether a
        // line appears. With f.name cmyk and i = 2 the label is cmyk_graphics. At most three
        // families times TAV_OBJECT_COUNT lines result.
        entry_line(log, label, &f.family->defn[i]);
      }
    }
    csd_line(log, "render", render_csd);
    csd_line(log, "output", output_csd);
    // Works for a null array as well: the line below is then written with four values of -1,
    // unlike a missing CSD, which leaves no trace.
    const four intents = four_of(post_render_intents);
    // Here text has its equals sign, so objects_line, which writes the word without one, cannot
    // produce this line.
    TAV_CALL_LOG(log, "  post_render_intents(text=%d, line=%d, graphics=%d, image=%d)", intents.text, intents.line,
                 intents.graphics, intents.image);
    // The uint8_t flags are printed as the caller gave them, not reduced to 0 or 1: a flag passed
    // as 2 shows as 2.
    TAV_CALL_LOG(log, "  gray_preserve(pre=%d, post=%d), render(bit_depth=%d, alpha=%d, premul=%d)", gray_preserve_pre,
                 gray_preserve_post, num(render_bit_depth), render_alpha, render_premul);
    TAV_CALL_LOG(log, "  output(bit_depth=%d, alpha=%d, premul=%d), pure_black_text=%d, post_conv=%d, output_gbd=%d",
                 num(output_bit_depth), output_alpha, output_premul, pure_black_text, post_conv, output_gbd);
    TAV_CALL_LOG(log, "  override=%d, pre_conv=%d, pre_conv_image=%d, xform_quality=%d, xform_performance=%d", override,
                 pre_conv, pre_conv_image, num(xform_quality), num(xform_performance));
  }
  return ret;
}

// The entry's CSD line comes before the family and type line; if the entry is null or has no CSD,
// the family and type line follows the result directly.
TAV_EXPORT bool tav_cticket_change_input_space_log2(tav_cticket* t, uint32_t family, uint32_t obj_type,
                                                    input_space_defn* entry) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_change_input_space(t, family, obj_type, entry);
  if (TIO_stream* log = first_line(inst, "tav_cticket_change_input_space", ret)) {
    // The entry may be null here, unlike the array elements in tav_cticket_new_log2, and this is
    // the call for which entry_line tests it.
    entry_line(log, "csd", entry);
    TAV_CALL_LOG(log, "  family=%d, type=%d", num(family), num(obj_type));
  }
  return ret;
}

// Both thresholds are logged as passed, with the six decimals of %f, so a difference smaller than
// that does not show.
TAV_EXPORT bool tav_cticket_set_grayscale_detect_mode_log2(tav_cticket* t, uint8_t grayscale_detect,
                                                           float rgb_threshold, float cmy_threshold) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_grayscale_detect_mode(t, grayscale_detect, rgb_threshold, cmy_threshold);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_grayscale_detect_mode", ret))
    TAV_CALL_LOG(log, "  grayscale_detect=%d, rgb_threshold=%f, cmy_threshold=%f", grayscale_detect, rgb_threshold,
                 cmy_threshold);
  return ret;
}

TAV_EXPORT bool tav_cticket_set_pre_rgb_gamma_adjustment_log2(tav_cticket* t, uint8_t gamma_pre_render,
                                                              uint8_t gamma_pre_render_override, float text, float line,
                                                              float graphics, float image) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_pre_rgb_gamma_adjustment(t, gamma_pre_render, gamma_pre_render_override, text, line,
                                                            graphics, image);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_pre_rgb_gamma_adjustment", ret)) {
    // Switches and gamma values go on separate lines, and the four gammas are written even when
    // both switches are 0.
    TAV_CALL_LOG(log, "  gamma_pre_render=%d, gamma_pre_render_override=%d", gamma_pre_render,
                 gamma_pre_render_override);
    TAV_CALL_LOG(log, "  rgb_gamma(text=%f, line=%f, graphics=%f, image=%f)", text, line, graphics, image);
  }
  return ret;
}

TAV_EXPORT bool tav_cticket_set_std_override_render_intents_log2(tav_cticket* t, uint8_t enable,
                                                                 const uint32_t* intents) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_std_override_render_intents(t, enable, intents);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_std_override_render_intents", ret)) {
    // The array is read whatever enable says, so a non-null one must hold four values even when
    // the override is being switched off.
    const four v = four_of(intents);
    TAV_CALL_LOG(log, "  enable=%d, intent(text%d, line=%d, graphics=%d, image=%d)", enable, v.text, v.line, v.graphics,
                 v.image);
  }
  return ret;
}

TAV_EXPORT bool tav_cticket_set_render_space_illum_log2(tav_cticket* t, const uint8_t* restrict_intent,
                                                        uint8_t default_mode, kcsLampGroup lamp_group,
                                                        uint8_t use_white, float white_x, float white_y, float white_z,
                                                        uint32_t temp, float luminance) {
  tav_instance* inst = instance_of(t);
  // Only the pointer restrict_intent is used by the wrapper; the bytes behind it are left to the
  // operation, so a null one prints as 0 below.
  const bool ret = tav_cticket_set_render_space_illum(t, restrict_intent, default_mode, lamp_group, use_white, white_x,
                                                      white_y, white_z, temp, luminance);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_render_space_illum", ret)) {
    // The restriction argument is the address of the caller's nine bytes, shown in decimal at
    // its full width; "use_white" stands as a word of the line, without a value.
    TAV_CALL_LOG(log, "  restrict_intent=%llu, default_mode=%d, lamp_group=%d, use_white",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(restrict_intent)), default_mode,
                 static_cast<int>(lamp_group));
    // The white point is shown even when use_white is 0. The temperature goes through num because
    // it is unsigned.
    TAV_CALL_LOG(log, "  white(x=%f, y=%f, z=%f), temp=%d, luminance=%f", white_x, white_y, white_z, num(temp),
                 luminance);
  }
  return ret;
}

TAV_EXPORT bool tav_cticket_set_gray_preserve_pre_override_log2(tav_cticket* t, uint8_t text, uint8_t line,
                                                                uint8_t graphics, uint8_t image) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_gray_preserve_pre_override(t, text, line, graphics, image);
  // The four uint8_t values widen to int in the braces without narrowing, so they need no num.
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_gray_preserve_pre_override", ret))
    objects_line(log, "gray_preserve", {text, line, graphics, image});
  return ret;
}

TAV_EXPORT bool tav_cticket_set_gray_preserve_render_csd_log2(tav_cticket* t, CsdPointer* csd) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_gray_preserve_render_csd(t, csd);
  // A null CSD, or one without a descriptor, leaves the result line as the only trace of the call.
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_gray_preserve_render_csd", ret))
    csd_line(log, "gray_preserve_render", csd);
  return ret;
}

TAV_EXPORT bool tav_cticket_set_ignore_colorimetric_data_log2(tav_cticket* t, uint8_t ignore) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_ignore_colorimetric_data(t, ignore);
  // Argument and result share one line, so first_line is not used; note that ret stands last here,
  // not first.
  TAV_CALL_LOG(log_of(inst), "tav_cticket_set_ignore_colorimetric_data: ignore=%d, ret=%d", ignore, ret);
  return ret;
}

TAV_EXPORT bool tav_cticket_set_input_device_rgb_log2(tav_cticket* t, uint8_t device_rgb) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_input_device_rgb(t, device_rgb);
  TAV_CALL_LOG(log_of(inst), "tav_cticket_set_input_device_rgb: device_rgb=%d, ret=%d", device_rgb, ret);
  return ret;
}

TAV_EXPORT bool tav_cticket_set_profile_plugins_log2(tav_cticket* t, uint32_t set, char* dmp, char* gmmp0, char* gmmp1,
                                                     char* gmmp2, char* gmmp3) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_profile_plugins(t, set, dmp, gmmp0, gmmp1, gmmp2, gmmp3);
  // Each of the five names may be null and is then shown as empty, so a null name and an empty one
  // look alike in the log. The parameter set appears under the word type.
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_profile_plugins", ret))
    TAV_CALL_LOG(log, "  type=%d, dmp=%s, gmmp0=%s, gmmp1=%s, gmmp2=%s, gmmp3=%s", num(set), or_empty(dmp),
                 or_empty(gmmp0), or_empty(gmmp1), or_empty(gmmp2), or_empty(gmmp3));
  return ret;
}

TAV_EXPORT bool tav_cticket_set_pure_black_preserve_log2(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                         uint8_t image) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_pure_black_preserve(t, text, line, graphics, image);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_pure_black_preserve", ret))
    objects_line(log, "pure_black_preserve", {text, line, graphics, image});
  return ret;
}

TAV_EXPORT bool tav_cticket_set_pure_black_process_log2(tav_cticket* t, uint8_t rgb_text, uint8_t rgb_line,
                                                        uint8_t rgb_graphics, uint8_t rgb_image, uint8_t cmyk_text,
                                                        uint8_t cmyk_line, uint8_t cmyk_graphics, uint8_t cmyk_image) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_pure_black_process(t, rgb_text, rgb_line, rgb_graphics, rgb_image, cmyk_text,
                                                      cmyk_line, cmyk_graphics, cmyk_image);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_pure_black_process", ret)) {
    // Two lines, RGB first, told apart only by their labels; the eight flags must be split in the
    // parameter order, four for each family.
    objects_line(log, "pure_black_process_rgb", {rgb_text, rgb_line, rgb_graphics, rgb_image});
    objects_line(log, "pure_black_process_cmyk", {cmyk_text, cmyk_line, cmyk_graphics, cmyk_image});
  }
  return ret;
}

TAV_EXPORT bool tav_cticket_set_rgb_to_mono_params_log2(tav_cticket* t, CsdPointer* device_rgb, uint32_t text,
                                                        uint32_t line, uint32_t graphics, uint32_t image) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_set_rgb_to_mono_params(t, device_rgb, text, line, graphics, image);
  if (TIO_stream* log = first_line(inst, "tav_cticket_set_rgb_to_mono_params", ret)) {
    csd_line(log, "device_rgb", device_rgb);
    // These values are uint32_t, and a braced list refuses that conversion to int, hence num on
    // each, unlike the uint8_t flags of the other setters.
    objects_line(log, "rgb_to_mono", {num(text), num(line), num(graphics), num(image)});
  }
  return ret;
}

// The line goes to the instance of the source ticket. The clone in *out is not looked at, so a
// failed call needs no separate path.
TAV_EXPORT bool tav_cticket_clone_log2(tav_cticket* t, TER_Instance* err, uint8_t output_space, tav_cticket** out) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_clone(t, err, output_space, out);
  TAV_CALL_LOG(log_of(inst), "tav_cticket_clone: output_space=%d, ret=%d", output_space, ret);
  return ret;
}

TAV_EXPORT bool tav_cticket_change_render_space_log2(tav_cticket* t, CsdPointer* render_csd,
                                                     const uint32_t* post_render_intents, uint32_t bit_depth,
                                                     uint8_t alpha, uint8_t premul) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_change_render_space(t, render_csd, post_render_intents, bit_depth, alpha, premul);
  if (TIO_stream* log = first_line(inst, "tav_cticket_change_render_space", ret)) {
    csd_line(log, "render_csd", render_csd);
    const four v = four_of(post_render_intents);
    // Intents and pixel layout share one line, with text again lacking its equals sign. Null
    // intents give "intent(text-1, line=-1, graphics=-1, image=-1)".
    TAV_CALL_LOG(log, "  intent(text%d, line=%d, graphics=%d, image=%d), bits=%d, alpha=%d, premul=%d", v.text, v.line,
                 v.graphics, v.image, num(bit_depth), alpha, premul);
  }
  return ret;
}

TAV_EXPORT bool tav_cticket_change_output_space_log2(tav_cticket* t, CsdPointer* output_csd, uint32_t bit_depth,
                                                     uint8_t alpha, uint8_t premul) {
  tav_instance* inst = instance_of(t);
  const bool ret = tav_cticket_change_output_space(t, output_csd, bit_depth, alpha, premul);
  if (TIO_stream* log = first_line(inst, "tav_cticket_change_output_space", ret)) {
    // The label is output_csd, where tav_cticket_new_log2 writes output for the same kind of
    // argument; a search of the log for output spaces has to cover both.
    csd_line(log, "output_csd", output_csd);
    TAV_CALL_LOG(log, "  bits=%d, alpha=%d, premul=%d", num(bit_depth), alpha, premul);
  }
  return ret;
}

TAV_EXPORT bool tav_converter_init_pre_render_log2(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                                   tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                                   uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                   uint8_t* attr_map, uint8_t* identical, tav_converter** out) {
  tav_instance* inst = instance_of(ticket);
  const bool ret = tav_converter_init_pre_render(ticket, obj_type, obj_family, separation, src_bits, alpha, premul,
                                                 dst_bits, gray_test, attr_map, identical, out);
  // The separation, attr_map, identical and out pointers are passed on but not shown. The bit
  // depths are already int32_t and go to %d without num.
  if (TIO_stream* log = first_line(inst, "tav_converter_init_pre_render", ret))
    TAV_CALL_LOG(log, "  in(obj_type=%d, obj_family=%d, bits=%d, alpha=%d, premul=%d), out(bits=%d), gray_test=%d",
                 num(obj_type), num(obj_family), src_bits, alpha, premul, dst_bits, gray_test);
  return ret;
}

TAV_EXPORT bool tav_converter_init_pre_render_override_log2(tav_cticket* ticket, CsdPointer* override_csd,
                                                            uint32_t obj_type, int32_t src_bits, uint8_t alpha,
                                                            uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                            uint8_t named, uint8_t device, uint8_t* attr_map,
                                                            uint8_t* identical, tav_converter** out) {
  tav_instance* inst = instance_of(ticket);
  const bool ret = tav_converter_init_pre_render_override(ticket, override_csd, obj_type, src_bits, alpha, premul,
                                                          dst_bits, gray_test, named, device, attr_map, identical, out);
  if (TIO_stream* log = first_line(inst, "tav_converter_init_pre_render_override", ret)) {
    // The override CSD is written in the plain form without gray_preserve, since it comes as a
    // bare CSD and not as an input-family entry.
    csd_line(log, "override_csd", override_csd);
    TAV_CALL_LOG(log,
                 "  in(obj_type=%d, bits=%d, alpha=%d, premul=%d), out(bits=%d), gray_test=%d, named=%d, device=%d",
                 num(obj_type), src_bits, alpha, premul, dst_bits, gray_test, named, device);
  }
  return ret;
}

TAV_EXPORT bool tav_converter_init_in_render_log2(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test,
                                                  uint8_t* attr_map, uint8_t* identical, tav_converter** out) {
  // The instance of ticket_a is not consulted, so a null ticket_b leaves no instance to log to
  // even when ticket_a is given.
  tav_instance* inst = instance_of(ticket_b);
  const bool ret = tav_converter_init_in_render(ticket_a, ticket_b, gray_test, attr_map, identical, out);
  TAV_CALL_LOG(log_of(inst), "tav_converter_init_in_render: gray_test=%d, ret=%d", gray_test, ret);
  return ret;
}

TAV_EXPORT bool tav_converter_init_misc_log2(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd,
                                             int32_t src_bits, uint8_t src_alpha, uint8_t src_premul,
                                             CsdPointer* dst_csd, int32_t dst_bits, uint8_t dst_alpha,
                                             uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                                             uint8_t* identical, tav_converter** out) {
  tav_instance* inst = instance_of(ticket);
  const bool ret = tav_converter_init_misc(ticket, obj_type, src_csd, src_bits, src_alpha, src_premul, dst_csd,
                                           dst_bits, dst_alpha, dst_premul, gray_test, attr_map, identical, out);
  if (TIO_stream* log = first_line(inst, "tav_converter_init_misc", ret)) {
    // Source before target, in the order of the conversion. If just one of the two lines appears,
    // its label tells which CSD was given.
    csd_line(log, "source_csd", src_csd);
    csd_line(log, "target_csd", dst_csd);
    TAV_CALL_LOG(log,
                 "  in(obj_type=%d, bits=%d, alpha=%d, premul=%d), out(bits=%d, alpha=%d, premul=%d), gray_test=%d",
                 num(obj_type), src_bits, src_alpha, src_premul, dst_bits, dst_alpha, dst_premul, gray_test);
  }
  return ret;
}

TAV_EXPORT bool tav_convert_color_log2(tav_converter* converter, tbc_color* src, tbc_color* dst, int32_t* gray_result) {
  // Taken through the converter's ticket while the handle is still as the caller passed it; after
  // the call only the instance pointer is used, not the converter.
  tav_instance* inst = converter_instance(converter);
  const bool ret = tav_convert_color(converter, src, dst, gray_result);
  // The returned stream is dropped because there are no detail lines: a conversion logs its name
  // and result, and the colours and the gray result stay out of the log.
  first_line(inst, "tav_convert_color", ret);
  return ret;
}

TAV_EXPORT bool tav_convert_named_color_log2(tav_converter* converter, const char* name, tbc_color* dst, uint8_t* found,
                                             int32_t* gray_result, float tint) {
  tav_instance* inst = converter_instance(converter);
  const bool ret = tav_convert_named_color(converter, name, dst, found, gray_result, tint);
  // The name looked up and the found flag are not logged, so ret=1 here says nothing about whether
  // the name was found.
  first_line(inst, "tav_convert_named_color", ret);
  return ret;
}

TAV_EXPORT bool tav_convert_bitmap_log2(tav_converter* converter, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                        int32_t width, int32_t height, int32_t* gray_result) {
  tav_instance* inst = converter_instance(converter);
  const bool ret = tav_convert_bitmap(converter, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes,
                                      attr_bits, width, height, gray_result);
  // One line for the whole bitmap, whatever its width and height, so the size of the image does
  // not affect the volume of the log.
  first_line(inst, "tav_convert_bitmap", ret);
  return ret;
}

TAV_EXPORT bool tav_convert_bitmap_planar_log2(tav_converter* converter, uint8_t* const* src_planes,
                                               uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                               const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                               int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                               int32_t* gray_result) {
  tav_instance* inst = converter_instance(converter);
  const bool ret = tav_convert_bitmap_planar(converter, src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_steps,
                                             dst_steps, attr, attr_row_bytes, attr_bits, width, height, gray_result);
  // The plane pointers and steps are not read by the wrapper, so it adds no demands on those
  // arrays beyond the operation's own.
  first_line(inst, "tav_convert_bitmap_planar", ret);
  return ret;
}

}  // extern "C"
