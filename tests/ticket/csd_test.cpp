// CSD records: copy, destroy, identity, the in-built CSDs and their images, selection and
// format helpers.

#include <lcms2.h>
#include <md5.h>

#include <cmath>
#include <vector>

#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "ticket_fixture.h"

using tkt::Instance;
using tkt::TestCsd;

namespace {

// The tests compare these strings by address as well as by text, so they are named arrays: a
// forced copy must hold equal characters at a different address, while a referenced CSD must still
// point at exactly these. The two paths only have to be compared and copied as text, so no profile
// has to stand behind them.
char kName0[] = "Cyan";
char kName1[] = "Orange";
char kPath[] = "/nonexistent/profile.icc";
char kSecondary[] = "/nonexistent/secondary.icc";

// A CIE LUT set of the test's own, tables of 2^k floats and a grid sized by its points.
struct CieSet {
  // The data member d holds pointers into h, curves and grid of the same object. A set therefore
  // has to stay where it was built and outlive every CSD pointing at it, which is why the helpers
  // take it by reference.
  tav_cielut_header h{};
  std::vector<float> curves[10];
  std::vector<uint8_t> grid;
  tav_cielut_data d{};
  // All ten curves and the grid are filled and linked whatever the dims, so a family that needs
  // fewer tables still finds non-null pointers for the rest. Even dims 0 leaves a 3-byte grid. k
  // must be at least 1, since a one-entry curve would divide 0 by 0 in the ramp below.
  CieSet(uint32_t k, uint8_t points, int dims) {
    h.k = k;
    // Indexes 0, 4 and 8 are the diagonal of a 3x3 matrix stored in a row, so both matrices become
    // the identity.
    for (int i = 0; i < 9; ++i) h.matrix_a[i] = h.matrix_b[i] = float(i == 0 || i == 4 || i == 8);
    for (int i = 0; i < dims; ++i) h.grid_points[i] = points;
    for (int i = 0; i < 10; ++i) {
      curves[i].resize(size_t(1) << k);
      // A linear ramp from 0 to 1: with k = 3 there are 8 entries and entry j holds j / 7.
      for (size_t j = 0; j < curves[i].size(); ++j) curves[i][j] = float(j) / float(curves[i].size() - 1);
    }
    // Three output bytes for each grid node: 5 points in 3 dimensions give 3 * 5 * 5 * 5 = 375
    // bytes.
    size_t n = 3;
    for (int i = 0; i < dims; ++i) n *= points;
    grid.resize(n);
    // The step of 7 wraps modulo 256 (entry 37 holds 259 - 256 = 3), so neighbouring bytes differ
    // and a shifted or truncated copy shows up in a memcmp.
    for (size_t i = 0; i < n; ++i) grid[i] = uint8_t(i * 7);
    d.header = &h;
    // The ten curves are shared out as 0 to 2 for A, 3 to 5 for B and 6 to 9 for C, the only group
    // with four.
    for (int i = 0; i < 3; ++i) d.curve_a[i] = curves[i].data();
    for (int i = 0; i < 3; ++i) d.curve_b[i] = curves[3 + i].data();
    for (int i = 0; i < 4; ++i) d.curve_c[i] = curves[6 + i].data();
    d.grid = grid.data();
  }
};

// Only the address of s.d is stored, so the set must live as long as the CSD uses it.
void make_cie(TestCsd& c, CieSet& s, uint32_t family) {
  c.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
  c.d.csd_CieLutsFamily = family;
  c.p.Icp_CieLutsPointer = &s.d;
}

// A file CSD with names, secondary and an analytical alternate: every owned part at once.
struct RichCsd {
  // c points at alt inside the same object, so a RichCsd must not be moved or copied while its CSD
  // is in use.
  TestCsd c, alt;
  RichCsd() {
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    c.d.csd_NumBaseChans = 4;
    c.d.csd_NumNamedChans = 2;
    c.d.csd_HasSecondary = 1;
    c.d.csd_HasAlternate = 1;
    c.p.cp_ChannelNames[0] = kName0;
    c.p.cp_ChannelNames[1] = kName1;
    c.p.cp_ProfileName = kPath;
    c.p.cp_SecondaryProfileName = kSecondary;
    c.p.cp_Id = 77;
    c.p.cp_Alternate = alt.get();
    tkt::make_analytical(alt, TAV_AN_CS_LAB);
  }
};

// Being at another address is not enough: the part must also belong to the instance's own test
// memory, which rules out a pointer to some other static or caller buffer. A null part fails at
// once.
bool blocks_separate(Instance& in, const void* copy_part, const void* src_part) {
  return copy_part && copy_part != src_part && TMM_test_owns(in.mem, copy_part);
}

TEST(CsdCopy, WithoutForceReferencesTheDriversCsdAndAllocatesNothing) {
  Instance in;
  RichCsd r;
  CsdPointer* out = nullptr;
  // Attempts are counted instead of live blocks, because a block that was allocated and freed
  // again within the call would leave the live count unchanged.
  const uint64_t before = TMM_test_attempts(in.mem);
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 0, r.c.get(), &out));
  EXPECT_EQ(out, r.c.get());
  EXPECT_EQ(TMM_test_attempts(in.mem), before);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);  // not library-owned: untouched
  EXPECT_EQ(r.c.p.cp_ProfileName, kPath);
  // Destroy has to accept a null CSD, so that callers can pass on the result of a failed copy.
  tav_csd_destroy(in.get(), in.alloc(), &in.err, nullptr);
}

