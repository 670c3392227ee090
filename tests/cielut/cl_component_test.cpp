// The CIE LUT component: its head, the checks of creation (hostile set headers, depths,
// white and black points) beside those of CSD validation, ownership of borrowed and copied
// sets under failing allocations and semaphores, and the colour operation's working depths.
#include "cl_fixture.h"
#include "tuvo/testing/tos_test.h"

namespace {

using clt::Comp;
using clt::Instance;
using clt::LutSet;

TEST(ClComponent, HeadAndFieldsFromCreation) {
  Instance in;
  LutSet set(3, 10, 5);
  struct Case {
    int dst;
    bool pcs_asked, pcs;
  };
  for (const Case& t : {Case{8, true, false}, Case{16, true, true}, Case{32, true, false}, Case{16, false, false}}) {
    Comp c(in, set, 8, t.dst, true, t.pcs_asked);
    EXPECT_EQ(c->head.kind, unsigned(TAV_TCT_CIELUT));
    EXPECT_EQ(c->head.in_alpha, 1);
    EXPECT_EQ(c->head.out_alpha, 1);
    EXPECT_EQ(c->head.convert_named_color, nullptr);
    EXPECT_EQ(c->head.destroy, &tav_transform_comp_cieluts_destroy);
    EXPECT_EQ(c->pcs_encoding, t.pcs) << t.dst;
    EXPECT_EQ(c->index_shift, 8 - 10);
    EXPECT_EQ(c->lut_mode, 3);
    EXPECT_EQ(c->luts, &set.data);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(c->target_white[j], clt::kD50[j]);
      EXPECT_EQ(c->target_black[j], 0.0f);
    }
  }
}

// A set whose white is the target white and whose black is zero adapts by the identity.
TEST(ClComponent, EqualWhitesGiveTheIdentity) {
  Instance in;
  const float whites[][3] = {
      {0.9642f, 1.0f, 0.82491f}, {0.95045f, 1.0f, 1.08905f}, {1.0985f, 1.0f, 0.35585f}, {0.7f, 0.8f, 0.9f}};
  for (const auto& w : whites) {
    LutSet set(4);
    std::memcpy(set.header.white, w, sizeof w);
    Comp c(in, set, 8, 16, false, false, w);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(c->adapt_matrix[i], clt::kUnity[i], 1e-6) << i;
  }
}

