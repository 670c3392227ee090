// Attribute-mapping transform sets.  Building a set is not available yet: a converter asked
// for an attribute map fails with an error that says so.
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"

#define ATTR_MAPPING_PATH "tav-kv/tav-converter/tav-transform/tav-transform-attr-mapping"

extern "C" {

bool tav_transform_attr_mapping_create(tav_cticket* ticket, const uint8_t*, const tav_attr_source_record*, int32_t,
                                       uint8_t, uint8_t, CsdPointer*, int32_t, int32_t, uint8_t, uint8_t, uint8_t,
                                       uint8_t, uint8_t, tav_attr_mapping_set**, int32_t* status) {
  if (status) *status = 4;
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, ATTR_MAPPING_PATH,
            "Attribute-mapping transforms are not available yet");
  return false;
}

void tav_transform_attr_mapping_destroy(tav_cticket* ticket, tav_attr_mapping_set* set) {
  if (ticket == nullptr || set == nullptr) return;
  tav_special::free_record(ticket, set->map);
  for (tav_transform*& t : set->transforms) {
    tav_transform_destroy(ticket, t);
    t = nullptr;
  }
  tav_special::free_record(ticket, set);
}

}  // extern "C"
