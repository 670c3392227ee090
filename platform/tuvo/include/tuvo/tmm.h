/* TMM: memory contexts.
 *
 * A memory context hands out blocks and takes them back. The plain context
 * (TMM_context_create, TMM_default_context) sits on malloc; a context made
 * with TMM_context_create_with routes every call to the caller's operation
 * table (the test doubles use this). Blocks must go back to the context that
 * handed them out.
 *
 * Every function is safe to call from several threads on one context.
 */
#ifndef TUVO_TMM_H
#define TUVO_TMM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TMM_context TMM_context;

/* Third argument of TMM_alloc and TMM_calloc. The class is kept for the
 * context's statistics only; it changes nothing about the block. */
#define TMM_CLASS_DEFAULT 0u
#define TMM_CLASS_CACHE 1u /* a block that holds cached data */

/* Operations behind a context made with TMM_context_create_with. `impl` is
 * the pointer given at creation. alloc and realloc answer NULL on failure;
 * a failed realloc must leave the old block untouched. size is never 0:
 * the context turns a request for 0 bytes into one for 1 byte. */
typedef struct TMM_ops {
  void* (*alloc)(void* impl, size_t size);
  void* (*realloc)(void* impl, void* block, size_t size);
  void (*free)(void* impl, void* block);
} TMM_ops;

/* A memory-pressure callback. `level` points at the pressure level: 0 is
 * advisory (nothing needs to be given back), 1 means an allocation on `ctx`
 * has just failed. It answers non-zero when it gave memory back. */
typedef int (*TMM_minimise_fn)(void* data, TMM_context* ctx, const int* level);

/* The process-wide context over malloc; never destroyed. */
TMM_context* TMM_default_context(void);

/* A new context over malloc, or NULL. */
TMM_context* TMM_context_create(void);

/* A new context over the caller's operations (copied), or NULL. */
TMM_context* TMM_context_create_with(const TMM_ops* ops, void* impl);

/* Ends a context made by one of the two functions above. Blocks still live
 * are not freed; registered callbacks are dropped. NULL and the default
 * context are ignored. */
void TMM_context_destroy(TMM_context* ctx);

/* Blocks handed out and not yet freed (any context). */
int64_t TMM_context_live_blocks(const TMM_context* ctx);

/* A block of `size` bytes, or NULL. TMM_calloc zero-fills it. A NULL
 * context answers NULL.
 *
 * When the first attempt fails, the context runs its memory-pressure
 * callbacks (level 1) on the calling thread, in the order of registration,
 * and tries once more if at least one of them answered non-zero. Callers
 * that hold a lock around the allocation therefore hold it while the
 * callbacks run; an allocation made from inside a callback does not run the
 * callbacks again. */
void* TMM_alloc(TMM_context* ctx, size_t size, unsigned alloc_class);
void* TMM_calloc(TMM_context* ctx, size_t size, unsigned alloc_class);

/* The block moved to `size` bytes (the leading bytes kept), or NULL with
 * the old block still valid and still the caller's. A NULL block behaves as
 * TMM_alloc. Memory pressure as for TMM_alloc. */
void* TMM_realloc(TMM_context* ctx, void* block, size_t size);

/* Gives a block back. A NULL block or a NULL context does nothing. */
void TMM_free(TMM_context* ctx, void* block);

/* Registers a memory-pressure callback on `ctx`. Answers 1, or 0 when the
 * context is NULL, fn is NULL or memory ran out. Registering the same
 * (fn, data) pair again answers 1 and adds nothing. */
int TMM_register_minimise(TMM_context* ctx, TMM_minimise_fn fn, void* data);

/* Withdraws a registration; answers 1 when it was found. A callback that
 * another thread is running at that moment may still finish its run, so
 * withdraw before the data goes away and not while others allocate. */
int TMM_unregister_minimise(TMM_context* ctx, TMM_minimise_fn fn, void* data);

/* Runs every registered callback now with the given level (for tests and
 * for owners that want memory back). Answers the number of callbacks that
 * answered non-zero. */
int TMM_minimise(TMM_context* ctx, int level);

#ifdef __cplusplus
}
#endif

#endif
