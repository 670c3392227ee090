/* Converters: the object through which the driver converts colours, named colours and bitmaps.
 *
 * A converter is built from one or two colour tickets by one of five initialisers, holds every
 * transform its conversion needs, the formats of both sides and a fixed set of conversion
 * operations chosen once at the end of initialisation.  From then on conversions only read it:
 * one converter may serve several threads as far as its transforms allow.  The only fields
 * written afterwards are a pre-render converter's cache fields, `in_cache` (under the ticket
 * semaphore) and `ref_count` (atomically: converters are destroyed on any thread).
 *
 * Ownership: the converter owns every transform and record in its transform fields, its copy
 * of a spot colour definition and its attribute-mapping set.  It does not own its ticket, the
 * CSDs, or the caller's attribute map.  The caller owns the converter; a cached pre-render
 * converter is held once more by the ticket's converter cache.  A converter holds no ticket
 * reference: the driver destroys its converters before the last release of their ticket.
 *
 * Numbering shared by the converters: object types 1 text, 2 line, 4 graphics, 8 image (index
 * 0..3); colour families 0 gray, 1 RGB, 2 CMYK, 3 named colours and separations; gray results
 * 0 not tested, 1 gray, 2 colour found (an operation that tests only ever raises it); cs
 * formats 0..8 of the CSD format word (8: CMY handled as CMYK). */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tbc_color;
struct TransformGamma;
struct tav_TransformGrayPreserve;
struct tav_TransformBlackPreserve;
struct transform_rgb2mono;
struct transform_device_n;
struct tav_attr_mapping_set;

/* Converter kinds. */
enum {
  TAV_CONV_PRE_RENDER = 0,          /* object colour space to render space */
  TAV_CONV_PRE_RENDER_OVERRIDE = 1, /* a caller's override CSD to render space */
  TAV_CONV_IN_RENDER = 2,           /* render space of one ticket to that of another */
  TAV_CONV_POST_RENDER = 3,         /* render space to output space */
  TAV_CONV_MISC = 4                 /* a caller's source CSD to a caller's target CSD */
};

/* Gray results. */
enum { TAV_GRAY_NOT_TESTED = 0, TAV_GRAY_FOUND = 1, TAV_GRAY_COLOUR_FOUND = 2 };

/* Destination channels a converter can map named channels onto. */
#define TAV_CONVERTER_CHANNEL_MAP 12

/* The conversion operations.  Every one answers true on success.  Plane arguments are
 * TAV_TC_MAX_PLANES pointers; steps are pixel steps in bits; bit offsets (null: all 0) place
 * the first sample of a plane inside its byte, as planes laid over packed interleaved samples
 * need; attr is the caller's attribute plane or null.  A bitmap operation is told whether
 * source and destination are one bitmap (`in_place`): no road works it out from the pointers
 * it is handed. */
typedef bool (*tav_color_conv_fn)(tav_converter* conv, struct tbc_color* src, struct tbc_color* dst, TER_Instance* err,
                                  int32_t* gray_result);
typedef bool (*tav_named_color_conv_fn)(tav_converter* conv, const char* name, struct tbc_color* dst, uint8_t* found,
                                        int32_t* gray_result, float tint);
typedef bool (*tav_pixseq_bitmap_conv_fn)(tav_converter* conv, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                          int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes,
                                          int32_t attr_bits, int32_t width, int32_t height, int32_t* gray_result,
                                          uint8_t in_place);
typedef bool (*tav_planar_bitmap_conv_fn)(tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                          int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                          const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                          const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                          int32_t attr_bits, int32_t width, int32_t height, int32_t* gray_result,
                                          uint8_t in_place);
typedef bool (*tav_pixseq_scanline_conv_fn)(tav_converter* conv, uint8_t* src, uint8_t* dst, uint8_t* attr,
                                            int32_t src_pixel_bits, int32_t dst_pixel_bits, int32_t attr_bits,
                                            int32_t count, uint8_t* intermediate, int32_t intermediate_pixel_bits,
                                            uint8_t forward, uint8_t* alpha_scratch, uint8_t* gray_mask,
                                            int32_t* gray_result);
typedef bool (*tav_planar_scanline_conv_fn)(tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                            uint8_t* attr, const int32_t* src_steps, const int32_t* dst_steps,
                                            const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                            int32_t attr_bits, int32_t count, uint8_t* const* intermediate_planes,
                                            const int32_t* intermediate_steps, uint8_t forward, uint8_t* alpha_scratch,
                                            uint8_t* gray_mask, int32_t* gray_result);
