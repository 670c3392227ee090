/* Test double: a memory context that counts its blocks and fails on
 * request.
 *
 * Every allocation attempt (TMM_alloc, TMM_calloc, TMM_realloc) is counted
 * and numbered from 1; the context can be told to fail the n-th attempt from
 * now, or that one and every later one. A failed attempt hands out nothing
 * (a failed realloc keeps the old block). Freeing a block the context does not
 * know (a stranger, or a block freed twice) is counted as a bad free and
 * ignored. The double has no memory-pressure behaviour of its own: the
 * callbacks registered on it run as on any context.
 */
#ifndef TUVO_TESTING_TMM_TEST_H
#define TUVO_TESTING_TMM_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "tuvo/tmm.h"

#ifdef __cplusplus
extern "C" {
#endif

TMM_context* TMM_test_context_create(void);

/* Ends the double. Live blocks are freed (so a test that failed on a leak
 * does not also leak). */
void TMM_test_context_destroy(TMM_context* ctx);

/* Blocks handed out and not freed. */
int64_t TMM_test_live_blocks(TMM_context* ctx);

/* Bytes in live blocks. */
int64_t TMM_test_live_bytes(TMM_context* ctx);

/* Allocation attempts so far, failed ones included. */
uint64_t TMM_test_attempts(TMM_context* ctx);

/* Attempts failed on purpose so far. */
uint64_t TMM_test_failures(TMM_context* ctx);

/* Frees of unknown blocks so far. */
uint64_t TMM_test_bad_frees(TMM_context* ctx);

/* The n-th attempt from now fails (n = 1: the next one); 0 cancels. */
void TMM_test_fail_nth(TMM_context* ctx, uint64_t n);

/* The n-th attempt from now and every later one fail; 0 cancels. */
void TMM_test_fail_from(TMM_context* ctx, uint64_t n);

/* Whether `block` is a live block of this context. */
int TMM_test_owns(TMM_context* ctx, const void* block);

#ifdef __cplusplus
}
#endif

#endif
