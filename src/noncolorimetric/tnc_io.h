// Load and store stages for each sample class, and the kernel template that resolves a
// call into a plan. Included by the kernel family files only: each family instantiates
// the stages of its own depth pairs.
#ifndef NONCOLORIMETRIC_TNC_IO_H
#define NONCOLORIMETRIC_TNC_IO_H

#include "noncolorimetric/tnc_kernel.h"

namespace tnc {

// Byte-class sample reads: stored sample to working value (byte swap, then widening).
// clang-format off
struct LU8 { using S = uint8_t; using T = int32_t; static T get(S s) { return s; } };
// Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 becomes
// exactly 65535. SU8Shr undoes it without loss: 200 * 257 = 51400, and 51400 >> 8 is 200 again.
struct LU8x257 { using S = uint8_t; using T = int32_t; static T get(S s) { return s * 257; } };
struct LU16 { using S = uint16_t; using T = int32_t; static T get(S s) { return s; } };
// The swap has to come before the value is widened; swapping the 32-bit working value would move
// the bytes to the wrong places.
struct LU16S { using S = uint16_t; using T = int32_t; static T get(S s) { return bswap16(s); } };
// Dividing by 255 rather than 256 makes a full sample exactly 1.0.
struct LU8F { using S = uint8_t; using T = float; static T get(S s) { return static_cast<float>(s) / 255.0f; } };
struct LU16F { using S = uint16_t; using T = float; static T get(S s) { return static_cast<float>(s) / 65535.0f; } };
struct LU16SF { using S = uint16_t; using T = float; static T get(S s) { return static_cast<float>(bswap16(s)) / 65535.0f; } };
struct LF { using S = float; using T = float; static T get(S s) { return s; } };
// clang-format on

// Byte-class sample writes: working value to stored sample (narrowing, then byte swap).
// The integer narrowing to 8 bits is a shift without rounding; float narrowing saturates.
// clang-format off
struct SU8 { using S = uint8_t; using T = int32_t; static S put(T v) { return static_cast<S>(v); } };
struct SU8Shr { using S = uint8_t; using T = int32_t; static S put(T v) { return static_cast<S>(v >> 8); } };
struct SU16 { using S = uint16_t; using T = int32_t; static S put(T v) { return static_cast<S>(v); } };
// The value is narrowed to its low 16 bits and swapped as the last step, so the arithmetic stages
// work on native-order values.
struct SU16S { using S = uint16_t; using T = int32_t; static S put(T v) { return bswap16(static_cast<uint32_t>(v)); } };
struct SF8 { using S = uint8_t; using T = float; static S put(T v) { return static_cast<S>(sat_f2i(v * kF2U8, 255)); } };
struct SF16 { using S = uint16_t; using T = float; static S put(T v) { return static_cast<S>(sat_f2i(v * kF2U16, 65535)); } };
struct SF16S { using S = uint16_t; using T = float; static S put(T v) { return bswap16(static_cast<uint32_t>(sat_f2i(v * kF2U16, 65535))); } };
struct SF { using S = float; using T = float; static S put(T v) { return v; } };
// clang-format on

template <class OP, int NS, bool A, int AR = kAlphaRow>
void load_pix(const uint8_t* row, int64_t first, int n, const IoCtx&, typename OP::T* w) {
  using S = typename OP::S;
  // Samples stored per pixel, with alpha counted as one more after the colours; it sets the pixel
  // stride.
  constexpr int kSp = NS + (A ? 1 : 0);
  const uint8_t* __restrict p = row + first * static_cast<int64_t>(kSp * sizeof(S));
  typename OP::T* __restrict o = w;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < kSp; ++j) {
      S s;
      // Samples are copied with memcpy because a row pointer need not be aligned for S; a cast and
      // dereference would require that alignment.
      std::memcpy(&s, p + (static_cast<int64_t>(i) * kSp + j) * sizeof(S), sizeof(S));
      // Interleaved samples are spread into work rows of kChunk values, one row per channel. Alpha
      // goes to row AR whatever the colour count, so later stages find it in the same place for
      // one, three or four colours. n must not exceed kChunk, or one channel would run into the
      // next row.
      o[(j < NS ? j : AR) * kChunk + i] = OP::get(s);
    }
  }
}

// Mirror of load_pix: gathers one value from each work row and writes the pixel interleaved,
// colours first and alpha last. Row AR is read only when A is set.
template <class OP, int ND, bool A, int AR = kAlphaRow>
void store_pix(uint8_t* row, int64_t first, int n, const IoCtx&, const typename OP::T* w) {
  using S = typename OP::S;
  constexpr int kSp = ND + (A ? 1 : 0);
  uint8_t* __restrict p = row + first * static_cast<int64_t>(kSp * sizeof(S));
  const typename OP::T* __restrict in = w;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < kSp; ++j) {
      const S s = OP::put(in[(j < ND ? j : AR) * kChunk + i]);
      std::memcpy(p + (static_cast<int64_t>(i) * kSp + j) * sizeof(S), &s, sizeof(S));
    }
  }
}

