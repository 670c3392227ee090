/* DeviceN transforms: the first stage of a converter whose source is a DeviceN space, which
 * brings its colours into the linked process space through the driver's tint callbacks.
 *
 * A DeviceN colour or pixel holds one sample per ink of the DeviceN CSD (its base and named
 * channels) and, with alpha, the alpha last.  The callbacks work at a whole-byte depth, the
 * unpacked depth: 8 for sources of up to 8 bits, 16 up to 16, 32 (float) above; a sub-byte
 * source is unpacked plane by plane to 8 bits first.  Everything after the DeviceN step (the
 * converter's base transform and the steps after it) starts from the process space at that
 * depth: base + named channels of the process CSD, then the source's alpha.
 *
 * The bitmap callback takes one pixel stride a side.  A source whose planes step alike by
 * whole bytes at the unpacked depth reaches it as it stands; any other source (sub-byte
 * samples, planes of different steps, planes that start inside a byte) is first copied row by
 * row into an unpacking buffer that the call holds: the record keeps no buffer, so one DeviceN
 * converter may serve several threads at once.  The callback gets one call for the whole
 * rectangle when both sides' rows follow one another without a gap, and one call a row
 * otherwise.  It need not handle alpha: the alpha samples are copied at the unpacked depth.
 *
 * The record belongs to its converter; the callbacks and their user data to the driver. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_DEVICE_N_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_DEVICE_N_H

#include <stdbool.h>
#include <stdint.h>

#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tbc_color;

typedef struct transform_device_n {
  uint32_t src_depth;      /* bits a sample of the DeviceN source: 1, 2, 4, 8, 16 or 32 */
  uint32_t unpacked_depth; /* the callbacks' depth: 8, 16 or 32 */
  uint32_t in_chans;       /* samples of a DeviceN pixel: its inks, + 1 with alpha */
  uint32_t out_chans;      /* samples of a process pixel: base + named channels, + 1 with alpha */
  tnc_converter unpacker;  /* one plane from src_depth to unpacked_depth */
  uint8_t unpack;          /* src_depth < unpacked_depth */
  uint8_t by_scanline;     /* process pixels do not fit the first stage's target pixels */
  uint8_t alpha;           /* the pixels carry alpha, the last sample */
  TAV_TintTransformBitmapFn bitmap_fn;
  TAV_TintTransformColorFn color_fn;
  void* user_data;
} transform_device_n;

/* The unpacking buffer of one call: one row of unpacked DeviceN pixels, pixel-interleaved
 * (plane i at sample i of the first pixel, every step a whole pixel).  Owned by the call that
 * allocated it; `block` null when none is held. */
typedef struct tav_device_n_buffer {
  uint8_t* block;
  uint8_t* planes[TAV_TC_MAX_PLANES];
  int32_t steps[TAV_TC_MAX_PLANES];
  int32_t row_bytes;
} tav_device_n_buffer;

/* *is_device_n = 1 when the CSD (its alternate when its format word says so, or with
 * follow_alternate when it has one) has named channels whose first carries no name and is not
 * the ticket's input family; *callback_csd then receives that CSD when it links a process CSD,
 * and is left as it was otherwise.  A null CSD is not DeviceN. */
TAV_EXPORT void tav_transform_is_device_n(CsdPointer* csd, uint8_t follow_alternate, uint8_t* is_device_n,
                                          CsdPointer** callback_csd);
/* The DeviceN transform from the DeviceN CSD (at src_depth) to its process CSD at the unpacked
 * depth (8, 16 or 32), ahead of the stage after it (target CSD, depth and alpha).  The unpacked
 * alpha and premultiply flags are those the unpacked pixels keep (the source's).  Refused
 * (1, 3): a missing CSD, a depth outside 1, 2, 4, 8, 16, 32, an unpacked depth that is not the
 * whole-byte depth of the source, and pixels of more samples than a plane table holds on
 * either side.  False with the reason in the ticket's error record. */