TEST(CsdCopy, ForcedCopyOwnsSeparateEqualPartsAndDestroyFreesThemAll) {
  Instance in;
  RichCsd r;
  CsdPointer* out = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, r.c.get(), &out));
  ASSERT_NE(out, r.c.get());
  EXPECT_TRUE(out->cp_Format & TAV_CSD_LIBRARY_OWNED);
  EXPECT_EQ(out->cp_Id, 77u);
  // Address and text are checked separately: the first shows that the path was duplicated, the
  // second that the duplicate is right.
  EXPECT_TRUE(blocks_separate(in, out->cp_ProfileName, kPath));
  EXPECT_STREQ(out->cp_ProfileName, kPath);
  EXPECT_STREQ(out->cp_SecondaryProfileName, kSecondary);
  EXPECT_STREQ(out->cp_ChannelNames[1], kName1);
  EXPECT_TRUE(blocks_separate(in, out->cp_ChannelNames[0], kName0));
  ASSERT_NE(out->cp_Alternate, nullptr);
  EXPECT_NE(out->cp_Alternate, r.alt.get());
  // The alternate is a full copy with its own ownership flag. Were it only referenced, destroying
  // the copy would either leak it or touch the caller's CSD.
  EXPECT_TRUE(out->cp_Alternate->cp_Format & TAV_CSD_LIBRARY_OWNED);
  EXPECT_EQ(out->cp_Alternate->cp_Csd->csd_AnalyticalCs.tav_an_cs_type, TAV_AN_CS_LAB);
  // A library-owned CSD copied without force is deep-copied again.
  CsdPointer* again = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 0, out, &again));
  EXPECT_NE(again, out);
  // Both copies are destroyed in turn while the source is still alive. If they shared a part, the
  // second destroy would free it twice and raise the bad-free count; if a part were missed, the
  // live count would stay above 0.
  tav_csd_destroy(in.get(), in.alloc(), &in.err, again);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  EXPECT_STREQ(r.c.p.cp_ChannelNames[0], "Cyan");
}

TEST(CsdCopy, EachTypeCopiesItsOwnData) {
  Instance in;
  TIO_stream* stream = nullptr;
  unsigned char bytes[200] = {1, 2, 3};
  // The stream record is allocated from the instance's memory, so it counts as one live block
  // until TIO_close. The block count in the input family case below includes it.
  ASSERT_EQ(TIO_open_buffer(bytes, sizeof bytes, in.mem, &stream), 0);

  TestCsd st, buf, an, fam, devn;
  st.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
  st.d.csd_ProfileSize = 200;
  st.p.cp_Stream = stream;
  buf.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
  buf.d.csd_ProfileSize = sizeof bytes;
  buf.p.cp_ProfileBuffer = bytes;
  tkt::make_analytical(an, TAV_AN_CS_SRGB, 0.95f, 1.0f, 1.09f);
  fam.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
  fam.d.csd_InputFamily = 2;
  fam.d.csd_NumNamedChans = 1;
  fam.p.cp_ChannelNames[0] = kName0;  // never copied for this type
  devn.d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  devn.d.csd_TncFormat = TAV_CSD_TNC_NONE;
  devn.d.csd_NumNamedChans = 10;  // DeviceN: names absent, more inks than name slots
  devn.p.cp_ProcessCsd = an.get();

  CsdPointer* out = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, st.get(), &out));
  // A stream is carried over by pointer and not duplicated, so it has to stay open for as long as
  // a copy refers to it. Here it is closed only after all the copies are gone.
  EXPECT_EQ(out->cp_Stream, stream);
  EXPECT_EQ(out->cp_Csd->csd_ProfileSize, 200u);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, buf.get(), &out));
  // Unlike a stream, a profile buffer is duplicated, so the copy stays usable after the caller's
  // bytes change or go away.
  EXPECT_TRUE(blocks_separate(in, out->cp_ProfileBuffer, bytes));
  EXPECT_EQ(std::memcmp(out->cp_ProfileBuffer, bytes, sizeof bytes), 0);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, an.get(), &out));
  // The whole analytical record is compared byte for byte, which covers white, black and ranges
  // without naming them one by one.
  EXPECT_EQ(std::memcmp(&out->cp_Csd->csd_AnalyticalCs, &an.d.csd_AnalyticalCs, sizeof(tav_an_cs)), 0);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, fam.get(), &out));
  EXPECT_EQ(out->cp_Csd->csd_InputFamily, 2u);
  EXPECT_EQ(out->cp_ChannelNames[0], nullptr);
  EXPECT_EQ(in.live(), 2);  // stream record + the one block of the copy
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, devn.get(), &out));
  EXPECT_EQ(out->cp_ChannelNames[0], nullptr);
  // The channel count survives although there are no names to go with it. With 10 inks, a copy
  // loop that trusted the count would run past the name slots.
  EXPECT_EQ(out->cp_Csd->csd_NumNamedChans, 10);
  // The process CSD is kept by reference, in contrast to an alternate, which is deep-copied. The
  // caller must therefore keep it alive longer than the copy.
  EXPECT_EQ(out->cp_ProcessCsd, an.get());
  EXPECT_TRUE(tav_csd_named_chans_identical(out, devn.get()));
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  TIO_close(stream);
  EXPECT_EQ(in.live(), 0);
}

TEST(CsdCopy, CieLutSetsCopyTheirFamilysTablesAndFreeWhole) {
  Instance in;
  // The gray set has every table pointer filled, so the null checks below show that the family
  // decides what is copied, not which pointers happen to be set.
  CieSet gray(4, 0, 0), grid(3, 5, 3);
  TestCsd g, gr;
  make_cie(g, gray, TAV_CIELUTS_GRAY_CURVES);
  make_cie(gr, grid, TAV_CIELUTS_GRID3);
  CsdPointer* out = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, g.get(), &out));
  const tav_cielut_data* d = out->Icp_CieLutsPointer;
  EXPECT_NE(d->curve_a[0], nullptr);
  EXPECT_EQ(d->curve_a[1], nullptr);
  EXPECT_NE(d->curve_b[2], nullptr);
  EXPECT_EQ(d->curve_c[0], nullptr);
  EXPECT_EQ(d->grid, nullptr);
  EXPECT_EQ(std::memcmp(d->header, &gray.h, sizeof gray.h), 0);
  // The sum is 1 CSD block, 1 LUT block and 4 curves, 6 in all. An unneeded table copied by
  // mistake would raise it.
  EXPECT_EQ(in.live(), 1 + 1 + 4);  // CSD block, LUT block with header, A1, B1..B3
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);

  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, gr.get(), &out));
  d = out->Icp_CieLutsPointer;
  ASSERT_NE(d->grid, nullptr);
  EXPECT_EQ(std::memcmp(d->grid, grid.grid.data(), grid.grid.size()), 0);
  // The library's own comparison must agree that copy and source match, so copying and comparing
  // use the same idea of which tables belong to the family.
  EXPECT_TRUE(tav_cieluts_identical(TAV_CIELUTS_GRID3, d, &grid.d));
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
  EXPECT_EQ(in.live(), 0);
}

