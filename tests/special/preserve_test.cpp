// The gray-preserve and black-preserve records' allocation failures and release, and the
// pure-black processing switches a converter takes from its ticket.  What the roads make of the
// records (neutral pixels kept neutral, black text kept black, between sides of one depth and of
// two) is the converter roads tests' to show.

#include "special_fixture.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"

namespace {

// Each create is failed twice over, by the allocator and by the semaphore, and each release once;
// the count of live allocations shows what every step left behind.
TEST(PreserveRecords, AllocationAndReleaseFailures) {
  spx::Ticket tk;
  const auto gray = [&](tav_TransformGrayPreserve** out) {
    return tav_transform_create_gray_preserve(tk.t, 1, 2, 8, 8, 4, 0, 1, 0, 0.01f, out);
  };
  const auto black = [&](tav_TransformBlackPreserve** out) {
    return tav_transform_create_black_preserve(tk.t, nullptr, 1, 1, 2, 2, 8, 8, 4, 0, 0, 0, out);
  };
  // A non-null marker that is compared but never dereferenced: a failed create that stored
  // anything in its out parameter, even null, would show.
  tav_TransformGrayPreserve* const gs = reinterpret_cast<tav_TransformGrayPreserve*>(0x10);
  tav_TransformBlackPreserve* const bs = reinterpret_cast<tav_TransformBlackPreserve*>(0x10);
  tav_TransformGrayPreserve* g = gs;
  tav_TransformBlackPreserve* b = bs;
  // Taken once the ticket exists, so later differences count only the preserve records.
  const int64_t live = tk.in.live();

  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(gray(&g));
  EXPECT_NE(tk.message().find("tav_TransformGrayPreserve could not be allocated"), std::string::npos);
  EXPECT_EQ(tk.code1(), 1u);
  EXPECT_EQ(tk.code2(), 1u);
  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(black(&b));
  EXPECT_EQ(tk.code2(), 1u);
  // The wait fails rather than the allocator, yet the ticket's message is the same; only the
  // instance's log tells the two causes apart.
  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_FALSE(gray(&g));
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to calloc memory"));
  EXPECT_NE(tk.message().find("tav_TransformGrayPreserve could not be allocated"), std::string::npos);
  EXPECT_EQ(g, gs);
  EXPECT_EQ(b, bs);
  EXPECT_EQ(tk.in.live(), live);

  // Without the semaphore a record stays allocated; the next release frees it.
  ASSERT_TRUE(gray(&g));
  ASSERT_TRUE(black(&b));
  // Scripted after both creates, since a create waits on the semaphore too and would use up the
  // failure meant for the release.
  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_ERROR);
  tav_transform_destroy_gray_preserve(tk.t, g);
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to free memory"));
  EXPECT_EQ(tk.code1(), 4u);
  EXPECT_EQ(tk.code2(), 2u);
  // Two over the baseline: the gray record whose release failed and the black one not yet
  // released.
  EXPECT_EQ(tk.in.live(), live + 2);
  // Passing the same pointer again is valid only because the first call freed nothing.
  tav_transform_destroy_gray_preserve(tk.t, g);
  tav_transform_destroy_black_preserve(tk.t, b);
  EXPECT_EQ(tk.in.live(), live);
}

TEST(PureBlackProcess, SwitchesByTheSourceForACmykDestination) {
  spx::Ticket tk;
  // The first four switches are expected for an RGB source, the last four for a CMYK one; the two
  // sets differ, so a mix-up shows.
  ASSERT_TRUE(tav_cticket_set_pure_black_process(tk.t, 1, 0, 1, 0, 0, 1, 1, 1));
  const uint8_t rgb[4] = {1, 0, 1, 0}, cmyk[4] = {0, 1, 1, 1}, clear[4] = {};
  struct Case {
    int32_t src, dst;
    bool ok;
    const uint8_t* want;
  };
  // Source 9 is refused for a CMYK destination but accepted for a gray one, where the source does
  // not matter and the switches are simply cleared.
  const Case cases[] = {
      {TAV_CS_FORMAT_RGB, TAV_CS_FORMAT_CMYK, true, rgb},
      {TAV_CS_FORMAT_RGB, TAV_CS_FORMAT_RGB, true, clear},
      {TAV_CS_FORMAT_CMYK, TAV_CS_FORMAT_CMYK, true, cmyk},
      {TAV_CS_FORMAT_ALTERNATE, TAV_CS_FORMAT_CMYK, true, cmyk},
      {TAV_CS_FORMAT_CMY, TAV_CS_FORMAT_CMYK, true, clear},
      {TAV_CS_FORMAT_GRAY, TAV_CS_FORMAT_CMYK, true, clear},
      {TAV_CS_FORMAT_LAB, TAV_CS_FORMAT_CMYK, true, clear},
      {TAV_CS_FORMAT_CMYK, TAV_CS_FORMAT_ALTERNATE, true, clear},
      {9, TAV_CS_FORMAT_CMYK, false, clear},
      {-1, TAV_CS_FORMAT_CMYK, false, clear},
      {9, TAV_CS_FORMAT_GRAY, true, clear},
  };
  for (const Case& c : cases) {
    // Filled with 7 so that cleared switches must really be written, in the refused cases as well.
    uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(tav_transform_set_pure_black_process(tk.t, c.src, c.dst, out), c.ok) << c.src << " to " << c.dst;
    EXPECT_EQ(std::memcmp(out, c.want, 4), 0) << c.src << " to " << c.dst;
  }
}

}  // namespace
