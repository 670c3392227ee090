/* Serialised colour tickets and the table of a ticket's distinct CSDs.
 *
 * A serialised ticket is, in this order and with no gap, magic or version word: a fixed block
 * of 16 bytes (the constructor's flags, quality and performance), the CSD table, marker
 * records, and the end marker.  The table holds the ticket's distinct CSDs, each once as an
 * index word (1, 2, ... in order) and a CSD record (tav-de/tav_de.h), ended by the word
 * 0xFFFFFFFF; every later record names a CSD by its index, 0 for none.  A marker record is a
 * marker word, a length word and that many payload bytes; the end marker is the bare word 0.
 * Every field is little-endian.  Written with the full flag, the ticket carries its input
 * families, pre-render simulations, spot colour tables and override simulation; without it,
 * the render and output side and the options only.  The embed flag writes profile files as
 * their bytes.
 *
 * What the form does not carry: the allow-complex-render-space switch (the ticket id does not
 * depend on it), the caches, the id, a pre-render simulation family emptied of every entry
 * (written as one never set).  The illuminant's per-intent restriction list travels in
 * marker 35 only when the illuminant is set and the list is not all 1, which a reader takes as
 * the list when the marker is absent; so a ticket without one writes the bytes it always wrote.
 *
 * The reader builds a new ticket and applies every record through the ticket's own setter or
 * space change, so a ticket read back obeys every rule a set one does.  It trusts nothing:
 * every length is checked against its record's fields and against what the stream holds before
 * anything is allocated, a record shorter than its fields is refused, variable records (spot
 * tables, named-colour profiles, plug-in names) are read within their length, with a spot
 * table's length equal to its header and entries, at most TAV_SPOT_MAX_ENTRIES entries, at most
 * 2048 named-colour profiles and names and paths of at most 4095 bytes.  Markers it does not
 * know are skipped by their length.  The render space must come before any other known record,
 * and a ticket without one is refused.  A failed read frees everything it made, leaves the out
 * ticket as it was and records the reason in the caller's error record.
 *
 * Tickets are trusted configuration: the profile paths they carry are opened. */
#ifndef TAV_DE_TAV_DE_CTICKET_H
#define TAV_DE_TAV_DE_CTICKET_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-cticket/tav_cticket.h"
#include "tav-de/tav_de.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The records of a serialised ticket. */
enum {
  TAV_SER_MARKER_END = 0,
  TAV_SER_MARKER_RENDER_SPACE = 1,
  TAV_SER_MARKER_RGB_INPUT = 2,
  TAV_SER_MARKER_CMYK_INPUT = 3,
  TAV_SER_MARKER_GRAY_INPUT = 4,
  TAV_SER_MARKER_NAMED_INPUT = 5,
  TAV_SER_MARKER_OUTPUT_SPACE = 6,
  TAV_SER_MARKER_POST_SIM = 7,
  TAV_SER_MARKER_PRE_RENDER_OVERRIDE = 8,
  TAV_SER_MARKER_RGB_SPOT = 9,
  TAV_SER_MARKER_CMYK_SPOT = 10,
  TAV_SER_MARKER_GRAY_DETECTION = 11,
  TAV_SER_MARKER_RGB_PRE_SIM = 12,
  TAV_SER_MARKER_CMYK_PRE_SIM = 13,
  TAV_SER_MARKER_GRAY_PRE_SIM = 14,
  TAV_SER_MARKER_NAMED_PRE_SIM = 15,
  TAV_SER_MARKER_NAMED_COLOR_PROFILES = 16,
  TAV_SER_MARKER_ILLUM_WHITE_PT = 17,
  TAV_SER_MARKER_ILLUM_TEMP = 18,
  TAV_SER_MARKER_GRAY_PRESERVE_PRE = 19,
  TAV_SER_MARKER_GRAY_PRESERVE_RENDER_CSD = 20,
  TAV_SER_MARKER_PURE_BLACK_PRESERVE = 21,
  TAV_SER_MARKER_PURE_BLACK_PROCESS = 22,
  TAV_SER_MARKER_INPUT_DEVICE_RGB = 23,
  TAV_SER_MARKER_NAMED_LOOKUP_DISABLE = 24,
  TAV_SER_MARKER_RGB_TO_MONO_PARAMS = 25,
  TAV_SER_MARKER_IGNORE_COLORIMETRIC = 26,
  TAV_SER_MARKER_RECOMBINE_SEPARATIONS = 27,
  TAV_SER_MARKER_PROFILE_PLUGINS_0 = 28, /* to 31: plug-in sets 0 to 3 */
  TAV_SER_MARKER_PROFILE_PLUGINS_3 = 31,
  TAV_SER_MARKER_GAMMA_ADJUSTMENT = 32,
  TAV_SER_MARKER_OVERRIDE_RENDER_INTENTS = 33,
  TAV_SER_MARKER_RGB_TO_MONO_CSD = 34,
  TAV_SER_MARKER_ILLUM_RESTRICTIONS = 35, /* nine bytes, one a rendering intent */
  TAV_SER_MARKER_LAST = 35
};

#define TAV_SER_FIXED_BYTES 16u
#define TAV_SER_TABLE_END 0xFFFFFFFFu
/* The reader's bounds, which the writer keeps too. */
#define TAV_SER_MAX_STAGED 2048u         /* a record read whole into the staging buffer */
#define TAV_SER_MAX_NAMED_PROFILES 2048u /* named-colour profiles of marker 16 */
#define TAV_SER_MAX_NAME_BYTES 4095u     /* a named-colour profile path or a plug-in name */

