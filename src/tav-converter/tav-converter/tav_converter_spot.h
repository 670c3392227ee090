// The spot step of a pre-render converter, one rule for the colour road and every bitmap road.
//
// A spot table applies to source colours of its key depth only.  The first key samples of the
// source (three for an RGB-keyed table, four for a CMYK-keyed one) are taken as codes at that
// depth (float samples, key depth 32, as 16-bit codes through the saturating narrowing the
// non-colorimetric core uses) and the first entry whose key equals them wins.  Its colour goes
// through the converter's spot transform of the object type (none where the table does not
// apply to that type: the colour is then converted as any other) into the converter's target,
// with the source's alpha: exactly as it is when the target is not premultiplied.
//
// A converter converts the colours of a table of at most kConvertedOnce entries once, when it
// is built, into an opaque target colour per object type and entry (premultiplied targets, whose
// colours depend on the alpha, excepted); the roads then only copy a colour and set its alpha.
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_SPOT_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_SPOT_H

#include <cstdint>

#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_error.h"
#include "tuvo/tbc.h"

namespace tav_spot {

// A source sample of depth D as a key code.
template <int D>
uint16_t code(tav_gray::value_t<D> v) {
  if constexpr (D == 32)
    return static_cast<uint16_t>(tnc::sat_f2i(v * tnc::kF2U16, 65535));
  else
    return static_cast<uint16_t>(v);
}

constexpr uint32_t kConvertedOnce = 4096;

// The colours of the converter's table converted once (c->spot_colours), when its size and
// target allow; false with the reason recorded in the ticket's record.
bool convert_once(tav_cticket* t, tav_converter* c);

// The replacement of a source colour whose key is `key`: 1 with the colour in out, 0 when no
// entry (or no transform of the object type) stands for it, -1 when the transform failed
// (recorded at `path`).  `alpha_of` carries the source alpha (a colour without alpha is
// opaque).
inline int replace(const tav_converter* c, int32_t obj_type, const uint16_t* key, const tbc_color& alpha_of,
                   tbc_color* out, const char* path) {
  const spot_color_defn* d = c->spot_defn;
  uint32_t index = 0;
  if (obj_type < 0 || !tav_object_type_to_index(uint32_t(obj_type), &index) || !d->transforms[index]) return 0;
  const uint16_t* entry = tav_spot_match(d, key);
  if (!entry) return 0;
  if (c->spot_colours) {
    const size_t i = size_t(entry - d->entries) / (tav_spot_entry_bytes(d->type) / 2);
    *out = c->spot_colours[index * d->count + i];
    if (out->has_alpha) tav_gray::set_alpha(&alpha_of, out->bits, out);
    return 1;
  }
  tbc_color alpha16{};
  tav_gray::set_alpha(&alpha_of, 16, &alpha16);
  if (!tav_spot_replace(d, index, entry, alpha16.v[0], out)) {
    TAV_ERROR(c->ticket->err, 1, 4, path, "Spot colour transform failed.");
    return -1;
  }
  // Pre-render converters target the ticket's render premultiply mode.
  if (out->has_alpha && !c->ticket->settings.render_premul) tav_gray::set_alpha(&alpha_of, out->bits, out);
  return 1;
}

// What a bitmap road needs of a converter's table for one chunk: whether it applies to the
// source depth at all, the key values, and for each of the 256 values of a code's low 8 bits
// whether some entry's first key sample (bit 0) and second key sample (bit 1) has them, which
// turns most pixels away after a look or two without a branch between the looks.
struct Keys {
  const spot_color_defn* d = nullptr;
  uint32_t n = 0;
  uint8_t low[256] = {};
  explicit Keys(const tav_converter* c) {
    const spot_color_defn* s = c->spot_defn;
    if (!s || s->key_bit_depth != uint32_t(c->src_bits) ||
        c->src_chans - c->src_alpha < int32_t(tav_spot_key_values(s->type)))
      return;
    n = tav_spot_key_values(s->type);
    if (n == 0) return;
    d = s;
    const uint32_t per = tav_spot_entry_bytes(s->type) / 2;
    for (uint32_t i = 0; i < s->count; ++i) {
      const uint16_t* e = s->entries + size_t(i) * per;
      low[e[0] & 0xFF] |= 1;
      low[e[1] & 0xFF] |= 2;
    }
  }
  bool applies() const { return d != nullptr; }
  // False when no entry has first key sample k0 and second key sample k1 (both looks at once).
  bool maybe(uint16_t k0, uint16_t k1) const { return (low[k0 & 0xFF] & (low[k1 & 0xFF] >> 1) & 1) != 0; }
};

}  // namespace tav_spot

#endif
