// Opening profiles of every descriptor kind, header and tag queries, validation, and the
// statuses of missing and corrupt profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "oracle.h"

using namespace kvt;

namespace {

struct Named {
  const char* label;
  const char* path;
  uint32_t cls;
};

std::vector<Named> openable_profiles() {
  const tav_test_profile_set& w = written_profiles();
  std::vector<Named> v = {
      {"sRGB", tav_test_fixture_path(TAV_FIXTURE_SRGB), cmsSigDisplayClass},
      {"default_cmyk", tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK), cmsSigOutputClass},
      {"Crayons", tav_test_fixture_path(TAV_FIXTURE_CRAYONS), cmsSigNamedColorClass},
      {"cmyk_lut", w.cmyk_lut, cmsSigOutputClass},
      {"six channels", six_clr_path().c_str(), cmsSigOutputClass},
      {"named_cmyk", w.named_cmyk, cmsSigNamedColorClass},
  };
  return v;
}

TEST(EngineProfiles, EveryKindOpensValidatesAndCloses) {
  Host host;
  Engine e(&host);
  ASSERT_EQ(e.init_status(), kcsSuccess);
  for (const Named& p : openable_profiles()) {
    if (!p.path) continue;
    std::vector<unsigned char> bytes = tav_test_file_bytes(p.path);
    ASSERT_FALSE(bytes.empty()) << p.label;
    MemStream stream;
    stream.bytes = bytes;
    stream.pos = 37;  // a driver stream need not stand at its start
    const kcsProfileDescriptor kinds[] = {path_descriptor(p.path), memory_descriptor(bytes.data(), bytes.size()),
                                          stream_descriptor(&stream)};
    for (const kcsProfileDescriptor& pd : kinds) {
      SCOPED_TRACE(std::string(p.label) + " kind " + std::to_string(pd.kind));
      const int opens = host.opens, closes = host.closes;
      void* h = nullptr;
      ASSERT_EQ(e.open(pd, &h), kcsSuccess);
      // The file handle is never kept: opened and closed once per open, and never for memory.
      EXPECT_EQ(host.opens - opens, pd.kind == kcsProfileLocationMemory ? 0 : 1);
      EXPECT_EQ(host.closes - closes, host.opens - opens);
      EXPECT_EQ(e.a().KCS_ValidateProfile(e.ctx(), h), kcsSuccess);
      kcsProfileInfo info;
      ASSERT_EQ(e.a().KCS_GetProfileInfo(e.ctx(), h, &info), kcsSuccess);
      EXPECT_EQ(info.deviceClass, p.cls);
      auto be = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
      };
      EXPECT_EQ(info.size, be(0));
      EXPECT_EQ(info.dataColorSpace, be(16));
      EXPECT_EQ(info.pcs, be(20));
      EXPECT_EQ(info.magic, 0x61637370u);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<uint32_t>(info.illuminant[i]), be(68 + 4 * i));
      EXPECT_EQ(0, std::memcmp(info.profileID, bytes.data() + 84, 16));
      EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), h), kcsSuccess);
    }
  }
  EXPECT_EQ(host.modes, std::vector<std::string>(host.modes.size(), "rb"));
}

