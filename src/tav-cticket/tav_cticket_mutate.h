// The protocol every change of a colour ticket follows.
//
// 1. Wait on the ticket semaphore (a failure is recorded by tav_cticket_lock; nothing is
//    signalled).  2. Refuse a shared ticket.  3. Prepare: check the arguments and make
//    everything that can fail (copies, blocks, engine reads) without touching the ticket; a
//    failure records its reason and frees what it made.  4. Empty the converter cache when the
//    change concerns what a cached pre-render converter is built from; this comes before the
//    commit, so no cached converter outlives what the commit frees.  5. Commit: install what
//    was made and free what it replaces; a commit cannot fail.  6. Clear the cached ticket id
//    and count the change, so that an id computed before it is not cached after it.  7. Signal.
//
// So a change that fails, or is refused, leaves every field, pointer and cache of the ticket as
// it was.  A failed signal is recorded and answers false with the change made.
#ifndef TAV_CTICKET_TAV_CTICKET_MUTATE_H
#define TAV_CTICKET_TAV_CTICKET_MUTATE_H

#include <atomic>

#include "tav-cache/tav_converter_cache.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// The texts of one family of changes: setters and space changes word them differently.
struct tav_mutator_texts {
  const char* path;           // source path of every message
  const char* shared;         // a shared ticket (codes 1, 2)
  const char* signal_failed;  // the final signal failed (codes 3, 2)
};

// What a successful change makes stale.
enum : unsigned { TAV_STALE_ID = 1u, TAV_STALE_CACHE = 2u };

template <typename Prepare, typename Commit>
bool tav_cticket_mutate(tav_cticket* t, const tav_mutator_texts& texts, unsigned stale, Prepare&& prepare,
                        Commit&& commit) {
  if (!t) return false;
  if (!tav_cticket_lock(t, texts.path, __LINE__)) return false;
  bool ok = false;
  if (t->ref_count != 1) {
    tav_error_record(t->err, 1, 2, texts.path, __LINE__, "%s", texts.shared);
  } else if (prepare()) {
    if (stale & TAV_STALE_CACHE) tav_converter_cache_clear(t);
    commit();
    if (stale & TAV_STALE_ID) {
      // The id cache is read without the semaphore (tav_cticket_get_id).
      std::atomic_ref<uint8_t>(t->id_valid).store(0, std::memory_order_release);
      std::atomic_ref<uint32_t>(t->changes).fetch_add(1, std::memory_order_release);
    }
    ok = true;
  }
  if (TOS_sem_signal(t->instance->os, t->sem) != TOS_SEM_RES_SUCCESS) {
    tav_error_record(t->err, 3, 2, texts.path, __LINE__, "%s", texts.signal_failed);
    return false;
  }
  return ok;
}

// A change with nothing to prepare.
template <typename Commit>
bool tav_cticket_mutate(tav_cticket* t, const tav_mutator_texts& texts, unsigned stale, Commit&& commit) {
  return tav_cticket_mutate(
      t, texts, stale, [] { return true; }, commit);
}

#endif
