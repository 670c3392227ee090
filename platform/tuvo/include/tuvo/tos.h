/* TOS: operating-system services: semaphores and task ids.
 *
 * A services object starts with a pointer to its operation table; every
 * operation takes the object first. TOS_sem_* and TOS_task_get_self_id call
 * through that table, so they act on the same semaphores as the table's own
 * entries and a test double sees both forms.
 *
 * Semaphores of the default object (TOS_services_default) are binary
 * (maximum count 1) and not recursive: a second wait by the holder blocks
 * until someone signals. Signalling a semaphore whose count is already 1
 * answers TOS_SEM_RES_ERROR and changes nothing. Names are kept for
 * diagnosis only; they are process-local and need not be unique.
 *
 * A NULL object, or one whose table lacks the entry, answers
 * TOS_SEM_RES_ERROR from every function below.
 */
#ifndef TUVO_TOS_H
#define TUVO_TOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of every semaphore and task operation. */
#define TOS_SEM_RES_ERROR 0
#define TOS_SEM_RES_SUCCESS 5
#define TOS_SEM_RES_TIMEOUT 6

typedef struct TOS_sem_rec* TOS_sem;
typedef uint64_t TOS_task_id; /* never 0 for a real task */
typedef struct TOS_services TOS_services;

/* The operation table. Entries are counted from 1: create is the 7th,
 * destroy the 8th, signal the 10th, wait the 11th, the task id the 12th.
 *
 * wait's timing values: `timeout_ms` 0 waits without limit, otherwise the
 * wait answers TOS_SEM_RES_TIMEOUT after that many milliseconds; `spare` is
 * not read. So (0, 200) and (0, 0) both block until the semaphore is free:
 * a loaded machine never sees a spurious time-out. */
typedef struct TOS_services_ops {
  void* reserved_1;
  void* reserved_2;
  void* reserved_3;
  void* reserved_4;
  void* reserved_5;
  void* reserved_6;
  int (*sem_create)(TOS_services* os, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum); /* 7 */
  int (*sem_destroy)(TOS_services* os, TOS_sem sem);                                                       /* 8 */
  void* reserved_9;
  int (*sem_signal)(TOS_services* os, TOS_sem sem);                                    /* 10 */
  int (*sem_wait)(TOS_services* os, TOS_sem sem, uint32_t timeout_ms, uint32_t spare); /* 11 */
  int (*task_get_self_id)(TOS_services* os, TOS_task_id* out);                         /* 12 */
} TOS_services_ops;

struct TOS_services {
  const TOS_services_ops* ops; /* word 0 */
  void* impl;                  /* the object's own data */
};

/* The process-wide object over POSIX threads; never destroyed. */
TOS_services* TOS_services_default(void);

/* Creates a semaphore with `initial` (0 or 1) and `maximum` (must be 1).
 * `name` may be NULL. Answers 5 with *out set, or 0 with *out untouched. */
int TOS_sem_create(TOS_services* os, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum);

/* Destroys a semaphore, held or not; nobody may wait on it at that moment.
 * Answers 5, or 0 for a NULL semaphore. */
int TOS_sem_destroy(TOS_services* os, TOS_sem sem);

/* Takes the semaphore (see the timing values above). Answers 5, 6 or 0. */
int TOS_sem_wait(TOS_services* os, TOS_sem sem, uint32_t timeout_ms, uint32_t spare);

/* Gives the semaphore back. Answers 5, or 0 when it was not taken. */
int TOS_sem_signal(TOS_services* os, TOS_sem sem);

/* The calling thread's id: unique in the process, never 0. Answers 5. */
int TOS_task_get_self_id(TOS_services* os, TOS_task_id* out);

#ifdef __cplusplus
}
#endif

#endif
