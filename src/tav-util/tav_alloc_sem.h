// The allocator semaphore around one memory-manager or stream call: take, call, give.
//
// Every memory-manager call on a memory context that the allocator semaphore protects (and
// every stream open or close that allocates from it) runs while the semaphore is held.  A
// scope takes the semaphore when it starts and gives it back when it ends; give() gives it
// back early and says whether the signal succeeded.  Failures are the caller's to record:
// each caller keeps the texts and codes it has always recorded.
#ifndef TAV_UTIL_TAV_ALLOC_SEM_H
#define TAV_UTIL_TAV_ALLOC_SEM_H

#include <stdint.h>

#include "tuvo/tos.h"

// Holds a semaphore for the length of a scope.  Waits are (0, spare): 200 for the library's
// guards, 0 for the transform cache and the trim at a ticket's last release.
class tav_alloc_sem_scope {
 public:
  tav_alloc_sem_scope(TOS_services* os, TOS_sem sem, uint32_t spare = 200)
      : os_(os), sem_(sem), held_(TOS_sem_wait(os, sem, 0, spare) == TOS_SEM_RES_SUCCESS) {}
  // A semaphore still held goes back; the signal's result is not examined here.
  ~tav_alloc_sem_scope() { (void)give(); }
  tav_alloc_sem_scope(const tav_alloc_sem_scope&) = delete;
  tav_alloc_sem_scope& operator=(const tav_alloc_sem_scope&) = delete;

  // The wait succeeded and the semaphore has not been given back yet.
  bool held() const { return held_; }
  // Gives the semaphore back now: true when it was held and the signal succeeded.
  bool give() {
    if (!held_) return false;
    held_ = false;
    return TOS_sem_signal(os_, sem_) == TOS_SEM_RES_SUCCESS;
  }

 private:
  TOS_services* os_;
  TOS_sem sem_;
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
