// The ticket's converter cache and its CSD identification table.

#include "tav-cache/tav_converter_cache.h"

#include <atomic>
#include <cstddef>
#include <functional>

#include "tav-converter/tav-converter/tav_converter.h"

// Lets requests with the same key share one converter through a slot in the ticket, with a table
// of identification values beside it. A request is turned into a slot number, and a search hands
// out a counted reference from that slot. After a miss the builder holds the slot's build lock,
// builds, and offers the result with the generation it noted at the start. A clear raises that
// generation, so late results are dropped instead of entering the emptied cache. Slots are
// searched and filled under the ticket semaphore, while reference counts and table entries are
// atomic.
#define CACHE_PATH "tav-kv/tav-cache/tav-converter-cache"

namespace {

std::atomic_ref<int32_t> holders(tav_converter* c) { return std::atomic_ref<int32_t>(c->ref_count); }
std::atomic_ref<int32_t> entry(tav_cticket* t, uint32_t i) {
  return std::atomic_ref<int32_t>(t->csd_identification[i]);
}

// The ticket semaphore around one short look at the slots; false (nothing done) when it cannot
// be had, and false after the change when it cannot be given back.
template <typename F>
bool locked(tav_cticket* t, F&& f) {
  if (!tav_cticket_lock(t, CACHE_PATH, __LINE__)) return false;
  f();
  return tav_cticket_unlock(t, CACHE_PATH, __LINE__);
}

constexpr size_t kBuildStripes = 64;
// Unrelated slots can share a mutex, which costs only waiting; but a thread that took a second
// build lock could meet the one it already holds and block itself.
std::mutex g_build[kBuildStripes];

// Stores a new converter in its empty slot; with a generation, only when the cache has not been
// cleared since (the ticket semaphore orders the clear and the look at the generation).
bool add(tav_cticket* t, const uint32_t* generation, tav_converter* conv, uint32_t obj_type, uint32_t obj_family,
         const tav_separation* separation, int32_t src_bits, uint8_t alpha, uint8_t premul, int32_t dst_bits,
         uint8_t gray_test, uint8_t gray_preserve, const uint8_t* attr_map) {
  uint32_t slot = 0;
  if (!tav_converter_cache_slot(obj_type, obj_family, separation, src_bits, alpha, premul, dst_bits, gray_test,
                                gray_preserve, attr_map, &slot))
    return true;
  return locked(t, [&] {
    // The first store wins: a converter that finds the slot taken or the generation moved on stays
    // with its caller, its count and in_cache unchanged.
    if (t->converter_cache[slot] || (generation && *generation != t->cache_generation)) return;
    t->converter_cache[slot] = conv;
    conv->in_cache = 1;
    holders(conv).fetch_add(1, std::memory_order_relaxed);
  });
}

}  // namespace

bool tav_converter_cache_add_since(tav_cticket* t, uint32_t generation, tav_converter* conv, uint32_t obj_type,
                                   uint32_t obj_family, const tav_separation* separation, int32_t src_bits,
                                   uint8_t alpha, uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                   uint8_t gray_preserve, const uint8_t* attr_map) {
  return add(t, &generation, conv, obj_type, obj_family, separation, src_bits, alpha, premul, dst_bits, gray_test,
             gray_preserve, attr_map);
}

bool tav_converter_cache_set_csd_identification_since(tav_cticket* t, uint32_t generation, uint32_t family,
                                                      uint32_t obj_type, int32_t value) {
  uint32_t i = 0;
  if (!tav_converter_cache_get_csd_id_table_index(family, obj_type, &i)) return false;
  return locked(t, [&] {
    if (generation == t->cache_generation) entry(t, i).store(value, std::memory_order_relaxed);
  });
}

std::unique_lock<std::mutex> tav_converter_cache_build_lock(const tav_cticket* t, uint32_t slot) {
  // The modulo below keeps only the low six bits, so h >> 17 folds higher ones in; the low bits of
  // pointers are often equal through alignment.
  const size_t h = std::hash<const void*>{}(t) ^ (size_t{slot} * 0x9E3779B97F4A7C15ull);
  return std::unique_lock<std::mutex>(g_build[(h ^ (h >> 17)) % kBuildStripes]);
}

