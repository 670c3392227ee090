// Misc converters: a caller's source CSD to a caller's target CSD, each side with its own
// format.
#include "tav-converter/tav-converter/tav_converter_init.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Builds a converter between two colour spaces that the caller supplies, with bit depth, alpha and
// premultiply mode given separately for each side. An entry point first puts its pointers through
// public_arguments, then attempt packs the request into an Attempt and gives it with a Misc to
// run_attempt. The overrides work on that shared Attempt: sides settles spaces and formats, and
// configure relies on them to choose the transforms. One entry point makes a single attempt with
// the caller's flags, the other leaves the flags to retry.
#define MISC_PATH "tav-kv/tav-converter/tav-converter/tav-converter-misc"

namespace {

using namespace tav_conv;

class Misc final : public Kind {
 public:
  Misc(CsdPointer* src, CsdPointer* dst) : src_(src), dst_(dst) {}

  int32_t kind() const override { return TAV_CONV_MISC; }

  Step sides(Attempt& a) override {
    tav_cticket* t = a.ticket;
    if (!caller_source(a, src_)) return Step::failed;
    // With gray preservation the ticket's gray-preserve render CSD takes the target's place.
    CsdPointer* target = nullptr;
    // This reads a.gray_preserve before tav_converter_determine_parameters is handed its address
    // below, so the target is chosen by the value held up to here.
    tav_determine_render_csd(a.gray_preserve, dst_, t->gray_preserve_render, a.use_alternate, &target);
    a.dst = tav_determine_csd_type_input(t, a.obj_index, target);
    // Both spaces come from the caller, so either can be missing. The check has to precede the
    // parameter call, which takes both.
    if (!a.src || !a.dst) {
      TAV_ERROR(t->err, 1, 3, MISC_PATH, "Misc converter CSD is missing");
      return Step::failed;
    }
    tav_converter_determine_parameters(t, a.src, a.dst, 0, &a.src_format, &a.dst_format, &a.gray_test,
                                       &a.gray_preserve);
    a.sim = resolve(t->override_sim_csd, a.use_alternate);
    a.sim_intent = int32_t(tav_cticket_build_settings(t).override_sim_intent);
    return Step::go_on;
  }

  Step identity(Attempt& a) override {
    // Spaces are worth comparing only when the premultiply modes agree: otherwise pixel values
    // differ even within one space.
    a.compare = a.s.premul == a.d.premul && !a.device_n;
    return Step::go_on;
  }

  // Equal spaces alone are not enough: 8 bits to 8 bits with matching alpha needs no work, 8 to 16
  // does.
  bool no_conversion(const Attempt& a) const override { return a.s.bits == a.d.bits && a.s.alpha == a.d.alpha; }

  const char* allocation_failure() const override { return "Misc converter allocation failed"; }
  tav_converter_destroy_fn destroy() const override { return tav_converter_misc_destroy_priv; }

  bool configure(Attempt& a, tav_converter* c, tav_converter_transforms_request& r,
                 tav_attr_source_record table[4]) override {
    uint32_t intent = default_intent(a.src);
    // TAV_CSD_MAX_INTENT from the source means it settles no intent, so the ticket's is used, and
    // failing to get one fails the attempt.
    if (intent == TAV_CSD_MAX_INTENT && !ticket_intent(a, &intent)) return false;
    // A named-colour profile answers names unless its colorimetric data is dropped.
    const bool names = (a.src->cp_Format & TAV_CSD_NAMED_CLASS) && !a.ignore_colorimetric;
    const CsdPointer* s = a.src;
    // With names set, this and create_base are both off. A source without colour or named
    // channels, 8 bits to 8 and no alpha, gets no base transform either; a 16-bit target gives it
    // one.
    r.named_files = !names && has_named_channels(s);
    // Tints alone have no colour channels: their named transforms write the whole destination.
    r.create_base =
        !names && (base_chans(s) > 0 || (!r.named_files && (a.s.alpha || a.s.bits != a.d.bits || a.d.alpha)));
    r.override_named = names;
    return caller_settings(a, c, intent, r, table);
  }

 private:
  CsdPointer* src_;
  CsdPointer* dst_;
};

bool attempt(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd, int32_t src_bits, uint8_t src_alpha,
             uint8_t src_premul, CsdPointer* dst_csd, int32_t dst_bits, uint8_t dst_alpha, uint8_t dst_premul,
             uint8_t gray_test, uint8_t* attr_map, uint8_t* identical, tav_converter** out, Flags f) {
  Attempt a(ticket, f, identical, out, attr_map, gray_test);
  a.obj_type = obj_type;
  // Alpha flags become 0 or 1 because no_conversion compares them directly: 255 and 1 must count
  // as equal.
  a.s = {src_bits, src_alpha ? uint8_t(1) : uint8_t(0), src_premul};
  a.d = {dst_bits, dst_alpha ? uint8_t(1) : uint8_t(0), dst_premul};
  Misc kind(src_csd, dst_csd);
  return run_attempt(kind, a);
}

}  // namespace

extern "C" {

bool tav_converter_init_misc_with_ignore_flag(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd,
                                              int32_t src_bits, uint8_t src_alpha, uint8_t src_premul,
                                              CsdPointer* dst_csd, int32_t dst_bits, uint8_t dst_alpha,
                                              uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                                              uint8_t* identical, tav_converter** out, uint8_t ignore_colorimetric,
                                              uint8_t use_alternate, uint8_t use_alternate_input) {
  if (!public_arguments(ticket, identical, out)) return false;
  return attempt(ticket, obj_type, src_csd, src_bits, src_alpha, src_premul, dst_csd, dst_bits, dst_alpha, dst_premul,
                 gray_test, attr_map, identical, out, {ignore_colorimetric, use_alternate, use_alternate_input});
}

bool tav_converter_init_misc(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd, int32_t src_bits,
                             uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd, int32_t dst_bits,
                             uint8_t dst_alpha, uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                             uint8_t* identical, tav_converter** out) {
  // Checked once, outside retry, so rejected arguments cost no attempts.
  if (!public_arguments(ticket, identical, out)) return false;
  return retry(kFourAttempts, [&](Flags f) {
    return attempt(ticket, obj_type, src_csd, src_bits, src_alpha, src_premul, dst_csd, dst_bits, dst_alpha, dst_premul,
                   gray_test, attr_map, identical, out, f);
  });
}

}  // extern "C"
