// The baseline kernels of the engine's grid evaluation: one pixel at a time, LittleCMS's
// arithmetic in 32-bit integers that wrap as its own do.
#include <cstring>

#include "grid.h"

namespace kv {
namespace {

// LittleCMS's move of a 16.16 product to the fixed domain: a + (a + 0x7fff) / 0xffff, the
// division truncating towards zero, in 32 bits that wrap.
int32_t to_fixed_domain(int32_t a) {
  const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(a) + 0x7fffu);
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(y / 0xffff));
}

uint32_t wrap_mul(int32_t d, int32_t w) { return static_cast<uint32_t>(d) * static_cast<uint32_t>(w); }

// The three axes of a tetrahedral cell: corner offsets p[0..3] (words) and the weights of the
// edges p0-p1, p1-p2 and p2-p3, largest first. Equal weights may go in either order: the sum
// is the same integer (and the same modulo 2^32).
struct Cell3 {
  int32_t p[4];
  int32_t w[3];
};

Cell3 cell3(int32_t base, const int32_t* w, const int32_t* s) {
  int32_t ww[3] = {w[0], w[1], w[2]}, ss[3] = {s[0], s[1], s[2]};
  auto ce = [&](int a, int b) {
    if (ww[b] > ww[a]) {
      const int32_t tw = ww[a], ts = ss[a];
      ww[a] = ww[b], ss[a] = ss[b];
      ww[b] = tw, ss[b] = ts;
    }
  };
  ce(0, 1);
  ce(1, 2);
  ce(0, 1);
  Cell3 c;
  c.p[0] = base;
  c.p[1] = base + ss[0];
  c.p[2] = c.p[1] + ss[1];
  c.p[3] = c.p[2] + ss[2];
  c.w[0] = ww[0], c.w[1] = ww[1], c.w[2] = ww[2];
  return c;
}

int32_t tetra_rest(const uint16_t* t, const Cell3& c, int k) {
  const int32_t c0 = t[c.p[0] + k], c1 = t[c.p[1] + k], c2 = t[c.p[2] + k], c3 = t[c.p[3] + k];
  return static_cast<int32_t>(wrap_mul(c1 - c0, c.w[0]) + wrap_mul(c2 - c1, c.w[1]) + wrap_mul(c3 - c2, c.w[2]));
}

// Three inputs: the rest rounded as c0 + ((rest + 0x8001 + ((rest + 0x8001) >> 16)) >> 16).
uint16_t tetra16(const uint16_t* t, const Cell3& c, int k) {
  const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(tetra_rest(t, c, k)) + 0x8001u);
  const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(r) + static_cast<uint32_t>(r >> 16));
  return static_cast<uint16_t>(t[c.p[0] + k] + (s >> 16));
}

// Inside the 4-input interpolation: the rest moved to the fixed domain, then rounded.
uint16_t tetra16_fixed(const uint16_t* t, const Cell3& c, int k) {
  const int32_t f = to_fixed_domain(tetra_rest(t, c, k));
  return static_cast<uint16_t>(t[c.p[0] + k] + (static_cast<int32_t>(static_cast<uint32_t>(f) + 0x8000u) >> 16));
}

// LittleCMS's linear interpolation between two 16-bit values, in unsigned 32 bits.
uint16_t lerp16(int32_t rest, uint16_t lo, uint16_t hi) {
  const uint32_t d = static_cast<uint32_t>(hi - lo) * static_cast<uint32_t>(rest) + 0x8000u;
  return static_cast<uint16_t>((d >> 16) + lo);
}

uint8_t to8(uint16_t v) { return static_cast<uint8_t>((v * 65281u + 8388608u) >> 24); }

template <int kIn, int kInBytes, int kOutBytes>
void run(const Grid* g, const uint8_t* in, uint8_t* out, size_t n) {
  const int n_out = g->n_out;
  const uint16_t* t = g->table;
  for (size_t i = 0; i < n; ++i, in += kIn * kInBytes, out += n_out * kOutBytes) {
    int32_t base = 0, w[kIn], s[kIn];
    for (int a = 0; a < kIn; ++a) {
      int32_t x0, r;
      if (kInBytes == 1) {
        const int32_t e = g->cell8[a][in[a]];
        x0 = e & 0xff;
        r = e >> 8;
      } else {
        uint16_t v;
        std::memcpy(&v, in + 2 * a, 2);
        if (g->pre[a]) v = g->pre[a][v];
        const int32_t f = to_fixed_domain(v * g->domain[a]);
        x0 = f >> 16;
        r = f & 0xffff;
      }
      base += x0 * g->stride[a];
      w[a] = r;
      // A zero fraction takes no step: its corners weigh nothing, and the last node has none.
      s[a] = r ? g->stride[a] : 0;
    }
    uint16_t v16[kGridMaxOut];
    if (kIn == 3) {
      const Cell3 c = cell3(base, w, s);
      for (int k = 0; k < n_out; ++k) v16[k] = tetra16(t, c, k);
    } else {
      const Cell3 c0 = cell3(base, w + 1, s + 1);
      Cell3 c1 = c0;
      for (int& p : c1.p) p += s[0];
      for (int k = 0; k < n_out; ++k) v16[k] = lerp16(w[0], tetra16_fixed(t, c0, k), tetra16_fixed(t, c1, k));
    }
    for (int k = 0; k < n_out; ++k) {
      const uint16_t v = g->post[k] ? g->post[k][v16[k]] : v16[k];
      if (kOutBytes == 1)
        out[k] = to8(v);
      else
        std::memcpy(out + 2 * k, &v, 2);
    }
  }
}

}  // namespace

const GridRun kGridScalarKernels[8] = {run<3, 1, 1>, run<3, 1, 2>, run<3, 2, 1>, run<3, 2, 2>,
                                       run<4, 1, 1>, run<4, 1, 2>, run<4, 2, 1>, run<4, 2, 2>};

}  // namespace kv
