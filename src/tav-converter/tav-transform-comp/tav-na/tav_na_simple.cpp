// The simple-named component: one source colourant copied into the target channel of the same
// name.
#include <cstring>

#include "noncolorimetric/tnc_sample.h"
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-util/tav_instance.h"

namespace {

const tav_transform_comp_simple_named* simple_of(const tav_transform_comp* c) {
  return reinterpret_cast<const tav_transform_comp_simple_named*>(c);
}

// The sample depths accepted at creation; 32 is the float case.
bool depth_ok(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32; }
// Gives the highest usable slot index, not the number of slots, hence the minus one. Callers
// compare a slot number with it before indexing `f` or `v`.
int capacity(int32_t bits) { return bits == TBC_FLOAT_BITS ? TBC_MAX_FLOATS - 1 : TBC_MAX_CODES - 1; }

// One plane each side: the caller's pointers, start bits and steps, rows a stride apart.
void copy(const tav_transform_comp_simple_named* c, uint8_t* src, int32_t so, int32_t sstep, uint8_t* dst, int32_t dof,
          int32_t dstep, int32_t src_row, int32_t dst_row, int32_t width, int32_t height) {
  // The converter is set up for one channel without alpha, so plane 0 is the one that matters; the
  // remaining entries of these arrays are zero-filled.
  uint8_t* sp[TAV_TC_MAX_PLANES] = {src};
  uint8_t* dp[TAV_TC_MAX_PLANES] = {dst};
  int32_t soff[TAV_TC_MAX_PLANES] = {so}, doff[TAV_TC_MAX_PLANES] = {dof};
  int32_t ss[TAV_TC_MAX_PLANES] = {sstep}, ds[TAV_TC_MAX_PLANES] = {dstep};
  tav_tc_run_planar(&c->converter, sp, dp, soff, doff, src_row, dst_row, ss, ds, width, height);
}

// Writes one slot of a colour as a packed sample of D bits. Integer codes above the depth's
// maximum are clamped first: at D = 4 a value of 20 is stored as 15. Floats go through unclamped.
template <int D>
void put(uint8_t* p, const tbc_color& c, int slot) {
  if constexpr (D == 32)
    tav_sample::Sample<32>::write(p, 0, c.f[slot]);
  else
    tav_sample::Sample<D>::write(p, 0, c.v[slot] < (1u << D) - 1u ? c.v[slot] : (1u << D) - 1u);
}

const tav_transform_comp kHead = {
    .kind = TAV_TCT_SIMPLE_NAMED,
    .in_alpha = 0,
    .in_premul = 0,
    .out_alpha = 0,
    .out_premul = 0,
    .destroy = tav_transform_comp_simple_named_destroy,
    .convert_color = tav_transform_comp_simple_named_convert_color,
    .convert_named_color = tav_transform_comp_simple_named_convert_named_color,
    .convert_pixseq_bitmap = tav_transform_comp_simple_named_convert_pixseq_bitmap,
    .convert_planar_bitmap = tav_transform_comp_simple_named_convert_planar_bitmap,
};

}  // namespace

extern "C" {

// Channel numbers count from 1 within the named channels, so 0 or a number beyond the named count
// is refused. The base channels come before the named ones. `name` may be null, and `out` is set
// on success alone.
bool tav_transform_comp_simple_named_create(tav_instance* inst, const char* name, int32_t src_depth,
                                            uint8_t src_channel, int32_t src_base_chans, int32_t src_named_chans,
                                            int32_t dst_depth, uint8_t dst_channel, int32_t dst_base_chans,
                                            int32_t dst_named_chans, int32_t, tav_transform_comp** out) {
  if (inst == nullptr || out == nullptr || !depth_ok(src_depth) || !depth_ok(dst_depth) || src_channel < 1 ||
      dst_channel < 1 || src_base_chans < 0 || dst_base_chans < 0 || src_channel > src_named_chans ||
      dst_channel > dst_named_chans)
    return false;
  auto* c = reinterpret_cast<tav_transform_comp_simple_named*>(
      tav_tc_allocate(inst, sizeof(tav_transform_comp_simple_named)));
  if (c == nullptr) return false;
  c->head = kHead;
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_SIMPLE_NAMED, 0, 0, 0, 0, 0);
  if (name) std::strncpy(c->name, name, sizeof c->name - 1);
  c->dst_channel = dst_channel;
  c->src_channel = src_channel;
  c->src_bits = src_depth;
  c->src_base_chans = src_base_chans;
  c->src_named_chans = src_named_chans;
  c->dst_bits = dst_depth;
  c->dst_base_chans = dst_base_chans;
  c->dst_named_chans = dst_named_chans;
  // One channel and no alpha on either side: the converter sees the colourant as a lone gray-like
  // sample and changes nothing but its depth. The position among the other channels is handled by
  // the callers through steps and offsets.
  if (!TNC_converter_init_nchan(1, 0, 0, tav_tc_depth_index(src_depth), 0, 0, tav_tc_depth_index(dst_depth),
                                &c->converter)) {
    tav_tc_free(inst, &c->head);
    return false;
  }
  *out = &c->head;
  return true;
}

void tav_transform_comp_simple_named_destroy(tav_instance* inst, tav_transform_comp* comp) { tav_tc_free(inst, comp); }

