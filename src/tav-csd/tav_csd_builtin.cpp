// The in-built PCS CSDs and their ICC profile images.
//
// The two images are ICC v2 abstract identity profiles generated at compile time, and their
// profile ids are the MD5 of the finished images, also computed at compile time, so bytes and
// ids cannot drift apart.  Image layout (offsets into the image):
//   0     header (128)
//   128   tag count and six tag entries (76)
//   204   lut8 shared by A2B0 and B2A0 (16323, one pad byte)
//   16528 wtpt (20)
//   16548 desc, then cprt (their texts fill the room up to the private tag)
//   N-256 the engine's private information tag 'kvpi', last; its last 12 bytes are the white
//         point (big-endian s15Fixed16), which copies of the XYZ image rewrite.
// Each buffer holds one zero byte behind its image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "tav-csd/tav_csd.h"

namespace {

// Packs four characters big-endian, so that be32 writes them back in reading order: "desc" becomes
// 0x64657363. The array parameter takes only four-letter literals plus terminator, so a
// three-letter signature must carry its trailing space, as "Lab " does.
constexpr uint32_t sig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// D50 as s15Fixed16Number: 0.9642, 1.0, 0.8249 (value x 65536, truncated).
constexpr uint32_t kD50X = 0x0000F6D6u;
constexpr uint32_t kD50Y = 0x00010000u;
// 0xD32D is 54061, and 54061 / 65536 is 0.824905; the float records at the end of the file write
// this component as 0.82491.
constexpr uint32_t kD50Z = 0x0000D32Du;

constexpr size_t kHeaderSize = 128;
constexpr size_t kTagCount = 6;
// Each tag entry takes 12 bytes (signature, offset, size) behind a four-byte count: 128 + 4 + 12 *
// 6 = 204.
constexpr size_t kTagTableEnd = kHeaderSize + 4 + 12 * kTagCount;  // 204
constexpr size_t kGrid = 17;
// 48 bytes of lut header, three 256-byte input tables, 17 * 17 * 17 nodes of three bytes (14739),
// and three 256-byte output tables: 48 + 768 + 14739 + 768 = 16323.
constexpr size_t kLutSize = 48 + 256 * 3 + kGrid * kGrid * kGrid * 3 + 256 * 3;  // 16323
constexpr size_t kLutOffset = kTagTableEnd;
// Tag data starts on a multiple of four, so 16323 is rounded up to 16324 and 204 + 16324 gives
// 16528. The tag table still records the unpadded size.
constexpr size_t kWtptOffset = kLutOffset + ((kLutSize + 3) & ~size_t(3));  // 16528
constexpr size_t kWtptSize = 20;
constexpr size_t kDescOffset = kWtptOffset + kWtptSize;  // 16548
constexpr size_t kPrivateSize = 256;

// N is the image length that goes into the profile header; the array is one longer. All bytes
// start as zero, so make_image writes only the nonzero fields and leaves reserved fields, padding
// and the byte behind the image alone.
template <size_t N>
struct Image {
  std::array<unsigned char, N + 1> bytes{};

  // ICC numbers are big-endian whatever the host. There is no range check here, but the images are
  // built in constant evaluation, where an index outside the array stops the build.
  constexpr void be32(size_t at, uint32_t v) {
    bytes[at] = uint8_t(v >> 24);
    bytes[at + 1] = uint8_t(v >> 16);
    bytes[at + 2] = uint8_t(v >> 8);
    bytes[at + 3] = uint8_t(v);
  }
  constexpr void be16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
  }
};

