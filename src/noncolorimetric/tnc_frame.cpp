// The frame shared by every kernel: the walk decision, rows, and chunks in walk order.
// Offsets are formed in 64 bits and addresses compared as integers: a page of float
// CMYK with alpha at 1200 dpi is beyond 2 GiB.
#include <cstring>

#include "noncolorimetric/tnc_kernel.h"

namespace tnc {
namespace {

inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

inline uintptr_t addr(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

// A rectangle's place in memory: its lowest byte and the first byte of the last pixel
// of its highest row. With a negative row stride (a bottom-up bitmap) row 0 is the
// highest row and the last row the lowest, so both are taken from the real range.
struct Span {
  uintptr_t lo, last;
};
Span span_of(const uint8_t* base, int64_t unit_bits, int64_t off, int64_t rb, int64_t width, int64_t height) {
  const int64_t rows = rb * (height - 1);
  const int64_t lo = rows < 0 ? rows : 0, hi = rows < 0 ? 0 : rows;
  return {addr(base) + static_cast<uintptr_t>(lo),
          addr(base) + static_cast<uintptr_t>(hi + ((width - 1) * unit_bits + off) / 8)};
}

// True when a forward walk could overwrite source samples not yet read: the target
// sample is wider and the source's highest last pixel lies within the target's range.
bool walk_backwards(const uint8_t* src, const uint8_t* dst, int64_t src_bits, int64_t dst_bits, int64_t src_off,
                    int64_t dst_off, int64_t src_rb, int64_t dst_rb, int64_t width, int64_t height) {
  if (dst_bits <= src_bits) return false;
  const Span s = span_of(src, src_bits, src_off, src_rb, width, height);
  const Span d = span_of(dst, dst_bits, dst_off, dst_rb, width, height);
  return d.lo <= s.last && s.last <= d.last;
}

template <class F>
inline void for_chunks(int64_t units, bool back, F&& chunk) {
  if (!back) {
    for (int64_t x = 0; x < units; x += kChunk) chunk(x, static_cast<int>(units - x < kChunk ? units - x : kChunk));
  } else {
    for (int64_t end = units; end > 0; end -= kChunk) {
      const int64_t x = end > kChunk ? end - kChunk : 0;
      chunk(x, static_cast<int>(end - x));
    }
  }
}

}  // namespace

template <class T>
void run_pix(const PixArgs& a, const Plan<T>& p) {
  uint8_t* const src = a.src;
  uint8_t* const dst = a.dst ? a.dst : a.src;
  const int64_t width = a.width, height = a.height;
  const bool back = walk_backwards(src, dst, p.src_pixel_bits, p.dst_pixel_bits, p.src.bit_off, p.dst.bit_off,
                                   a.src_row_bytes, a.dst_row_bytes, width, height);
  const int64_t units = width * p.units_per_pixel;
  const bool stream = (p.direct || p.fused) && (width * p.dst_pixel_bits / 8) * height >= kStreamBytes;
  alignas(64) T w[kRows * kChunk];
  // The format stages read every colour row, also those a 1- or 3-channel load leaves alone.
  if (!p.direct && !p.fused) std::memset(w, 0, sizeof w);
  for (int64_t rr = 0; rr < height; ++rr) {
    const int64_t r = back ? height - 1 - rr : rr;
    const uint8_t* srow = src + r * a.src_row_bytes;
    uint8_t* drow = dst + r * a.dst_row_bytes;
    if (p.fused) {
      for_chunks(units, back, [&](int64_t x, int n) { p.fused(srow, drow, x, n, stream, back, p.fc); });
      continue;
    }
    if (p.direct) {
      for_chunks(units, back, [&](int64_t x, int n) { p.direct(srow, drow, x, n, stream, p.src.bit_off); });
      continue;
    }
    for_chunks(units, back, [&](int64_t x, int n) {
      p.pload(srow, x, n, p.src, w);
      if (p.alpha) p.alpha(w, p.ns, n, p.ac);
      if (p.fmt) p.fmt(w, n, p.fc);
      p.pstore(drow, x, n, p.dst, w);
    });
  }
  if (stream) stream_fence();
}

template <class T>
void run_pla(const PlaArgs& a, const Plan<T>& p) {
  uint8_t* const* sp = a.src_planes;
  uint8_t* const* dp = a.dst_planes ? a.dst_planes : a.src_planes;
  const int64_t width = a.width, height = a.height;
  const bool src_packed = p.sbits < 8, dst_packed = p.dbits < 8;
  // Only the planes the conversion touches are read from the argument arrays.
  const int nsrc = p.ns + (p.need_src_alpha ? 1 : 0), ndst = p.nd + (p.dst_alpha ? 1 : 0);
  const uint8_t* splane[kRows];
  uint8_t* dplane[kRows];
  int32_t soff[kRows], doff[kRows];
  T* srow_of[kRows];
  T* drow_of[kRows];
  alignas(64) T w[kRows * kChunk];
  for (int j = 0; j < nsrc; ++j) {
    const int plane = j < p.ns ? j : p.ns;
    splane[j] = sp[plane];
    soff[j] = src_packed ? a.src_bit_offsets[plane] : 0;
    srow_of[j] = w + (j < p.ns ? j : p.alpha_row) * kChunk;
  }
  for (int j = 0; j < ndst; ++j) {
    const int plane = j < p.nd ? j : p.nd;
    dplane[j] = dp[plane];
    doff[j] = dst_packed ? a.dst_bit_offsets[plane] : 0;
    drow_of[j] = w + (j < p.nd ? j : p.alpha_row) * kChunk;
  }
  // Plane 0 of each side stands for the rectangle; byte sides step whole bytes.
  const int64_t sstep = src_packed ? a.src_step_bits : (a.src_step_bits / 8) * 8;
  const int64_t dstep = dst_packed ? a.dst_step_bits : (a.dst_step_bits / 8) * 8;
  const bool back =
      a.src_step_bits < a.dst_step_bits &&
      walk_backwards(sp[0], dp[0], sstep, dstep, soff[0], doff[0], a.src_row_bytes, a.dst_row_bytes, width, height);
  // Plain depth changes of whole planes: each chunk of each plane straight across.
  const bool direct = p.direct && a.src_step_bits == p.sbits && a.dst_step_bits == p.dbits;
  if (!direct && !p.pfused) std::memset(w, 0, sizeof w);  // as in run_pix: no stage reads an unwritten row
  const bool stream = direct && (width * p.dbits / 8) * height * ndst >= kStreamBytes;
  for (int64_t rr = 0; rr < height; ++rr) {
    const int64_t r = back ? height - 1 - rr : rr;
    const int64_t so = r * a.src_row_bytes, dof = r * a.dst_row_bytes;
    if (p.pfused) {
      const uint8_t* srows[kRows];
      uint8_t* drows[kRows];
      for (int j = 0; j < nsrc; ++j) srows[j] = splane[j] + so;
      for (int j = 0; j < ndst; ++j) drows[j] = dplane[j] + dof;
      for_chunks(width, back, [&](int64_t x, int n) {
        p.pfused(srows, drows, a.src_step_bits / 8, a.dst_step_bits / 8, x, n, back, p.fc);
      });
      continue;
    }
    if (direct) {
      for_chunks(width, back, [&](int64_t x, int n) {
        for (int j = 0; j < nsrc; ++j) p.direct(splane[j] + so, dplane[j] + dof, x, n, stream, 0);
      });
      continue;
    }
    for_chunks(width, back, [&](int64_t x, int n) {
      for (int j = 0; j < nsrc; ++j) p.lload(splane[j] + so, x, n, p.src, a.src_step_bits, soff[j], srow_of[j]);
      if (p.alpha) p.alpha(w, p.ns, n, p.ac);
      if (p.fmt) p.fmt(w, n, p.fc);
      for (int j = 0; j < ndst; ++j) p.lstore(dplane[j] + dof, x, n, p.dst, a.dst_step_bits, doff[j], drow_of[j]);
    });
  }
  if (stream) stream_fence();
}

template void run_pix<int32_t>(const PixArgs&, const Plan<int32_t>&);
template void run_pix<float>(const PixArgs&, const Plan<float>&);
template void run_pla<int32_t>(const PlaArgs&, const Plan<int32_t>&);
template void run_pla<float>(const PlaArgs&, const Plan<float>&);

}  // namespace tnc