// Moves one value from the source slot to the target slot. On success that slot is all that
// changes in `out`: its depth, count and other values stay as the caller left them, so they must
// already suit the target.
bool tav_transform_comp_simple_named_convert_color(tav_transform_comp* comp, tbc_color* in, tbc_color* out) {
  const tav_transform_comp_simple_named* c = simple_of(comp);
  if (in == nullptr || out == nullptr) return false;
  // Scaling works on a copy, which keeps the caller's `in` unchanged when its depth differs from
  // the component's source depth.
  tbc_color w = *in;
  if (w.bits != c->src_bits && !TBC_color_scale_bit_depth(&w, c->src_bits)) return false;
  // Slot 0 is kept for alpha and the colour channels start at slot 1. With 4 base channels, named
  // channel 2 is therefore slot 4 + 2 = 6.
  const int from = c->src_base_chans + c->src_channel, to = c->dst_base_chans + c->dst_channel;
  // Both slots are checked before any indexing, since creation puts no upper limit on the base
  // channel counts.
  if (from > capacity(w.bits) || to > capacity(c->dst_bits)) return false;
  // One sample through the kernel the bitmaps use.
  uint8_t s[8] = {}, d[8] = {};
  // `with_depth` turns the run-time depth into the compile-time constant that the sample templates
  // need. Eight bytes are ample for one sample of at most 32 bits.
  bool ok = tav_sample::with_depth(c->src_bits, [&](auto k) { put<decltype(k)::value>(s, w, from); });
  copy(c, s, 0, c->src_bits, d, 0, c->dst_bits, 1, 1, 1, 1);
  ok = ok && tav_sample::with_depth(c->dst_bits, [&](auto k) {
         constexpr int D = decltype(k)::value;
         if constexpr (D == 32)
           out->f[to] = tav_sample::Sample<32>::read(d, 0);
         else
           out->v[to] = static_cast<uint16_t>(tav_sample::Sample<D>::read(d, 0));
       });
  return ok;
}

// Describes the target colourant at full strength with every other channel at zero. The name
// passed in is ignored and `found` is set to 1, so picking the component that matches a name is up
// to the caller.
bool tav_transform_comp_simple_named_convert_named_color(tav_transform_comp* comp, const char*, uint8_t* found,
                                                         tbc_color* out) {
  const tav_transform_comp_simple_named* c = simple_of(comp);
  if (found == nullptr || out == nullptr) return false;
  // With 4 base and 2 named channels and no alpha, `values` is 6; for target channel 2 the slot is
  // also 6, the last one filled.
  const int values = c->dst_base_chans + c->dst_named_chans + (c->head.out_alpha ? 1 : 0);
  const int slot = c->dst_base_chans + c->dst_channel;
  // Alpha is taken out of the comparison because it lives in slot 0 and does not raise the highest
  // slot index.
  if (values - (c->head.out_alpha ? 1 : 0) > capacity(c->dst_bits)) return false;
  // Every value cleared, so none is left from an earlier colour in the record.
  std::memset(out, 0, sizeof *out);
  out->bits = static_cast<uint8_t>(c->dst_bits);
  out->count = static_cast<uint16_t>(values);
  out->has_alpha = c->head.out_alpha ? 1 : 0;
  if (c->dst_bits == TBC_FLOAT_BITS) {
    out->f[0] = out->has_alpha ? 1.0f : 0.0f;
    out->f[slot] = 1.0f;
  } else {
    // Full strength is the largest code of the depth: 15 at 4 bits, 255 at 8, 65535 at 16.
    const uint16_t max = static_cast<uint16_t>(c->dst_bits >= 16 ? 65535 : (1 << c->dst_bits) - 1);
    out->v[0] = out->has_alpha ? max : 0;
    out->v[slot] = max;
  }
  *found = 1;
  return true;
}

// Steps over whole interleaved pixels while converting one sample in each: 8-bit samples with 4
// base and 2 named channels give a step of 48 bits. The channel numbers are not added here, so the
// bit offsets must already lead to the wanted sample.
bool tav_transform_comp_simple_named_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                           int32_t src_bit_offset, uint8_t* dst, int32_t dst_bit_offset,
                                                           uint8_t*, int32_t src_row_stride, int32_t dst_row_stride,
                                                           int32_t width, int32_t height) {
  const tav_transform_comp_simple_named* c = simple_of(comp);
  if (src == nullptr || dst == nullptr) return false;
  copy(c, src, src_bit_offset, c->src_bits * (c->src_base_chans + c->src_named_chans), dst, dst_bit_offset,
       c->dst_bits * (c->dst_base_chans + c->dst_named_chans), src_row_stride, dst_row_stride, width, height);
  return true;
}

// Works on the first plane of each side, so the caller puts the colourant's plane at index 0.
// Pixel strides are required, whereas a null offset array means starting at bit 0.
bool tav_transform_comp_simple_named_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t*, const int32_t* src_bit_offsets,
    const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride, const int32_t* src_pixel_strides,
    const int32_t* dst_pixel_strides, int32_t width, int32_t height) {
  const tav_transform_comp_simple_named* c = simple_of(comp);
  if (src_planes == nullptr || dst_planes == nullptr || src_planes[0] == nullptr || dst_planes[0] == nullptr ||
      src_pixel_strides == nullptr || dst_pixel_strides == nullptr)
    return false;
  copy(c, src_planes[0], src_bit_offsets ? src_bit_offsets[0] : 0, src_pixel_strides[0], dst_planes[0],
       dst_bit_offsets ? dst_bit_offsets[0] : 0, dst_pixel_strides[0], src_row_stride, dst_row_stride, width, height);
  return true;
}

}  // extern "C"
