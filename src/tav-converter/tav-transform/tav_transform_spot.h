/* Spot colour definitions: the ticket's RGB and CMYK spot colour tables with their spot
 * transforms into the render space, the match rule every road shares, and the clears of the
 * extra channels that no named channel feeds.
 *
 * A definition is one block: the 80-byte header below, then `count` entries.  Whoever holds a
 * definition owns it and its transforms: the ticket its two tables, a pre-render converter its
 * own copy (entries included) with transforms built for the converter's target.
 *
 * Matching: a table applies only to source colours of its key depth; the source's first three
 * (RGB table) or four (CMYK table) samples are taken as codes at that depth (float samples, key
 * depth 32, as 16-bit codes through the saturating narrowing) and compared with the keys; the
 * first entry whose key equals them wins.  The replacement colour of an entry is its next three
 * values (RGB, Lab and XYZ tables) or four (CMYK tables), 16-bit codes of the table space. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tbc_color;

/* Entry types: RGB entries are 7 16-bit values (a three-sample key, then four values of which
 * the replacement colour takes three or four), CMYK entries 8 (a four-sample key, then four). */
enum { TAV_SPOT_TYPE_RGB = 0, TAV_SPOT_TYPE_CMYK = 1 };
#define TAV_SPOT_RGB_ENTRY_BYTES 14u
#define TAV_SPOT_CMYK_ENTRY_BYTES 16u
/* Table spaces of the replacement colours. */
enum { TAV_SPOT_SPACE_RGB = 0, TAV_SPOT_SPACE_CMYK = 1, TAV_SPOT_SPACE_LAB = 2, TAV_SPOT_SPACE_XYZ = 3 };
/* Entries a table may hold: 16 MiB of CMYK entries.  Larger counts are refused before any
 * size is computed from them. */
#define TAV_SPOT_MAX_ENTRIES (1u << 20)

struct spot_color_defn {
  uint32_t type;      /* TAV_SPOT_TYPE_* */
  uint8_t enables[4]; /* by object type index: 1 where the table applies to that object type */
  uint32_t spot_value_1, spot_value_2, spot_value_3; /* carried for the driver, never read */
  uint32_t table_space;                              /* TAV_SPOT_SPACE_* */
  uint32_t pcs_enable;                               /* must be 1 for Lab and XYZ tables */
  uint32_t key_bit_depth;                            /* depth of the source colours the keys stand for */
  uint32_t count;                                    /* entries */
  tav_transform* transforms[4];                      /* by object type index; null where not enabled or not built */
  uint16_t* entries;                                 /* the entries behind the header, in the same block */
};
#define TAV_SPOT_HEADER_BYTES 80u

#ifdef __cplusplus
static_assert(sizeof(spot_color_defn) == TAV_SPOT_HEADER_BYTES, "spot_color_defn header");
static_assert(offsetof(spot_color_defn, count) == 32, "spot_color_defn header");
static_assert(offsetof(spot_color_defn, transforms) == 40, "spot_color_defn header");
#endif

/* Where a definition's transforms convert to: a CSD (already resolved to its alternate where it
 * says so) with its cs format and the target encoding, and whether the table colours arrive
 * with an alpha (16 bits, not premultiplied) that the transforms carry to the target. */
typedef struct tav_spot_target {
  CsdPointer* csd;
  uint32_t cs_format;
  int32_t depth;
  uint8_t alpha;
  uint8_t premul;
  uint8_t src_alpha;
} tav_spot_target;

/* Copies a definition for `ticket`, its spot transforms rebuilt for the ticket's render
 * format; false (out untouched) with the failure recorded in err or the ticket's record. */
TAV_EXPORT bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err,
                                         spot_color_defn* src, spot_color_defn** out, tav_cticket* ticket);
/* Builds the transforms of every enabled object type from the table space into the ticket's
 * render CSD at the given depth and alpha (and the ticket's premultiply flag), table colours
 * without alpha.  On failure the definition itself is destroyed: the caller must neither use
 * nor free it afterwards. */