// Fills the image at fixed offsets up to the desc tag; from there the offsets follow from the
// length of desc_text and from N. N must leave room for the cprt tag and the 256 private bytes,
// because the offsets are subtracted unsigned and would wrap.
template <size_t N>
constexpr Image<N> make_image(uint32_t space, const char* desc_text, const char* cprt_text) {
  Image<N> im{};
  // Header.
  im.be32(0, uint32_t(N));
  im.be32(4, sig("KLVX"));
  // Profile version 2.0, which decides the tag types used below: textDescriptionType for desc and
  // textType for cprt.
  im.be32(8, 0x02000000u);
  im.be32(12, sig("spac"));
  // The data colour space and the connection space are the same, as fits a profile whose transform
  // is an identity.
  im.be32(16, space);
  im.be32(20, space);
  im.be16(24, 2001);  // creation date: 2001-01-01 00:00:00
  im.be16(26, 1);
  im.be16(28, 1);
  im.be32(36, sig("acsp"));
  im.be32(40, sig("MSFT"));
  im.be32(48, sig("KEST"));
  im.be32(68, kD50X);
  im.be32(72, kD50Y);
  im.be32(76, kD50Z);
  im.be32(80, sig("KEST"));

  // Text tags: desc (textDescriptionType, 90 bytes plus the ASCII text), then cprt (textType)
  // taking the rest of the room before the private tag, zero-padded.
  size_t desc_len = 0;
  while (desc_text[desc_len] != 0) ++desc_len;
  // The ICC count includes the terminating zero. Both description texts have 32 characters, so the
  // count is 33 and the tag takes 90 + 33 = 123 bytes.
  const size_t desc_count = desc_len + 1;
  const size_t desc_size = 90 + desc_count;
  // With a 123-byte desc tag, 16548 + 123 = 16671 rounds up to 16672. The Lab image has 17112
  // bytes, so its private tag starts at 16856 and cprt gets 184 bytes.
  const size_t cprt_offset = (kDescOffset + desc_size + 3) & ~size_t(3);
  const size_t private_offset = N - kPrivateSize;
  const size_t cprt_size = private_offset - cprt_offset;

  // Tag table.
  const uint32_t tags[kTagCount][3] = {
      {sig("cprt"), uint32_t(cprt_offset), uint32_t(cprt_size)},
      {sig("desc"), uint32_t(kDescOffset), uint32_t(desc_size)},
      {sig("wtpt"), uint32_t(kWtptOffset), uint32_t(kWtptSize)},
      {sig("A2B0"), uint32_t(kLutOffset), uint32_t(kLutSize)},
      {sig("B2A0"), uint32_t(kLutOffset), uint32_t(kLutSize)},
      {sig("kvpi"), uint32_t(private_offset), uint32_t(kPrivateSize)},
  };
  im.be32(kHeaderSize, uint32_t(kTagCount));
  for (size_t i = 0; i < kTagCount; ++i) {
    im.be32(kHeaderSize + 4 + 12 * i, tags[i][0]);
    im.be32(kHeaderSize + 8 + 12 * i, tags[i][1]);
    im.be32(kHeaderSize + 12 + 12 * i, tags[i][2]);
  }

  // lut8: identity matrix, identity input and output tables, grid node n = min(255, 16 n).
  size_t p = kLutOffset;
  // The write position p runs through the lut from here and must end at kLutOffset + kLutSize; the
  // order of header, input tables, grid and output tables is fixed by the lut8 format.
  im.be32(p, sig("mft1"));
  im.bytes[p + 8] = 3;
  im.bytes[p + 9] = 3;
  im.bytes[p + 10] = uint8_t(kGrid);
  // Only the diagonal of the 3 x 3 matrix is set, to 1.0 in s15Fixed16. With r * 3 + r = 4r the
  // writes land 12, 28 and 44 bytes into the tag.
  for (size_t r = 0; r < 3; ++r) im.be32(p + 12 + 4 * (r * 3 + r), 0x00010000u);
  p += 48;
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < 256; ++i) im.bytes[p++] = uint8_t(i);
  // Seventeen nodes at a step of 16 would end at 256, which does not fit a byte: node 15 gives 240
  // and node 16 is clamped to 255.
  auto node = [](size_t n) { return uint8_t(16 * n > 255 ? 255 : 16 * n); };
  // The first channel varies slowest and the third fastest, the node order that lut8 requires.
  // Swapping the loops would exchange channels instead of passing them through.
  for (size_t i = 0; i < kGrid; ++i)
    for (size_t j = 0; j < kGrid; ++j)
      for (size_t k = 0; k < kGrid; ++k) {
        im.bytes[p++] = node(i);
        im.bytes[p++] = node(j);
        im.bytes[p++] = node(k);
      }
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < 256; ++i) im.bytes[p++] = uint8_t(i);

  // wtpt: D50.
  im.be32(kWtptOffset, sig("XYZ "));
  im.be32(kWtptOffset + 8, kD50X);
  im.be32(kWtptOffset + 12, kD50Y);
  im.be32(kWtptOffset + 16, kD50Z);

  // desc.
  im.be32(kDescOffset, sig("desc"));
  im.be32(kDescOffset + 8, uint32_t(desc_count));
  for (size_t i = 0; i < desc_len; ++i) im.bytes[kDescOffset + 12 + i] = uint8_t(desc_text[i]);
  // Unicode language, count 0, ScriptCode code and count 0, 67 zero bytes: already zero.

  // cprt.
  im.be32(cprt_offset, sig("text"));
  // The bound keeps the last byte of the tag zero, so a text too long for the room is cut but
  // stays terminated.
  for (size_t i = 0; cprt_text[i] != 0 && 8 + i + 1 < cprt_size; ++i)
    im.bytes[cprt_offset + 8 + i] = uint8_t(cprt_text[i]);

  // Private information: 'kvpi', version 0x01050000, flags 0, white at 244..255.
  im.be32(private_offset, sig("kvpi"));
  im.be32(private_offset + 4, 0x01050000u);
  im.be32(private_offset + 244, kD50X);
  im.be32(private_offset + 248, kD50Y);
  im.be32(private_offset + 252, kD50Z);
  return im;
}