/* Destroys the converter's transforms, then frees the record. */
typedef bool (*tav_converter_destroy_fn)(tav_cticket* ticket, tav_converter* conv);

/* Every field is zero when the record is allocated.  Every kind carries the whole record; the
 * fields after `instance` are used by pre-render converters only. */
struct tav_converter {
  int32_t kind;                   /* TAV_CONV_* */
  tav_cticket* ticket;            /* the (first) ticket: allocator, error record, instance */
  uint8_t gray_test;              /* the caller asked for grayscale testing */
  float gray_threshold;           /* set only with gray_test or gray_preserve */
  uint8_t gray_preserve;          /* gray input stays gray */
  uint8_t pure_black_process[4];  /* by object type index */
  uint8_t black_preserve[4];      /* only the text entry is ever set, by the pre-render initialiser */
  uint8_t spot_transforms_owned;  /* the spot definition copy owns its transforms */
  spot_color_defn* spot_defn;     /* pre-render only: the converter's copy of the ticket's definition */
  struct tbc_color* spot_colours; /* the copy's colours converted once: [object type index x count + entry]; or null */
  int32_t src_format, dst_format;
  int32_t src_bits, dst_bits;   /* 1, 2, 4, 8, 16 or 32 (float) */
  int32_t src_chans, dst_chans; /* channels of a pixel, alpha included */
  int32_t dst_extra_chans;      /* named channels of the target CSD */
  uint8_t src_alpha, dst_alpha;
  tav_transform* base_transform; /* source to target (or to the RGB stage); null when none is needed */
  /* One transform per source extra channel (named colours, or the one separation transform);
   * `named_count` entries, null with a count of 0.  The roads walk `named_count`, never
   * `src_extra_chans`: a converter whose source carries a tint channel without a transform
   * for it (the override-named kind, a DeviceN source) has no entry to read. */
  tav_transform** named_transforms;
  int32_t named_count;
  tav_transform* override_named_transform;
  struct TransformGamma* gamma_transform; /* owns the object type's gamma table reference */
  /* The gamma transform that the roads run over the source samples before the colour
   * transforms, or null: null when there is no gamma transform and when its table went into
   * the first stage of the colour transforms, which then applies the adjustment itself (running
   * it over the samples as well would apply it twice).  Not owned. */
  const struct TransformGamma* gamma_step;
  struct tav_TransformGrayPreserve* gray_preserve_transform;
  struct tav_TransformBlackPreserve* black_preserve_transform;
  struct transform_rgb2mono* rgb2mono_transform;
  struct transform_device_n* device_n_transform;
  int32_t src_extra_chans; /* DeviceN and named-colour sources: their named channels; override-named
                            * and separation converters: 1 */
  uint8_t named_channel_map[TAV_CONVERTER_CHANNEL_MAP];
  struct tav_attr_mapping_set* attr_mapping;
  tav_color_conv_fn color_conv;
  tav_pixseq_bitmap_conv_fn pixseq_bitmap_conv;
  tav_planar_bitmap_conv_fn planar_bitmap_conv;
  tav_pixseq_scanline_conv_fn pixseq_scanline_conv; /* set on the by-scanline road only */
  tav_planar_scanline_conv_fn planar_scanline_conv; /* set on the by-scanline road only */
  tav_named_color_conv_fn named_color_conv;
  tav_converter_destroy_fn destroy;
  tav_instance* instance;
  /* Pre-render only. */
  int32_t obj_type;   /* 1, 2, 4 or 8, as the caller gave it */
  int32_t obj_family; /* 0..3 */
  uint8_t in_cache;   /* a slot of the ticket's converter cache holds it; under the ticket semaphore */
  int32_t ref_count;  /* holders: the caller, the cache slot, each cache hit; changed atomically only */
};

/* ------------------------------------------------------------------------- */
/* Public operations.                                                        */
/* ------------------------------------------------------------------------- */

/* Drops one reference.  True while references remain (the converter stays for its other
 * holders), and true once the last reference has destroyed it; false for a null converter.
 * `ticket` is the converter's ticket (null: the converter's own). */
