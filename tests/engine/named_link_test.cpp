// Named colours, device link profiles and the entries that are only recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "oracle.h"

using namespace kvt;

namespace {

// Looks up named colours through the engine, writes a two-profile device link and reads it back,
// and calls entries whose settings must not alter matching. Expected values come from the fixture
// tables, from literals, or from LittleCMS reading the same profile. Lookups go through a
// fixed-size name record built here, which holds a zero-terminated and possibly shortened copy of
// the text. Profile handles are opened first, shared by the calls of a test, and closed once they
// are no longer needed; a transform made from handles has to keep working after that.
kcsColorName name_of(const char* s) {
  kcsColorName n;
  // Zeroing the whole record first supplies the terminator, since the copy below stops one byte
  // short of the field and does not write one.
  std::memset(&n, 0, sizeof n);
  std::memcpy(n.name, s, std::min(std::strlen(s), sizeof n.name - 1));
  return n;
}

TEST(EngineNamed, LookUpByRootAndByFullName) {
  Engine e;
  void* h = e.open_path(written_profiles().named_cmyk);
  ASSERT_NE(h, nullptr);
  kcsNamedProfileInfo info;
  ASSERT_EQ(e.a().KCS_GetNamedProfileInfo(e.ctx(), h, &info), kcsSuccess);
  EXPECT_STREQ(info.prefix, "Alpha");
  EXPECT_STREQ(info.suffix, "CV");
  EXPECT_EQ(info.colorCount, tav_test_named_color_count);
  EXPECT_EQ(info.deviceCoordCount, 4u);
  // The index picks the expected table entry and is ignored when the lookup should fail. The
  // queries show the matching rules: outer blanks are dropped and inner runs of blanks count as
  // one, letter case matters, and a full name needs both prefix and suffix, so "Alpha Warm Red" is
  // not found.
  struct Case {
    const char* query;
    kcsStatus want;
    size_t index;
  } cases[] = {
      {"Warm Red", kcsSuccess, 0},
      {"  Process Blue ", kcsSuccess, 1},
      {"Alpha Rich Black CV", kcsSuccess, 2},
      {"Alpha  Paper   CV", kcsSuccess, 3},
      {"warm red", kcsErrColorNotFound, 0},
      {"Alpha Warm Red", kcsErrColorNotFound, 0},
      {"Violet", kcsErrColorNotFound, 0},
      {"", kcsErrColorNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    kcsColorName n = name_of(c.query);
    // The fourth code is a marker: Lab fills three codes, so a changed 0xBEEF would reveal a write
    // past them.
    kcsColor16 pcs = {{1, 2, 3, 0xBEEF}}, dev = {};
    ASSERT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), h, &n, &pcs, &dev, 1), c.want);
    // A refused lookup has no values to compare.
    if (c.want != kcsSuccess) continue;
    const tav_test_named_color& t = tav_test_named_colors[c.index];
    const cmsCIELab lab = {t.L, t.a, t.b};
    cmsUInt16Number legacy[3];
    // Expected codes use the 16-bit Lab encoding of version 2 profiles, where L of 100 is 65280
    // (0xFF00) rather than 65535.
    cmsFloat2LabEncodedV2(legacy, &lab);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pcs.ch[i], legacy[i]);
    EXPECT_EQ(pcs.ch[3], 0xBEEF);  // beyond the PCS: untouched
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dev.ch[i], t.cmyk[i]);
  }
  // A colour name longer than the record is cut at 31 characters.
  kcsColorName full;
  // Every byte of the field is filled, leaving no terminator, so the lookup has to bound its read
  // by the field size.
  std::memset(full.name, 'x', sizeof full.name);
  kcsColor16 pcs = {}, dev = {};
  EXPECT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), h, &full, &pcs, &dev, 1), kcsErrColorNotFound);
  e.a().KCS_CloseProfile(e.ctx(), h);
}

