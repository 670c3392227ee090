// Little-endian fields of the serialised forms (CSD records, CIE LUT data, colour tickets).
//
// Every integer and float of a stored record is little-endian, whatever the host: these
// helpers write and read the bytes explicitly, so a record and the id computed over it are
// the same on every machine.  Floats travel as the raw bits of their IEEE single form.
#ifndef TAV_DE_TAV_DE_LE_H
#define TAV_DE_TAV_DE_LE_H

#include <bit>
#include <cstdint>

namespace tav_de {

inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_f32(uint8_t* p, float v) { put_u32(p, std::bit_cast<uint32_t>(v)); }

inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (unsigned(p[1]) << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | (uint64_t(get_u32(p + 4)) << 32); }
inline float get_f32(const uint8_t* p) { return std::bit_cast<float>(get_u32(p)); }

}  // namespace tav_de

#endif