extern "C" {

bool tav_converter_cache_slot(uint32_t obj_type, uint32_t obj_family, const tav_separation* separation,
                              int32_t src_bits, uint8_t alpha, uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                              uint8_t gray_preserve, const uint8_t* attr_map, uint32_t* slot) {
  uint32_t t = 0;
  // These inputs have no digit in the slot number, so a request using them must be refused or it
  // would share a slot with a different one. The family test also bounds the kFamily lookup.
  if (gray_test || separation || premul || attr_map || obj_family > TAV_CSD_FAMILY_CMYK ||
      !tav_object_type_to_index(obj_type, &t))
    return false;
  if ((src_bits != 8 && src_bits != 16 && src_bits != 32) || (dst_bits != 8 && dst_bits != 16)) return false;
  static const uint32_t kFamily[3] = {2, 0, 1};  // gray, RGB, CMYK
  const uint32_t d = src_bits == 8 ? 0 : src_bits == 16 ? 1 : 2;
  // A mixed-radix number: t 1, family 1 (f 0), 16-bit source, 16-bit output, alpha and no gray
  // preserve give 10, 21, 43, 86 in turn. The largest digits, t 3, f 2 and d 2 with the three
  // flags set, give 287.
  uint32_t i = (t * 3 + kFamily[obj_family]) * 3 + d;
  i = i * 2 + (dst_bits == 16 ? 1 : 0);
  i = i * 2 + (alpha ? 1 : 0);
  i = i * 2 + (gray_preserve ? 1 : 0);
  *slot = i;
  return true;
}

void tav_converter_cache_search(tav_cticket* t, uint32_t obj_type, uint32_t obj_family,
                                const tav_separation* separation, int32_t src_bits, uint8_t alpha, uint8_t premul,
                                int32_t dst_bits, uint8_t gray_test, uint8_t gray_preserve, const uint8_t* attr_map,
                                tav_converter** out) {
  *out = nullptr;
  uint32_t slot = 0;
  if (!tav_converter_cache_slot(obj_type, obj_family, separation, src_bits, alpha, premul, dst_bits, gray_test,
                                gray_preserve, attr_map, &slot))
    return;
  // A hit whose semaphore could not be given back still holds its reference: it is handed out.
  (void)locked(t, [&] {
    *out = t->converter_cache[slot];
    // Taken while the semaphore is held, so a clear under that semaphore cannot drop the slot's
    // reference between the read and the increment.
    if (*out) holders(*out).fetch_add(1, std::memory_order_relaxed);
  });
}

bool tav_converter_cache_add(tav_cticket* t, tav_converter* conv, uint32_t obj_type, uint32_t obj_family,
                             const tav_separation* separation, int32_t src_bits, uint8_t alpha, uint8_t premul,
                             int32_t dst_bits, uint8_t gray_test, uint8_t gray_preserve, const uint8_t* attr_map) {
  return add(t, nullptr, conv, obj_type, obj_family, separation, src_bits, alpha, premul, dst_bits, gray_test,
             gray_preserve, attr_map);
}

void tav_converter_cache_clear(tav_cticket* t) {
  // A build that began before this point then sees a different number in add or in the
  // identification store, and leaves the ticket alone.
  ++t->cache_generation;
  for (tav_converter*& slot : t->converter_cache) {
    tav_converter* conv = slot;
    if (!conv) continue;
    // Emptied before the destroy, so the slot does not point at a converter that the destroy may
    // free; other holders keep it alive through their own references.
    slot = nullptr;
    conv->in_cache = 0;
    (void)tav_converter_destroy(t, conv);
  }
}

int32_t tav_converter_cache_init_cache_info(tav_converter* conv) {
  if (conv->kind == TAV_CONV_PRE_RENDER) {
    conv->in_cache = 0;
    // Overwrites the count, so this belongs before the converter is shared.
    holders(conv).store(1, std::memory_order_relaxed);
  }
  return conv->kind;
}

int32_t tav_converter_cache_decr_ref_count(tav_converter* conv) {
  // Uncounted kinds answer 0, just as the last reference going away does. For counted ones
  // fetch_sub returns the old count, so 2 answers 1.
  if (conv->kind != TAV_CONV_PRE_RENDER) return 0;
  // The holder that takes the count to 0 frees the converter: every other holder's writes
  // happen before that free.
  return holders(conv).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int32_t tav_converter_cache_incr_ref_count(tav_converter* conv) {
  if (conv->kind != TAV_CONV_PRE_RENDER) return 1;
  return holders(conv).fetch_add(1, std::memory_order_relaxed) + 1;
}

bool tav_converter_cache_init_csd_identication_info(tav_cticket* t) {
  for (uint32_t i = 0; i < TAV_CSD_IDENTIFICATION_ENTRIES; ++i) entry(t, i).store(0, std::memory_order_relaxed);
  return true;
}

bool tav_converter_cache_get_csd_id_table_index(uint32_t family, uint32_t obj_type, uint32_t* out) {
  uint32_t index = 0;
  // Family 2 with object-type index 3 gives 22; the results are even and stay below 24.
  if (family > TAV_CSD_FAMILY_CMYK || !tav_object_type_to_index(obj_type, &index)) return false;
  *out = family * 8 + 2 * index;
  return true;
}

bool tav_converter_cache_get_csd_identicifation(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t* out) {
  uint32_t i = 0;
  if (!tav_converter_cache_get_csd_id_table_index(family, obj_type, &i)) return false;
  *out = entry(t, i).load(std::memory_order_relaxed);
  return true;
}

bool tav_converter_cache_set_csd_identification(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t value,
                                                uint8_t lock) {
  if (lock && !tav_cticket_lock(t, CACHE_PATH, __LINE__)) return false;
  uint32_t i = 0;
  // A bad family or object type is remembered, not returned at once, because a semaphore taken
  // above must be given back first.
  const bool ok = tav_converter_cache_get_csd_id_table_index(family, obj_type, &i);
  if (ok) entry(t, i).store(value, std::memory_order_relaxed);
  if (lock && !tav_cticket_unlock(t, CACHE_PATH, __LINE__)) return false;
  return ok;
}

}  // extern "C"