TEST(EngineNamed, ProfilesOfOtherKindsAndWiderDevices) {
  Engine e;
  void* six = e.open_path(written_profiles().named_6clr);
  ASSERT_NE(six, nullptr);
  kcsColorName n = name_of("Beta Six B");
  kcsExColor16 pcs = {}, dev = {};
  ASSERT_EQ(e.a().KCS_GetNamedColorValueExt(e.ctx(), six, &n, &pcs, &dev, 1), kcsSuccess);
  // Device codes in channel order. The final 1 would come back as 0 if the values passed through 8
  // bits on the way.
  const uint16_t want[6] = {65535, 0, 32768, 0, 65535, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dev.ch[i], want[i]);
  // Six device values do not fit the four-code record.
  kcsColor16 p4 = {}, d4 = {};
  EXPECT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), six, &n, &p4, &d4, 1), kcsErrBadFormat);
  e.a().KCS_CloseProfile(e.ctx(), six);

  // An RGB profile without a named colour list answers kcsErrNotPresent, which callers can tell
  // apart from kcsErrColorNotFound for a missing name.
  void* rgb = e.open_path(lcms_srgb_path());
  kcsNamedProfileInfo info;
  EXPECT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), rgb, &n, &p4, &d4, 1), kcsErrNotPresent);
  EXPECT_EQ(e.a().KCS_GetNamedProfileInfo(e.ctx(), rgb, &info), kcsErrNotPresent);
  e.a().KCS_CloseProfile(e.ctx(), rgb);

  {
    const char* crayons = tav_test_fixture_path(TAV_FIXTURE_CRAYONS);
    void* h = e.open_path(crayons);
    ASSERT_NE(h, nullptr);
    cmsHPROFILE ref = cmsOpenProfileFromFile(crayons, "r");
    // The list belongs to the open profile, so ref has to stay open while the list is in use.
    cmsNAMEDCOLORLIST* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(ref, cmsSigNamedColor2Tag));
    char root[256], pre[33], suf[33];
    cmsUInt16Number rp[3], rd[cmsMAXCHANNELS];
    // Entry 5 is an arbitrary sample: LittleCMS supplies its root name and codes, and the engine
    // must find the same codes from the name alone.
    ASSERT_TRUE(cmsNamedColorInfo(list, 5, root, pre, suf, rp, rd));
    kcsColorName cn = name_of(root);
    kcsColor16 cp = {}, cd = {};
    ASSERT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), h, &cn, &cp, &cd, 1), kcsSuccess) << root;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cp.ch[i], rp[i]);
      EXPECT_EQ(cd.ch[i], rd[i]);
    }
    cmsCloseProfile(ref);
    e.a().KCS_CloseProfile(e.ctx(), h);
  }
}

