// Vector paths of 8-bit work: byte moves (copies with an added or dropped alpha, channel
// swaps, gray and black expansion, complements, CMYK to RGB) by byte shuffles, and RGB to
// CMYK by level eight pixels a step. Each gives the bytes of its scalar twin (px8, rows8)
// for every input: the byte moves are exact, and the level path reaches the twin's
// single-precision results by the steps its comment gives (the exhaustive tests compare
// the two over every RGB value). A step never reads past the chunk's last source pixel;
// the scalar twin finishes the pixels that do not fill a step.
#include <array>
#include <atomic>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TNC_X86 1
#endif

#include "noncolorimetric/tnc_spec8_kernel.h"

namespace tnc {
namespace {

std::atomic<bool> g_vector{true};

#if TNC_X86
bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
bool has_avx2_fma() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

// ---- byte moves ---------------------------------------------------------------

// Target byte j of a pixel: the source byte `src` (none: 0), plus source byte `kadd` with
// saturation, complemented when `inv`; or 255 when `one`.
struct ByteOp {
  int src = -1, kadd = -1;
  bool inv = false, one = false;
};

constexpr bool byte_code(int d) { return d <= TNC_FC_GRAY_TO_4 || d == TNC_FC_COPY_3 || d == TNC_FC_SWAP_3 || d >= 24; }

template <int AC, int D>
constexpr ByteOp byte_op(int j) {
  using P = Px8<AC, D>;
  ByteOp o;
  if (j >= P::nd) {  // the alpha: added opaque or copied
    if (AC == TNC_AC_ADD)
      o.one = true;
    else
      o.src = P::ns;
    return o;
  }
  switch (D) {
    case TNC_FC_INVERT_1:
    case TNC_FC_K_TO_3:
      o.src = 0, o.inv = true;
      break;
    case TNC_FC_GRAY_TO_3:
      o.src = 0;
      break;
    case TNC_FC_K_TO_4:
      if (j == 3) o.src = 0;
      break;
    case TNC_FC_GRAY_TO_4:
      if (j == 3) o.src = 0, o.inv = true;
      break;
    case TNC_FC_SWAP_3:
    case TNC_FC_SWAP_4:
      o.src = j == 0 ? 2 : j == 2 ? 0 : j;
      break;
    case TNC_FC_CMYK_TO_RGB:
      o.src = j, o.kadd = 3, o.inv = true;
      break;
    case TNC_FC_CMYK_TO_BGR:
      o.src = 2 - j, o.kadd = 3, o.inv = true;
      break;
    default:  // the copies
      o.src = j;
      break;
  }
  return o;
}

// Shuffle masks for steps of G pixels: one 16-byte load of source pixels, NV 16-byte
// target vectors (at most three). Lanes past the G pixels are left zero.
template <int AC, int D>
struct ByteMasks {
  using P = Px8<AC, D>;
  static constexpr int G = 16 / P::S < 48 / P::T ? 16 / P::S : 48 / P::T;
  static constexpr int NV = (G * P::T + 15) / 16;
  static constexpr bool kadd = D == TNC_FC_CMYK_TO_RGB || D == TNC_FC_CMYK_TO_BGR;
  uint8_t sel[NV][16] = {}, add[NV][16] = {}, inv[NV][16] = {}, one[NV][16] = {};
};

template <int AC, int D>
constexpr ByteMasks<AC, D> make_masks() {
  using M = ByteMasks<AC, D>;
  using P = Px8<AC, D>;
  M m;
  for (int v = 0; v < M::NV; ++v)
    for (int b = 0; b < 16; ++b) {
      const int j = 16 * v + b;
      m.sel[v][b] = m.add[v][b] = 0x80;
      if (j >= M::G * P::T) continue;
      const int px = j / P::T;
      const ByteOp o = byte_op<AC, D>(j % P::T);
      if (o.src >= 0) m.sel[v][b] = static_cast<uint8_t>(px * P::S + o.src);
      if (o.kadd >= 0) m.add[v][b] = static_cast<uint8_t>(px * P::S + o.kadd);
      m.inv[v][b] = o.inv ? 0xFF : 0;
      m.one[v][b] = o.one ? 0xFF : 0;
    }
  return m;
}
template <int AC, int D>
inline constexpr ByteMasks<AC, D> kMasks = make_masks<AC, D>();

template <int AC, int D>
__attribute__((target("ssse3"))) void bytes_vec(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream,
                                                bool, const FmtCtx& fc) {
  using P = Px8<AC, D>;
  using M = ByteMasks<AC, D>;
  const M& m = kMasks<AC, D>;
  const uint8_t* s = srow + first * P::S;
  alignas(64) uint8_t tmp[kChunk8Bytes];
  __m128i sel[M::NV], add[M::NV], inv[M::NV], one[M::NV];
  for (int v = 0; v < M::NV; ++v) {
    sel[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.sel[v]));
    add[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.add[v]));
    inv[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.inv[v]));
    one[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.one[v]));
  }
  int i = 0;
  for (; i * P::S + 16 <= n * P::S; i += M::G) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * P::S));
    for (int v = 0; v < M::NV; ++v) {
      __m128i o = _mm_shuffle_epi8(in, sel[v]);
      if constexpr (M::kadd) o = _mm_adds_epu8(o, _mm_shuffle_epi8(in, add[v]));
      o = _mm_or_si128(_mm_xor_si128(o, inv[v]), one[v]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tmp + i * P::T + 16 * v), o);
    }
  }
  px8<AC, D, false>(s, tmp, i, n, fc);
  put_chunk(drow + first * P::T, tmp, static_cast<size_t>(n) * P::T, stream);
}

