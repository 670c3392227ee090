// The ticket's converter cache clear and its CSD identification table.

#include "tav-cache/tav_converter_cache.h"

#include "tav-converter/tav-converter/tav_converter.h"

#define CACHE_PATH "tav-kv/tav-cache/tav-converter-cache"

extern "C" {

void tav_converter_cache_clear(tav_cticket* t) {
  for (tav_converter*& slot : t->converter_cache) {
    if (!slot) continue;
    // The converter's in_cache flag (a field of its record) is cleared before this destroy
    // drops the slot's reference, once the converter layer defines that record.
    (void)tav_converter_destroy(t, slot);
    slot = nullptr;
  }
}

bool tav_converter_cache_init_csd_identication_info(tav_cticket* t) {
  for (int32_t& e : t->csd_identification) e = 0;
  return true;
}

bool tav_converter_cache_get_csd_id_table_index(uint32_t family, uint32_t obj_type, uint32_t* out) {
  uint32_t index = 0;
  if (family > TAV_CSD_FAMILY_CMYK || !tav_object_type_to_index(obj_type, &index)) return false;
  *out = family * 8 + 2 * index;
  return true;
}

bool tav_converter_cache_get_csd_identicifation(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t* out) {
  uint32_t i = 0;
  if (!tav_converter_cache_get_csd_id_table_index(family, obj_type, &i)) return false;
  *out = t->csd_identification[i];
  return true;
}

bool tav_converter_cache_set_csd_identification(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t value,
                                                uint8_t lock) {
  if (lock && !tav_cticket_lock(t, CACHE_PATH, __LINE__)) return false;
  uint32_t i = 0;
  const bool ok = tav_converter_cache_get_csd_id_table_index(family, obj_type, &i);
  if (ok) t->csd_identification[i] = value;
  if (lock && !tav_cticket_unlock(t, CACHE_PATH, __LINE__)) return false;
  return ok;
}

}  // extern "C"