TAV_EXPORT bool tav_transform_create_spot(tav_cticket* ticket, int32_t depth, uint8_t alpha, spot_color_defn* defn,
                                          uint32_t table_space, uint32_t pcs_enable);
/* The same into any target.  On failure the definition is destroyed. */
TAV_EXPORT bool tav_transform_create_spot_for(tav_cticket* ticket, const tav_spot_target* target, spot_color_defn* defn,
                                              uint32_t table_space, uint32_t pcs_enable);
/* A copy of a definition's header and entries in one block of the ticket's, without transforms;
 * false with nothing made (the memory guard records a semaphore failure in err) for a type
 * other than RGB and CMYK, a count above TAV_SPOT_MAX_ENTRIES or a failed allocation. */
TAV_EXPORT bool tav_spot_definition_copy_block(tav_cticket* ticket, TER_Instance* err, const spot_color_defn* src,
                                               spot_color_defn** out);
/* Destroys a definition's transforms, then frees its block under the allocator semaphore (kept,
 * recorded and logged without it).  Null is ignored. */
TAV_EXPORT void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn);
/* A render space as a target: the CSD resolved by its use-alternate bit, its cs format, the
 * depth, alpha and premultiply flag given, table colours without alpha. */
TAV_EXPORT tav_spot_target tav_spot_render_target(CsdPointer* render_csd, int32_t depth, uint8_t alpha, uint8_t premul);

/* Bytes of one entry of a type; 0 for a type that is neither RGB nor CMYK. */
TAV_EXPORT uint32_t tav_spot_entry_bytes(uint32_t type);
/* Key values of a type (3 RGB, 4 CMYK, 0 other) and values of a table space's colours (3 RGB,
 * Lab and XYZ, 4 CMYK, 0 other). */
TAV_EXPORT uint32_t tav_spot_key_values(uint32_t type);
TAV_EXPORT uint32_t tav_spot_colour_values(uint32_t table_space);
/* The first entry whose key equals key[0 .. key values - 1], or null.  Reads only the
 * definition. */
TAV_EXPORT const uint16_t* tav_spot_match(const spot_color_defn* defn, const uint16_t* key);
/* The replacement colour of a matched entry through the transform of object type index
 * `obj_index`, into out: the entry's colour values as 16-bit codes, with the 16-bit `alpha`
 * when the transforms take one.  False when the object type has no transform (the table does
 * not apply to it) or the transform fails. */
TAV_EXPORT bool tav_spot_replace(const spot_color_defn* defn, uint32_t obj_index, const uint16_t* entry, uint16_t alpha,
                                 struct tbc_color* out);

/* Clears the extra channels of `pixel_count` pixel-interleaved target pixels that no named
 * channel feeds (in_use[k] zero), the pixels starting at bit dst_bit_offset of dst: a pixel
 * holds its colour channels, then target_extra extra channels, then the alpha, at target_depth
 * bits each (32: float).  Packed samples keep the other bits of their bytes.  in_use holds a
 * byte for each extra channel, or is null (nothing fed).  Always true. */
TAV_EXPORT bool tav_transform_spot_pixseq_buffer(uint8_t* dst, int32_t dst_bit_offset, int32_t pixel_count,
                                                 int32_t target_channels, int32_t target_extra, int32_t target_depth,
                                                 uint8_t target_alpha, const uint8_t* in_use);
/* The planar twin: extra channel k is plane target_channels - target_alpha + k, starting at its
 * bit offset and moving by its pixel step in bits.  Always true. */
TAV_EXPORT bool tav_transform_spot_planar_buffer(uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                                 const int32_t* dst_steps, int32_t pixel_count, int32_t target_channels,
                                                 int32_t target_extra, int32_t target_depth, uint8_t target_alpha,
                                                 const uint8_t* in_use);

#ifdef __cplusplus
}
#endif

#endif