// Loads one channel into a single work row. The step is the distance between two samples of the
// plane, so a plane may also be one channel of interleaved data. The unnamed int32_t is the bit
// offset that load_pla_sub uses; byte-class samples ignore it.
template <class OP>
void load_pla(const uint8_t* row, int64_t first, int n, const IoCtx&, int64_t step_bits, int32_t, typename OP::T* out) {
  using S = typename OP::S;
  // The step must be a whole number of bytes, since the division drops any remaining bits.
  const int64_t step = step_bits / 8;
  const uint8_t* __restrict p = row + first * step;
  typename OP::T* __restrict o = out;
  // Densely packed planes get their own loop with a stride known at compile time, which a compiler
  // can vectorise; the other loop handles samples that are spread out.
  if (step == static_cast<int64_t>(sizeof(S))) {
    for (int i = 0; i < n; ++i) {
      S s;
      std::memcpy(&s, p + static_cast<int64_t>(i) * sizeof(S), sizeof(S));
      o[i] = OP::get(s);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      S s;
      std::memcpy(&s, p + static_cast<int64_t>(i) * step, sizeof(S));
      o[i] = OP::get(s);
    }
  }
}

// Counterpart of load_pla. With a step wider than the sample, the bytes between samples are left
// as they were, so planes can be interleaved in one target buffer and written one after another.
template <class OP>
void store_pla(uint8_t* row, int64_t first, int n, const IoCtx&, int64_t step_bits, int32_t, const typename OP::T* in) {
  using S = typename OP::S;
  const int64_t step = step_bits / 8;
  uint8_t* __restrict p = row + first * step;
  const typename OP::T* __restrict v = in;
  if (step == static_cast<int64_t>(sizeof(S))) {
    for (int i = 0; i < n; ++i) {
      const S s = OP::put(v[i]);
      std::memcpy(p + static_cast<int64_t>(i) * sizeof(S), &s, sizeof(S));
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const S s = OP::put(v[i]);
      std::memcpy(p + static_cast<int64_t>(i) * step, &s, sizeof(S));
    }
  }
}

// Copies a finished chunk to the target, through non-temporal stores when asked.
inline void put_chunk(uint8_t* d, const uint8_t* tmp, size_t bytes, bool stream) {
#if defined(__SSE2__)
  if (stream) {
    // Bytes up to the next 16-byte boundary of the target, which _mm_stream_si128 requires. An
    // address ending in 5 gives 11; an aligned one gives 16 & 15 = 0.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    // A chunk shorter than the distance to the boundary is copied whole here; the loop and the
    // tail copy then have nothing left to do.
    if (head > bytes) head = bytes;
    std::memcpy(d, tmp, head);
    size_t i = head;
    // Only the target is aligned at this point. The source has moved by the same head, so it is
    // read with an unaligned load.
    for (; i + 16 <= bytes; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp + i)));
    std::memcpy(d + i, tmp + i, bytes - i);
    return;
  }
#endif
  (void)stream;
  std::memcpy(d, tmp, bytes);
}

// Converts a run of samples straight from source to target, with no work rows between. LOAD and
// STORE must share a working type. The trailing int64_t is there for direct_sub_to8, which has the
// same signature and needs a bit offset.
template <class LOAD, class STORE>
void direct_run(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t) {
  using SS = typename LOAD::S;
  using DS = typename STORE::S;
  const uint8_t* __restrict s = srow + first * static_cast<int64_t>(sizeof(SS));
  // Results are built here and then handed to put_chunk as one block, which lets it choose
  // streaming stores. The buffer limits n to kChunk samples.
  alignas(16) DS tmp[kChunk];
  for (int i = 0; i < n; ++i) {
    SS v;
    std::memcpy(&v, s + static_cast<int64_t>(i) * sizeof(SS), sizeof(SS));
    tmp[i] = STORE::put(LOAD::get(v));
  }
  put_chunk(drow + first * static_cast<int64_t>(sizeof(DS)), reinterpret_cast<const uint8_t*>(tmp),
            static_cast<size_t>(n) * sizeof(DS), stream);
}

#if defined(__SSE2__)
// Float to 8 and 16 bits, four samples a step. max(x, 0) gives 0 for a NaN x (the
// instruction returns its second operand when either is NaN), then min, then truncation:
// the same results as sat_f2i.
template <int MAX, bool SWAP>
inline void f2u_block(const uint8_t* __restrict s, uint8_t* __restrict d, int n) {
  const __m128 k = _mm_set1_ps(MAX == 255 ? kF2U8 : kF2U16), zero = _mm_setzero_ps(),
               top = _mm_set1_ps(static_cast<float>(MAX));
  int i = 0;
  // Two vectors of four floats make one step, because eight results fill one packed store. Fewer
  // than eight remaining samples go to the scalar loop.
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s) + i);
    __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(s) + i + 4);
    // The clamp has to come before the conversion: _mm_cvttps_epi32 returns 0x80000000 for a value
    // outside the int32 range, so a large positive sample would end up as 0 instead of MAX.
    a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(a, k), zero), top);
    b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(b, k), zero), top);
    __m128i ia = _mm_cvttps_epi32(a), ib = _mm_cvttps_epi32(b);
    if constexpr (MAX == 255) {
      // After the clamp the values are 0 to 255, so the signed 16-bit pack changes nothing and the
      // second pack narrows to bytes. Just the low 8 bytes are stored, which keeps the write
      // within the n results.
      const __m128i w = _mm_packs_epi32(ia, ib);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(w, w));
    } else {
      // SSE2 can pack 32-bit lanes to 16 bits only with signed saturation, which would cut
      // everything above 32767. Subtracting 32768 first moves the range to -32768..32767, and
      // flipping the top bit afterwards restores it: 65535 becomes 32767 (0x7FFF), then 0xFFFF.
      const __m128i bias = _mm_set1_epi32(32768);
      __m128i w = _mm_packs_epi32(_mm_sub_epi32(ia, bias), _mm_sub_epi32(ib, bias));
      w = _mm_xor_si128(w, _mm_set1_epi16(static_cast<short>(0x8000)));
      // SSE2 has no byte shuffle, so the two bytes of each lane are exchanged with a pair of
      // shifts.
      if constexpr (SWAP) w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), w);
    }
  }
  // Handles the last samples, up to seven, with the scalar conversion. It must keep giving the
  // same results as the vector loop, or a sample's value would depend on its position in the
  // chunk.
  for (; i < n; ++i) {
    float x;
    std::memcpy(&x, s + 4 * i, 4);
    const int32_t v = sat_f2i(x * (MAX == 255 ? kF2U8 : kF2U16), MAX);
    if constexpr (MAX == 255) {
      d[i] = static_cast<uint8_t>(v);
    } else {
      const uint16_t o = SWAP ? bswap16(static_cast<uint32_t>(v)) : static_cast<uint16_t>(v);
      std::memcpy(d + 2 * i, &o, 2);
    }
  }
}

