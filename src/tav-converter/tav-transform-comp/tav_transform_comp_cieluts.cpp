// The CIE LUT transform component: creation, destruction and its three operations.
#include "tav-converter/tav-transform-comp/tav_transform_comp_cieluts.h"

#include <cmath>
#include <cstring>

#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

namespace {

const char kPath[] = "./tav-converter/tav-transform-comp/tav-cl/tav-cl";

// Depths a component converts at: integer codes of 1 to 16 bits, or float.
bool valid_depth(int32_t depth) { return (depth >= 1 && depth <= 16) || depth == 32; }
bool bitmap_depth(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

// The depth a colour is converted at: odd depths widen to 8 or 16 bits.
int32_t working_depth(int32_t depth) {
  if (depth >= 1 && depth <= 7) return 8;
  if (depth >= 9 && depth <= 15) return 16;
  return depth;
}

// Float comparison of white and black points: the difference, formed in single precision,
// within 1.53e-5.
bool near3(const float* a, const float* b) {
  for (int j = 0; j < 3; ++j)
    if (!(std::fabs(static_cast<double>(a[j] - b[j])) <= static_cast<double>(1.53e-5f))) return false;
  return true;
}

}  // namespace

extern "C" {

bool tav_transform_comp_cieluts_create(tav_instance* inst, int32_t lut_mode, tav_cielut_data* luts, int32_t src_depth,
                                       uint8_t in_alpha, uint8_t in_premul, float white_x, float white_y, float white_z,
                                       int32_t dst_depth, uint8_t pcs_encoding, uint8_t borrow, TER_Instance* err,
                                       tav_transform_comp_cieluts** out) {
  // The set is read by its header from here on: a borrowed set has been checked by nothing
  // else, so it is checked again whatever the CSD's validation said.
  if (const char* problem = tav_cielut_data_problem(static_cast<uint32_t>(lut_mode), luts)) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid CIE LUT data for transform component: %s", problem);
    return false;
  }
  if (!valid_depth(src_depth) || !valid_depth(dst_depth)) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid bit depth for CIE LUT transform component");
    return false;
  }
  const float white[3] = {white_x, white_y, white_z};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  // The adaptation divides by the set's white less its black in each cone.
  if (!tav_an_adaption_defined(luts->header->white, luts->header->black) || !tav_an_adaption_defined(white, zero)) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid white or black point for CIE LUT transform component");
    return false;
  }

  auto* c = static_cast<tav_transform_comp_cieluts*>(
      tav_memory_calloc(&inst->allocator, inst->os, inst->err, inst->log, sizeof(tav_transform_comp_cieluts)));
  if (c == nullptr) {
    TAV_ERROR(err, 1, 1, kPath, "CIE LUT transform component could not be allocated");
    return false;
  }
  c->head.kind = TAV_TCT_CIELUT;
  c->head.destroy = tav_transform_comp_cieluts_destroy;
  c->head.convert_color = tav_transform_cieluts_color;
  c->head.convert_named_color = nullptr;
  c->head.convert_pixseq_bitmap = tav_transform_cieluts_pixseq_bitmap;
  c->head.convert_planar_bitmap = tav_transform_cieluts_planar_bitmap;
  // A premultiplied input is unpremultiplied before the set's curves see it; the XYZ output
  // carries its alpha straight.
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_CIELUT, 0, in_alpha, in_alpha && in_premul, in_alpha, 0);
  c->luts_borrowed = borrow ? 1 : 0;
  c->src_depth = src_depth;
  c->dst_depth = dst_depth;
  c->pcs_encoding = pcs_encoding && dst_depth == 16 ? 1 : 0;
  c->lut_mode = lut_mode;
  c->index_shift = src_depth - static_cast<int32_t>(luts->header->k);

  if (borrow) {
    c->luts = luts;
  } else if (!tav_cielut_data_copy(inst, &inst->allocator, inst->err, static_cast<uint32_t>(lut_mode), luts,
                                   &c->luts)) {
    TAV_ERROR(err, 1, 1, kPath, "Could not copy LUT data");
    c->head.destroy(inst, &c->head);
    return false;
  }

  // A set already at the target white with a zero black needs no adaptation: the computed
  // matrix would be the stored inverse Bradford matrix times the forward one, which is the
  // identity only to about 1e-4.
  const tav_cielut_header* h = c->luts->header;
  if (near3(h->white, white) && near3(h->black, zero))
    std::memcpy(c->adapt_matrix, tav_an_matrix_unity, sizeof c->adapt_matrix);
  else
    tav_calculate_chromatic_adaption_bpc_matrix(h->white, white, h->black, zero, c->adapt_matrix);
  for (int j = 0; j < 3; ++j) {
    c->target_white[j] = white[j];
    c->target_black[j] = 0.0f;
  }
  tav_cl_prepare(c);
  if (bitmap_depth(src_depth) && bitmap_depth(dst_depth)) {
    c->pixseq_kernel = tav_cl_pixseq;
    c->planar_kernel = tav_cl_planar;
  }
  *out = c;
  return true;
}

