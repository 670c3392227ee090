// The plans of the bitmap road as tables of cases: which road a call takes (nothing, the
// bitmap operation alone, every step once over the whole bitmap, or the row road), the row
// walk's direction and buffers, the stage stride; and the by-scanline chunk plan's chunk,
// buffer parts, copy and walk direction.  Each row states what must happen for a reason the
// road depends on (rows overlapping in place, pixels that grow, an RGB stage that must fit in
// the source's rows).
#include <gtest/gtest.h>

#include "tav-converter/tav-converter/tav_road_plan.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"

namespace {

using tav_road::Plan;
using tav_road::ScanPlan;
using tav_road::ScanSteps;
using tav_road::Side;
using tav_road::Steps;

// RGB 8-bit in; an op writes CMYK 8-bit, or with RGB-to-gray an RGB 8-bit stage.
Steps steps(bool gamma, bool op, bool mono) {
  // Sizes follow from these widths: at the table's 10 pixels a row, 24 bits a pixel give 30 bytes
  // of source, and the stage takes 30 bytes with mono and 40 without.
  Steps s;
  s.gamma = gamma, s.op = op, s.mono = mono;
  s.src_pixel_bits = 24;
  s.stage_pixel_bits = mono ? 24 : 32;
  s.src_bits = s.dst_bits = 8;
  return s;
}

// Each case gives the steps, the two strides, the size and whether the call is in place, then the
// plan expected. Fields that belong to another kind of plan are filled with 0 or false and are not
// compared, so a new case needs real values only for its own kind.
TEST(RoadPlan, WholeBitmapOrRows) {
  const struct {
    const char* what;
    Steps s;
    int32_t ss, ds, w, h;
    bool in_place;
    Plan::Kind kind;
    // In place with strides 30 and 40, writing row 0 forwards would cover bytes 0 to 39 and spoil
    // source row 1, which starts at byte 30. From the last row, the write of row 2 starts at byte
    // 80, inside its own source (60 to 89) only, and the copied row covers that overlap.
    bool backward, copy_row;
    int64_t row_bytes, stage_bytes;
    int32_t stage_stride;
  } cases[] = {
      {"no step writes nothing", steps(false, false, false), 30, 40, 10, 3, false, Plan::kNothing, false, false, 0, 0,
       0},
      {"the operation alone", steps(false, true, false), 30, 40, 10, 3, false, Plan::kOp, false, false, 0, 0, 0},
      {"in place, one stride: the operation alone", steps(false, true, false), 40, 40, 10, 3, true, Plan::kOp, false,
       false, 0, 0, 0},
      {"in place, one row: strides may differ", steps(false, true, false), 30, 40, 10, 1, true, Plan::kOp, false, false,
       0, 0, 0},
      {"in place, wider destination rows: rows from the last from a copy", steps(false, true, false), 30, 40, 10, 3,
       true, Plan::kRows, true, true, 30, 0, 0},
      {"in place, narrower destination rows: rows forward from a copy", steps(false, true, false), 40, 30, 10, 3, true,
       Plan::kRows, false, true, 30, 0, 0},
      {"in place, strides of opposite signs: forward", steps(false, true, false), -30, 40, 10, 3, true, Plan::kRows,
       false, true, 30, 0, 0},
      {"gamma alone out of place: whole", steps(true, false, false), 30, 40, 10, 3, false, Plan::kWhole, false, false,
       0, 0, 40},
      {"gamma and operation out of place: gamma rows", steps(true, true, false), 30, 40, 10, 3, false, Plan::kRows,
       false, false, 30, 0, 0},
      {"gamma and operation in place, one stride: whole", steps(true, true, false), 40, 40, 10, 3, true, Plan::kWhole,
       false, false, 0, 0, 40},
      {"RGB to gray out of place: stage rows", steps(false, true, true), 30, 10, 10, 3, false, Plan::kRows, false,
       false, 0, 30, 0},
      {"RGB to gray in place, the stage fits the source rows: whole", steps(false, true, true), 30, 10, 10, 3, true,
       Plan::kWhole, false, false, 0, 0, 30},
      {"RGB to gray in place, wider gray rows: rows", steps(false, true, true), 30, 40, 10, 3, true, Plan::kRows, true,
       false, 0, 30, 0},
      {"RGB to gray in place, negative source stride: rows", steps(false, true, true), -30, 10, 10, 3, true,
       Plan::kRows, false, false, 0, 30, 0},
      {"RGB to gray alone in place from the copy row", steps(false, false, true), 30, 40, 10, 3, true, Plan::kRows,
       true, true, 30, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The arguments are the source stride, the destination stride, the width and the height, in
    // that order; swapped strides would still compile and test the opposite overlap.
    const Plan p = tav_road::plan(k.s, k.ss, k.ds, k.w, k.h, k.in_place);
    EXPECT_EQ(p.kind, k.kind);
    if (p.kind == Plan::kWhole) {
      EXPECT_EQ(p.stage_stride, k.stage_stride);
      // In place, gamma writes back over the source rows and so keeps their stride; out of place
      // it writes into the destination rows and takes theirs.
      EXPECT_EQ(p.gamma_dst_stride, k.in_place ? k.ss : k.ds);
    }
    // The fields below describe the walk over rows, which the other kinds do not have.
    if (p.kind != Plan::kRows) continue;
    EXPECT_EQ(p.backward, k.backward);
    EXPECT_EQ(p.copy_row, k.copy_row);
    EXPECT_EQ(p.row_bytes, k.row_bytes);
    EXPECT_EQ(p.stage_bytes, k.stage_bytes);
    // This is the bytes of pixels in a row, 10 x 24 / 8 = 30, and not the stride: it holds also in
    // the cases with strides of 40 and -30.
    EXPECT_EQ(p.src_row, 30);
  }
}

// The 64 bits a pixel set the size of an intermediate (100 pixels take 800 bytes), and the depth
// of 16 gives two bytes of alpha a pixel (2048 pixels take 4096 bytes).
ScanSteps scan(int64_t sb, int64_t db) {
  ScanSteps s;
  s.transform = true;
  s.int_bits_per_pixel = 64;
  s.max_depth = 16;
  s.src_chans = 3;
  s.src_pixel_bits = sb, s.dst_pixel_bits = db;
  return s;
}

TEST(RoadPlan, ChunksBuffersAndWalk) {
  // The two arguments are the source and destination bits a pixel, so 24 to 32 grows in place, 32
  // to 24 and 40 to 32 shrink, and 32 to 32 keeps its size.
  ScanSteps plain = scan(24, 32), buffered = scan(24, 32), mask = scan(24, 32), runs = scan(32, 24),
            alpha = scan(32, 32), extra = scan(40, 32);
  // Each variant turns on a single condition over the plain steps, so that a buffer in the table
  // below traces back to one cause.
  buffered.needs_buffer = true;
  mask.gray_preserve = true;
  runs.runs = true;
  alpha.alpha_through = true;
  extra.src_extra_chans = 1;
  const struct {
    const char* what;
    ScanSteps s;
    int32_t w;
    bool in_place;
    // The chunk is capped at 2048 pixels only where a chunk needs some buffer; without one the
    // whole row of 5000 or 3000 pixels is a single chunk.
    int64_t chunk;
    bool backward, from_copy;
    // Bytes of each buffer part, rounded up to a multiple of 16. The last case shows it twice: 7
    // pixels of 8 bytes are 56, which becomes 64, and a copy of 7 source pixels of 40 bits is 35
    // bytes, which becomes 48.
    int64_t inter, mask, alpha, copy;
  } cases[] = {
      {"nothing per chunk: one chunk a row, no buffer", plain, 5000, false, 5000, false, false, 0, 0, 0, 0},
      {"in place and growing: backward, no buffer", plain, 5000, true, 5000, true, false, 0, 0, 0, 0},
      {"an intermediate: chunks of 2048", buffered, 5000, false, 2048, false, false, 16384, 0, 0, 0},
      {"a narrow row is one chunk", buffered, 100, false, 100, false, false, 800, 0, 0, 0},
      {"gray mask: a byte a pixel, rounded to 16", mask, 2049, false, 2048, false, false, 0, 2048, 0, 0},
      {"gray mask in place, growing: from a copy, backward", mask, 10, true, 10, true, true, 0, 16, 0, 32},
      {"runs in place, shrinking: from a copy, forward", runs, 3000, true, 2048, false, true, 0, 0, 0, 8192},
      {"runs out of place: one chunk a row", runs, 3000, false, 3000, false, false, 0, 0, 0, 0},
      {"alpha passed through: an alpha part", alpha, 2048, false, 2048, false, false, 0, 0, 4096, 0},
      {"in place with extra channels: an intermediate", extra, 7, true, 7, false, true, 64, 0, 0, 48},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const ScanPlan p = tav_road::scan_plan(k.s, k.w, k.in_place);
    EXPECT_EQ(p.chunk, k.chunk);
    EXPECT_EQ(p.backward, k.backward);
    EXPECT_EQ(p.from_copy, k.from_copy);
    EXPECT_EQ(p.inter_bytes, k.inter);
    EXPECT_EQ(p.mask_bytes, k.mask);
    EXPECT_EQ(p.alpha_bytes, k.alpha);
    EXPECT_EQ(p.copy_bytes, k.copy);
  }
}

// A side moves by pixels and rows on every plane; sub-byte positions keep their bit, also to
// the left.
TEST(BitmapSide, MovesByPixelsAndRows) {
  // The checks compare addresses and bit offsets only; the side starts at byte 8 so that a step of
  // one row up, 4 bytes, stays inside the array.
  uint8_t bytes[64] = {};
  Side s = Side::interleaved(bytes + 8, 1, 3, 2, -4);  // three 2-bit samples from bit 1
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.t.planes[2], bytes + 8);
  // The third sample lies two samples of 2 bits after the first: 1 + 2 x 2 = 5, still in the same
  // byte.
  EXPECT_EQ(s.t.bit_offsets[2], 5);
  // From bit 1 this reaches bit 19, which is 2 whole bytes and bit 3.
  s.advance(3);  // 18 bits on
  EXPECT_EQ(s.t.planes[0], bytes + 10);
  EXPECT_EQ(s.t.bit_offsets[0], 3);
  // Going back the same 18 bits must borrow from the byte address and restore bit 1 exactly; the
  // row stride of -4 then moves all samples from byte 8 to byte 4.
  s.advance(-3).next_row();
  EXPECT_EQ(s.t.planes[0], bytes + 4);
  EXPECT_EQ(s.t.bit_offsets[0], 1);
  EXPECT_EQ(s.t.planes[1], bytes + 4);
  EXPECT_EQ(s.t.bit_offsets[1], 3);
  uint8_t* planes[2] = {bytes, bytes + 32};
  const int32_t steps[2] = {8, 16};
  // Each plane moves by its own step: two pixels are 16 bits, or 2 bytes, on the first plane and
  // 32 bits, or 4 bytes, on the second (32 + 4 = 36). The plane past the count stays null.
  const Side p = Side::planar(planes, nullptr, steps, 2, 64).at(2);
  EXPECT_EQ(p.t.planes[0], bytes + 2);
  EXPECT_EQ(p.t.planes[1], bytes + 36);
  EXPECT_EQ(p.t.planes[2], nullptr);
}

}  // namespace