// Explicit specialisations of direct_run that replace the per-sample loop with f2u_block. They
// have to be declared before any use that would instantiate the general template for the same
// types, so they stay above direct_fn. Builds without SSE2 fall back to the general version.
template <>
inline void direct_run<LF, SF8>(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t) {
  alignas(16) uint8_t tmp[kChunk];
  f2u_block<255, false>(srow + 4 * first, tmp, n);
  put_chunk(drow + first, tmp, static_cast<size_t>(n), stream);
}
template <>
inline void direct_run<LF, SF16>(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t) {
  // Sized in bytes, two per target sample; likewise the source offset counts four bytes per float
  // and the target offset two.
  alignas(16) uint8_t tmp[2 * kChunk];
  f2u_block<65535, false>(srow + 4 * first, tmp, n);
  put_chunk(drow + 2 * first, tmp, 2 * static_cast<size_t>(n), stream);
}
template <>
inline void direct_run<LF, SF16S>(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t) {
  alignas(16) uint8_t tmp[2 * kChunk];
  f2u_block<65535, true>(srow + 4 * first, tmp, n);
  put_chunk(drow + 2 * first, tmp, 2 * static_cast<size_t>(n), stream);
}
#endif

// 8-bit premultiplication of interleaved pixels whose format is kept: one fused pass.
template <int NS, bool KEEP>
void premul8_run(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t) {
  // Source pixels have NS colours plus alpha; target pixels drop the alpha when KEEP is false, so
  // the two strides can differ.
  constexpr int kSp = NS + 1, kDp = NS + (KEEP ? 1 : 0);
  const uint8_t* __restrict s = srow + first * kSp;
  alignas(16) uint8_t tmp[kChunk * kDp + 16];  // a pixel's 16-byte store may pass the chunk's end
  int i = 0;
#if defined(__SSE2__)
  if constexpr (NS == 3 && KEEP) {
    // Four RGBA pixels a step in 16-bit lanes; the alpha lane of each pixel is copied to
    // its colour lanes, multiplied in, and put back unchanged. Same arithmetic as below.
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    // _mm_set_epi16 lists lanes from high to low, so the set lanes are 3 and 7: the alpha
    // positions of the two pixels held in one half.
    const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    for (; i + 4 <= n; i += 4) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
      __m128i out[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i v = h == 0 ? _mm_unpacklo_epi8(px, zero) : _mm_unpackhi_epi8(px, zero);
        // The selector 0xFF picks lane 3 for every place within a group of four lanes, spreading
        // each pixel's own alpha over its four lanes.
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
        // The largest sum is 255 * 255 + 128 = 65153, which still fits an unsigned 16-bit lane.
        // Adding t >> 8 in the next step reaches at most 65407, so that does not wrap either.
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), round);
        const __m128i q = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
        out[h] = _mm_or_si128(_mm_and_si128(alpha_lanes, v), _mm_andnot_si128(alpha_lanes, q));
      }
      // The aligned store is valid because tmp is 16-byte aligned and i advances by four pixels of
      // four bytes.
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp + i * 4), _mm_packus_epi16(out[0], out[1]));
    }
  }
  if constexpr (NS >= 4 && NS < 16) {
    // Wider pixels one a step: 16 bytes from its start, while they lie within the chunk,
    // with its alpha in every lane; the lanes past its colours are overwritten by the
    // next pixel, or lie past the chunk. Same arithmetic as below.
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    // The condition keeps the 16-byte load inside the chunk's source bytes. With NS = 4 and n = 10
    // the chunk has 50 bytes: pixel 6 reads bytes 30 to 45, while pixel 7 would need byte 50, so
    // pixels 7 to 9 go to the scalar loop.
    for (; static_cast<int64_t>(i) * kSp + 16 <= static_cast<int64_t>(n) * kSp; ++i) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<int64_t>(i) * kSp));
      // Alpha is byte NS of the pixel, and SSE2 extracts 16-bit lanes, so lane NS / 2 is taken and
      // shifted down when NS is odd. For NS = 4 it is the low byte of lane 2.
      const int a = (_mm_extract_epi16(px, NS / 2) >> (8 * (NS & 1))) & 0xFF;
      const __m128i av = _mm_set1_epi16(static_cast<short>(a));
      __m128i out[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i v = h == 0 ? _mm_unpacklo_epi8(px, zero) : _mm_unpackhi_epi8(px, zero);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, av), round);
        out[h] = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tmp + i * kDp), _mm_packus_epi16(out[0], out[1]));
      // Must follow the 16-byte store, which has just put alpha multiplied by itself in this
      // place.
      if constexpr (KEEP) tmp[i * kDp + NS] = static_cast<uint8_t>(a);
    }
  }
