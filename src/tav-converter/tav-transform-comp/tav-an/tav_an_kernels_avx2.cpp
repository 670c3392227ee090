// The analytical block pipeline built for AVX2: the build compiles this file for AVX2 (the
// dispatch calls it only on a processor that has it).  No fused multiply-add is enabled: the
// results are those of the baseline build.
#include <bit>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <utility>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_ctmath.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.h"

#define TAV_AN_ISA_NS avx2
#if defined(__x86_64__) || defined(__i386__)
#define TAV_AN_AVX2 1
#endif
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.inc"
#undef TAV_AN_ISA_NS
#undef TAV_AN_AVX2
