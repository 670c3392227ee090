// Converters: the public operations, the set-up every initialiser shares, the choice of the
// conversion operations and the destroys.
#include "tav-converter/tav-converter/tav_converter.h"

#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"
#include "tav-converter/tav-converter/tav_converter_color.h"
#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tuvo/tbc.h"

// Set-up runs in stages: formats and gray flags are settled first, then channel counts, depths and
// the gray threshold are stored in the record, and the operation pointers are picked last, because
// that choice reads the transforms, extra channel counts and preserve switches already in the
// record. Release goes through the reference count: the holder that brings it to zero runs the
// record's own destroy or the common one, which takes down the transforms before the record that
// points to them.
#define CONVERTER_PATH "tav-kv/tav-converter/tav-converter/tav-converter"

namespace {

// Relies on the order of the CSD type numbers: whatever lies at or below
// TAV_CSD_TYPE_PROFILE_BUFFER counts as a profile, so a new type's position in that order decides
// how it is treated here.
bool is_profile(const CsdPointer* c) { return c && c->cp_Csd && c->cp_Csd->csd_Type <= TAV_CSD_TYPE_PROFILE_BUFFER; }
// A null pointer answers 0, which is also a valid format number, so the result alone does not tell
// a missing CSD from format 0.
int32_t cs_format_of(const CsdPointer* c) { return c ? int32_t(c->cp_Format & TAV_CS_FORMAT_MASK) : 0; }
int32_t base_chans(const CsdPointer* c) { return c && c->cp_Csd ? c->cp_Csd->csd_NumBaseChans : 0; }
int32_t named_chans(const CsdPointer* c) { return c && c->cp_Csd ? c->cp_Csd->csd_NumNamedChans : 0; }

// Nothing asks for work per chunk of a row: the whole-bitmap operations serve.  The base
// transform's flags that matter differ between the two layouts.
bool whole_bitmap(const tav_converter* c, bool planar) {
  if (c->attr_mapping || c->gray_preserve || c->gray_test || c->src_extra_chans || c->dst_extra_chans || c->spot_defn ||
      c->black_preserve[0])
    return false;
  const tav_transform* t = c->base_transform;
  if (!t) return true;
  // Each layout looks at its own flags, so one converter may take different roads: a transform
  // with only needs_buffer set goes by scanline for interleaved pixels and as a whole bitmap for
  // planes.
  const bool buffering =
      planar ? t->has_intermediate || t->alpha_through : t->buffer_larger || t->needs_buffer || t->alpha_through;
  if (buffering) return false;
  // Only an engine_comp other than -1 together with a first component that takes alpha forces the
  // scanline road; the null test must stay ahead of the in_alpha read.
  return t->engine_comp == -1 || t->comps[0] == nullptr || t->comps[0]->in_alpha == 0;
}

}  // namespace

