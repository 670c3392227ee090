// The pre-gamma sRGB table of a colour ticket.
//
// Precision is part of the result: the quotient i / max and the sRGB constants are single
// precision, each power is taken in double precision and rounded back to single, and the
// scaled value is widened to double before the rounding half is added.  Drivers compare these
// tables with ones made the same way, so the order of the steps stays as written.
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"

namespace {

// The sRGB decoding of (index / last)^power, as a code of 0 to max; a NaN reads as 0.
template <typename Code>
Code pre_gamma_code(int index, float last, float max, float power) {
  const float x = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(index) / last), power));
  const float y =
      x <= 0.04045f ? x / 12.92f : static_cast<float>(std::pow(static_cast<double>((x + 0.055f) / 1.055f), 2.4f));
  if (!(y > 0.0f)) return 0;
  if (y >= 1.0f) return static_cast<Code>(max);
  return static_cast<Code>(static_cast<double>(max * y) + 0.5);
}

}  // namespace

// The ticket's record begins with the bare table's layout.
static_assert(offsetof(gamma_table, lut8) == offsetof(tav_an_gamma_lut, lut8) &&
                  offsetof(gamma_table, lut16) == offsetof(tav_an_gamma_lut, lut16),
              "gamma_table begins with tav_an_gamma_lut");

extern "C" {

bool tav_an_gamma_power_usable(float power) { return std::isfinite(power) && power > 0.0f; }

void tav_an_fill_pre_gamma_srgb_table(tav_an_gamma_lut* t, float power) {
  for (int i = 0; i < 256; ++i) t->lut8[i] = pre_gamma_code<uint8_t>(i, 255.0f, 255.0f, power);
  for (int i = 0; i < 4096; ++i) t->lut16[i] = pre_gamma_code<uint16_t>(i, 4095.0f, 65535.0f, power);
}

void tav_build_pre_gamma_srgb_table(gamma_table* table, float power) {
  if (!table || !tav_an_gamma_power_usable(power)) return;
  tav_an_fill_pre_gamma_srgb_table(reinterpret_cast<tav_an_gamma_lut*>(table), power);
}

void tav_set_pre_gamma_srgb_table(tav_transform* transform, const gamma_table* table, uint8_t* attached) {
  if (!attached) return;
  *attached = 0;
  if (!transform) return;
  tav_an_attach_pre_gamma_srgb_table(transform->comps[0], reinterpret_cast<const tav_an_gamma_lut*>(table), attached);
}

}  // extern "C"
