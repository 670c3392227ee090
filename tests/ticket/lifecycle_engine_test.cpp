// A ticket's life on an instance started the way the driver starts it, over the real engine
// bundle: its spaces validated through the instance's engine table, shared, cloned and released
// (the last release trims the instance's transform cache), then shut down without a leak.

#include <gtest/gtest.h>

#include <string>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_instance.h"
#include "tav/tav_if.h"
#include "test_profiles.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/tuvo.h"

namespace {

struct FileCsd {
  Csd d{};
  CsdPointer p{};
  explicit FileCsd(const char* path) {
    d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    d.csd_DefaultIntent = 1;
    p.cp_Csd = &d;
    p.cp_ProfileName = const_cast<char*>(path);
  }
};

TEST(TicketOnARealInstance, ValidateShareCloneRelease) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  TMM_context* mem = TMM_test_context_create();
  TER_Instance err{};
  TER_init(&err, mem, nullptr, 106, 2, "TAV - ");
  tav_ext_fn_table ext{};
  tav_cticket_set_fn_table set{};
  tav_cticket_get_fn_table get{};
  tav_converter_fn_table conv{};
  tav_data_fn_table data{};
  tav_instance* inst =
      TAV_KV_initialise(&err, mem, TOS_services_default(), TAV_TEST_ENGINE_BUNDLE, &ext, &set, &get, &conv, &data);
  ASSERT_NE(inst, nullptr) << TER_error_message(&err);

  FileCsd rgb(srgb), render(cmyk);
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, &rgb.p, &err, &valid));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(rgb.p.cp_Format, 0x84000001u);
  ASSERT_TRUE(tav_validate_csd(inst, &render.p, &err, &valid));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(render.d.csd_NumBaseChans, 4);
  for (CsdPointer* b : {&tav_csd_pointer_lab_d50, &tav_csd_pointer_xyz_d50}) {
    CsdPointer* copy = nullptr;
    ASSERT_TRUE(tav_csd_copy(inst, &inst->allocator, &err, 1, b, &copy));
    ASSERT_TRUE(tav_validate_csd(inst, copy, &err, &valid));
    EXPECT_EQ(valid, 1);
    tav_csd_destroy(inst, &inst->allocator, &err, copy);
  }

  input_family_defn rgb_family{};
  for (auto& e : rgb_family.defn) e.csd = &rgb.p;
  const uint32_t intents[4] = {1, 1, 1, 1};
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(inst, mem, &err, &rgb_family, nullptr, nullptr, nullptr, &render.p, intents, 0, 0, 8, 0,
                              0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t))
      << TER_error_message(&err);
  ASSERT_TRUE(tav_cticket_keep(t));
  tav_cticket* c = nullptr;
  ASSERT_TRUE(tav_cticket_clone(t, &err, 1, &c));
  EXPECT_EQ(c->output_csd, &render.p);
  uint32_t id_a[4] = {}, id_b[4] = {};
  uint8_t seta = 0, setb = 0, same = 0;
  EXPECT_TRUE(tav_csd_is_identical(inst, c->rgb_family.defn[0].csd, &render.p, id_a, &seta, id_b, &setb, 1, &same));
  EXPECT_EQ(same, 0);
  EXPECT_EQ(seta, 1);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(tav_cticket_release(c));
  EXPECT_TRUE(tav_cticket_release(t));
  TAV_terminate(inst);
  EXPECT_EQ(TMM_test_live_blocks(mem), 0);
  EXPECT_EQ(TMM_test_bad_frees(mem), 0u);
  TMM_test_context_destroy(mem);
}

}  // namespace
