/* Gamma adjustment tables: the reference-counted tables of the ticket's RGB gamma setting,
 * held by the ticket, its clones and the gamma transforms. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_GAMMA_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_GAMMA_H

#include <stdbool.h>

#include "tav-if/tav_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gamma_table gamma_table;

/* Bytes of a table that a clone copies: the 8-bit and the 16-bit curve, not the count. */
#define TAV_GAMMA_TABLE_DATA_BYTES 8448

/* A new zero-filled table with one reference in out; false (out untouched) with the failure
 * recorded in err. */
bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out);
/* Drops one reference; the last frees the table.  NULL is ignored. */
void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table);

#ifdef __cplusplus
}
#endif

#endif
