// The allocator semaphore around one memory-manager or stream call: take, call, give.
//
// Every memory-manager call on a memory context that the allocator semaphore protects (and
// every stream open or close that allocates from it) runs while the semaphore is held.  A
// scope takes the semaphore when it starts and gives it back when it ends; give() gives it
// back early and says whether the signal succeeded.  Failures are the caller's to record:
// each caller keeps the texts and codes it has always recorded.
//
// Holders are tracked.  Every take through these helpers records the taking task (its
// TOS_task_get_self_id) as the semaphore's holder, and a give signals only when the calling
// task is the recorded holder.  A memory-pressure callback runs on whatever task allocated,
// inside or outside the semaphore, and asks tav_alloc_sem_held_by_self before it hands the
// semaphore back for a while: a task never releases a hold that another task owns.  So the
// semaphore is taken and given only through these helpers, never by a raw TOS_sem_wait.
#ifndef TAV_UTIL_TAV_ALLOC_SEM_H
#define TAV_UTIL_TAV_ALLOC_SEM_H

#include <stdint.h>

#include "tuvo/tos.h"

// Takes the semaphore and records the calling task as its holder.  Waits are (0, spare): 200
// for the library's guards, 0 for the transform cache and the trim at a ticket's last release.
// False when the task id or the wait fails, or when no holder can be recorded (far more
// semaphores held at once than any process has; the semaphore is given back then).  *task, when
// given, receives the holder's id.
bool tav_alloc_sem_take(TOS_services* os, TOS_sem sem, uint32_t spare = 200, TOS_task_id* task = nullptr);

// Gives the semaphore back when `task` is its recorded holder: true when it was and the signal
// succeeded.  Any other task's give signals nothing and answers false.
bool tav_alloc_sem_give_as(TOS_services* os, TOS_sem sem, TOS_task_id task);

// Whether `task` is the semaphore's recorded holder.
bool tav_alloc_sem_held_by(TOS_sem sem, TOS_task_id task);

// The calling task's id (false when the services object cannot name it).
bool tav_alloc_sem_self(TOS_services* os, TOS_task_id* task);

// Holds a semaphore for the length of a scope.
class tav_alloc_sem_scope {
 public:
  tav_alloc_sem_scope(TOS_services* os, TOS_sem sem, uint32_t spare = 200)
      : os_(os), sem_(sem), held_(tav_alloc_sem_take(os, sem, spare, &task_)) {}
  // A semaphore still held goes back; the signal's result is not examined here.
  ~tav_alloc_sem_scope() { (void)give(); }
  tav_alloc_sem_scope(const tav_alloc_sem_scope&) = delete;
  tav_alloc_sem_scope& operator=(const tav_alloc_sem_scope&) = delete;

  // The wait succeeded and the semaphore has not been given back yet.
  bool held() const { return held_; }
  // Gives the semaphore back now: true when this task still held it and the signal succeeded.
  // A hold that a memory-pressure callback of this task gave away and could not take again is
  // not signalled.
  bool give() {
    if (!held_) return false;
    held_ = false;
    return tav_alloc_sem_give_as(os_, sem_, task_);
  }

 private:
  TOS_services* os_;
  TOS_sem sem_;
  TOS_task_id task_ = 0;
  bool held_;
};

// How a guarded call went: the semaphore could not be taken (the call was not made), or it
// was made and the semaphore given back, or made and the signal failed.
enum class tav_sem_call { not_taken, done, not_given };

// Takes the semaphore, makes the call and gives the semaphore back.  The call's own result
// is the call's to hand out (through what it captures), so a semaphore failure is never
// mistaken for a failed call.
template <typename Call>
tav_sem_call tav_under_alloc_sem(TOS_services* os, TOS_sem sem, Call&& call, uint32_t spare = 200) {
  tav_alloc_sem_scope scope(os, sem, spare);
  if (!scope.held()) return tav_sem_call::not_taken;
  call();
  return scope.give() ? tav_sem_call::done : tav_sem_call::not_given;
}

#endif
