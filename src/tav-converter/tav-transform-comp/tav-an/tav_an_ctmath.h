// Compile-time log, exp and power in double precision, good to a few units in the last place:
// the gamma tables and the kernels' cube-root tables are built from them as constant data.
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_CTMATH_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_CTMATH_H

namespace tav_an::ct {

constexpr double kLn2 = 0.693147180559945309417232121458176568;

constexpr double log(double x) {  // x > 0
  int k = 0;
  while (x >= 2.0) x /= 2.0, ++k;
  while (x < 1.0) x *= 2.0, --k;
  const double s = (x - 1.0) / (x + 1.0);  // ln x = 2 atanh(s), 0 <= s < 1/3
  const double s2 = s * s;
  double term = s, sum = 0.0;
  for (int n = 1; n < 80; n += 2) {
    sum += term / n;
    term *= s2;
  }
  return 2.0 * sum + k * kLn2;
}

constexpr double exp(double z) {
  int n = 0;
  while (z > 0.5 * kLn2) z -= kLn2, ++n;
  while (z < -0.5 * kLn2) z += kLn2, --n;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i < 30; ++i) {
    term *= z / i;
    sum += term;
  }
  for (; n > 0; --n) sum *= 2.0;
  for (; n < 0; ++n) sum /= 2.0;
  return sum;
}

constexpr double pow(double x, double y) { return x <= 0.0 ? 0.0 : exp(y * log(x)); }

}  // namespace tav_an::ct

#endif
