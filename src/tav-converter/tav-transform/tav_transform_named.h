/* Colour names, named-colour profiles and named transforms.
 *
 * A full colour name is three parts separated by white space (tab, line feed, vertical tab,
 * form feed, carriage return, space; NUL is not white space): a prefix word, a root of one or
 * more words and a suffix word.  A named-colour profile declares the prefix and suffix of its
 * names and holds a PCS value and a device value under each root; a name is looked up by its
 * root in the ticket's profiles whose prefix and suffix equal its own, in list order.  Every
 * name, prefix, root and suffix lives in a 32-byte buffer, NUL-padded.
 *
 * Named transforms turn named colourants into a target space:
 * - a constant-colour transform (kind 2, one TAV_TCT_NAMED component) holds the colour found
 *   under a root, converted once into the target;
 * - a simple-named transform (kind 0, one TAV_TCT_SIMPLE_NAMED component) copies a source
 *   colourant into the target's named channel of the same name;
 * - an override transform (kind 2) answers names from a named-colour profile through its first
 *   component and converts the answer into the target with the components after it.
 * A named transform array holds one transform per source named channel, in their order; it and
 * its transforms belong to the converter.
 *
 * The runners push rows through an array.  Pixels hold their colour samples, then their extra
 * (named) samples, then the alpha, on both layouts (one plane a sample on the planar one):
 * without a colour already converted into the destination, its colour samples start at zero
 * and its alpha comes from the source (opaque without one); every destination extra channel no
 * simple-named copy feeds is cleared; then each constant colour, tinted by its source channel,
 * is added into the colour samples and each copy writes its channel.  This is the colour road's
 * rule, so a pixel comes out as the colour of the same values does.  Source samples are read
 * before any destination sample of their block is written, so the destination may be the source
 * itself when both have pixels of one size.
 *
 * Engine statuses 1160 (no named colours in the profile) and 1550 (the name is not in it) both
 * mean "not in this profile". */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_NAMED_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_NAMED_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-csd/tav_named_profile.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tbc_color;

/* The legacy (ICC version 2) 16-bit Lab value v in the PCS encoding the engine takes:
 * min(65535, floor(v x 257 / 256)), so 0x8000 becomes 0x8080 and 0xFF00 and above 0xFFFF.  The
 * library passes L*, a* and b* through it. */
TAV_EXPORT extern const uint16_t tav_legacy_to_pcs_lab[65536];

/* PCS and device kinds of a look-up. */
enum { TAV_NAMED_PCS_LAB = 0, TAV_NAMED_PCS_XYZ = 1 };
enum { TAV_NAMED_DEVICE_RGB = 1, TAV_NAMED_DEVICE_CMYK = 2 };

/* Splits a full name into its three parts (32-byte outputs, cleared first).  False, with the
 * outputs empty, for a name of 32 characters or more or of fewer than three words. */
TAV_EXPORT bool tav_strip_full_name_prefix_suffix(const char* name, char* root, char* prefix, char* suffix);

/* Looks one root up in one profile.  True when the look-up ran: found = 1 with the PCS colour
 * (3 values at 16 bits: Lab in the PCS encoding, or XYZ with 1.0 at 0x8000) and its kind, and
 * the device colour (RGB or CMYK with its kind, or 5 to 10 values with the kind left as it was);
 * found = 0 when the profile lacks the root, and for a root of 32 characters or more, which no
 * profile can hold.  False, with nothing recorded, when the profile cannot be opened or read,
 * the engine fails, or its PCS or device space is one the library cannot express (Lab and gray
 * device spaces among them).  Every profile opened is closed. */
TAV_EXPORT bool tav_named_color_init(tav_instance* inst, kcsProfileDescriptor* desc, const char* root,
                                     int32_t* pcs_kind, int32_t* device_kind, uint8_t* found, struct tbc_color* pcs,
                                     struct tbc_color* device);

