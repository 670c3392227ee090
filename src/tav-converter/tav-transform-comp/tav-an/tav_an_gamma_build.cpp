// The pre-gamma sRGB table of a colour ticket.
//
// Precision is part of the result: the quotient i / max and the sRGB constants are single
// precision, each power is taken in double precision and rounded back to single, and the
// scaled value is widened to double before the rounding half is added.  Drivers compare these
// tables with ones made the same way, so the order of the steps stays as written.
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"

#include <cmath>
#include <cstdint>

#include "tav-converter/tav-transform/tav_transform_gamma.h"

namespace {

// The sRGB decoding of (index / last)^power, as a code of 0 to max.
template <typename Code>
Code pre_gamma_code(int index, float last, float max, float power) {
  const float x = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(index) / last), power));
  const float y =
      x <= 0.04045f ? x / 12.92f : static_cast<float>(std::pow(static_cast<double>((x + 0.055f) / 1.055f), 2.4f));
  if (y <= 0.0f) return 0;
  if (y >= 1.0f) return static_cast<Code>(max);
  return static_cast<Code>(static_cast<double>(max * y) + 0.5);
}

}  // namespace

extern "C" {

bool tav_an_gamma_power_usable(float power) { return std::isfinite(power) && power > 0.0f; }

void tav_build_pre_gamma_srgb_table(gamma_table* table, float power) {
  if (!table || !tav_an_gamma_power_usable(power)) return;
  for (int i = 0; i < 256; ++i) table->lut8[i] = pre_gamma_code<uint8_t>(i, 255.0f, 255.0f, power);
  for (int i = 0; i < 4096; ++i) table->lut16[i] = pre_gamma_code<uint16_t>(i, 4095.0f, 65535.0f, power);
}

}  // extern "C"
