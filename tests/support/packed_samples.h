// Samples of a bitmap for tests, from the layout rules themselves rather than from the library's
// accessors: a sample of `bits` bits (1 to 32) at bit position `pos` of `p`, its most significant
// bit first within each byte; 8-, 16- and 32-bit samples that start on a byte are host-order
// words.  A write changes only the sample's own bits.
#ifndef TAV_TEST_PACKED_SAMPLES_H
#define TAV_TEST_PACKED_SAMPLES_H

#include <cstdint>
#include <cstring>

namespace tavtest {

inline bool whole_word(int64_t pos, int bits) { return (bits == 8 || bits == 16 || bits == 32) && pos % 8 == 0; }

inline uint32_t get_sample(const uint8_t* p, int64_t pos, int bits) {
  uint32_t v = 0;
  if (whole_word(pos, bits)) {
    if (bits == 8) return p[pos / 8];
    if (bits == 16) {
      uint16_t w;
      std::memcpy(&w, p + pos / 8, 2);
      return w;
    }
    std::memcpy(&v, p + pos / 8, 4);
    return v;
  }
  for (int i = 0; i < bits; ++i) {
    const int64_t at = pos + i;
    v = (v << 1) | ((p[at / 8] >> (7 - at % 8)) & 1u);
  }
  return v;
}

inline void put_sample(uint8_t* p, int64_t pos, int bits, uint32_t v) {
  if (whole_word(pos, bits)) {
    if (bits == 8) {
      p[pos / 8] = static_cast<uint8_t>(v);
    } else if (bits == 16) {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(p + pos / 8, &w, 2);
    } else {
      std::memcpy(p + pos / 8, &v, 4);
    }
    return;
  }
  for (int i = 0; i < bits; ++i) {
    const int64_t at = pos + i;
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (at % 8));
    if ((v >> (bits - 1 - i)) & 1u)
      p[at / 8] |= bit;
    else
      p[at / 8] &= static_cast<uint8_t>(~bit);
  }
}

}  // namespace tavtest

#endif
