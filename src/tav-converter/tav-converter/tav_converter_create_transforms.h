/* A converter's stage lists and the creation of its transforms.
 *
 * An initialiser describes its conversion as a short list of stages (the source CSD, an RGB
 * stage ahead of an RGB-to-gray conversion, the target CSD) with a parallel list of the pixel
 * format of each stage, then builds every transform of the converter from both lists in one
 * fixed order.  The lists live for one initialisation attempt, on the attempt's stack: they are
 * made empty at its start and deleted on every exit.  Each holds at most three entries (the
 * stages of the longest conversion), so appending allocates nothing. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_CREATE_TRANSFORMS_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_CREATE_TRANSFORMS_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-csd/tav_csd.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_separation;
struct tav_attr_source_record;

#define TAV_CSD_LIST_CAPACITY 3

/* One node of a CSD list: the CSD and its per-stage data (a stage's 16-byte profile id, or
 * null). */
typedef struct tav_csd_node {
  CsdPointer* csd;
  void* data;
  struct tav_csd_node* next; /* null after the last node */
} tav_csd_node;

/* A list of CSDs in the order they were appended. */
struct tav_csd_list {
  tav_csd_node nodes[TAV_CSD_LIST_CAPACITY];
  int32_t count;
};

/* The stage list, and the two lists of CSDs made by dropping colorimetric data (for the attempt
 * that asked for it, and for identical CSDs that must still change depth or alpha).  Those two
 * own their CSDs; the stage list only names the CSDs of its stages. */
typedef struct csd_list {
  tav_csd_list stages;
  tav_csd_list ignored;
  uint8_t ignored_in_use;
  tav_csd_list converted;
  uint8_t converted_in_use;
} csd_list;

/* The pixel format of one stage. */
typedef struct csd_other_info {
  int32_t cs_format;
  int32_t bits;
  int32_t chans; /* alpha included */
  int32_t extra_chans;
  uint8_t alpha;
} csd_other_info;

typedef struct csd_other_info_list {
  csd_other_info nodes[TAV_CSD_LIST_CAPACITY];
  int32_t count;
} csd_other_info_list;

/* What to build, and the arguments the builders take besides the two lists. */
typedef struct tav_converter_transforms_request {
  uint8_t create_base;
  uint8_t black_preserve;
  uint8_t gray;
  uint8_t pure_black; /* the extra-hints flag of the base transform */
  uint8_t gamma;
  uint8_t separation;
  uint8_t named_files;
  uint8_t override_named;
  uint8_t spot;
  uint8_t rgb2mono;
  uint8_t device_n;
  const uint8_t* attr_map; /* null: no attribute-mapping set */
  int32_t obj_type;        /* 1, 2, 4, 8; -1 for the render-space kinds */
  uint8_t src_premul, dst_premul;
  const struct tav_attr_source_record* attr_table; /* four records, with an attribute map */
  struct tav_separation* separation_record;
  uint32_t intent;
  CsdPointer* sim_csd;
  int32_t sim_intent;
  CsdPointer* device_n_csd;
  int32_t src_bits, dst_bits;
  uint8_t src_alpha, dst_alpha;
  uint8_t device; /* the use-device switch of the override-named transform */
} tav_converter_transforms_request;

TAV_EXPORT void tav_init_csd_list(csd_list* list);
TAV_EXPORT void tav_init_csd_other_info_list(csd_other_info_list* list);

/* Appends a CSD (with its per-stage data) to one list of a converter.  A list of the CSDs made
 * by dropping colorimetric data owns each CSD from then on.  False, with nothing appended (the
 * caller keeps the CSD), when the list is full (1, 3). */
TAV_EXPORT bool tav_add_csd(tav_cticket* ticket, tav_csd_list* list, CsdPointer* csd, void* data);
TAV_EXPORT bool tav_add_csd_other_info(tav_cticket* ticket, csd_other_info_list* list, int32_t cs_format, int32_t bits,
                                       int32_t chans, int32_t extra_chans, uint8_t alpha);

