// Binary semaphores over POSIX threads, and task ids.

#include "tuvo/tos.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Keeps each semaphore as a heap record: a count guarded by a mutex, with a condition variable
// that waiters sleep on. Callers enter through the TOS_ functions, which check the services object
// and its table, then jump to the entry; the default object leads to the posix_ functions. Create
// hands out the record's pointer as the handle, wait and signal move the count between 1 and 0,
// and destroy frees the record, so a handle must not be used after that.
struct TOS_sem_rec {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on CLOCK_MONOTONIC, so time-outs ignore clock changes
  unsigned count;       // 0 or 1
  char name[64];        // diagnosis only, cut to fit
};

namespace {

// An initial count of 0 makes a semaphore that starts out taken. Each failure undoes the steps
// before it, and *out is written only on success.
int posix_create(TOS_services*, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum) {
  if (!out || maximum != 1 || initial > 1) return TOS_SEM_RES_ERROR;
  auto* s = static_cast<TOS_sem_rec*>(std::calloc(1, sizeof(TOS_sem_rec)));
  if (!s) return TOS_SEM_RES_ERROR;
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&s->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!ok) {
    std::free(s);
    return TOS_SEM_RES_ERROR;
  }
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    pthread_cond_destroy(&s->cond);
    std::free(s);
    return TOS_SEM_RES_ERROR;
  }
  s->count = initial;
  // The record was zeroed by calloc and at most 63 bytes are copied, so the last byte stays 0 and
  // ends a cut name.
  if (name) std::strncpy(s->name, name, sizeof s->name - 1);
  *out = s;
  return TOS_SEM_RES_SUCCESS;
}

// No thread may still be waiting on s, since the condition variable is torn down with the record.
int posix_destroy(TOS_services*, TOS_sem s) {
  if (!s) return TOS_SEM_RES_ERROR;
  pthread_cond_destroy(&s->cond);
  pthread_mutex_destroy(&s->mutex);
  std::free(s);
  return TOS_SEM_RES_SUCCESS;
}

int posix_signal(TOS_services*, TOS_sem s) {
  if (!s) return TOS_SEM_RES_ERROR;
  pthread_mutex_lock(&s->mutex);
  int r = TOS_SEM_RES_ERROR;
  if (s->count == 0) {  // binary: a second signal is a caller's fault, reported
    s->count = 1;
    r = TOS_SEM_RES_SUCCESS;
    pthread_cond_signal(&s->cond);
  }
  pthread_mutex_unlock(&s->mutex);
  return r;
}

// A timeout of 0 waits without limit. A count already at 1 is taken at once, whatever the timeout.
int posix_wait(TOS_services*, TOS_sem s, uint32_t timeout_ms, uint32_t) {
  if (!s) return TOS_SEM_RES_ERROR;
  timespec deadline{};
  if (timeout_ms != 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 2500 ms after 10.7 s gives 12 s and
    // 1200000000 ns, which becomes 13.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&s->mutex);
  int r = TOS_SEM_RES_SUCCESS;
  // Rechecked after each wake-up, because a condition can wake without a signal or another thread
  // may have taken the count first.
  while (s->count == 0) {
    int e = timeout_ms == 0 ? pthread_cond_wait(&s->cond, &s->mutex)
                            : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    // A signal that lands just as time runs out still counts: the loop then ends on the count and
    // the wait succeeds.
    if (e == ETIMEDOUT && s->count == 0) {
      r = TOS_SEM_RES_TIMEOUT;
      break;
    }
    if (e != 0 && e != ETIMEDOUT) {
      r = TOS_SEM_RES_ERROR;
      break;
    }
  }
  if (r == TOS_SEM_RES_SUCCESS) s->count = 0;
  pthread_mutex_unlock(&s->mutex);
  return r;
}

std::atomic<TOS_task_id> g_next_task_id{1};

int posix_task_id(TOS_services*, TOS_task_id* out) {
  // Assigned on a thread's first call; never reused, never 0.
  thread_local TOS_task_id id = 0;
  if (!out) return TOS_SEM_RES_ERROR;
  // Relaxed order is enough, as only the uniqueness of the number matters.
  if (id == 0) id = g_next_task_id.fetch_add(1, std::memory_order_relaxed);
  *out = id;
  return TOS_SEM_RES_SUCCESS;
}

// Positions are fixed by the table's layout (see tos.h): 6 reserved entries,
// create, destroy, a reserved entry, signal, wait, task id.
const TOS_services_ops kPosixOps = {
    nullptr,      nullptr,       nullptr, nullptr,      nullptr,    nullptr,
    posix_create, posix_destroy, nullptr, posix_signal, posix_wait, posix_task_id,
};

// Can be shared by all callers, because the posix_ functions ignore their services argument.
TOS_services g_default = {&kPosixOps, nullptr};

}  // namespace

extern "C" {

TOS_services* TOS_services_default(void) { return &g_default; }

int TOS_sem_create(TOS_services* os, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum) {
  if (!os || !os->ops || !os->ops->sem_create) return TOS_SEM_RES_ERROR;
  return os->ops->sem_create(os, name, out, initial, maximum);
}

int TOS_sem_destroy(TOS_services* os, TOS_sem sem) {
  if (!os || !os->ops || !os->ops->sem_destroy) return TOS_SEM_RES_ERROR;
  return os->ops->sem_destroy(os, sem);
}

int TOS_sem_wait(TOS_services* os, TOS_sem sem, uint32_t timeout_ms, uint32_t spare) {
  if (!os || !os->ops || !os->ops->sem_wait) return TOS_SEM_RES_ERROR;
  return os->ops->sem_wait(os, sem, timeout_ms, spare);
}

int TOS_sem_signal(TOS_services* os, TOS_sem sem) {
  if (!os || !os->ops || !os->ops->sem_signal) return TOS_SEM_RES_ERROR;
  return os->ops->sem_signal(os, sem);
}

int TOS_task_get_self_id(TOS_services* os, TOS_task_id* out) {
  if (!os || !os->ops || !os->ops->task_get_self_id) return TOS_SEM_RES_ERROR;
  return os->ops->task_get_self_id(os, out);
}

}  // extern "C"
