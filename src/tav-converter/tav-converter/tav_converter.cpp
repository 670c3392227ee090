// Converters.  The converter layer is not built yet: no converter can be made, so no ticket
// caches one, and a destroy records that converters are not available.
#include "tav-converter/tav-converter/tav_converter.h"

#include "tav-util/tav_error.h"

#define CONVERTER_PATH "tav-kv/tav-converter/tav-converter/tav-converter"

extern "C" bool tav_converter_destroy(tav_cticket* ticket, tav_converter* converter) {
  (void)converter;
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, CONVERTER_PATH, "Converters are not available yet");
  return false;
}
