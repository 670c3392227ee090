// The engine's own evaluation of LittleCMS's optimised grid pipelines.
//
// When LittleCMS optimises a transform of packed 8- or 16-bit samples into a colour table of 3
// or 4 inputs and 1 to 8 outputs (with or without one curve a channel before it and after it),
// the engine evaluates that very pipeline itself, with LittleCMS's own interpolation arithmetic
// and rounding: tetrahedral interpolation in 16 bits for 3 inputs; for 4 inputs, tetrahedral
// interpolation in the first two cells along the first input, then linear interpolation between
// them; the curves as LittleCMS evaluates them in 16 bits; 8-bit samples read as v x 257 and
// written as (v x 65281 + 8388608) >> 24. Every other pipeline runs in LittleCMS as before.
//
// This header is shared by the baseline and the AVX2 translation units: it holds data and
// declarations only (no inline function, which the AVX2 unit would compile for AVX2).
#ifndef ENGINE_GRID_H
#define ENGINE_GRID_H

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int kGridMaxIn = 4;
constexpr int kGridMaxOut = 8;

struct Grid;
// Converts n packed pixels. `in` and `out` may be the same buffer when a pixel's input and
// output are the same size: each block of pixels is read whole before any of it is written,
// and nothing is written beyond the pixels converted.
using GridRun = void (*)(const Grid* g, const uint8_t* in, uint8_t* out, size_t n);

struct Grid {
  int n_in = 0, n_out = 0;
  int in_bytes = 0, out_bytes = 0;  // 1 or 2 bytes a sample
  // Along input a: words of the table between neighbouring nodes, and nodes - 1 (at most 255).
  int32_t stride[kGridMaxIn] = {};
  int32_t domain[kGridMaxIn] = {};
  // The table: n_out 16-bit words a node, LittleCMS's order (the last input varies fastest),
  // followed by two spare words, so that a 32-bit read of a node's last word stays inside.
  const uint16_t* table = nullptr;
  // 8-bit input: for input a and sample v, the cell's node index along a (bits 0-7) and the
  // 16-bit fraction within the cell (bits 8-23), after the input curve where there is one.
  int32_t cell8[kGridMaxIn][256] = {};
  // 16-bit input: the input curve of input a at every code (65536 words and a spare one), or
  // null where the pipeline has no input curves.
  const uint16_t* pre[kGridMaxIn] = {};
  // The output curve of output k at every code (65536 words and a spare one), or null.
  const uint16_t* post[kGridMaxOut] = {};
  GridRun run = nullptr;
};

// The kernels of one instruction set, at index (4 inputs) << 2 | (2-byte input) << 1 |
// (2-byte output): 3 or 4 inputs, 1 or 2 bytes a sample at each end.
extern const GridRun kGridScalarKernels[8];
namespace avx2 {
extern const GridRun kGridKernels[8];
}

}  // namespace kv

#endif
