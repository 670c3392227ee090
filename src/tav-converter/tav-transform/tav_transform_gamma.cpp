// Gamma adjustment tables.  The gamma transform and its tables are not built yet: no table can
// be made, so a ticket never holds one, and every request for one fails with a clear error.
#include "tav-converter/tav-transform/tav_transform_gamma.h"

#include "tav-util/tav_error.h"

#define GAMMA_PATH "tav-kv/tav-converter/tav-transform/tav-transform-gamma"

extern "C" {

bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out) {
  (void)inst, (void)alloc, (void)out;
  TAV_ERROR(err, 1, 4, GAMMA_PATH, "Gamma adjustment tables are not available yet");
  return false;
}

void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table) {
  (void)alloc;
  if (table == nullptr) return;
  // No table exists that this build could have made; say so rather than drop it silently.
  TIO_log(inst ? inst->log : nullptr, 2, 106, "Gamma adjustment tables are not available yet: table not released");
}

}  // extern "C"
