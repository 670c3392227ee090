// A pre-render converter's table colours, converted once when the converter is built.
#include "tav-converter/tav-converter/tav_converter_spot.h"

#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

#define CONVERTER_SPOT_PATH "tav-kv/tav-converter/tav-converter/tav-converter-spot"

namespace tav_spot {

bool convert_once(tav_cticket* t, tav_converter* c) {
  const spot_color_defn* d = c->spot_defn;
  // A premultiplied target's colours depend on each pixel's alpha: they are converted as they
  // come.
  if (!d || d->count == 0 || d->count > kConvertedOnce || tav_cticket_build_settings(t).render_premul) return true;
  const size_t n = size_t{4} * d->count;
  auto* colours = static_cast<tbc_color*>(
      tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, n * sizeof(tbc_color)));
  if (!colours) {
    TAV_ERROR(t->err, 1, 1, CONVERTER_SPOT_PATH, "Could not allocate the converted spot colours");
    return false;
  }
  const size_t per = tav_spot_entry_bytes(d->type) / 2;
  for (uint32_t type = 0; type < 4; ++type) {
    if (!d->transforms[type]) continue;
    for (uint32_t i = 0; i < d->count; ++i) {
      if (!tav_spot_replace(d, type, d->entries + i * per, 0xFFFF, &colours[type * d->count + i])) {
        TAV_ERROR(t->err, 1, 4, CONVERTER_SPOT_PATH, "Spot colour transform failed.");
        tav_special::free_record(t, colours);
        return false;
      }
    }
  }
  c->spot_colours = colours;
  return true;
}

}  // namespace tav_spot
