// Shared pieces of the special-transform tests: samples read and written bit by bit (the
// tests' own access, apart from the library's masks), and a ticket over the ticket tests'
// instance.
#ifndef SPECIAL_FIXTURE_H
#define SPECIAL_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "packed_samples.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "ticket_fixture.h"

namespace spx {

// Integer codes of packed samples, most significant bit first; 16-bit samples are host-order
// words at a byte position.
using tavtest::get_sample;
using tavtest::put_sample;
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
