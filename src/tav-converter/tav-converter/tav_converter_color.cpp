// The colour road.  It is not built yet: every colour operation records that it is not
// available and answers false.
#include "tav-converter/tav-converter/tav_converter_color.h"

#include "tav-util/tav_error.h"

#define COLOR_PATH "tav-kv/tav-converter/tav-converter/tav-converter-color"

namespace {

bool unavailable(const tav_converter* conv, const char* what) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, COLOR_PATH, "%s is not available yet", what);
  return false;
}

}  // namespace

extern "C" {

bool tav_simple_color_conversion(tav_converter* conv, tbc_color*, tbc_color*, TER_Instance*, int32_t*) {
  return unavailable(conv, "Colour conversion");
}

bool tav_pre_render_color_conversion(tav_converter* conv, tbc_color*, tbc_color*, TER_Instance*, int32_t*) {
  return unavailable(conv, "Pre-render colour conversion");
}

bool tav_converter_convert_named_color(tav_converter* conv, const char*, tbc_color*, uint8_t*, int32_t*, float) {
  return unavailable(conv, "Named colour conversion");
}

}  // extern "C"