#endif
  // Finishes what the vector loops left. It does the whole run for layouts without a vector loop,
  // such as one colour or three colours with alpha dropped, and in builds without SSE2.
  for (; i < n; ++i) {
    const uint32_t a = s[i * kSp + NS];
    for (int c = 0; c < NS; ++c) {
      // Together with the next line this gives c * a / 255 rounded to nearest, without a division.
      // For c = 200 and a = 128: t = 25728, t >> 8 = 100, and 25828 >> 8 = 100, where the exact
      // quotient is 100.39. Alpha 255 returns c unchanged and alpha 0 gives 0.
      const uint32_t t = s[i * kSp + c] * a + 128u;
      tmp[i * kDp + c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
    if constexpr (KEEP) tmp[i * kDp + NS] = static_cast<uint8_t>(a);
  }
  put_chunk(drow + first * kDp, tmp, static_cast<size_t>(n) * kDp, stream);
}

// Packed runs to 8 bits, a whole source byte at a time through a table of its samples
// widened by bit replication.
template <int BITS>
struct Expand8 {
  // Indexed by source byte, then by sample within it, counted from the most significant bits.
  uint8_t e[256][8 / BITS];
};
template <int BITS>
constexpr Expand8<BITS> make_expand8() {
  Expand8<BITS> t{};
  // 255 / kMask is 255, 85 or 17 for 1, 2 or 4 bits, and multiplying by it repeats the sample's
  // bits across the byte. With 2 bits, byte 0x1B holds 0, 1, 2, 3 and expands to 0, 85, 170, 255.
  constexpr int kMask = (1 << BITS) - 1;
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8 / BITS; ++k)
      t.e[b][k] = static_cast<uint8_t>(((b >> (8 - BITS * (k + 1))) & kMask) * (255 / kMask));
  return t;
}
template <int BITS>
inline constexpr Expand8<BITS> kExpand8 = make_expand8<BITS>();

// Works in three phases: single samples up to a byte boundary, whole bytes through the table, then
// the start of a last byte. The first sample must lie on a multiple of BITS within its byte;
// make_plan checks this before choosing the function.
template <int BITS>
void direct_sub_to8(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t bit_off) {
  constexpr int kPer = 8 / BITS, kMask = (1 << BITS) - 1;
  alignas(16) uint8_t tmp[kChunk];
  const int64_t pos = bit_off + first * BITS;
  const uint8_t* p = srow + (pos >> 3);
  int bit = static_cast<int>(pos & 7), i = 0;
  // Runs only if the chunk starts inside a byte. For 2-bit samples at bit 6 the shift is 0, which
  // takes the byte's last sample; bit then reaches 8 and the cursor moves to the next byte.
  for (; bit != 0 && i < n; ++i) {
    tmp[i] = static_cast<uint8_t>(((*p >> (8 - BITS - bit)) & kMask) * (255 / kMask));
    bit += BITS;
    if (bit == 8) bit = 0, ++p;
  }
  for (; i + kPer <= n; i += kPer, ++p) std::memcpy(tmp + i, kExpand8<BITS>.e[*p], kPer);
  // The byte is read only while samples remain, so a run that ends on a byte boundary does not
  // touch the byte after it.
  for (int k = 0; i < n; ++i, ++k) tmp[i] = kExpand8<BITS>.e[*p][k];
  put_chunk(drow + first, tmp, static_cast<size_t>(n), stream);
}

// Packed samples, most significant bit first, through the shared mask tables. A cursor
// is a byte pointer and a bit position 0..7; positions are formed in 64 bits from the
// row's start bit, so a chunk can start anywhere in the row.
template <class T>
inline T widen_sub(int32_t v, const IoCtx& c) {
  // Float work divides by the largest source sample, so full scale becomes 1.0. Integer work looks
  // the sample up in a scale table; a null table means that the working depth equals the source
  // depth, and the value passes unchanged.
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<float>(v) / c.fscale;
  else
    return c.scale ? c.scale[v] : v;
}

// Inverse of widen_sub. The float path scales and saturates to the target's largest sample; the
// integer path keeps the top bits by shifting, without rounding.
template <class T>
inline int32_t narrow_sub(T v, const IoCtx& c) {
  if constexpr (std::is_floating_point_v<T>)
    return sat_f2i(v * c.fscale, c.max);
  else
    return v >> c.shift;
}