extern "C" {

bool tav_converter_destroy(tav_cticket* ticket, tav_converter* converter) {
  if (converter == nullptr) return false;
  // Read before the count is dropped, since after that another holder may free the converter.
  if (ticket == nullptr) ticket = converter->ticket;
  // Decided on the count this holder's decrement left: another holder may drop its own at once.
  if (tav_converter_cache_decr_ref_count(converter) != 0) return true;
  // The record starts zeroed, so a converter whose set-up stopped before a destroy was chosen has
  // a null pointer here and takes the common road.
  return converter->destroy ? converter->destroy(ticket, converter)
                            : tav_converter_common_destroy_priv(ticket, converter);
}

bool tav_convert_named_color(tav_converter* converter, const char* name, tbc_color* dst, uint8_t* found,
                             int32_t* gray_result, float tint) {
  if (converter == nullptr || converter->named_color_conv == nullptr) return false;
  return converter->named_color_conv(converter, name, dst, found, gray_result, tint);
}

// Both gray flags are in-out: they are cleared here but never raised, so the caller must store its
// request in them first.
void tav_converter_determine_parameters(tav_cticket* ticket, const CsdPointer* src, const CsdPointer* dst,
                                        uint8_t force_other, int32_t* src_format, int32_t* dst_format,
                                        uint8_t* gray_test, uint8_t* gray_preserve) {
  uint32_t sf = force_other ? TAV_CS_FORMAT_OTHER : uint32_t(cs_format_of(src));
  // Only the source format is switched; the target's is read unchanged below, and the later tests
  // on the source see the switched value.
  if (tav_cticket_build_settings(ticket).ignore_colorimetric_data) tav_change_cs_format_to_alternate(&sf);
  *src_format = int32_t(sf);
  *dst_format = cs_format_of(dst);
  if (*dst_format == int32_t(TAV_CS_FORMAT_OTHER) || *dst_format == int32_t(TAV_CS_FORMAT_XYZ)) {
    *gray_test = 0;
    *gray_preserve = 0;
    return;
  }
  // A CMYK target that is not a profile keeps gray preservation. With a profile one, flags of 1
  // and 1 come out as gray_test 1 and gray_preserve 0.
  const bool cmyk_profile = is_profile(dst) && (*dst_format == int32_t(TAV_CS_FORMAT_CMYK) ||
                                                *dst_format == int32_t(TAV_CS_FORMAT_ALTERNATE));
  if (cmyk_profile || ticket->gray_preserve_render || sf == TAV_CS_FORMAT_OTHER || sf == TAV_CS_FORMAT_XYZ)
    *gray_preserve = 0;
}

bool tav_converter_set_common_data(tav_cticket* ticket, uint8_t gray_test, uint8_t gray_preserve, uint8_t src_alpha,
                                   uint8_t dst_alpha, int32_t src_bits, int32_t dst_bits, const CsdPointer* src,
                                   int32_t src_format, const CsdPointer* dst, int32_t dst_format,
                                   uint8_t alpha_only_source, uint8_t device_n_source, const CsdPointer* device_n_csd,
                                   const uint8_t* black_preserve_text, tav_converter* c) {
  c->ticket = ticket;
  c->dst_bits = dst_bits;
  c->src_bits = src_bits;
  const int32_t a = src_alpha ? 1 : 0;
  // DeviceN is tested before alpha-only and wins when both are set. With alpha, 4 base and 2 named
  // channels it gives 1 + 4 + 2 = 7.
  c->src_chans = device_n_source     ? a + base_chans(device_n_csd) + named_chans(device_n_csd)
                 : alpha_only_source ? a
                                     : a + base_chans(src);
  c->dst_chans = (dst_alpha ? 1 : 0) + base_chans(dst);
  // Named target channels are kept apart from dst_chans, so code that needs the full width of a
  // target pixel must add the two.
  c->dst_extra_chans = named_chans(dst);
  c->src_alpha = src_alpha ? 1 : 0;
  c->dst_alpha = dst_alpha ? 1 : 0;
  c->dst_format = dst_format;
  c->src_format = src_format;
  c->gray_preserve = gray_preserve ? 1 : 0;
  c->gray_test = gray_test ? 1 : 0;
  if (c->gray_preserve || c->gray_test)
    c->gray_threshold = dst_format == int32_t(TAV_CS_FORMAT_RGB) ? tav_cticket_build_settings(ticket).rgb_threshold
                        : dst_format == int32_t(TAV_CS_FORMAT_CMYK) || dst_format == int32_t(TAV_CS_FORMAT_ALTERNATE)
                            ? tav_cticket_build_settings(ticket).cmy_threshold
                            : 0.0f;
  if (black_preserve_text) c->black_preserve[0] = *black_preserve_text;
  c->instance = ticket->instance;
  return tav_transform_set_pure_black_process(ticket, src_format, dst_format, c->pure_black_process);
}

bool tav_converter_check_color_capacity(const tav_converter* c) {
  // One slot is held back for the alpha, which is why callers pass channel counts without it.
  auto fits = [](int32_t channels, int32_t bits) {
    return channels <= (bits == TBC_FLOAT_BITS ? TBC_MAX_FLOATS - 1 : TBC_MAX_CODES - 1);
  };
  // A DeviceN converter's colour operation starts from the process colour at the unpacked
  // depth; its DeviceN pixels reach the tint transform as planes, and a DeviceN colour that a
  // colour value cannot hold is refused by the colour road.
  const transform_device_n* dn = c->device_n_transform;
  // For CMY handled as CMYK with alpha and no extra channels, src_chans is 4, so the sum is 4 - 1
  // + 0 + 1 = 4.
  const int32_t src = dn ? int32_t(dn->out_chans - dn->alpha)
                         : c->src_chans - c->src_alpha + c->src_extra_chans +
                               (c->src_format == int32_t(TAV_CS_FORMAT_ALTERNATE) ? 1 : 0);
  const int32_t src_bits = dn ? int32_t(dn->unpacked_depth) : c->src_bits;
  const int32_t dst = c->dst_chans - c->dst_alpha + c->dst_extra_chans;
  if (fits(src, src_bits) && fits(dst, c->dst_bits)) return true;
  TAV_ERROR(c->ticket->err, 1, 3, CONVERTER_PATH, "The converter's channels do not fit a colour value");
  return false;
}

void tav_converter_determine_color_conversion_functions(tav_converter* c) {
  c->color_conv = c->black_preserve[0] || c->spot_defn ? tav_pre_render_color_conversion : tav_simple_color_conversion;
}

// Must run after the transforms are in place: both layout choices read base_transform, and the
// gamma step depends on whether the first stage has already taken in the table.
void tav_determine_bitmap_conversion_functions(tav_converter* c) {
  if (whole_bitmap(c, false)) {
    c->pixseq_bitmap_conv = tav_converter_pixseq_bitmap_simple;
  } else {
    c->pixseq_bitmap_conv = tav_convert_pixseq_bitmap_by_scanline;
    c->pixseq_scanline_conv = tav_convert_pixseq_scanline_by_buffering;
  }
  if (whole_bitmap(c, true)) {
    c->planar_bitmap_conv = tav_converter_planar_bitmap_simple_main;
  } else {
    c->planar_bitmap_conv = tav_convert_planar_bitmap_by_scanline_main;
    c->planar_scanline_conv = tav_convert_planar_scanline_by_buffering;
  }
  const TransformGamma* g = c->gamma_transform;
  c->gamma_step = g && !g->in_first_stage ? g : nullptr;
}

// Does not look at ref_count, so a direct call destroys the converter under any other holder;
// tav_converter_destroy does the counting.
bool tav_converter_common_destroy_priv(tav_cticket* ticket, tav_converter* c) {
  if (ticket == nullptr || c == nullptr) return false;
  tav_converter_destroy_transforms(ticket, c);
  tav_special::free_record(ticket, c);
  // True says the teardown ran, not that the memory was freed: neither call's outcome is checked
  // here.
  return true;
}

bool tav_converter_pre_render_destroy_priv(tav_cticket* ticket, tav_converter* c) {
  return tav_converter_common_destroy_priv(ticket, c);
}

bool tav_converter_pre_render_override_destroy_priv(tav_cticket* ticket, tav_converter* c) {
  return tav_converter_common_destroy_priv(ticket, c);
}

bool tav_converter_misc_destroy_priv(tav_cticket* ticket, tav_converter* c) {
  return tav_converter_common_destroy_priv(ticket, c);
}

}  // extern "C"