TEST(CsdCopy, GridTablesAreCopiedWholeAndFreedWithTheirCsd) {
  Instance in;
  // 2^3 nodes of 2 channels at 16 bits: 32 sample bytes.
  std::vector<uint16_t> samples(16);
  // The largest value is 15 * 4099 = 61485, so nothing wraps and all 16 samples differ. Since 4099
  // is 0x1003, both bytes of a sample change from one entry to the next.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 4099);
  tav_csd_grid_table table{3, 2, 16, samples.data()};
  TestCsd grid;
  grid.d.csd_Type = TAV_CSD_TYPE_RESERVED;
  grid.d.csd_NumBaseChans = 2;
  grid.p.cp_GridTable = &table;
  CsdPointer* out = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, grid.get(), &out));
  const tav_csd_grid_table* g = out->cp_GridTable;
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g, &table);
  EXPECT_EQ(g->dimensions, 3);
  EXPECT_EQ(g->points, 2);
  EXPECT_EQ(g->sample_bits, 16);
  EXPECT_TRUE(blocks_separate(in, g->samples, samples.data()));
  // The exact byte total pins the layout: CsdPointer and Csd, the table record, and 2 * 2 * 2
  // nodes * 2 channels * 2 bytes = 32 bytes of samples. A wrong size calculation shows here even
  // when the content matches.
  EXPECT_EQ(TMM_test_live_bytes(in.mem), int64_t(sizeof(CsdPointer) + sizeof(Csd) + sizeof table + 32));
  EXPECT_EQ(std::memcmp(g->samples, samples.data(), 32), 0);
  tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
  EXPECT_EQ(in.live(), 0);

  // A sample width whose size cannot be told is not copied.
  table.sample_bits = 12;
  // The bogus pointer proves that a failed copy itself writes null to the output; a null start
  // value would pass even if the output were left alone.
  out = reinterpret_cast<CsdPointer*>(0x1);
  EXPECT_FALSE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, grid.get(), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(in.live(), 0);
}

