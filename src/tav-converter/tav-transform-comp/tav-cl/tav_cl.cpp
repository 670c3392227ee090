// CIE LUT interpolation: preparation, single colours, the 4-D interpolation and the bitmap
// walks, which read and write samples around the block converters.
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl.h"

#include <cstring>

#include "noncolorimetric/tnc_io.h"
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_core.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-csd/tav_csd.h"
#include "tuvo/tbc.h"

namespace tav_cl {

namespace {

// Tables of the first stage, by mode: curves A1..A3 for the matrix modes, C1..C4 ahead of a
// grid.
constexpr int kFirstCurve[6][4] = {{0, 1, 2, -1}, {0, -1, -1, -1}, {6, 7, 8, -1},
                                   {6, 7, 8, 9},  {0, 1, 2, -1},   {0, -1, -1, -1}};
// Input channels per LUT mode, indexed like kFirstCurve. Loops over a kFirstCurve row stop at this
// count, so its -1 entries are never used as a curve index.
constexpr int kInputs[6] = {3, 1, 3, 4, 3, 1};

// The unsigned shift holds for the depths of 16 and less that callers pass, and a float represents
// each of these maxima exactly (65535 at 16 bits).
float max_code(int depth) { return static_cast<float>((1u << depth) - 1u); }

}  // namespace

// Collects what the converters need per pixel into one record. The record points into the
// component and its LUT set, so both must outlive it, and tav_cl_prepare must have filled
// comp->derived first. The depths and the shift come from the caller because a single colour may
// be converted at other depths than the component's.
Call make_call(const tav_transform_comp_cieluts* comp, int src_depth, int dst_depth, int shift) {
  Call c{};
  c.d = &comp->derived;
  c.mode = comp->lut_mode;
  c.inputs = kInputs[c.mode];
  for (int ch = 0; ch < c.inputs; ++ch) c.first_curve[ch] = comp->derived.curve[kFirstCurve[c.mode][ch]];
  c.matrix_1 = comp->luts->header->matrix_a;
  c.matrix_2 = comp->luts->header->matrix_b;
  c.black = comp->luts->header->black;
  c.adapt = comp->adapt_matrix;
  c.target_black = comp->target_black;
  c.src_depth = src_depth;
  c.dst_depth = dst_depth;
  c.shift = shift;
  c.in_alpha = comp->head.in_alpha != 0;
  c.in_premul = c.in_alpha && comp->head.in_premul != 0;
  // The per-code tables were built for the component's own source depth. A call at another depth,
  // or a source deeper than 8 bits (first_codes is 0), evaluates the curves instead.
  c.table = src_depth == comp->src_depth && comp->derived.first_codes > 0;
  c.src_max = src_depth <= 16 ? max_code(src_depth) : 1.0f;
  if (dst_depth <= 16) {
    c.dst_max = static_cast<int32_t>((1u << dst_depth) - 1u);
    // Results are scaled and then truncated, so the fraction just below 1 shares the range almost
    // evenly among the codes while 1.0 still gives the largest one: at 8 bits 1.0 becomes 255.992
    // and then 255, and 0.5 becomes 127.996 and then 127. Even 65535.9921875 fits a float exactly.
    c.dst_scale = static_cast<float>(c.dst_max) + 0.9921875f;
  }
  // The PCS coding exists for 16-bit output only; at other depths the setting is ignored and the
  // plain scale applies.
  c.pcs = comp->pcs_encoding != 0 && dst_depth == 16;
  // Lower bounds for counting as white: a result is snapped only when all three of its values
  // reach their bound.
  for (int j = 0; j < 3; ++j) c.snap[j] = comp->target_white[j] - kSnap;
  return c;
}

// Divides the colour samples by alpha in place, before any curve is applied, because the curves
// are not linear. The alpha slot must already be filled; it is left as it was for the output.
void unpremultiply(const Call& c, Block& b) {
  if (c.src_depth == 32) {
    for (int k = 0; k < b.n; ++k) {
      const float a = b.in_val[kAlphaIn][k];
      // A zero, tiny, negative or NaN alpha fails the comparison and gives full colour, which
      // avoids a division by zero.
      for (int ch = 0; ch < c.inputs; ++ch) b.in_val[ch][k] = a > 1e-30f ? b.in_val[ch][k] / a : 1.0f;
    }
    return;
  }
  const uint32_t max = static_cast<uint32_t>(c.src_max);
  for (int k = 0; k < b.n; ++k) {
    const uint32_t a = b.in_code[kAlphaIn][k];
    for (int ch = 0; ch < c.inputs; ++ch) {
      const uint32_t v = b.in_code[ch][k];
      uint32_t u;
      // Colour at or above alpha saturates. This also catches alpha 0, since no unsigned code is
      // below it, so the divisions that follow never see a zero. The last branch rounds to
      // nearest: at 4 bits, colour 3 with alpha 6 gives (45 + 3) / 6 = 8.
      if (v >= a)
        u = max;
      else if (c.src_depth == 8)
        u = tbc_alpha_div_8[a * 256u + v];
      else if (c.src_depth == 16)
        u = (v * tbc_inverse[a] + ((v * tbc_inverse_frac[a]) >> 16) + 32768u) >> 16;
      else
        u = (v * max + a / 2) / a;
      b.in_code[ch][k] = u;
    }
  }
}

// Pixels are independent of each other, so the vector converter can finish its own share and pass
// the index of the first remaining pixel as `from`.
void convert_block_scalar(const Call& c, Block& b, int from) {
  for (int k = from; k < b.n; ++k) convert_pixel(c, b, k);
}

namespace {

// ---------------------------------------------------------------------------------------
// Sample streams of a bitmap.

// A side of a call: entry i of the side record is stream i, one sample of every pixel (a channel
// of an interleaved side or one plane), the channels first and then the alpha.  Streams fill and
// empty the block's slots in that order, the alpha its own slot.
int in_streams(const Call& c) { return c.inputs + (c.in_alpha ? 1 : 0); }
// The output carries alpha exactly when the input does; none is made up for an opaque source.
int out_streams(const Call& c) { return 3 + (c.in_alpha ? 1 : 0); }
// Alpha has a fixed slot whatever the channel count: for one channel with alpha, stream 1 goes to
// kAlphaIn and not to slot 1.
int in_slot(const Call& c, int i) { return i < c.inputs ? i : kAlphaIn; }
int out_slot(int i) { return i < 3 ? i : kAlphaOut; }

// Collects n samples of one stream into consecutive block entries, in walk order. Integer samples
// go to `code` and floats to `val`; the other array is left untouched.
void read_stream(const tav_plane_table& t, int i, int depth, int64_t row_offset, int64_t first, int64_t dir, int n,
                 uint32_t* code, float* val) {
  // Positions are counted in bits from the start of the row, so one formula serves packed and
  // whole-byte samples. With 8-bit interleaved RGB the step is 24, and pixel 10 is at bit 240,
  // byte 30.
  int64_t pos = t.bit_offsets[i] + first * t.pixel_steps[i];
  const int64_t step = dir * t.pixel_steps[i];
  const uint8_t* row = t.planes[i] + row_offset;
  switch (depth) {
    case 8:
      for (int k = 0; k < n; ++k, pos += step) code[k] = row[pos >> 3];
      return;
    case 16:
      for (int k = 0; k < n; ++k, pos += step) {
        uint16_t v;
        // Copied bytewise because offsets and strides given by the caller may leave the sample
        // unaligned.
        std::memcpy(&v, row + (pos >> 3), sizeof v);
        code[k] = v;
      }
      return;
    case 32:
      for (int k = 0; k < n; ++k, pos += step) std::memcpy(&val[k], row + (pos >> 3), sizeof(float));
      return;
    default:
      // Packed samples need both parts of the position: the byte, and the bit 0..7 within it.
      for (int k = 0; k < n; ++k, pos += step)
        code[k] = static_cast<uint32_t>(tnc::get_sub(row + (pos >> 3), static_cast<int>(pos & 7), depth));
      return;
  }
}

// Counterpart of read_stream with the same position arithmetic. The 8- and 16-bit casts keep only
// the low bits, so codes must already be clamped to the depth by the converter.
void write_stream(const tav_plane_table& t, int i, int depth, int64_t row_offset, int64_t first, int64_t dir, int n,
                  const uint32_t* code, const float* val) {
  int64_t pos = t.bit_offsets[i] + first * t.pixel_steps[i];
  const int64_t step = dir * t.pixel_steps[i];
  uint8_t* row = t.planes[i] + row_offset;
  switch (depth) {
    case 8:
      for (int k = 0; k < n; ++k, pos += step) row[pos >> 3] = static_cast<uint8_t>(code[k]);
      return;
    case 16:
      for (int k = 0; k < n; ++k, pos += step) {
        const uint16_t v = static_cast<uint16_t>(code[k]);
        std::memcpy(row + (pos >> 3), &v, sizeof v);
      }
      return;
    case 32:
      for (int k = 0; k < n; ++k, pos += step) std::memcpy(row + (pos >> 3), &val[k], sizeof(float));
      return;
    default:
      for (int k = 0; k < n; ++k, pos += step)
        tnc::put_sub(row + (pos >> 3), static_cast<int>(pos & 7), depth, code[k]);
      return;
  }
}

using BlockFn = void (*)(const Call&, Block&);
// Gives the scalar converter the BlockFn signature, starting at pixel 0.
void scalar_block(const Call& c, Block& b) { convert_block_scalar(c, b, 0); }

// Walks the rows and, in each row, blocks of pixels in walk order (backwards from the last
// pixel of the last row when `backward`).
void walk(const Call& c, BlockFn convert, const tav_plane_table& in, const tav_plane_table& out, int64_t width,
          int64_t height, bool backward) {
  Block b;
  const int64_t dir = backward ? -1 : 1;
  const int ni = in_streams(c), no = out_streams(c);
  // The row number is mirrored here and the pixel number below, so a backward walk visits exactly
  // the reverse of the forward order.
  for (int64_t r = 0; r < height; ++r) {
    const int64_t row = backward ? height - 1 - r : r;
    const int64_t in_row = row * in.row_stride, out_row = row * out.row_stride;
    for (int64_t t = 0; t < width; t += kBlock) {
      // The last block of a row may be shorter; blocks never run on into the next row.
      b.n = static_cast<int>(width - t < kBlock ? width - t : kBlock);
      const int64_t first = backward ? width - 1 - t : t;
      for (int i = 0; i < ni; ++i)
        read_stream(in, i, c.src_depth, in_row, first, dir, b.n, b.in_code[in_slot(c, i)], b.in_val[in_slot(c, i)]);
      // All streams of a block are read before any is written, so overlap within a block is
      // harmless in place. Between blocks the walk direction has to protect the input.
      if (c.in_premul) unpremultiply(c, b);
      convert(c, b);
      for (int i = 0; i < no; ++i)
        write_stream(out, i, c.dst_depth, out_row, first, dir, b.n, b.out_code[out_slot(i)], b.out_val[out_slot(i)]);
    }
  }
}

// Chosen once per bitmap. The vector converter is taken only if the caller allows it, the
// processor has AVX2 and the grid is large enough for its reads.
BlockFn block_fn(const Call& c, bool vector) {
  return vector && avx2::available() && avx2::serves(c) ? avx2::convert_block : scalar_block;
}

bool bitmap_depth(int depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

// Stream i at bit `bit` of `base`, stepping `step` bits a pixel.
void set_stream(tav_plane_table& t, int i, uint8_t* base, int64_t bit, int64_t step) {
  // Whole bytes move into the plane pointer and only 0..7 bits stay as the offset: bit 12 becomes
  // byte 1, bit 4.
  t.planes[i] = base + (bit >> 3);
  t.bit_offsets[i] = static_cast<int32_t>(bit & 7);
  t.pixel_steps[i] = static_cast<int32_t>(step);
}

// A start bit offset, which counts for packed samples only.
bool start_bit(int depth, int32_t offset, int64_t* out) {
  // For samples of whole bytes the given offset is dropped, so even a negative one is accepted.
  if (depth >= 8) {
    *out = 0;
    return true;
  }
  *out = offset;
  return offset >= 0;
}

}  // namespace

// Describes the interleaved bitmap as one stream per channel and hands it to walk. An empty bitmap
// succeeds before the bit offsets are looked at, but unsupported depths and a null source fail
// even then.
bool pixseq(const tav_transform_comp_cieluts* comp, bool vector, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
            int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width, int32_t height) {
  const int sd = comp->src_depth, dd = comp->dst_depth;
  if (!bitmap_depth(sd) || !bitmap_depth(dd) || src == nullptr) return false;
  if (width <= 0 || height <= 0) return true;
  const Call c = make_call(comp, sd, dd, comp->index_shift);
  // From here on both ways of asking for an in-place conversion are the single case dst == src.
  if (dst == nullptr) dst = src;
  const int ni = in_streams(c), no = out_streams(c);
  int64_t in_bit = 0, out_bit = 0;
  if (!start_bit(sd, src_bit_offset, &in_bit) || !start_bit(dd, dst_bit_offset, &out_bit)) return false;
  const int64_t in_pixel = int64_t(sd) * ni, out_pixel = int64_t(dd) * no;
  tav_plane_table in{}, out{};
  // Channel i starts i samples after the pixel: at 4 bits, channel 2 starts at bit 8, which
  // set_stream turns into the next byte, bit 0.
  for (int i = 0; i < ni; ++i) set_stream(in, i, src, in_bit + int64_t(i) * sd, in_pixel);
  for (int i = 0; i < no; ++i) set_stream(out, i, dst, out_bit + int64_t(i) * dd, out_pixel);
  in.row_stride = src_row_stride;
  out.row_stride = dst_row_stride;
  // For example, three 8-bit samples becoming three 16-bit ones: output pixel 1 covers bytes 6 to
  // 11, which hold input pixels 2 and 3. Walking backwards reads those first. With equal or
  // narrower output pixels, forward writes do not overtake the reads along a row.
  walk(c, block_fn(c, vector), in, out, width, height, dst == src && out_pixel > in_pixel);
  return true;
}

// As pixseq, but each stream has its own plane, start bit and pixel stride.
bool planar(const tav_transform_comp_cieluts* comp, bool vector, uint8_t* const* src_planes, uint8_t* const* dst_planes,
            const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride,
            int32_t dst_row_stride, const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width,
            int32_t height) {
  const int sd = comp->src_depth, dd = comp->dst_depth;
  if (!bitmap_depth(sd) || !bitmap_depth(dd) || src_planes == nullptr) return false;
  const Call c = make_call(comp, sd, dd, comp->index_shift);
  const bool alpha = c.in_alpha;
  // This compares the plane arrays, not the plane addresses: the same planes listed in two arrays
  // count as separate bitmaps and are walked forwards.
  const bool in_place = dst_planes == nullptr || dst_planes == src_planes;
  // The outputs are now looked up in the source array, so one-channel input converted in place
  // needs three entries there.
  if (in_place) dst_planes = src_planes;
  // In place, output plane 1 is the input's alpha plane when one channel comes in with alpha.
  if (in_place && alpha && c.inputs < 3) return false;
  tav_plane_table in{}, out{};
  for (int i = 0; i < in_streams(c); ++i) {
    int64_t bit = 0;
    if (src_planes[i] == nullptr || !start_bit(sd, src_bit_offsets ? src_bit_offsets[i] : 0, &bit)) return false;
    const int64_t step = src_pixel_strides ? src_pixel_strides[i] : sd;
    // Strides of whole-byte samples are cut to whole bytes (20 bits become 16), as the 8-, 16- and
    // 32-bit readers ignore the bit part of a position.
    set_stream(in, i, src_planes[i], bit, sd >= 8 ? step / 8 * 8 : step);
  }
  // With alpha the fourth output is plane 3. In place, for four-channel input, that plane held the
  // last colour channel, which is read before the block is written.
  for (int i = 0; i < out_streams(c); ++i) {
    int64_t bit = 0;
    if (dst_planes[i] == nullptr || !start_bit(dd, dst_bit_offsets ? dst_bit_offsets[i] : 0, &bit)) return false;
    const int64_t step = dst_pixel_strides ? dst_pixel_strides[i] : dd;
    set_stream(out, i, dst_planes[i], bit, dd >= 8 ? step / 8 * 8 : step);
  }
  // Comes after the plane and offset checks, so a missing plane is refused even for an empty
  // bitmap.
  if (width <= 0 || height <= 0) return true;
  in.row_stride = src_row_stride;
  out.row_stride = dst_row_stride;
  walk(c, block_fn(c, vector), in, out, width, height, in_place && in.pixel_steps[0] < out.pixel_steps[0]);
  return true;
}

}  // namespace tav_cl

using namespace tav_cl;

extern "C" {

// Must run before any conversion with the component, and again after a change of the LUT set,
// mode, source depth or index shift, since the tables below depend on them. The curve and grid
// pointers are borrowed from the set.
void tav_cl_prepare(tav_transform_comp_cieluts* comp) {
  tav_cl_derived& d = comp->derived;
  const tav_cielut_data* l = comp->luts;
  const tav_cielut_header* h = l->header;
  for (int i = 0; i < 3; ++i) {
    // Fixes the numbering kFirstCurve relies on: 0..2 are the A curves, 3..5 the B curves and 6..9
    // the C curves.
    d.curve[i] = l->curve_a[i];
    d.curve[3 + i] = l->curve_b[i];
  }
  for (int i = 0; i < 4; ++i) d.curve[6 + i] = l->curve_c[i];
  d.grid = l->grid;
  d.curve_max = static_cast<int32_t>((1u << h->k) - 1u);
  const int mode = comp->lut_mode;
  d.inputs = kInputs[mode];
  d.grid_bytes = static_cast<int64_t>(tav_cielut_grid_bytes(static_cast<uint32_t>(mode), h));
  if (mode == TAV_CIELUTS_GRID3 || mode == TAV_CIELUTS_GRID4) {
    const int dims = mode == TAV_CIELUTS_GRID4 ? 4 : 3;
    // Strides are in bytes, three per node, with the last input fastest. A 17 x 17 x 17 grid gets
    // strides 867, 51 and 3. grid_max holds the last node index of each input.
    int32_t stride = 3;
    for (int k = dims - 1; k >= 0; --k) {
      d.grid_max[k] = h->grid_points[k] - 1;
      d.grid_stride[k] = stride;
      stride *= h->grid_points[k];
    }
  }
  // Zero marks that no per-code tables exist, and make_call tests for it.
  d.first_codes = 0;
  if (comp->src_depth >= 1 && comp->src_depth <= 8) {
    d.first_codes = 1 << comp->src_depth;
    // Up to 8 bits there are at most 256 codes, so the first curve is evaluated once per code
    // here, replacing that work per pixel by a lookup.
    for (int ch = 0; ch < d.inputs; ++ch) {
      const float* t = d.curve[kFirstCurve[mode][ch]];
      for (int code = 0; code < d.first_codes; ++code)
        d.first[ch][code] = curve_code(t, static_cast<uint32_t>(code), comp->index_shift, comp->src_depth, d.curve_max);
    }
  }
}

// Runs the colour as a block of one pixel through the scalar converter, so it follows the same
// arithmetic as a bitmap. In the colour record entry 0 is alpha and the channels start at entry 1.
void tav_cl_color_conv_depths(const tav_transform_comp_cieluts* comp, const tbc_color* in, tbc_color* out,
                              int32_t src_depth, int32_t dst_depth, int32_t index_shift) {
  // The const is cast away here, so a caller passing a null `out` must own a writable colour.
  if (out == nullptr) out = const_cast<tbc_color*>(in);
  const Call c = make_call(comp, src_depth, dst_depth, index_shift);
  Block b;
  b.n = 1;
  const bool sfloat = src_depth == 32;
  // A code above the largest of the depth counts as the largest (as in every colour record),
  // the alpha too: the first-stage tables and the unpremultiply tables hold the depth's codes
  // only.
  const uint32_t top = src_depth >= 1 && src_depth <= 16 ? (1u << src_depth) - 1u : 0xFFFFu;
  // At 8 bits a stray 300 becomes 255, which keeps it inside the 256-entry tables.
  const auto code = [top](uint16_t v) { return v < top ? uint32_t{v} : top; };
  for (int ch = 0; ch < c.inputs; ++ch) {
    b.in_code[ch][0] = code(in->v[1 + ch]);
    b.in_val[ch][0] = in->f[1 + ch];
  }
  if (in->has_alpha) {
    b.in_code[kAlphaIn][0] = code(in->v[0]);
    b.in_val[kAlphaIn][0] = in->f[0];
  } else {
    // A colour without alpha is opaque at its own depth.
    const int bits = in->bits >= 1 && in->bits <= 16 ? in->bits : (sfloat ? 16 : src_depth);
    b.in_code[kAlphaIn][0] = code(static_cast<uint16_t>((1u << bits) - 1u));
    b.in_val[kAlphaIn][0] = 1.0f;
  }
  if (c.in_premul) unpremultiply(c, b);
  convert_block_scalar(c, b, 0);
  const bool dfloat = dst_depth == 32;
  for (int j = 0; j < 3; ++j) {
    if (dfloat)
      out->f[1 + j] = b.out_val[j][0];
    else
      out->v[1 + j] = static_cast<uint16_t>(b.out_code[j][0]);
  }
  if (c.in_alpha) {
    if (dfloat)
      out->f[0] = b.out_val[kAlphaOut][0];
    else
      out->v[0] = static_cast<uint16_t>(b.out_code[kAlphaOut][0]);
  }
  // Alpha in the result follows the component, not the input colour: if the component has none,
  // the count is 3 and entry 0 is not written.
  out->has_alpha = c.in_alpha ? 1 : 0;
  out->count = static_cast<uint16_t>(3 + (c.in_alpha ? 1 : 0));
  out->bits = static_cast<uint8_t>(dst_depth);
}

void tav_cl_color_conv(const tav_transform_comp_cieluts* comp, const tbc_color* in, tbc_color* out) {
  tav_cl_color_conv_depths(comp, in, out, comp->src_depth, comp->dst_depth, comp->index_shift);
}

// Passing true only permits the vector converter; block_fn still falls back to the scalar one.
bool tav_cl_pixseq(const tav_transform_comp_cieluts* comp, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                   int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                   int32_t height) {
  return pixseq(comp, true, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride, width, height);
}

bool tav_cl_planar(const tav_transform_comp_cieluts* comp, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                   const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride,
                   int32_t dst_row_stride, const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                   int32_t width, int32_t height) {
  return planar(comp, true, src_planes, dst_planes, src_bit_offsets, dst_bit_offsets, src_row_stride, dst_row_stride,
                src_pixel_strides, dst_pixel_strides, width, height);
}

void tav_4d_interp(const uint8_t* grid, const uint8_t grid_dims[4], const float in[4], float out[3]) {
  // Same layout as in tav_cl_prepare: a grid of 9 nodes per input gets strides 2187, 243, 27 and
  // 3. A dimension of 0 is treated as a single node.
  int32_t max[4], stride[4], s = 3;
  for (int k = 3; k >= 0; --k) {
    max[k] = grid_dims[k] > 0 ? grid_dims[k] - 1 : 0;
    stride[k] = s;
    s *= grid_dims[k] > 0 ? grid_dims[k] : 1;
  }
  grid4(grid, max, stride, in, out);
}

}  // extern "C"
