// Loads the engine bundle with dlopen and gives the tests its entry points, a counting host
// allocator and host file callbacks over paths and over in-memory streams.
#ifndef ENGINE_HARNESS_H
#define ENGINE_HARNESS_H

#include <lcms2.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kcs/kcs_types.h"
#include "kv/kv_grid_diag.h"
#include "test_profiles.h"

namespace kvt {

// Entry name, return type, parameters after the engine context.
// clang-format off
#define KVT_ENTRIES(X)                                                                         \
  X(KCS_MatchPixmap, unsigned char*, kcsPixmap*, kcsPixmap*, kcsProgressProcPtr, unsigned)                     \
  X(KCS_MatchPixmapExt, unsigned char*, kcsExPixmap*, kcsExPixmap*, kcsProgressProcPtr, unsigned)              \
  X(KCS_OpenProfile, kcsProfileDescriptor*, void**, unsigned)                                  \
  X(KCS_GetProfileInfo, void*, kcsProfileInfo*)                                                \
  X(KCS_CloseProfile, void*)                                                                   \
  X(KCS_GetNamedColorValue, void*, kcsColorName*, kcsColor16*, kcsColor16*, unsigned)          \
  X(KCS_GetNamedColorValueExt, void*, kcsColorName*, kcsExColor16*, kcsExColor16*, unsigned)   \
  X(KCS_CreateColorMatchingXform, kcsProfileDescriptor*, kcsProfileDescriptor*,                \
    kcsProfileDescriptor*, unsigned char**, kcsProgressProcPtr, unsigned, unsigned,            \
    unsigned short)                                                                            \
  X(KCS_DisposeXform, unsigned char*)                                                          \
  X(KCS_MatchColors, unsigned char*, kcsColor16*, kcsColor16*, unsigned)                       \
  X(KCS_MatchColorsExt, unsigned char*, kcsExColor16*, kcsExColor16*, unsigned)                \
  X(KCS_ValidateProfile, void*)                                                                \
  X(KCS_CreateLinkProfile, void**, unsigned, unsigned, unsigned, kcsProfileDescriptor*)        \
  X(KCS_EnableCache, unsigned char*, unsigned)                                                 \
  X(KCS_DisableCache, unsigned char*)                                                          \
  X(KCS_CreateGamutCheckingXform, kcsProfileDescriptor*, kcsProfileDescriptor*,                \
    unsigned char**, kcsProgressProcPtr, unsigned, unsigned, unsigned short)                   \
  X(KCS_CheckColors, unsigned char*, kcsColor16*, unsigned char*, unsigned)                    \
  X(KCS_GetNamedProfileInfo, void*, kcsNamedProfileInfo*)                                      \
  X(KCS_GetPrivateInfo, void*, unsigned*, unsigned*)                                           \
  X(KCS_SetPrivateInfo, void*, unsigned*, unsigned)                                            \
  X(KCS_GetXformInfo, unsigned char*, kcsXformInfo*)                                           \
  X(KCS_GetProfileTag, void*, void*, unsigned, unsigned*)                                      \
  X(KCS_MatchExColors, unsigned char*, kcsColorDataType, kcsExColor16*, kcsColorDataType,      \
    kcsExColor16*, unsigned)                                                                   \
  X(KCS_ActivatePartialAdaptedViewingConditions, void*, void*, unsigned, float*, float*)       \
  X(KCS_SetPrivateIlluminantInfoWithColorTemp, void*, unsigned, float, kcsLampGroup, int)      \
  X(KCS_SetPrivateIlluminantInfo, void*, kcsXYZfColor, kcsLampGroup, int)                      \
  X(KCS_ActivatePredictedMeasurements, void*)                                                  \
  X(KCS_AdjustBlackPoint, void*, void*)                                                        \
  X(KCS_CreateColorMatchingXformFromProfileHandles, void*, void*, void*, unsigned char**,      \
    kcsProgressProcPtr, unsigned, unsigned, unsigned short)                                    \
  X(KCS_OverridePlugIns, void*, char*, char*, char*, char*, char*)
// clang-format on

struct Api {
  kcsStatus (*KCS_Initialize)(kcsInitInfo*, kcsUserContext*, unsigned int**) = nullptr;
  kcsStatus (*KCS_Terminate)(kcsEngineCtx) = nullptr;
#define KVT_FIELD(name, ...) kcsStatus (*name)(kcsEngineCtx, __VA_ARGS__) = nullptr;
  KVT_ENTRIES(KVT_FIELD)
#undef KVT_FIELD
  // The bundle's diagnostic calls of its grid kernels (outside the engine table).
  kvFn_KVGridSelectKernels* KVGridSelectKernels = nullptr;
  kvFn_KVGridGetReport* KVGridGetReport = nullptr;
  void* module = nullptr;
};

// The process-wide loaded bundle (loaded once, never unloaded).
const Api& api();
std::string bundle_executable();

// The engine test binaries' own arguments, after GoogleTest's (their main is engine_main.cpp):
//   --kernels=scalar | --kernels=lcms  every context an Engine makes selects the baseline grid
//                                      kernels, or LittleCMS alone (KVGridSelectKernels);
//   --sweep                            the exhaustive form of the comparisons that have one.
struct Options {
  uint32_t kernels = KV_GRID_KERNELS_AUTO;
  bool sweep = false;
};
const Options& options();
// Takes one argument into the options; false for an argument it does not know.
bool parse_option(const char* arg);
// Who evaluated the grid builds of the Engine contexts ended so far under the harness's
// selection (those that made their own are not counted), by KV_GRID_KERNELS_*.
uint64_t grid_builds_by(uint32_t kernels);

// Host side: memory counted per context, files over paths and over memory streams.
struct Host {
  std::atomic<long> allocs{0}, frees{0}, live{0};
  // Allocation and reallocation requests are numbered from 0 in `requests`; those numbered
  // refuse_from to refuse_from + refuse_count - 1 are refused (refuse_from -1: none).
  std::atomic<long> requests{0};
  std::atomic<long> refuse_from{-1};
  std::atomic<long> refuse_count{LONG_MAX};
  void refuse(long from, long count = LONG_MAX) {
    refuse_count = count;
    refuse_from = from;
  }
  std::function<void()> on_alloc;  // runs inside the allocation callback
  std::atomic<int> opens{0}, closes{0}, reads{0};
  std::vector<std::string> modes;
  kcsUserContext context(bool files = true);
};

// A stream the host file callbacks understand: what a kind 6 descriptor points at.
struct MemStream {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  bool fail_writes = false;
  size_t max_read = SIZE_MAX;  // bytes one read delivers at most (short reads)
  size_t over_report = 0;      // added to every read's reported count (a lying stream)
  bool lie_at_end = false;     // past the end, a read reports one element it never delivers
};

kcsProfileDescriptor path_descriptor(const std::string& path);
kcsProfileDescriptor memory_descriptor(const void* bytes, size_t size);
kcsProfileDescriptor stream_descriptor(MemStream* s);

// One engine context for a test.
class Engine {
 public:
  explicit Engine(Host* host = nullptr, bool files = true);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  kcsEngineCtx ctx() const { return ctx_; }
  const Api& a() const { return api(); }
  kcsStatus init_status() const { return init_; }
  // The context's record of the builds offered to the grid kernels so far.
  kvGridReport grid_report() const;
  // The context's own selection of grid kernels (KVGridSelectKernels), in place of the
  // harness's.
  kcsStatus select_kernels(uint32_t kernels);

  // Convenience wrappers (status-returning, handles through out-parameters).
  kcsStatus open(const kcsProfileDescriptor& pd, void** h);
  void* open_path(const std::string& path);  // asserts success in the caller via nullptr
  kcsStatus xform(const std::string& src, const std::string& dst, const std::string& sim, unsigned hints,
                  unsigned short rendering, unsigned char** x);

 private:
  kcsEngineCtx ctx_ = nullptr;
  kcsStatus init_ = 0;
  bool own_kernels_ = false;
};

// Test profiles written once per process into a temporary folder.
const tav_test_profile_set& written_profiles();
std::string temp_dir();

}  // namespace kvt

#endif