TEST(CsdCopy, FailingAnyAllocationLeavesNothingBehind) {
  Instance in;
  RichCsd r;
  CieSet set(3, 4, 4);
  TestCsd cie;
  make_cie(cie, set, TAV_CIELUTS_GRID4);
  cie.d.csd_NumNamedChans = 1;
  cie.p.cp_ChannelNames[0] = kName1;
  // Two dimensions of 5 points with 3 channels at 8 bits: 5 * 5 * 3 = 75 bytes, agreeing with the
  // table and the base channel count set below.
  std::vector<uint8_t> samples(3 * 5 * 5, 7);
  tav_csd_grid_table table{2, 5, 8, samples.data()};
  TestCsd grid;
  grid.d.csd_Type = TAV_CSD_TYPE_RESERVED;
  grid.d.csd_NumBaseChans = 3;
  grid.p.cp_GridTable = &table;
  // Each source with the allocations its copy makes (the grid: block, table, samples).
  const std::pair<CsdPointer*, uint64_t> sources[] = {{r.c.get(), 5}, {cie.get(), 5}, {grid.get(), 3}};
  for (const auto& [src, allocations] : sources) {
    // The copy is repeated with allocation 1, then 2, and so on made to fail, until k lies beyond
    // the last one and the copy succeeds. Each failing round must have cleaned up all that was
    // allocated before the failure.
    uint64_t k = 1;
    for (;; ++k) {
      TMM_test_fail_nth(in.mem, k);
      CsdPointer* out = reinterpret_cast<CsdPointer*>(0x1);
      const bool ok = tav_csd_copy(in.get(), in.alloc(), &in.err, 1, src, &out);
      // The failure is switched off before anything else runs, so that the destroy and the next
      // round are not hit by it.
      TMM_test_fail_nth(in.mem, 0);
      if (ok) {
        tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
        break;
      }
      EXPECT_EQ(out, nullptr) << "allocation " << k;
      EXPECT_EQ(in.live(), 0) << "allocation " << k;
    }
    // The first success comes one step after the last allocation: the grid with 3 allocations
    // fails for k = 1, 2, 3 and succeeds at 4. The lower bound guards against a loop that ends
    // early because an allocation failure was ignored.
    EXPECT_GE(k, allocations + 1);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(CsdCopy, SemaphoreFailureIsRecordedAndLeavesNothing) {
  Instance in;
  RichCsd r;
  // The wait on the allocation semaphore is scripted to time out, so the copy fails before it can
  // take a lock. Null output, the recorded error, no live block and no held semaphore must all
  // follow.
  TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 3, TOS_SEM_RES_TIMEOUT, 0);
  CsdPointer* out = nullptr;
  EXPECT_FALSE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, r.c.get(), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TER_error_code(&in.err), 4u);
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

// ---------------------------------------------------------------------------------------
// Identity.

struct IdentityCase {
  // The return value and the verdict are separate: result says whether the two CSDs could be
  // compared at all, identical is what was written to the output. The input family case expects
  // false together with 0.
  const char* what;
  int lenient;
  bool result;
  uint8_t identical;
};

TEST(CsdIdentity, TableOfCases) {
  Instance in;  // no engine: nothing here may open a profile
  auto check = [&](const IdentityCase& c, CsdPointer* a, CsdPointer* b) {
    // The start value 9 is neither 0 nor 1, so an output that was not written is noticed.
    uint8_t same = 9, seta = 9, setb = 9;
    EXPECT_EQ(tav_csd_is_identical(in.get(), a, b, nullptr, &seta, nullptr, &setb, c.lenient, &same), c.result)
        << c.what;
    EXPECT_EQ(same, c.identical) << c.what;
    EXPECT_EQ(seta, 0) << c.what;
  };
  {  // same path: identical without opening anything
    TestCsd a, b;
    a.d.csd_Type = b.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    a.p.cp_ProfileName = kPath;
    // A second array with the same characters makes the comparison depend on the text, since equal
    // addresses would hide a pointer compare.
    char copy[sizeof kPath];
    std::memcpy(copy, kPath, sizeof kPath);
    b.p.cp_ProfileName = copy;
    check({"same path", 0, true, 1}, a.get(), b.get());
    // The changes to b pile up through the next cases. In the last lenient match, both intent and
    // secondary differ and are still forgiven; use_illum then tips the verdict although lenient is
    // still on.
    b.d.csd_DefaultIntent = 3;
    check({"intent, strict", 0, true, 0}, a.get(), b.get());
    check({"intent, lenient", 1, true, 1}, a.get(), b.get());
    b.d.csd_HasSecondary = 1;
    b.p.cp_SecondaryProfileName = kSecondary;
    check({"secondary, strict", 0, true, 0}, a.get(), b.get());
    check({"secondary, lenient", 1, true, 1}, a.get(), b.get());
    b.d.use_illum = 1;
    check({"use_illum", 1, true, 0}, a.get(), b.get());
  }
  {  // buffers of different sizes differ before any id
    unsigned char x[200] = {}, y[300] = {};
    TestCsd a, b;
    a.d.csd_Type = b.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    a.p.cp_ProfileBuffer = x;
    a.d.csd_ProfileSize = sizeof x;
    b.p.cp_ProfileBuffer = y;
    b.d.csd_ProfileSize = sizeof y;
    check({"buffer sizes", 0, true, 0}, a.get(), b.get());
  }
  {  // equal numeric ids across types
    TestCsd a, b;
    tkt::make_analytical(a, TAV_AN_CS_XYZ);
    tkt::make_tnc(b, TAV_CSD_TNC_RGB, 3);
    // Equal ids settle the question even between an analytical and a device CSD. Once the ids
    // part, as 12 and 13, the difference in type decides.
    a.p.cp_Id = b.p.cp_Id = 12;
    check({"numeric id", 0, true, 1}, a.get(), b.get());
    b.p.cp_Id = 13;
    check({"types differ", 0, true, 0}, a.get(), b.get());
  }
  {  // analytical: white within tolerance, black point and range count
    TestCsd a, b;
    tkt::make_analytical(a, TAV_AN_CS_LAB);
    // The two white cases bracket the tolerance: a shift of 0.00001 passes and one of 0.0001 does
    // not, so the limit lies between them.
    tkt::make_analytical(b, TAV_AN_CS_LAB, 0.9642f + 0.00001f);
    check({"white 1e-5", 0, true, 1}, a.get(), b.get());
    b.d.csd_AnalyticalCs.white[0] = 0.9642f + 0.0001f;
    check({"white 1e-4", 0, true, 0}, a.get(), b.get());
    // White, and later black, is put back before the next field is changed, so each case has a
    // single difference. The black and range cases run lenient to show that leniency does not
    // cover them.
    b.d.csd_AnalyticalCs.white[0] = 0.9642f;
    b.d.csd_AnalyticalCs.black[1] = 0.01f;
    check({"black point", 1, true, 0}, a.get(), b.get());
    b.d.csd_AnalyticalCs.black[1] = 0;
    b.d.csd_AnalyticalCs.a_min = -128;
    check({"a* range", 1, true, 0}, a.get(), b.get());
  }
  {  // names: absent equals absent only
    TestCsd a, b;
    tkt::make_tnc(a, TAV_CSD_TNC_CMYK, 4);
    tkt::make_tnc(b, TAV_CSD_TNC_CMYK, 4);
    // Two names are declared but only slot 0 is ever filled, so in the last case slot 0 matches by
    // text while slot 1 matches as absent on both sides.
    a.d.csd_NumNamedChans = b.d.csd_NumNamedChans = 2;
    check({"both absent", 0, true, 1}, a.get(), b.get());
    b.p.cp_ChannelNames[0] = kName0;
    check({"absent vs present", 0, true, 0}, a.get(), b.get());
    a.p.cp_ChannelNames[0] = kName0;
    check({"same names", 0, true, 1}, a.get(), b.get());
  }
  {  // reserved and input family cannot be compared
    TestCsd a, b;
    a.d.csd_Type = b.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
    check({"input family", 0, false, 0}, a.get(), b.get());
  }
}

TEST(CsdIdentity, CieSetsDifferInSamplesKWhiteAndBlack) {
  Instance in;
  // The call must succeed for any pair of sets, so the lambda checks the return value itself and
  // hands back only the verdict. The references keep the sets' internal pointers valid.
  auto identical = [&](CieSet& x, CieSet& y) {
    TestCsd a, b;
    make_cie(a, x, TAV_CIELUTS_GRID3);
    make_cie(b, y, TAV_CIELUTS_GRID3);
    uint8_t same = 9;
    EXPECT_TRUE(tav_csd_is_identical(in.get(), a.get(), b.get(), nullptr, nullptr, nullptr, nullptr, 0, &same));
    return same == 1;
  };
  CieSet a(4, 5, 3), b(4, 5, 3);
  EXPECT_TRUE(identical(a, b));
  // Flipping the lowest bit of one byte out of 375 must be enough to tell the grids apart.
  b.grid[17] ^= 1;
  EXPECT_FALSE(identical(a, b));
  // a's curves are longer than b's: compared k first, never past b's tables (ASan would see).
  CieSet big(6, 5, 3), small(2, 5, 3);
  EXPECT_FALSE(identical(big, small));
  CieSet w(4, 5, 3);
  w.h.white[2] = 0.5f;
  EXPECT_FALSE(identical(a, w));
  CieSet k(4, 5, 3);
  k.h.black[0] = 0.01f;
  EXPECT_FALSE(identical(a, k));
}

// ---------------------------------------------------------------------------------------
// The in-built CSDs: their images through LittleCMS and an independent MD5.

struct Builtin {
  // Each entry ties a global CSD to the image, id, colour space and format word it is expected to
  // carry. The pointers refer to the library's globals, so nothing here is owned or freed.
  const char* name;
  CsdPointer* csd;
  const unsigned char* image;
  uint32_t size;
  const unsigned char* id;
  cmsColorSpaceSignature space;
  uint32_t format;
};

std::vector<Builtin> builtins() {
  return {{"Lab", &tav_csd_pointer_lab_d50, tav_lab_d50_buffer, TAV_LAB_D50_IMAGE_SIZE, tav_lab_d50_id, cmsSigLabData,
           0x84000004u},
          {"XYZ", &tav_csd_pointer_xyz_d50, tav_xyz_d50_buffer, TAV_XYZ_D50_IMAGE_SIZE, tav_xyz_d50_id, cmsSigXYZData,
           0x84000005u}};
}

// Bytes are combined by shifting, so the result depends on neither the host's byte order nor
// alignment. The bytes 00 00 F6 D6 give 63190, which as s15.16 is 63190 / 65536, about 0.9642.
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

TEST(BuiltinCsd, ImagesOpenInLittleCmsWithTheRequiredHeaderAndTags) {
  for (const Builtin& b : builtins()) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.size, std::string(b.name) == "Lab" ? 17112u : 17072u);
    // An ICC image opens with its own length, which must match the constant. The size stored in
    // the CSD is one more than that, so code that needs the image length must not take it from
    // there.
    EXPECT_EQ(be32(b.image), b.size);
    EXPECT_EQ(b.csd->cp_Csd->csd_ProfileSize, b.size + 1);
    EXPECT_EQ(b.csd->cp_Format, b.format);
    EXPECT_EQ(b.csd->cp_Csd->csd_Type, TAV_CSD_TYPE_PROFILE_BUFFER);
    EXPECT_EQ(b.csd->cp_Csd->csd_NumBaseChans, 3);
    EXPECT_EQ(b.csd->cp_Csd->csd_DefaultIntent, 2u);
    EXPECT_EQ(b.csd->cp_ProfileBuffer, b.image);
    EXPECT_EQ(be32(b.image + 4), 0x4B4C5658u);   // 'KLVX'
    EXPECT_EQ(be32(b.image + 40), 0x4D534654u);  // 'MSFT'
    EXPECT_EQ(be32(b.image + 48), 0x4B455354u);  // 'KEST'
    EXPECT_EQ(be32(b.image + 80), 0x4B455354u);
    EXPECT_EQ(be32(b.image + 44), 0u);
    EXPECT_EQ(be32(b.image + 64), 0u);
    // Illuminant D50 (0.9642, 1.0, 0.8249) as s15Fixed16Number.
    EXPECT_EQ(be32(b.image + 68), 0x0000F6D6u);
    EXPECT_EQ(be32(b.image + 72), 0x00010000u);
    EXPECT_EQ(be32(b.image + 76), 0x0000D32Du);
    // The 16 bytes of the profile id field are zero inside the image. The id is kept beside it, in
    // the CSD and in a separate array.
    for (int i = 84; i < 100; ++i) EXPECT_EQ(b.image[i], 0) << i;

    cmsHPROFILE h = cmsOpenProfileFromMem(b.image, b.size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigColorSpaceClass);  // 'spac'
    EXPECT_EQ(be32(b.image + 12), 0x73706163u);
    EXPECT_EQ(cmsGetColorSpace(h), b.space);
    // Data colour space and connection space are the same for each image, as expected of a mapping
    // from a space to itself.
    EXPECT_EQ(cmsGetPCS(h), b.space);
    EXPECT_EQ(cmsGetEncodedICCversion(h), 0x02000000u);
    EXPECT_EQ(cmsGetHeaderFlags(h), 0u);
    EXPECT_EQ(cmsGetHeaderRenderingIntent(h), 0u);
    EXPECT_TRUE(cmsIsTag(h, cmsSigCopyrightTag));
    EXPECT_TRUE(cmsIsTag(h, cmsSigProfileDescriptionTag));
    // A2B0 and B2A0 share one table: same offset and size in the tag directory.
    uint32_t a2b[2] = {}, b2a[2] = {}, last_offset = 0, last_sig = 0;
    // The tag count sits at byte 128 and the 12-byte entries follow from 132: signature, offset,
    // size. The last tag is found by the highest offset, because directory order need not follow
    // data order.
    for (uint32_t i = 0, n = be32(b.image + 128); i < n; ++i) {
      const unsigned char* e = b.image + 132 + 12 * i;
      if (be32(e) == cmsSigAToB0Tag) a2b[0] = be32(e + 4), a2b[1] = be32(e + 8);
      if (be32(e) == cmsSigBToA0Tag) b2a[0] = be32(e + 4), b2a[1] = be32(e + 8);
      if (be32(e + 4) > last_offset) last_offset = be32(e + 4), last_sig = be32(e);
    }
    EXPECT_NE(a2b[0], 0u);
    EXPECT_EQ(a2b[0], b2a[0]);
    EXPECT_EQ(a2b[1], b2a[1]);
    EXPECT_EQ(last_sig, 0x6B767069u);  // the engine's private tag is last
    EXPECT_TRUE(cmsIsTag(h, cmsSigBToA0Tag));
    // The engine's private information: 256 bytes, type 'kvpi', version above 0x0104FFFF, the
    // white point D50 in its last 12 bytes.
    unsigned char priv[300] = {};
    // The buffer is larger than the expected tag, so a tag that had grown would return a different
    // count instead of being cut to 256.
    ASSERT_EQ(cmsReadRawTag(h, cmsTagSignature(0x6B767069u), priv, sizeof priv), 256u);
    EXPECT_EQ(be32(priv), 0x6B767069u);
    EXPECT_GT(be32(priv + 4), 0x0104FFFFu);
    // The three white values take bytes 244 to 255, with X at 244, Y at 248 and Z at 252.
    EXPECT_EQ(be32(priv + 244), 0x0000F6D6u);
    EXPECT_EQ(be32(priv + 252), 0x0000D32Du);
    // Objects returned by cmsReadTag belong to the profile handle, so the white point and the
    // pipeline are used only before cmsCloseProfile.
    const auto* wtpt = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag));
    ASSERT_NE(wtpt, nullptr);
    // The tolerance is one step of the s15.16 encoding, the most that rounding should cost.
    EXPECT_NEAR(wtpt->X, 0.9642, 1.0 / 65536);
    EXPECT_NEAR(wtpt->Y, 1.0, 1.0 / 65536);
    EXPECT_NEAR(wtpt->Z, 0.8249, 1.0 / 65536);
    // The lut maps grid node n to min(255, 16 n) on each channel.
    const auto* lut = static_cast<const cmsPipeline*>(cmsReadTag(h, cmsSigAToB0Tag));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(cmsPipelineInputChannels(lut), 3u);
    EXPECT_EQ(cmsPipelineOutputChannels(lut), 3u);
    for (int n = 0; n < 17; ++n) {
      // A 17-node axis has 16 intervals of 4096, so n * 4096 lands on node n; the last would be
      // 65536 and is held at 65535. The third channel stays 0 to show that the channels do not
      // mix.
      const cmsUInt16Number in[3] = {cmsUInt16Number(n * 4096 > 65535 ? 65535 : n * 4096),
                                     cmsUInt16Number(n * 4096 > 65535 ? 65535 : n * 4096), 0};
      cmsUInt16Number out[3] = {};
      cmsPipelineEval16(in, out, lut);
      // Multiplying by 257 widens 8 bits to 16, as 255 * 257 = 65535. Node 5 gives 80 * 257 =
      // 20560, and node 16 is capped from 256 to 255.
      const int want = (16 * n > 255 ? 255 : 16 * n) * 257;
      EXPECT_NEAR(out[0], want, 1) << n;
      EXPECT_NEAR(out[1], want, 1) << n;
      EXPECT_NEAR(out[2], 0, 1) << n;
    }
    cmsCloseProfile(h);
  }
  // The XYZ image's last 12 bytes are its white point, D50, big-endian s15.16.
  const unsigned char* w = tav_xyz_d50_buffer + TAV_XYZ_D50_WHITE_OFFSET;
  // The cast to a signed type comes before the division because s15.16 is a signed format.
  EXPECT_NEAR(int32_t(be32(w)) / 65536.0, 0.9642, 1.0 / 65536);
  EXPECT_NEAR(int32_t(be32(w + 4)) / 65536.0, 1.0, 1.0 / 65536);
  EXPECT_NEAR(int32_t(be32(w + 8)) / 65536.0, 0.8249, 1.0 / 65536);
  EXPECT_EQ(be32(tav_xyz_d50_buffer + TAV_XYZ_D50_IMAGE_SIZE - 256), 0x6B767069u);  // 'kvpi' tag last
}

