// A converter's stage lists.  The converter layer is not built yet: no list exists to append
// to, and an append fails with a clear error (the caller keeps its CSD).
#include "tav-converter/tav-converter/tav_converter_create_transforms.h"

#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_error.h"

#define CREATE_TRANSFORMS_PATH "tav-kv/tav-converter/tav-converter/tav-converter-create-transforms"

extern "C" bool tav_add_csd(tav_cticket* ticket, tav_csd_list* list, CsdPointer* csd, void* data) {
  (void)list, (void)csd, (void)data;
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, CREATE_TRANSFORMS_PATH, "Converter CSD lists are not available yet");
  return false;
}
