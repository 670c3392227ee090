// The named component and the tint rule of named colourants.
#include <cstring>

#include "noncolorimetric/tnc_kernel.h"
#include "noncolorimetric/tnc_sample.h"
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Paints one constant target colour, scaled by a per-pixel tint, onto whatever the target channels
// already hold. Both bitmap entry points reduce their layout to a tint plane plus per-channel
// start bits and pixel steps, which `paint` walks row by row with samplers fixed at compile time
// for the two depths. Each pixel then goes through `tav_transform_comp_named_add_tinted`, the same
// step a single colour takes, so bitmaps and colours share one tint rule. Conversions only read
// the component record; it is written during creation.
#define NA_PATH "tav-kv/tav-converter/tav-transform-comp/tav-na"

namespace {

// The cast holds because `head` is the record's first member. Nothing checks the kind here, so the
// caller must pass a component made by `tav_transform_comp_named_create`.
const tav_transform_comp_named* named_of(const tav_transform_comp* c) {
  return reinterpret_cast<const tav_transform_comp_named*>(c);
}

// Depths of 16 and above stop at 65535, which also keeps the shift from being evaluated with 32.
// Float colours take their own branch before this value matters.
int32_t max_code(int32_t bits) { return bits >= 16 ? 65535 : (1 << bits) - 1; }
bool is_float(const tbc_color& c) { return c.bits == TBC_FLOAT_BITS; }
bool depth_ok(int32_t bits) { return (bits >= 1 && bits <= 16) || bits == TBC_FLOAT_BITS; }
// One less than the array length, because channel values start at index 1 and slot 0 is kept for
// the alpha.
int capacity(int32_t bits) { return bits == TBC_FLOAT_BITS ? TBC_MAX_FLOATS - 1 : TBC_MAX_CODES - 1; }

// A float tint is passed on unclamped; the tint rule itself deals with values outside 0 to 1 and
// with not-a-number.
template <int D>
float tint_at(const uint8_t* p, int64_t pos) {
  if constexpr (D == 32)
    return tav_sample::Sample<32>::read(p, pos);
  else
    return tav_named_tint_of_code(tav_sample::Sample<D>::read(p, pos), D);
}

// One row: pixel x reads its tint at bit so + x x sstep of `src` and adds into channel j at bit
// dof[j] + x x dstep[j] of dst[j].
template <int SD, int DD>
void paint_row(const tav_transform_comp_named* c, const uint8_t* src, int64_t so, int64_t sstep, uint8_t* const* dst,
               const int64_t* dof, const int64_t* dstep, int32_t width) {
  const int n = c->dst_base_chans;
  for (int32_t x = 0; x < width; ++x) {
    // A fresh zeroed colour per pixel, with no alpha flag and the target's depth. Creation
    // requires the constant colour to have that same depth, so both operands of the addition
    // match.
    tbc_color acc{};
    acc.bits = static_cast<uint8_t>(DD);
    acc.count = static_cast<uint16_t>(n);
    for (int j = 0; j < n; ++j) {
      // Widened to 64 bits before multiplying, since a bit position in a long row can exceed 32
      // bits.
      const int64_t pos = dof[j] + int64_t{x} * dstep[j];
      if constexpr (DD == 32)
        acc.f[1 + j] = tav_sample::Sample<32>::read(dst[j], pos);
      else
        acc.v[1 + j] = static_cast<uint16_t>(tav_sample::Sample<DD>::read(dst[j], pos));
    }
    // All channels are gathered before this call and written back after it, because the addition
    // works on the whole colour at once.
    tav_transform_comp_named_add_tinted(&c->head, tint_at<SD>(src, so + int64_t{x} * sstep), &acc);
    for (int j = 0; j < n; ++j) {
      const int64_t pos = dof[j] + int64_t{x} * dstep[j];
      if constexpr (DD == 32)
        tav_sample::Sample<32>::write(dst[j], pos, acc.f[1 + j]);
      else
        tav_sample::Sample<DD>::write(dst[j], pos, acc.v[1 + j]);
    }
  }
}

// The painting of width x height pixels over planes: the tint plane and the target's colour
// planes, with their start bits and steps (bits a pixel), rows a row stride apart.
bool paint(const tav_transform_comp_named* c, const uint8_t* src, int64_t so, int64_t sstep, uint8_t* const* dst,
           const int64_t* dof, const int64_t* dstep, int32_t src_row, int32_t dst_row, int32_t width, int32_t height) {
  // An empty area succeeds before the depths are looked at, so it answers true even where a
  // painted area would fail.
  if (width <= 0 || height <= 0) return true;
  const int n = c->dst_base_chans;
  // Bounds `n` by the size of `rows` below.
  if (n < 0 || n > TAV_TC_MAX_PLANES) return false;
  bool ran = false;
  // The nested calls turn the two run-time depths into template arguments. `ran` is set only
  // inside the inner one, so it stays false, and the conversion fails, when either depth has no
  // sampler.
  tav_sample::with_depth(c->src_bits, [&](auto s) {
    tav_sample::with_depth(c->dst_bits, [&](auto d) {
      constexpr int SD = decltype(s)::value, DD = decltype(d)::value;
      ran = true;
      uint8_t* rows[TAV_TC_MAX_PLANES] = {};
      for (int32_t y = 0; y < height; ++y) {
        // Each row is computed from the plane's start, not accumulated, while the bit offsets in
        // `dof` stay the same for every row.
        for (int j = 0; j < n; ++j) rows[j] = dst[j] + int64_t{y} * dst_row;
        paint_row<SD, DD>(c, src + int64_t{y} * src_row, so, sstep, rows, dof, dstep, width);
      }
    });
  });
  return ran;
}

// Copied into each new record.
const tav_transform_comp kHead = {
    .kind = TAV_TCT_NAMED,
    .in_alpha = 0,
    .in_premul = 0,
    .out_alpha = 0,
    .out_premul = 0,
    .destroy = tav_transform_comp_named_destroy,
    .convert_color = tav_transform_comp_named_convert_color,
    .convert_named_color = tav_transform_comp_named_convert_named_color,
    .convert_pixseq_bitmap = tav_transform_comp_named_convert_pixseq_bitmap,
    .convert_planar_bitmap = tav_transform_comp_named_convert_planar_bitmap,
};

}  // namespace

