// The non-colorimetric component, and the kernel calls it shares with the n-channel one.
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"

#include <cstring>

#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

// Builds and runs a component that turns pixels and single colours from one device format, depth
// and alpha mode into another. Creation allocates a zeroed record, installs a constant head of
// operations, adds the alpha bytes, then fills the embedded converter; the pointer is handed out
// only once all of that succeeded. Bitmap calls go through the head to the shared run helpers,
// which pick a kernel by the converter's kind. Single colours bypass the converter and use the
// formats and depth kept beside it. After creation the operations treat the record as read-only,
// until destroy returns it to the instance's allocator.
#define NO_PATH "tav-kv/tav-converter/tav-transform-comp/tav-no/tav-no"

namespace {

// Planar sides without bit offsets start every plane at bit 0.
const int32_t kZeroOffsets[TAV_TC_MAX_PLANES] = {};

// The cast holds only while head stays the first member of the record, so that both share one
// address.
const tav_transform_comp_noncolorimetric* nc_of(const tav_transform_comp* comp) {
  return reinterpret_cast<const tav_transform_comp_noncolorimetric*>(comp);
}

// Pixel step of a side: plane 0's, or the sample depth for packed planes when none is given.
int32_t step_of(const int32_t* strides, int32_t depth_index) {
  // The table is indexed by depth index, not by bits: callers pass the converter's src_depth or
  // dst_depth, which creation set up from tav_tc_depth_index.
  return strides != nullptr ? strides[0] : tnc_depth_value_from_index[depth_index];
}

// The kind and operations of every such component; the alpha bytes are the creator's.
const tav_transform_comp kHead = {
    .kind = TAV_TCT_NONCOLORIMETRIC,
    .in_alpha = 0,
    .in_premul = 0,
    .out_alpha = 0,
    .out_premul = 0,
    .destroy = tav_transform_comp_noncolorimetric_destroy,
    .convert_color = tav_transform_comp_noncolorimetric_convert_color,
    .convert_named_color = nullptr,
    .convert_pixseq_bitmap = tav_transform_comp_noncolorimetric_convert_pixseq_bitmap,
    .convert_planar_bitmap = tav_transform_comp_noncolorimetric_convert_planar_bitmap,
};

}  // namespace

extern "C" {

// Never fails: a depth of 12 yields the 8-bit index, so a creator that wants to refuse odd depths
// must test them before calling.
int32_t tav_tc_depth_index(int32_t depth) {
  switch (depth) {
    case 1:
      return TNC_DEPTH_INDEX_1;
    case 2:
      return TNC_DEPTH_INDEX_2;
    case 4:
      return TNC_DEPTH_INDEX_4;
    case 16:
      return TNC_DEPTH_INDEX_16;
    case 32:
      return TNC_DEPTH_INDEX_FLOAT;
    default:
      return TNC_DEPTH_INDEX_8;
  }
}

tav_transform_comp* tav_tc_allocate(tav_instance* inst, size_t size) {
  // The plain guard, cleared here: its semaphore failure logs the allocation text the
  // component creators have always logged.
  void* block = tav_memory_alloc(&inst->allocator, inst->os, inst->err, inst->log, size);
  // The clearing is what lets creators set only the fields they need; a failed allocation skips it
  // and passes through as null.
  if (block != nullptr) std::memset(block, 0, size);
  return static_cast<tav_transform_comp*>(block);
}

void tav_tc_free(tav_instance* inst, tav_transform_comp* comp) {
  // The head clean-up takes the component, so it must run while the memory is still held.
  tav_transform_comp_common_destroy(comp);
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, comp);
}

void tav_tc_run_pixseq(const tnc_converter* cv, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                       int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                       int32_t height) {
  // N-channel kernels take the channel count first and have no parameters for format conversion,
  // byte swaps, under-colour removal or weights, so the two kinds cannot share one call.
  if (cv->kind == TNC_KIND_NCHAN) {
    cv->nchan_pixseq_kernel(cv->channel_count, src, dst, src_row_stride, dst_row_stride, src_bit_offset, dst_bit_offset,
                            cv->src_depth, cv->dst_depth, cv->alpha_conv, width, height);
    return;
  }
  // Kernels want both pointers, both strides, then both offsets, unlike this function's own order.
  // The strides and offsets are all int32_t, so a swapped pair would still compile.
  cv->pixseq_kernel(src, dst, src_row_stride, dst_row_stride, src_bit_offset, dst_bit_offset, cv->src_depth,
                    cv->dst_depth, cv->format_conv, cv->alpha_conv, cv->src_byte_swap, cv->dst_byte_swap, cv->ucr,
                    cv->weights, width, height);
}