TEST(EngineLink, WrittenLinkReproducesTheTwoProfileTransform) {
  const tav_test_profile_set& w = written_profiles();
  Host host;
  // The two passes write to different file names, so the second cannot succeed by reading the link
  // left by the first.
  for (bool files : {true, false}) {
    Engine e(&host, files);
    void* hs[2] = {e.open_path(lcms_srgb_path()), e.open_path(w.cmyk_lut)};
    ASSERT_NE(hs[0], nullptr);
    ASSERT_NE(hs[1], nullptr);
    const std::string path = temp_dir() + (files ? "/link_cb.icc" : "/link_libc.icc");
    kcsProfileDescriptor out = path_descriptor(path);
    // Rendering 3 and hints 0x500 must stay the same as those given to oracle below, or the two
    // outputs are no longer comparable.
    ASSERT_EQ(e.a().KCS_CreateLinkProfile(e.ctx(), hs, 2, 3, 0x500, &out), kcsSuccess);
    cmsHPROFILE link = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(link), cmsSigLinkClass);
    // The version comes back as a floating-point number, hence the tolerance.
    EXPECT_NEAR(cmsGetProfileVersion(link), 2.4, 1e-6);
    // The profile sequence reads back: one entry a profile, the header's manufacturer in each.
    auto* seq = static_cast<cmsSEQ*>(cmsReadTag(link, cmsSigProfileSequenceDescTag));
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->n, 2u);
    const std::string chain[2] = {lcms_srgb_path(), w.cmyk_lut};
    for (int i = 0; i < 2; ++i) {
      cmsHPROFILE h = cmsOpenProfileFromFile(chain[i].c_str(), "r");
      EXPECT_EQ(seq->seq[i].deviceMfg, cmsGetHeaderManufacturer(h)) << chain[i];
      cmsCloseProfile(h);
    }
    // An all-zero profile ID means that none was computed, so the written link must carry
    // something else.
    cmsUInt8Number id[16] = {};
    cmsGetHeaderProfileID(link, id);
    EXPECT_NE(0, std::memcmp(id, std::vector<uint8_t>(16, 0).data(), 16));
    // A device link already contains both ends of the conversion, so there is no second profile;
    // the formats follow its RGB input and CMYK output.
    cmsHTRANSFORM via = cmsCreateTransform(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM direct = oracle(lcms_srgb_path(), w.cmyk_lut, "", 0x500, 3, TYPE_RGB_16, TYPE_CMYK_16);
    ASSERT_NE(via, nullptr);
    const std::vector<uint16_t> in = samples16(3, 500);
    std::vector<uint16_t> a(500 * 4), b(500 * 4);
    cmsDoTransform(via, in.data(), a.data(), 500);
    cmsDoTransform(direct, in.data(), b.data(), 500);
    // Largest difference over 500 pixels of 4 codes. The 16-bit codes are promoted to int before
    // the subtraction, so 3 - 5 gives -2 and counts as 2 instead of wrapping.
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    // The link is the two-profile pipeline sampled on LittleCMS's device link grid; the
    // optimised two-profile transform is itself such a grid, so they agree closely.
    EXPECT_LE(worst, 8) << "16-bit codes";
    cmsDeleteTransform(via);
    cmsDeleteTransform(direct);
    cmsCloseProfile(link);

    // The link then serves as a transform source on its own.
    unsigned char* x = nullptr;
    // Destination and proofing paths are empty because the link supplies the output side itself.
    ASSERT_EQ(e.xform(path, "", "", 0x500, 1, &x), kcsSuccess);
    kcsColor16 c = {{65535, 65535, 65535, 0}};
    ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), x, &c, &c, 1), kcsSuccess);
    // RGB white should need almost no black ink: 1000 of 65535 is about 1.5 percent.
    EXPECT_LE(c.ch[3], 1000);
    e.a().KCS_DisposeXform(e.ctx(), x);

    // The directory does not exist, so the file cannot be created. The same handles are used again
    // afterwards, so a failed write must leave them usable.
    kcsProfileDescriptor bad = path_descriptor(temp_dir() + "/no/such/dir/link.icc");
    EXPECT_EQ(e.a().KCS_CreateLinkProfile(e.ctx(), hs, 2, 3, 0x500, &bad), kcsErrIO);
    if (files) {
      MemStream failing;
      // This stream refuses writes, so the failure comes while the link is being written rather
      // than when a path is opened.
      failing.fail_writes = true;
      kcsProfileDescriptor sd = stream_descriptor(&failing);
      EXPECT_EQ(e.a().KCS_CreateLinkProfile(e.ctx(), hs, 2, 3, 0x500, &sd), kcsErrIO);
    }
    // A link needs at least two profiles; the handles are valid, so the count of 1 is what gets
    // refused.
    EXPECT_EQ(e.a().KCS_CreateLinkProfile(e.ctx(), hs, 1, 3, 0x500, &out), kcsErrBadParameter);
    for (void* h : hs) e.a().KCS_CloseProfile(e.ctx(), h);
  }
  // Checked after the loop, when both engines have been destroyed, so their own allocations must
  // have been returned as well as those of the links and transforms.
  EXPECT_EQ(host.live, 0);
}

