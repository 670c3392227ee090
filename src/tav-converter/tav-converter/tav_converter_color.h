/* The colour road of a converter: its colour operations and its named-colour operation.
 *
 * A colour operation converts one colour: unless source and destination are the same record,
 * the destination first gets the black of the destination format (with the source alpha at
 * the destination depth); then the gamma adjustment, the colour transform, gray preservation
 * and the gray test, and the RGB-to-gray step.  The gray tests and adjustments follow the
 * rules of the bitmap roads where the non-colorimetric colour tests know no rule (CMY, Lab).
 *
 * Named colourants: after the colour operation the destination's extra channels are cleared,
 * each named transform of the converter adds its tinted colour into the colour channels or
 * copies its tint into the target channel of its name, and a gray test, when asked for, looks
 * at the result.  A source of no colour channels starts from no colour (zero in every channel)
 * with its alpha: the named colours alone make the destination.
 *
 * The named-colour operation answers a full colour name: a render colourant of that name at
 * full tint, else (pre-render converters) the colour the ticket's named-colour profiles hold
 * under its root, converted into the render space, or (pre-render override converters) the
 * colour the override profile holds; then tinted, gray-tested and given a full alpha. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_COLOR_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_COLOR_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The colour operation of every kind: gamma, base transform, gray tests, RGB-to-gray.  The
 * error record is the ticket's. */
bool tav_simple_color_conversion(tav_converter* conv, struct tbc_color* src, struct tbc_color* dst, TER_Instance* err,
                                 int32_t* gray_result);
/* The pre-render one, with spot colours and pure-black preservation of text, whose gray
 * settings are the gray-preserve record's.  A source colour of the spot table's key depth whose
 * first samples equal a key (the first such entry) becomes that entry's colour through the
 * converter's spot transform of its object type, with the source's alpha, and is gray-tested
 * as it comes out (never made neutral); then the RGB-to-gray step, as for any colour. */
bool tav_pre_render_color_conversion(tav_converter* conv, struct tbc_color* src, struct tbc_color* dst,
                                     TER_Instance* err, int32_t* gray_result);
/* The named-colour operation of every kind: true with found = 0 and a cleared destination for a
 * name no profile holds.  "Colour name is invalid." (1, 3) for a name that does not split into
 * prefix, root and suffix; "Invalid converter type." (1, 3) for the kinds that hold no named
 * colours. */
bool tav_converter_convert_named_color(tav_converter* conv, const char* name, struct tbc_color* dst, uint8_t* found,
                                       int32_t* gray_result, float tint);

#ifdef __cplusplus
}
#endif

#endif