// Headers that would make the interpolation read outside its tables: CSD validation finds the
// CSD invalid, and creation (the only check a borrowed set gets) refuses it with codes 1,3 and
// makes nothing.  The grids given are three bytes, so any read beyond shows under ASan.
TEST(ClComponent, HostileHeadersAreRefusedByValidationAndCreation) {
  struct Case {
    const char* what;
    int family;
    std::function<void(LutSet&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"curve bits 0", 0, [](LutSet& s) { s.header.k = 0; }, "CIE Luts curve bits out of range"},
      {"curve bits 17", 2, [](LutSet& s) { s.header.k = 17; }, "CIE Luts curve bits out of range"},
      {"curve bits 31", 3, [](LutSet& s) { s.header.k = 31; }, "CIE Luts curve bits out of range"},
      {"curve B2 missing", 0, [](LutSet& s) { s.data.curve_b[1] = nullptr; }, "CIE Luts curve is NULL"},
      {"curve C4 missing", 3, [](LutSet& s) { s.data.curve_c[3] = nullptr; }, "CIE Luts curve is NULL"},
      {"curve A1 missing", 5, [](LutSet& s) { s.data.curve_a[0] = nullptr; }, "CIE Luts curve is NULL"},
      {"grid missing", 2, [](LutSet& s) { s.data.grid = nullptr; }, "CIE Luts grid is NULL"},
      {"no points on input 2", 2, [](LutSet& s) { s.header.grid_points[2] = 0; }, "CIE Luts grid has no points"},
      {"no points on input 4", 3, [](LutSet& s) { s.header.grid_points[3] = 0; }, "CIE Luts grid has no points"},
      {"4-D grid of 255^4 nodes", 3, [](LutSet& s) { std::memset(s.header.grid_points, 255, 4); },
       "CIE Luts grid is too large"},
      {"4-D grid of 69^4 nodes, just above 64 MiB", 3, [](LutSet& s) { std::memset(s.header.grid_points, 69, 4); },
       "CIE Luts grid is too large"},
      {"no header", 4, [](LutSet& s) { s.data.header = nullptr; }, "Icp_CieLutsPointer of CSD is NULL"},
  };
  Instance in;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    LutSet set(t.family, 8, 1);  // one-node grids: three bytes
    t.spoil(set);
    Csd d{};
    d.csd_Type = TAV_CSD_TYPE_CIELUTS;
    d.csd_CieLutsFamily = static_cast<uint32_t>(t.family);
    CsdPointer csd{};
    csd.cp_Csd = &d;
    csd.Icp_CieLutsPointer = &set.data;
    uint8_t valid = 1;
    EXPECT_TRUE(tav_validate_csd(in.get(), &csd, &in.err, &valid));
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(in.logged(t.reason));

    const int64_t live = in.live();
    for (uint8_t borrow : {0, 1}) {
      tav_transform_comp_cieluts* c = reinterpret_cast<tav_transform_comp_cieluts*>(&in);  // must stay as it is
      TER_error_clear(&in.err);
      EXPECT_FALSE(tav_transform_comp_cieluts_create(in.get(), t.family, &set.data, 8, 0, 0, 0.9642f, 1, 0.82491f, 16,
                                                     1, borrow, &in.err, &c));
      EXPECT_EQ(c, reinterpret_cast<tav_transform_comp_cieluts*>(&in));
      EXPECT_EQ(in.err.result[0], 1u);
      EXPECT_EQ(in.err.result[1], 3u);
      EXPECT_NE(std::strstr(TER_error_message(&in.err), t.reason), nullptr) << TER_error_message(&in.err);
      EXPECT_EQ(in.live(), live);
    }
  }
  // The sound forms of the same sets are valid: a one-node grid and 16-bit curves.
  for (int family = 0; family <= 5; ++family) {
    LutSet set(family, 16, 1);
    Csd d{};
    d.csd_Type = TAV_CSD_TYPE_CIELUTS;
    d.csd_CieLutsFamily = static_cast<uint32_t>(family);
    CsdPointer csd{};
    csd.cp_Csd = &d;
    csd.Icp_CieLutsPointer = &set.data;
    uint8_t valid = 0;
    EXPECT_TRUE(tav_validate_csd(in.get(), &csd, &in.err, &valid));
    EXPECT_EQ(valid, 1) << family;
    Comp c(in, set, 8, 8);
    EXPECT_NE(c.c, nullptr);
  }
}

