// Post-render converters: the ticket's render space to its output space.
#include "tav-converter/tav-converter/tav_converter_init.h"

namespace {

using namespace tav_conv;

// Builds a converter for which the caller names no spaces, depths or alpha, just the ticket, a
// gray test and an optional attribute map. Each attempt gets its own Attempt and RenderSpaces,
// which run_attempt drives. One entry point runs a single attempt with given flags, the other lets
// retry supply them under kThreeAttempts.
bool attempt(tav_cticket* ticket, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical, tav_converter** out,
             Flags f) {
  Attempt a(ticket, f, identical, out, attr_map, gray_test);
  RenderSpaces kind(TAV_CONV_POST_RENDER, nullptr);
  return run_attempt(kind, a);
}

}  // namespace

extern "C" {

bool tav_converter_init_post_render_with_ignore_flag(tav_cticket* ticket, uint8_t gray_test, uint8_t* attr_map,
                                                     uint8_t* identical, tav_converter** out,
                                                     uint8_t ignore_colorimetric, uint8_t use_alternate) {
  if (!public_arguments(ticket, identical, out)) return false;
  // The last flag, use_alternate_input in the other kinds, is fixed at 0 since callers cannot pass
  // it here.
  return attempt(ticket, gray_test, attr_map, identical, out, {ignore_colorimetric, use_alternate, 0});
}

bool tav_converter_init_post_render(tav_cticket* ticket, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
                                    tav_converter** out) {
  if (!public_arguments(ticket, identical, out)) return false;
  return retry(kThreeAttempts, [&](Flags f) { return attempt(ticket, gray_test, attr_map, identical, out, f); });
}

}  // extern "C"