TAV_EXPORT bool tav_transform_create_device_n(tav_cticket* ticket, CsdPointer* device_n_csd, CsdPointer* process_csd,
                                              uint32_t src_depth, uint8_t src_alpha, uint8_t src_premul,
                                              uint32_t unpacked_depth, uint8_t unpacked_alpha, uint8_t unpacked_premul,
                                              CsdPointer* target_csd, uint32_t target_depth, uint8_t target_alpha,
                                              transform_device_n** out);
/* Frees the record under the allocator semaphore.  Null is ignored. */
TAV_EXPORT void tav_transform_destroy_device_n(tav_cticket* ticket, transform_device_n* transform);

/* *out = 0 without a transform, 1 when the source is unpacked or the process pixels do not fit
 * the first stage's target pixels (the bitmap then goes row by row). */
TAV_EXPORT void tav_transform_device_n_is_by_scanline(const transform_device_n* transform, uint8_t* out);
/* The two depths and the two channel counts; a null pointer is skipped.  Always 1. */
TAV_EXPORT bool tav_transform_device_n_get_bit_depth(const transform_device_n* transform, uint32_t* src_depth,
                                                     uint32_t* unpacked_depth);
TAV_EXPORT bool tav_transform_device_n_get_num_channels(const transform_device_n* transform, uint32_t* in_chans,
                                                        uint32_t* out_chans);
/* Whether planes (steps in bits, offsets null for 0) reach the bitmap callback as they stand:
 * the source's planes (`source` set; otherwise each row goes through the unpacking buffer) or
 * the process planes it writes. */
TAV_EXPORT bool tav_transform_device_n_planes_direct(const transform_device_n* transform, uint8_t source,
                                                     const int32_t* bit_offsets, const int32_t* steps);
/* The unpacking buffer for rows of `width` pixels, allocated (not zeroed) under the semaphore of
 * the allocator record; false, with "Unable to allocate memory for temporary image buffer"
 * (1, 1) in `err` after the memory guard's own codes, and buffer->block null.  The free releases
 * the block (the memory guard records a semaphore failure) and empties the record. */
TAV_EXPORT bool tav_transform_device_n_allocate_internal_buffer(tav_instance* inst, const transform_device_n* transform,
                                                                tav_allocator* allocator, TER_Instance* err,
                                                                int32_t width, tav_device_n_buffer* buffer);
TAV_EXPORT void tav_transform_device_n_free_internal_buffer(tav_instance* inst, const transform_device_n* transform,
                                                            tav_allocator* allocator, TER_Instance* err,
                                                            tav_device_n_buffer* buffer);
/* DeviceN planes (in_chans of them, the alpha last) to process planes (out_chans, the alpha
 * last) for width x height pixels: the source rows through the buffer when they do not reach
 * the callback as they stand (the buffer must then be held), the callback's results into the
 * destination planes, which step alike by whole bytes from bit 0, and the alpha copied unless
 * it already stands where it goes.  False when the callback answers false (recording nothing:
 * the road reports it) or the sides cannot be served (1, 3 in `err`). */
TAV_EXPORT bool tav_transform_device_n_bitmap_planar(const transform_device_n* transform,
                                                     const tav_device_n_buffer* buffer, TER_Instance* err,
                                                     uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                                     int32_t src_row_bytes, int32_t dst_row_bytes,
                                                     const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                                     const int32_t* src_steps, const int32_t* dst_steps, int32_t width,
                                                     int32_t height);
/* One colour: `src` (at its own depth, scaled to the unpacked depth first when it differs) to
 * the process colour in `dst` through the colour callback; `src` and `dst` may be the same
 * record.  False, recorded in `err`: "The TAV_TintTransformColorFn returned FALSE." (1, 1), no
 * callback (1, 3), or a result that is no colour value (1, 4). */
TAV_EXPORT bool tav_transform_device_n_color(const transform_device_n* transform, TER_Instance* err,
                                             struct tbc_color* src, struct tbc_color* dst);

#ifdef __cplusplus
}
#endif

#endif
