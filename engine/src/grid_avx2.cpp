// The AVX2 kernels of the engine's grid evaluation: eight pixels a step, the table read with
// 32-bit gathers (two output words a read), LittleCMS's arithmetic in 32-bit lanes that wrap
// as its own integers do. Compiled for AVX2 as a whole file and called only when the processor
// has it; everything here stays in this file (internal linkage) or in kv::avx2. A build that
// does not compile it for AVX2 gets nothing from it (and does not call it).
#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

#include "grid.h"

namespace kv {
namespace avx2 {
namespace {

using V = __m256i;

inline V set1(int32_t v) { return _mm256_set1_epi32(v); }
inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
inline V low16(V a) { return _mm256_and_si256(a, set1(0xffff)); }

// floor(u / 0xffff) for unsigned u <= 2^31: (u + (u >> 16) + 1) >> 16.
inline V div65535(V u) { return _mm256_srli_epi32(add(add(u, _mm256_srli_epi32(u, 16)), set1(1)), 16); }

// a + (a + 0x7fff) / 0xffff for a >= 0 (16-bit inputs times the domain).
inline V fixed_domain_pos(V a) { return add(a, div65535(add(a, set1(0x7fff)))); }

// The same for any a, the division truncating towards zero (the rests inside the 4-input
// interpolation may be negative).
inline V fixed_domain(V a) {
  const V y = add(a, set1(0x7fff));
  return add(a, _mm256_sign_epi32(div65535(_mm256_abs_epi32(y)), y));
}

// One pixel's cell along three axes, sorted by weight, largest first (equal weights in either
// order give the same sum): corner offsets p0..p3 in words and the edge weights.
struct Cell {
  V p[4];
  V w[3];
};

inline void compare_exchange(V* wa, V* sa, V* wb, V* sb) {
  const V m = _mm256_cmpgt_epi32(*wb, *wa);
  const V w = _mm256_blendv_epi8(*wa, *wb, m), s = _mm256_blendv_epi8(*sa, *sb, m);
  *wb = _mm256_blendv_epi8(*wb, *wa, m);
  *sb = _mm256_blendv_epi8(*sb, *sa, m);
  *wa = w;
  *sa = s;
}

inline Cell make_cell(V base, const V* w, const V* s) {
  V w0 = w[0], w1 = w[1], w2 = w[2], s0 = s[0], s1 = s[1], s2 = s[2];
  compare_exchange(&w0, &s0, &w1, &s1);
  compare_exchange(&w1, &s1, &w2, &s2);
  compare_exchange(&w0, &s0, &w1, &s1);
  Cell c;
  c.p[0] = base;
  c.p[1] = add(base, s0);
  c.p[2] = add(c.p[1], s1);
  c.p[3] = add(c.p[2], s2);
  c.w[0] = w0, c.w[1] = w1, c.w[2] = w2;
  return c;
}

inline V gather_words(const uint16_t* t, V idx) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(t), idx, 2);
}

// The corners of output words 2h and 2h+1, as 32-bit reads.
struct Corners {
  V q[4];
};

inline Corners corners(const uint16_t* t, const Cell& c, int h) {
  const V o = set1(2 * h);
  Corners k;
  for (int i = 0; i < 4; ++i) k.q[i] = gather_words(t, add(c.p[i], o));
  return k;
}

inline V rest_of(const Corners& k, const Cell& c, bool high, V* c0) {
  V v[4];
  for (int i = 0; i < 4; ++i) v[i] = high ? _mm256_srli_epi32(k.q[i], 16) : low16(k.q[i]);
  *c0 = v[0];
  return add(add(mul(sub(v[1], v[0]), c.w[0]), mul(sub(v[2], v[1]), c.w[1])), mul(sub(v[3], v[2]), c.w[2]));
}

// Three inputs: c0 + ((rest + 0x8001 + ((rest + 0x8001) >> 16)) >> 16), 16 bits kept.
inline V tetra16(const Corners& k, const Cell& c, bool high) {
  V c0;
  const V r = add(rest_of(k, c, high, &c0), set1(0x8001));
  return low16(add(c0, _mm256_srai_epi32(add(r, _mm256_srai_epi32(r, 16)), 16)));
}

// Inside the 4-input interpolation: c0 + ((fixed(rest) + 0x8000) >> 16), 16 bits kept.
inline V tetra16_fixed(const Corners& k, const Cell& c, bool high) {
  V c0;
  const V f = fixed_domain(rest_of(k, c, high, &c0));
  return low16(add(c0, _mm256_srai_epi32(add(f, set1(0x8000)), 16)));
}

// LittleCMS's linear interpolation: ((hi - lo) * rest + 0x8000, unsigned, >> 16) + lo.
inline V lerp16(V rest, V lo, V hi) {
  return low16(add(_mm256_srli_epi32(add(mul(sub(hi, lo), rest), set1(0x8000)), 16), lo));
}

// The 16-bit samples of channel a of eight pixels (32-bit reads: the caller leaves room after).
template <int kInBytes>
inline V load_channel(const uint8_t* in, int a, int px) {
  const V idx = mul(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), set1(px));
  const V raw = _mm256_i32gather_epi32(reinterpret_cast<const int*>(in + a * kInBytes), idx, 1);
  return kInBytes == 1 ? _mm256_and_si256(raw, set1(0xff)) : low16(raw);
}

