// Shared pieces of the special-transform tests: samples read and written bit by bit (the
// tests' own access, apart from the library's masks), and a ticket over the ticket tests'
// instance.
#ifndef SPECIAL_FIXTURE_H
#define SPECIAL_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "tav-cticket/tav_cticket_ops.h"
#include "ticket_fixture.h"

namespace spx {

// An integer code of `bits` bits at bit position pos of p, most significant bit first; 16-bit
// samples are host-order words at a byte position.
inline uint32_t get_code(const uint8_t* p, int64_t pos, int bits) {
  if (bits == 16) {
    uint16_t w;
    std::memcpy(&w, p + pos / 8, 2);
    return w;
  }
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) {
    const int64_t at = pos + i;
    v = (v << 1) | ((p[at / 8] >> (7 - at % 8)) & 1u);
  }
  return v;
}
inline void put_code(uint8_t* p, int64_t pos, int bits, uint32_t v) {
  if (bits == 16) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p + pos / 8, &w, 2);
    return;
  }
  for (int i = 0; i < bits; ++i) {
    const int64_t at = pos + i;
    const uint8_t bit = static_cast<uint8_t>(1u << (7 - at % 8));
    if ((v >> (bits - 1 - i)) & 1u)
      p[at / 8] |= bit;
    else
      p[at / 8] &= static_cast<uint8_t>(~bit);
  }
}
inline float get_float(const uint8_t* p, int64_t pos) {
  float f;
  std::memcpy(&f, p + pos / 8, 4);
  return f;
}
inline void put_float(uint8_t* p, int64_t pos, float f) { std::memcpy(p + pos / 8, &f, 4); }

// Bytes that hold `bits` bits.
inline int32_t bytes_for(int64_t bits) { return static_cast<int32_t>((bits + 7) / 8); }

// A ticket on a counting instance; everything it made is gone when the test ends.
struct Ticket : tkt::Ticket {
  std::string message() const { return TER_error_message(t->err); }
  uint32_t code1() const { return t->err->result[0]; }
  uint32_t code2() const { return t->err->result[1]; }
};

}  // namespace spx

#endif
