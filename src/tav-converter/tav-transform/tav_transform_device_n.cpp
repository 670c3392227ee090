// DeviceN transforms: the DeviceN test, and a creator that is not built yet (a converter for a
// DeviceN source cannot be made, and asking for one fails with an error that says so).
#include "tav-converter/tav-transform/tav_transform_device_n.h"

#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

#define DEVICE_N_PATH "tav-kv/tav-converter/tav-transform/tav-transform-device-n"

extern "C" {

void tav_transform_is_device_n(CsdPointer* csd, uint8_t follow_alternate, uint8_t* is_device_n,
                               CsdPointer** callback_csd) {
  *is_device_n = 0;
  if (csd == nullptr) return;
  // A CSD that says "use the alternate" and has none is not a space of its own.
  if ((csd->cp_Format & TAV_CSD_USE_ALTERNATE) && csd->cp_Alternate == nullptr) return;
  csd = tav_resolve_csd(csd, follow_alternate);
  if (!tav_csd_is_devicen(csd)) return;
  *is_device_n = 1;
  if (csd->cp_ProcessCsd != nullptr && callback_csd != nullptr) *callback_csd = csd;
}

bool tav_transform_create_device_n(tav_cticket* ticket, CsdPointer*, CsdPointer*, uint32_t, uint8_t, uint8_t, uint32_t,
                                   uint8_t, uint8_t, CsdPointer*, uint32_t, uint8_t, transform_device_n**) {
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, DEVICE_N_PATH, "DeviceN transforms are not available yet");
  return false;
}

void tav_transform_destroy_device_n(tav_cticket* ticket, transform_device_n* transform) {
  if (ticket == nullptr || transform == nullptr) return;
  tav_memory_free(ticket->allocator, ticket->instance->os, ticket->err, ticket->instance->log, transform);
}

}  // extern "C"
