// Gamma adjustment tables: the pre-gamma sRGB curve against the IEC 61966-2-1 decoding worked
// out here in double precision; the table record's allocation, holders and release, also from
// many threads at once; and the ticket's gamma setter with its tables, clone and release.

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "ticket_fixture.h"

using tkt::Instance;

namespace {

// The sRGB decoding of IEC 61966-2-1.
double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Entry i of a curve of `max` codes must be the exactly rounded value; single-precision steps
// may move a value that lies within `margin` codes of a rounding half to either side.
void expect_curve(double max, int i, double exact, unsigned got, const char* what, float g) {
  exact = std::fmin(std::fmax(exact, 0.0), max);
  const double want = std::floor(exact + 0.5);
  const double margin = max * 2e-6;
  const bool near_half = std::fabs(exact - std::floor(exact) - 0.5) < margin;
  if (near_half) {
    EXPECT_LE(std::fabs(double(got) - exact), 0.5 + margin) << what << " gamma " << g << " entry " << i;
  } else {
    EXPECT_EQ(double(got), want) << what << " gamma " << g << " entry " << i << " exact " << exact;
  }
}

TEST(PreGammaSrgbTable, EveryEntryIsTheSrgbDecodingOfThePower) {
  gamma_table table;
  for (float g : {1.0f, 2.2f, 0.45f, 1.8f, 3.0f}) {
    std::memset(&table, 0xA5, sizeof table);
    table.refcount = 7;
    tav_build_pre_gamma_srgb_table(&table, g);
    for (int i = 0; i < 256; ++i)
      expect_curve(255, i, 255 * srgb_decode(std::pow(i / 255.0, double(g))), table.lut8[i], "8-bit", g);
    for (int i = 0; i < 4096; ++i)
      expect_curve(65535, i, 65535 * srgb_decode(std::pow(i / 4095.0, double(g))), table.lut16[i], "16-bit", g);
    EXPECT_EQ(table.lut8[0], 0);
    EXPECT_EQ(table.lut8[255], 255);
    EXPECT_EQ(table.lut16[4095], 65535);
    EXPECT_EQ(table.refcount, 7) << "the holder count is not the builder's";
  }
  // Published decoding: 128/255 decodes to 0.21586, 55.04 in 8-bit codes.
  tav_build_pre_gamma_srgb_table(&table, 1.0f);
  EXPECT_EQ(table.lut8[128], 55);
}

TEST(PreGammaSrgbTable, APowerThatIsNotFiniteAndPositiveWritesNothing) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       0.0f,
                       -0.0f,
                       -1.0f};
  for (float g : bad) {
    EXPECT_FALSE(tav_an_gamma_power_usable(g)) << g;
    gamma_table table;
    std::memset(&table, 0x5A, sizeof table);
    gamma_table before = table;
    tav_build_pre_gamma_srgb_table(&table, g);
    EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0) << g;
  }
  EXPECT_TRUE(tav_an_gamma_power_usable(1.6e-5f));
}

TEST(GammaTableRecord, AllocateKeepRelease) {
  Instance in;
  gamma_table* t = nullptr;
  ASSERT_TRUE(tav_allocate_gamma_table(in.get(), in.alloc(), &in.err, &t));
  EXPECT_EQ(tav_gamma_table_holders(t), 1);
  for (uint8_t v : t->lut8) ASSERT_EQ(v, 0);
  for (uint16_t v : t->lut16) ASSERT_EQ(v, 0);
  EXPECT_EQ(in.live(), 1);
  tav_keep_gamma_table(t);
  EXPECT_EQ(tav_gamma_table_holders(t), 2);
  tav_release_gamma_table(in.get(), in.alloc(), t);
  EXPECT_EQ(in.live(), 1) << "one holder left";
  tav_release_gamma_table(in.get(), in.alloc(), t);
  EXPECT_EQ(in.live(), 0);
  tav_release_gamma_table(in.get(), in.alloc(), nullptr);  // ignored
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
}

TEST(GammaTableRecord, FailuresLeaveOutUntouchedAndNothingAllocated) {
  Instance in;
  gamma_table* const sentinel = reinterpret_cast<gamma_table*>(0x10);
  gamma_table* t = sentinel;
  TMM_test_fail_nth(in.mem, 1);
  EXPECT_FALSE(tav_allocate_gamma_table(in.get(), in.alloc(), &in.err, &t));
  EXPECT_EQ(t, sentinel);
  EXPECT_EQ(TER_error_code(&in.err), 1u);
  EXPECT_EQ(in.err.result[1], 1u);
  EXPECT_NE(std::string(TER_error_message(&in.err)).find("Ref RGB gamma adjustment table allocation failed."),
            std::string::npos);

  // Without the allocator semaphore nothing is allocated, and the guard's line is logged.
  TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_FALSE(tav_allocate_gamma_table(in.get(), in.alloc(), &in.err, &t));
  EXPECT_EQ(t, sentinel);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to calloc memory"));
  EXPECT_EQ(in.live(), 0);

  // A last release without the semaphore keeps the table (and says so); it is not freed twice.
  ASSERT_TRUE(tav_allocate_gamma_table(in.get(), in.alloc(), &in.err, &t));
  TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_ERROR);
  tav_release_gamma_table(in.get(), in.alloc(), t);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to free memory"));
  EXPECT_EQ(in.live(), 1);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