TEST(BuiltinCsd, IdsAreTheMd5OfTheImagesWithFlagsAndIntentZeroed) {
  for (const Builtin& b : builtins()) {
    // The hash runs over a private copy, as the image is const. Following the ICC profile id rule,
    // flags at 44, intent at 64 and the id field at 84 are cleared before hashing, so those fields
    // cannot influence the id.
    std::vector<unsigned char> copy(b.image, b.image + b.size);
    std::memset(copy.data() + 44, 0, 4);
    std::memset(copy.data() + 64, 0, 4);
    std::memset(copy.data() + 84, 0, 16);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, copy.data(), copy.size());
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(std::memcmp(digest, b.id, 16), 0) << b.name;
    // The id inside the CSD is checked as well as the separate array, since the two are stored
    // apart and could drift.
    EXPECT_EQ(std::memcmp(b.csd->cp_ProfileId, b.id, 16), 0) << b.name;
  }
  // The analytical D50 CSDs have no image to hash, so their fields are checked directly, and the
  // standalone record must equal the one inside the CSD.
  const tav_an_cs& x = tav_analytical_csd_pointer_xyz_d50.cp_Csd->csd_AnalyticalCs;
  EXPECT_EQ(x.tav_an_cs_type, TAV_AN_CS_XYZ);
  EXPECT_FLOAT_EQ(x.white[2], 0.82491f);
  EXPECT_FLOAT_EQ(x.a_min, -100.0f);
  EXPECT_EQ(tav_analytical_csd_pointer_xyz_d50.cp_Format, 0x84000005u);
  EXPECT_EQ(tav_analytical_lab_d50.tav_an_cs_type, TAV_AN_CS_LAB);
  EXPECT_EQ(std::memcmp(&tav_analytical_xyz_d50, &x, sizeof x), 0);
}

