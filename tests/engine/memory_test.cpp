// Refused host allocations: wherever the host refuses during opening, validation, transform
// creation or matching, the entry answers 1025, frees what it built, and nothing crashes.
#include <gtest/gtest.h>

#include "oracle.h"

using namespace kvt;

namespace {

// One run of the engine's main work on a fresh context: open (memory and path), validate,
// create a transform from the handles (hints 0xD00: black point compensation, quick
// precalculation), write a device link of the two when asked, close them, match colours and
// 8-bit pixels, dispose.
// Each step answers 0 or 1025, a refused step leaves its out-parameter alone, and the steps
// that need a handle a refused step did not make are skipped. Returns how many steps
// answered 1025; every host allocation is returned by the end of the run.
struct SweepChain {
  const char* label;
  std::vector<unsigned char> src;  // RGB, opened from memory
  std::string dst;                 // opened from its path
  int n_out;                       // its channels
  long stride;                     // requests refused: every stride-th (0: 64 spread over the run)
  bool link = false;               // a device link is written too
};

int run_work(Host& host, const SweepChain& ch, long refuse_from, long refuse_count) {
  int refused = 0;
  auto step = [&](kcsStatus s, const char* what) {
    EXPECT_TRUE(s == kcsSuccess || s == kcsErrMemory) << what << " answered " << s;
    refused += s == kcsErrMemory;
    return s == kcsSuccess;
  };
  {
    Engine e(&host);
    if (e.init_status() != kcsSuccess) {
      ADD_FAILURE() << "initialise answered " << e.init_status();
      return -1;
    }
    const long baseline = host.live;
    host.requests = 0;
    host.refuse(refuse_from, refuse_count);
    void* const untouched = reinterpret_cast<void*>(0x5A5A);
    void *hs = untouched, *hd = untouched;
    unsigned char* x = reinterpret_cast<unsigned char*>(untouched);
    const bool have_src = step(e.open(memory_descriptor(ch.src.data(), ch.src.size()), &hs), "open from memory");
    const bool have_dst = step(e.open(path_descriptor(ch.dst), &hd), "open from a path");
    EXPECT_TRUE(have_src || hs == untouched);
    EXPECT_TRUE(have_dst || hd == untouched);
    if (have_src) step(e.a().KCS_ValidateProfile(e.ctx(), hs), "validate the memory profile");
    if (have_dst) step(e.a().KCS_ValidateProfile(e.ctx(), hd), "validate the path profile");
    bool have_x = false;
    if (have_src && have_dst) {
      have_x =
          step(e.a().KCS_CreateColorMatchingXformFromProfileHandles(e.ctx(), hs, hd, nullptr, &x, nullptr, 0, 0xD00, 1),
               "create");
      EXPECT_TRUE(have_x || x == reinterpret_cast<unsigned char*>(untouched));
      if (ch.link) {
        void* pair[2] = {hs, hd};
        kcsProfileDescriptor link = path_descriptor(temp_dir() + "/memory_sweep_link.icc");
        step(e.a().KCS_CreateLinkProfile(e.ctx(), pair, 2, 3, 0xD00, &link), "write a link");
      }
    }
    if (have_src) {
      EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), hs), kcsSuccess);
    }
    if (have_dst) {
      EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), hd), kcsSuccess);
    }
    if (have_x) {
      kcsColor16 colours[4] = {{{0, 0, 0, 0}}, {{65535, 65535, 65535, 0}}, {{1000, 30000, 60000, 0}}};
      step(e.a().KCS_MatchColors(e.ctx(), x, colours, colours, 4), "match colours");
      std::vector<uint8_t> in = samples8(3, 64), out(64 * 4);
      kcsPixmap a = interleaved<kcsPixmap>(in.data(), 3, 8, 0, 64, 1, 64 * 3);
      kcsPixmap b = interleaved<kcsPixmap>(out.data(), ch.n_out, 8, 0, 64, 1, 64 * ch.n_out);
      step(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), "match pixels");
      EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
    }
    host.refuse(-1);
    EXPECT_EQ(host.live, baseline) << "allocations of the refused run not returned";
  }
  EXPECT_EQ(host.live, 0);
  return refused;
}

// Refusing the k-th host allocation (and, for every seventh k, every one from the k-th on)
// at each point of the work: LittleCMS never sees a null, the step that met the refusal
// answers 1025 after freeing what it built, and in the single-refusal sweep every other step
// succeeds.
TEST(EngineMemory, RefusedAllocationsAnywhereAnswer1025AndFreeEverything) {
  const char* adobe = tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB);
  ASSERT_NE(adobe, nullptr) << "AdobeRGB1998.icc (colord-data) is missing";
  const std::vector<unsigned char> srgb = tav_test_file_bytes(lcms_srgb_path().c_str());
  const SweepChain chains[] = {
      // Every request on the matrix chain; a spread of them on the LUT chain, whose builds are slow.
      {"matrix: sRGB to Adobe RGB", srgb, adobe, 3, 1},
      {"LUT: sRGB to CMYK LUT", srgb, written_profiles().cmyk_lut, 4, 29},
      {"matrix with a link: sRGB to Adobe RGB", srgb, adobe, 3, 0, true},
  };
  for (const SweepChain& ch : chains) {
    Host count;
    ASSERT_EQ(run_work(count, ch, -1, 0), 0) << ch.label;
    const long total = count.requests;
    ASSERT_GT(total, 50) << ch.label;
    const long stride = ch.stride ? ch.stride : total / 64;
    for (long k = 0; k < total; k += stride) {
      SCOPED_TRACE(std::string(ch.label) + ", request " + std::to_string(k) + " of " + std::to_string(total));
      Host once;
      EXPECT_EQ(run_work(once, ch, k, 1), 1);
      if (k % (7 * stride) == 0) {
        Host onwards;
        EXPECT_GE(run_work(onwards, ch, k, LONG_MAX), 1);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
