// Bitmaps laid out as planes: the samples of a tight pixel-interleaved bitmap copied into plane
// tables of several layouts, converted through tav_convert_bitmap_planar and read back as tight
// interleaved rows, so that a planar conversion compares sample for sample with the
// interleaved road on the same pixels.
#ifndef PLANES_FIXTURE_H
#define PLANES_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packed_samples.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tuvo/tbc.h"
#include "tuvo/ter.h"

namespace cvt {

constexpr int kPlaneCount = 11;

// Sample `index` of tight rows of packed samples (floats as their bits), and a sample written at
// bit position `pos`: the shared layout-rule reader and writer, not the library's accessor.
inline uint32_t sample_at(const uint8_t* p, int64_t index, int bits) {
  return tavtest::get_sample(p, index * bits, bits);
}
inline void set_sample(uint8_t* p, int64_t pos, int bits, uint32_t v) { tavtest::put_sample(p, pos, bits, v); }

// Tight interleaved rows of seeded samples: codes, or floats from 0 to 1.
std::vector<uint8_t> tight_source(int n, int bits, int32_t w, int32_t h, uint32_t seed) {
  const int64_t row = (int64_t{w} * n * bits + 7) / 8;
  std::vector<uint8_t> out(size_t(row * h + 4), 0);
  uint32_t x = seed * 2654435761u + 7u;
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < int64_t{w} * n; ++i) {
      x = x * 1664525u + 1013904223u;
      uint32_t v = x >> 8;
      if (bits == 32) {
        const float f = float(v % 100001) / 100000.0f;
        std::memcpy(&v, &f, 4);
      } else if (bits < 32) {
        v &= bits == 16 ? 0xFFFFu : (1u << bits) - 1u;
        if (i % 11 == 0) v = i % 22 ? (bits == 16 ? 0xFFFFu : (1u << bits) - 1u) : 0u;
      }
      set_sample(out.data() + y * row, i * bits, bits, v);
    }
  return out;
}

// The first sample in which two tight bitmaps of n samples a pixel differ, or -1.
int64_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int n, int bits, int32_t w,
                         int32_t h) {
  const int64_t row = (int64_t{w} * n * bits + 7) / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < int64_t{w} * n; ++i)
      if (sample_at(a.data() + y * row, i, bits) != sample_at(b.data() + y * row, i, bits)) return y * w * n + i;
  return -1;
}

// Sample j of pixel x, row y of tight rows of n samples a pixel as a colour value: the colour and
// extra channels from slot 1, the alpha (the last sample) in slot 0.
inline tbc_color colour_at(const std::vector<uint8_t>& tight, int n, int bits, bool alpha, int32_t w, int32_t x,
                           int32_t y) {
  const int64_t row = (int64_t{w} * n * bits + 7) / 8;
  tbc_color c{};
  c.bits = uint8_t(bits);
  c.has_alpha = alpha ? 1 : 0;
  c.count = uint16_t(n);
  for (int j = 0; j < n; ++j) {
    const uint32_t v = sample_at(tight.data() + y * row, int64_t{x} * n + j, bits);
    const int slot = alpha && j == n - 1 ? 0 : 1 + j;
    if (bits == 32)
      std::memcpy(&c.f[slot], &v, 4);
    else
      c.v[slot] = uint16_t(v);
  }
  return c;
}
// Sample j of a pixel of n samples (the alpha last) from a colour value, as its bits.
inline uint32_t colour_sample(const tbc_color& c, int j, int n) {
  const int slot = c.has_alpha && j == n - 1 ? 0 : 1 + j;
  if (c.bits != 32) return c.v[slot];
  uint32_t v;
  std::memcpy(&v, &c.f[slot], 4);
  return v;
}

// Where a planar bitmap's planes lie.
enum class Planes {
  even,           // one block, plane c at c x (the plane's bytes), rows tight: LittleCMS's planar layout
  apart,          // a block a plane, rows tight
  padded,         // a block a plane, a sample in a wider cell (a byte for packed samples), padded rows
  bottom_up,      // a block a plane, the rows upwards (negative strides)
  interleaved,    // the planes one sample apart inside the pixels of one block (whole-byte samples)
  in_place,       // the destination planes are the source planes, each wide enough for both sides
  in_place_rows,  // in place, each side's samples packed at its own depth, rows a stride a side
  mixed,          // a block a plane, every other plane's samples in cells twice as wide
};
inline const char* name(Planes l) {
  switch (l) {
    case Planes::even:
      return "evenly spaced planes";
    case Planes::apart:
      return "planes in blocks of their own";
    case Planes::padded:
      return "padded planes";
    case Planes::bottom_up:
      return "bottom-up planes";
    case Planes::interleaved:
      return "planes inside interleaved pixels";
    case Planes::in_place:
      return "in place";
    case Planes::mixed:
      return "planes of different steps";
    default:
      return "in place, a stride a side";
  }
}
inline bool in_place(Planes l) { return l == Planes::in_place || l == Planes::in_place_rows; }
inline const Planes kAllPlanes[] = {Planes::even,        Planes::apart,    Planes::padded,        Planes::bottom_up,
                                    Planes::interleaved, Planes::in_place, Planes::in_place_rows, Planes::mixed};