/* Builds the stage list: with ignore_colorimetric the source, target and RGB-to-gray CSDs are
 * replaced by CSDs without colorimetric data; with compare the source and target are compared
 * (their profile ids land in the two 16-byte buffers and go with the stages when computed),
 * otherwise *identical is left as the caller set it; identical CSDs that must still change
 * depth or alpha are replaced by CSDs without colorimetric data.  False with the reason in the
 * ticket's error record ("CSD comparison failed.", 1, 4, or the replacement's). */
TAV_EXPORT bool tav_converter_create_csd_list(tav_cticket* ticket, uint8_t src_id[16], CsdPointer* src,
                                              uint8_t dst_id[16], CsdPointer* dst, uint8_t rgb2mono,
                                              uint8_t ignore_colorimetric, uint8_t compare, csd_list* list,
                                              int32_t src_bits, int32_t dst_bits, uint8_t src_alpha, uint8_t dst_alpha,
                                              uint8_t* identical, CsdPointer* rgb2mono_csd);
/* The format list from the converter's fields: the source, with rgb2mono the RGB stage (the
 * destination's depth, extra channels and alpha), then the destination. */
TAV_EXPORT bool tav_converter_create_csd_other_info_list(tav_cticket* ticket, const tav_converter* conv,
                                                         uint8_t rgb2mono, csd_other_info_list* list);

/* Builds the converter's transforms in their fixed order: DeviceN, base, attribute mapping,
 * named colours from the ticket's profiles, override named, spot, separation, gray preserve,
 * black preserve, gamma, RGB-to-gray.  Each runs only when asked for; the first failure ends
 * the creation with false, the reason in the ticket's error record, and what was built stays in
 * the converter, which its destroy frees. */
TAV_EXPORT bool tav_converter_create_transforms(tav_cticket* ticket, tav_converter* conv,
                                                const tav_converter_transforms_request* request, const csd_list* list,
                                                const csd_other_info_list* formats);

/* Frees the CSDs of the two owning lists (descriptor, then record) and empties every list. */
TAV_EXPORT void tav_converter_delete_csd_list(tav_cticket* ticket, csd_list* list);
TAV_EXPORT void tav_converter_delete_csd_other_info_list(tav_cticket* ticket, csd_other_info_list* list);

/* Destroys every transform and record the converter holds (each only when present) and clears
 * its fields; a record that cannot be freed for want of the allocator semaphore stays
 * allocated, recorded and logged, and the next goes on. */
TAV_EXPORT void tav_converter_destroy_transforms(tav_cticket* ticket, tav_converter* conv);

/* Stage selection through the ticket. */

/* Resolve, then an input-family CSD becomes the ticket's family entry for the object index,
 * then a DeviceN CSD becomes its (resolved, family-mapped) process CSD.  A DeviceN CSD
 * without a process CSD, and a family outside 0..2, give NULL. */
TAV_EXPORT bool tav_determine_input_csd(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd, uint8_t follow,
                                        CsdPointer** out);
TAV_EXPORT CsdPointer* tav_determine_csd_type_input(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd);
/* Replaces a profile CSD (in and out) by a non-colorimetric or analytical CSD of the same cs
 * format, validated and handed to the converter's list, which owns it from then on.  Other
 * types stay as they are (true).  On failure the caller's CSD is unchanged, nothing is left
 * allocated and the reason is in the ticket's error record. */
TAV_EXPORT bool tav_ignore_colorimetric_csd_process(tav_cticket* ticket, tav_csd_list* list, CsdPointer** csd);

/* A walk of a list in order: the first node, then the node after *node (which moves on), with
 * its CSD and data; false, with *node null, past the end. */
TAV_EXPORT bool tav_get_csd_first(const tav_csd_list* list, const tav_csd_node** node, CsdPointer** csd, void** data);
TAV_EXPORT bool tav_get_csd_next(const tav_csd_node** node, CsdPointer** csd, void** data);

#ifdef __cplusplus
}
#endif

#endif
