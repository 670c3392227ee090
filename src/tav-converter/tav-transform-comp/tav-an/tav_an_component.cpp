// The analytical transform component: creation, destruction, its bitmap operations, the
// classification of a side and the pre-gamma sRGB tables of a colour ticket.
#include <cmath>
#include <cstring>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

using namespace tav_an;

namespace {

// Builds and runs a component that converts colours between two sides, each described by a colour
// space or, when that is null, by a device format. Creation checks both sides, derives their
// format types, gamma tables and matrices, picks one kernel per bitmap layout, and caches float
// and code tables in the component. The bitmap operations then only forward to the stored kernel
// pointers. The source gamma table can be swapped after creation, which rebuilds the decoding
// caches. Creation fills fields in dependency order, since kernel choice and caches read earlier
// fields.
const char kPath[] = "./tav-converter/tav-transform-comp/tav-an/tav-an";

// The format type of a device side (TNC format), or -1 for an unknown one.
int device_format_type(int tnc) {
  // Indexed by the TNC value itself, so the order must follow that enumeration and TNC_NONE must
  // index the last entry.
  constexpr int kTypes[] = {TAV_AN_FMT_SRGB, TAV_AN_FMT_BGR, TAV_AN_FMT_GRAY, TAV_AN_FMT_CMYK,
                            TAV_AN_FMT_YMCK, TAV_AN_FMT_K,   TAV_AN_FMT_NONE};
  return tnc >= 0 && tnc <= TNC_NONE ? kTypes[tnc] : -1;
}

// What one colour space type implies: its format type, the table used when the side is the source
// (dec) and the one used when it is the target (enc).
struct TypeRow {
  int format;
  const tav_an_gamma_lut* dec;
  const tav_an_gamma_lut* enc;
};

// Indexed directly by tav_an_cs_type, so the row order must match that enumeration. Rows with the
// unity table in both columns have no curve of their own.
const TypeRow kTypeRows[8] = {
    {TAV_AN_FMT_XYZ, &unity_gamma_lut, &unity_gamma_lut},
    {TAV_AN_FMT_LAB, &unity_gamma_lut, &unity_gamma_lut},
    {TAV_AN_FMT_RGB, &tav_an_inverse_adobe_rgb_gamma_lut, &tav_an_adobe_rgb_gamma_lut},
    {TAV_AN_FMT_RGB, &unity_gamma_lut, &unity_gamma_lut},
    {TAV_AN_FMT_SRGB, &tav_an_inverse_srgb_gamma_lut, &tav_an_srgb_gamma_lut},
    {TAV_AN_FMT_SCRGB, &unity_gamma_lut, &unity_gamma_lut},
    {TAV_AN_FMT_SCRGB16, &unity_gamma_lut, &unity_gamma_lut},
    {TAV_AN_FMT_RGB, &tav_an_inverse_qlx_rgb_gamma_lut, &tav_an_qlx_rgb_gamma_lut},
};

// Depths such as 12 are refused here, although the single-colour path can rescale codes of such
// widths.
bool valid_depth(int depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

bool is_xyz_or_lab(const tav_an_cs* cs) {
  return cs != nullptr && (cs->tav_an_cs_type == TAV_AN_CS_XYZ || cs->tav_an_cs_type == TAV_AN_CS_LAB);
}

// scRGB needs 32 bits and scRGB16 needs 16. A device side or another type passes whatever its
// depth; valid_depth judges that separately.
bool scrgb_depth_ok(const tav_an_cs* cs, int depth) {
  if (cs == nullptr) return true;
  if (cs->tav_an_cs_type == TAV_AN_CS_SCRGB) return depth == 32;
  if (cs->tav_an_cs_type == TAV_AN_CS_SCRGB16) return depth == 16;
  return true;
}

// Format type and table of a side, or false for a side no conversion can use.
bool classify(const tav_an_cs* cs, int device_format, bool decoding, int* format, const tav_an_gamma_lut** lut) {
  // A device side takes the sRGB curves whatever its format, CMYK and gray included.
  if (cs == nullptr) {
    *format = device_format_type(device_format);
    *lut = decoding ? &tav_an_inverse_srgb_gamma_lut : &tav_an_srgb_gamma_lut;
    return *format >= 0;
  }
  const int type = cs->tav_an_cs_type;
  // Guards the index into kTypeRows. On this path neither output is written, so callers must not
  // read them after false.
  if (type < 0 || type > TAV_AN_CS_QLX_RGB) return false;
  *format = kTypeRows[type].format;
  *lut = decoding ? kTypeRows[type].dec : kTypeRows[type].enc;
  return true;
}

// Turns the 16-bit source table into floats, so entry 65535 becomes 1.0. It needs src_lut set and
// touches nothing on the encoding side, which lets the pre-gamma attachment call it alone.
void build_decoding(tav_transform_comp_analytical* c) {
  tav_an_derived& d = c->derived;
  d.dec_for = c->src_lut;
  for (int i = 0; i < 4096; ++i) d.decf[i] = static_cast<float>(c->src_lut->lut16[i]) / 65535.0f;
  // Reads through decf, so it must follow the loop above. Each 8-bit code thereby gets the value
  // that the 4096-entry table holds for code / 255.
  for (int i = 0; i < 256; ++i) d.dec8[i] = d.decf[lut_index(static_cast<float>(i) / 255.0f)];
}

void build_derived(tav_transform_comp_analytical* c) {
  tav_an_derived& d = c->derived;
  build_decoding(c);
  for (int i = 0; i < 4096; ++i) d.encf[i] = static_cast<float>(c->dst_lut->lut16[i]) / 65535.0f;
  // A 32-bit target has no integer codes, so its code table stays zeroed and the shift below stays
  // within 16 bits. For depth 8, max is 255; for depth 1 it is 1.
  if (c->dst_depth <= 16) {
    const int max = (1 << c->dst_depth) - 1;
    const float scale = code_scale(c->dst_depth);
    for (int i = 0; i < 4096; ++i) d.code[i] = static_cast<uint16_t>(encode_int(d.encf[i], scale, max));
  }
  // A bytewise comparison: a matrix that is merely close to unity does not count and takes the
  // full path.
  d.rgb_unity = std::memcmp(c->rgb_matrix, tav_an_matrix_unity, sizeof c->rgb_matrix) == 0;
  const int conv = c->conv_type;
  // Necessary but not sufficient for copying samples: is_identity also requires the two gamma
  // tables to be a matching pair, tested at the time of use because src_lut can change later.
  d.identity = (conv == 24 || conv == 31 || conv == 76) && d.rgb_unity && c->src_depth == c->dst_depth &&
               c->alpha_conv <= TNC_AC_COPY;
}

// Depth index as the component creators count it: 1, 2, 4, 16, 32 bits, any other as 8.
int depth_index(int depth) {
  // The range test keeps the index inside the table. Both an out-of-range depth and a negative
  // table entry end up as the 8-bit index.
  const int i = depth >= 0 && depth <= 32 ? tnc_depth_index_from_value[depth] : -1;
  return i < 0 ? TNC_DEPTH_INDEX_8 : i;
}

// Maps the depth pair to a kernel class, then narrows by alpha mode and half scaling. It reads the
// depths, both half-scale flags and alpha_conv, so those must be set first.
void choose_kernels(tav_transform_comp_analytical* c) {
  const int code = tnc_bit_depth_conv[depth_index(c->src_depth)][depth_index(c->dst_depth)];
  const bool plain = !c->src_xyz_half_scale && !c->dst_xyz_half_scale;
  switch (code) {
    case 5:
    case 10:
      // The specialised kernels cover just unscaled samples with no alpha or copied alpha.
      // Anything else at these depths, such as half-scaled XYZ, falls through to the general byte
      // kernels.
      if (plain && c->alpha_conv == TNC_AC_NONE) {
        c->pixseq_kernel = code == 5 ? tav_an_pix_5_0_0_0_x : tav_an_pix_10_0_0_0_x;
        c->planar_kernel = code == 5 ? tav_an_pla_5_0_0_0_x : tav_an_pla_10_0_0_0_x;
        return;
      }
      if (plain && c->alpha_conv == TNC_AC_COPY) {
        c->pixseq_kernel = code == 5 ? tav_an_pix_5_3_0_0_x : tav_an_pix_10_3_0_0_x;
        c->planar_kernel = code == 5 ? tav_an_pla_5_3_0_0_x : tav_an_pla_10_3_0_0_x;
        return;
      }
      [[fallthrough]];
    case 6:
    case 9:
      c->pixseq_kernel = tav_an_pix_x_x_x_x_x_byte;
      c->planar_kernel = tav_an_pla_x_x_x_x_x_byte;
      return;
    case 3:
    case 7:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      c->pixseq_kernel = tav_an_pix_x_x_x_x_x_float;
      c->planar_kernel = tav_an_pla_x_x_x_x_x_float;
      return;
    // Catches every remaining code, so both pointers are set on each path and the bitmap
    // operations can call them without a null test.
    default:
      c->pixseq_kernel = tav_an_pix_x_x_x_x_x_sub;
      c->planar_kernel = tav_an_pla_x_x_x_x_x_sub;
      return;
  }
}

void copy3(float* dst, const float* src) { std::memcpy(dst, src, 3 * sizeof(float)); }

// White and black a side counts with: those of an XYZ or Lab body; every other side is D65
// with zero black, as the matrix set-up assumes.
void side_points(const tav_an_cs* cs, float* white, float* black) {
  if (cs != nullptr)
    copy3(white, cs->white);
  else
    copy3(white, tav_an_white_d65);
  if (is_xyz_or_lab(cs))
    copy3(black, cs->black);
  else
    std::memset(black, 0, 3 * sizeof(float));
}

}  // namespace

extern "C" {

// An outward form of classify in which a nonzero inverse asks for the decoding table. An unknown
// type or device format leaves out_format as it was, so the caller should initialise it; out_lut
// is written in either case, with the unity table for an unknown type.
void tav_an_set_cs_type_and_gamma(const tav_an_cs* cs, int32_t device_format, uint8_t inverse, int32_t* out_format,
                                  const tav_an_gamma_lut** out_lut) {
  *out_lut = &unity_gamma_lut;
  int format;
  const tav_an_gamma_lut* lut;
  if (cs == nullptr) {
    *out_lut = inverse ? &tav_an_inverse_srgb_gamma_lut : &tav_an_srgb_gamma_lut;
    if (device_format_type(device_format) >= 0) *out_format = device_format_type(device_format);
    return;
  }
  if (classify(cs, device_format, inverse != 0, &format, &lut)) {
    *out_format = format;
    *out_lut = lut;
  }
}

// Modifies a finished component in place, whereas conversions read it as const, so it must not run
// alongside them. The pointer is stored, not the contents, so the table has to outlive its use
// here.
void tav_an_attach_pre_gamma_srgb_table(tav_transform_comp* first, const tav_an_gamma_lut* table, uint8_t* attached) {
  *attached = 0;
  if (first == nullptr || first->kind != TAV_TCT_ANALYTICAL || table == nullptr) return;
  auto* c = reinterpret_cast<tav_transform_comp_analytical*>(first);
  // A device source is recorded as -1 and is refused here, even though it decodes with the sRGB
  // table too.
  if (c->src_cs_type != TAV_AN_CS_SRGB) return;
  c->src_lut = table;
  build_decoding(c);
  // Copying samples would skip the new curve, so the shortcut is switched off even where matrix,
  // depth and alpha would allow it.
  c->derived.identity = 0;
  *attached = 1;
}

// Every check comes before the allocation, so a refusal has nothing to release. On failure the
// reason goes to err and out is not written; on success the caller receives the component, to be
// released through its destroy entry.
bool tav_transform_comp_analytical_create(tav_instance* inst, const tav_an_cs* src_cs, int32_t src_device_format,
                                          int32_t src_depth, uint8_t src_half_scale, uint8_t src_alpha,
                                          uint8_t src_premul, const tav_an_cs* dst_cs, int32_t dst_device_format,
                                          int32_t dst_depth, uint8_t dst_half_scale, uint8_t dst_alpha,
                                          uint8_t dst_premul, TER_Instance* err, tav_transform_comp_analytical** out) {
  // Tested ahead of the general depth check so that, for example, scRGB at 16 bits, a valid depth
  // in itself, gets the more specific message.
  if (!scrgb_depth_ok(src_cs, src_depth) || !scrgb_depth_ok(dst_cs, dst_depth)) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid bit depth for scRGB/scRGB16 colour space.");
    return false;
  }
  // Depths and format pairs that no table or kernel covers are refused before anything is
  // made: their indices would fall outside the conversion tables.
  if (!valid_depth(src_depth) || !valid_depth(dst_depth)) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid bit depth for analytical transform component.");
    return false;
  }
  int src_format = 0, dst_format = 0;
  const tav_an_gamma_lut *src_lut = nullptr, *dst_lut = nullptr;
  // Short-circuit order matters: both formats must be known before they index the conversion
  // table. A negative entry there marks a pair with no conversion.
  if (!classify(src_cs, src_device_format, true, &src_format, &src_lut) ||
      !classify(dst_cs, dst_device_format, false, &dst_format, &dst_lut) ||
      tav_an_get_format_conv_type[src_format][dst_format] < 0) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid analytical conversion.");
    return false;
  }
  // An XYZ or Lab side divides by its white, and adaptation by white minus black per cone.
  if ((is_xyz_or_lab(src_cs) && !tav_an_adaption_defined(src_cs->white, src_cs->black)) ||
      (is_xyz_or_lab(dst_cs) && !tav_an_adaption_defined(dst_cs->white, dst_cs->black))) {
    TAV_ERROR(err, 1, 3, kPath, "Invalid white or black point for analytical colour space.");
    return false;
  }

  auto* c = static_cast<tav_transform_comp_analytical*>(
      tav_memory_calloc(&inst->allocator, inst->os, inst->err, inst->log, sizeof(tav_transform_comp_analytical)));
  if (c == nullptr) {
    TAV_ERROR(err, 1, 1, kPath, "Could not allocate analytical transform component");
    return false;
  }
  // The head doubles as the component's address: the operations cast it back to the full type, and
  // destroy frees it as the whole allocation. It must therefore stay the first member.
  c->head.kind = TAV_TCT_ANALYTICAL;
  c->head.destroy = tav_transform_comp_analytical_destroy;
  c->head.convert_color = tav_transform_analytical_color;
  c->head.convert_named_color = nullptr;
  c->head.convert_pixseq_bitmap = tav_transform_analytical_pixseq_bitmap;
  c->head.convert_planar_bitmap = tav_transform_analytical_planar_bitmap;
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_ANALYTICAL, 0, src_alpha, src_premul, dst_alpha, dst_premul);

  c->src_depth = src_depth;
  c->dst_depth = dst_depth;
  // Half scaling is dropped without an error unless the side is XYZ at 8 or 16 bits, so a request
  // for it on Lab or on 32-bit samples has no effect.
  c->src_xyz_half_scale = src_half_scale && (src_depth == 8 || src_depth == 16) && src_cs != nullptr &&
                          src_cs->tav_an_cs_type == TAV_AN_CS_XYZ;
  c->dst_xyz_half_scale = dst_half_scale && (dst_depth == 8 || dst_depth == 16) && dst_cs != nullptr &&
                          dst_cs->tav_an_cs_type == TAV_AN_CS_XYZ;
  c->src_format = src_format;
  c->src_lut = src_lut;
  c->dst_format = dst_format;
  c->dst_lut = dst_lut;

  // tav_an_set_matrix raises these flags but never lowers them, so they have to start at zero.
  c->adapt_valid = 0;
  c->xyz_valid = 0;
  tav_an_set_matrix(src_cs, dst_cs, c->rgb_matrix, c->adapt_matrix, c->xyz_matrix, &c->adapt_valid, &c->xyz_valid);

  // Four bits, each set when the property is absent: source alpha 8, source premultiplied 4,
  // target alpha 2, target premultiplied 1. Plain source alpha to a target without alpha gives 0 +
  // 4 + 2 + 1 = 7; nothing at all gives 15.
  const int alpha_index = (src_alpha ? 0 : 8) + (src_premul ? 0 : 4) + (dst_alpha ? 0 : 2) + (dst_premul ? 0 : 1);
  c->alpha_conv = tnc_alpha_conv[alpha_index];
  c->conv_type = tav_an_get_format_conv_type[src_format][dst_format];
  choose_kernels(c);

  c->src_cs_type = src_cs != nullptr ? src_cs->tav_an_cs_type : -1;
  if (src_cs != nullptr) {
    c->src_ab_range[0] = src_cs->a_min;
    c->src_ab_range[1] = src_cs->a_max;
    c->src_ab_range[2] = src_cs->b_min;
    c->src_ab_range[3] = src_cs->b_max;
  }
  side_points(src_cs, c->src_white, c->src_black);
  side_points(dst_cs, c->dst_white, c->dst_black);
  // Comes last because it reads the tables, depths, matrix, conversion type and alpha mode set
  // above.
  build_derived(c);

  *out = c;
  return true;
}