// MD5 (RFC 1321), compile-time.
struct Md5 {
  // The additive constant of each of the 64 steps, fixed by the standard; one wrong entry changes
  // every profile id.
  static constexpr uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  // Left-rotation amounts per step. They lie between 4 and 23, so the shift by 32 - S[i] in block
  // stays within 1 to 31 and is well defined.
  static constexpr uint32_t S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                     5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                     4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                     6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  // Running state, set to the standard's start values. It carries over from one block call to the
  // next, so each digest needs a fresh Md5 object and its blocks in order.
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

  // Mixes exactly 64 bytes into h. It does no padding; profile_id supplies the padded final block
  // or blocks.
  constexpr void block(const unsigned char* b) {
    uint32_t m[16] = {};
    // MD5 reads its words little-endian, the opposite of the image's be32 fields, so the bytes are
    // assembled by hand and the result does not depend on the host.
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(b[4 * i]) | (uint32_t(b[4 * i + 1]) << 8) | (uint32_t(b[4 * i + 2]) << 16) |
             (uint32_t(b[4 * i + 3]) << 24);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        // Each round visits the 16 words in another order. Step 16 takes word 81 % 16 = 1 and step
        // 17 takes word 86 % 16 = 6.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      // The old d must be saved before the registers shift, since it becomes the next a. f was
      // computed from the values before the shift, and the sums rely on unsigned wrap-around at 32
      // bits.
      const uint32_t t = d;
      d = c;
      c = bb;
      const uint32_t x = a + f + K[i] + m[g];
      bb = bb + ((x << S[i]) | (x >> (32 - S[i])));
      a = t;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
  }
};

// Hashes the N image bytes and not the extra zero byte. N cannot be deduced from the N + 1 in the
// parameter type, so callers have to name it.
template <size_t N>
constexpr std::array<unsigned char, 16> profile_id(const std::array<unsigned char, N + 1>& img) {
  // Flags (44..47) and rendering intent (64..67) count as zero; the id field is zero already.
  auto at = [&](size_t i) -> unsigned char { return ((i >= 44 && i < 48) || (i >= 64 && i < 68)) ? 0 : img[i]; };
  Md5 md5;
  unsigned char blk[64] = {};
  size_t i = 0;
  // Whole blocks only. For the Lab image 267 blocks cover 17088 bytes and leave 24; for the XYZ
  // image 266 blocks cover 17024 and leave 48.
  for (; i + 64 <= N; i += 64) {
    for (size_t j = 0; j < 64; ++j) blk[j] = at(i + j);
    md5.block(blk);
  }
  size_t rest = N - i;
  unsigned char tail[128] = {};
  for (size_t j = 0; j < rest; ++j) tail[j] = at(i + j);
  tail[rest] = 0x80;
  // The 0x80 marker and the eight length bytes must follow the remainder. Up to 55 left-over bytes
  // fit one block, as 24 and 48 do here; from 56 on a second block is needed.
  const size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(N) * 8;
  // The length is counted in bits and stored low byte first: 17112 * 8 = 136896 = 0x0216C0 is
  // written as C0 16 02 and five zeros.
  for (int j = 0; j < 8; ++j) tail[tail_len - 8 + j] = uint8_t(bits >> (8 * j));
  md5.block(tail);
  if (tail_len == 128) md5.block(tail + 64);
  std::array<unsigned char, 16> out{};
  // Digest words go out low byte first, so a word 0x67452301 would become 01 23 45 67.
  for (int w = 0; w < 4; ++w)
    for (int j = 0; j < 4; ++j) out[4 * w + j] = uint8_t(md5.h[w] >> (8 * j));
  return out;
}

