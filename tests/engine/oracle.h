// LittleCMS transforms built directly on the same profiles as the engine's, and the pixel
// sets the comparisons run over.
#ifndef ORACLE_H
#define ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine_harness.h"

namespace kvt {

// The LittleCMS intent of a rendering value 1..8.
cmsUInt32Number intent_of(unsigned rendering);

// A LittleCMS transform for (src, [sim,] dst) as the engine documents it: BPC from hint
// 0x400, precalculation from 0x800/0x10, no optimisation for XYZ/Lab input, LittleCMS's
// own proofing chain with a relative colorimetric reproduction leg.
cmsHTRANSFORM oracle(const std::string& src, const std::string& dst, const std::string& sim, unsigned hints,
                     unsigned rendering, cmsUInt32Number in_fmt, cmsUInt32Number out_fmt);

// Samples of n channels at 16 bits: a full grid corner set and seeded pseudo-random codes.
std::vector<uint16_t> samples16(int n, size_t count, uint32_t seed = 1);
std::vector<uint8_t> samples8(int n, size_t count, uint32_t seed = 1);

// Half-scale XYZ at 16 bits (1.0 = 0x8000): the code of a value, and the source pixels as the
// engine reads them, every pixel of three 0xFFFF codes being the source white `white`.
uint16_t half_scale(double v);
std::vector<uint16_t> with_white(std::vector<uint16_t> xyz, const uint16_t white[3]);

// The white an XYZ image made by tav_test_make_xyz_private_image carries, at 1.15: its
// record holds W x 65536 truncated.
void image_white(double X, double Y, double Z, uint16_t out[3]);

// An lcms-built sRGB profile written once into the test folder (never skipped).
const std::string& lcms_srgb_path();

// The written six-channel LUT profile with its data space given as the ICC's '6CLR' (the
// written one carries LittleCMS's own 'MCH6' code, which no ICC version defines).
const std::string& six_clr_path();

// A copy of a profile's bytes with one big-endian header word replaced (offset 12 class,
// 16 data space, 20 PCS).
std::vector<unsigned char> with_header_word(std::vector<unsigned char> bytes, size_t offset, uint32_t value);

// Interleaved pixmap record over a packed buffer (n channels, extra samples after them).
template <class R>
R interleaved(void* base, int n, int bits, int extra, uint32_t width, uint32_t height, int32_t row_bytes) {
  R r;
  std::memset(&r, 0, sizeof r);
  const int s = bits / 8;
  r.channels = static_cast<uint16_t>(n);
  for (int c = 0; c < n; ++c) {
    r.chan[c] = static_cast<uint8_t*>(base) + c * s;
    r.bits[c] = static_cast<uint16_t>(bits);
  }
  r.pixelCount = width * height;
  r.bytesPerPixel = static_cast<uint16_t>((n + extra) * s);
  r.rowBytes = row_bytes;
  r.width = width;
  r.height = height;
  return r;
}

}  // namespace kvt

#endif
