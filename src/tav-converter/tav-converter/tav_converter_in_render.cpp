// In-render converters (one ticket's render space to another's), and the policy they share
// with post-render converters (the render space to the output space).
#include "tav-converter/tav-converter/tav_converter_init.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Converts out of one ticket's render space, into a second ticket's render space or, when there is
// no second ticket, into the first ticket's output space. The entry points check their arguments,
// then build a fresh Attempt and RenderSpaces for each try and hand both to run_attempt. That
// calls sides first, which resolves both ends and stores them in the Attempt; identity,
// no_conversion and configure then work from those stored values.
#define IN_RENDER_PATH "tav-kv/tav-converter/tav-converter/tav-converter-in-render"

namespace tav_conv {

namespace {

Format render_format(const tav_cticket* t) {
  const tav_cticket_settings& s = tav_cticket_build_settings(t);
  return {int32_t(s.render_bit_depth), s.render_alpha, s.render_premul};
}

}  // namespace

Step RenderSpaces::sides(Attempt& a) {
  tav_cticket* t = a.ticket;
  a.gray_preserve = tav_cticket_build_settings(t).gray_preserve_post;
  tav_determine_render_csd(a.gray_preserve, t->render_csd, t->gray_preserve_render, a.use_alternate, &a.src);
  a.s = render_format(t);
  if (to_) {
    // The target side follows its own ticket's gray preservation setting, not the a.gray_preserve
    // taken from the source ticket.
    tav_determine_render_csd(tav_cticket_build_settings(to_).gray_preserve_post, to_->render_csd,
                             to_->gray_preserve_render, a.use_alternate, &a.dst);
    a.d = render_format(to_);
  } else {
    a.d = {int32_t(t->output_bit_depth), t->output_alpha, t->output_premul};
    if (!t->output_csd) {
      // Without an output space the render space is the output: nothing to convert, or a
      // change of format that no space describes.
      if (a.s == a.d) {
        *a.identical = 1;
        // run_attempt returns on done before the point where it clears *a.identical, so the 1 set
        // here reaches the caller.
        return Step::done;
      }
      TAV_ERROR(t->err, 1, 3, IN_RENDER_PATH, "Colour Ticket not initialised for post-render conversion");
      return Step::failed;
    }
    tav_determine_output_csd(t->output_csd, a.use_alternate, &a.dst);
  }
  // Needs both CSDs resolved. It also receives a.gray_preserve by address, so the value read from
  // the ticket above is an input here and not necessarily the final one.
  tav_converter_determine_parameters(t, a.src, a.dst, 0, &a.src_format, &a.dst_format, &a.gray_test, &a.gray_preserve);
  a.sim = resolve(t->post_sim_csd, a.use_alternate);
  a.sim_intent = int32_t(tav_cticket_build_settings(t).post_sim_intent);
  return Step::go_on;
}

// Equal CSDs matter only when bits, alpha and premultiply all match and no simulation comes
// between them; 8 bits against 16, for example, leaves a.compare at 0.
Step RenderSpaces::identity(Attempt& a) {
  a.compare = a.s == a.d && !a.sim;
  return Step::go_on;
}

// Premultiply is not tested here because identity already requires it to match before it asks for
// a comparison.
bool RenderSpaces::no_conversion(const Attempt& a) const { return a.s.bits == a.d.bits && a.s.alpha == a.d.alpha; }

const char* RenderSpaces::allocation_failure() const {
  // A post-render converter reports only the memory guard's own texts.
  return kind_ == TAV_CONV_IN_RENDER ? "In-render converter allocatation failed" : nullptr;
}

bool RenderSpaces::configure(Attempt& a, tav_converter*, tav_converter_transforms_request& r,
                             tav_attr_source_record table[4]) {
  const CsdPointer* s = a.src;
  // Alpha or a change of depth needs the base transforms even when the source has no base
  // channels; a source with named channels only, no alpha on either side and equal depths leaves
  // this 0.
  r.create_base = base_chans(s) > 0 || a.s.alpha || a.s.bits != a.d.bits || a.s.alpha != a.d.alpha;
  r.named_files = has_named_channels(s);
  if (r.attr_map) post_render_attr_table(a, a.ticket, table);
  r.obj_type = -1;
  r.intent = default_intent(s);
  r.sim_csd = a.sim;
  r.sim_intent = a.sim_intent;
  return true;
}

}  // namespace tav_conv

namespace {

using namespace tav_conv;

bool attempt(tav_cticket* a_ticket, tav_cticket* b_ticket, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
             tav_converter** out, Flags f) {
  Attempt a(a_ticket, f, identical, out, attr_map, gray_test);
  RenderSpaces kind(TAV_CONV_IN_RENDER, b_ticket);
  return run_attempt(kind, a);
}

// public_arguments must run first: it proves that the ticket exists before its error record is
// used below.
bool arguments(tav_cticket* a, tav_cticket* b, uint8_t* identical, tav_converter** out) {
  if (!public_arguments(a, identical, out)) return false;
  if (b != nullptr) return true;
  TAV_ERROR(a->err, 1, 3, IN_RENDER_PATH, "In-render converter needs a second colour ticket");
  return false;
}

}  // namespace

extern "C" {

// Makes exactly one attempt with the caller's flags, without the retry sequence.
bool tav_converter_init_in_render_with_ignore_flag(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test,
                                                   uint8_t* attr_map, uint8_t* identical, tav_converter** out,
                                                   uint8_t ignore_colorimetric, uint8_t use_alternate) {
  if (!arguments(ticket_a, ticket_b, identical, out)) return false;
  return attempt(ticket_a, ticket_b, gray_test, attr_map, identical, out, {ignore_colorimetric, use_alternate, 0});
}

bool tav_converter_init_in_render(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test, uint8_t* attr_map,
                                  uint8_t* identical, tav_converter** out) {
  if (!arguments(ticket_a, ticket_b, identical, out)) return false;
  // Tries plain, then with alternates, then ignoring colorimetric data. An attempt that ends as
  // identical also counts as success and stops the sequence.
  return retry(kThreeAttempts,
               [&](Flags f) { return attempt(ticket_a, ticket_b, gray_test, attr_map, identical, out, f); });
}

}  // extern "C"
