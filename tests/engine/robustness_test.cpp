// Handles, contexts and host memory: stale or foreign handles get a status, every engine
// allocation goes through the host and is returned, a dispose re-entered from the allocator
// does not deadlock, and one transform serves many threads. (Refused allocations:
// memory_test.cpp.)
#include <gtest/gtest.h>

#include <thread>

#include "oracle.h"

using namespace kvt;

namespace {

// Four kinds of bad profile handle are tried: one already closed, one still open in another
// engine, the address of a stack variable, and null. The expected answer is a status, with no
// crash and no effect on the other engine.
TEST(EngineRobustness, StaleForeignAndNullHandles) {
  Engine e, other;
  void* h = e.open_path(lcms_srgb_path());
  void* foreign = other.open_path(lcms_srgb_path());
  unsigned char* x = nullptr;
  ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0, 1, &x), kcsSuccess);
  ASSERT_EQ(e.a().KCS_CloseProfile(e.ctx(), h), kcsSuccess);
  ASSERT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
  int local = 0;
  kcsProfileInfo info;
  kcsColor16 c = {};
  for (void* bad : {h, foreign, static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), bad), kcsErrBadParameter);
    EXPECT_EQ(e.a().KCS_GetProfileInfo(e.ctx(), bad, &info), kcsErrBadParameter);
    EXPECT_EQ(e.a().KCS_ValidateProfile(e.ctx(), bad), kcsErrBadParameter);
  }
  // Here `foreign` is wrong twice over: it belongs to the other engine, and it is a profile handle
  // passed where a transform is expected.
  for (unsigned char* bad : {x, static_cast<unsigned char*>(foreign), reinterpret_cast<unsigned char*>(&local)}) {
    EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), bad), kcsErrBadParameter);
    EXPECT_EQ(e.a().KCS_MatchColors(e.ctx(), bad, &c, &c, 1), kcsErrBadParameter);
  }
  // A bad engine context is an engine failure, and Terminate takes a null context.
  EXPECT_EQ(e.a().KCS_GetProfileInfo(reinterpret_cast<kcsEngineCtx>(&local), foreign, &info), kcsErrInternal);
  EXPECT_EQ(e.a().KCS_ValidateProfile(nullptr, foreign), kcsErrInternal);
  EXPECT_EQ(e.a().KCS_Terminate(nullptr), kcsSuccess);
  kcsInitInfo bad_version = {};
  bad_version.apiVersion = 0x02000000;
  // Starts null so that the check after the refused version shows no context was handed out.
  unsigned int* ctx = nullptr;
  EXPECT_EQ(e.a().KCS_Initialize(&bad_version, nullptr, &ctx), kcsErrBadParameter);
  EXPECT_EQ(ctx, nullptr);
  // The profile is still open in its own engine, because the close attempted through `e` was
  // refused.
  other.a().KCS_CloseProfile(other.ctx(), foreign);
}

TEST(EngineRobustness, HostMemoryIsBalancedAndRefusalsAre1025) {
  // Declared outside the inner block so that it outlives the engine: `live` is read only after the
  // engine has been torn down.
  Host host;
  {
    Engine e(&host);
    ASSERT_EQ(e.init_status(), kcsSuccess);
    // Left open on purpose: Terminate disposes of them.
    ASSERT_NE(e.open_path(lcms_srgb_path()), nullptr);
    unsigned char* x = nullptr;
    ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, &x), kcsSuccess);
    // 100 pixels in one row: 3 bytes each make the 300-byte source row, 4 bytes each the 400-byte
    // destination row.
    std::vector<uint8_t> in = samples8(3, 100), out(400);
    kcsPixmap a = interleaved<kcsPixmap>(in.data(), 3, 8, 0, 100, 1, 300);
    kcsPixmap b = interleaved<kcsPixmap>(out.data(), 4, 8, 0, 100, 1, 400);
    ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), kcsSuccess);
  }
  // Without this lower bound, an engine that bypassed the host allocator would also leave `live`
  // at zero and pass.
  EXPECT_GT(host.allocs, 10);
  EXPECT_EQ(host.live, 0) << "allocations not returned";

  Host none;
  none.refuse(0);
  kcsInitInfo info = {};
  info.apiVersion = KCS_API_VERSION;
  kcsUserContext u = none.context();
  unsigned int* ctx = nullptr;
  EXPECT_EQ(api().KCS_Initialize(&info, &u, &ctx), kcsErrMemory);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(none.live, 0);
}

