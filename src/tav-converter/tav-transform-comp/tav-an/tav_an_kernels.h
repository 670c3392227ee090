// The block pipeline of the analytical bitmap kernels.
//
// A kernel walks the bitmap in blocks of up to kBlock pixels of one row: it reads every sample
// of the block into float arrays, runs each step of the per-pixel path over the whole block
// (decoding, a*/b* range, alpha, the conversion's three steps, alpha, encoding) and writes the
// block.  Everything a call needs is chosen once, in its plan: sample readers and writers by
// layout and depth, the conversion function by conversion type, and the shortcuts below.
//
// Shortcuts that keep the bits of the per-pixel path:
// - an 8-bit RGB-like source reads its decoded value from a 256-entry table of dec(code / 255);
// - an RGB-like integer target reads its finished code from a 4096-entry table by the 12-bit
//   index of the linear value (the code of that target entry);
// - Lab targets take the cube root from tables and a polynomial, each result checked to round
//   to the same float as the double power; the rare value too close to a rounding boundary
//   takes the power itself;
// - an exact identity (see is_identity) copies or reorders the samples.
//
// Reading a whole block before writing it keeps in-place conversions sound: a walk forwards
// (target pixel no wider) or backwards (a target overlapping the source from behind) never
// writes a sample the block pipeline has still to read.
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_KERNELS_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_KERNELS_H

#include <cstdint>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"

namespace tav_an {

constexpr int kBlock = 256;
constexpr int kMaxSamples = 5;  // four colour samples and alpha

// Kernel classes: the depths a kernel is made for.  A kernel still serves any depth the
// component holds (through the generic readers), but its own depths run inlined.
enum class Kind : uint8_t { kSub, kByte, kFloat, k8, k8Copy, k16, k16Copy };

// The pipeline is compiled once for the baseline instruction set and once for AVX2 (without
// fused multiply-add, so both give the same bits); the kernels take the widest the processor
// has.  The tests run both.
enum class Isa : uint8_t { kBase, kAvx2 };
bool isa_available(Isa isa);
Isa best_isa();

#define TAV_AN_ISA_DECLS                                                     \
  void run_pix(Kind kind, TAV_AN_KERNEL_PARAMS_PIX);                         \
  void run_pla(Kind kind, TAV_AN_KERNEL_PARAMS_PLA);                         \
  /* lab_f of a block: the cube roots of Lab coding, as lab_f rounds them */ \
  void lab_f_block(const float* t, float* out, int n);
namespace base {
TAV_AN_ISA_DECLS
}
namespace avx2 {
TAV_AN_ISA_DECLS
}
#undef TAV_AN_ISA_DECLS

}  // namespace tav_an

#endif
