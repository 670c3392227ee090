/* Gray and black handling of a converter: the gray-preserve record (gray detection and gray
 * adjustment of the output), the black-preserve record (pure-black preservation of text) and
 * the four pure-black processing switches.
 *
 * Both records begin with a whole tav_transform of which only `kind` is set.  They hold
 * settings only: the converters' roads do the work with them.  They are made when a converter
 * builds its transforms, never change, and are freed with the converter's other transforms. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_PRESERVE_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_PRESERVE_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats are cs formats 0..8 (8: CMY handled as CMYK); the "second stage" is the converter's
 * output, or the RGB stage ahead of an RGB-to-gray conversion. */
typedef struct tav_TransformGrayPreserve {
  tav_transform base;      /* kind 5 */
  int32_t src_format;      /* cs format of the source */
  int32_t dst_format;      /* cs format of the second stage */
  int32_t src_bits;        /* source depth */
  int32_t dst_bits;        /* second-stage depth */
  int32_t dst_chans;       /* second-stage channels a pixel */
  int32_t dst_extra_chans; /* second-stage extra (named) channels a pixel */
  uint8_t gray_preserve;   /* gray input stays gray on output */
  uint8_t gray_test;       /* the caller wants the gray-detection result */
  float gray_threshold;    /* largest channel difference still gray, a fraction of full scale */
} tav_TransformGrayPreserve;

typedef struct tav_TransformBlackPreserve {
  tav_transform base;       /* kind 6 */
  tav_converter* converter; /* the converter that owns the record */
  int32_t obj_type;         /* 1 text, 2 line, 4 graphics, 8 image */
  int32_t src_format;
  int32_t dst_format;
  int32_t src_bits;
  int32_t dst_bits;
  int32_t dst_chans;
  int32_t dst_extra_chans;
  uint8_t dst_alpha; /* the second stage carries alpha */
  uint8_t active;    /* preservation is on; the colour road applies it to text only */
  uint8_t gray_test;
} tav_TransformBlackPreserve;

/* Each allocates its record zeroed under the allocator semaphore from the ticket's allocator
 * record, stores the kind and every argument, and answers true with the record in out.  On an
 * allocation failure (after the memory guard's own codes 4, 2 when the semaphore was the cause)
 * the gray-preserve record records "tav_TransformGrayPreserve could not be allocated" and the
 * black-preserve record "tav_TransformBlackPreserve could not be allocated" (1, 1) in the
 * ticket's error record; false, out untouched. */
TAV_EXPORT bool tav_transform_create_gray_preserve(tav_cticket* ticket, int32_t src_format, int32_t dst_format,
                                                   int32_t src_bits, int32_t dst_bits, int32_t dst_chans,
                                                   int32_t dst_extra_chans, uint8_t gray_preserve, uint8_t gray_test,
                                                   float gray_threshold, tav_TransformGrayPreserve** out);
TAV_EXPORT bool tav_transform_create_black_preserve(tav_cticket* ticket, tav_converter* converter, uint8_t active,
                                                    int32_t obj_type, int32_t src_format, int32_t dst_format,
                                                    int32_t src_bits, int32_t dst_bits, int32_t dst_chans,
                                                    int32_t dst_extra_chans, uint8_t dst_alpha, uint8_t gray_test,
                                                    tav_TransformBlackPreserve** out);
/* Free a record under the allocator semaphore; without the semaphore the record stays
 * allocated and the memory guard records and logs the failure.  NULL is ignored. */
TAV_EXPORT void tav_transform_destroy_gray_preserve(tav_cticket* ticket, tav_TransformGrayPreserve* record);
TAV_EXPORT void tav_transform_destroy_black_preserve(tav_cticket* ticket, tav_TransformBlackPreserve* record);

/* The pure-black processing switches of a converter, by object type index (text, line,
 * graphics, image): clear unless the destination cs format is CMYK (2); then the ticket's CMYK
 * switches for a CMYK (2) or CMY-as-CMYK (8) source, its RGB switches for an RGB (1) source,
 * and clear for any other.  With a CMYK destination a source cs format outside 0..8 is refused
 * (1, 3) with the switches clear; with any other destination the source is not looked at. */
TAV_EXPORT bool tav_transform_set_pure_black_process(tav_cticket* ticket, int32_t src_format, int32_t dst_format,
                                                     uint8_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
