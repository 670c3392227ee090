// Engine transform settings as the colorimetric component fills them for a ticket made with
// the defaults: quality 1, performance 2, luminance 0, no simulation, the source without the
// ticket's illuminant, the illuminant given as the D50 white at 5000 K.  The intent and the hints
// are the caller's; a test changes any other field after.
#ifndef TAV_TEST_KOLVEX_SETTINGS_H
#define TAV_TEST_KOLVEX_SETTINGS_H

#include "tav-cache/tav_kolvex_transform.h"

namespace tavtest {

// Every setting in the record's order.
inline tav_kolvex_settings kolvex_settings(uint32_t intent, int32_t sim_intent, uint32_t quality, uint32_t performance,
                                           uint8_t use_illum, uint8_t extra_hints, int32_t lamp_group,
                                           uint8_t use_white, const float white[3], uint32_t temp, float luminance,
                                           uint32_t hints) {
  tav_kolvex_settings s{};
  s.intent = intent;
  s.sim_intent = sim_intent;
  s.xform_quality = quality;
  s.xform_performance = performance;
  s.use_illum = use_illum;
  s.extra_hints = extra_hints;
  s.lamp_group = lamp_group;
  s.use_white = use_white;
  for (int i = 0; i < 3; ++i) s.white[i] = white[i];
  s.temp = temp;
  s.luminance = luminance;
  s.hints = hints;
  return s;
}

inline tav_kolvex_settings kolvex_settings(uint32_t intent, uint32_t hints) {
  const float d50[3] = {0.9642f, 1.0f, 0.8249f};
  return kolvex_settings(intent, 0, 1, 2, 0, 0, 0, 1, d50, 5000, 0.0f, hints);
}

}  // namespace tavtest

#endif
