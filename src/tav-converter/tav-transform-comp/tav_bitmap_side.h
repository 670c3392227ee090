/* One side of a bitmap on the conversion road, whatever its layout.
 *
 * The record is a plane table: interleaved bitmaps and planar bitmaps are both described by
 * it, so every road step that walks pixels (gamma rows, the chunk walk, the run cutter, the
 * gray pass, pure black) is written once for both layouts.  A side is made from an
 * interleaved bitmap (its first byte, the bit of its first pixel, channels, depth and row
 * stride) or from planes (plane pointers, bit offsets, pixel steps and one row stride); it
 * moves by pixels inside a row and by rows.  Positions are kept as a byte pointer and a bit
 * offset of 0..7 per plane: moving by n bits adds floor((offset + n) / 8) to the pointer and
 * keeps (offset + n) & 7, so walks to the left (negative steps) stay exact.
 *
 * A side never decides whether a call is in place: the public operation decides that once and
 * the road's plan carries it. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_BITMAP_SIDE_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_BITMAP_SIDE_H

#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_transform_comp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One side of a bitmap as planes: plane c starts at bit bit_offsets[c] (0..7, from the most
 * significant bit) of planes[c] and moves by pixel_steps[c] bits a pixel; every plane moves by
 * row_stride bytes a row.  Colour planes first, then the extra (named) planes, the alpha plane
 * last; entries past a side's planes are null and 0.  An interleaved bitmap is the same record
 * with its planes one sample apart inside each pixel and the whole pixel as every step. */
typedef struct tav_plane_table {
  uint8_t* planes[TAV_TC_MAX_PLANES];
  int32_t bit_offsets[TAV_TC_MAX_PLANES];
  int32_t pixel_steps[TAV_TC_MAX_PLANES];
  int32_t row_stride;
} tav_plane_table;

/* The planar road's record: the caller's source and destination, and the stage pair that the
 * next step reads (stage_in) and writes (stage_out). */
typedef struct tav_planar_road_record {
  tav_plane_table src;
  tav_plane_table dst;
  tav_plane_table stage_in;
  tav_plane_table stage_out;
} tav_planar_road_record;

#ifdef __cplusplus
}

namespace tav_road {

// A plane table with the number of planes it holds and the moves of the road.
struct Side {
  tav_plane_table t{};
  int32_t count = 0;  // planes in use

  // An interleaved bitmap: `channels` samples of `depth` bits a pixel, the first pixel at bit
  // `bit` of `base` (any bit count; it is brought to a byte and an offset).
  static Side interleaved(uint8_t* base, int64_t bit, int32_t channels, int32_t depth, int32_t row_stride) {
    Side s;
    s.count = channels < TAV_TC_MAX_PLANES ? channels : TAV_TC_MAX_PLANES;
    s.t.row_stride = row_stride;
    for (int32_t c = 0; c < s.count; ++c) {
      const int64_t at = bit + int64_t{c} * depth;
      s.t.planes[c] = base + (at >> 3);
      s.t.bit_offsets[c] = int32_t(at & 7);
      s.t.pixel_steps[c] = channels * depth;
    }
    return s;
  }
  // An interleaved bitmap seen as whole pixels: one plane whose step is the pixel, for the
  // steps that address a pixel's samples from its first bit.
  static Side pixels(uint8_t* base, int64_t bit, int64_t pixel_bits, int32_t row_stride) {
    Side s;
    s.count = 1;
    s.t.row_stride = row_stride;
    s.t.planes[0] = base + (bit >> 3);
    s.t.bit_offsets[0] = int32_t(bit & 7);
    s.t.pixel_steps[0] = int32_t(pixel_bits);
    return s;
  }
  // Planes as a caller gives them; offsets may be null (all 0).
  static Side planar(uint8_t* const* planes, const int32_t* offsets, const int32_t* steps, int32_t count,
                     int32_t row_stride) {
    Side s;
    s.count = count < TAV_TC_MAX_PLANES ? count : TAV_TC_MAX_PLANES;
    s.t.row_stride = row_stride;
    for (int32_t c = 0; c < s.count; ++c) {
      s.t.planes[c] = planes[c];
      s.t.bit_offsets[c] = offsets ? offsets[c] : 0;
      s.t.pixel_steps[c] = steps[c];
    }
    return s;
  }

  // Plane 0's byte and bit: the interleaved road's pixel position.
  uint8_t* base() const { return t.planes[0]; }
  int32_t bit() const { return t.bit_offsets[0]; }
  int32_t step() const { return t.pixel_steps[0]; }
  int32_t row_stride() const { return t.row_stride; }

  // Every plane by n pixels (n may be negative); a plane a side leaves out (null) stays null.
  Side& advance(int64_t n) {
    for (int32_t c = 0; c < count; ++c) {
      if (!t.planes[c]) continue;
      const int64_t at = t.bit_offsets[c] + n * t.pixel_steps[c];
      t.planes[c] += at >> 3;  // arithmetic shift: floor division
      t.bit_offsets[c] = int32_t(at & 7);
    }
    return *this;
  }
  // Every plane by `rows` rows.
  Side& next_row(int64_t rows = 1) {
    for (int32_t c = 0; c < count; ++c)
      if (t.planes[c]) t.planes[c] += rows * t.row_stride;
    return *this;
  }
  // The same side n pixels on.
  Side at(int64_t n) const {
    Side s = *this;
    return s.advance(n);
  }
};

}  // namespace tav_road
#endif

#endif
