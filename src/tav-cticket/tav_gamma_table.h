/* The reference-counted tables of a ticket's RGB gamma setting.
 *
 * Holders: the ticket (two sets of four, by object type) and every gamma transform that takes
 * a table.  A table with one holder may be rewritten by it; one with two or more is read-only
 * and a holder that wants other curves replaces it by a new table.  The count changes only
 * atomically: converters are destroyed on any thread, ticket setters hold only the ticket's
 * own semaphore.
 *
 * The two curves begin the record in the layout of the analytical conversion's gamma tables,
 * so a ticket's table can stand in for a constant one. */
#ifndef TAV_CTICKET_TAV_GAMMA_TABLE_H
#define TAV_CTICKET_TAV_GAMMA_TABLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_instance tav_instance;
typedef struct tav_allocator tav_allocator;
typedef struct TER_Instance TER_Instance;

typedef struct gamma_table {
  uint8_t lut8[256];    /* 8-bit code to 8-bit code */
  uint16_t lut16[4096]; /* 12-bit index to 16-bit code */
  int32_t refcount;     /* holders; read and changed atomically only */
} gamma_table;

/* Bytes of a table that a clone copies: the 8-bit and the 16-bit curve, not the count. */
#define TAV_GAMMA_TABLE_DATA_BYTES 8448

#ifdef __cplusplus
static_assert(offsetof(gamma_table, lut16) == 256, "gamma_table layout");
static_assert(offsetof(gamma_table, refcount) == TAV_GAMMA_TABLE_DATA_BYTES, "gamma_table layout");
#else
_Static_assert(offsetof(gamma_table, refcount) == TAV_GAMMA_TABLE_DATA_BYTES, "gamma_table layout");
#endif

/* A new zero-filled table with one holder in out, allocated under the allocator semaphore;
 * false (out untouched) with "Ref RGB gamma adjustment table allocation failed." (1, 1) in err,
 * after the memory guard's own codes when the semaphore was the cause. */
bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out);
/* Drops one holder; the last frees the table under the allocator semaphore (without the
 * semaphore the table stays allocated and the failure is logged).  NULL is ignored. */
void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table);
/* One more holder of a table (a gamma transform taking it). */
void tav_keep_gamma_table(gamma_table* table);
/* The number of holders now. */
int32_t tav_gamma_table_holders(const gamma_table* table);

#ifdef __cplusplus
}
#endif

#endif
