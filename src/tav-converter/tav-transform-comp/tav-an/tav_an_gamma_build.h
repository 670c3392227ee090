/* The pre-gamma sRGB table of a colour ticket: the sRGB decoding curve applied after a power,
 * so that the analytical conversion of an sRGB source takes the ticket's RGB gamma adjustment
 * as its own source decoding. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_GAMMA_BUILD_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_GAMMA_BUILD_H

#include <stdbool.h>
#include <stdint.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gamma_table gamma_table;

/* Whether a power can be made into table entries: finite and above zero. */
bool tav_an_gamma_power_usable(float power);

/* Fills both curves of a ticket's gamma table: entry i of the 8-bit curve is the sRGB decoding
 * of (i / 255)^power scaled to 255, entry i of the 16-bit curve that of (i / 4095)^power scaled
 * to 65535.  The holder count is not touched.  A power that is not usable leaves the table as
 * it is: callers refuse such a power before they get here. */
TAV_EXPORT void tav_build_pre_gamma_srgb_table(gamma_table* table, float power);

/* Lends a ticket's pre-gamma sRGB table to the first component of a transform: when that
 * component is analytical with an sRGB source it takes the table as its source decoding and
 * `attached` is set; otherwise (no transform, no first component, another kind or source, no
 * table) nothing changes and `attached` is cleared.  The component borrows the table: the gamma
 * transform that offered it holds the reference. */
TAV_EXPORT void tav_set_pre_gamma_srgb_table(struct tav_transform* transform, const gamma_table* table,
                                             uint8_t* attached);

#ifdef __cplusplus
}
#endif

#endif