// ---------------------------------------------------------------------------------------
// Format helpers.

TEST(CsdFormats, SignatureAndFormatTables) {
  // Channel count and format are independent answers: CRGB reports 3 channels yet has no usable
  // format. In the nCLR family the first character is a hex digit from 2 to F, so ACLR means 10,
  // while 1CLR and GCLR give 0.
  const struct {
    const char* sig;
    uint32_t channels;
    int format;  // -1: not usable
  } sigs[] = {{"GRAY", 1, TAV_CS_FORMAT_GRAY},
              {"RGB ", 3, TAV_CS_FORMAT_RGB},
              {"CMYK", 4, TAV_CS_FORMAT_CMYK},
              {"CMY ", 3, TAV_CS_FORMAT_CMY},
              {"Lab ", 3, TAV_CS_FORMAT_LAB},
              {"XYZ ", 3, TAV_CS_FORMAT_XYZ},
              {"HSV ", 3, TAV_CS_FORMAT_OTHER},
              {"YCbr", 3, TAV_CS_FORMAT_OTHER},
              {"CRGB", 3, -1},
              {"2CLR", 2, TAV_CS_FORMAT_OTHER},
              {"9CLR", 9, TAV_CS_FORMAT_OTHER},
              {"ACLR", 10, TAV_CS_FORMAT_OTHER},
              {"FCLR", 15, TAV_CS_FORMAT_OTHER},
              {"GCLR", 0, -1},
              {"1CLR", 0, -1},
              {"abcd", 0, -1}};
  for (const auto& s : sigs) {
    const uint32_t v = be32(reinterpret_cast<const unsigned char*>(s.sig));
    EXPECT_EQ(tav_get_kolvex_channel_count(v), s.channels) << s.sig;
    // The output is looked at only when the call succeeds, so its value after a failure is left
    // open here.
    uint32_t f = 99;
    EXPECT_EQ(tav_csd_profile_space_to_cs_format(v, &f), s.format >= 0) << s.sig;
    if (s.format >= 0) {
      EXPECT_EQ(f, uint32_t(s.format)) << s.sig;
    }
  }
  const struct {
    uint32_t format, type;
    int family;  // -1: none
  } fmts[] = {{0, 0, 0},  {1, 0, 1},  {2, 1, 2},  {3, 1, -1}, {4, 2, -1},
              {5, 0, -1}, {6, 1, -1}, {7, 2, -1}, {8, 1, 2},  {9, 2, -1}};
  for (const auto& f : fmts) {
    EXPECT_EQ(tav_cs_format_to_cs_type(f.format), f.type) << f.format;
    // A format without a family is no error: the call still returns true, sets has to 0 and leaves
    // family at its earlier 42. Callers must test has before using family.
    uint32_t family = 42;
    uint8_t has = 9;
    EXPECT_TRUE(tav_cs_format_to_cs_family(f.format, &family, &has));
    EXPECT_EQ(has, f.family >= 0) << f.format;
    EXPECT_EQ(family, f.family >= 0 ? uint32_t(f.family) : 42u) << f.format;
  }
  // Only CMY is turned into the alternate format; CMYK has to pass through unchanged.
  uint32_t f = TAV_CS_FORMAT_CMY;
  tav_change_cs_format_to_alternate(&f);
  EXPECT_EQ(f, TAV_CS_FORMAT_ALTERNATE);
  f = TAV_CS_FORMAT_CMYK;
  tav_change_cs_format_to_alternate(&f);
  EXPECT_EQ(f, TAV_CS_FORMAT_CMYK);
  uint32_t key = 7;
  EXPECT_TRUE(tav_cs_family_to_spot_key(1, &key));
  EXPECT_EQ(key, 0u);
  EXPECT_TRUE(tav_cs_family_to_spot_key(2, &key));
  EXPECT_EQ(key, 1u);
  // The failing call comes last on purpose: key still holds 1 from the call before, which shows
  // that a refused family does not overwrite it.
  EXPECT_FALSE(tav_cs_family_to_spot_key(0, &key));
  EXPECT_EQ(key, 1u);

  TestCsd cmyk;
  tkt::make_tnc(cmyk, TAV_CSD_TNC_CMYK, 4);
  cmyk.d.csd_NumNamedChans = 2;
  const tav_space_settings settings{16, 1, 0};
  tav_cs_info info{};
  tav_get_cs_info(cmyk.get(), &settings, TAV_CS_FORMAT_CMYK, &info);
  // Four base channels and two named ones make 6. Alpha is reported in its own field and is not
  // part of the count.
  EXPECT_EQ(info.channel_count, 6u);
  EXPECT_EQ(info.cs_type, 1u);
  EXPECT_EQ(info.bits, 16u);
  EXPECT_EQ(info.alpha, 1);
}