TEST(EngineRecorded, EntriesThatRecordOrAnswerNotPresent) {
  Engine e;
  void* s = e.open_path(lcms_srgb_path());
  void* d = e.open_path(written_profiles().cmyk_lut);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(d, nullptr);
  const kcsXYZfColor d65 = {0.9505f, 1.0f, 1.089f};
  // One NaN component is enough for the white point to be refused.
  const kcsXYZfColor nan = {0.9505f, NAN, 1.089f};
  char plugin[] = "plug";
  // The calls run while this array is being initialised, in the order written. By the time the
  // loop compares the results, s and d already carry whatever was recorded, which the transform
  // built below relies on.
  struct Case {
    const char* label;
    kcsStatus got, want;
  } cases[] = {
      {"partial adaptation", e.a().KCS_ActivatePartialAdaptedViewingConditions(e.ctx(), s, d, 0, nullptr, nullptr),
       kcsSuccess},
      {"colour temperature", e.a().KCS_SetPrivateIlluminantInfoWithColorTemp(e.ctx(), d, 5000, 100.0f, 1, -1),
       kcsSuccess},
      {"white point", e.a().KCS_SetPrivateIlluminantInfo(e.ctx(), d, d65, 2, -1), kcsSuccess},
      {"lamp group 3", e.a().KCS_SetPrivateIlluminantInfo(e.ctx(), d, d65, 3, -1), kcsErrBadParameter},
      {"lamp group -1", e.a().KCS_SetPrivateIlluminantInfoWithColorTemp(e.ctx(), d, 5000, 1.0f, -1, -1),
       kcsErrBadParameter},
      {"non-finite white", e.a().KCS_SetPrivateIlluminantInfo(e.ctx(), d, nan, 0, -1), kcsErrBadParameter},
      {"predicted measurements", e.a().KCS_ActivatePredictedMeasurements(e.ctx(), d), kcsSuccess},
      {"black point adjustment", e.a().KCS_AdjustBlackPoint(e.ctx(), s, d), kcsErrNotPresent},
      {"plug-ins", e.a().KCS_OverridePlugIns(e.ctx(), d, plugin, nullptr, plugin, nullptr, nullptr), kcsSuccess},
      {"gamut checking", e.a().KCS_CreateGamutCheckingXform(e.ctx(), nullptr, nullptr, nullptr, nullptr, 0, 0, 1),
       kcsErrNotPresent},
      {"check colours", e.a().KCS_CheckColors(e.ctx(), nullptr, nullptr, nullptr, 1), kcsErrNotPresent},
      {"transform info", e.a().KCS_GetXformInfo(e.ctx(), nullptr, nullptr), kcsErrNotPresent},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.label;
  // Recording changes nothing about the matching: handles with recorded values build the
  // transform that descriptors build.
  unsigned char* a = nullptr;
  unsigned char* b = nullptr;
  // This transform asks for rendering 5 while the one built from paths asks for rendering 1. The
  // final comparison therefore also requires the two values to give the same result with hints
  // 0x200.
  ASSERT_EQ(e.a().KCS_CreateColorMatchingXformFromProfileHandles(e.ctx(), s, d, nullptr, &a, nullptr, 0, 0x200, 5),
            kcsSuccess);
  // Closing the handles before any matching shows that the transform does not depend on them.
  e.a().KCS_CloseProfile(e.ctx(), s);
  e.a().KCS_CloseProfile(e.ctx(), d);
  ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x200, 1, &b), kcsSuccess);
  // Cache calls go to a only, before matching, so the equality below also shows that they leave
  // the results alone. Mode 2 is accepted and 3 is refused.
  EXPECT_EQ(e.a().KCS_EnableCache(e.ctx(), a, 2), kcsSuccess);
  EXPECT_EQ(e.a().KCS_EnableCache(e.ctx(), a, 3), kcsErrBadParameter);
  EXPECT_EQ(e.a().KCS_DisableCache(e.ctx(), a), kcsSuccess);
  const std::vector<uint16_t> in = samples16(3, 64);
  kcsColor16 ca[64] = {}, cb[64] = {};
  // Both arrays get identical RGB codes and a zero fourth code, which the CMYK output then
  // overwrites in place.
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 3; ++c) ca[i].ch[c] = cb[i].ch[c] = in[i * 3 + c];
  ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), a, ca, ca, 64), kcsSuccess);
  ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), b, cb, cb, 64), kcsSuccess);
  // Compares all 64 records whole, so the four output codes of every colour must agree.
  EXPECT_EQ(0, std::memcmp(ca, cb, sizeof ca));
  e.a().KCS_DisposeXform(e.ctx(), a);
  e.a().KCS_DisposeXform(e.ctx(), b);
}

}  // namespace

