/* Serialised CSD records and CIE LUT data.
 *
 * A CSD record is, in this order and with no gap, magic or version word: the head (type,
 * base and named channel counts, secondary and alternate flags, default intent, then the
 * per-type word or, for an analytical space, its type and white point), the channel names,
 * the body (paths, profile bytes or the CIE LUT block), tagged extension blocks ended by tag
 * 0, and the alternate's record.  Every field is little-endian; unknown tags are skipped by
 * their length.  Stream CSDs, and file CSDs written with the embed flag, are written as
 * buffer CSDs holding the profile's bytes.
 *
 * Readers trust nothing.  They refuse record types 1 and above 8, more than 8 named channels,
 * names and paths of 2048 characters or more, profiles outside 128 bytes to 256 MiB or
 * beyond what the stream holds, an alternate's own alternate, CIE LUT sets outside the
 * library's bounds (checked on the header before anything is allocated), extension blocks
 * 71, 74 and 80 (black point) of another length, and a grid block that is not the one
 * 8- or 16-bit block of a reserved-type record within 64 MiB.  A failed read frees all it
 * made, leaves the caller's record untouched and records the reason in the instance's error
 * record.  Writers refuse what the readers refuse (DeviceN CSDs too) before writing a byte.
 *
 * What the record cannot carry: the caller's numeric id, the format word, the cached profile
 * id, the process CSD and the DeviceN callbacks.  The analytical a* and b* range travels in
 * block 81 only when it differs from -128..127, which a reader applies when the block is
 * absent.  A buffer record's secondary flag reads back clear, having no path. */
#ifndef TAV_DE_TAV_DE_H
#define TAV_DE_TAV_DE_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-de/tav_de_stage.h"
#include "tav/tav_csd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the profiles a record carries. */
#define TAV_DE_MIN_PROFILE_BYTES 128u
#define TAV_DE_MAX_PROFILE_BYTES (256u << 20)
/* Extension block tags of a CSD record. */
#define TAV_DE_TAG_END 0u
#define TAV_DE_TAG_USE_ILLUM 71u /* 1 byte */
#define TAV_DE_TAG_LINK 74u      /* 1 byte */
#define TAV_DE_TAG_BLACK 80u     /* analytical: black X, Y, Z; reserved type: the grid table */
#define TAV_DE_TAG_GRID 80u
#define TAV_DE_TAG_LAB_RANGE 81u /* analytical: a_min, a_max, b_min, b_max */

/* Error kinds of the CIE LUT reader. */
#define TAV_DE_ERROR_READ 0u
#define TAV_DE_ERROR_MEMORY 1u
#define TAV_DE_ERROR_REFUSED 2u

/* The public words: one record written with profile files by path, and one record read into
 * the caller's memory context, unvalidated, with TAV_CSD_FORMAT_SET alone in its format word
 * (freed with tav_deserialise_free_csd).  *csd holds none (a record is allocated) or the
 * caller's record to fill in, whose hanging alternate record, if any, receives the alternate. */
bool tav_csd_serialise(tav_instance* inst, CsdPointer* csd, TIO_stream* stream);
bool tav_csd_deserialise(tav_instance* inst, CsdPointer** csd, TIO_stream* stream, TMM_context* memory);

/* One record, with file CSDs embedded as their bytes when `embed` is 1. */
bool tav_serialise_csd(tav_instance* inst, CsdPointer* csd, TIO_stream* stream, uint8_t embed);
/* One record into a library-owned CSD laid out as tav_csd_copy lays out a copy, from the
 * allocator record's memory context under its semaphore, validated (its alternate with it);
 * freed with tav_csd_destroy. */
bool tav_csd_deserialise_for_cticket(tav_instance* inst, CsdPointer** out, TIO_stream* stream, tav_allocator* alloc);

#ifdef __cplusplus
}

/* The record's parts, on a writer's or reader's staging (a ticket's writer and reader use
 * them within their own blocks).  Readers answer false with *why set to the reason. */
bool tav_serialise_csd(tav_instance* inst, tav_de::Out& out, CsdPointer* csd, uint8_t embed);
bool tav_csd_deserialise_for_cticket(tav_instance* inst, CsdPointer** out, tav_de::In& in, tav_allocator* alloc);

bool tav_serialise_cie_luts_pointer(tav_de::Out& out, uint32_t family, const tav_cielut_data* data);
bool tav_serialise_cie_luts_extension_blocks(tav_de::Out& out, uint32_t family);
/* Reads the header, checks it (family, curve bits, grid points and size) before anything is
 * allocated, then the family's curves and grid into one new set; on failure frees what it
 * made, leaves *out empty and sets *error_kind. */
bool tav_deserialise_cie_luts_pointer(tav_de::In& in, const tav_de::Memory& memory, uint32_t family,
                                      tav_cielut_data** out, uint32_t* error_kind);
/* Skips every block of the CIE LUT extension list up to its end mark. */
bool tav_deserialise_cie_luts_extension_blocks(tav_de::In& in, const tav_de::Memory& memory, uint32_t family,
                                               tav_cielut_data* data, uint32_t* error_kind);
/* Frees what a CIE LUT read made: every table present and the block. */
void tav_deserialise_free_cieluts(tav_cielut_data* data, const tav_de::Memory& memory, uint32_t family);
#endif

#endif