// The common part is torn down while the memory is still valid, then the block is freed. The gamma
// tables are not released here, since src_lut may be a borrowed one.
void tav_transform_comp_analytical_destroy(tav_instance* inst, tav_transform_comp* comp) {
  tav_transform_comp_common_destroy(comp);
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, comp);
}

bool tav_transform_analytical_pixseq_bitmap(tav_transform_comp* head, uint8_t* src, int32_t src_bit_offset,
                                            uint8_t* dst, int32_t dst_bit_offset, uint8_t*, int32_t src_row_stride,
                                            int32_t dst_row_stride, int32_t width, int32_t height) {
  const auto* c = reinterpret_cast<const tav_transform_comp_analytical*>(head);
  c->pixseq_kernel(c, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride, width, height);
  return true;
}

bool tav_transform_analytical_planar_bitmap(tav_transform_comp* head, uint8_t** src_planes, uint8_t** dst_planes,
                                            uint8_t*, const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                            int32_t src_row_stride, int32_t dst_row_stride,
                                            const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                                            int32_t width, int32_t height) {
  const auto* c = reinterpret_cast<const tav_transform_comp_analytical*>(head);
  // Stands in for missing offset arrays, making every plane start at bit 0. It has an entry for
  // each possible plane.
  static const int32_t kZeros[TAV_TC_MAX_PLANES] = {};
  // Every plane of a side has the first plane's pixel stride; without strides the planes are
  // packed at the sample depth.
  const int32_t sps = src_pixel_strides != nullptr ? src_pixel_strides[0] : c->src_depth;
  // The fallback is in bits, like the offsets: 8-bit planes without strides advance 8 bits per
  // pixel.
  const int32_t dps = dst_pixel_strides != nullptr ? dst_pixel_strides[0] : c->dst_depth;
  c->planar_kernel(c, src_planes, dst_planes, src_bit_offsets != nullptr ? src_bit_offsets : kZeros,
                   dst_bit_offsets != nullptr ? dst_bit_offsets : kZeros, src_row_stride, dst_row_stride, sps, dps,
                   width, height);
  return true;
}

}  // extern "C"