void tav_transform_comp_cieluts_destroy(tav_instance* inst, tav_transform_comp* comp) {
  tav_transform_comp_common_destroy(comp);
  auto* c = reinterpret_cast<tav_transform_comp_cieluts*>(comp);
  if (c->luts != nullptr && !c->luts_borrowed)
    tav_cielut_data_destroy(inst, &inst->allocator, inst->err, static_cast<uint32_t>(c->lut_mode), c->luts);
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, comp);
}

bool tav_transform_cieluts_color(tav_transform_comp* comp, tbc_color* in, tbc_color* out) {
  const auto* c = reinterpret_cast<const tav_transform_comp_cieluts*>(comp);
  if (out != nullptr && out != in) TBC_color_copy(out, in);
  tbc_color* result = out != nullptr ? out : in;
  // The depths of this call stay here, never in the component another thread may be using;
  // the widened input is a copy, so a caller's colour is only changed when it is the output.
  const int32_t s = working_depth(c->src_depth), t = working_depth(c->dst_depth);
  tbc_color work;
  TBC_color_copy(&work, in);
  if (s != c->src_depth && work.bits != s && work.bits >= 1 && work.bits <= 16) TBC_color_scale_bit_depth(&work, s);
  tav_cl_color_conv_depths(c, &work, result, s, t, s - static_cast<int32_t>(c->luts->header->k));
  if (t != c->dst_depth && result->bits != c->dst_depth && result->bits >= 1 && result->bits <= 16)
    TBC_color_scale_bit_depth(result, c->dst_depth);
  return true;
}

bool tav_transform_cieluts_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                                         int32_t dst_bit_offset, uint8_t*, int32_t src_row_stride,
                                         int32_t dst_row_stride, int32_t width, int32_t height) {
  const auto* c = reinterpret_cast<const tav_transform_comp_cieluts*>(comp);
  if (c->pixseq_kernel == nullptr) return false;
  return c->pixseq_kernel(c, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride, width, height);
}

bool tav_transform_cieluts_planar_bitmap(tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t*,
                                         const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                         int32_t src_row_stride, int32_t dst_row_stride,
                                         const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                                         int32_t width, int32_t height) {
  const auto* c = reinterpret_cast<const tav_transform_comp_cieluts*>(comp);
  if (c->planar_kernel == nullptr) return false;
  static const int32_t kZeros[TAV_TC_MAX_PLANES] = {};
  return c->planar_kernel(c, src_planes, dst_planes, src_bit_offsets ? src_bit_offsets : kZeros,
                          dst_bit_offsets ? dst_bit_offsets : kZeros, src_row_stride, dst_row_stride, src_pixel_strides,
                          dst_pixel_strides, width, height);
}

}  // extern "C"