TEST(CsdFormats, ProfileDescriptorBytes) {
  TestCsd file;
  file.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  std::string path(255, 'p');
  file.p.cp_ProfileName = path.data();
  kcsProfileDescriptor d;
  ASSERT_TRUE(tav_kcs_profile_descriptor_initialise(file.get(), &d));
  // raw is a view of d, not a copy, so it shows the result of every later initialise call. d
  // starts uninitialised, so the zeros checked below must come from the function.
  const auto* raw = reinterpret_cast<const unsigned char*>(&d);
  EXPECT_EQ(d.version, 0x02000000u);
  EXPECT_EQ(d.kind, 0u);
  // The path field starts at 16 and holds 256 bytes: 255 characters and the closing zero fill it
  // exactly, and the next field begins at 16 + 256 = 272.
  EXPECT_EQ(std::memcmp(raw + 16, path.c_str(), 256), 0);  // path with its zero
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(raw + 272), 0x03010000u);
  for (size_t i = 276; i < sizeof d; ++i) EXPECT_EQ(raw[i], 0) << i;

  path.push_back('p');  // 256 characters
  // Appending may move the string's storage, so the pointer has to be fetched again.
  file.p.cp_ProfileName = path.data();
  EXPECT_FALSE(tav_kcs_profile_descriptor_initialise(file.get(), &d));
  // With 256 characters there is no room for the zero, so the call refuses. Everything after the
  // version must be cleared, leaving nothing of the earlier path behind.
  for (size_t i = 4; i < sizeof d; ++i) ASSERT_EQ(raw[i], 0) << i;
  EXPECT_EQ(d.version, 0x02000000u);

  unsigned char bytes[300] = {};
  TestCsd buf;
  buf.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
  buf.d.csd_ProfileSize = sizeof bytes;
  buf.p.cp_ProfileBuffer = bytes;
  ASSERT_TRUE(tav_kcs_profile_descriptor_initialise(buf.get(), &d));
  EXPECT_EQ(d.kind, 4u);
  // The descriptor points at the caller's buffer without copying it, so the buffer must outlive
  // the descriptor.
  EXPECT_EQ(d.location.ptr, bytes);
  EXPECT_EQ(d.memSize, sizeof bytes);

  TestCsd an;
  tkt::make_analytical(an, TAV_AN_CS_XYZ);
  // An analytical space has neither file nor bytes to point to, so no descriptor can be made from
  // it.
  EXPECT_FALSE(tav_kcs_profile_descriptor_initialise(an.get(), &d));
}

// ---------------------------------------------------------------------------------------
// Stage selection.

