// Separation transforms.  They are not built yet: a converter for a separation object cannot
// be made, and asking for one fails with an error that says so.
#include "tav-converter/tav-transform/tav_transform_separation.h"

#include "tav-util/tav_error.h"

#define SEPARATION_PATH "tav-kv/tav-converter/tav-transform/tav-transform-separation"

extern "C" bool tav_transform_create_separation(tav_cticket* ticket, const tav_separation*, uint32_t, CsdPointer*,
                                                int32_t, int32_t, int32_t, uint8_t, tav_converter*, tav_transform***) {
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, SEPARATION_PATH, "Separation transforms are not available yet");
  return false;
}