// One packed sample at bit position `bit` (0..7) of *p. A row's samples are one stream of
// bits, most significant first, so a sample that starts late in a byte (a bit offset
// that is not a multiple of the sample size) runs on into the next byte.
inline int32_t get_sub(const uint8_t* p, int bit, int bits) {
  // Number of bits that run past this byte; zero or less means the sample fits. For 4 bits at bit
  // 6 it is 2: the low two bits of p[0] become the high half of the result and the top two bits of
  // p[1] the low half.
  const int over = bit + bits - 8;
  // When the sample fits, the mask isolates it and the shift moves it to the low end. p[1] is not
  // read in this case, which matters at the end of a row.
  if (over <= 0) return (*p & tnc_bitmasks[bits][bit]) >> -over;
  return ((p[0] & tnc_bitmasks[bits][bit]) << over) | (p[1] >> (8 - over));
}
// Writes by read-modify-write, so neighbouring samples in the byte keep their bits. For the same
// reason, two threads must not write samples that share a byte at the same time, or one of the
// updates can be lost.
inline void put_sub(uint8_t* p, int bit, int bits, uint32_t v) {
  const int over = bit + bits - 8;
  if (over <= 0) {
    *p = static_cast<uint8_t>((tnc_bitmasks[bits][bit] & (v << -over)) | (tnc_inv_bitmasks[bits][bit] & *p));
    return;
  }
  // The sample is split at the byte boundary. With 4 bits at bit 6 and v = 1011 in binary, the low
  // two bits of p[0] receive 10 and the top two bits of p[1] receive 11.
  p[0] = static_cast<uint8_t>((tnc_bitmasks[bits][bit] & (v >> over)) | (tnc_inv_bitmasks[bits][bit] & p[0]));
  p[1] = static_cast<uint8_t>((tnc_bitmasks[over][0] & (v << (8 - over))) | (tnc_inv_bitmasks[over][0] & p[1]));
}

// Runs of single samples: whole bytes are unpacked at a time.
template <class T, int BITS>
void load_run_sub(const uint8_t* row, int64_t first, int n, const IoCtx& c, T* w) {
  // Requires a start position on a multiple of BITS, so that no sample crosses a byte; at bit 6
  // with 4-bit samples the shift 8 - BITS - bit would be negative. plan_sub_src uses load_pix_sub
  // when this does not hold.
  constexpr int kPer = 8 / BITS, kMask = (1 << BITS) - 1;
  const int64_t pos = c.bit_off + first * BITS;
  const uint8_t* p = row + (pos >> 3);
  int bit = static_cast<int>(pos & 7), i = 0;
  for (; bit != 0 && i < n; ++i) {  // up to the next byte boundary
    w[i] = widen_sub<T>((*p >> (8 - BITS - bit)) & kMask, c);
    bit += BITS;
    if (bit == 8) bit = 0, ++p;
  }
  for (; i + kPer <= n; i += kPer, ++p) {
    const int32_t b = *p;
    for (int k = 0; k < kPer; ++k) w[i + k] = widen_sub<T>((b >> (8 - BITS * (k + 1))) & kMask, c);
  }
  for (int k = 0; i < n; ++i, ++k) w[i] = widen_sub<T>((*p >> (8 - BITS * (k + 1))) & kMask, c);
}

// General loader for packed pixels: several samples per pixel, or a start that is not aligned to
// the sample size. It steps through the row one sample at a time with get_sub.
template <class T>
void load_pix_sub(const uint8_t* row, int64_t first, int n, const IoCtx& c, T* w) {
  const int bits = c.bits, nsp = c.nsp, ns = c.ns;
  const int64_t pos = c.bit_off + first * nsp * bits;
  const uint8_t* p = row + (pos >> 3);
  int bit = static_cast<int>(pos & 7);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < nsp; ++j) {
      // Samples from index ns onwards go to the alpha row. That row comes from the context at run
      // time, while load_pix has it as a template argument.
      w[(j < ns ? j : c.alpha_row) * kChunk + i] = widen_sub<T>(get_sub(p, bit, bits), c);
      bit += bits;
      // Moves the cursor on by whole bytes and keeps the rest as a bit position: 4 bits from bit 6
      // gives 10, so one byte forward and bit 2.
      p += bit >> 3;
      bit &= 7;
    }
  }
}

// Mirror of load_pix_sub. put_sub preserves the surrounding bits, so what lies before the first
// and after the last sample in a shared byte survives.
template <class T>
void store_pix_sub(uint8_t* row, int64_t first, int n, const IoCtx& c, const T* w) {
  const int bits = c.bits, nsp = c.nsp, ns = c.ns;
  const int64_t pos = c.bit_off + first * nsp * bits;
  uint8_t* p = row + (pos >> 3);
  int bit = static_cast<int>(pos & 7);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < nsp; ++j) {
      put_sub(p, bit, bits, static_cast<uint32_t>(narrow_sub<T>(w[(j < ns ? j : c.alpha_row) * kChunk + i], c)));
      bit += bits;
      p += bit >> 3;
      bit &= 7;
    }
  }
}

// Takes the plane's start bit from its argument rather than from c.bit_off, because planes can
// begin at different bits. The position is tracked in bits, so the step need not be a whole number
// of bytes.
template <class T>
void load_pla_sub(const uint8_t* row, int64_t first, int n, const IoCtx& c, int64_t step_bits, int32_t bit_off,
                  T* out) {
  const int bits = c.bits;
  int64_t pos = bit_off + first * step_bits;
  for (int i = 0; i < n; ++i, pos += step_bits) {
    out[i] = widen_sub<T>(get_sub(row + (pos >> 3), static_cast<int>(pos & 7), bits), c);
  }
}

