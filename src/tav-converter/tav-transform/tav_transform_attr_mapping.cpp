// Attribute-mapping transform sets: four base transforms, one per object type, and the set's
// copy of the caller's attribute map.
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"

#include <cstring>

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

// Builds and frees a set of four base transforms that share one target, together with a private
// copy of the attribute map. Creation checks the map before it allocates, then copies it and
// builds the transforms in index order, each straight into its slot of the set. It relies on the
// set starting out zeroed, so that the ordinary destroy call can also take apart one that is only
// partly filled. The caller's pointer is written only after everything has been built.
#define ATTR_MAPPING_PATH "tav-kv/tav-converter/tav-transform/tav-transform-attr-mapping"

namespace {

// The significant bits of a map's values, or -1 (recorded, 1, 3) for a map the roads cannot
// read: none, or more than 16 bits a value.
int32_t map_bits(tav_cticket* t, const uint8_t* map) {
  if (!map) {
    TAV_ERROR(t->err, 1, 3, ATTR_MAPPING_PATH, "Attribute map is NULL");
    return -1;
  }
  // The top two bits of byte 0 are not part of the count: a first byte of 0x48 gives n = 8.
  const int32_t n = map[0] & 0x3F;
  if (n > TAV_ATTR_MAP_MAX_BITS) {
    TAV_ERROR(t->err, 1, 3, ATTR_MAPPING_PATH, "Attribute map has more than 16 significant bits");
    return -1;
  }
  return n;
}

// Two source records that give the same transform.
bool same_record(const tav_attr_source_record& a, const tav_attr_source_record& b) {
  // A simulation intent counts only when there is a simulation CSD, so two records without one are
  // equal whatever their sim_intent. CSDs are compared by address: equal contents at two addresses
  // merely lose the sharing.
  return a.csd == b.csd && a.intent == b.intent && a.sim_csd == b.sim_csd &&
         (a.sim_csd == nullptr || a.sim_intent == b.sim_intent) && a.extra_hints == b.extra_hints;
}

}  // namespace

extern "C" {

bool tav_attr_mapping_copy(tav_cticket* t, const uint8_t* map, uint8_t** out) {
  if (!t || !out) return false;
  const int32_t n = map_bits(t, map);
  if (n < 0) return false;
  // n = 8 gives 256 entries and the leading byte, 257 bytes; n = 0 still gives 2. The caller's map
  // must be readable over this whole length.
  const size_t bytes = (size_t{1} << n) + 1;
  auto* copy = static_cast<uint8_t*>(tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, bytes));
  if (!copy) return false;
  std::memcpy(copy, map, bytes);
  *out = copy;
  return true;
}

bool tav_transform_attr_mapping_create(tav_cticket* t, const uint8_t* attr_map, const tav_attr_source_record* sources,
                                       int32_t src_depth, uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd,
                                       int32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                       uint8_t, uint8_t, uint8_t, tav_attr_mapping_set** out, int32_t* status) {
  int32_t ignored = 0;
  if (!status) status = &ignored;
  *status = 1;
  if (!t || !t->instance || !out || !sources) return false;
  // A map the roads cannot read is refused before anything is made.
  if (map_bits(t, attr_map) < 0) {
    *status = 3;
    return false;
  }
  auto* set = static_cast<tav_attr_mapping_set*>(
      tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, sizeof(tav_attr_mapping_set)));
  if (!set) return false;
  if (!tav_attr_mapping_copy(t, attr_map, &set->map)) {
    tav_special::free_record(t, set);
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    const tav_attr_source_record& s = sources[i];
    int j = 0;
    while (j < i && !same_record(sources[j], s)) ++j;
    // The search stops at i at the latest. If records 0 and 2 are equal and the others differ,
    // same_as becomes 0, 1, 0, 3; a transform is still built for each index.
    set->same_as[i] = uint8_t(j);
    // Without a CSD there is no format word to read, so format 0 is passed on.
    const uint32_t src_format = s.csd ? s.csd->cp_Format & TAV_CS_FORMAT_MASK : 0u;
    if (!tav_transform_create_base(t, s.csd, nullptr, src_format, src_depth, src_alpha, src_premul, s.intent, dst_csd,
                                   nullptr, uint32_t(dst_cs_format), dst_depth, dst_alpha, dst_premul, s.sim_csd,
                                   int32_t(s.sim_intent), s.extra_hints, 0, 1, 0, &set->transforms[i])) {
      *status = 4;
      // A failed build leaves its slot unwritten, so the slots from i on are still null and are
      // skipped, while the earlier transforms and the map are freed.
      tav_transform_attr_mapping_destroy(t, set);
      return false;
    }
  }
  *status = 0;
  *out = set;
  return true;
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