/* A constant-colour transform for a root found in one profile, converted into the target (its
 * device value when use_device is set and its device space is the target's cs format, else its
 * PCS value).  The source depth, channel index and base and named counts say where the tint of
 * each pixel lies (the colour road passes its source depth and 0, 0, 0).  True with found = 1
 * and the transform in *out, or with found = 0 and nothing stored; false with the reason in the
 * ticket's error record and nothing left allocated.  A target of more channels than a colour
 * value of its depth holds is refused (1, 3). */
TAV_EXPORT bool tav_named_transform_create_kcs_pd(tav_cticket* ticket, kcsProfileDescriptor* desc, uint8_t use_device,
                                                  const char* root, int32_t src_depth, uint8_t src_channel,
                                                  int32_t src_base_chans, int32_t src_named_chans, CsdPointer* dst_csd,
                                                  int32_t dst_cs_format, uint32_t intent, int32_t dst_depth,
                                                  uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                                  int32_t sim_intent, uint8_t option_a, uint8_t option_b,
                                                  uint8_t* found, tav_transform** out);
/* The same for a profile file: a path of 256 characters or more is refused ("Named profile
 * filename was too long for Kolvex.", 1, 4); the target is resolved to its alternate when its
 * format word says so. */
TAV_EXPORT bool tav_named_transform_create_filename(tav_cticket* ticket, const char* path, uint8_t use_device,
                                                    const char* root, int32_t src_depth, uint8_t src_channel,
                                                    int32_t src_base_chans, int32_t src_named_chans,
                                                    CsdPointer* dst_csd, int32_t dst_cs_format, uint32_t intent,
                                                    int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                                    CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a,
                                                    uint8_t option_b, uint8_t* found, tav_transform** out);

/* A constant-colour transform (kind `kind`, one TAV_TCT_NAMED component) for a colour already in
 * the target's format: its value count becomes the target's base + named channels (+1 with the
 * target's alpha) and its named-channel values 0.  `failure` is recorded (1, 1) when the record
 * cannot be had; false with nothing left allocated. */
TAV_EXPORT bool tav_named_transform_from_colour(tav_cticket* ticket, uint32_t kind, const char* name,
                                                const struct tbc_color* colour, int32_t src_depth, uint8_t src_channel,
                                                int32_t src_base_chans, int32_t src_named_chans,
                                                const CsdPointer* dst_csd, int32_t dst_cs_format, int32_t dst_depth,
                                                uint8_t dst_alpha, const char* failure, tav_transform** out);

/* The components that convert a 16-bit value into the target: a device value (use_device) of
 * the target's channels, or a PCS value of the kind.  Both outputs are cleared first and hold
 * zero, one or two components in order of application.  False with the reason in the ticket's
 * error record and no component left. */
TAV_EXPORT bool tav_named_transform_complete(tav_cticket* ticket, int32_t in_depth, CsdPointer* dst_csd,
                                             int32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha,
                                             uint8_t dst_premul, uint32_t intent, CsdPointer* sim_csd,
                                             int32_t sim_intent, uint8_t option_a, uint8_t option_b, uint8_t use_device,
                                             int32_t pcs_kind, tav_transform_comp** out1, tav_transform_comp** out2);

/* One transform per named channel of the source CSD (in their order) into the target: a copy
 * into a target channel of the same name when there is no simulation (setting that channel's
 * byte of channel_map), else the colour found under the channel's root in the ticket's
 * profiles.  False with the reason in the ticket's error record, nothing left allocated and
 * channel_map as it was. */
TAV_EXPORT bool tav_named_transforms_create_filenames(tav_cticket* ticket, CsdPointer* src_csd, CsdPointer* dst_csd,
                                                      int32_t dst_cs_format, uint32_t intent, int32_t src_depth,
                                                      int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                                      CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a,
                                                      uint8_t option_b, uint8_t* channel_map, tav_transform*** out);