/* ------------------------------------------------------------------------- */
/* The CSD table.                                                            */
/* ------------------------------------------------------------------------- */

/* One slot for each CSD reference of a ticket, in this order. */
enum {
  TAV_CSD_SLOT_RGB_FAMILY = 0, /* 4 each: text, line, graphics, image */
  TAV_CSD_SLOT_CMYK_FAMILY = 4,
  TAV_CSD_SLOT_GRAY_FAMILY = 8,
  TAV_CSD_SLOT_NAMED_FAMILY = 12,
  TAV_CSD_SLOT_RENDER = 16,
  TAV_CSD_SLOT_OUTPUT = 17,
  TAV_CSD_SLOT_POST_SIM = 18,
  TAV_CSD_SLOT_OVERRIDE_SIM = 19,
  TAV_CSD_SLOT_RGB_SIM = 20, /* 4 each */
  TAV_CSD_SLOT_CMYK_SIM = 24,
  TAV_CSD_SLOT_GRAY_SIM = 28,
  TAV_CSD_SLOT_NAMED_SIM = 32,
  TAV_CSD_SLOT_GRAY_PRESERVE_RENDER = 36,
  TAV_CSD_SLOT_DEVICE_RGB = 37,
  TAV_CSD_SLOTS = 38
};

/* A slot: the index its CSD is written under (0 while empty) and the CSD that holds that index
 * (the first of the identical ones).  The table points at the ticket's CSDs and owns nothing. */
typedef struct tav_csd_table_slot {
  uint32_t index;
  CsdPointer* csd;
} tav_csd_table_slot;

typedef struct tav_csd_table {
  tav_csd_table_slot slots[TAV_CSD_SLOTS];
} tav_csd_table;

/* Numbers the ticket's CSDs into a cleared table: with the full flag the input families, the
 * override simulation and the pre-render simulations first, then always the render, output,
 * post-render simulation, gray-preserve render and RGB-to-gray CSDs.  A CSD identical to one
 * numbered before takes its index; any other the next one, from 1. */
void tav_create_csd_table(tav_cticket* t, uint8_t full, tav_csd_table* table);
/* Enters the present CSDs of four references (text to image) into four slots. */
void tav_add_csd_array_to_table(tav_instance* inst, CsdPointer* const csds[4], uint32_t first_slot,
                                uint32_t* next_index, tav_csd_table* table);
/* The index of a numbered slot whose CSD is identical to `csd` (alternates compared too, a
 * CSD with an alternate never matching one without), with that CSD in *out; 0 when none is. */
uint32_t tav_check_csd_table(tav_instance* inst, tav_csd_table* table, CsdPointer* csd, CsdPointer** out);
/* -1, 0 or 1 as a's index is below, equal to or above b's. */
int tav_sort_csd_table_entries(const tav_csd_table_slot* a, const tav_csd_table_slot* b);

/* ------------------------------------------------------------------------- */
/* The ticket.                                                               */
/* ------------------------------------------------------------------------- */

/* Writes the ticket; reads it without changing it, and takes no lock of it (the caller keeps
 * it from changing meanwhile).  A failure is recorded in the ticket's error record (codes 1, 0)
 * and leaves what was written so far in the stream. */
bool tav_cticket_serialise(tav_cticket* t, TIO_stream* stream, uint8_t full, uint8_t embed);
/* Reads a ticket into a new one made with `memory` and `err` (its error record's owner): on
 * success *out holds it with reference count 1; on failure *out is untouched, nothing read is
 * left allocated and the reason is in `err`. */
bool tav_cticket_deserialise(tav_instance* inst, tav_cticket** out, TIO_stream* stream, TMM_context* memory,
                             TER_Instance* err);

#ifdef __cplusplus
}

/* The table on a writer's staging: the entries in index order, then 0xFFFFFFFF; with the full
 * flag clear only the slots that do not need it. */
bool tav_serialise_csd_table(tav_instance* inst, tav_de::Out& out, uint8_t full, const tav_csd_table* table,
                             uint8_t embed);

/* The reader's table: the pairs in the order read. */
struct tav_csd_list {
  uint32_t count = 0;
  uint32_t index[TAV_CSD_SLOTS] = {};
  CsdPointer* csd[TAV_CSD_SLOTS] = {};
};
/* Reads the table into library-owned, validated CSDs from the ticket's allocator record; a
 * 39th entry fails.  On failure every CSD read is destroyed, the list is empty, *why holds the
 * reason and *error_kind is 0 for a failed read or a refused entry, 4 for a CSD record that
 * could not be read or is invalid. */
bool tav_deserialise_csd_list(tav_instance* inst, tav_de::In& in, tav_allocator* alloc, tav_csd_list* list,
                              uint32_t* error_kind, const char** why);
/* The CSD of an index: none for 0; the most recently read pair carrying it; false for an index
 * no pair carries. */
bool tav_csd_list_resolve(const tav_csd_list* list, uint32_t index, CsdPointer** out);
/* Destroys every CSD of the list and empties it. */
void tav_csd_list_destroy(tav_instance* inst, tav_allocator* alloc, tav_csd_list* list);
#endif

#endif