// Changes only the bits of its own samples. Packed channels interleaved in one buffer can
// therefore be stored plane by plane.
template <class T>
void store_pla_sub(uint8_t* row, int64_t first, int n, const IoCtx& c, int64_t step_bits, int32_t bit_off,
                   const T* in) {
  const int bits = c.bits;
  int64_t pos = bit_off + first * step_bits;
  for (int i = 0; i < n; ++i, pos += step_bits) {
    put_sub(row + (pos >> 3), static_cast<int>(pos & 7), bits, static_cast<uint32_t>(narrow_sub<T>(in[i], c)));
  }
}

template <class OP>
PixLoadFn<typename OP::T> pick_load_pix(int ns, bool alpha) {
  // The key is twice the colour count plus one for alpha, so 7 is three colours with alpha. Only
  // 1, 3 and 4 colours have their own stages; any key not listed ends in the four-colour stage
  // with alpha, so a new colour count needs its own case here and in pick_store_pix.
  switch (ns * 2 + (alpha ? 1 : 0)) {
    case 2:
      return load_pix<OP, 1, false>;
    case 3:
      return load_pix<OP, 1, true>;
    case 6:
      return load_pix<OP, 3, false>;
    case 7:
      return load_pix<OP, 3, true>;
    case 8:
      return load_pix<OP, 4, false>;
    default:
      return load_pix<OP, 4, true>;
  }
}

template <class OP>
PixStoreFn<typename OP::T> pick_store_pix(int nd, bool alpha) {
  switch (nd * 2 + (alpha ? 1 : 0)) {
    case 2:
      return store_pix<OP, 1, false>;
    case 3:
      return store_pix<OP, 1, true>;
    case 6:
      return store_pix<OP, 3, false>;
    case 7:
      return store_pix<OP, 3, true>;
    case 8:
      return store_pix<OP, 4, false>;
    default:
      return store_pix<OP, 4, true>;
  }
}

// Sample bits of a side of depth class `cls`; a packed side's depth comes from its index.
inline int side_bits(int cls, int32_t depth_index) {
  switch (cls) {
    case TNC_DEPTH_SUB:
      return tnc_depth_value_from_index[depth_index];
    case TNC_DEPTH_8:
      return 8;
    case TNC_DEPTH_16:
      return 16;
    // The remaining class is float, whose samples take 32 bits. The depth index matters for packed
    // sides only.
    default:
      return 32;
  }
}

// B holds the source class in B / 4 and the target class in B % 4; 6 is class 1 to class 2, which
// is 8-bit to 16-bit. A float on either side makes the work float, otherwise it is int32_t.
template <int B>
using WorkType = std::conditional_t<(B / 4 == TNC_DEPTH_FLOAT || B % 4 == TNC_DEPTH_FLOAT), float, int32_t>;

// The read and write operations of a byte-class side, by bit-depth code and swap flag.
template <int B, bool SWAP>
struct ByteOps {
  // Conversion depends on both sides: an 8-bit source is widened by 257 only for a 16-bit target.
  // For a packed side the selection falls through to LF or SF, which make_plan does not use, as it
  // takes the plan_sub functions there. SWAP has an effect on 16-bit samples only.
  static constexpr int sc = B / 4, dc = B % 4;
  using Load = std::conditional_t<
      sc == TNC_DEPTH_8,
      std::conditional_t<dc == TNC_DEPTH_FLOAT, LU8F, std::conditional_t<dc == TNC_DEPTH_16, LU8x257, LU8>>,
      std::conditional_t<sc == TNC_DEPTH_16,
                         std::conditional_t<dc == TNC_DEPTH_FLOAT, std::conditional_t<SWAP, LU16SF, LU16F>,
                                            std::conditional_t<SWAP, LU16S, LU16>>,
                         LF>>;
  using Store = std::conditional_t<
      dc == TNC_DEPTH_8,
      std::conditional_t<sc == TNC_DEPTH_FLOAT, SF8, std::conditional_t<sc == TNC_DEPTH_16, SU8Shr, SU8>>,
      std::conditional_t<dc == TNC_DEPTH_16,
                         std::conditional_t<sc == TNC_DEPTH_FLOAT, std::conditional_t<SWAP, SF16S, SF16>,
                                            std::conditional_t<SWAP, SU16S, SU16>>,
                         SF>>;
};

// Source and target come from separate ByteOps instances, so one side can be byte-swapped without
// the other.
template <int B, bool SWAP_SRC, bool SWAP_DST>
DirectFn direct_fn() {
  return direct_run<typename ByteOps<B, SWAP_SRC>::Load, typename ByteOps<B, SWAP_DST>::Store>;
}

// The packed side of a plan: where rows start, how values widen from the source depth or
// narrow to the target depth, and the load or store stage. `wbits` is the working depth.
template <bool PLANAR, class T>
void plan_sub_src(Plan<T>& p, int32_t src_depth, int32_t src_bit_offset, int wbits) {
  // Expects p.sbits and p.src.nsp to be set already, as make_plan does before calling.
  const int smax = (1 << p.sbits) - 1;
  p.src.bit_off = src_bit_offset;
  if constexpr (std::is_floating_point_v<T>) {
    p.src.fscale = static_cast<float>(smax);
  } else {
    // A table is needed only when the target is deeper than the source; otherwise the null pointer
    // tells widen_sub to pass samples through.
    p.src.scale = wbits > p.sbits ? tnc_bit_scale[src_depth][tnc_depth_index_from_value[wbits]] : nullptr;
  }
  if constexpr (PLANAR) {
    p.lload = load_pla_sub<T>;
  } else if (p.src.nsp == 1 && (src_bit_offset % p.sbits) == 0) {
    p.pload = p.sbits == 1 ? load_run_sub<T, 1> : p.sbits == 2 ? load_run_sub<T, 2> : load_run_sub<T, 4>;
  } else {
    p.pload = load_pix_sub<T>;
  }
}

