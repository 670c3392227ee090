// The gray-preserve and black-preserve records as the converters' roads read them (through the
// transform head they begin with, then their own fields), their allocation failures and release,
// and the pure-black processing switches a converter takes from its ticket.

#include <array>
#include <cmath>

#include "special_fixture.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"

namespace {

// The second stage's layout that both records carry: source and second-stage formats, depths,
// channels and extra channels.
template <typename R>
void expect_layout(const R* r, std::array<int32_t, 6> want) {
  const std::array<int32_t, 6> got = {r->src_format, r->dst_format, r->src_bits,
                                      r->dst_bits,   r->dst_chans,  r->dst_extra_chans};
  EXPECT_EQ(got, want);
}

TEST(GrayPreserveRecord, HoldsWhatTheGrayPassReads) {
  spx::Ticket tk;
  tav_TransformGrayPreserve* gp = nullptr;
  // An RGB source printed on CMYK with one named channel, gray kept and tested.
  ASSERT_TRUE(
      tav_transform_create_gray_preserve(tk.t, TAV_CS_FORMAT_RGB, TAV_CS_FORMAT_CMYK, 8, 16, 4, 1, 1, 1, 0.02f, &gp));
  const tav_transform* head = &gp->base;
  EXPECT_EQ(static_cast<const void*>(head), static_cast<const void*>(gp)) << "the record begins with its head";
  EXPECT_EQ(head->kind, uint32_t(TAV_TRANSFORM_KIND_GRAY_PRESERVE));
  EXPECT_EQ(head->num_comps, 0);
  EXPECT_EQ(head->comps[0], nullptr);
  expect_layout(gp, {TAV_CS_FORMAT_RGB, TAV_CS_FORMAT_CMYK, 8, 16, 4, 1});
  EXPECT_EQ(gp->gray_preserve, 1);
  EXPECT_EQ(gp->gray_test, 1);
  // The colour road's threshold code, trunc(threshold x 65535), comes from the float as given.
  EXPECT_EQ(gp->gray_threshold, 0.02f);
  EXPECT_EQ(uint16_t(gp->gray_threshold * 65535.0), 1310);
  // The by-scanline gray pass steps one pixel of (channels + extra channels) x bits.
  EXPECT_EQ((gp->dst_chans + gp->dst_extra_chans) * gp->dst_bits, 80);
  tav_transform_destroy_gray_preserve(tk.t, gp);
  tav_transform_destroy_gray_preserve(tk.t, nullptr);
}

TEST(BlackPreserveRecord, HoldsWhatThePureBlackStepsRead) {
  spx::Ticket tk;
  tav_converter* const owner = reinterpret_cast<tav_converter*>(0x1000);
  tav_TransformBlackPreserve* bp = nullptr;
  ASSERT_TRUE(tav_transform_create_black_preserve(tk.t, owner, 1, 1, TAV_CS_FORMAT_ALTERNATE, TAV_CS_FORMAT_CMYK, 16, 8,
                                                  5, 0, 1, 1, &bp));
  EXPECT_EQ(bp->base.kind, uint32_t(TAV_TRANSFORM_KIND_BLACK_PRESERVE));
  EXPECT_EQ(bp->base.num_comps, 0);
  EXPECT_EQ(bp->converter, owner);
  // The colour road applies it only when active and for text.
  EXPECT_TRUE(bp->active && bp->obj_type == 1);
  expect_layout(bp, {TAV_CS_FORMAT_ALTERNATE, TAV_CS_FORMAT_CMYK, 16, 8, 5, 0});
  EXPECT_EQ(bp->dst_alpha, 1);
  EXPECT_EQ(bp->gray_test, 1);
  tav_transform_destroy_black_preserve(tk.t, bp);

  // An inactive record for another object type keeps its own values.
  ASSERT_TRUE(tav_transform_create_black_preserve(tk.t, nullptr, 0, 8, TAV_CS_FORMAT_GRAY, TAV_CS_FORMAT_K, 1, 1, 1, 0,
                                                  0, 0, &bp));
  EXPECT_FALSE(bp->active);
  EXPECT_EQ(bp->obj_type, 8);
  EXPECT_EQ(bp->dst_format, int32_t(TAV_CS_FORMAT_K));
  tav_transform_destroy_black_preserve(tk.t, bp);
}

TEST(PreserveRecords, AllocationAndReleaseFailures) {
  spx::Ticket tk;
  const auto gray = [&](tav_TransformGrayPreserve** out) {
    return tav_transform_create_gray_preserve(tk.t, 1, 2, 8, 8, 4, 0, 1, 0, 0.01f, out);
  };
  const auto black = [&](tav_TransformBlackPreserve** out) {
    return tav_transform_create_black_preserve(tk.t, nullptr, 1, 1, 2, 2, 8, 8, 4, 0, 0, 0, out);
  };
  tav_TransformGrayPreserve* const gs = reinterpret_cast<tav_TransformGrayPreserve*>(0x10);
  tav_TransformBlackPreserve* const bs = reinterpret_cast<tav_TransformBlackPreserve*>(0x10);
  tav_TransformGrayPreserve* g = gs;
  tav_TransformBlackPreserve* b = bs;
  const int64_t live = tk.in.live();

  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(gray(&g));
  EXPECT_NE(tk.message().find("tav_TransformGrayPreserve could not be allocated"), std::string::npos);
  EXPECT_EQ(tk.code1(), 1u);
  EXPECT_EQ(tk.code2(), 1u);
  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(black(&b));
  EXPECT_EQ(tk.code2(), 1u);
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
  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_ERROR);
  tav_transform_destroy_gray_preserve(tk.t, g);
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to free memory"));
  EXPECT_EQ(tk.code1(), 4u);
  EXPECT_EQ(tk.code2(), 2u);
  EXPECT_EQ(tk.in.live(), live + 2);
  tav_transform_destroy_gray_preserve(tk.t, g);
  tav_transform_destroy_black_preserve(tk.t, b);
  EXPECT_EQ(tk.in.live(), live);
}

TEST(PureBlackProcess, SwitchesByTheSourceForACmykDestination) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_pure_black_process(tk.t, 1, 0, 1, 0, 0, 1, 1, 1));
  const uint8_t rgb[4] = {1, 0, 1, 0}, cmyk[4] = {0, 1, 1, 1}, clear[4] = {};
  struct Case {
    int32_t src, dst;
    bool ok;
    const uint8_t* want;
  };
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
    uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(tav_transform_set_pure_black_process(tk.t, c.src, c.dst, out), c.ok) << c.src << " to " << c.dst;
    EXPECT_EQ(std::memcmp(out, c.want, 4), 0) << c.src << " to " << c.dst;
  }
}

}  // namespace
