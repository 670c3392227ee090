/* Spot colour definitions: the ticket's RGB and CMYK spot colour tables with their spot
 * transforms into the render space.
 *
 * A definition is one block: the 80-byte header below, then `count` entries.  Whoever holds a
 * definition owns it and its transforms.  The record and its destruction stand; building spot
 * transforms and copying a ticket's definition are not available yet. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry layouts: RGB entries are 7 16-bit values (a three-sample key, then the output codes),
 * CMYK entries 8 (a four-sample key, then the output codes). */
enum { TAV_SPOT_LAYOUT_RGB = 0, TAV_SPOT_LAYOUT_CMYK = 1 };
#define TAV_SPOT_RGB_ENTRY_BYTES 14u
#define TAV_SPOT_CMYK_ENTRY_BYTES 16u

struct spot_color_defn {
  uint32_t layout;    /* TAV_SPOT_LAYOUT_* */
  uint8_t enables[4]; /* by object type index: the table applies to that object type */
  uint32_t setter_words[3];
  uint32_t table_space;      /* colour space of the output codes: 0 RGB, 1 CMYK, 2 Lab, 3 XYZ */
  uint32_t table_space_flag; /* 1 for Lab and XYZ tables */
  uint32_t reserved;
  uint32_t count;               /* entries */
  tav_transform* transforms[4]; /* by object type index; null where not enabled or not built */
  uint16_t* entries;            /* the entries behind the header, in the same block */
};
#define TAV_SPOT_HEADER_BYTES 80u

#ifdef __cplusplus
static_assert(sizeof(spot_color_defn) == TAV_SPOT_HEADER_BYTES, "spot_color_defn header");
static_assert(offsetof(spot_color_defn, transforms) == 40, "spot_color_defn header");
#endif

/* Copies a definition for `ticket`, its spot transforms rebuilt for the ticket's render
 * format; false (out untouched) with the failure recorded in err. */
bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* ticket);
/* Builds the transforms of every enabled object type from the table space into the ticket's
 * render CSD at the given depth and alpha.  On failure the definition itself is destroyed:
 * the caller must neither use nor free it afterwards. */
bool tav_transform_create_spot(tav_cticket* ticket, int32_t depth, uint8_t alpha, spot_color_defn* defn,
                               uint32_t table_space, uint32_t table_space_flag);
/* Destroys a definition's transforms, then frees its block under the allocator semaphore (kept,
 * recorded and logged without it).  Null is ignored. */
void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn);
/* Bytes of one entry of a layout; 0 for a layout that is neither RGB nor CMYK. */
uint32_t tav_spot_entry_bytes(uint32_t layout);

#ifdef __cplusplus
}
#endif

#endif