TEST(EngineProfiles, MissingAndCorruptProfilesAreInvalidNotEngineFailures) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  std::vector<unsigned char> good = tav_test_file_bytes(srgb);
  std::vector<unsigned char> truncated(good.begin(), good.begin() + 400);
  std::vector<unsigned char> not_icc(good.size(), 0x5a);
  std::vector<unsigned char> tiny = good;
  tiny[0] = tiny[1] = tiny[2] = 0;
  tiny[3] = 100;  // a size field below the header and tag count
  std::vector<unsigned char> huge = good;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xff;  // a size field far beyond any bound
  std::vector<unsigned char> bad_tags = good;
  // A tag count far beyond the file.
  bad_tags[128] = 0x7f;

  const std::string dir = temp_dir();
  const std::string trunc_path = dir + "/truncated.icc";
  std::ofstream(trunc_path, std::ios::binary).write(reinterpret_cast<const char*>(truncated.data()), truncated.size());

  Host host;
  for (bool files : {true, false}) {
    Engine e(&host, files);
    struct Case {
      const char* label;
      kcsProfileDescriptor pd;
      kcsStatus want;
    } cases[] = {
        {"missing file", path_descriptor(dir + "/does-not-exist.icc"), kcsErrProfileNotFound},
        {"truncated file", path_descriptor(trunc_path), kcsErrProfileInvalid},
        // The library's size bounds the read, whatever the header says.
        {"memory shorter than header size", memory_descriptor(good.data(), good.size() - 1), kcsErrProfileInvalid},
        {"memory without size", memory_descriptor(good.data(), 0), kcsErrBadParameter},
        {"memory below header", memory_descriptor(good.data(), 100), kcsErrProfileInvalid},
        {"not a profile", memory_descriptor(not_icc.data(), not_icc.size()), kcsErrProfileInvalid},
        {"size field too small", memory_descriptor(tiny.data(), tiny.size()), kcsErrProfileInvalid},
        {"size field oversized", memory_descriptor(huge.data(), huge.size()), kcsErrProfileInvalid},
        {"corrupt tag table", memory_descriptor(bad_tags.data(), bad_tags.size()), kcsErrProfileInvalid},
        {"null memory", memory_descriptor(nullptr, 1000), kcsErrBadParameter},
    };
    for (Case& c : cases) {
      void* h = reinterpret_cast<void*>(0x1234);
      EXPECT_EQ(e.open(c.pd, &h), c.want) << c.label;
      EXPECT_EQ(h, reinterpret_cast<void*>(0x1234)) << c.label;
    }
    kcsProfileDescriptor pd = path_descriptor(srgb);
    void* h = nullptr;
    pd.kind = 3;
    EXPECT_EQ(e.open(pd, &h), kcsErrBadParameter);
    pd = path_descriptor(srgb);
    std::memset(pd.location.path, 'a', sizeof pd.location.path);  // no terminating zero
    EXPECT_EQ(e.open(pd, &h), kcsErrBadParameter);
    pd = path_descriptor(srgb);
    EXPECT_EQ(e.a().KCS_OpenProfile(e.ctx(), &pd, &h, 2), kcsErrBadParameter);
    MemStream stream;
    stream.bytes = truncated;
    EXPECT_EQ(e.open(stream_descriptor(&stream), &h), files ? kcsErrProfileInvalid : kcsErrBadParameter);
    stream.bytes = huge;  // refused before anything of that size is allocated
    EXPECT_EQ(e.open(stream_descriptor(&stream), &h), files ? kcsErrProfileInvalid : kcsErrBadParameter);
    EXPECT_EQ(h, nullptr);
    if (files) {
      // Short reads are read on; a read that reports more than it was asked for is refused.
      stream.bytes = good;
      stream.max_read = 100;
      ASSERT_EQ(e.open(stream_descriptor(&stream), &h), kcsSuccess);
      EXPECT_EQ(e.a().KCS_ValidateProfile(e.ctx(), h), kcsSuccess);
      EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), h), kcsSuccess);
      h = nullptr;
      stream.over_report = 1;
      EXPECT_EQ(e.open(stream_descriptor(&stream), &h), kcsErrProfileInvalid);
      EXPECT_EQ(h, nullptr);
      // A stream that, past its end, goes on reporting one byte it never delivers: the
      // reads stop after a bound (not one read per declared byte).
      stream.bytes = with_header_word(truncated, 0, 8u << 20);  // 400 bytes declaring 8 MiB
      stream.over_report = 0;
      stream.lie_at_end = true;
      const int reads = host.reads;
      EXPECT_EQ(e.open(stream_descriptor(&stream), &h), kcsErrProfileInvalid);
      EXPECT_LT(host.reads - reads, 40000);
      EXPECT_EQ(h, nullptr);
    }
  }
  EXPECT_EQ(host.live, 0);
}

