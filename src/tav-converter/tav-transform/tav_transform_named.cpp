// Named transforms are not built yet: asking for one fails with an error that says so.
#include "tav-converter/tav-transform/tav_transform_named.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"

#define NAMED_PATH "tav-kv/tav-converter/tav-transform/tav-transform-named"

extern "C" {

bool tav_named_transforms_create_filenames(tav_cticket* ticket, CsdPointer*, CsdPointer*, int32_t, uint32_t, int32_t,
                                           int32_t, uint8_t, uint8_t, CsdPointer*, int32_t, uint8_t, uint8_t, uint8_t*,
                                           tav_transform***) {
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, NAMED_PATH, "Named colour transforms are not available yet");
  return false;
}

bool tav_named_transform_create_override_csd(tav_cticket* ticket, CsdPointer*, CsdPointer*, int32_t, uint32_t, int32_t,
                                             uint8_t, uint8_t, CsdPointer*, int32_t, uint8_t, uint8_t, uint8_t,
                                             tav_transform**) {
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, NAMED_PATH, "Override named colour transforms are not available yet");
  return false;
}

void tav_named_transforms_destroy(tav_cticket* ticket, tav_transform** array, int32_t count) {
  if (ticket == nullptr || array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) tav_transform_destroy(ticket, array[i]);
  tav_special::free_record(ticket, array);
}

}  // extern "C"
