// Spot colour definitions.  Spot transforms are not built yet: no definition can be made or
// copied, and every request for spot transforms fails with an error that says so.
#include "tav-converter/tav-transform/tav_transform_spot.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

#define SPOT_PATH "tav-kv/tav-converter/tav-transform/tav-transform-spot"
#define SPOT_MESSAGE "Spot colour definitions are not available yet"

extern "C" {

bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* ticket) {
  (void)inst, (void)alloc, (void)src, (void)out, (void)ticket;
  TAV_ERROR(err, 1, 4, SPOT_PATH, SPOT_MESSAGE);
  return false;
}

bool tav_transform_create_spot(tav_cticket* ticket, int32_t, uint8_t, spot_color_defn* defn, uint32_t, uint32_t) {
  TAV_ERROR(ticket ? ticket->err : nullptr, 1, 4, SPOT_PATH, "Spot colour transforms are not available yet");
  tav_spot_color_defn_destroy(ticket, defn);
  return false;
}

void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn) {
  if (ticket == nullptr || defn == nullptr) return;
  for (tav_transform*& t : defn->transforms) {
    tav_transform_destroy(ticket, t);
    t = nullptr;
  }
  tav_special::free_record(ticket, defn);
}

uint32_t tav_spot_entry_bytes(uint32_t layout) {
  return layout == TAV_SPOT_LAYOUT_RGB    ? TAV_SPOT_RGB_ENTRY_BYTES
         : layout == TAV_SPOT_LAYOUT_CMYK ? TAV_SPOT_CMYK_ENTRY_BYTES
                                          : 0u;
}

}  // extern "C"
