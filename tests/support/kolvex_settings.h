// Engine transform settings as the colorimetric component fills them for a ticket made with
// the defaults: quality 1, performance 2, luminance 0, no simulation, the source without the
// ticket's illuminant, the illuminant given as the D50 white at 5000 K.  The intent and the hints
// are the caller's; a test changes any other field after.
#ifndef TAV_TEST_KOLVEX_SETTINGS_H
#define TAV_TEST_KOLVEX_SETTINGS_H

#include "tav-cache/tav_kolvex_transform.h"

namespace tavtest {

inline tav_kolvex_settings kolvex_settings(uint32_t intent, uint32_t hints) {
  tav_kolvex_settings s{};
  s.intent = intent;
  s.xform_quality = 1;
  s.xform_performance = 2;
  s.use_white = 1;
  s.white[0] = 0.9642f;
  s.white[1] = 1.0f;
  s.white[2] = 0.8249f;
  s.temp = 5000;
  s.hints = hints;
  return s;
}

}  // namespace tavtest

#endif
