/* CSD utilities: copy, destroy and identity of CSDs and CIE LUT sets, profile ids,
 * validation, the selection of the CSD a conversion stage uses, and format helpers.
 *
 * Every allocation and free goes through the memory guards on the allocator record passed in
 * (the ticket's, or the instance's own).  A CSD carries no lock: validation and the profile-id
 * computation write into it unguarded, so the owner keeps it stable while others read it. */
#ifndef TAV_CSD_TAV_CSD_H
#define TAV_CSD_TAV_CSD_H

#include <stdbool.h>
#include <stdint.h>

#include "kcs/kcs_types.h"
#include "tav/tav_csd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_instance tav_instance;
typedef struct tav_allocator tav_allocator;
typedef struct TER_Instance TER_Instance;
typedef struct TIO_stream TIO_stream;

/* ------------------------------------------------------------------------- */
/* Copy, destroy, identity.                                                  */
/* ------------------------------------------------------------------------- */

/* Without force, a CSD that is not library-owned is handed back as it is (nothing is
 * allocated); otherwise out receives a library-owned deep copy (alternate copied with the
 * same force).  False, with out cleared and nothing left allocated, when a block cannot be
 * had; err (may be NULL) then holds the memory guard's semaphore failure. */
bool tav_csd_copy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint8_t force, CsdPointer* src,
                  CsdPointer** out);
/* Frees a library-owned CSD with everything it owns; does nothing for others or for NULL. */
void tav_csd_destroy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, CsdPointer* csd);

/* Bounds of a CIE LUT set that the library will read: curves of 2^1 to 2^16 floats, and a
 * grid of at most 64 MiB. */
#define TAV_CIELUT_MIN_CURVE_BITS 1u
#define TAV_CIELUT_MAX_CURVE_BITS 16u
#define TAV_CIELUT_MAX_GRID_BYTES (UINT64_C(64) << 20)

/* Whether a CIE LUT set can be read safely by its family: a family of 0..5, a header, curve
 * bits within the bounds above, every curve and the grid the family reads present, at least
 * one grid point on every grid input and a grid within the cap (sizes in 64 bits).  NULL when
 * it can, else the reason, as a log text.  A set's header is never trusted without this. */
const char* tav_cielut_data_problem(uint32_t family, const tav_cielut_data* data);
/* The same checks on a header alone (family, curve bits, grid points and grid size), for a
 * reader that must refuse a set before it allocates its tables. */
const char* tav_cielut_header_problem(uint32_t family, const tav_cielut_header* header);
/* Bytes of each curve of a set whose header passed the checks above (2^k floats). */
uint64_t tav_cielut_curve_bytes(const tav_cielut_header* header);
/* Grid bytes of a family's grid (0 for families without one), from the header's grid points,
 * in 64 bits. */
uint64_t tav_cielut_grid_bytes(uint32_t family, const tav_cielut_header* header);

/* The grid table of a reserved-type CSD: at most 64 MiB of samples, 8 or 16 bits each. */
#define TAV_CSD_GRID_TABLE_MAX_BYTES (UINT64_C(64) << 20)
/* Sample bytes of a grid table with `base_chans` values a node: points^dimensions nodes, a
 * byte a value at 8 bits, two at 16, counted in 64 bits.  False for another sample width, no
 * samples at all, or more than the cap. */
bool tav_csd_grid_table_bytes(const tav_csd_grid_table* grid, uint8_t base_chans, uint64_t* bytes);

bool tav_cielut_data_copy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint32_t family,
                          const tav_cielut_data* src, tav_cielut_data** out);
void tav_cielut_data_destroy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint32_t family,
                             tav_cielut_data* data);

/* Compares what makes two CSDs convert differently.  lenient 1 (converters) ignores the
 * secondary profile and the default intent; lenient 0 (ticket serialiser) does not.  Profile
 * ids are four words as tav_get_profile_id gives them; when computed they go to the id outs
 * that are given and set the matching flag.  False only when a needed profile id cannot be
 * computed, or for the reserved and input-family types. */
bool tav_csd_is_identical(tav_instance* inst, CsdPointer* a, CsdPointer* b, uint32_t id_a[4], uint8_t* id_a_set,
                          uint32_t id_b[4], uint8_t* id_b_set, int32_t lenient, uint8_t* identical);
/* Equal tables of one family (all of k, white, black, matrices, grid points and ranges, the
 * curves and the grid samples). */
bool tav_cieluts_identical(uint32_t family, const tav_cielut_data* a, const tav_cielut_data* b);

/* ------------------------------------------------------------------------- */
/* Profile ids.                                                              */
/* ------------------------------------------------------------------------- */

/* The ICC profile id of a profile CSD as four words, word i holding bytes 4i..4i+3 with the
 * first byte most significant; cached in cp_ProfileId (ICC byte order).  False for other
 * types or when the profile cannot be read (the reason is logged). */
bool tav_get_profile_id(tav_instance* inst, CsdPointer* csd, uint32_t out[4]);
/* The id cached in cp_ProfileId, which threads sharing the CSD may fill at once: its four words
 * are written and read atomically, the first word last (release) and first (acquire), so a
 * first word that is not zero means the whole id is there.  An id whose first word is zero is
 * then never taken from the cache, only computed again.  `cached` answers whether out was
 * filled; `publish` writes an id (every writer writes the same one); `clear` empties a cache
 * that no other thread reads. */