constexpr auto kLab = make_image<TAV_LAB_D50_IMAGE_SIZE>(sig("Lab "), "Lab D50 identity, abstract space",
                                                         "No copyright: this profile may be used freely.");
constexpr auto kXyz = make_image<TAV_XYZ_D50_IMAGE_SIZE>(sig("XYZ "), "XYZ D50 identity, abstract space",
                                                         "No copyright: this profile may be used freely.");
constexpr auto kLabId = profile_id<TAV_LAB_D50_IMAGE_SIZE>(kLab.bytes);
constexpr auto kXyzId = profile_id<TAV_XYZ_D50_IMAGE_SIZE>(kXyz.bytes);

// Ties the offset constant from the header to the layout made here. Byte 2 of the white point is
// the F6 of X (00 00 F6 D6) and byte 11 is the last byte of Z; if they moved, code patching a copy
// at this offset would hit other data.
static_assert(kXyz.bytes[TAV_XYZ_D50_WHITE_OFFSET + 2] == 0xF6 && kXyz.bytes[TAV_XYZ_D50_WHITE_OFFSET + 11] == 0x2D,
              "the XYZ image ends with its white point");

}  // namespace

// Repetition macros that spread a compile-time array into the initialiser of an exported C
// array: TAV_R<n>(a, i) expands to a[i], ..., a[i + n - 1],
#define TAV_R1(a, n) a[(n)],
// Every level doubles the one below it and shifts the second half. The index is parenthesised
// because it arrives as a nested sum, and the trailing comma comes from TAV_R1 alone.
#define TAV_R2(a, n) TAV_R1(a, n) TAV_R1(a, (n) + 1)
#define TAV_R4(a, n) TAV_R2(a, n) TAV_R2(a, (n) + 2)
#define TAV_R8(a, n) TAV_R4(a, n) TAV_R4(a, (n) + 4)
#define TAV_R16(a, n) TAV_R8(a, n) TAV_R8(a, (n) + 8)
#define TAV_R32(a, n) TAV_R16(a, n) TAV_R16(a, (n) + 16)
#define TAV_R64(a, n) TAV_R32(a, n) TAV_R32(a, (n) + 32)
#define TAV_R128(a, n) TAV_R64(a, n) TAV_R64(a, (n) + 64)
#define TAV_R256(a, n) TAV_R128(a, n) TAV_R128(a, (n) + 128)
#define TAV_R512(a, n) TAV_R256(a, n) TAV_R256(a, (n) + 256)
#define TAV_R1024(a, n) TAV_R512(a, n) TAV_R512(a, (n) + 512)
#define TAV_R2048(a, n) TAV_R1024(a, n) TAV_R1024(a, (n) + 1024)
#define TAV_R4096(a, n) TAV_R2048(a, n) TAV_R2048(a, (n) + 2048)
#define TAV_R8192(a, n) TAV_R4096(a, n) TAV_R4096(a, (n) + 4096)
#define TAV_R16384(a, n) TAV_R8192(a, n) TAV_R8192(a, (n) + 8192)

// An initialiser that is too short would compile and leave zeros at the end of the array, so the
// sum of the spread pieces is checked against the size: 17113 here and 17073 for XYZ. A new image
// size needs a new split both here and in the buffer below.
static_assert(TAV_LAB_D50_IMAGE_SIZE + 1 == 16384 + 512 + 128 + 64 + 16 + 8 + 1, "Lab spread");
static_assert(TAV_XYZ_D50_IMAGE_SIZE + 1 == 16384 + 512 + 128 + 32 + 16 + 1, "XYZ spread");

