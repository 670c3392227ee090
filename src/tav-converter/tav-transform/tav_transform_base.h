/* Base transforms: creation and destruction of a chain of components, and the runners that
 * push a colour, a row or a whole bitmap through it.
 *
 * Runners walk the slots in order and stop at the first empty one; a component that fails
 * ends the run at once with false (what it wrote so far stays).  A component whose needed
 * operation slot is empty is never called: the run answers false and records the missing
 * operation (codes 1,4) in the transform's error record.  The runners keep no state in the
 * transform, so several threads may run one transform when its components allow it.
 *
 * Within a row run the stages before the last write into the caller's intermediate buffer
 * and the last writes the destination; a three-stage chain converts its middle stage in
 * place inside the intermediate buffer.  Whole-bitmap runs convert stage 0 from the source
 * into the destination and every later stage in place in the destination. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_BASE_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_BASE_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Eleven zero bit offsets: the offsets of planes that start on a byte. */
TAV_EXPORT extern const int32_t tav_zero_offsets[TAV_TC_MAX_PLANES];

/* Builds a base transform (kind 0) from a source CSD and encoding to a target one, through
 * the optional simulation.  Profile ids are 16-byte ICC ids the caller knows, or null; cs
 * formats 0..8; depths in bits; the alpha and premultiplied arguments are booleans.  The
 * extra-hints flag, the two reserved flags and the borrow-LUT flag go to the chain builder
 * unchanged.  True with the transform in `out`; false with nothing left allocated and the
 * reason in the ticket's error record ("Transform could not be allocated", 1,1, or the
 * builder's). */
TAV_EXPORT bool tav_transform_create_base(tav_cticket* ticket, CsdPointer* src_csd, const uint8_t* src_id,
                                          uint32_t src_cs_format, int32_t src_depth, uint8_t src_alpha,
                                          uint8_t src_premul, uint32_t intent, CsdPointer* dst_csd,
                                          const uint8_t* dst_id, uint32_t dst_cs_format, int32_t dst_depth,
                                          uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                          int32_t sim_intent, uint8_t extra_hints, uint8_t reserved1, uint8_t reserved2,
                                          uint8_t borrow_lut, tav_transform** out);

/* Destroys every component (an empty slot between filled ones is skipped), then frees the
 * record under the allocator semaphore; without the semaphore the record stays allocated
 * and the failure is recorded in the ticket's record and logged.  Null is ignored. */
TAV_EXPORT void tav_transform_destroy(tav_cticket* ticket, tav_transform* transform);

/* One colour: the first component converts `in` into `out`, every later one `out` in
 * place.  An empty chain (or none) answers true and leaves `out` as it was. */
TAV_EXPORT bool tav_transform_color(const tav_transform* transform, struct tbc_color* in, struct tbc_color* out);

/* One pixel-interleaved row of `pixel_count` pixels.  The intermediate buffer holds
 * (pixels x int_bits_per_pixel + 7) / 8 bytes from its bit offset and is needed by every
 * chain of two or more stages: without one such a chain answers false (1,3) and converts
 * nothing.  The alpha buffer (or null) goes to every stage.  `dst` null converts in place. */
TAV_EXPORT bool tav_transform_base_pixseq_buffer(const tav_transform* transform, uint8_t* src, int32_t src_bit_offset,
                                                 uint8_t* dst, int32_t dst_bit_offset, uint8_t* int_buffer,
                                                 int32_t int_bit_offset, uint8_t* alpha_buffer, int32_t pixel_count);

/* One planar row.  Arrays hold TAV_TC_MAX_PLANES entries; strides are pixel steps in bits.
 * Without source bit offsets both the source and the destination start every plane at bit
 * 0 (the destination offsets given are then not read).  The intermediate planes are needed
 * by every chain of two or more stages, as for the pixel-interleaved row.  The arrays are
 * copied before each stage, so no component keeps them. */
TAV_EXPORT bool tav_transform_base_planar_buffer(const tav_transform* transform, uint8_t* const* src_planes,
                                                 const int32_t* src_bit_offsets, const int32_t* src_strides,
                                                 uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                                 const int32_t* dst_strides, uint8_t* const* int_planes,
                                                 const int32_t* int_bit_offsets, const int32_t* int_strides,
                                                 uint8_t* alpha_buffer, int32_t pixel_count);

/* A whole pixel-interleaved bitmap, rows starting on a byte: stage 0 reads `src`, later
 * stages convert `dst` in place with the destination row stride.  `dst` null or equal to
 * `src` converts in place.  No transform, or no component, writes nothing and answers true.
 * The converter's whole-bitmap operation runs its base transform through this. */
TAV_EXPORT bool tav_transform_base_pixseq_bitmap(const tav_transform* transform, uint8_t* src, uint8_t* dst,
                                                 int32_t src_row_bytes, int32_t dst_row_bytes, int32_t width,
                                                 int32_t height);
/* The planar twin: planes start on a byte; `dst_planes` null converts in place. */
TAV_EXPORT bool tav_transform_base_planar_bitmap(const tav_transform* transform, uint8_t* const* src_planes,
                                                 uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                 int32_t dst_row_bytes, const int32_t* src_strides,
                                                 const int32_t* dst_strides, int32_t width, int32_t height);
/* The same with planes that start at the given bits of their bytes (null: bit 0), as the
 * planes laid over packed interleaved samples do; `dst_planes` null converts in place. */
TAV_EXPORT bool tav_transform_base_planar_bitmap_at(const tav_transform* transform, uint8_t* const* src_planes,
                                                    const int32_t* src_bit_offsets, uint8_t* const* dst_planes,
                                                    const int32_t* dst_bit_offsets, int32_t src_row_bytes,
                                                    int32_t dst_row_bytes, const int32_t* src_strides,
                                                    const int32_t* dst_strides, int32_t width, int32_t height);

/* Sizes the intermediate buffer from two sides alone: channels are base + named (+1 with
 * alpha) on each side; int_bits_per_pixel becomes the larger depth x channels and
 * max_depth the larger depth.  The two channel counts come back through the outs. */
TAV_EXPORT bool tav_transform_set_int_buffer_size(tav_transform* transform, const CsdPointer* src_csd,
                                                  int32_t src_depth, uint8_t src_alpha, const CsdPointer* dst_csd,
                                                  int32_t dst_depth, uint8_t dst_alpha, int32_t* src_channels,
                                                  int32_t* dst_channels);

#ifdef __cplusplus
}
#endif

#endif