// Eight pixels of 8-bit RGB (24 bytes, read exactly) as three vectors of samples.
inline void load_rgb8(const uint8_t* in, V* ch) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i sa[3] = {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
  const __m128i sb[3] = {_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1)};
  for (int c = 0; c < 3; ++c)
    ch[c] = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(a, sa[c]), _mm_shuffle_epi8(b, sb[c])));
}

// Eight pixels of 8-bit CMYK (32 bytes) as four vectors of samples.
inline void load_cmyk8(const uint8_t* in, V* ch) {
  const V px = _mm256_loadu_si256(reinterpret_cast<const V*>(in));
  for (int c = 0; c < 4; ++c) ch[c] = _mm256_and_si256(_mm256_srli_epi32(px, 8 * c), set1(0xff));
}

// Stores eight pixels of n_out channels (values in 32-bit lanes), exactly 8 * n_out samples.
template <int kOutBytes>
inline void store(uint8_t* out, const V* v, int n_out) {
  if (kOutBytes == 1 && n_out == 4) {
    const V px = _mm256_or_si256(_mm256_or_si256(v[0], _mm256_slli_epi32(v[1], 8)),
                                 _mm256_or_si256(_mm256_slli_epi32(v[2], 16), _mm256_slli_epi32(v[3], 24)));
    _mm256_storeu_si256(reinterpret_cast<V*>(out), px);
    return;
  }
  if (kOutBytes == 1 && n_out == 3) {
    const V px = _mm256_or_si256(v[0], _mm256_or_si256(_mm256_slli_epi32(v[1], 8), _mm256_slli_epi32(v[2], 16)));
    const V packed = _mm256_shuffle_epi8(px, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                                              1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const V tight = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(tight));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(tight, 1));
    return;
  }
  if (kOutBytes == 2 && n_out == 4) {
    const V lo = _mm256_or_si256(v[0], _mm256_slli_epi32(v[1], 16));
    const V hi = _mm256_or_si256(v[2], _mm256_slli_epi32(v[3], 16));
    const V a = _mm256_unpacklo_epi32(lo, hi), b = _mm256_unpackhi_epi32(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<V*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<V*>(out + 32), _mm256_permute2x128_si256(a, b, 0x31));
    return;
  }
  alignas(32) uint32_t lanes[kGridMaxOut][8];
  for (int k = 0; k < n_out; ++k) _mm256_store_si256(reinterpret_cast<V*>(lanes[k]), v[k]);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < n_out; ++k) {
      if (kOutBytes == 1) {
        out[i * n_out + k] = static_cast<uint8_t>(lanes[k][i]);
      } else {
        const uint16_t w = static_cast<uint16_t>(lanes[k][i]);
        std::memcpy(out + 2 * (i * n_out + k), &w, 2);
      }
    }
}