// A header signature that no ICC version defines makes the profile invalid (1101, never an
// engine failure), and no transform is built from it (1122): the engine refuses it on the
// header's bytes before LittleCMS could hand it back as an enum.
TEST(EngineProfiles, SignaturesNoIccVersionDefinesAreRefused) {
  struct Patch {
    const char* label;
    size_t offset[2];
    uint32_t value[2];
  } patches[] = {
      {"as written", {0, 0}, {0, 0}},
      {"class 'spac', data space 0xB8616220", {12, 16}, {0x73706163, 0xB8616220}},
      {"data space 'MCH6' (LittleCMS's own code)", {16, 0}, {0x4D434836, 0}},
      {"PCS 0xB8616220", {20, 0}, {0xB8616220, 0}},
      {"PCS 'RGB ' outside a device link", {20, 0}, {0x52474220, 0}},
  };
  Engine e;
  void* rgb = e.open_path(lcms_srgb_path());
  ASSERT_NE(rgb, nullptr);
  kcsProfileDescriptor rgb_pd = path_descriptor(lcms_srgb_path());
  // A matrix profile and a LUT profile, which LittleCMS judges by different tags.
  for (const std::string& base : {lcms_srgb_path(), std::string(written_profiles().cmyk_lut)}) {
    const std::vector<unsigned char> written = tav_test_file_bytes(base.c_str());
    ASSERT_FALSE(written.empty());
    for (const Patch& pt : patches) {
      SCOPED_TRACE(base + ", " + pt.label);
      std::vector<unsigned char> bytes = written;
      for (int i = 0; i < 2; ++i)
        if (pt.offset[i]) bytes = with_header_word(bytes, pt.offset[i], pt.value[i]);
      const kcsStatus want_valid = pt.offset[0] ? kcsErrProfileInvalid : kcsSuccess;
      void* h = nullptr;
      ASSERT_EQ(e.open(memory_descriptor(bytes.data(), bytes.size()), &h), kcsSuccess);
      EXPECT_EQ(e.a().KCS_ValidateProfile(e.ctx(), h), want_valid);
      kcsProfileInfo info;
      ASSERT_EQ(e.a().KCS_GetProfileInfo(e.ctx(), h, &info), kcsSuccess);  // the header as it stands
      const kcsStatus want_create = pt.offset[0] ? kcsErrNoTransform : kcsSuccess;
      kcsProfileDescriptor pd = memory_descriptor(bytes.data(), bytes.size());
      for (int as_source = 0; as_source < 2; ++as_source) {
        unsigned char* x = nullptr;
        EXPECT_EQ(e.a().KCS_CreateColorMatchingXformFromProfileHandles(
                      e.ctx(), as_source ? h : rgb, as_source ? rgb : h, nullptr, &x, nullptr, 0, 0, 1),
                  want_create);
        if (x) e.a().KCS_DisposeXform(e.ctx(), x);
        x = nullptr;
        EXPECT_EQ(e.a().KCS_CreateColorMatchingXform(e.ctx(), as_source ? &pd : &rgb_pd, as_source ? &rgb_pd : &pd,
                                                     nullptr, &x, nullptr, 0, 0, 1),
                  want_create);
        if (x) e.a().KCS_DisposeXform(e.ctx(), x);
      }
      EXPECT_EQ(e.a().KCS_CloseProfile(e.ctx(), h), kcsSuccess);
    }
  }
  // LittleCMS itself refuses a class it does not know when the profile is opened.
  const std::vector<unsigned char> bad_class =
      with_header_word(tav_test_file_bytes(lcms_srgb_path().c_str()), 12, 0xB8616220);
  void* h = nullptr;
  EXPECT_EQ(e.open(memory_descriptor(bad_class.data(), bad_class.size()), &h), kcsErrProfileInvalid);
  e.a().KCS_CloseProfile(e.ctx(), rgb);
}

