// Holders of the allocator semaphores: a process-wide table of the semaphores held through the
// helpers, each with the task that holds it.
//
// A slot lives only while its semaphore is held: the holder claims an empty slot after its
// wait succeeds and empties it before it signals.  Only the holder writes a slot that names
// its semaphore, so a task finds its own id in the table exactly when it holds the semaphore;
// another task may read a slot mid-change, but never sees its own id there.  Slots are probed
// from the semaphore's hash in one fixed order, and a take reuses the first slot that is empty
// or names the same semaphore, so the first slot naming a semaphore is always its live record
// (a slot left by a semaphore destroyed while held is taken over, never read first).
#include "tav-util/tav_alloc_sem.h"

#include <atomic>

namespace {

constexpr unsigned kSlotBits = 8;
constexpr unsigned kSlots = 1u << kSlotBits;  // semaphores held at the same moment, process-wide
constexpr int kOk = TOS_SEM_RES_SUCCESS;

struct holder_slot {
  std::atomic<TOS_sem> sem{nullptr};
  std::atomic<TOS_task_id> task{0};
};

holder_slot g_holders[kSlots];

unsigned home_of(TOS_sem sem) {
  uint64_t p = reinterpret_cast<uintptr_t>(sem);
  p ^= p >> 17;
  p *= 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(p >> (64 - kSlotBits));
}

// The first slot naming the semaphore, or none.
holder_slot* find(TOS_sem sem) {
  const unsigned home = home_of(sem);
  for (unsigned k = 0; k < kSlots; k++) {
    holder_slot& s = g_holders[(home + k) & (kSlots - 1)];
    if (s.sem.load() == sem) return &s;
  }
  return nullptr;
}

// Called by the new holder: no other task writes a slot naming this semaphore now.
bool record(TOS_sem sem, TOS_task_id task) {
  const unsigned home = home_of(sem);
  for (unsigned k = 0; k < kSlots; k++) {
    holder_slot& s = g_holders[(home + k) & (kSlots - 1)];
    TOS_sem seen = nullptr;
    if (s.sem.compare_exchange_strong(seen, sem) || seen == sem) {
      s.task.store(task);
      return true;
    }
  }
  return false;
}

}  // namespace

bool tav_alloc_sem_self(TOS_services* os, TOS_task_id* task) {
  TOS_task_id id = 0;
  if (TOS_task_get_self_id(os, &id) != kOk || id == 0) return false;
  *task = id;
  return true;
}

bool tav_alloc_sem_take(TOS_services* os, TOS_sem sem, uint32_t spare, TOS_task_id* task) {
  TOS_task_id id = 0;
  if (!tav_alloc_sem_self(os, &id)) return false;
  if (TOS_sem_wait(os, sem, 0, spare) != kOk) return false;
  if (!record(sem, id)) {
    (void)TOS_sem_signal(os, sem);
    return false;
  }
  if (task) *task = id;
  return true;
}

bool tav_alloc_sem_held_by(TOS_sem sem, TOS_task_id task) {
  if (sem == nullptr || task == 0) return false;
  const holder_slot* s = find(sem);
  return s != nullptr && s->task.load() == task;
}

bool tav_alloc_sem_give_as(TOS_services* os, TOS_sem sem, TOS_task_id task) {
  if (sem == nullptr || task == 0) return false;
  holder_slot* s = find(sem);
  if (s == nullptr || s->task.load() != task) return false;
  // The slot is emptied before the signal: the next holder may claim it at once.
  s->task.store(0);
  s->sem.store(nullptr);
  return TOS_sem_signal(os, sem) == kOk;
}
