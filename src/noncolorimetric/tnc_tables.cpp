// The constant code tables and the library's under-colour removal record. Every table
// that follows a formula is generated from it at compile time; the values quoted for
// the tables are pinned by static_asserts below.
#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_repeat.h"

namespace {

// Turns facts about pixel formats (depth, channel order, alpha, sub-byte fields) into array
// lookups. The table helpers below take one flat index, split it back into row and column by
// division and remainder, and return one entry. The repeat macros spell out those calls with
// consecutive indices, so a helper's split must match the dimensions of the array it fills. Depth
// indices 0 to 2 share one class here, and 3, 4, 5 become 1, 2, 3.
constexpr int class_of(int depth_index) { return depth_index <= 2 ? TNC_DEPTH_SUB : depth_index - 2; }

// [n][p]: the n-bit field whose top bit is p bits below the byte's top, clipped at bit 0.
constexpr int32_t bitmask(int i) {
  const int n = i / 8, p = i % 8;
  // The clip cuts a field that would run past the byte: n = 4, p = 6 gives end 8 and mask 0x03,
  // while n = 2, p = 1 gives 0x7f & ~0x1f = 0x60. With n = 0 both shifts are equal and the mask is
  // empty.
  const int end = p + n > 8 ? 8 : p + n;
  return (0xff >> p) & ~(0xff >> end) & 0xff;
}

constexpr int32_t bit_scale(int i) {
  const int s = i / 80, t = (i / 16) % 5, v = i % 16;
  const int sbits = 1 << s, tbits = 1 << t;  // 1, 2, 4 and 1, 2, 4, 8, 16
  const int smax = (1 << sbits) - 1;
  if (v > smax) return -1;
  // Widening divides exactly, because 2^sbits - 1 divides 2^tbits - 1 for these widths: 9 of 15
  // becomes 9 * 65535 / 15 = 39321. Narrowing keeps the top bits without rounding, so 4-bit 8
  // becomes 1-bit 1 and 7 becomes 0.
  if (tbits >= sbits) return v * ((1 << tbits) - 1) / smax;
  return v >> (sbits - tbits);
}

// floor(v * a / max + 1/2) as an exact integer division.
constexpr int32_t bit_premul(int i) {
  const int w = i / 256, a = (i / 16) % 16, v = i % 16;
  const int max = (1 << (1 << w)) - 1;
  if (a > max || v > max) return -1;
  // With max 3 and a = 2, v = 2 gives (8 + 3) / 6 = 1 and v = 3 gives (12 + 3) / 6 = 2.
  return (2 * v * a + max) / (2 * max);
}

constexpr int32_t bit_unpremul(int i) {
  const int w = i / 256, a = (i / 16) % 16, v = i % 16;
  const int max = (1 << (1 << w)) - 1;
  if (a > max || v > max) return -1;
  if (a == 0) return max;
  // Rounds v * max / a to nearest: max 15, v 1, a 2 gives 32 / 4 = 8. A v above a would exceed
  // full scale, hence the clamp.
  const int q = (2 * v * max + a) / (2 * a);
  return q < max ? q : max;
}

}  // namespace

extern "C" {

tav_ucr_t tav_ucr = {};

// Entries are 0 to 7, the row range of tnc_has_alpha_from_conv. Looked up there, an index with bit
// 3 clear gets its first flag set, and one with bit 1 clear its second: index 3 gives 6, then {1,
// 0}.
constexpr int32_t tnc_alpha_conv[16] = {3, 7, 2, 6, 5, 3, 4, 2, 1, 1, 0, 0, 1, 1, 0, 0};

#define TNC_BDC(i) (4 * class_of((i) / 6) + class_of((i) % 6))
#define TNC_BDC_ROW(r) \
  { TNC_REP4(TNC_BDC, 6 * (r)), TNC_REP2(TNC_BDC, 6 * (r) + 4) }
constexpr int32_t tnc_bit_depth_conv[6][6] = {TNC_ROWS4(TNC_BDC_ROW, 0), TNC_ROWS2(TNC_BDC_ROW, 4)};
#undef TNC_BDC_ROW
#undef TNC_BDC

// Each code is also a row of the channel-count table below, so the two must change together: row
// RGB, column GRAY is 6, and row 6 there is {3, 1}.
constexpr int32_t tnc_format_conv[6][6] = {
    /*          RGB BGR GRAY CMYK YMCK  K */
    /* RGB  */ {10, 11, 6, 12, 13, 8},
    /* BGR  */ {11, 10, 7, 13, 12, 9},
    /* GRAY */ {2, 2, 0, 5, 5, 1},
    /* CMYK */ {24, 25, 22, 26, 27, 20},
    /* YMCK */ {25, 24, 23, 27, 26, 21},
    /* K    */ {3, 3, 1, 4, 4, 0},
};

constexpr int32_t tnc_num_format_chans_from_conv[28][2] = {
    {1, 1}, {1, 1}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 3}, {3, 3}, {3, 4}, {3, 4},
    {3, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 3}, {4, 3}, {4, 4}, {4, 4},
};

constexpr uint8_t tnc_has_alpha_from_conv[8][2] = {
    {0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1},
};

constexpr int32_t tnc_depth_value_from_index[6] = {1, 2, 4, 8, 16, 32};

#define TNC_DIV(i) ((i) == 1 ? 0 : (i) == 2 ? 1 : (i) == 4 ? 2 : (i) == 8 ? 3 : (i) == 16 ? 4 : (i) == 32 ? 5 : -1)
// Sized 33 so that 32 itself is a valid index; a larger or negative value must be rejected before
// the lookup.
constexpr int32_t tnc_depth_index_from_value[33] = {TNC_REP32(TNC_DIV, 0), TNC_DIV(32)};
#undef TNC_DIV