TEST(ClComponent, RefusesDepthsModesAndPointsItCannotConvertBy) {
  Instance in;
  LutSet set(2, 8, 3);
  struct Case {
    const char* what;
    int mode, src, dst;
    float white[3], black[3];
  };
  const Case cases[] = {
      {"source depth 0", 2, 0, 16, {0.9642f, 1, 0.82491f}, {}},
      {"source depth 17", 2, 17, 16, {0.9642f, 1, 0.82491f}, {}},
      {"target depth 33", 2, 8, 33, {0.9642f, 1, 0.82491f}, {}},
      {"target depth -1", 2, 8, -1, {0.9642f, 1, 0.82491f}, {}},
      {"mode 6", 6, 8, 16, {0.9642f, 1, 0.82491f}, {}},
      {"mode -1", -1, 8, 16, {0.9642f, 1, 0.82491f}, {}},
      {"black equal to white", 2, 8, 16, {0.9642f, 1, 0.82491f}, {0.9642f, 1, 0.82491f}},
      {"white with a zero", 2, 8, 16, {0.9642f, 0, 0.82491f}, {}},
      {"white not a number", 2, 8, 16, {0.9642f, NAN, 0.82491f}, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    std::memcpy(set.header.white, t.white, sizeof t.white);
    std::memcpy(set.header.black, t.black, sizeof t.black);
    tav_transform_comp_cieluts* c = nullptr;
    TER_error_clear(&in.err);
    EXPECT_FALSE(tav_transform_comp_cieluts_create(in.get(), t.mode, &set.data, t.src, 0, 0, 0.9642f, 1, 0.82491f,
                                                   t.dst, 0, 1, &in.err, &c));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(in.err.result[1], 3u);
  }
  // A target white the adaptation cannot reach.
  std::memcpy(set.header.white, clt::kD50, sizeof clt::kD50);
  std::memset(set.header.black, 0, sizeof set.header.black);
  tav_transform_comp_cieluts* c = nullptr;
  EXPECT_FALSE(tav_transform_comp_cieluts_create(in.get(), 2, &set.data, 8, 0, 0, 0, 0, 0, 16, 0, 1, &in.err, &c));
  EXPECT_EQ(in.live(), 0);
}

// A borrowed set is the caller's: destroying the component leaves it whole.  A copied set is
// the component's: it converts the same and goes with it.
TEST(ClComponent, BorrowedSetsStayCopiedSetsGo) {
  Instance in;
  LutSet set(3, 8, 4);
  const std::vector<uint8_t> grid = set.grid;
  const std::vector<float> c9 = set.curves[9];
  const int64_t live = in.live();
  tbc_color a = ant::codes(8, {10, 200, 30, 40}), b = a;
  {
    Comp borrowed(in, set, 8, 16, false, true, clt::kD50, true);
    Comp copied(in, set, 8, 16, false, true, clt::kD50, false);
    EXPECT_EQ(borrowed->luts, &set.data);
    EXPECT_EQ(in.live(), live + 1 + 1 + 1 + 10 + 1);  // two records, the set block, ten curves, the grid
    ASSERT_NE(copied->luts, &set.data);
    EXPECT_NE(copied->luts->curve_c[3], set.data.curve_c[3]);
    EXPECT_TRUE(tav_cieluts_identical(3, copied->luts, &set.data));
    borrowed.head()->convert_color(borrowed.head(), &a, nullptr);
    copied.head()->convert_color(copied.head(), &b, nullptr);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  }
  EXPECT_EQ(in.live(), live);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  EXPECT_EQ(set.grid, grid);
  EXPECT_EQ(set.curves[9], c9);
  EXPECT_EQ(set.data.header, &set.header);
}

// Every allocation of a copying creation failed in turn: each failure answers 1,1 with its
// text and leaves nothing allocated.
TEST(ClComponent, FailedAllocationsLeaveNothing) {
  Instance in;
  LutSet set(2, 8, 3);
  bool record = false, copy = false;
  for (uint64_t k = 1;; ++k) {
    TMM_test_fail_nth(in.mem, k);
    tav_transform_comp_cieluts* c = nullptr;
    TER_error_clear(&in.err);
    const bool ok =
        tav_transform_comp_cieluts_create(in.get(), 2, &set.data, 8, 0, 0, 0.9642f, 1, 0.82491f, 16, 1, 0, &in.err, &c);
    TMM_test_fail_nth(in.mem, 0);
    if (ok) {
      c->head.destroy(in.get(), &c->head);
      EXPECT_EQ(in.live(), 0);
      break;
    }
    EXPECT_EQ(in.live(), 0) << k;
    EXPECT_EQ(in.err.result[0], 1u);
    EXPECT_EQ(in.err.result[1], 1u);
    const std::string m = TER_error_message(&in.err);
    record |= m.find("CIE LUT transform component could not be allocated") != std::string::npos;
    copy |= m.find("Could not copy LUT data") != std::string::npos;
    ASSERT_LT(k, 40u);
  }
  EXPECT_TRUE(record);
  EXPECT_TRUE(copy);
}

TEST(ClComponent, AllocatorSemaphoreFailures) {
  Instance in;
  LutSet set(5);
  tav_transform_comp_cieluts* c = nullptr;
  TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 0, 0);
  EXPECT_FALSE(
      tav_transform_comp_cieluts_create(in.get(), 5, &set.data, 8, 0, 0, 0.9642f, 1, 0.82491f, 16, 1, 1, &in.err, &c));
  EXPECT_EQ(in.inst_err.result[0], 4u);
  EXPECT_EQ(in.inst_err.result[1], 2u);
  EXPECT_NE(std::strstr(TER_error_message(&in.inst_err), "Could not get memory sempahore to allocate memory"), nullptr);
  EXPECT_EQ(in.err.result[0], 1u);
  EXPECT_NE(std::strstr(TER_error_message(&in.err), "CIE LUT transform component could not be allocated"), nullptr);
  // On destroy the record stays allocated when the semaphore cannot be had.
  ASSERT_TRUE(
      tav_transform_comp_cieluts_create(in.get(), 5, &set.data, 8, 0, 0, 0.9642f, 1, 0.82491f, 16, 1, 1, &in.err, &c));
  TER_error_clear(&in.inst_err);
  TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 0, 0);
  c->head.destroy(in.get(), &c->head);
  EXPECT_EQ(in.live(), 1);
  EXPECT_EQ(in.inst_err.result[0], 4u);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to free memory"));
  c->head.destroy(in.get(), &c->head);
  EXPECT_EQ(in.live(), 0);
}