TAV_EXPORT bool tav_converter_destroy(tav_cticket* ticket, tav_converter* converter);
/* Converts one colour.  Source and destination may be the same record (in place).  With gray
 * testing the result pointer is required ("Grayscale testing return not provided.", 1, 3) and
 * receives 1 (gray) or 2 (colour).  A source with a bad depth or more values than the record
 * holds is refused (1, 3); a failed conversion records "The color could not be converted"
 * (1, 4) after the reason.  False for a null converter. */
TAV_EXPORT bool tav_convert_color(tav_converter* converter, struct tbc_color* src, struct tbc_color* dst,
                                  int32_t* gray_result);
/* Converts a pixel-interleaved bitmap: `dst` null converts in place (the source rows must then
 * hold the wider of the two rows).  Strides are signed bytes a row; `attr` is an attribute
 * plane of attr_bits bits a pixel (read only with an attribute map).  Refused (1, 3): a null
 * gray result pointer while the converter tests for gray, a negative width or height, a row
 * stride smaller than a row of its side.  A bitmap of no pixels succeeds and, tested, is gray.
 * A failed conversion records "The bitmap could not be converted" (1, 4) after the reason. */
TAV_EXPORT bool tav_convert_bitmap(tav_converter* converter, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                   int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                   int32_t width, int32_t height, int32_t* gray_result);
/* Converts a planar bitmap: TAV_TC_MAX_PLANES plane pointers and pixel steps in bits a side
 * (the colour planes, the extra planes, the alpha plane; a DeviceN source's inks and alpha), each
 * plane starting on a byte, one row stride a side.  Null destination planes (or the source
 * array) convert in place, each plane where it lies.  Refused (1, 3): a null gray result pointer
 * while the converter tests for gray, a negative width or height, more planes than a table
 * holds, in place with another number of planes on the two sides, a missing plane, a step
 * smaller than a sample (or not whole bytes from 8 bits on), a stride smaller than a plane's
 * row, an attribute plane smaller than the bitmap.  A bitmap of no pixels succeeds and, tested,
 * is gray.  A failed conversion records "The color could not be converted" (1, 4) after the
 * reason. */
TAV_EXPORT bool tav_convert_bitmap_planar(tav_converter* converter, uint8_t* const* src_planes,
                                          uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                          const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                          int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                          int32_t* gray_result);
/* The converter's named-colour operation; false for a null converter. */
TAV_EXPORT bool tav_convert_named_color(tav_converter* converter, const char* name, struct tbc_color* dst,
                                        uint8_t* found, int32_t* gray_result, float tint);

/* ------------------------------------------------------------------------- */
/* The set-up every initialiser runs, in this order.                         */
/* ------------------------------------------------------------------------- */

/* The cs formats of both sides (7 for the source with force_other, a separation object; CMY
 * becomes CMY-as-CMYK when the ticket ignores colorimetric data) and the clearing of the gray
 * flags: an XYZ or other target clears both; a profile CMYK target, a ticket with a
 * gray-preserve render CSD or an XYZ or other source clears gray preservation. */
TAV_EXPORT void tav_converter_determine_parameters(tav_cticket* ticket, const CsdPointer* src, const CsdPointer* dst,
                                                   uint8_t force_other, int32_t* src_format, int32_t* dst_format,
                                                   uint8_t* gray_test, uint8_t* gray_preserve);
/* Fills the fields both sides share: channel counts (a DeviceN source counts its base and named
 * channels, an alpha-only source its alpha alone), formats, gray flags and threshold, the text
 * entry of the black-preserve switches (when given), the pure-black processing switches and
 * the instance. */
TAV_EXPORT bool tav_converter_set_common_data(tav_cticket* ticket, uint8_t gray_test, uint8_t gray_preserve,
                                              uint8_t src_alpha, uint8_t dst_alpha, int32_t src_bits, int32_t dst_bits,
                                              const CsdPointer* src, int32_t src_format, const CsdPointer* dst,
                                              int32_t dst_format, uint8_t alpha_only_source, uint8_t device_n_source,
                                              const CsdPointer* device_n_csd, const uint8_t* black_preserve_text,
                                              tav_converter* conv);
/* Refuses (1, 3) a converter whose source or destination colours, extra channels included
 * (and the black added to CMY handled as CMYK), would not fit a colour value record: at most
 * 11 integer channels or 5 float channels besides the alpha.  The source of a DeviceN converter
 * is its process colour at the unpacked depth. */
