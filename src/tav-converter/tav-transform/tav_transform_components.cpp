// The component chain builder.  It is not built yet: every chain is refused with an error
// that says so, and the caller frees the empty transform.
#include "tav-converter/tav-transform/tav_transform_components.h"

#include "tav-util/tav_error.h"

#define COMPONENTS_PATH "tav-kv/tav-converter/tav-transform/tav-transform-create-components"

extern "C" bool tav_transform_create_components(tav_cticket* ticket, tav_transform*, CsdPointer*, const uint8_t*,
                                                uint32_t, int32_t, uint8_t, uint8_t, uint32_t, CsdPointer*,
                                                const uint8_t*, uint32_t, int32_t, uint8_t, uint8_t, CsdPointer*,
                                                int32_t, uint8_t, uint8_t, uint8_t, uint8_t) {
  TAV_ERROR(ticket != nullptr ? ticket->err : nullptr, 1, 4, COMPONENTS_PATH,
            "The component chain builder is not available yet");
  return false;
}