extern "C" {

// Codes above the maximum are clamped so the tint never exceeds 1, and a depth below 1 counts as 1
// bit. At 8 bits, code 51 gives 51 / 255 = 0.2.
float tav_named_tint_of_code(uint32_t code, int32_t bits) {
  const int32_t max = max_code(bits < 1 ? 1 : bits);
  return static_cast<float>(code > uint32_t(max) ? uint32_t(max) : code) / static_cast<float>(max);
}

void tav_tint_named_color(int32_t format, tbc_color* c, float t) {
  // Written as a negated comparison so that not-a-number also returns here, leaving the colour at
  // full strength.
  if (c == nullptr || !(t < 1.0f) || !depth_ok(c->bits)) return;  // full tint, or not a number
  if (t < 0.0f) t = 0.0f;
  if (format != int32_t(TAV_CS_FORMAT_GRAY) && format != int32_t(TAV_CS_FORMAT_RGB) &&
      format != int32_t(TAV_CS_FORMAT_XYZ)) {
    TBC_color_scale_intensity(c, t);
    return;
  }
  // Additive spaces: less colourant is nearer white.
  int n = c->count - c->has_alpha;
  // Keeps the loops inside the record's array even if `count` claims more values than it can hold.
  if (n > capacity(c->bits)) n = capacity(c->bits);
  const float rest = 1.0f - t;
  if (is_float(*c)) {
    for (int j = 1; j <= n; ++j) c->f[j] = c->f[j] + (1.0f - c->f[j]) * rest;
    return;
  }
  const int32_t max = max_code(c->bits);
  for (int j = 1; j <= n; ++j) {
    // Clamping first keeps `max - v` from going negative. For an 8-bit channel of 55 and t = 0.25,
    // the increment is 200 x 0.75 = 150 and the result 205; t = 0 lands exactly on 255.
    const int32_t v = c->v[j] < max ? c->v[j] : max;
    c->v[j] = static_cast<uint16_t>(v + tnc::sat_f2i(static_cast<float>(max - v) * rest, max - v));
  }
}

bool tav_transform_comp_named_create(tav_cticket* ticket, const char* name, const tbc_color* color, int32_t src_depth,
                                     uint8_t src_channel, int32_t src_base_chans, int32_t src_named_chans,
                                     int32_t dst_depth, int32_t dst_base_chans, int32_t dst_named_chans,
                                     int32_t dst_format, tav_transform_comp** out) {
  // Without a ticket and its instance there is neither an error record nor an allocator to use, so
  // this failure is silent.
  if (ticket == nullptr || ticket->instance == nullptr) return false;
  const int32_t values = dst_base_chans + dst_named_chans;
  // `out` is written only on success, so a caller must not read it after a false return.
  if (out == nullptr || color == nullptr || !depth_ok(src_depth) || !depth_ok(dst_depth) || color->bits != dst_depth ||
      dst_base_chans < 0 || dst_named_chans < 0 || values > capacity(dst_depth) || src_base_chans < 0 ||
      src_named_chans < 0) {
    TAV_ERROR(ticket->err, 1, 3, NA_PATH, "Invalid argument to named transform component creation");
    return false;
  }
  tav_instance* inst = ticket->instance;
  auto* c = reinterpret_cast<tav_transform_comp_named*>(tav_tc_allocate(inst, sizeof(tav_transform_comp_named)));
  if (c == nullptr) {
    TAV_ERROR(ticket->err, 1, 1, NA_PATH, "Could not allocate named transform component");
    return false;
  }
  c->head = kHead;
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_NAMED, 0, 0, 0, 0, 0);
  // Copies at most 31 characters and never touches the last byte, so termination of a long name
  // depends on the record arriving zeroed.
  if (name) std::strncpy(c->name, name, sizeof c->name - 1);
  TBC_color_copy(&c->color, color);
  if (c->color.has_alpha) {
    c->color.has_alpha = 1;
    c->color.v[0] = 0;
  }
  c->src_channel = src_channel;
  c->src_bits = src_depth;
  c->src_base_chans = src_base_chans;
  c->src_named_chans = src_named_chans;
  c->dst_bits = dst_depth;
  c->dst_base_chans = dst_base_chans;
  c->dst_named_chans = dst_named_chans;
  c->dst_format = dst_format;
  *out = &c->head;
  return true;
}