template <bool PLANAR, class T>
void plan_sub_dst(Plan<T>& p, int32_t dst_bit_offset, int wbits) {
  const int dmax = (1 << p.dbits) - 1;
  p.dst.bit_off = dst_bit_offset;
  p.dst.max = dmax;
  if constexpr (std::is_floating_point_v<T>) {
    // Slightly less than dmax + 1, so truncation splits 0..1 into nearly equal bands and 1.0 still
    // lands on dmax. For 2 bits the factor is 3.9921875: 1.0 gives 3 and 0.5 gives 1.
    p.dst.fscale = (static_cast<float>(dmax) + 1.0f) - 0.0078125f;
  } else {
    // Not negative, because wbits is the larger of the two depths. From 8 bits to 2 the shift is
    // 6, and 200 becomes 3.
    p.dst.shift = wbits - p.dbits;
  }
  if constexpr (PLANAR)
    p.lstore = store_pla_sub<T>;
  else
    p.pstore = store_pix_sub<T>;
}

// Resolves the codes of a call of a kernel of bit-depth code B into a plan.
template <int B, bool PLANAR>
void make_plan(Plan<WorkType<B>>& p, int32_t src_depth, int32_t dst_depth, int32_t format_conv, int32_t alpha_conv,
               int32_t src_byte_swap, int32_t dst_byte_swap, const tav_ucr_t* ucr, const float* weights,
               int32_t src_bit_offset, int32_t dst_bit_offset) {
  constexpr int sc = B / 4, dc = B % 4;
  p.sbits = side_bits(sc, src_depth);
  p.dbits = side_bits(dc, dst_depth);
  // Integer work is done at the deeper of the two depths, so widening happens on load and
  // narrowing on store.
  const int wbits = p.sbits > p.dbits ? p.sbits : p.dbits;
  // Has to run before the rest, which reads the channel counts and the flat, alpha and fmt flags
  // from the plan.
  plan_codes(p, format_conv, alpha_conv, ucr, weights, wbits);
  // In a flat plan samples need no pixel structure, so a row is handled as a run of single
  // samples: a four-sample pixel counts as four units with one sample each. Planar kernels already
  // work one channel at a time and keep the normal layout.
  const bool flat = p.flat && !PLANAR;
  const int nsp = p.ns + (p.src_alpha ? 1 : 0), ndp = p.nd + (p.dst_alpha ? 1 : 0);
  // Pixel sizes use the real sample counts even in a flat plan, where p.src.nsp and p.dst.nsp are
  // reduced to 1.
  p.src_pixel_bits = static_cast<int64_t>(nsp) * p.sbits;
  p.dst_pixel_bits = static_cast<int64_t>(ndp) * p.dbits;
  p.units_per_pixel = flat ? nsp : 1;
  p.src.nsp = flat ? 1 : nsp;
  p.src.ns = flat ? 1 : p.ns;
  p.src.alpha = !flat && p.src_alpha;
  p.src.bits = p.sbits;
  p.dst.nsp = flat ? 1 : ndp;
  p.dst.ns = flat ? 1 : p.nd;
  p.dst.alpha = !flat && p.dst_alpha;
  p.dst.bits = p.dbits;

  if constexpr (sc == TNC_DEPTH_SUB) {
    plan_sub_src<PLANAR>(p, src_depth, src_bit_offset, wbits);
  } else {
    // The swap flag is ignored unless the side is 16-bit.
    const bool sw = sc == TNC_DEPTH_16 && src_byte_swap != 0;
    if constexpr (PLANAR) {
      p.lload = sw ? load_pla<typename ByteOps<B, true>::Load> : load_pla<typename ByteOps<B, false>::Load>;
    } else {
      p.pload = sw ? pick_load_pix<typename ByteOps<B, true>::Load>(p.src.ns, p.src.alpha)
                   : pick_load_pix<typename ByteOps<B, false>::Load>(p.src.ns, p.src.alpha);
    }
  }

  if constexpr (dc == TNC_DEPTH_SUB) {
    plan_sub_dst<PLANAR>(p, dst_bit_offset, wbits);
  } else {
    const bool sw = dc == TNC_DEPTH_16 && dst_byte_swap != 0;
    if constexpr (PLANAR) {
      p.lstore = sw ? store_pla<typename ByteOps<B, true>::Store> : store_pla<typename ByteOps<B, false>::Store>;
    } else {
      p.pstore = sw ? pick_store_pix<typename ByteOps<B, true>::Store>(p.dst.ns, p.dst.alpha)
                    : pick_store_pix<typename ByteOps<B, false>::Store>(p.dst.ns, p.dst.alpha);
    }
  }

  if constexpr (!PLANAR && B == 5) {
    if (alpha_conv == TNC_AC_ADD || alpha_conv == TNC_AC_DROP) p.fused = vector_fused8(format_conv, alpha_conv);
    const bool copy = format_conv == TNC_FC_COPY_1 || format_conv == TNC_FC_COPY_3 || format_conv == TNC_FC_COPY_4;
    if (copy && (alpha_conv == TNC_AC_PREMUL || alpha_conv == TNC_AC_PREMUL_DROP)) {
      const bool keep = alpha_conv == TNC_AC_PREMUL;
      // The fused premultiplication has versions for one, three and four colours, with four as the
      // fallback; keep decides whether the target pixel retains its alpha.
      p.direct = p.ns == 1   ? (keep ? premul8_run<1, true> : premul8_run<1, false>)
                 : p.ns == 3 ? (keep ? premul8_run<3, true> : premul8_run<3, false>)
                             : (keep ? premul8_run<4, true> : premul8_run<4, false>);
    }
  }
  if constexpr (!PLANAR && B == 1) {
    // The table path needs samples with no alpha or format work and a start on a sample boundary.
    // Otherwise p.direct is not set here, and the packed load stage copes with the odd offset.
    if (flat && !p.alpha && !p.fmt && (src_bit_offset % p.sbits) == 0)
      p.direct = p.sbits == 1 ? direct_sub_to8<1> : p.sbits == 2 ? direct_sub_to8<2> : direct_sub_to8<4>;
  }
  // Planar kernels use it per plane when both steps are the sample sizes.
  if constexpr (sc != TNC_DEPTH_SUB && dc != TNC_DEPTH_SUB) {
    // Tests p.flat and not the local flag, which is false for planar kernels and would shut them
    // out of the direct path.
    if (p.flat && !p.alpha && !p.fmt) {
      const bool ss = sc == TNC_DEPTH_16 && src_byte_swap != 0, ds = dc == TNC_DEPTH_16 && dst_byte_swap != 0;
      p.direct = ss ? (ds ? direct_fn<B, true, true>() : direct_fn<B, true, false>())
                    : (ds ? direct_fn<B, false, true>() : direct_fn<B, false, false>());
    }
  }
}

