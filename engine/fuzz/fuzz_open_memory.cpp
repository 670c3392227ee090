// libFuzzer harness over the memory open path: arbitrary bytes behind a memory descriptor,
// then every query a profile handle answers and transforms to and from sRGB. Linked against
// the engine's sources directly (not through the bundle) so that the fuzzer sees the
// engine's coverage. The context's memory comes from counting host callbacks and must be
// back where it started after every input.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kcsEngineCtx ctx = fuzz::make_engine(kcsUserContext{});
  const long live = fuzz::g_memory.live;
  fuzz::begin_input(-1);
  // The bytes live in an exact-size heap block so that any read beyond them is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  std::memcpy(copy, data, size);
  kcsProfileDescriptor pd = {};
  pd.kind = kcsProfileLocationMemory;
  pd.location.ptr = copy;
  pd.memSize = size;
  void* h = nullptr;
  if (fuzz::checked(KCS_OpenProfile(ctx, &pd, &h, KCS_OPEN_MODE_READ)) == kcsSuccess) {
    fuzz::exercise(ctx, h);
    KCS_CloseProfile(ctx, h);
  }
  std::free(copy);
  fuzz::end_input(live);
  return 0;
}