// ---- RGB to CMYK by level ------------------------------------------------------

// Eight pixels of RGB to CMYK by level, with the results of fmt_pixel:
// - c / 255 for the integer complements c comes from the product by the reciprocal and
//   one correction by fused multiply-adds, which rounds as the division does for all 256
//   values of c;
// - k = ((C / 255) x (M / 255)) x (Y / 255) and the removal (255 - u) x k as there;
// - the inks truncate without a clamp: the removal exceeds an ink by less than 1e-4 and
//   is never negative, so every difference truncates into 0..255 as the clamp would;
// - the black k x 255 + 0.5 is summed in single precision: for every k that 8-bit
//   pixels give it truncates as the double sum does (the exhaustive tests show it).
struct Cmyk8 {
  __m256i c, m, y, k;
};

__attribute__((target("avx2,fma"))) inline __m256 div255(__m256 x) {
  const __m256 r = _mm256_set1_ps(1.0f / 255.0f), f255 = _mm256_set1_ps(255.0f);
  const __m256 q = _mm256_mul_ps(x, r);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, f255, x), r, q);
}

__attribute__((target("avx2,fma"))) inline Cmyk8 level8(__m256i r, __m256i g, __m256i b, __m256 kept) {
  const __m256i i255 = _mm256_set1_epi32(255);
  const __m256 cc = _mm256_cvtepi32_ps(_mm256_sub_epi32(i255, r));
  const __m256 mm = _mm256_cvtepi32_ps(_mm256_sub_epi32(i255, g));
  const __m256 yy = _mm256_cvtepi32_ps(_mm256_sub_epi32(i255, b));
  const __m256 k = _mm256_mul_ps(_mm256_mul_ps(div255(cc), div255(mm)), div255(yy));
  const __m256 rem = _mm256_mul_ps(kept, k);
  Cmyk8 o;
  o.c = _mm256_cvttps_epi32(_mm256_sub_ps(cc, rem));
  o.m = _mm256_cvttps_epi32(_mm256_sub_ps(mm, rem));
  o.y = _mm256_cvttps_epi32(_mm256_sub_ps(yy, rem));
  o.k = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(k, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
  return o;
}

// Per 128-bit lane, the bytes c0..c3 m0..m3 y0..y3 k0..k3 of four pixels.
__attribute__((target("avx2,fma"))) inline __m256i pack_cmyk(const Cmyk8& o, bool ymck) {
  const __m256i a = _mm256_packus_epi32(ymck ? o.y : o.c, o.m), b = _mm256_packus_epi32(ymck ? o.c : o.y, o.k);
  return _mm256_packus_epi16(a, b);
}

__attribute__((target("avx2,fma"))) inline __m256i lanes(const uint8_t (&lo)[16], const uint8_t (&hi)[16]) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Source channel c of eight pixels of S bytes: lane 0 holds pixels 0..3 from byte 0, lane
// 1 pixels 4..7 from byte 8 (S = 3) or 16 (S = 4), each byte widened to 32 bits.
struct LevelMasks {
  uint8_t chan[2][3][2][16];                       // [S - 3][channel][lane]
  uint8_t transpose[16];                           // lane bytes c0..c3 m0..m3 y0..y3 k0..k3 to pixels
  uint8_t lo_x[16], lo_a[16], hi_x[16], hi_a[16];  // five-byte pixels: bytes 0..15 and 16..19 of a lane
};
constexpr LevelMasks make_level_masks() {
  LevelMasks m{};
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < 3; ++c)
      for (int lane = 0; lane < 2; ++lane)
        for (int b = 0; b < 16; ++b) {
          const int px = b / 4, base = s == 0 ? (lane == 0 ? 0 : 4) : 0;
          m.chan[s][c][lane][b] = b % 4 == 0 ? static_cast<uint8_t>(base + px * (3 + s) + c) : 0x80;
        }
  for (int b = 0; b < 16; ++b) m.transpose[b] = static_cast<uint8_t>((b % 4) * 4 + b / 4);
  for (int q = 0; q < 20; ++q) {
    const int px = q / 5, ch = q % 5;
    const uint8_t x = ch < 4 ? static_cast<uint8_t>(ch * 4 + px) : 0x80;
    const uint8_t a = ch == 4 ? static_cast<uint8_t>(4 * px + 3) : 0x80;
    if (q < 16) {
      m.lo_x[q] = x, m.lo_a[q] = a;
    } else {
      m.hi_x[q - 16] = x, m.hi_a[q - 16] = a;
    }
  }
  for (int q = 4; q < 16; ++q) m.hi_x[q] = m.hi_a[q] = 0x80;
  return m;
}
constexpr LevelMasks kLevel = make_level_masks();

