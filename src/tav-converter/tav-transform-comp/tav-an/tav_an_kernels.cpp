// The analytical bitmap kernels on the baseline instruction set, and the fourteen exported
// kernels, which run the widest build the processor has.
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_ctmath.h"

// Compiles the shared block pipeline into namespace base and exposes it, together with its avx2
// twin, as C functions. Each exported function fixes one Kind, asks best_isa which build to use
// and passes its arguments on unchanged. The macro must be defined before the include, which takes
// its namespace from it.
#define TAV_AN_ISA_NS base
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.inc"
#undef TAV_AN_ISA_NS

namespace tav_an {

// The baseline is available everywhere; AVX2 is asked of the processor at run time, and on other
// architectures the answer is no.
bool isa_available(Isa isa) {
  if (isa == Isa::kBase) return true;
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Isa best_isa() {
  // Initialised once, even with concurrent first calls; later calls reuse the answer.
  static const Isa isa = isa_available(Isa::kAvx2) ? Isa::kAvx2 : Isa::kBase;
  return isa;
}

}  // namespace tav_an

using namespace tav_an;

extern "C" {

// Makes a pixel-sequential and a planar function per use. N is pasted into both names and K
// becomes the Kind. The conditional picks a function before calling it, so both builds must keep
// identical signatures.
#define TAV_AN_DEFINE_KERNEL(N, K)                                                                                 \
  void tav_an_pix_##N(TAV_AN_KERNEL_PARAMS_PIX) {                                                                  \
    (best_isa() == Isa::kAvx2 ? avx2::run_pix : base::run_pix)(K, comp, src, src_bit_offset, dst, dst_bit_offset,  \
                                                               src_row_stride, dst_row_stride, width, height);     \
  }                                                                                                                \
  void tav_an_pla_##N(TAV_AN_KERNEL_PARAMS_PLA) {                                                                  \
    (best_isa() == Isa::kAvx2 ? avx2::run_pla : base::run_pla)(K, comp, src_planes, dst_planes, src_bit_offsets,   \
                                                               dst_bit_offsets, src_row_stride, dst_row_stride,    \
                                                               src_pixel_stride, dst_pixel_stride, width, height); \
  }
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_sub, Kind::kSub)
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_byte, Kind::kByte)
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_float, Kind::kFloat)
TAV_AN_DEFINE_KERNEL(5_0_0_0_x, Kind::k8)
TAV_AN_DEFINE_KERNEL(5_3_0_0_x, Kind::k8Copy)
TAV_AN_DEFINE_KERNEL(10_0_0_0_x, Kind::k16)
TAV_AN_DEFINE_KERNEL(10_3_0_0_x, Kind::k16Copy)
#undef TAV_AN_DEFINE_KERNEL

}  // extern "C"