/* A simple-named transform for source channel `src_channel` (0-based) when the target has a
 * named channel of that name (its byte of channel_map set), or NULL when it has none (true).
 * False, with nothing left allocated, when the transform cannot be made. */
TAV_EXPORT bool tav_transform_simple_named_attempt_create(tav_cticket* ticket, const char* name, uint8_t src_channel,
                                                          CsdPointer* src_csd, int32_t src_depth, CsdPointer* dst_csd,
                                                          int32_t dst_depth, uint8_t* channel_map, tav_transform** out);
/* The named transform of an override CSD that is itself a named-colour profile: its colour
 * names answered from that profile, converted into the target.  Device values are answered only
 * when use_device is set and the profile's device space is the target's cs format (RGB or
 * CMYK); otherwise the PCS values.  False with the reason in the ticket's error record. */
TAV_EXPORT bool tav_named_transform_create_override_csd(tav_cticket* ticket, CsdPointer* override_csd,
                                                        CsdPointer* dst_csd, int32_t dst_cs_format, uint32_t intent,
                                                        int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                                        CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a,
                                                        uint8_t option_b, uint8_t use_device, tav_transform** out);
/* A colour name through a named transform: the first component answers it, the others convert
 * a found colour in place.  False when a component fails or lacks the operation. */
TAV_EXPORT bool tav_transform_named_color(const tav_transform* transform, const char* name, struct tbc_color* out,
                                          uint8_t* found);

/* The pixels the runners read and write (see the head): depths, colour channels without the
 * alpha, the destination's extra channels, the alpha flags, and whether the destination's colour
 * samples already hold a converted colour (the named colours then add to it, and its alpha
 * stays as written). */
typedef struct tav_named_pixels {
  int32_t src_bits, src_colour_chans;
  uint8_t src_alpha;
  int32_t dst_bits, dst_colour_chans, dst_extra_chans;
  uint8_t dst_alpha;
  uint8_t dst_converted;
} tav_named_pixels;

/* One pixel-interleaved row of pixel_count pixels from bit src_bit_offset of src and
 * dst_bit_offset of dst, through `count` transforms (one per source extra channel).  The alpha
 * buffer is not needed.  False when a transform is not a named one or a depth is not served. */
TAV_EXPORT bool tav_transform_named_pixseq_buffer(tav_transform* const* array, uint8_t* src, uint8_t* dst,
                                                  uint8_t* alpha_buffer, int32_t src_bit_offset, int32_t dst_bit_offset,
                                                  int32_t count, const tav_named_pixels* px, int32_t pixel_count);
/* The planar twin: TAV_TC_MAX_PLANES plane pointers, start bits (null: 0) and steps in bits a
 * side, planes in the order of a pixel's samples. */
TAV_EXPORT bool tav_transform_named_planar_buffer(tav_transform* const* array, uint8_t* const* src_planes,
                                                  const int32_t* src_bit_offsets, const int32_t* src_strides,
                                                  uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                                  const int32_t* dst_strides, uint8_t* alpha_buffer, int32_t count,
                                                  const tav_named_pixels* px, int32_t pixel_count);

/* The colour road's step for one colour: `src` holds the source's colour channels, then its
 * extra channels (tints), at its own depth; `dst` holds the converted colour with the target's
 * extra channels after its colour channels, all cleared.  Each constant colour, tinted, is added
 * to dst's channels; each copy writes its channel.  False when a transform is not a named one or
 * a component fails; what was written stays. */
TAV_EXPORT bool tav_transform_named_colour_channels(tav_transform* const* array, int32_t count,
                                                    const struct tbc_color* src, int32_t src_colour_chans,
                                                    struct tbc_color* dst);

/* Destroys `count` transforms of an array (null entries skipped) and frees the array under the
 * allocator semaphore.  A null array is ignored. */
TAV_EXPORT void tav_named_transforms_destroy(tav_cticket* ticket, tav_transform** array, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
