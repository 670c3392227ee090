// A ticket's life on an instance started the way the driver starts it, over the real engine
// bundle: its spaces validated through the instance's engine table, shared, cloned and released
// (the last release trims the instance's transform cache), then shut down without a leak.

#include <gtest/gtest.h>

#include <string>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "test_instance.h"

namespace {

using tavtest::FileCsd;

TEST(TicketOnARealInstance, ValidateShareCloneRelease) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  tavtest::StartedInstance d(tavtest::StartedOptions{.os = TOS_services_default()});
  tav_instance* inst = d.start();
  ASSERT_NE(inst, nullptr) << TER_error_message(&d.err);
  TMM_context* const mem = d.mem;
  TER_Instance& err = d.err;

  FileCsd rgb(srgb, 0, 1), render(cmyk, 0, 1);
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, &rgb.csd, &err, &valid));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(rgb.csd.cp_Format, 0x84000001u);
  ASSERT_TRUE(tav_validate_csd(inst, &render.csd, &err, &valid));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(render.desc.csd_NumBaseChans, 4);
  for (CsdPointer* b : {&tav_csd_pointer_lab_d50, &tav_csd_pointer_xyz_d50}) {
    CsdPointer* copy = nullptr;
    ASSERT_TRUE(tav_csd_copy(inst, &inst->allocator, &err, 1, b, &copy));
    ASSERT_TRUE(tav_validate_csd(inst, copy, &err, &valid));
    EXPECT_EQ(valid, 1);
    tav_csd_destroy(inst, &inst->allocator, &err, copy);
  }

  input_family_defn rgb_family{};
  for (auto& e : rgb_family.defn) e.csd = &rgb.csd;
  const uint32_t intents[4] = {1, 1, 1, 1};
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(inst, mem, &err, &rgb_family, nullptr, nullptr, nullptr, &render.csd, intents, 0, 0, 8, 0,
                              0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t))
      << TER_error_message(&err);
  ASSERT_TRUE(tav_cticket_keep(t));
  tav_cticket* c = nullptr;
  ASSERT_TRUE(tav_cticket_clone(t, &err, 1, &c));
  EXPECT_EQ(c->output_csd, &render.csd);
  uint32_t id_a[4] = {}, id_b[4] = {};
  uint8_t seta = 0, setb = 0, same = 0;
  EXPECT_TRUE(tav_csd_is_identical(inst, c->rgb_family.defn[0].csd, &render.csd, id_a, &seta, id_b, &setb, 1, &same));
  EXPECT_EQ(same, 0);
  EXPECT_EQ(seta, 1);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(tav_cticket_release(c));
  EXPECT_TRUE(tav_cticket_release(t));
  d.stop();
  EXPECT_EQ(d.live(), 0);
  EXPECT_EQ(TMM_test_bad_frees(mem), 0u);
}

}  // namespace
