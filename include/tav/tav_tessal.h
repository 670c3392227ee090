/* Tessal LUTs: a colour ticket's conversions taken out of the library as sampled 16-bit
 * lookup tables, one block per table, which the driver allocates and owns.
 *
 * A table samples the conversion from a source space of S channels to a target space of T
 * channels (S and T each 1, 3 or 4; both spaces ICC profiles) on a regular grid of N points
 * per input channel: N is 31 when the ticket's transform quality is 3 or 4, else 17.  Along
 * each input channel the nodes lie at the 16-bit codes 0, step, 2 x step, ... with the step
 * 65536 / (N - 1) in integer division (4096 or 2184), the last node at 65535.  The samples
 * are T unsigned 16-bit values (host byte order) per node, the nodes in order with the first
 * input channel varying slowest and the last fastest.
 *
 * Usable from C (C11) and C++. */
#ifndef TAV_TAV_TESSAL_H
#define TAV_TAV_TESSAL_H

#include <stddef.h>
#include <stdint.h>

#include "tav/tav_csd.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format word: always TAV_TESSAL_FORMAT_BASE, plus the flag of a 31-point grid, plus the flag
 * of a 4-channel target (so 256, 768, 1280 or 1792). */
#define TAV_TESSAL_FORMAT_BASE 0x100u
#define TAV_TESSAL_FORMAT_GRID_31 0x200u
#define TAV_TESSAL_FORMAT_TARGET_4 0x400u

#define TAV_TESSAL_GRID_POINTS 17u
#define TAV_TESSAL_GRID_POINTS_FINE 31u

/* One table's block: this 72-byte header, the samples right behind it.  The library writes
 * the format word and the sample address, then the samples; the other bytes are the
 * driver's.  The block the driver hands out holds 72 + 2 x T x N^S bytes. */
typedef struct TAV_TessalLuts {
  uint32_t format;     /* 0: TAV_TESSAL_FORMAT_* */
  uint8_t driver4[52]; /* 4: not written by the library */
  uint16_t* samples;   /* 56: the block's own address plus 72 */
  uint8_t driver64[8]; /* 64: not written by the library */
} TAV_TessalLuts;
TAV_CSD_STATIC_ASSERT(offsetof(TAV_TessalLuts, samples) == 56, "TAV_TessalLuts layout");
TAV_CSD_STATIC_ASSERT(sizeof(TAV_TessalLuts) == 72, "the samples start at byte 72");

/* The driver's allocation callback: a block of `bytes` bytes (72 + 2 x T x N^S) for a table of
 * `nodes` grid nodes (N^S) over `src_channels` (S) input channels, or NULL to refuse.  The
 * library passes the user data it was given on every call and never frees a block. */
typedef TAV_TessalLuts* (*TAV_TessalLutsAllocFn)(void* user_data, uint64_t bytes, uint32_t nodes,
                                                 uint32_t src_channels);

/* Functions kept for drivers that link them: none does anything, each answers 0. */
TAV_EXPORT int tav_create_simple_colorimetric_tessal_luts(void);
TAV_EXPORT int tav_get_data_from_source_profile(void);
TAV_EXPORT int tav_get_data_from_3d_lut_destination_profile(void);
TAV_EXPORT int tav_get_data_from_simple_destination_profile(void);
TAV_EXPORT int tav_sample_trc(void);
TAV_EXPORT int tav_exract_chromatic_adaption_matrix(void);
TAV_EXPORT int tav_extract_media_white_point(void);
TAV_EXPORT int tav_exract_rgb_matrix(void);
TAV_EXPORT int tav_resample_clut(void);
TAV_EXPORT int tav_resample_1d_lut(void);
TAV_EXPORT int tav_get_source_profile_lut_info(void);
TAV_EXPORT int tav_get_target_profile_lut_info(void);
TAV_EXPORT int tav_pre_build_transforms(void);
TAV_EXPORT int tav_pre_build_transforms_isd(void);

#ifdef __cplusplus
}
#endif

#endif
