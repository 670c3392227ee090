/* The component chain builder: fills a new base transform with the one to three components
 * that convert from a source CSD and encoding to a target one, and sizes its buffers.
 *
 * The chain follows the two CSD types.  ICC profiles meet through the engine (a colorimetric
 * component); analytical spaces are computed (analytical components); device spaces without
 * colorimetry use a non-colorimetric component; CIE LUT sets a CIE LUT component; depth,
 * alpha and premultiply changes that no other stage makes go to an n-channel component.  Where
 * an engine stage meets another kind the chain passes through XYZ at 16 bits coded at half
 * scale (1.0 at 0x8000).  Into the engine that is XYZ relative to the white point of the
 * profile concerned, through private copies of the in-built XYZ D50 CSDs that carry it (the
 * copies are destroyed before the builder returns); out of the engine, and out of a CIE LUT
 * stage into an analytical one, it is XYZ relative to D50, which the analytical stage reads
 * whole (it reads no channel above 1.0, and a D65 white has Z = 1.089).
 *
 * Alpha: every stage takes the source's alpha; every stage but the last gives it, the last
 * gives the target's.  A premultiplied source through a chain of several stages is
 * unpremultiplied by the first stage and premultiplied again to the target's mode by the last,
 * so no non-linear step (gamma tables, lookup tables, the engine) sees premultiplied values;
 * where the engine would stand at either end an n-channel stage does it in its place.
 *
 * Buffers: every stage but the last writes a buffer or the destination that holds its output.
 * int_bits_per_pixel is at least the widest encoding any stage reads or writes, and a chain
 * whose intermediate encoding is wider than its destination asks for a buffer (needs_buffer).
 * Every chain of two or more stages has has_intermediate set, so planar bitmaps never hold an
 * intermediate encoding in the destination's planes.
 *
 * Not built here: named-colour profiles, named-channel (separation and spot) spaces and
 * DeviceN spaces are refused (codes 1,4): named transforms, separations and the DeviceN
 * transform convert them. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_COMPONENTS_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_COMPONENTS_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The arguments of tav_transform_create_base, with the transform to fill after the ticket.
 * Dispatches on the source CSD type (profiles, analytical, non-colorimetric, CIE LUT).  The
 * transform comes in empty.  False with the reason in the ticket's error record and the
 * transform empty again: every component made on the way has been destroyed. */
TAV_EXPORT bool tav_transform_create_components(tav_cticket* ticket, tav_transform* transform, CsdPointer* src_csd,
                                                const uint8_t* src_id, uint32_t src_cs_format, int32_t src_depth,
                                                uint8_t src_alpha, uint8_t src_premul, uint32_t intent,
                                                CsdPointer* dst_csd, const uint8_t* dst_id, uint32_t dst_cs_format,
                                                int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                                CsdPointer* sim_csd, int32_t sim_intent, uint8_t extra_hints,
                                                uint8_t reserved1, uint8_t reserved2, uint8_t borrow_lut);

/* The four builders behind the dispatch, by source type.  Same contract as above; the
 * colorimetric one takes the ticket's illuminant profile slot (or null) in place of the
 * borrow-LUT flag, which only the CIE LUT builder reads. */
TAV_EXPORT bool tav_base_transform_colorimetric_create(tav_cticket* ticket, tav_transform* transform,
                                                       CsdPointer* src_csd, const uint8_t* src_id,
                                                       uint32_t src_cs_format, int32_t src_depth, uint8_t src_alpha,
                                                       uint8_t src_premul, uint32_t intent, CsdPointer* dst_csd,
                                                       const uint8_t* dst_id, uint32_t dst_cs_format, int32_t dst_depth,
                                                       uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                                       int32_t sim_intent, uint8_t extra_hints, uint8_t reserved1,
                                                       void** illum_slot, uint8_t reserved2);
TAV_EXPORT bool tav_base_transform_analytical_create(tav_cticket* ticket, tav_transform* transform, CsdPointer* src_csd,
                                                     int32_t src_depth, uint8_t src_alpha, uint8_t src_premul,
                                                     uint32_t intent, CsdPointer* dst_csd, const uint8_t* dst_id,
                                                     uint32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha,
                                                     uint8_t dst_premul, CsdPointer* sim_csd, int32_t sim_intent,
                                                     uint8_t extra_hints, uint8_t reserved1, uint8_t reserved2);
TAV_EXPORT bool tav_base_transform_non_colorimetric_create(tav_cticket* ticket, tav_transform* transform,
                                                           CsdPointer* src_csd, int32_t src_depth, uint8_t src_alpha,
                                                           uint8_t src_premul, uint32_t intent, CsdPointer* dst_csd,
                                                           const uint8_t* dst_id, uint32_t dst_cs_format,
                                                           int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                                           CsdPointer* sim_csd, int32_t sim_intent, uint8_t extra_hints,
                                                           uint8_t reserved1, uint8_t reserved2);
TAV_EXPORT bool tav_base_transform_cielut_create(tav_cticket* ticket, tav_transform* transform, CsdPointer* src_csd,
                                                 int32_t src_depth, uint8_t src_alpha, uint8_t src_premul,
                                                 uint32_t intent, CsdPointer* dst_csd, const uint8_t* dst_id,
                                                 uint32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha,
                                                 uint8_t dst_premul, CsdPointer* sim_csd, int32_t sim_intent,
                                                 uint8_t extra_hints, uint8_t reserved1, uint8_t reserved2,
                                                 uint8_t borrow_lut);

/* The white point of a profile CSD as the engine reports it: its private information (from
 * version 0x01050000 on), else its 'wtpt' tag, else its header illuminant; s15Fixed16 values
 * divided by 65536.  False when the profile cannot be opened or queried. */
TAV_EXPORT bool tav_get_colorimetric_csd_white_point(tav_instance* inst, CsdPointer* csd, float* x, float* y, float* z);
/* Writes a white point into a library-owned copy of the in-built XYZ D50 profile CSD: three
 * big-endian s15Fixed16 values (value x 65536, truncated toward zero, saturated) in the
 * image's last 12 bytes, and forgets the copy's cached profile id, which the old bytes gave.
 * `written` receives 1 when the bytes were written.  False, with nothing written, for a CSD
 * that is not such a copy. */
TAV_EXPORT bool tav_colorimetric_csd_white_point_set(tav_instance* inst, CsdPointer* csd, uint8_t* written, float x,
                                                     float y, float z);
/* True when a profile source of cs format `src_cs_format` reaches a non-colorimetric target
 * by a format change alone: RGB to TNC_RGB, CMYK or CMY-as-CMYK to TNC_CMYK. */
TAV_EXPORT bool tav_colorimetirc_is_unnecessary(const CsdPointer* dst_csd, uint32_t src_cs_format);

#ifdef __cplusplus
}
#endif

#endif