// Eight pixels. `in` may be read up to 3 bytes beyond the eighth pixel, except for the exact
// loads of 8-bit RGB and CMYK; `out` receives exactly eight pixels.
template <int kIn, int kInBytes, int kOutBytes>
inline void block(const Grid* g, const uint8_t* in, uint8_t* out) {
  const int n_out = g->n_out;
  V ch[kIn];
  if (kInBytes == 1 && kIn == 3)
    load_rgb8(in, ch);
  else if (kInBytes == 1 && kIn == 4)
    load_cmyk8(in, ch);
  else
    for (int a = 0; a < kIn; ++a) ch[a] = load_channel<kInBytes>(in, a, kIn * kInBytes);
  V base = _mm256_setzero_si256(), w[kIn], s[kIn];
  for (int a = 0; a < kIn; ++a) {
    V x0, r;
    if (kInBytes == 1) {
      const V e = _mm256_i32gather_epi32(g->cell8[a], ch[a], 4);
      x0 = _mm256_and_si256(e, set1(0xff));
      r = _mm256_srli_epi32(e, 8);
    } else {
      V v = ch[a];
      if (g->pre[a]) v = low16(gather_words(g->pre[a], v));
      const V f = fixed_domain_pos(mul(v, set1(g->domain[a])));
      x0 = _mm256_srli_epi32(f, 16);
      r = low16(f);
    }
    const V stride = set1(g->stride[a]);
    base = add(base, mul(x0, stride));
    w[a] = r;
    // A zero fraction takes no step: its corners weigh nothing, and the last node has none.
    s[a] = _mm256_andnot_si256(_mm256_cmpeq_epi32(r, _mm256_setzero_si256()), stride);
  }
  V res[kGridMaxOut];
  if (kIn == 3) {
    const Cell c = make_cell(base, w, s);
    for (int h = 0; 2 * h < n_out; ++h) {
      const Corners k = corners(g->table, c, h);
      res[2 * h] = tetra16(k, c, false);
      if (2 * h + 1 < n_out) res[2 * h + 1] = tetra16(k, c, true);
    }
  } else {
    const Cell c0 = make_cell(base, w + 1, s + 1);
    Cell c1 = c0;
    for (V& p : c1.p) p = add(p, s[0]);
    for (int h = 0; 2 * h < n_out; ++h) {
      const Corners k0 = corners(g->table, c0, h), k1 = corners(g->table, c1, h);
      res[2 * h] = lerp16(w[0], tetra16_fixed(k0, c0, false), tetra16_fixed(k1, c1, false));
      if (2 * h + 1 < n_out) res[2 * h + 1] = lerp16(w[0], tetra16_fixed(k0, c0, true), tetra16_fixed(k1, c1, true));
    }
  }
  for (int k = 0; k < n_out; ++k) {
    if (g->post[k]) res[k] = low16(gather_words(g->post[k], res[k]));
    if (kOutBytes == 1) res[k] = _mm256_srli_epi32(add(mul(res[k], set1(65281)), set1(8388608)), 24);
  }
  store<kOutBytes>(out, res, n_out);
}

template <int kIn, int kInBytes, int kOutBytes>
void run(const Grid* g, const uint8_t* in, uint8_t* out, size_t n) {
  constexpr size_t kInPx = kIn * kInBytes;
  const size_t out_px = static_cast<size_t>(g->n_out) * kOutBytes;
  size_t i = 0;
  // Whole blocks while a pixel follows them (room for the 32-bit reads of the last samples).
  for (; i + 8 < n; i += 8, in += 8 * kInPx, out += 8 * out_px) block<kIn, kInBytes, kOutBytes>(g, in, out);
  // The last one to eight pixels through a block of scratch.
  if (i < n) {
    alignas(32) uint8_t a[8 * kInPx + 4] = {}, b[8 * kGridMaxOut * 2];
    const size_t k = n - i;
    std::memcpy(a, in, k * kInPx);
    block<kIn, kInBytes, kOutBytes>(g, a, b);
    std::memcpy(out, b, k * out_px);
  }
}

}  // namespace

const GridRun kGridKernels[8] = {run<3, 1, 1>, run<3, 1, 2>, run<3, 2, 1>, run<3, 2, 2>,
                                 run<4, 1, 1>, run<4, 1, 2>, run<4, 2, 1>, run<4, 2, 2>};

}  // namespace avx2
}  // namespace kv

#endif
