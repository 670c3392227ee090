// One packed sample of 1, 2, 4, 8, 16 or 32 (float) bits at a bit position, read and written
// through the bit masks; the appliers and the conversion roads address samples through it.
// Sub-byte samples are packed from the most significant bit and written keeping the
// neighbouring bits; 16-bit samples are in host order.
#ifndef NONCOLORIMETRIC_TNC_SAMPLE_H
#define NONCOLORIMETRIC_TNC_SAMPLE_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "noncolorimetric/tnc.h"

namespace tav_sample {

// Where sample j of a row lies: bit `first + j x step` from the row's pointer.  Packed
// samples never straddle a byte, so a sample is always inside the byte pos / 8.
struct Walk {
  int64_t first;
  int64_t step;
  int64_t at(int64_t j) const { return first + j * step; }
};

// Reading and writing one sample of D bits at a bit position; D = 32 is a float.
template <int D>
struct Sample {
  static uint32_t read(const uint8_t* p, int64_t pos) {
    const int bit = static_cast<int>(pos & 7);
    return static_cast<uint32_t>((p[pos >> 3] & tnc_bitmasks[D][bit]) >> (8 - D - bit));
  }
  static void write(uint8_t* p, int64_t pos, uint32_t v) {
    const int bit = static_cast<int>(pos & 7);
    uint8_t& b = p[pos >> 3];
    b = static_cast<uint8_t>((tnc_bitmasks[D][bit] & (v << (8 - D - bit))) | (tnc_inv_bitmasks[D][bit] & b));
  }
};
template <>
struct Sample<8> {
  static uint32_t read(const uint8_t* p, int64_t pos) { return p[pos >> 3]; }
  static void write(uint8_t* p, int64_t pos, uint32_t v) { p[pos >> 3] = static_cast<uint8_t>(v); }
};
template <>
struct Sample<16> {
  static uint32_t read(const uint8_t* p, int64_t pos) {
    uint16_t v;
    std::memcpy(&v, p + (pos >> 3), sizeof v);
    return v;
  }
  static void write(uint8_t* p, int64_t pos, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p + (pos >> 3), &w, sizeof w);
  }
};
template <>
struct Sample<32> {
  static float read(const uint8_t* p, int64_t pos) {
    float v;
    std::memcpy(&v, p + (pos >> 3), sizeof v);
    return v;
  }
  static void write(uint8_t* p, int64_t pos, float v) { std::memcpy(p + (pos >> 3), &v, sizeof v); }
};

// Calls f with the depth as a compile-time constant (std::integral_constant) for the depths
// the appliers serve, 1, 2, 4, 8, 16 and 32; false for any other depth, f not called.
template <typename F>
bool with_depth(int32_t depth, F&& f) {
  switch (depth) {
    case 1:
      f(std::integral_constant<int, 1>{});
      return true;
    case 2:
      f(std::integral_constant<int, 2>{});
      return true;
    case 4:
      f(std::integral_constant<int, 4>{});
      return true;
    case 8:
      f(std::integral_constant<int, 8>{});
      return true;
    case 16:
      f(std::integral_constant<int, 16>{});
      return true;
    case 32:
      f(std::integral_constant<int, 32>{});
      return true;
    default:
      return false;
  }
}

}  // namespace tav_sample

#endif