TAV_EXPORT bool tav_converter_check_color_capacity(const tav_converter* conv);
/* The colour operation: the pre-render one when the text entry of the black-preserve switches
 * is set or the converter holds a spot definition, else the simple one. */
TAV_EXPORT void tav_converter_determine_color_conversion_functions(tav_converter* conv);
/* The bitmap operations: the simple whole-bitmap ones unless something needs work per chunk of
 * a row (then the by-scanline ones with their chunk operations), and the gamma step. */
TAV_EXPORT void tav_determine_bitmap_conversion_functions(tav_converter* conv);

/* Destroys the converter's transforms and frees the record under the allocator semaphore
 * (without it the record stays allocated and the failure is recorded and logged).  The
 * kind-specific destroys only call it. */
TAV_EXPORT bool tav_converter_common_destroy_priv(tav_cticket* ticket, tav_converter* conv);
TAV_EXPORT bool tav_converter_pre_render_destroy_priv(tav_cticket* ticket, tav_converter* conv);
TAV_EXPORT bool tav_converter_pre_render_override_destroy_priv(tav_cticket* ticket, tav_converter* conv);
TAV_EXPORT bool tav_converter_misc_destroy_priv(tav_cticket* ticket, tav_converter* conv);

/* ------------------------------------------------------------------------- */
/* The initialisers.  Each answers true with a converter in *out, or with     */
/* *identical set and no converter when no conversion is needed (the driver   */
/* then copies the data).  Attempts retry with other ignore flags; errors of  */
/* failed attempts stay in the ticket's error record.                        */
/* ------------------------------------------------------------------------- */

struct tav_separation;

TAV_EXPORT bool tav_converter_init_pre_render(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                              struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                              uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t* attr_map,
                                              uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_pre_render_with_ignore_flag(
    tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family, struct tav_separation* separation, int32_t src_bits,
    uint8_t alpha, uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
    tav_converter** out, uint8_t ignore_colorimetric, uint8_t use_alternate, uint8_t use_alternate_input);

TAV_EXPORT bool tav_converter_init_pre_render_override(tav_cticket* ticket, CsdPointer* override_csd, uint32_t obj_type,
                                                       int32_t src_bits, uint8_t alpha, uint8_t premul,
                                                       int32_t dst_bits, uint8_t gray_test, uint8_t named,
                                                       uint8_t device, uint8_t* attr_map, uint8_t* identical,
                                                       tav_converter** out);
TAV_EXPORT bool tav_converter_init_pre_render_override_with_ignore_flag(
    tav_cticket* ticket, CsdPointer* override_csd, uint32_t obj_type, int32_t src_bits, uint8_t alpha, uint8_t premul,
    int32_t dst_bits, uint8_t gray_test, uint8_t named, uint8_t device, uint8_t* attr_map, uint8_t* identical,
    tav_converter** out, uint8_t ignore_colorimetric, uint8_t use_alternate, uint8_t use_alternate_input);

TAV_EXPORT bool tav_converter_init_in_render(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test,
                                             uint8_t* attr_map, uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_in_render_with_ignore_flag(tav_cticket* ticket_a, tav_cticket* ticket_b,
                                                              uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
                                                              tav_converter** out, uint8_t ignore_colorimetric,
                                                              uint8_t use_alternate);

/* Without an output CSD the render space is the output: true with *identical set when the
 * render and output formats are equal, else refused (1, 3). */
TAV_EXPORT bool tav_converter_init_post_render(tav_cticket* ticket, uint8_t gray_test, uint8_t* attr_map,
                                               uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_post_render_with_ignore_flag(tav_cticket* ticket, uint8_t gray_test,
                                                                uint8_t* attr_map, uint8_t* identical,
                                                                tav_converter** out, uint8_t ignore_colorimetric,
                                                                uint8_t use_alternate);

TAV_EXPORT bool tav_converter_init_misc(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd, int32_t src_bits,
                                        uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd, int32_t dst_bits,
                                        uint8_t dst_alpha, uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                                        uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_misc_with_ignore_flag(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd,
                                                         int32_t src_bits, uint8_t src_alpha, uint8_t src_premul,
                                                         CsdPointer* dst_csd, int32_t dst_bits, uint8_t dst_alpha,
                                                         uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                                                         uint8_t* identical, tav_converter** out,
                                                         uint8_t ignore_colorimetric, uint8_t use_alternate,
                                                         uint8_t use_alternate_input);

#ifdef __cplusplus
}
#endif

#endif
