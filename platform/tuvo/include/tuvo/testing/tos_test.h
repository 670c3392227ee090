/* Test double: an operating-system services object whose answers can be
 * scripted.
 *
 * It runs real semaphores (those of TOS_services_default) and counts every
 * call. A script entry makes a chosen call answer a chosen result (5, 0, 6
 * or anything else); a scripted answer other than 5 means the real operation
 * is not done: a create makes no semaphore and leaves the handle untouched,
 * a wait does not take, a signal does not give back. A destroy always
 * destroys (so tests leak nothing) and answers the scripted result. A
 * scripted 5 does the real operation.
 *
 * The double also tracks live semaphores (created, not destroyed) and held
 * ones (taken by a wait, not signalled), and keeps the arguments of the last
 * call of each kind. Safe to use from several threads.
 */
#ifndef TUVO_TESTING_TOS_TEST_H
#define TUVO_TESTING_TOS_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "tuvo/tos.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TOS_test_op {
  TOS_TEST_CREATE = 0,
  TOS_TEST_DESTROY = 1,
  TOS_TEST_SIGNAL = 2,
  TOS_TEST_WAIT = 3,
  TOS_TEST_TASK_ID = 4,
  TOS_TEST_OP_COUNT = 5
} TOS_test_op;

TOS_services* TOS_test_services_create(void);

/* Ends the double; semaphores still live are destroyed. */
void TOS_test_services_destroy(TOS_services* os);

/* Script: among the calls of `op` that concern a semaphore named `name`
 * (NULL: any semaphore; "" matches unnamed ones), the n-th from now
 * (n >= 1) answers `result`; with `sticky` non-zero that call and every later
 * matching one do. Several entries may be active; the one added first wins.
 * A name given to a create matches the name being created. */
void TOS_test_script(TOS_services* os, TOS_test_op op, const char* name, unsigned n, int result, int sticky);

/* Shorthands: the n-th next call of op (any semaphore) answers result. */
void TOS_test_script_nth(TOS_services* os, TOS_test_op op, unsigned n, int result);

/* Drops every script entry. */
void TOS_test_script_clear(TOS_services* os);

/* Calls of op so far (scripted ones included). */
unsigned TOS_test_calls(TOS_services* os, TOS_test_op op);

/* Semaphores created and not yet destroyed / taken and not yet given back. */
int TOS_test_live(TOS_services* os);
int TOS_test_held(TOS_services* os);

/* Whether `sem` is currently held; its name ("" when unnamed, NULL when the
 * double does not know it). The name stays valid while the semaphore lives. */
int TOS_test_is_held(TOS_services* os, TOS_sem sem);
const char* TOS_test_name(TOS_services* os, TOS_sem sem);

/* The semaphore created last with this name (NULL: any), or NULL. */
TOS_sem TOS_test_find(TOS_services* os, const char* name);

/* Arguments of the last create (initial, maximum) and wait (timing values). */
void TOS_test_last_create_counts(TOS_services* os, uint32_t* initial, uint32_t* maximum);
void TOS_test_last_wait_timing(TOS_services* os, uint32_t* timeout_ms, uint32_t* spare);

#ifdef __cplusplus
}
#endif

#endif