extern "C" {

// Each piece starts where the one before it ended: 16384, 16896, 17024, 17088, 17104, and finally
// 17112, the zero byte behind the image.
alignas(16) const unsigned char tav_lab_d50_buffer[TAV_LAB_D50_IMAGE_SIZE + 1] = {
    TAV_R16384(kLab.bytes, 0) TAV_R512(kLab.bytes, 16384) TAV_R128(kLab.bytes, 16896) TAV_R64(kLab.bytes, 17024)
        TAV_R16(kLab.bytes, 17088) TAV_R8(kLab.bytes, 17104) TAV_R1(kLab.bytes, 17112)};

// Same split as for Lab up to 17024, then 32 and 16 bytes, and the closing zero byte at 17072.
alignas(16) const unsigned char tav_xyz_d50_buffer[TAV_XYZ_D50_IMAGE_SIZE + 1] = {
    TAV_R16384(kXyz.bytes, 0) TAV_R512(kXyz.bytes, 16384) TAV_R128(kXyz.bytes, 16896) TAV_R32(kXyz.bytes, 17024)
        TAV_R16(kXyz.bytes, 17056) TAV_R1(kXyz.bytes, 17072)};

const unsigned char tav_lab_d50_id[16] = {TAV_R16(kLabId, 0)};
const unsigned char tav_xyz_d50_id[16] = {TAV_R16(kXyzId, 0)};

// The recorded size includes the zero byte behind the image, so it is one more than the length in
// the profile's own header.
#define TAV_PCS_PROFILE_CSD(image_size)                                                                               \
  {                                                                                                                   \
    .csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER, .csd_NumBaseChans = 3, .csd_NumNamedChans = 0, .csd_HasSecondary = 0,    \
    .csd_HasAlternate = 0, .csd_DefaultIntent = 2, .use_illum = 0, .csd_Link = 0, .csd_ProfileSize = (image_size) + 1 \
  }

Csd tav_csd_lab_d50 = TAV_PCS_PROFILE_CSD(TAV_LAB_D50_IMAGE_SIZE);
Csd tav_csd_xyz_d50 = TAV_PCS_PROFILE_CSD(TAV_XYZ_D50_IMAGE_SIZE);

// The buffers are never written through these records: profile ids of buffer CSDs are
// computed without writing, and the chain builders patch copies.
#define TAV_PCS_PROFILE_POINTER(csd, buffer, format, id)                                                         \
  {                                                                                                              \
    &(csd), {}, nullptr, nullptr, nullptr, const_cast<unsigned char*>(buffer), nullptr, nullptr, 0,              \
        TAV_CSD_FORMAT_SET | TAV_CSD_VALIDATED | (format), {TAV_R16(id, 0)}, nullptr, nullptr, nullptr, nullptr, \
        nullptr                                                                                                  \
  }

// TAV_CSD_LIBRARY_OWNED is not among the flags, so tav_csd_destroy leaves this static record alone
// and an unforced tav_csd_copy returns its address. The id is filled in from the compile-time
// digest.
CsdPointer tav_csd_pointer_lab_d50 =
    TAV_PCS_PROFILE_POINTER(tav_csd_lab_d50, tav_lab_d50_buffer, TAV_CS_FORMAT_LAB, kLabId);
CsdPointer tav_csd_pointer_xyz_d50 =
    TAV_PCS_PROFILE_POINTER(tav_csd_xyz_d50, tav_xyz_d50_buffer, TAV_CS_FORMAT_XYZ, kXyzId);

const tav_an_cs tav_analytical_xyz_d50 = {
    TAV_AN_CS_XYZ, {0.9642f, 1.0f, 0.82491f}, {0.0f, 0.0f, 0.0f}, -100.0f, 100.0f, -100.0f, 100.0f};
const tav_an_cs tav_analytical_lab_d50 = {
    TAV_AN_CS_LAB, {0.9642f, 1.0f, 0.82491f}, {0.0f, 0.0f, 0.0f}, -100.0f, 100.0f, -100.0f, 100.0f};

// Repeats the values of tav_analytical_xyz_d50 instead of referring to it, so a change to one must
// be made in the other too.
Csd tav_analytical_csd_xyz_d50 = {
    .csd_Type = TAV_CSD_TYPE_ANALYTICAL,
    .csd_NumBaseChans = 3,
    .csd_NumNamedChans = 0,
    .csd_HasSecondary = 0,
    .csd_HasAlternate = 0,
    .csd_DefaultIntent = 2,
    .use_illum = 0,
    .csd_Link = 0,
    .csd_AnalyticalCs = {
        TAV_AN_CS_XYZ, {0.9642f, 1.0f, 0.82491f}, {0.0f, 0.0f, 0.0f}, -100.0f, 100.0f, -100.0f, 100.0f}};
// An analytical space has no profile, so the pointers stay null and the id bytes zero; the colour
// values are in the Csd that the first member points to.
CsdPointer tav_analytical_csd_pointer_xyz_d50 = {&tav_analytical_csd_xyz_d50,
                                                 {},
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 0,
                                                 TAV_CSD_FORMAT_SET | TAV_CSD_VALIDATED | TAV_CS_FORMAT_XYZ,
                                                 {},
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr};

}  // extern "C"