// Every colour of the installed named-colour fixtures, looked up by name through the engine,
// against the list that LittleCMS itself reads from the same file.
TEST(EngineNamed, InstalledFixturesAgreeWithLittleCms) {
  int checked_profiles = 0;
  for (tav_test_fixture f : {TAV_FIXTURE_CRAYONS, TAV_FIXTURE_X11_COLORS}) {
    const char* path = tav_test_fixture_path(f);
    SCOPED_TRACE(path);
    ++checked_profiles;
    cmsHPROFILE ref = cmsOpenProfileFromFile(path, "r");
    ASSERT_NE(ref, nullptr);
    cmsNAMEDCOLORLIST* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(ref, cmsSigNamedColor2Tag));
    ASSERT_NE(list, nullptr);
    const cmsUInt32Number n = cmsNamedColorCount(list);
    ASSERT_GT(n, 0u);

    Engine e;
    void* h = e.open_path(path);
    ASSERT_NE(h, nullptr);
    kcsNamedProfileInfo info;
    ASSERT_EQ(e.a().KCS_GetNamedProfileInfo(e.ctx(), h, &info), kcsSuccess);
    EXPECT_EQ(info.colorCount, n);
    // The lookup below uses four-code records, so a profile with more device channels could not be
    // compared.
    ASSERT_LE(info.deviceCoordCount, 4u);

    // Roots already queried. A later entry with the same root may hold other values that a lookup
    // by name cannot reach, so it is passed over. The final size also proves that the skips did
    // not leave the loop with nothing checked.
    std::vector<std::string> seen;
    for (cmsUInt32Number i = 0; i < n; ++i) {
      // cmsNamedColorInfo takes no buffer sizes; it expects room for 256 characters of root name
      // and 33 each for prefix and suffix.
      char root[256], prefix[33], suffix[33];
      cmsUInt16Number pv[3], dv[cmsMAXCHANNELS];
      ASSERT_TRUE(cmsNamedColorInfo(list, i, root, prefix, suffix, pv, dv));
      // The record holds 31 characters; a repeated name answers with its first entry.
      if (std::strlen(root) >= sizeof(kcsColorName{}.name)) continue;
      if (std::find(seen.begin(), seen.end(), root) != seen.end()) continue;
      seen.push_back(root);
      SCOPED_TRACE(root);
      kcsColorName q = name_of(root);
      kcsColor16 pcs = {}, dev = {};
      ASSERT_EQ(e.a().KCS_GetNamedColorValue(e.ctx(), h, &q, &pcs, &dev, 1), kcsSuccess);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(pcs.ch[c], pv[c]);
      // Only the channels the profile declares are compared; the remaining codes of the record
      // have no counterpart to check against.
      for (unsigned c = 0; c < info.deviceCoordCount; ++c) EXPECT_EQ(dev.ch[c], dv[c]);
    }
    EXPECT_GT(seen.size(), 0u);
    e.a().KCS_CloseProfile(e.ctx(), h);
    cmsCloseProfile(ref);
  }
  // Guards against the loop being shortened: both fixtures have to be visited for the test to
  // pass.
  EXPECT_EQ(checked_profiles, 2);
}
