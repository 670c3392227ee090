/* Transforms: a chain of up to three transform components that together convert from a
 * source CSD and encoding to a target CSD and encoding.
 *
 * The base transform of a converter, the per-object-type transforms of an attribute map, the
 * spot, separation and Tessal sampling transforms and the named transforms are all of this
 * record.  The other transform records of the library (gray-preserve kind 5, black-preserve
 * kind 6, gamma kind 8, RGB-to-gray kind 9) begin with a whole tav_transform of which only
 * `kind` is set; the runners never run or destroy those.
 *
 * Buffers the row runners take from their callers (chunks of at most 2048 pixels): an
 * intermediate buffer of (pixels x int_bits_per_pixel + 7) / 8 bytes, used in turn by every
 * stage but the last, and an alpha buffer of pixels x max_depth / 8 bytes.
 *
 * The transform owns its components; its holder (converter, attribute map, ...) owns it.  It
 * is read-only once built. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_H

#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_transform_comp.h"

#ifdef __cplusplus
extern "C" {
#endif

struct TER_Instance;

/* Transform kinds: the chains, and the special records that begin with a tav_transform. */
enum {
  TAV_TRANSFORM_KIND_BASE = 0, /* also attribute-map, separation, spot and Tessal sampling */
  TAV_TRANSFORM_KIND_NAMED = 2,
  TAV_TRANSFORM_KIND_GRAY_PRESERVE = 5,
  TAV_TRANSFORM_KIND_BLACK_PRESERVE = 6,
  TAV_TRANSFORM_KIND_GAMMA = 8,
  TAV_TRANSFORM_KIND_RGB_TO_GRAY = 9
};

enum { TAV_TRANSFORM_MAX_COMPS = 3 };

typedef struct tav_transform {
  uint32_t kind;
  uint8_t needs_buffer;        /* the row road must give this transform an intermediate buffer */
  uint8_t buffer_larger;       /* the intermediate encoding needs more bits a pixel than both rows */
  uint8_t alpha_through;       /* the row road carries the source alpha around the chain's stages */
  uint8_t has_intermediate;    /* the chain passes through an intermediate encoding */
  int32_t num_comps;           /* 0..3 */
  int32_t engine_comp;         /* index of the colorimetric component, or -1 */
  uint32_t int_bits_per_pixel; /* largest depth x channels (alpha included) over every encoding */
  uint32_t max_depth;          /* largest bits a sample over every encoding */
  tav_transform_comp* comps[TAV_TRANSFORM_MAX_COMPS]; /* in order of application; empty slots null */
  /* Where the runners record a component that lacks the operation they need (the creating
   * ticket's record; null records nothing).  Zero in the records that only begin with a
   * tav_transform. */
  struct TER_Instance* err;
} tav_transform;

#ifdef __cplusplus
}
#endif

#endif