// Colours of odd depths work at 8 or 16 bits: a 4-bit colour converts as its replication to
// 8 bits (0xA as 0xAA) in a local copy, a 12-bit target is the 16-bit result shifted right by
// 4, and the component keeps converting 4-bit bitmaps at 4 bits.
TEST(ClComponent, ColourOperationWorksAtWidenedDepths) {
  Instance in;
  LutSet set(2, 8, 5);
  set.set_curve(6, [](double x) { return x * x; });
  set.fill_grid(
      [](const double* v, double* o) { o[0] = 0.3 * v[0] + 0.6 * v[1], o[1] = v[1] * v[2], o[2] = 1 - v[0]; });
  Comp four(in, set, 4, 12, true), eight(in, set, 8, 16, true);
  const tbc_color src = ant::codes(4, {0xA, 0x3, 0xF}, 0x7);
  tbc_color in4 = src, out4{};
  EXPECT_TRUE(four.head()->convert_color(four.head(), &in4, &out4));
  EXPECT_EQ(0, std::memcmp(&in4, &src, sizeof src));  // the caller's colour as it was
  tbc_color in8 = ant::codes(8, {0xAA, 0x33, 0xFF}, 0x77), out8{};
  EXPECT_TRUE(eight.head()->convert_color(eight.head(), &in8, &out8));
  EXPECT_EQ(out4.bits, 12);
  EXPECT_EQ(out4.count, 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out4.v[j], out8.v[j] >> 4) << j;

  // In place, with one colour as both arguments, and with none.
  tbc_color same = src, none = src;
  four.head()->convert_color(four.head(), &same, &same);
  four.head()->convert_color(four.head(), &none, nullptr);
  EXPECT_EQ(0, std::memcmp(&same, &out4, sizeof out4));
  EXPECT_EQ(0, std::memcmp(&none, &out4, sizeof out4));

  // Bitmaps of the 4-bit component read 4-bit samples: the first pixel's bytes 0xA3 0xF7.
  Comp bitmap(in, set, 4, 16, true);
  uint8_t px[2] = {0xA3, 0xF7};
  uint16_t got[4];
  ASSERT_TRUE(bitmap.head()->convert_pixseq_bitmap(bitmap.head(), px, 0, reinterpret_cast<uint8_t*>(got), 0, nullptr, 2,
                                                   8, 1, 1));
  tbc_color want{};
  tav_cl_color_conv(bitmap.c, &src, &want);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(got[j], want.v[1 + j]);
  EXPECT_EQ(got[3], want.v[0]);
  EXPECT_EQ(bitmap->src_depth, 4);
}

// A code above the largest of its depth counts as the largest, as in every colour record, the
// alpha included (also the opaque alpha of a colour without one): 8-bit codes index the 256-entry first-stage tables
// and the 8-bit unpremultiply table only within them, straight and premultiplied.
TEST(ClComponent, ColourCodesAboveTheLargestCountAsTheLargest) {
  Instance in;
  LutSet set(2, 8, 5);
  set.fill_grid(
      [](const double* v, double* o) { o[0] = 0.3 * v[0] + 0.6 * v[1], o[1] = v[1] * v[2], o[2] = 1 - v[0]; });
  for (const bool premul : {false, true}) {
    Comp c(in, set, 8, 16, true, false, clt::kD50, true, premul);
    const struct {
      tbc_color big, same;
    } cases[] = {
        {ant::codes(8, {60909, 3, 300}, 255), ant::codes(8, {255, 3, 255}, 255)},
        {ant::codes(8, {100, 200, 50}, 40000), ant::codes(8, {100, 200, 50}, 255)},
        {ant::codes(8, {65535, 7, 256}, 65535), ant::codes(8, {255, 7, 255}, 255)},
        // Without alpha, opaque at its own 16 bits: the largest 8-bit alpha.
        {ant::codes(16, {100, 200, 50}), ant::codes(8, {100, 200, 50})},
    };
    for (const auto& k : cases) {
      tbc_color a{}, b{};
      tav_cl_color_conv(c.c, &k.big, &a);
      tav_cl_color_conv(c.c, &k.same, &b);
      EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a))
          << (premul ? "premultiplied " : "") << k.big.v[1] << " alpha " << k.big.v[0];
    }
  }
}

}  // namespace