template <int B>
void kernel_pix(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t src_bit_offset,
                int32_t dst_bit_offset, int32_t src_depth, int32_t dst_depth, int32_t format_conv, int32_t alpha_conv,
                int32_t src_byte_swap, int32_t dst_byte_swap, const tav_ucr_t* ucr, const float* weights, int32_t width,
                int32_t height) {
  // An empty or negative size returns before any plan is built or any pointer is used.
  if (width <= 0 || height <= 0) return;
  Plan<WorkType<B>> p;
  make_plan<B, false>(p, src_depth, dst_depth, format_conv, alpha_conv, src_byte_swap, dst_byte_swap, ucr, weights,
                      src_bit_offset, dst_bit_offset);
  run_pix(PixArgs{src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, width, height}, p);
}

template <int B>
void kernel_pla(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_step_bits,
                int32_t dst_step_bits, int32_t src_depth, int32_t dst_depth, int32_t format_conv, int32_t alpha_conv,
                int32_t src_byte_swap, int32_t dst_byte_swap, const tav_ucr_t* ucr, const float* weights, int32_t width,
                int32_t height) {
  if (width <= 0 || height <= 0) return;
  Plan<WorkType<B>> p;
  // The plan gets zero bit offsets because planes have their own; those travel in PlaArgs and
  // reach the packed stages as an argument.
  make_plan<B, true>(p, src_depth, dst_depth, format_conv, alpha_conv, src_byte_swap, dst_byte_swap, ucr, weights, 0,
                     0);
  run_pla(PlaArgs{src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets, dst_bit_offsets, src_step_bits,
                  dst_step_bits, width, height},
          p);
}

}  // namespace tnc

// Stamps the exported wrappers of one generic kernel pair; FIXED_C >= 0 fixes the alpha code.
#define TNC_STAMP_GENERIC(B)                                                                                         \
  extern "C" void tnc_pix_x_##B##_x_x_x(TNC_PIX_PARAMS) {                                                            \
    tnc::kernel_pix<B>(src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, src_depth, dst_depth, \
                       format_conv, alpha_conv, src_byte_swap, dst_byte_swap, ucr, weights, width, height);          \
  }                                                                                                                  \
  extern "C" void tnc_pla_x_##B##_x_x_x(TNC_PLA_PARAMS) {                                                            \
    tnc::kernel_pla<B>(src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets, dst_bit_offsets,       \
                       src_step_bits, dst_step_bits, src_depth, dst_depth, format_conv, alpha_conv, src_byte_swap,   \
                       dst_byte_swap, ucr, weights, width, height);                                                  \
  }

// 8-bit to 8-bit kernels with their alpha code fixed by name; they read the format code.
#define TNC_STAMP_GENERIC8(C)                                                                                        \
  extern "C" void tnc_pix_x_5_##C##_x_x(TNC_PIX_PARAMS) {                                                            \
    (void)alpha_conv;                                                                                                \
    tnc::kernel_pix<5>(src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, src_depth, dst_depth, \
                       format_conv, C, src_byte_swap, dst_byte_swap, ucr, weights, width, height);                   \
  }                                                                                                                  \
  extern "C" void tnc_pla_x_5_##C##_x_x(TNC_PLA_PARAMS) {                                                            \
    (void)alpha_conv;                                                                                                \
    tnc::kernel_pla<5>(src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets, dst_bit_offsets,       \
                       src_step_bits, dst_step_bits, src_depth, dst_depth, format_conv, C, src_byte_swap,            \
                       dst_byte_swap, ucr, weights, width, height);                                                  \
  }

#endif
