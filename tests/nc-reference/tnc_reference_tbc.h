// The model's single colours and the platform's colour records, value for value: the alpha
// in slot 0, colour channels 0..3 in slots 1..4, floats as their bit patterns.
#ifndef TNC_REFERENCE_TBC_H
#define TNC_REFERENCE_TBC_H

#include <bit>

#include "tnc_reference.h"
#include "tuvo/tbc.h"

namespace tncr {

inline Color model_of(const tbc_color& c) {
  Color m;
  m.count = c.count;
  m.bits = c.bits;
  m.has_alpha = c.has_alpha != 0;
  for (int i = 0; i < 5; ++i) m.s[i] = c.bits == 32 ? std::bit_cast<uint32_t>(c.f[i]) : c.v[i];
  return m;
}

// Every slot beyond the first five is 0.
inline tbc_color record_of(const Color& m) {
  tbc_color c{};
  c.count = static_cast<uint16_t>(m.count);
  c.bits = static_cast<uint8_t>(m.bits);
  c.has_alpha = m.has_alpha ? 1 : 0;
  for (int i = 0; i < 5; ++i) {
    if (m.bits == 32)
      c.f[i] = std::bit_cast<float>(m.s[i]);
    else
      c.v[i] = static_cast<uint16_t>(m.s[i]);
  }
  return c;
}

}  // namespace tncr

#endif
