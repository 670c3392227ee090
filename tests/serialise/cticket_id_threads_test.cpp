// Ticket ids computed on 8 threads over two instances at once: every id is the one zlib's
// CRC-32 gives for the ticket's own serialisation, whichever instance and thread computes it
// (the running CRC is each call's own).  Each thread changes its own ticket between ids, and
// all of them read the ids of two shared tickets.  Runs under ThreadSanitizer too.
#include <zlib.h>

#include <atomic>
#include <thread>

#include "cticket_fixture.h"
#include "ticket_fixture.h"

namespace {

uint32_t zlib_id(const std::vector<uint8_t>& bytes) {
  return uint32_t(crc32(0L, bytes.data(), uInt(bytes.size()))) ^ 0xFFFFFFFFu;
}

TEST(TicketIdThreads, TwoInstancesEightThreadsEveryIdItsOwn) {
  constexpr int kThreads = 8, kRounds = 500;
  tkt::Instance a, b;
  tkt::Instance* instances[2] = {&a, &b};
  tkt::Spaces spaces[2];

  // One ticket a thread, each with thresholds of its own (so ids differ), and one shared
  // ticket an instance.
  tav_cticket* own[kThreads] = {};
  uint32_t want[kThreads] = {};
  tav_cticket* shared[2] = {};
  uint32_t shared_want[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tkt::make_ticket(*instances[i], spaces[i], &shared[i]));
    ASSERT_TRUE(tav_cticket_set_grayscale_detect_mode(shared[i], 1, 0.5f + float(i), 0.5f));
    shared_want[i] = zlib_id(tser::serialised(shared[i], 1, 0));
    ASSERT_TRUE(tav_cticket_keep(shared[i]));
  }
  EXPECT_NE(shared_want[0], shared_want[1]);
  for (int k = 0; k < kThreads; ++k) {
    tkt::Instance& in = *instances[k % 2];
    ASSERT_TRUE(tkt::make_ticket(in, spaces[k % 2], &own[k]));
    ASSERT_TRUE(tav_cticket_set_grayscale_detect_mode(own[k], 1, 0.01f * float(k + 1), 0.02f));
    want[k] = zlib_id(tser::serialised(own[k], 1, 0));
  }

  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int r = 0; r < kRounds; ++r) {
        // A change that leaves the settings as they were, and the id to compute anew.
        if (!tav_cticket_set_recombine_separations(own[k], 0)) ++failed;
        uint32_t id = 0;
        if (!tav_cticket_get_id(own[k], &id)) ++failed;
        if (id != want[k]) ++wrong;
        const int s = (k + r) % 2;
        if (!tav_cticket_get_id(shared[s], &id)) ++failed;
        if (id != shared_want[s]) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);

  for (tav_cticket* t : own) EXPECT_TRUE(tav_cticket_release(t));
  for (tav_cticket* t : shared) {
    EXPECT_TRUE(tav_cticket_release(t));
    EXPECT_TRUE(tav_cticket_release(t));
  }
  for (tkt::Instance* in : instances) EXPECT_EQ(in->live(), 0);
}

}  // namespace