template <int AC, bool YMCK>
__attribute__((target("avx2,fma"))) void level_vec(const uint8_t* srow, uint8_t* drow, int64_t first, int n,
                                                   bool stream, bool, const FmtCtx& fc) {
  using P = Px8<AC, YMCK ? TNC_FC_RGB_TO_YMCK : TNC_FC_RGB_TO_CMYK>;
  constexpr int s4 = P::S - 3;
  const uint8_t* s = srow + first * P::S;
  alignas(64) uint8_t tmp[kChunk8Bytes];
  const __m256 kept = _mm256_set1_ps(static_cast<float>(fc.level_u));
  const __m256i mr = lanes(kLevel.chan[s4][0][0], kLevel.chan[s4][0][1]);
  const __m256i mg = lanes(kLevel.chan[s4][1][0], kLevel.chan[s4][1][1]);
  const __m256i mb = lanes(kLevel.chan[s4][2][0], kLevel.chan[s4][2][1]);
  const __m256i tr = lanes(kLevel.transpose, kLevel.transpose);
  const __m256i lx = lanes(kLevel.lo_x, kLevel.lo_x), la = lanes(kLevel.lo_a, kLevel.lo_a);
  const __m256i hx = lanes(kLevel.hi_x, kLevel.hi_x), ha = lanes(kLevel.hi_a, kLevel.hi_a);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8_t* p = s + i * P::S;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (s4 ? 16 : 8)));
    const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const Cmyk8 o = level8(_mm256_shuffle_epi8(in, mr), _mm256_shuffle_epi8(in, mg), _mm256_shuffle_epi8(in, mb), kept);
    const __m256i x = pack_cmyk(o, YMCK);
    uint8_t* t = tmp + i * P::T;
    if constexpr (AC == TNC_AC_NONE) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), _mm256_shuffle_epi8(x, tr));
    } else {
      // Five-byte pixels: 20 bytes a lane, the alpha bytes taken from the source lanes.
      const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(x, lx), _mm256_shuffle_epi8(in, la));
      const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(x, hx), _mm256_shuffle_epi8(in, ha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm256_castsi256_si128(a));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), _mm256_castsi256_si128(b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 20), _mm256_extracti128_si256(a, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 36), _mm256_extracti128_si256(b, 1));
    }
  }
  px8<AC, YMCK ? TNC_FC_RGB_TO_YMCK : TNC_FC_RGB_TO_CMYK, false>(s, tmp, i, n, fc);
  put_chunk(drow + first * P::T, tmp, static_cast<size_t>(n) * P::T, stream);
}

