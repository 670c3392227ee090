// Pixmap matching. Layouts that a LittleCMS formatter describes run directly on the
// caller's buffers through a transform built for that format pair; every other layout, and
// overlapping buffers that are not a plain in-place conversion, is gathered into 16-bit
// scratch, matched through the master transform and scattered back.
#include <cstring>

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

// The LittleCMS format word (without colour space) for a side, with the address LittleCMS
// starts from and the plane stride; false when no formatter describes the layout.
struct Shape {
  cmsUInt32Number fmt = 0;
  uint8_t* base = nullptr;
  cmsUInt32Number plane = 0;
  bool planar = false;
};

bool shape_of(const Side& s, int cs, Shape* out) {
  const int64_t size = s.bits / 8;
  if (size == 2) {
    // LittleCMS reads 16-bit samples as aligned words.
    if ((s.step | s.row) & 1) return false;
    for (int c = 0; c < s.n; ++c)
      if (reinterpret_cast<uintptr_t>(s.chan[c]) & 1) return false;
  }
  const cmsUInt32Number common = COLORSPACE_SH(cs) | CHANNELS_SH(s.n) | BYTES_SH(size);
  int64_t off[kMaxChannels];
  for (int c = 0; c < s.n; ++c) off[c] = s.chan[c] - s.chan[0];
  // Interleaved: the channels side by side inside one pixel step, in order or reversed,
  // with the remaining samples of the step (alpha, extra channels) around them. LittleCMS
  // steps over extra samples without touching them, so extras before the channels are the
  // previous pixel's extras after them: starting at the lowest channel covers both.
  if (s.step > 0 && s.step % size == 0) {
    const int64_t total = s.step / size;
    const int64_t e = total - s.n;
    int64_t lo = 0;
    for (int c = 0; c < s.n; ++c) lo = off[c] < lo ? off[c] : lo;
    bool in_order = e >= 0 && e <= 7, reversed = in_order;
    for (int c = 0; c < s.n; ++c) {
      const int64_t rel = off[c] - lo;
      in_order = in_order && rel == c * size;
      reversed = reversed && rel == (s.n - 1 - c) * size;
    }
    const cmsUInt32Number ex = in_order || reversed ? EXTRA_SH(static_cast<cmsUInt32Number>(e)) : 0;
    uint8_t* lowest = s.chan[0] + lo;
    if (in_order) {
      *out = {common | ex, lowest, 0, false};
      return true;
    }
    if (reversed) {
      // DOSWAP reverses the channels; with extra samples SWAPFIRST keeps them after.
      const cmsUInt32Number sw = e > 0 ? DOSWAP_SH(1) | SWAPFIRST_SH(1) : DOSWAP_SH(1);
      *out = {common | ex | sw, lowest, 0, false};
      return true;
    }
  }
  // Planar: contiguous samples in each plane, planes at a fixed positive distance.
  if (s.step == size && s.n >= 2) {
    const int64_t p = off[1];
    if (p <= 0 || p > UINT32_MAX) return false;
    for (int c = 0; c < s.n; ++c)
      if (off[c] != c * p) return false;
    *out = {common | PLANAR_SH(1), s.chan[0], static_cast<cmsUInt32Number>(p), true};
    return true;
  }
  return false;
}

// One chunk of a row through the 16-bit master: the whole chunk is gathered before any of
// it is scattered, and the scatter runs backwards when the walk does.
void baseline_chunk(const Xform* x, const Side& s, const Side& d, int64_t y, int64_t x0, uint32_t k, bool backward) {
  uint16_t in[256 * kMaxChannels], out[256 * kMaxChannels];
  const int ni = s.n, no = d.n;
  for (uint32_t i = 0; i < k; ++i) {
    const int64_t px = x0 + i;
    for (int c = 0; c < ni; ++c) {
      const uint8_t* a = s.chan[c] + y * s.row + px * s.step;
      uint16_t v;
      if (s.bits == 8) {
        v = static_cast<uint16_t>(a[0] * 257);
      } else {
        std::memcpy(&v, a, 2);
      }
      in[i * ni + c] = v;
    }
  }
  cmsDoTransform(x->master16, in, out, k);
  for (uint32_t j = 0; j < k; ++j) {
    const uint32_t i = backward ? k - 1 - j : j;
    const int64_t px = x0 + i;
    for (int c = 0; c < no; ++c) {
      uint8_t* a = d.chan[c] + y * d.row + px * d.step;
      const uint16_t v = out[i * no + c];
      if (d.bits == 8) {
        // LittleCMS's own 16-to-8 rounding.
        a[0] = static_cast<uint8_t>(((v * 65281u + 8388608u) >> 24) & 0xFFu);
      } else {
        std::memcpy(a, &v, 2);
      }
    }
  }
}

void run_baseline(const Xform* x, const Side& s, const Side& d, uint32_t w, uint32_t h) {
  const bool forward = d.chan[0] <= s.chan[0] && d.step <= s.step && d.row <= s.row;
  constexpr uint32_t kChunk = 256;
  for (uint32_t r = 0; r < h; ++r) {
    const int64_t y = forward ? r : h - 1 - r;
    if (forward) {
      for (uint32_t x0 = 0; x0 < w; x0 += kChunk)
        baseline_chunk(x, s, d, y, x0, w - x0 < kChunk ? w - x0 : kChunk, false);
    } else {
      for (uint32_t left = w; left > 0;) {
        const uint32_t k = left < kChunk ? left : kChunk;
        left -= k;
        baseline_chunk(x, s, d, y, left, k, true);
      }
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

  const Span a = span_of(s, w, h), b = span_of(d, w, h);
  const bool overlap = a.lo < b.hi && b.lo < a.hi;
  Shape ss, ds;
  if ((!overlap || plain_in_place(s, d)) && shape_of(s, x->cs_in, &ss) && shape_of(d, x->cs_out, &ds)) {
    if (cmsHTRANSFORM t = xform_for_formats(x, ss.fmt, ds.fmt)) {
      if (s.row >= 0 && d.row >= 0 && s.row <= UINT32_MAX && d.row <= UINT32_MAX) {
        cmsDoTransformLineStride(t, ss.base, ds.base, w, h, static_cast<cmsUInt32Number>(s.row),
                                 static_cast<cmsUInt32Number>(d.row), ss.plane, ds.plane);
      } else {
        for (uint32_t y = 0; y < h; ++y)
          cmsDoTransformLineStride(t, ss.base + y * s.row, ds.base + y * d.row, w, 1, 0, 0, ss.plane, ds.plane);
      }
      return kcsSuccess;
    }
  }
  run_baseline(x, s, d, w, h);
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
