/* The colour road of a converter: its colour operations and its named-colour operation.
 *
 * Not available yet: each operation records that it is not and answers false. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_COLOR_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_COLOR_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The colour operation of every kind: gamma, base transform, gray tests, RGB-to-gray. */
bool tav_simple_color_conversion(tav_converter* conv, struct tbc_color* src, struct tbc_color* dst, TER_Instance* err,
                                 int32_t* gray_result);
/* The pre-render one, with spot colours and pure-black preservation. */
bool tav_pre_render_color_conversion(tav_converter* conv, struct tbc_color* src, struct tbc_color* dst,
                                     TER_Instance* err, int32_t* gray_result);
/* The named-colour operation of every kind. */
bool tav_converter_convert_named_color(tav_converter* conv, const char* name, struct tbc_color* dst, uint8_t* found,
                                       int32_t* gray_result, float tint);

#ifdef __cplusplus
}
#endif

#endif