__attribute__((target("avx2,fma"))) inline __m256i load8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2,fma"))) int level_rows_avx2(const Rows8& in, Rows8& out, int n, bool ymck,
                                                        const FmtCtx& fc) {
  const __m256 kept = _mm256_set1_ps(static_cast<float>(fc.level_u));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const Cmyk8 o = level8(load8(in[0] + i), load8(in[1] + i), load8(in[2] + i), kept);
    // Dwords c0..3 m0..3 y0..3 k0..3 c4..7 m4..7 y4..7 k4..7 to c0..7 m0..7 y0..7 k0..7.
    const __m256i x = _mm256_permutevar8x32_epi32(pack_cmyk(o, ymck), order);
    const __m128i cm = _mm256_castsi256_si128(x), yk = _mm256_extracti128_si256(x, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out[0] + i), cm);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out[1] + i), _mm_srli_si128(cm, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2] + i), yk);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out[3] + i), _mm_srli_si128(yk, 8));
  }
  return i;
}

// ---- the paths by code -----------------------------------------------------------

template <int AC, int D>
constexpr FusedFn byte_fn() {
  if constexpr (byte_code(D) && !Px8<AC, D>::copy)
    return bytes_vec<AC, D>;
  else
    return nullptr;
}
template <int AC, size_t... Ds>
constexpr std::array<FusedFn, TNC_NUM_FORMAT_CONV> byte_row(std::index_sequence<Ds...>) {
  return {byte_fn<AC, static_cast<int>(Ds)>()...};
}
constexpr std::array<FusedFn, TNC_NUM_FORMAT_CONV> kByteFns[4] = {
    byte_row<0>(std::make_index_sequence<TNC_NUM_FORMAT_CONV>()),
    byte_row<1>(std::make_index_sequence<TNC_NUM_FORMAT_CONV>()),
    byte_row<2>(std::make_index_sequence<TNC_NUM_FORMAT_CONV>()),
    byte_row<3>(std::make_index_sequence<TNC_NUM_FORMAT_CONV>()),
};
#endif

}  // namespace

void set_vector_paths(bool on) { g_vector.store(on, std::memory_order_relaxed); }
bool vector_paths() { return g_vector.load(std::memory_order_relaxed); }

FusedFn vector_fused8(int format_conv, int alpha_conv) {
#if TNC_X86
  if (!vector_paths() || alpha_conv < 0 || alpha_conv > TNC_AC_COPY) return nullptr;
  if (format_conv == TNC_FC_RGB_TO_CMYK || format_conv == TNC_FC_RGB_TO_YMCK) {
    if (!has_avx2_fma()) return nullptr;
    const bool ymck = format_conv == TNC_FC_RGB_TO_YMCK;
    if (alpha_conv == TNC_AC_NONE) return ymck ? level_vec<TNC_AC_NONE, true> : level_vec<TNC_AC_NONE, false>;
    if (alpha_conv == TNC_AC_COPY) return ymck ? level_vec<TNC_AC_COPY, true> : level_vec<TNC_AC_COPY, false>;
    return nullptr;
  }
  if (format_conv < 0 || format_conv >= TNC_NUM_FORMAT_CONV || !has_ssse3()) return nullptr;
  return kByteFns[alpha_conv][format_conv];
#else
  (void)format_conv, (void)alpha_conv;
  return nullptr;
#endif
}

bool level_rows8_available() {
#if TNC_X86
  return has_avx2_fma();
#else
  return false;
#endif
}

int level_rows8_vector(const Rows8& in, Rows8& out, int n, bool ymck, const FmtCtx& fc) {
#if TNC_X86
  return level_rows_avx2(in, out, n, ymck, fc);
#else
  (void)in, (void)out, (void)n, (void)ymck, (void)fc;
  return 0;
#endif
}

}  // namespace tnc