// The hook disposes a transform on the same thread that is creating another. If the engine held a
// non-recursive lock across the host's allocation call, this test would hang instead of failing an
// expectation.
TEST(EngineRobustness, DisposeFromInsideAnAllocationDoesNotDeadlock) {
  Host host;
  Engine e(&host);
  unsigned char* victim = nullptr;
  ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0, 1, &victim), kcsSuccess);
  bool fired = false;
  host.on_alloc = [&] {
    if (fired) return;
    // Set before the dispose, so an allocation made during it cannot enter the hook's body again.
    // A second dispose of `victim` would be refused and fail the expectation.
    fired = true;
    EXPECT_EQ(api().KCS_DisposeXform(e.ctx(), victim), kcsSuccess);
  };
  unsigned char* x = nullptr;
  ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0, 3, &x), kcsSuccess);
  // The hook captures locals by reference, and `fired` and `victim` are destroyed before the
  // engine is. Clearing it keeps teardown from calling into dead variables.
  host.on_alloc = nullptr;
  EXPECT_TRUE(fired);
  // (The new transform may reuse the disposed one's address.)
  if (victim != x) {
    EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), victim), kcsErrBadParameter);
  }
  EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
}

TEST(EngineRobustness, ConcurrentMatchingOnOneTransform) {
  Engine e;
  unsigned char* x = nullptr;
  ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, &x), kcsSuccess);
  constexpr uint32_t kN = 4096;
  // The inputs are shared by the threads and only read; the casts below exist because the pixmap
  // takes a non-const pointer.
  const std::vector<uint8_t> in8 = samples8(3, kN, 3);
  const std::vector<uint16_t> in16 = samples16(3, kN, 3);
  std::vector<uint8_t> ref8(kN * 4);
  std::vector<uint16_t> ref16(kN * 4);
  kcsPixmap a = interleaved<kcsPixmap>(const_cast<uint8_t*>(in8.data()), 3, 8, 0, kN, 1, kN * 3);
  kcsPixmap b = interleaved<kcsPixmap>(ref8.data(), 4, 8, 0, kN, 1, kN * 4);
  ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), kcsSuccess);
  // Samples are now two bytes, so a row takes 6 bytes a pixel in and 8 out: 24576 and 32768 bytes
  // for 4096 pixels.
  a = interleaved<kcsPixmap>(const_cast<uint16_t*>(in16.data()), 3, 16, 0, kN, 1, kN * 6);
  b = interleaved<kcsPixmap>(ref16.data(), 4, 16, 0, kN, 1, kN * 8);
  ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), kcsSuccess);
  std::vector<std::thread> threads;
  // Atomic because several threads may increment it at once.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Threads alternate between depths and layouts so format-pair transforms get built
        // while others match.
        if ((t + round) % 2 == 0) {
          // Sized for the wider layout. Odd threads write 5 bytes a pixel, a 20480-byte row; even
          // threads use only the first 16384 bytes.
          std::vector<uint8_t> out(kN * 5, 0);
          kcsPixmap s = interleaved<kcsPixmap>(const_cast<uint8_t*>(in8.data()), 3, 8, 0, kN, 1, kN * 3);
          kcsPixmap d = interleaved<kcsPixmap>(out.data(), 4, 8, t % 2, kN, 1, kN * (4 + t % 2));
          if (api().KCS_MatchPixmap(e.ctx(), x, &s, &d, nullptr, 0) != kcsSuccess) ++mismatches;
          // Only the four colour bytes are compared, stepping by the layout's pixel size: with the
          // extra byte, pixel 2 starts at byte 10 in `out` but at byte 8 in `ref8`.
          for (uint32_t i = 0; i < kN; ++i)
            if (std::memcmp(&out[i * (4 + t % 2)], &ref8[i * 4], 4) != 0) ++mismatches;
        } else {
          std::vector<uint16_t> out(kN * 4, 0);
          kcsPixmap s = interleaved<kcsPixmap>(const_cast<uint16_t*>(in16.data()), 3, 16, 0, kN, 1, kN * 6);
          kcsPixmap d = interleaved<kcsPixmap>(out.data(), 4, 16, 0, kN, 1, kN * 8);
          if (api().KCS_MatchPixmap(e.ctx(), x, &s, &d, nullptr, 0) != kcsSuccess) ++mismatches;
          if (out != ref16) ++mismatches;
        }
      }
    });
  // Joining comes first because the threads use the transform and these locals by reference; only
  // then can the count be final and the transform be disposed.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  e.a().KCS_DisposeXform(e.ctx(), x);
}

}  // namespace