TEST(CsdSelection, StagesObjectTypesAndTypes) {
  Instance in;
  tav_cticket t{};
  t.instance = in.get();
  TestCsd rgb_text, rgb_graphics, cmyk_image, gray_line;
  tkt::make_tnc(rgb_text, TAV_CSD_TNC_RGB, 3);
  tkt::make_tnc(rgb_graphics, TAV_CSD_TNC_RGB, 3);
  tkt::make_tnc(cmyk_image, TAV_CSD_TNC_CMYK, 4);
  tkt::make_tnc(gray_line, TAV_CSD_TNC_GRAY, 1);
  // The slot number is the object type: 0 text, 1 line, 2 graphics, 3 image. Slots left unset stay
  // null from the zeroed ticket, and one case below relies on that for RGB images.
  t.rgb_family.defn[0].csd = rgb_text.get();
  t.rgb_family.defn[2].csd = rgb_graphics.get();
  t.cmyk_family.defn[3].csd = cmyk_image.get();
  t.gray_family.defn[1].csd = gray_line.get();

  TestCsd plain, alt, marked, marked_alt, fam_rgb, fam_cmyk, fam_gray, devn, devn_fam, devn_none;
  tkt::make_analytical(plain, TAV_AN_CS_SRGB);
  tkt::make_analytical(alt, TAV_AN_CS_XYZ);
  plain.d.csd_HasAlternate = 1;
  plain.p.cp_Alternate = alt.get();
  tkt::make_tnc(marked, TAV_CSD_TNC_RGB, 3);
  tkt::make_analytical(marked_alt, TAV_AN_CS_LAB);
  marked.d.csd_HasAlternate = 1;
  marked.p.cp_Alternate = marked_alt.get();
  // This flag makes the alternate win even when the caller does not ask to follow alternates.
  // plain has an alternate too but no flag, so for it the follow argument decides.
  marked.p.cp_Format = TAV_CSD_FORMAT_SET | TAV_CSD_USE_ALTERNATE;
  fam_rgb.d.csd_Type = fam_cmyk.d.csd_Type = fam_gray.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
  fam_rgb.d.csd_InputFamily = 1;
  fam_cmyk.d.csd_InputFamily = 2;
  fam_gray.d.csd_InputFamily = 0;
  tkt::make_tnc(devn, TAV_CSD_TNC_NONE, 0);
  devn.d.csd_NumNamedChans = 2;  // names absent: DeviceN
  devn.p.cp_ProcessCsd = plain.get();
  tkt::make_tnc(devn_fam, TAV_CSD_TNC_NONE, 0);
  devn_fam.d.csd_NumNamedChans = 1;
  devn_fam.p.cp_ProcessCsd = fam_cmyk.get();
  tkt::make_tnc(devn_none, TAV_CSD_TNC_NONE, 0);
  devn_none.d.csd_NumNamedChans = 1;

  const struct {
    const char* what;
    CsdPointer* csd;
    uint32_t obj;
    uint8_t follow;
    CsdPointer* want;
  } cases[] = {
      {"plain, no follow", plain.get(), 0, 0, plain.get()},
      {"alternate with follow", plain.get(), 0, 1, alt.get()},
      {"use-alternate without follow", marked.get(), 0, 0, marked_alt.get()},
      {"use-alternate with follow", marked.get(), 0, 1, marked_alt.get()},
      {"RGB family, graphics", fam_rgb.get(), 2, 1, rgb_graphics.get()},
      {"RGB family, text", fam_rgb.get(), 0, 0, rgb_text.get()},
      {"RGB family, image (empty)", fam_rgb.get(), 3, 0, nullptr},
      {"CMYK family, image", fam_cmyk.get(), 3, 0, cmyk_image.get()},
      {"gray family, line", fam_gray.get(), 1, 0, gray_line.get()},
      {"DeviceN to process", devn.get(), 0, 0, plain.get()},
      {"DeviceN to process, followed", devn.get(), 0, 1, alt.get()},
      {"DeviceN to family process", devn_fam.get(), 3, 1, cmyk_image.get()},
      {"DeviceN without process", devn_none.get(), 0, 0, nullptr},
      {"none", nullptr, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    // Several cases expect null, so the output starts as a bogus pointer to show that null was
    // really written.
    CsdPointer* out = reinterpret_cast<CsdPointer*>(0x1);
    tav_determine_input_csd(&t, c.obj, c.csd, c.follow, &out);
    EXPECT_EQ(out, c.want) << c.what;
  }
  // No alternate is followed after a family entry, nor by the plain type mapping.
  t.rgb_family.defn[0].csd = plain.get();
  CsdPointer* out = nullptr;
  // The text slot now holds a CSD with an alternate, and follow is on, yet the slot's CSD comes
  // back as it is. The change is made after the table because a case there needs the earlier text
  // entry.
  tav_determine_input_csd(&t, 0, fam_rgb.get(), 1, &out);
  EXPECT_EQ(out, plain.get());
  EXPECT_EQ(tav_determine_csd_type_input(&t, 2, fam_rgb.get()), rgb_graphics.get());
  // This mapping resolves input families only: even the use-alternate flag does not make it swap
  // the CSD.
  EXPECT_EQ(tav_determine_csd_type_input(&t, 2, marked.get()), marked.get());

  tav_determine_output_csd(plain.get(), 0, &out);
  EXPECT_EQ(out, plain.get());
  tav_determine_output_csd(marked.get(), 0, &out);
  EXPECT_EQ(out, marked_alt.get());
  // With a first argument of 1 the second CSD is used if there is one, otherwise the first; with 0
  // the second is ignored. The alternate rules are then applied to the chosen one, so plain with
  // follow on ends at alt.
  tav_determine_render_csd(1, plain.get(), marked.get(), 0, &out);
  EXPECT_EQ(out, marked_alt.get());
  tav_determine_render_csd(1, plain.get(), nullptr, 1, &out);
  EXPECT_EQ(out, alt.get());
  tav_determine_render_csd(0, plain.get(), marked.get(), 0, &out);
  EXPECT_EQ(out, plain.get());

  // Both helpers spread a per-object-type structure into a plain array of four, and the index must
  // stay the object type: image at 3, graphics at 2.
  input_space_defn* isd[4] = {};
  tav_ifd_to_isd_array(&t.cmyk_family, isd);
  EXPECT_EQ(isd[3]->csd, cmyk_image.get());
  uint32_t ri[4] = {};
  tav_ri_set_to_ri_array(tav_ri_set{{0, 1, 2, 3}}, ri);
  EXPECT_EQ(ri[2], 2u);
}

}  // namespace
