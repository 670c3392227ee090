// Profile ids of one shared ticket's CSDs taken on 8 threads at once, each for the first time:
// every thread gets the id that libmd's MD5 gives for the profile with its flags, rendering
// intent and id fields zeroed, and the cache in the shared CSDs is filled without a data race
// (also while other threads deep-copy those CSDs, which carries the cached id over).  Runs
// under ThreadSanitizer too.
#include <atomic>
#include <barrier>
#include <cstdio>
#include <thread>

#include "icc_md5.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "test_profiles.h"
#include "ticket_fixture.h"

namespace {

// The profile's own bytes with its id field zeroed, so that the id is computed, not read.
std::vector<unsigned char> without_id(tav_test_fixture f) {
  std::vector<unsigned char> v = tav_test_file_bytes(tav_test_fixture_path(f));
  EXPECT_GE(v.size(), 128u);
  std::memset(v.data() + 84, 0, 16);
  return v;
}

std::vector<uint32_t> words(const uint32_t* w) { return std::vector<uint32_t>(w, w + 4); }

TEST(ProfileIdThreads, EightThreadsTakeTheIdsOfOneTicketsCsdsAtOnce) {
  constexpr int kThreads = 8, kRounds = 20;
  const std::vector<unsigned char> render_bytes = without_id(TAV_FIXTURE_SRGB);
  const std::vector<unsigned char> output_bytes = without_id(TAV_FIXTURE_DEFAULT_CMYK);
  const std::vector<uint32_t> render_want = tkt::icc_id(render_bytes), output_want = tkt::icc_id(output_bytes);
  const std::string output_path = std::string(TAV_TEST_BINARY_DIR) + "/tkt_threads_cmyk.icc";
  {
    FILE* f = std::fopen(output_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(output_bytes.data(), 1, output_bytes.size(), f), output_bytes.size());
    std::fclose(f);
  }

  tkt::Instance in;
  for (int round = 0; round < kRounds; ++round) {
    // Fresh driver CSDs each round, so that every round takes the ids for the first time.
    tkt::TestCsd render, output;
    render.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    render.d.csd_NumBaseChans = 3;
    render.d.csd_ProfileSize = uint32_t(render_bytes.size());
    render.p.cp_ProfileBuffer = const_cast<unsigned char*>(render_bytes.data());
    output.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    output.d.csd_NumBaseChans = 4;
    output.p.cp_ProfileName = const_cast<char*>(output_path.c_str());
    tav_cticket* t = nullptr;
    ASSERT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, nullptr, nullptr, nullptr, nullptr, render.get(),
                                tkt::kIntents, 1, 0, 8, 0, 0, output.get(), 16, 0, 0, 1, 2, 0, 3, 4, 5, 3, 7, &t));

    std::atomic<int> wrong{0}, failed{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        CsdPointer *r = nullptr, *o = nullptr;
        if (!tav_cticket_get_csd_pointers(t, &r, nullptr, &o)) ++failed;
        CsdPointer* first = k % 2 ? o : r;
        CsdPointer* second = k % 2 ? r : o;
        start.arrive_and_wait();
        // Two threads copy a shared CSD while the others fill its cache: the copy reads the
        // cache as it stands and its own id is still right.
        CsdPointer* copy = nullptr;
        if (k % 4 == 3 && !tav_csd_copy(in.get(), t->allocator, &in.err, 1, first, &copy)) ++failed;
        uint32_t a[4] = {}, b[4] = {}, c[4] = {};
        if (!tav_get_profile_id(in.get(), first, a) || !tav_get_profile_id(in.get(), second, b)) ++failed;
        if (words(a) != (first == r ? render_want : output_want) ||
            words(b) != (second == r ? render_want : output_want))
          ++wrong;
        if (copy) {
          if (!tav_get_profile_id(in.get(), copy, c)) ++failed;
          if (words(c) != (first == r ? render_want : output_want)) ++wrong;
          tav_csd_destroy(in.get(), t->allocator, &in.err, copy);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_EQ(failed.load(), 0) << "round " << round;
    // The shared CSDs hold their ids.
    for (tkt::TestCsd* held : {&render, &output}) {
      uint8_t bytes[16] = {};
      uint32_t cached[4] = {};
      ASSERT_TRUE(tav_profile_id_cached(held->get(), bytes));
      tav_profile_id_to_words(bytes, cached);
      EXPECT_EQ(words(cached), held == &render ? render_want : output_want);
    }
    EXPECT_TRUE(tav_cticket_release(t));
  }
  std::remove(output_path.c_str());
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

}  // namespace