// One side of a planar bitmap: its blocks, plane pointers, steps and row stride.
struct PlaneSide {
  std::vector<std::vector<uint8_t>> blocks;
  uint8_t* planes[kPlaneCount] = {};
  int32_t steps[kPlaneCount] = {};
  int32_t row = 0;
  int n = 0, bits = 0;

  // n planes of `bits` bits for w x h pixels laid out as l; `cell` is the bits a sample takes
  // in place (the wider of the two sides' samples); `fill` is every byte's first value.
  void lay_out(Planes l, int count, int b, int32_t w, int32_t h, int cell, uint8_t fill) {
    n = count;
    bits = b;
    const int32_t step = l == Planes::padded        ? (b < 8 ? 8 : 2 * b)
                         : l == Planes::interleaved ? n * b
                         : l == Planes::in_place    ? cell
                                                    : b;
    const int64_t tight = (int64_t{w} * step + 7) / 8;
    row = int32_t(l == Planes::padded     ? tight + 5
                  : l == Planes::in_place ? tight + 3
                  : l == Planes::mixed    ? 2 * tight
                                          : tight);
    // In place with a stride a side, the block holds the rows of the wider side.
    const size_t bytes = size_t(l == Planes::in_place_rows ? (int64_t{w} * cell + 7) / 8 + 2 : row) * size_t(h) + 8;
    if (l == Planes::even || l == Planes::interleaved) {
      blocks.assign(1, std::vector<uint8_t>(l == Planes::even ? bytes * size_t(n) : bytes, fill));
      for (int c = 0; c < n; ++c)
        planes[c] = blocks[0].data() + (l == Planes::even ? bytes * size_t(c) : size_t(c * b / 8));
    } else {
      blocks.assign(size_t(n), std::vector<uint8_t>(bytes, fill));
      for (int c = 0; c < n; ++c) planes[c] = blocks[size_t(c)].data();
    }
    for (int c = 0; c < n; ++c) steps[c] = l == Planes::mixed && c % 2 ? 2 * step : step;
    if (l == Planes::bottom_up) {
      for (int c = 0; c < n; ++c) planes[c] += int64_t{h - 1} * row;
      row = -row;
    }
  }
  // Sample c of pixel x, row y.
  int64_t pos(int c, int32_t x) const { return int64_t{x} * steps[c]; }
  uint8_t* row_of(int c, int32_t y) const { return planes[c] + int64_t{y} * row; }
  // The samples of tight interleaved rows (each row starting on a byte) into the planes.
  void put(const std::vector<uint8_t>& tight, int32_t w, int32_t h) {
    const int64_t tight_row = (int64_t{w} * n * bits + 7) / 8;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c)
          set_sample(row_of(c, y), pos(c, x), bits, sample_at(tight.data() + y * tight_row, int64_t{x} * n + c, bits));
  }
  // The planes as tight interleaved rows.
  std::vector<uint8_t> get(int32_t w, int32_t h) const {
    const int64_t tight_row = (int64_t{w} * n * bits + 7) / 8;
    std::vector<uint8_t> out(size_t(tight_row * h + 4), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c)
          set_sample(out.data() + y * tight_row, (int64_t{x} * n + c) * bits, bits, read(c, x, y));
    return out;
  }
  uint32_t read(int c, int32_t x, int32_t y) const { return tavtest::get_sample(row_of(c, y), pos(c, x), bits); }
};

