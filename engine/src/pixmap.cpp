// Pixmap matching. Every layout of one pair of sample depths runs through the one packed
// LittleCMS transform of that pair, so a colour gives the same result whatever the layout:
// packed interleaved rows run on the caller's buffers directly, every other layout (samples
// in another order, extra samples, planes, odd 16-bit addresses) and overlapping buffers
// that are not a plain in-place conversion are gathered a chunk at a time into packed
// scratch, matched, and scattered back.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine.h"

namespace kv {
namespace {

constexpr int kMaxChannels = KCS_EXPIXMAP_CHANNELS;

struct Side {
  int n = 0;
  uint8_t* chan[kMaxChannels] = {};
  int bits = 0;
  int64_t step = 0;
  int64_t row = 0;
  uint32_t count = 0;
  uint32_t width = 0, height = 0;
};

template <class R>
Side read_side(const R* r, int cap) {
  Side s;
  s.n = r->channels;
  s.count = r->pixelCount;
  s.width = r->width;
  s.height = r->height;
  s.step = r->bytesPerPixel;
  s.row = r->rowBytes;
  s.bits = s.n >= 1 && s.n <= cap ? r->bits[0] : 0;
  for (int c = 0; c < s.n && c < cap; ++c) s.chan[c] = static_cast<uint8_t*>(r->chan[c]);
  return s;
}

// Channel count, pointers and depth against one side of the transform.
kcsStatus check_side(const Side& s, int want, int cs, int cap, const uint16_t* bits) {
  if (s.n != want || s.n < 1 || s.n > cap) return kcsErrBadFormat;
  for (int c = 0; c < s.n; ++c) {
    if (!s.chan[c]) return kcsErrBadParameter;
    if (bits[c] != s.bits) return kcsErrBadFormat;
  }
  if (s.bits != 8 && s.bits != 16) return kcsErrBadFormat;
  // 8-bit XYZ has no encoding at this interface.
  if (s.bits == 8 && cs == PT_XYZ) return kcsErrBadFormat;
  return kcsSuccess;
}

struct Span {
  intptr_t lo, hi;  // [lo, hi) bytes touched by the side's channel samples
};

Span span_of(const Side& s, uint32_t w, uint32_t h) {
  const intptr_t size = s.bits / 8;
  intptr_t lo = INTPTR_MAX, hi = INTPTR_MIN;
  for (int c = 0; c < s.n; ++c) {
    const intptr_t a = reinterpret_cast<intptr_t>(s.chan[c]);
    const intptr_t rows = static_cast<intptr_t>(h - 1) * s.row;
    const intptr_t cols = static_cast<intptr_t>(w - 1) * s.step;
    const intptr_t first = a + (rows < 0 ? rows : 0) + (cols < 0 ? cols : 0);
    const intptr_t last = a + (rows > 0 ? rows : 0) + (cols > 0 ? cols : 0) + size;
    if (first < lo) lo = first;
    if (last > hi) hi = last;
  }
  return {lo, hi};
}

// Packed interleaved samples in the transform's own order, nothing between them: what the
// packed transform reads and writes directly. LittleCMS reads 16-bit samples as aligned words.
bool packed_side(const Side& s) {
  const int64_t size = s.bits / 8;
  if (s.step != s.n * size) return false;
  for (int c = 0; c < s.n; ++c)
    if (s.chan[c] != s.chan[0] + c * size) return false;
  return size == 1 || ((reinterpret_cast<uintptr_t>(s.chan[0]) | static_cast<uint64_t>(s.row)) & 1) == 0;
}

constexpr uint32_t kChunk = 512;  // pixels gathered at a time

// Copies k pixels of a side from (y, x0) on into packed scratch, or back.  Planes of single
// bytes (a byte a pixel in each) go pixel by pixel with the channel count fixed, every plane
// read or written in turn: the common planar page moves at the speed of its bytes.
template <int N, bool kGather, class P>
void move_byte_planes(const Side& s, int64_t y, int64_t x0, uint32_t k, P* packed) {
  uint8_t* p[N];
  for (int c = 0; c < N; ++c) p[c] = s.chan[c] + y * s.row + x0;
  for (uint32_t i = 0; i < k; ++i, packed += N)
    for (int c = 0; c < N; ++c) {
      if constexpr (kGather)
        packed[c] = p[c][i];
      else
        p[c][i] = packed[c];
    }
}
#if defined(__SSE2__)
// Four planes out of k packed four-byte pixels, sixteen pixels at a time: three rounds of byte
// interleaving turn four registers of pixels into the four channels.
void scatter_four_byte_planes(const Side& d, int64_t y, int64_t x0, uint32_t k, const uint8_t* packed) {
  uint8_t* p[4];
  for (int c = 0; c < 4; ++c) p[c] = d.chan[c] + y * d.row + x0;
  uint32_t i = 0;
  for (; i + 16 <= k; i += 16, packed += 64) {
    __m128i v[4], t[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16 * j));
    for (int round = 0; round < 3; ++round) {
      t[0] = _mm_unpacklo_epi8(v[0], v[1]);
      t[1] = _mm_unpackhi_epi8(v[0], v[1]);
      t[2] = _mm_unpacklo_epi8(v[2], v[3]);
      t[3] = _mm_unpackhi_epi8(v[2], v[3]);
      for (int j = 0; j < 4; ++j) v[j] = t[j];
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + i), _mm_unpacklo_epi64(v[0], v[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[1] + i), _mm_unpackhi_epi64(v[0], v[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[2] + i), _mm_unpacklo_epi64(v[1], v[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[3] + i), _mm_unpackhi_epi64(v[1], v[3]));
  }
  for (; i < k; ++i, packed += 4)
    for (int c = 0; c < 4; ++c) p[c][i] = packed[c];
}

// Three planes into k packed three-byte pixels, sixteen pixels at a time: the bytes of each
// pixel meet as a 32-bit word (red, green, blue, zero), two such words of a 64-bit lane close
// up into six bytes, and the lanes are stored six bytes apart (each store's last two bytes
// written over by the next; the scratch has room for the last store's two).
void gather_three_byte_planes(const Side& s, int64_t y, int64_t x0, uint32_t k, uint8_t* packed) {
  const uint8_t* r = s.chan[0] + y * s.row + x0;
  const uint8_t* g = s.chan[1] + y * s.row + x0;
  const uint8_t* b = s.chan[2] + y * s.row + x0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi64x(0xFFFFFF), high = _mm_set1_epi64x(0xFFFFFF000000ll);
  uint32_t i = 0;
  for (; i + 16 <= k; i += 16, packed += 48) {
    // The next chunk's bytes are asked for while this one is gathered and matched.
    if ((i & 63) == 0)
      for (const uint8_t* p : {r, g, b}) _mm_prefetch(reinterpret_cast<const char*>(p + i + kChunk), _MM_HINT_T0);
    const __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i rg[2] = {_mm_unpacklo_epi8(R, G), _mm_unpackhi_epi8(R, G)};
    const __m128i bz[2] = {_mm_unpacklo_epi8(B, zero), _mm_unpackhi_epi8(B, zero)};
    for (int h = 0; h < 2; ++h) {
      const __m128i words[2] = {_mm_unpacklo_epi16(rg[h], bz[h]), _mm_unpackhi_epi16(rg[h], bz[h])};
      for (int q = 0; q < 2; ++q) {
        const __m128i v = _mm_or_si128(_mm_and_si128(words[q], low), _mm_and_si128(_mm_srli_epi64(words[q], 8), high));
        uint8_t* o = packed + (h * 2 + q) * 12;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_unpackhi_epi64(v, v));
      }
    }
  }
  for (; i < k; ++i, packed += 3) packed[0] = r[i], packed[1] = g[i], packed[2] = b[i];
}
#endif

template <bool kGather, class P>
bool byte_planes(const Side& s, int64_t y, int64_t x0, uint32_t k, P* packed) {
  if (s.step != 1 || s.bits != 8) return false;
  switch (s.n) {
    case 1:
      move_byte_planes<1, kGather, P>(s, y, x0, k, packed);
      return true;
    case 3:
#if defined(__SSE2__)
      if constexpr (kGather) {
        gather_three_byte_planes(s, y, x0, k, packed);
        return true;
      }
#endif
      move_byte_planes<3, kGather, P>(s, y, x0, k, packed);
      return true;
    case 4:
#if defined(__SSE2__)
      if constexpr (!kGather) {
        scatter_four_byte_planes(s, y, x0, k, packed);
        return true;
      }
#endif
      move_byte_planes<4, kGather, P>(s, y, x0, k, packed);
      return true;
    default:
      return false;
  }
}
template <int kSize>
void gather(const Side& s, int64_t y, int64_t x0, uint32_t k, uint8_t* packed) {
  if (byte_planes<true>(s, y, x0, k, packed)) return;
  const int n = s.n;
  for (int c = 0; c < n; ++c) {
    const uint8_t* a = s.chan[c] + y * s.row + x0 * s.step;
    uint8_t* o = packed + c * kSize;
    for (uint32_t i = 0; i < k; ++i, a += s.step, o += n * kSize) std::memcpy(o, a, kSize);
  }
}
template <int kSize>
void scatter(const Side& d, int64_t y, int64_t x0, uint32_t k, const uint8_t* packed) {
  if (byte_planes<false>(d, y, x0, k, packed)) return;
  const int n = d.n;
  for (int c = 0; c < n; ++c) {
    uint8_t* a = d.chan[c] + y * d.row + x0 * d.step;
    const uint8_t* o = packed + c * kSize;
    for (uint32_t i = 0; i < k; ++i, a += d.step, o += n * kSize) std::memcpy(a, o, kSize);
  }
}

// The gathered walk: each chunk is gathered whole before any of it is scattered, and the walk
// runs backwards (last row and last chunk first) when the destination lies beyond the
// source, so converting in place to a wider pixel reads every sample before it is written.
// The row strides of a single row are never taken and decide nothing: one row converted in
// place to a narrower pixel goes forwards whatever its two strides (a bottom-up bitmap
// converted a scanline at a time gives negative ones).
// A packed side is copied as one block and a packed destination written by the transform
// itself: the same bytes in the same order as the sample-wise gather and scatter.
void run_gathered(const Xform* x, cmsHTRANSFORM t, const Side& s, const Side& d, uint32_t w, uint32_t h) {
  alignas(16) uint8_t in[kChunk * kMaxChannels * 2], out[kChunk * kMaxChannels * 2];
  const bool forward = d.chan[0] <= s.chan[0] && d.step <= s.step && (h == 1 || d.row <= s.row);
  const bool packed_in = packed_side(s), packed_out = packed_side(d);
  const uint32_t chunks = (w + kChunk - 1) / kChunk;
  for (uint32_t r = 0; r < h; ++r) {
    const int64_t y = forward ? r : h - 1 - r;
    for (uint32_t j = 0; j < chunks; ++j) {
      const uint32_t x0 = (forward ? j : chunks - 1 - j) * kChunk;
      const uint32_t k = w - x0 < kChunk ? w - x0 : kChunk;
      if (packed_in)
        std::memcpy(in, s.chan[0] + y * s.row + x0 * s.step, k * s.step);
      else if (s.bits == 8)
        gather<1>(s, y, x0, k, in);
      else
        gather<2>(s, y, x0, k, in);
      if (x->snap_white && s.bits == 16) snap_source_white(x, in, k);
      if (packed_out) {
        cmsDoTransform(t, in, d.chan[0] + y * d.row + x0 * d.step, k);
        continue;
      }
      cmsDoTransform(t, in, out, k);
      if (d.bits == 8)
        scatter<1>(d, y, x0, k, out);
      else
        scatter<2>(d, y, x0, k, out);
    }
  }
}

// In place in the sense LittleCMS handles: each pixel's samples are read before its own
// results are written, and no result lands on a later pixel's samples.
bool plain_in_place(const Side& s, const Side& d) {
  if (s.step != d.step || s.row != d.row) return false;
  const int shared = s.n < d.n ? s.n : d.n;
  for (int c = 0; c < shared; ++c)
    if (s.chan[c] != d.chan[c]) return false;
  // Every other channel must lie inside the same pixel step (interleaved layouts).
  auto inside = [](const Side& a, const uint8_t* origin) {
    for (int c = 0; c < a.n; ++c) {
      const int64_t o = a.chan[c] - origin;
      if (o < 0 || o + a.bits / 8 > a.step) return false;
    }
    return true;
  };
  if (s.n == d.n) return true;
  const uint8_t* origin = s.chan[0];
  for (int c = 1; c < s.n; ++c) origin = s.chan[c] < origin ? s.chan[c] : origin;
  for (int c = 0; c < d.n; ++c) origin = d.chan[c] < origin ? d.chan[c] : origin;
  return inside(s, origin) && inside(d, origin);
}

template <class R>
kcsStatus match_pixmap(Context* c, unsigned char* xh, R* src, R* dst, int cap) {
  kcsStatus st = kcsSuccess;
  Xform* x = find_xform(c, xh, &st);
  if (!x) return st;
  if (!src || !dst) return kcsErrBadParameter;
  if (src->pixelCount == 0) return kcsSuccess;
  Side s = read_side(src, cap), d = read_side(dst, cap);
  if ((st = check_side(s, x->n_in, x->cs_in, cap, src->bits)) != kcsSuccess) return st;
  if ((st = check_side(d, x->n_out, x->cs_out, cap, dst->bits)) != kcsSuccess) return st;
  uint32_t w = s.width, h = s.height;
  if (w == 0) {
    w = s.count;
    h = 1;
  } else if (h == 0 || static_cast<uint64_t>(w) * h != s.count) {
    return kcsErrBadParameter;
  }
  if (d.count != s.count || (d.width != 0 && (d.width != s.width || d.height != s.height))) return kcsErrBadParameter;

  cmsHTRANSFORM t = packed_xform(x, s.bits == 16, d.bits == 16, &st);
  if (!t) return st;
  const Span a = span_of(s, w, h), b = span_of(d, w, h);
  const bool overlap = a.lo < b.hi && b.lo < a.hi;
  // A source whose white may come as three largest codes is read through the scratch, where
  // those pixels are replaced: the caller's source is never written.
  if (!x->snap_white && (!overlap || plain_in_place(s, d)) && packed_side(s) && packed_side(d)) {
    if (s.row >= 0 && d.row >= 0 && s.row <= UINT32_MAX && d.row <= UINT32_MAX) {
      cmsDoTransformLineStride(t, s.chan[0], d.chan[0], w, h, static_cast<cmsUInt32Number>(s.row),
                               static_cast<cmsUInt32Number>(d.row), 0, 0);
    } else {
      for (uint32_t y = 0; y < h; ++y) cmsDoTransform(t, s.chan[0] + y * s.row, d.chan[0] + y * d.row, w);
    }
    return kcsSuccess;
  }
  run_gathered(x, t, s, d, w, h);
  return kcsSuccess;
}

}  // namespace
}  // namespace kv

using namespace kv;

KV_EXPORT kcsStatus KCS_MatchPixmap(kcsEngineCtx ctx, unsigned char* x, kcsPixmap* src, kcsPixmap* dst,
                                    kcsProgressProcPtr, unsigned int) {
  KV_CONTEXT(ctx);
  return match_pixmap(c, x, src, dst, KCS_PIXMAP_CHANNELS);
}

KV_EXPORT kcsStatus KCS_MatchPixmapExt(kcsEngineCtx ctx, unsigned char* x, kcsExPixmap* src, kcsExPixmap* dst,
                                       kcsProgressProcPtr, unsigned int) {
  KV_CONTEXT(ctx);
  return match_pixmap(c, x, src, dst, KCS_EXPIXMAP_CHANNELS);
}
