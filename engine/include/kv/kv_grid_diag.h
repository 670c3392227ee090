/*
 * The engine bundle's two diagnostic calls for its own grid kernels (see engine/README.md).
 *
 * They are exported by KolvexCMMC next to the engine entries but are not entries of the
 * engine table: the library never calls them. Tests and benchmarks find them with dlsym.
 *
 *   KVGridSelectKernels(ctx, kernels)  who evaluates the grids of the transforms built on the
 *       context from then on: KV_GRID_KERNELS_AUTO (the default: the AVX2 kernels when the
 *       processor has them, else the baseline ones, decided once per process),
 *       KV_GRID_KERNELS_SCALAR (the baseline kernels) or KV_GRID_KERNELS_LCMS (LittleCMS
 *       evaluates every pipeline). Transforms already built keep their evaluator. Any other
 *       value answers kcsErrBadParameter (1120) and changes nothing.
 *   KVGridGetReport(ctx, report)  copies the context's record of the builds offered to the
 *       kernels so far; a NULL report answers 1120.
 * An unknown context answers kcsErrInternal (1680), as every entry does. Both may run on any
 * thread, also while transforms of the context are built.
 *
 * Usable from C (C11) and C++.
 */
#ifndef KV_KV_GRID_DIAG_H
#define KV_KV_GRID_DIAG_H

#include <stdint.h>

#include "kcs/kcs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Who evaluates a build's pixels. AUTO is a selection only; AVX2 appears in reports only. */
#define KV_GRID_KERNELS_AUTO 0u
#define KV_GRID_KERNELS_SCALAR 1u
#define KV_GRID_KERNELS_AVX2 2u
#define KV_GRID_KERNELS_LCMS 3u
#define KV_GRID_KERNELS_COUNT 4u

/* Why a build went to LittleCMS; KV_GRID_TAKEN when the engine's kernels took it. */
#define KV_GRID_TAKEN 0u
#define KV_GRID_LCMS_SELECTED 1u /* the context's selection (KV_GRID_KERNELS_LCMS) */
#define KV_GRID_LCMS_FORMATS 2u  /* formats or flags the kernels never take */
#define KV_GRID_LCMS_PIPELINE 3u /* the optimised pipeline is not a grid the kernels take */
#define KV_GRID_LCMS_PROBE 4u    /* the kernel's probe samples differ from LittleCMS's */
#define KV_GRID_LCMS_MEMORY 5u   /* an allocation was refused */

/* kvGridBuild.curves: the grid has a curve a channel before it, after it. */
#define KV_GRID_INPUT_CURVES 1u
#define KV_GRID_OUTPUT_CURVES 2u

/* One build offered to the kernels: the transform of one pair of packed formats. */
typedef struct kvGridBuild {
  uint8_t inputs, outputs; /* channels at each end */
  uint8_t inBits, outBits; /* 8 or 16 */
  uint8_t kernels;         /* KV_GRID_KERNELS_SCALAR, _AVX2 or _LCMS */
  uint8_t reason;          /* KV_GRID_TAKEN or KV_GRID_LCMS_... */
  uint8_t curves;          /* KV_GRID_INPUT_CURVES | KV_GRID_OUTPUT_CURVES, where known */
  uint8_t reserved;
} kvGridBuild;

/* A context's builds so far. The counts wrap at 2^32. */
typedef struct kvGridReport {
  uint32_t builds;                           /* offered to the kernels */
  uint32_t byKernels[KV_GRID_KERNELS_COUNT]; /* of them, by evaluator ([AUTO] stays 0) */
  kvGridBuild last;                          /* the latest (all zero before the first) */
} kvGridReport;

KCS_STATIC_ASSERT(sizeof(kvGridBuild) == 8, "kvGridBuild layout");
KCS_STATIC_ASSERT(sizeof(kvGridReport) == 28, "kvGridReport layout");

typedef kcsStatus kvFn_KVGridSelectKernels(kcsEngineCtx ctx, uint32_t kernels);
typedef kcsStatus kvFn_KVGridGetReport(kcsEngineCtx ctx, kvGridReport* report);

#ifdef __cplusplus
}
#endif

#endif