// A planar bitmap of a converter's two sides: the source filled from tight interleaved rows.
struct PlanarBitmap {
  PlaneSide src, dst;
  Planes layout;
  int32_t w, h;
  PlanarBitmap(Planes l, int src_n, int src_bits, int dst_n, int dst_bits, int32_t width, int32_t height,
               const std::vector<uint8_t>& tight_src)
      : layout(l), w(width), h(height) {
    const int cell = src_bits > dst_bits ? src_bits : dst_bits;
    src.lay_out(l, src_n, src_bits, w, h, cell, 0x5A);
    src.put(tight_src, w, h);
    if (in_place(l)) {
      // The same planes, each read with the source's step and row and written with the
      // destination's.
      std::memcpy(dst.planes, src.planes, sizeof dst.planes);
      dst.n = dst_n;
      dst.bits = dst_bits;
      for (int c = 0; c < dst_n; ++c) dst.steps[c] = l == Planes::in_place ? src.steps[c] : dst_bits;
      dst.row = l == Planes::in_place ? src.row : int32_t((int64_t{w} * dst_bits + 7) / 8 + 2);
    } else {
      dst.lay_out(l, dst_n, dst_bits, w, h, cell, 0xA5);
    }
  }
  bool convert(tav_converter* c, int32_t* gray, uint8_t* attr = nullptr, int32_t attr_row = 0, int32_t attr_bits = 0) {
    return tav_convert_bitmap_planar(c, src.planes, in_place(layout) ? nullptr : dst.planes, src.row, dst.row,
                                     src.steps, dst.steps, attr, attr_row, attr_bits, w, h, gray);
  }
  std::vector<uint8_t> result() const { return dst.get(w, h); }
};

// Every pixel of a seeded bitmap converts, on the planar road in several layouts and through
// the interleaved operation's hand-over to it, as the colour road converts its values; so does
// the gray result.
inline void expect_as_colour_road(tav_converter* c, int32_t w, int32_t h, uint32_t seed,
                                  const std::vector<uint8_t>* given = nullptr) {
  const int sn = c->device_n_transform ? c->src_chans : c->src_chans + c->src_extra_chans;
  const int dn = c->dst_chans + c->dst_extra_chans;
  const std::vector<uint8_t> src = given ? *given : tight_source(sn, c->src_bits, w, h, seed);
  const int64_t out_row = (int64_t{w} * dn * c->dst_bits + 7) / 8;
  std::vector<tbc_color> want;
  int32_t want_gray = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      tbc_color in = colour_at(src, sn, c->src_bits, c->src_alpha, w, x, y), out{};
      int32_t g = 0;
      ASSERT_TRUE(tav_convert_color(c, &in, &out, &g)) << TER_error_message(c->ticket->err);
      ASSERT_EQ(int(out.count), dn);
      want.push_back(out);
      want_gray = g > want_gray ? g : want_gray;
    }
  auto check = [&](const std::vector<uint8_t>& got, int32_t gray, const char* what) {
    SCOPED_TRACE(what);
    int bad = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int j = 0; j < dn; ++j) {
          const uint32_t a = sample_at(got.data() + y * out_row, int64_t{x} * dn + j, c->dst_bits);
          const uint32_t b = colour_sample(want[size_t(y) * w + x], j, dn);
          if (a != b && bad == 0 && std::getenv("PLANAR_DEBUG")) {
            for (int k = 0; k < sn; ++k)
              std::printf("src %u ", sample_at(src.data(), int64_t{x} * sn + k, c->src_bits));
            std::printf("\n");
          }
          if (a != b && bad++ < 4)
            ADD_FAILURE() << "pixel " << x << ", row " << y << ", sample " << j << ": " << a << ", colour road " << b;
        }
    if (c->gray_test) {
      EXPECT_EQ(gray, want_gray);
    }
  };
  for (Planes l :
       {Planes::even, Planes::apart, Planes::padded, Planes::bottom_up, Planes::in_place_rows, Planes::mixed}) {
    if (in_place(l) && sn != dn) continue;
    PlanarBitmap p(l, sn, c->src_bits, dn, c->dst_bits, w, h, src);
    int32_t g = 0;
    ASSERT_TRUE(p.convert(c, &g)) << TER_error_message(c->ticket->err);
    check(p.result(), g, name(l));
  }
  std::vector<uint8_t> copy = src, out(size_t(out_row * h + 4), 0);
  const int32_t in_row = int32_t((int64_t{w} * sn * c->src_bits + 7) / 8);
  int32_t g = 0;
  ASSERT_TRUE(tav_convert_bitmap(c, copy.data(), out.data(), in_row, int32_t(out_row), nullptr, 0, 0, w, h, &g))
      << TER_error_message(c->ticket->err);
  check(out, g, "interleaved pixels");
}

}  // namespace cvt

#endif
