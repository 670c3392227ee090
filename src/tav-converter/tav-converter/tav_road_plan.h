// The plans of the bitmap road: pure functions of what a converter holds, the two sides and
// the in-place flag, which say how a call goes before any pixel moves.
//
// The whole-bitmap plan chooses between running each step once over the whole bitmap and the
// row road (a gamma or copy row and an RGB stage row a row), with the walk direction of the
// rows and the stride of the RGB stage.  The chunk plan of the by-scanline operation chooses
// the chunk size, the parts of its one temporary buffer, whether a chunk is converted from a
// copy of its source and the walk direction.  Both layouts use them: the planar road reads the
// same plans with its sides' steps.
//
// In place is decided once, by the public operation, and arrives here as a flag; nothing below
// the public operation compares pointers to find it out again.
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_ROAD_PLAN_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_ROAD_PLAN_H

#include <cstdint>

#include "tav-converter/tav-converter/tav_converter.h"

namespace tav_road {

// Rows of at most this many pixels go through the by-scanline road's buffers at a time.
constexpr int64_t kChunk = 2048;

inline int64_t row_size(int64_t pixel_bits, int64_t width) { return (pixel_bits * width + 7) / 8; }
inline int64_t size_of(int64_t stride) { return stride < 0 ? -stride : stride; }

// What a converter brings to the whole-bitmap road.
struct Steps {
  bool gamma = false;  // a gamma step over the source samples
  bool op = false;     // the bitmap operation (base transform, attribute mapping or named transforms)
  bool mono = false;   // an RGB-to-gray step after the colour transforms
  int64_t src_pixel_bits = 0, stage_pixel_bits = 0;
  int32_t src_bits = 0, dst_bits = 0;
};

struct Plan {
  enum Kind {
    kNothing,  // no step: nothing is written
    kOp,       // the bitmap operation alone, once, with the call's arguments
    kWhole,    // gamma, operation and RGB-to-gray once each over the whole bitmap
    kRows,     // the row road
  } kind = kNothing;
  // kWhole: the row stride of the RGB stage (the source's with RGB-to-gray, else the
  // destination's), and the destination stride of the gamma step.
  int32_t stage_stride = 0, gamma_dst_stride = 0;
  // kRows: rows from the last; a copy of each source row (in place without gamma); the bytes
  // of the gamma or copy row and of the RGB stage row; a source row and a stage row.
  bool backward = false, copy_row = false;
  int64_t row_bytes = 0, stage_bytes = 0, src_row = 0, stage_row = 0;
};

// The whole-bitmap plan for strides S (source) and D (destination).  In place, rows of the two
// sides overlap one another unless their strides are equal; each row's source is then read
// whole before its destination row is written, and the rows go from the last when the
// destination rows lie further apart than the source rows.
Plan plan(const Steps& s, int32_t src_stride, int32_t dst_stride, int32_t width, int32_t height, bool in_place);

// What the transform that decides the buffers, and the converter, bring to the chunk plan.
struct ScanSteps {
  bool transform = false;  // a transform decides the buffers
  bool needs_buffer = false, buffer_larger = false;
  int64_t int_bits_per_pixel = 0, max_depth = 0;
  // The alpha rule's inputs: the transform passes alpha through; its engine stage reads an
  // alpha (an engine component whose first component takes alpha); it has a second
  // component; the pixels change channels, depth or extra channels on the way.
  bool alpha_through = false, engine_alpha = false, second_component = false, reshapes = false;
  int32_t src_chans = 0, src_extra_chans = 0;
  bool gray_preserve = false;
  // The chunk is cut into runs (attribute map, spot table, gray preservation or pure black).
  bool runs = false;
  int64_t src_pixel_bits = 0, dst_pixel_bits = 0;
  // Planes: the transform's intermediate lies in planes of its own, never in the destination's.
  bool planar = false;
};

struct ScanPlan {
  bool intermediate = false, alpha = false;  // buffer parts the transforms need
  bool runs = false;                         // the chunk operation, else one run a chunk
  bool from_copy = false;                    // a chunk is converted from a copy of its source
  bool backward = false;                     // rows and chunks from the last
  int64_t chunk = 0;                         // pixels a chunk
  // Bytes of the buffer's parts, each rounded up to 16; their sum is the buffer.  Planar, the
  // intermediate part is kPlanes planes of inter_plane_bytes each, a sample of the widest depth
  // a pixel in every plane.
  int64_t inter_bytes = 0, mask_bytes = 0, alpha_bytes = 0, copy_bytes = 0, inter_plane_bytes = 0;
  int64_t total() const { return inter_bytes + mask_bytes + alpha_bytes + copy_bytes; }
  // Where the parts lie in the buffer (null where a part is absent).
  struct Parts {
    uint8_t *inter, *mask, *alpha, *copy;
  };
  Parts parts(uint8_t* block) const {
    return {inter_bytes ? block : nullptr, mask_bytes ? block + inter_bytes : nullptr,
            alpha_bytes ? block + inter_bytes + mask_bytes : nullptr,
            copy_bytes ? block + inter_bytes + mask_bytes + alpha_bytes : nullptr};
  }
};

// The chunk plan of a by-scanline call of `width` pixels a row.
ScanPlan scan_plan(const ScanSteps& s, int32_t width, bool in_place);

// Samples of a source pixel as the caller gives it: a DeviceN pixel holds its inks and alpha
// (the extra channels are the process space's, which the DeviceN step makes).
inline int32_t source_samples(const tav_converter* c) {
  return c->device_n_transform ? c->src_chans : c->src_chans + c->src_extra_chans;
}
// Samples of the pixel the colour transforms write: the RGB stage ahead of an RGB-to-gray
// step, else the destination's; and its colour channels with the alpha.
inline int32_t stage_chans(const tav_converter* c) { return c->rgb2mono_transform ? 3 + c->dst_alpha : c->dst_chans; }
inline int32_t stage_samples(const tav_converter* c) { return stage_chans(c) + c->dst_extra_chans; }

// Pixel bits of a converter's source and destination, and of the pixel that its colour
// transforms write.
inline int64_t src_pixel_bits(const tav_converter* c) { return int64_t{source_samples(c)} * c->src_bits; }
inline int64_t dst_pixel_bits(const tav_converter* c) {
  return int64_t{c->dst_chans + c->dst_extra_chans} * c->dst_bits;
}
inline int64_t stage_pixel_bits(const tav_converter* c) { return int64_t{stage_samples(c)} * c->dst_bits; }

// Pure-black preservation of text: the converter's black-preserve record, when it has one.
const tav_TransformBlackPreserve* text_black(const tav_converter* c);

// The transform that decides the by-scanline buffers: the base transform, or with an
// attribute-mapping set the set's graphics transform.
const tav_transform* buffer_transform(const tav_converter* c);

// The two plans' inputs read from a converter.  With an attribute-mapping set the chunk plan's
// buffers are those that any of the set's four transforms needs.
Steps steps_of(const tav_converter* c);
ScanSteps scan_steps_of(const tav_converter* c);

}  // namespace tav_road

#endif
