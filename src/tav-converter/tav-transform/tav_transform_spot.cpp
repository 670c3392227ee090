// Spot colour definitions.  Spot transforms are not built yet: no definition can be made or
// copied, and every request fails with a clear error.
#include "tav-converter/tav-transform/tav_transform_spot.h"

#include "tav-if/tav_instance.h"
#include "tav-util/tav_error.h"

#define SPOT_PATH "tav-kv/tav-converter/tav-transform/tav-transform-spot"
#define SPOT_MESSAGE "Spot colour definitions are not available yet"

extern "C" {

bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* ticket) {
  (void)inst, (void)alloc, (void)src, (void)out, (void)ticket;
  TAV_ERROR(err, 1, 4, SPOT_PATH, SPOT_MESSAGE);
  return false;
}

void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn) {
  if (ticket == nullptr || defn == nullptr) return;
  TAV_ERROR(ticket->err, 1, 4, SPOT_PATH, SPOT_MESSAGE);
  TIO_log(ticket->instance ? ticket->instance->log : nullptr, 2, 106, SPOT_MESSAGE ": definition not destroyed");
}

}  // extern "C"
