// Separation transforms: a named colourant, or an alternate colour, as a named transform array
// of one entry.
#include "tav-converter/tav-transform/tav_transform_separation.h"

#include <cstring>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

// Turns a separation into a single tint transform by describing its source space in a CSD on the
// stack, filled in by one of two roads. With a name, the CSD becomes one named channel and the
// named-transform builder makes the whole array. Without one, it becomes a device space, the
// alternate colour is converted once through a temporary base transform, and the result is wrapped
// as a constant-colour transform in an array allocated here. Both roads must pass the CSD through
// validation before building from it.
#define SEPARATION_PATH "tav-kv/tav-converter/tav-transform/tav-transform-separation"

namespace {

// Channels of a device format with channels of its own; 0 for none and unknown formats.
int format_channels(int32_t format) {
  // The 0 for every other format is what makes valid_colour refuse it.
  switch (format) {
    case TAV_CSD_TNC_RGB:
    case TAV_CSD_TNC_BGR:
      return 3;
    case TAV_CSD_TNC_GRAY:
    case TAV_CSD_TNC_K:
      return 1;
    case TAV_CSD_TNC_CMYK:
    case TAV_CSD_TNC_YMCK:
      return 4;
    default:
      return 0;
  }
}

// The value count includes alpha: a CMYK colour with alpha needs count 5, since 5 - 1 = 4. Without
// the channels > 0 test, an empty colour in an unknown format would match as 0 == 0.
bool valid_colour(const tbc_color& c, int channels) {
  if (c.has_alpha > 1 || !((c.bits >= 1 && c.bits <= 16) || c.bits == TBC_FLOAT_BITS)) return false;
  return channels > 0 && c.count - c.has_alpha == channels;
}

// Validates the temporary CSD: false (recorded) when it cannot be used.
bool usable(tav_cticket* t, CsdPointer* csd) {
  uint8_t valid = 0;
  // A failed call and an invalid CSD are separate outcomes; only the second gets its message here.
  if (!tav_validate_csd(t->instance, csd, t->err, &valid)) return false;
  if (valid) return true;
  TAV_ERROR(t->err, 1, 4, SEPARATION_PATH, "Invalid separation colour space.");
  return false;
}

// The alternate colour converted into the render space, as a constant-colour transform.
bool alternate(tav_cticket* t, const tav_separation* s, CsdPointer* csd, uint32_t intent, CsdPointer* render,
               int32_t render_format, CsdPointer* sim, int32_t sim_intent, int32_t src_depth, int32_t dst_depth,
               uint8_t dst_alpha, tav_transform** out) {
  Csd& d = *csd->cp_Csd;
  tbc_color alt = s->alt_color;
  const int channels = format_channels(s->alt_format);
  // Checked first, so the channel count stored below is 1, 3 or 4 and the colour has exactly that
  // many values.
  if (!valid_colour(alt, channels)) {
    TAV_ERROR(t->err, 1, 3, SEPARATION_PATH, "Separation alternate colour does not match its colour space");
    return false;
  }
  d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  d.csd_TncFormat = uint32_t(s->alt_format);
  d.csd_NumBaseChans = uint8_t(channels);
  if (!usable(t, csd)) return false;
  tav_transform* base = nullptr;
  // The source depth and alpha are the alternate colour's own, not src_depth, which describes the
  // tints. The format word is read only after validation, as nothing here sets it.
  if (!tav_transform_create_base(t, csd, nullptr, csd->cp_Format & TAV_CS_FORMAT_MASK, alt.bits, alt.has_alpha, 0,
                                 intent, render, nullptr, uint32_t(render_format), dst_depth, dst_alpha,
                                 tav_cticket_build_settings(t).render_premul, sim, sim_intent, 0, 0, 1, 1, &base))
    return false;
  tbc_color colour{};
  // The outcome is kept so that the temporary transform is freed on success and failure alike.
  const bool converted = tav_transform_color(base, &alt, &colour);
  tav_transform_destroy(t, base);
  if (!converted) {
    TAV_ERROR(t->err, 1, 4, SEPARATION_PATH, "Could not transform separation color to render color space.");
    return false;
  }
  // The tints are read at the working depth, as every road reads them.
  return tav_named_transform_from_colour(t, TAV_TRANSFORM_KIND_BASE, "-", &colour, src_depth, 0, 0, 1, render,
                                         render_format, dst_depth, dst_alpha,
                                         "Could not allocate separation transform.", out);
}

}  // namespace

extern "C" bool tav_transform_create_separation(tav_cticket* t, const tav_separation* s, uint32_t intent,
                                                CsdPointer* sim, int32_t sim_intent, int32_t src_depth,
                                                int32_t dst_depth, uint8_t dst_alpha, tav_converter* c,
                                                tav_transform*** out) {
  if (!t || !t->instance) return false;
  CsdPointer* render = tav_resolve_csd(t->render_csd, 0);
  if (!s || !c || !out || !render || !render->cp_Csd) {
    TAV_ERROR(t->err, 1, 3, SEPARATION_PATH, "Separation transform has no separation or render space");
    return false;
  }
  const int32_t render_format = int32_t(render->cp_Format & TAV_CS_FORMAT_MASK);
  Csd d{};
  CsdPointer csd{};
  csd.cp_Csd = &d;
  d.csd_DefaultIntent = intent;
  // A name takes precedence: the alternate colour and its format are then not even checked.
  if (s->name) {
    d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
    d.csd_NumNamedChans = 1;
    // The name is borrowed, not copied, so the separation must outlive this call.
    csd.cp_ChannelNames[0] = s->name;
    return usable(t, &csd) &&
           tav_named_transforms_create_filenames(t, &csd, render, render_format, intent, src_depth, dst_depth,
                                                 dst_alpha, tav_cticket_build_settings(t).render_premul, sim,
                                                 sim_intent, 0, 1, c->named_channel_map, out);
  }
  tav_transform* x = nullptr;
  if (!alternate(t, s, &csd, intent, render, render_format, sim, sim_intent, src_depth, dst_depth, dst_alpha, &x))
    return false;
  tav_instance* inst = t->instance;
  auto** array = static_cast<tav_transform**>(
      tav_memory_calloc(t->allocator, inst->os, t->err, inst->log, sizeof(tav_transform*)));
  if (!array) {
    TAV_ERROR(t->err, 1, 1, SEPARATION_PATH, "Could not allocate named transforms array for separation transform");
    // No array holds the finished transform yet, so it has to be destroyed here or it would leak.
    tav_transform_destroy(t, x);
    return false;
  }
  array[0] = x;
  *out = array;
  return true;
}