bool tav_profile_id_cached(const CsdPointer* csd, uint8_t out[16]);
void tav_profile_id_publish(CsdPointer* csd, const uint8_t id[16]);
void tav_profile_id_clear(CsdPointer* csd);
/* The words of a 16-byte id in ICC byte order (e.g. tav_xyz_d50_id), and back. */
void tav_profile_id_to_words(const uint8_t bytes[16], uint32_t out[4]);
void tav_profile_id_to_bytes(const uint32_t words[4], uint8_t out[16]);

/* Streamed-digest context of a profile read from a stream. */
typedef struct tav_profile_md5_ctx {
  TIO_stream* stream;
  unsigned char* buffer; /* TAV_PROFILE_MD5_CHUNK bytes */
  uint64_t waiting;      /* bytes already in the buffer */
  uint64_t remaining;    /* profile bytes not yet read from the stream */
} tav_profile_md5_ctx;
#define TAV_PROFILE_MD5_CHUNK 2048u
/* Chunk reader for TUT_md5_streamed: false when the stream ends early. */
int tav_profile_md5_fn(void* ctx, const void** chunk, size_t* length);

/* ------------------------------------------------------------------------- */
/* Validation (through the engine for profile CSDs).                         */
/* ------------------------------------------------------------------------- */

/* valid = 1 when the CSD can be used, itself or through its alternate.  Rebuilds the format
 * word, writes csd_NumBaseChans and csd_Link.  False only for an engine failure (recorded
 * in err, codes 3, 4). */
bool tav_validate_csd(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid);

/* ------------------------------------------------------------------------- */
/* Stage selection: which CSD a conversion stage really uses.                */
/* ------------------------------------------------------------------------- */

/* One step of alternate resolution: a USE_ALTERNATE CSD gives its alternate; otherwise with
 * follow set a CSD with an alternate gives it; else the CSD itself (NULL stays NULL). */
CsdPointer* tav_resolve_csd(CsdPointer* csd, uint8_t follow);
void tav_determine_output_csd(CsdPointer* csd, uint8_t follow, CsdPointer** out);
void tav_determine_render_csd(uint8_t use_gray_preserve, CsdPointer* render, CsdPointer* gray_preserve_render,
                              uint8_t follow, CsdPointer** out);
/* Named channels present but the first name absent: the channels are DeviceN inks. */
bool tav_csd_is_devicen(const CsdPointer* csd);

/* ------------------------------------------------------------------------- */
/* Space description and formats (tav_cs_info: tav/tav_csd.h).              */
/* ------------------------------------------------------------------------- */

typedef struct tav_space_settings {
  uint32_t bits;
  uint8_t alpha;
  uint8_t premultiplied;
} tav_space_settings;

void tav_get_cs_info(const CsdPointer* csd, const tav_space_settings* settings, uint32_t cs_format, tav_cs_info* out);
bool tav_determine_cs_format(tav_instance* inst, CsdPointer* csd, uint32_t* out);
bool tav_determine_csd_family(tav_instance* inst, CsdPointer* csd, uint32_t* out);
void tav_change_cs_format_to_alternate(uint32_t* cs_format);
uint32_t tav_cs_format_to_cs_type(uint32_t cs_format);
bool tav_cs_format_to_cs_family(uint32_t cs_format, uint32_t* family, uint8_t* has_family);
bool tav_cs_family_to_spot_key(uint32_t family, uint32_t* key);
uint32_t tav_get_kolvex_channel_count(uint32_t signature);
/* The cs format of an ICC data colour space signature; false for one the library cannot use. */
bool tav_csd_profile_space_to_cs_format(uint32_t signature, uint32_t* out);

/* Fills the engine's profile locator of a profile CSD; false (record zero but for its first
 * word) for other types, a missing path, stream or buffer, or a path of 256 characters or
 * more.  A buffer descriptor carries csd_ProfileSize as its byte count. */
bool tav_kcs_profile_descriptor_initialise(const CsdPointer* csd, kcsProfileDescriptor* out);

/* The secondary profile of a CSD as a file CSD in the caller's storage, validated. */
bool tav_init_secondary_csd(tav_instance* inst, const CsdPointer* csd, CsdPointer* out_csd, Csd* out_desc,
                            TER_Instance* err, uint8_t* out_valid);

/* ------------------------------------------------------------------------- */
/* Per-object-type records.                                                  */
/* ------------------------------------------------------------------------- */

typedef struct input_space_defn input_space_defn;
typedef struct input_family_defn input_family_defn;
typedef struct simulation_space_defn simulation_space_defn;
typedef struct simulation_family_defn simulation_family_defn;

typedef struct tav_ri_set {
  uint32_t intents[4]; /* text, line, graphics, image */
} tav_ri_set;

bool tav_ifd_to_isd_array(input_family_defn* ifd, input_space_defn* out[4]);
bool tav_sfd_to_ssd_array(simulation_family_defn* sfd, simulation_space_defn* out[4]);
bool tav_ri_set_to_ri_array(tav_ri_set set, uint32_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