#define TNC_MASK(i) bitmask(i)
// Subtracting from 255 stays within the byte; ~ on the int would set the upper bits too.
#define TNC_INVMASK(i) (255 - bitmask(i))
#define TNC_MASK_ROW(r) \
  { TNC_REP8(TNC_MASK, 8 * (r)) }
#define TNC_INVMASK_ROW(r) \
  { TNC_REP8(TNC_INVMASK, 8 * (r)) }
constexpr int32_t tnc_bitmasks[9][8] = {TNC_ROWS8(TNC_MASK_ROW, 0), TNC_MASK_ROW(8)};
constexpr int32_t tnc_inv_bitmasks[9][8] = {TNC_ROWS8(TNC_INVMASK_ROW, 0), TNC_INVMASK_ROW(8)};
#undef TNC_MASK_ROW
#undef TNC_INVMASK_ROW
#undef TNC_MASK
#undef TNC_INVMASK

#define TNC_BS(i) bit_scale(i)
#define TNC_BS_ROW(r) \
  { TNC_REP16(TNC_BS, 16 * (r)) }
#define TNC_BS_PLANE(p) \
  { TNC_ROWS4(TNC_BS_ROW, 5 * (p)), TNC_BS_ROW(5 * (p) + 4) }
constexpr int32_t tnc_bit_scale[3][5][16] = {TNC_BS_PLANE(0), TNC_BS_PLANE(1), TNC_BS_PLANE(2)};
#undef TNC_BS_PLANE
#undef TNC_BS_ROW
#undef TNC_BS

#define TNC_BP(i) bit_premul(i)
#define TNC_BU(i) bit_unpremul(i)
#define TNC_BP_ROW(r) \
  { TNC_REP16(TNC_BP, 16 * (r)) }
#define TNC_BU_ROW(r) \
  { TNC_REP16(TNC_BU, 16 * (r)) }
#define TNC_BP_PLANE(p) \
  { TNC_ROWS16(TNC_BP_ROW, 16 * (p)) }
#define TNC_BU_PLANE(p) \
  { TNC_ROWS16(TNC_BU_ROW, 16 * (p)) }
constexpr int32_t tnc_bit_premul[3][16][16] = {TNC_BP_PLANE(0), TNC_BP_PLANE(1), TNC_BP_PLANE(2)};
constexpr int32_t tnc_bit_unpremul[3][16][16] = {TNC_BU_PLANE(0), TNC_BU_PLANE(1), TNC_BU_PLANE(2)};
#undef TNC_BP_PLANE
#undef TNC_BU_PLANE
#undef TNC_BP_ROW
#undef TNC_BU_ROW
#undef TNC_BP
#undef TNC_BU

// Indices 2 and 8 both give TNC_CMYK, so the mapping cannot be inverted.
constexpr int32_t tav_cs_format_to_tnc_format[9] = {
    TNC_GRAY, TNC_RGB, TNC_CMYK, TNC_NONE, TNC_NONE, TNC_NONE, TNC_K, TNC_NONE, TNC_CMYK,
};

}  // extern "C"

static_assert(tnc_alpha_conv[3] == 6 && tnc_alpha_conv[6] == 4);
static_assert(tnc_bit_depth_conv[3][3] == 5 && tnc_bit_depth_conv[0][5] == 3 && tnc_bit_depth_conv[4][0] == 8 &&
              tnc_bit_depth_conv[5][4] == 14 && tnc_bit_depth_conv[2][1] == 0);
static_assert(tnc_format_conv[TNC_BGR][TNC_GRAY] == 7 && tnc_format_conv[TNC_YMCK][TNC_RGB] == 25 &&
              tnc_format_conv[TNC_K][TNC_GRAY] == 1 && tnc_format_conv[TNC_GRAY][TNC_K] == 1);
static_assert(tnc_bitmasks[1][7] == 0x01 && tnc_bitmasks[4][6] == 0x03 && tnc_bitmasks[8][0] == 0xFF &&
              tnc_bitmasks[2][1] == 0x60 && tnc_bitmasks[4][2] == 0x3C && tnc_bitmasks[0][3] == 0 &&
              tnc_bitmasks[8][5] == 7 && tnc_inv_bitmasks[0][0] == 0xFF && tnc_inv_bitmasks[4][0] == 0x0F);
static_assert(tnc_bit_scale[2][3][15] == 255 && tnc_bit_scale[1][0][2] == 1 && tnc_bit_scale[0][2][1] == 15 &&
              tnc_bit_scale[2][2][9] == 9 && tnc_bit_scale[1][3][1] == 0x55 && tnc_bit_scale[0][4][1] == 0xFFFF &&
              tnc_bit_scale[2][4][9] == 39321 && tnc_bit_scale[0][0][2] == -1 && tnc_bit_scale[2][0][8] == 1);
static_assert(tnc_bit_unpremul[0][0][0] == 1 && tnc_bit_premul[1][2][3] == 2 && tnc_bit_unpremul[2][2][1] == 8 &&
              tnc_bit_premul[1][1][3] == 1 && tnc_bit_premul[1][2][2] == 1 && tnc_bit_unpremul[1][2][1] == 2 &&
              tnc_bit_unpremul[1][0][2] == 3 && tnc_bit_premul[0][2][0] == -1);
static_assert(tnc_depth_index_from_value[3] == -1 && tnc_depth_index_from_value[32] == 5 &&
              tnc_depth_index_from_value[16] == 4 && tnc_depth_index_from_value[0] == -1);
