// The gamma tables' allocation, holders and release.
#include "tav-cticket/tav_gamma_table.h"

#include <atomic>

#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

#define GAMMA_PATH "tav-kv/tav-converter/tav-transform/tav-transform-gamma"

namespace {

std::atomic_ref<int32_t> holders_of(gamma_table* t) { return std::atomic_ref<int32_t>(t->refcount); }

}  // namespace

extern "C" {

bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out) {
  gamma_table* t = nullptr;
  if (inst && alloc && out)
    t = static_cast<gamma_table*>(tav_memory_calloc(alloc, inst->os, err, inst->log, sizeof(gamma_table)));
  if (!t) {
    TAV_ERROR(err, 1, 1, GAMMA_PATH, "Ref RGB gamma adjustment table allocation failed.");
    return false;
  }
  // No other thread can see the table yet; the store publishes it with its first holder.
  holders_of(t).store(1, std::memory_order_relaxed);
  *out = t;
  return true;
}

void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table) {
  if (!table) return;
  // The holder that takes the count from 1 to 0 is the only one left and frees the table; the
  // acquire side orders every earlier holder's reads before the free.
  if (holders_of(table).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (inst && alloc) tav_memory_free(alloc, inst->os, nullptr, inst->log, table);
}

void tav_keep_gamma_table(gamma_table* table) {
  if (table) holders_of(table).fetch_add(1, std::memory_order_relaxed);
}

int32_t tav_gamma_table_holders(const gamma_table* table) {
  return table ? std::atomic_ref<int32_t>(const_cast<gamma_table*>(table)->refcount).load(std::memory_order_acquire)
               : 0;
}

}  // extern "C"