TEST(GammaTableRecord, HoldersComeAndGoOnManyThreads) {
  Instance in;
  gamma_table* t = nullptr;
  ASSERT_TRUE(tav_allocate_gamma_table(in.get(), in.alloc(), &in.err, &t));
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    tav_keep_gamma_table(t);  // the thread's own reference, given back by the thread
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        tav_keep_gamma_table(t);
        tav_release_gamma_table(in.get(), in.alloc(), t);
      }
      tav_release_gamma_table(in.get(), in.alloc(), t);
    });
  }
  // The creator lets go while the threads run: whichever holder is last frees the table.
  tav_release_gamma_table(in.get(), in.alloc(), t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
}

// ---------------------------------------------------------------------------------------
// The ticket's gamma setter.

void expect_power_table(const gamma_table* t, float g) {
  for (int i = 0; i < 256; ++i) expect_curve(255, i, 255 * std::pow(i / 255.0, double(g)), t->lut8[i], "power 8", g);
  for (int i = 0; i < 4096; ++i)
    expect_curve(65535, i, 65535 * std::pow(i / 4095.0, double(g)), t->lut16[i], "power 16", g);
}

void expect_srgb_table(const gamma_table* t, float g) {
  gamma_table want;
  tav_build_pre_gamma_srgb_table(&want, g);
  EXPECT_EQ(std::memcmp(t, &want, TAV_GAMMA_TABLE_DATA_BYTES), 0) << "gamma " << g;
}

struct GammaTicket : tkt::Ticket {
  bool set(float a, float b, float c, float d) { return tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 1, a, b, c, d); }
};

TEST(TicketGamma, TablesPerObjectTypeAndTheirCurves) {
  GammaTicket g;
  ASSERT_TRUE(g.set(1.0f, 2.2f, 0.0f, 1.5e-5f));
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(g.t->srgb_gamma_tables[i], nullptr);
    ASSERT_NE(g.t->power_gamma_tables[i], nullptr);
    EXPECT_EQ(tav_gamma_table_holders(g.t->power_gamma_tables[i]), 1);
  }
  // A magnitude of 1.53e-5 or less asks for no adjustment.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(g.t->srgb_gamma_tables[i], nullptr);
    EXPECT_EQ(g.t->power_gamma_tables[i], nullptr);
  }
  expect_power_table(g.t->power_gamma_tables[1], 2.2f);
  expect_srgb_table(g.t->srgb_gamma_tables[1], 2.2f);
  expect_srgb_table(g.t->srgb_gamma_tables[0], 1.0f);
  const gamma_table* unit = g.t->power_gamma_tables[0];
  for (int j = 0; j < 256; ++j) ASSERT_EQ(unit->lut8[j], j);
  EXPECT_EQ(unit->lut16[1], 16);
  EXPECT_EQ(unit->lut16[2048], 32776);

  // Setting a gamma of 0 where tables were, and -1.5e-5 (a magnitude below the bound), removes them.
  ASSERT_TRUE(g.set(0.0f, -1.5e-5f, 0.5f, 0.0f));
  for (int i : {0, 1, 3}) EXPECT_EQ(g.t->power_gamma_tables[i], nullptr) << i;
  expect_power_table(g.t->power_gamma_tables[2], 0.5f);
}

TEST(TicketGamma, ASharedTableIsReplacedAndOneHeldAloneIsRebuiltInPlace) {
  GammaTicket g;
  ASSERT_TRUE(g.set(2.2f, 2.2f, 2.2f, 2.2f));
  gamma_table* held_alone = g.t->power_gamma_tables[0];
  gamma_table* shared = g.t->srgb_gamma_tables[0];
  tav_keep_gamma_table(shared);  // as a gamma transform of a converter does
  gamma_table before = *shared;
  ASSERT_TRUE(g.set(1.8f, 1.8f, 1.8f, 1.8f));
  EXPECT_EQ(g.t->power_gamma_tables[0], held_alone);
  expect_power_table(held_alone, 1.8f);
  EXPECT_NE(g.t->srgb_gamma_tables[0], shared);
  expect_srgb_table(g.t->srgb_gamma_tables[0], 1.8f);
  // The converter's table keeps its curves and is its own now.
  EXPECT_EQ(std::memcmp(shared, &before, TAV_GAMMA_TABLE_DATA_BYTES), 0);
  EXPECT_EQ(tav_gamma_table_holders(shared), 1);
  tav_release_gamma_table(g.in.get(), g.t->allocator, shared);
}

TEST(TicketGamma, ACloneHasTablesOfItsOwnWithTheSameCurves) {
  GammaTicket g;
  ASSERT_TRUE(g.set(2.2f, 0.0f, 1.0f, 0.45f));
  tav_cticket* c = nullptr;
  ASSERT_TRUE(tav_cticket_clone(g.t, &g.in.err, 0, &c));
  for (int i = 0; i < 4; ++i) {
    gamma_table* const* sets[2][2] = {{g.t->srgb_gamma_tables, c->srgb_gamma_tables},
                                      {g.t->power_gamma_tables, c->power_gamma_tables}};
    for (auto& pair : sets) {
      const gamma_table* mine = pair[0][i];
      const gamma_table* theirs = pair[1][i];
      ASSERT_EQ(theirs == nullptr, mine == nullptr) << i;
      if (!mine) continue;
      EXPECT_NE(theirs, mine);
      EXPECT_EQ(std::memcmp(theirs, mine, TAV_GAMMA_TABLE_DATA_BYTES), 0);
      EXPECT_EQ(tav_gamma_table_holders(theirs), 1);
    }
  }
  EXPECT_TRUE(tav_cticket_release(c));
}

}  // namespace
