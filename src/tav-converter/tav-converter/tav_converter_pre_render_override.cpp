// Pre-render override converters: a caller's override CSD (an object that carries its own
// colour space, or a named-colour profile) to the ticket's render space.
#include "tav-converter/tav-converter/tav_converter_init.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Builds a converter from a colour space passed in by the caller to the one the ticket renders in.
// The caller gives the source's depth, alpha and premultiply mode; the target takes its alpha from
// the source and its premultiply mode from the ticket. Each attempt creates an Attempt and an
// Override for run_attempt, and the overrides pass their results along in that Attempt. Configure
// depends on the source space that sides has set and on whether the spaces were found identical.
#define OVERRIDE_PATH "tav-kv/tav-converter/tav-converter/tav-converter-pre-render-override"

namespace {

using namespace tav_conv;

class Override final : public Kind {
 public:
  // The pointer is kept as given and not freed here. The named and device flags matter only in
  // configure.
  Override(CsdPointer* override_csd, uint8_t named, uint8_t device)
      : override_(override_csd), named_(named), device_(device) {}

  int32_t kind() const override { return TAV_CONV_PRE_RENDER_OVERRIDE; }

  Step sides(Attempt& a) override {
    tav_cticket* t = a.ticket;
    if (!caller_source(a, override_)) return Step::failed;
    tav_determine_render_csd(a.gray_preserve, t->render_csd, t->gray_preserve_render, a.use_alternate, &a.dst);
    if (!a.src) {
      TAV_ERROR(t->err, 1, 3, OVERRIDE_PATH, "Override CSD is missing");
      return Step::failed;
    }
    // Replaces the 0 that attempt put there, as the caller has no say in the target's premultiply
    // mode.
    a.d.premul = tav_cticket_build_settings(t).render_premul;
    tav_converter_determine_parameters(t, a.src, a.dst, 0, &a.src_format, &a.dst_format, &a.gray_test,
                                       &a.gray_preserve);
    rgb2mono_flag(a);
    uint32_t format = 0;
    // The format is needed for the gamma decision below, so a space whose format cannot be
    // determined fails the attempt.
    if (!tav_determine_cs_format(t->instance, a.src, &format)) {
      TAV_ERROR(t->err, 1, 4, OVERRIDE_PATH, "CSD has an unknown colour space format.");
      return Step::failed;
    }
    // Gamma needs a table for the object type, the ticket's setting and an RGB source: a CMYK
    // override gets none even with the setting on.
    a.gamma = has_gamma_table(t, a.obj_index) && tav_cticket_build_settings(t).gamma_pre_render_override &&
              format == TAV_CS_FORMAT_RGB;
    a.sim = resolve(t->override_sim_csd, a.use_alternate);
    a.sim_intent = int32_t(tav_cticket_build_settings(t).override_sim_intent);
    return Step::go_on;
  }

  Step identity(Attempt& a) override {
    // A simulation space changes colours even when source and target match, so its presence rules
    // out the comparison.
    a.compare = a.s.premul == tav_cticket_build_settings(a.ticket).render_premul && !a.sim && !a.device_n;
    return Step::go_on;
  }

  // Gamma and rgb2mono alter pixels within one space, so equal depths suffice only when both are
  // off.
  bool no_conversion(const Attempt& a) const override { return !a.gamma && !a.rgb2mono && a.s.bits == a.d.bits; }

  const char* allocation_failure() const override { return "Override converter allocation failed"; }
  tav_converter_destroy_fn destroy() const override { return tav_converter_pre_render_override_destroy_priv; }

  bool configure(Attempt& a, tav_converter* c, tav_converter_transforms_request& r,
                 tav_attr_source_record table[4]) override {
    tav_cticket* t = a.ticket;
    uint32_t intent = default_intent(a.src);
    // The space's own intent stands unless the ticket overrides intents or the space settles none.
    if ((tav_cticket_build_settings(t).override_intents_enable || intent == TAV_CSD_MAX_INTENT) &&
        !ticket_intent(a, &intent))
      return false;
    // The same space at the same depth needs nothing; a named-colour profile answers names.
    const bool same = a.found_identical && a.s.bits == a.d.bits;
    const bool names = named_ && !a.ignore_colorimetric;
    const CsdPointer* s = a.src;
    // When same is set, this, create_base and override_named all stay off. Otherwise a source with
    // no colour channels gets a base transform only if it has alpha and no named channels.
    r.named_files = !same && !names && has_named_channels(s);
    // Tints alone have no colour channels: their named transforms write the whole destination.
    r.create_base = !same && !names && (base_chans(s) > 0 || (a.s.alpha && !r.named_files));
    r.override_named = names && !same;
    // With no transform to choose, there is nothing to pick per object type. It must be cleared
    // before caller_settings receives the request.
    if (same) r.attr_map = nullptr;
    r.device = device_;
    return caller_settings(a, c, intent, r, table);
  }

 private:
  CsdPointer* override_;
  uint8_t named_, device_;
};

bool attempt(tav_cticket* ticket, CsdPointer* override_csd, uint32_t obj_type, int32_t src_bits, uint8_t alpha,
             uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t named, uint8_t device, uint8_t* attr_map,
             uint8_t* identical, tav_converter** out, Flags f) {
  Attempt a(ticket, f, identical, out, attr_map, gray_test);
  a.obj_type = obj_type;
  a.s = {src_bits, alpha ? uint8_t(1) : uint8_t(0), premul};
  // A depth of 0 asks for the ticket's: with render_bit_depth 16, dst_bits 0 gives 16, while 8
  // stays 8.
  a.d = {dst_bits == 0 ? int32_t(tav_cticket_build_settings(ticket).render_bit_depth) : dst_bits, a.s.alpha, 0};
  Override kind(override_csd, named, device);
  return run_attempt(kind, a);
}

}  // namespace

extern "C" {

bool tav_converter_init_pre_render_override_with_ignore_flag(
    tav_cticket* ticket, CsdPointer* override_csd, uint32_t obj_type, int32_t src_bits, uint8_t alpha, uint8_t premul,
    int32_t dst_bits, uint8_t gray_test, uint8_t named, uint8_t device, uint8_t* attr_map, uint8_t* identical,
    tav_converter** out, uint8_t ignore_colorimetric, uint8_t use_alternate, uint8_t use_alternate_input) {
  if (!public_arguments(ticket, identical, out)) return false;
  return attempt(ticket, override_csd, obj_type, src_bits, alpha, premul, dst_bits, gray_test, named, device, attr_map,
                 identical, out, {ignore_colorimetric, use_alternate, use_alternate_input});
}

bool tav_converter_init_pre_render_override(tav_cticket* ticket, CsdPointer* override_csd, uint32_t obj_type,
                                            int32_t src_bits, uint8_t alpha, uint8_t premul, int32_t dst_bits,
                                            uint8_t gray_test, uint8_t named, uint8_t device, uint8_t* attr_map,
                                            uint8_t* identical, tav_converter** out) {
  if (!public_arguments(ticket, identical, out)) return false;
  // Every try builds a new Attempt and Override from the same arguments, so only the flags differ
  // between them.
  return retry(kFourAttempts, [&](Flags f) {
    return attempt(ticket, override_csd, obj_type, src_bits, alpha, premul, dst_bits, gray_test, named, device,
                   attr_map, identical, out, f);
  });
}

}  // extern "C"