// The name and colour are stored inside the record, so releasing it is the whole clean-up.
void tav_transform_comp_named_destroy(tav_instance* inst, tav_transform_comp* comp) { tav_tc_free(inst, comp); }

bool tav_transform_comp_named_convert_color(tav_transform_comp* comp, tbc_color*, tbc_color* out) {
  if (out == nullptr) return false;
  *out = named_of(comp)->color;
  return true;
}

bool tav_transform_comp_named_convert_named_color(tav_transform_comp* comp, const char*, uint8_t* found,
                                                  tbc_color* out) {
  if (out == nullptr || found == nullptr) return false;
  TBC_color_copy(out, &named_of(comp)->color);
  *found = 1;
  return true;
}

bool tav_transform_comp_named_add_tinted(const tav_transform_comp* comp, float t, tbc_color* acc) {
  const tav_transform_comp_named* c = named_of(comp);
  // Tinting works in place, so it is done on a copy; the component's own colour must survive for
  // the next pixel and for other threads.
  tbc_color local = c->color;
  tav_tint_named_color(c->dst_format, &local, t);
  return TBC_color_add(&local, acc, acc) != 0;
}

bool tav_transform_comp_named_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset,
                                                    uint8_t* dst, int32_t dst_bit_offset, uint8_t*,
                                                    int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                                                    int32_t height) {
  const tav_transform_comp_named* c = named_of(comp);
  if (src == nullptr || dst == nullptr) return false;
  // Pixel steps in bits, counting base and named channels but no alpha: 8-bit samples with 4 base
  // and 1 named channel give 40.
  const int64_t sstep = int64_t{c->src_bits} * (c->src_base_chans + c->src_named_chans);
  const int64_t dstep_bits = int64_t{c->dst_bits} * (c->dst_base_chans + c->dst_named_chans);
  uint8_t* planes[TAV_TC_MAX_PLANES] = {};
  int64_t dof[TAV_TC_MAX_PLANES] = {}, dstep[TAV_TC_MAX_PLANES] = {};
  // Limits the loop to the local arrays. A larger channel count is still refused, since `paint`
  // checks the component's own count.
  const int n = c->dst_base_chans < TAV_TC_MAX_PLANES ? c->dst_base_chans : TAV_TC_MAX_PLANES;
  for (int j = 0; j < n; ++j) {
    planes[j] = dst;
    // Every plane points at the same buffer and differs only in its start bit; at 8 bits and
    // offset 0, channel 2 starts at bit 16.
    dof[j] = dst_bit_offset + int64_t{j} * c->dst_bits;
    dstep[j] = dstep_bits;
  }
  return paint(c, src, src_bit_offset, sstep, planes, dof, dstep, src_row_stride, dst_row_stride, width, height);
}

bool tav_transform_comp_named_convert_planar_bitmap(tav_transform_comp* comp, uint8_t** src_planes,
                                                    uint8_t** dst_planes, uint8_t*, const int32_t* src_bit_offsets,
                                                    const int32_t* dst_bit_offsets, int32_t src_row_stride,
                                                    int32_t dst_row_stride, const int32_t* src_pixel_strides,
                                                    const int32_t* dst_pixel_strides, int32_t width, int32_t height) {
  const tav_transform_comp_named* c = named_of(comp);
  // The plane limit is tested before the loop because `dof` and `dstep` have that fixed size.
  if (src_planes == nullptr || dst_planes == nullptr || src_planes[0] == nullptr || src_pixel_strides == nullptr ||
      dst_pixel_strides == nullptr || c->dst_base_chans > TAV_TC_MAX_PLANES)
    return false;
  int64_t dof[TAV_TC_MAX_PLANES] = {}, dstep[TAV_TC_MAX_PLANES] = {};
  for (int j = 0; j < c->dst_base_chans; ++j) {
    if (dst_planes[j] == nullptr) return false;
    // A missing offset array means every plane starts at bit 0, whereas the pixel strides are
    // required. They are used as they come, in bits.
    dof[j] = dst_bit_offsets ? dst_bit_offsets[j] : 0;
    dstep[j] = dst_pixel_strides[j];
  }
  return paint(c, src_planes[0], src_bit_offsets ? src_bit_offsets[0] : 0, src_pixel_strides[0], dst_planes, dof, dstep,
               src_row_stride, dst_row_stride, width, height);
}

}  // extern "C"