void tav_tc_run_planar(const tnc_converter* cv, uint8_t** src_planes, uint8_t** dst_planes,
                       const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride,
                       int32_t dst_row_stride, const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                       int32_t width, int32_t height) {
  // Planes laid over interleaved packed samples start inside a byte: the offsets are kept.
  const int32_t* so = src_bit_offsets != nullptr ? src_bit_offsets : kZeroOffsets;
  const int32_t* dof = dst_bit_offsets != nullptr ? dst_bit_offsets : kZeroOffsets;
  // Steps are in bits. Pixel strides of {32, 8, 8} give 32 for all planes of that side, while a
  // null array at 16-bit depth gives 16, meaning samples packed back to back.
  const int32_t ss = step_of(src_pixel_strides, cv->src_depth), ds = step_of(dst_pixel_strides, cv->dst_depth);
  if (cv->kind == TNC_KIND_NCHAN) {
    cv->nchan_planar_kernel(cv->channel_count, src_planes, dst_planes, src_row_stride, dst_row_stride, so, dof, ss, ds,
                            cv->src_depth, cv->dst_depth, cv->alpha_conv, width, height);
    return;
  }
  cv->planar_kernel(src_planes, dst_planes, src_row_stride, dst_row_stride, so, dof, ss, ds, cv->src_depth,
                    cv->dst_depth, cv->format_conv, cv->alpha_conv, cv->src_byte_swap, cv->dst_byte_swap, cv->ucr,
                    cv->weights, width, height);
}

bool tav_transform_comp_noncolorimetric_create(tav_instance* inst, int32_t src_format, int32_t src_depth,
                                               uint8_t in_alpha, uint8_t in_premul, int32_t dst_format,
                                               int32_t dst_depth, uint8_t out_alpha, uint8_t out_premul,
                                               TER_Instance* err, tav_transform_comp** out) {
  // Tested before anything is allocated, because inst is dereferenced by the allocation and out is
  // written on success.
  if (inst == nullptr || out == nullptr) {
    TAV_ERROR(err, 1, 3, NO_PATH, "Invalid argument to non-colorimetric transform component creation");
    return false;
  }
  auto* c = reinterpret_cast<tav_transform_comp_noncolorimetric*>(
      tav_tc_allocate(inst, sizeof(tav_transform_comp_noncolorimetric)));
  if (c == nullptr) {
    TAV_ERROR(err, 1, 1, NO_PATH, "Could not allocated non-colorimetric transform component");
    return false;
  }
  // Must precede the common create call: the constant head carries zero alpha bytes and would wipe
  // the real ones if copied later. It also installs destroy, which the failure path below relies
  // on.
  c->head = kHead;
  // Comparing with 0 reduces any nonzero flag to 1 in the head, so an in_alpha of 2 is stored as
  // 1.
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_NONCOLORIMETRIC, 0, in_alpha != 0, in_premul != 0,
                                   out_alpha != 0, out_premul != 0);
  c->src_format = src_format;
  // Kept in bits as the caller gave it, whereas the converter receives an index: a depth of 12
  // stays 12 here but selects the 8-bit index there.
  c->src_depth = src_depth;
  c->dst_format = dst_format;
  c->dst_depth = dst_depth;
  c->ucr = &tav_ucr;
  if (!TNC_converter_init(src_format, in_alpha, in_premul, tav_tc_depth_index(src_depth), 1, dst_format, out_alpha,
                          out_premul, tav_tc_depth_index(dst_depth), 1, &tav_ucr, &c->converter)) {
    TAV_ERROR(err, 1, 4, NO_PATH, "TNC Converter could not be initialised");
    // The record is already complete enough for its own destroy, which frees it; out has not been
    // written yet, so the caller never sees the dead pointer.
    c->head.destroy(inst, &c->head);
    return false;
  }
  *out = &c->head;
  return true;
}

void tav_transform_comp_noncolorimetric_destroy(tav_instance* inst, tav_transform_comp* comp) {
  // The head's address is also the address of the allocated block, so it can be freed directly,
  // and no other member needs releasing.
  tav_tc_free(inst, comp);
}

bool tav_transform_comp_noncolorimetric_convert_color(tav_transform_comp* comp, tbc_color* in, tbc_color* out) {
  const tav_transform_comp_noncolorimetric* c = nc_of(comp);
  // An output equal to the input is passed as null, the callee's form for in-place work. The
  // target depth goes in bits here, not as an index.
  return TNC_convert_color(in, out == in ? nullptr : out, c->src_format, c->dst_format, c->head.in_premul,
                           c->head.out_premul, c->head.out_alpha, c->dst_depth, c->ucr);
}

bool tav_transform_comp_noncolorimetric_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                              int32_t src_bit_offset, uint8_t* dst,
                                                              int32_t dst_bit_offset, uint8_t*, int32_t src_row_stride,
                                                              int32_t dst_row_stride, int32_t width, int32_t height) {
  // A null dst is handed on unchanged, leaving in-place handling to the kernel.
  tav_tc_run_pixseq(&nc_of(comp)->converter, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride,
                    width, height);
  return true;
}

bool tav_transform_comp_noncolorimetric_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t*, const int32_t* src_bit_offsets,
    const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride, const int32_t* src_pixel_strides,
    const int32_t* dst_pixel_strides, int32_t width, int32_t height) {
  // Null offset and stride arrays may be passed on as they are, since tav_tc_run_planar
  // substitutes zeros and the sample depth.
  tav_tc_run_planar(&nc_of(comp)->converter, src_planes, dst_planes, src_bit_offsets, dst_bit_offsets, src_row_stride,
                    dst_row_stride, src_pixel_strides, dst_pixel_strides, width, height);
  return true;
}

}  // extern "C"