TEST(EngineProfiles, WhitePointTagInHostOrderAndSizeQueries) {
  const char* v2 = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* v4 = tav_test_fixture_path(TAV_FIXTURE_COLORD_SRGB);
  Engine e;
  for (const char* path : {v2, v4}) {
    void* h = e.open_path(path);
    ASSERT_NE(h, nullptr);
    cmsHPROFILE ref = cmsOpenProfileFromFile(path, "r");
    const cmsCIEXYZ* wp = static_cast<const cmsCIEXYZ*>(cmsReadTag(ref, cmsSigMediaWhitePointTag));
    ASSERT_NE(wp, nullptr);
    unsigned size = 0;
    ASSERT_EQ(e.a().KCS_GetProfileTag(e.ctx(), h, nullptr, KCS_WTPT_TAG, &size), kcsSuccess);
    EXPECT_EQ(size, 20u);
    uint8_t buf[20];
    size = sizeof buf;
    ASSERT_EQ(e.a().KCS_GetProfileTag(e.ctx(), h, buf, KCS_WTPT_TAG, &size), kcsSuccess);
    EXPECT_EQ(size, 20u);
    int32_t xyz[3];
    std::memcpy(xyz, buf + 8, 12);
    EXPECT_NEAR(xyz[0] / 65536.0, wp->X, 1e-4);
    EXPECT_NEAR(xyz[1] / 65536.0, wp->Y, 1e-4);
    EXPECT_NEAR(xyz[2] / 65536.0, wp->Z, 1e-4);
    // A smaller buffer gets the start of the tag and learns the whole size.
    size = 8;
    EXPECT_EQ(e.a().KCS_GetProfileTag(e.ctx(), h, buf, KCS_WTPT_TAG, &size), kcsSuccess);
    EXPECT_EQ(size, 20u);
    size = 20;
    EXPECT_EQ(e.a().KCS_GetProfileTag(e.ctx(), h, buf, 0x6e6f7065 /* absent */, &size), kcsErrNotPresent);
    // No private record: the library falls back to the tag.
    unsigned rec[64];
    size = 256;
    EXPECT_EQ(e.a().KCS_GetPrivateInfo(e.ctx(), h, rec, &size), kcsErrNotPresent);
    cmsCloseProfile(ref);
    e.a().KCS_CloseProfile(e.ctx(), h);
  }
  // The sRGB v2 fixture's white is not D50; that is what makes the white-point path matter.
  void* h = e.open_path(v2);
  kcsProfileInfo info;
  ASSERT_EQ(e.a().KCS_GetProfileInfo(e.ctx(), h, &info), kcsSuccess);
  EXPECT_NEAR(info.illuminant[0] / 65536.0, 0.9642, 1e-3);
  e.a().KCS_CloseProfile(e.ctx(), h);
}

TEST(EngineProfiles, PrivateRecordOfTheIdentityImage) {
  size_t n = 0;
  unsigned char* image = tav_test_make_xyz_private_image(0.9505, 1.0, 1.089, &n);
  ASSERT_NE(image, nullptr);
  Engine e;
  void* h = nullptr;
  ASSERT_EQ(e.open(memory_descriptor(image, n), &h), kcsSuccess);
  EXPECT_EQ(e.a().KCS_ValidateProfile(e.ctx(), h), kcsSuccess);
  unsigned rec[64] = {};
  unsigned size = 100;
  EXPECT_EQ(e.a().KCS_GetPrivateInfo(e.ctx(), h, rec, &size), kcsErrBadParameter);
  EXPECT_EQ(size, 256u);
  ASSERT_EQ(e.a().KCS_GetPrivateInfo(e.ctx(), h, rec, &size), kcsSuccess);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(rec[0], KCS_PRIVATE_INFO_TAG);
  EXPECT_EQ(rec[1], 0x01050000u);
  EXPECT_EQ(static_cast<int32_t>(rec[61]), static_cast<int32_t>(0.9505 * 65536.0));
  EXPECT_EQ(static_cast<int32_t>(rec[62]), 65536);
  EXPECT_EQ(static_cast<int32_t>(rec[63]), static_cast<int32_t>(1.089 * 65536.0));
  // A record set on the handle replaces the profile's for that handle.
  unsigned mine[64] = {};
  mine[1] = 0x01060000;
  EXPECT_EQ(e.a().KCS_SetPrivateInfo(e.ctx(), h, mine, 255), kcsErrBadParameter);
  EXPECT_EQ(e.a().KCS_SetPrivateInfo(e.ctx(), h, mine, 256), kcsSuccess);
  ASSERT_EQ(e.a().KCS_GetPrivateInfo(e.ctx(), h, rec, &size), kcsSuccess);
  EXPECT_EQ(rec[1], 0x01060000u);
  e.a().KCS_CloseProfile(e.ctx(), h);
  std::free(image);
}

}  // namespace
