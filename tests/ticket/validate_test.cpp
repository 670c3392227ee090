// CSD validation, through the real engine bundle for profile CSDs.

#include <lcms2.h>

#include <cstdio>
#include <vector>

#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-util/tav_memory.h"
#include "test_profiles.h"
#include "ticket_fixture.h"

using tkt::Instance;
using tkt::TestCsd;

namespace {

// Files go in the test binary directory under a shared prefix, and the test that creates one
// removes it. The result is a std::string that callers keep in a local, because a CSD made from it
// holds only the character pointer.
std::string temp_path(const char* name) { return std::string(TAV_TEST_BINARY_DIR) + "/tkt_validate_" + name; }

// GoogleTest's ASSERT macros need a function returning void, and a failed one leaves only this
// helper. The calling test carries on after a file that could not be opened, with the failure
// already recorded.
void write_file(const std::string& path, const unsigned char* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes, 1, n, f);
  std::fclose(f);
}

// Fixture for the tests that need the real engine. A run has two separate answers: the bool tells
// whether validation could be carried out, and the int tells what it found. An unusable profile is
// normally {true, 0}, while {false, ...} means an error was recorded in in.err.
class Validate : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so without a loadable bundle the
  // tests stop at this message instead of failing one by one on wrong answers.
  void SetUp() override {
    ASSERT_NE(tkt::engine_api(), nullptr) << "the engine bundle " TAV_TEST_ENGINE_BUNDLE " does not load";
    ASSERT_TRUE(in.engine);
  }
  // Validates and answers {result, valid}.
  std::pair<bool, int> run(CsdPointer* c) {
    // 9 is neither of the two legal answers, so a validation that returns without writing its
    // result shows up as 9 in the comparison.
    uint8_t valid = 9;
    const bool r = tav_validate_csd(in.get(), c, &in.err, &valid);
    return {r, valid};
  }
  // Only the pointer is stored, so the path must outlive every use of the CSD. The cast is there
  // because the record's field is a plain char pointer. The channel count and format word stay
  // zero for validation to fill in.
  void file_csd(TestCsd& c, const char* path) {
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    c.p.cp_ProfileName = const_cast<char*>(path);
  }
  // True asks for the engine behind the profile entries; the ValidateTypes tests build their
  // instance with the default, which leaves it out.
  Instance in{true};
};

// Each row gives the colour space, channel count and extra class bits that validation must read
// out of a real profile. The crayons profile is the named colour one, so its word carries the
// named class bit beside the Lab format.
TEST_F(Validate, RealProfilesGetTheirFormatChannelsAndClass) {
  const struct {
    tav_test_fixture f;
    uint32_t format;
    uint8_t channels;
    uint32_t extra;
  } cases[] = {{TAV_FIXTURE_SRGB, TAV_CS_FORMAT_RGB, 3, 0},
               {TAV_FIXTURE_GRAY, TAV_CS_FORMAT_GRAY, 1, 0},
               {TAV_FIXTURE_DEFAULT_CMYK, TAV_CS_FORMAT_CMYK, 4, 0},
               {TAV_FIXTURE_CRAYONS, TAV_CS_FORMAT_LAB, 3, TAV_CSD_NAMED_CLASS}};
  for (const auto& c : cases) {
    const char* path = tav_test_fixture_path(c.f);
    SCOPED_TRACE(path);
    TestCsd csd;
    file_csd(csd, path);
    csd.p.cp_Format = 0x12345678u;  // rebuilt from scratch
    EXPECT_EQ(run(csd.get()), std::make_pair(true, 1));
    // The comparison is on the whole word, not on single bits, so a bit left over from the junk
    // value set above would fail it. The word is the sum of the set flag, the validated flag, the
    // format and the class.
    EXPECT_EQ(csd.p.cp_Format, TAV_CSD_FORMAT_SET | TAV_CSD_VALIDATED | c.format | c.extra);
    EXPECT_EQ(csd.d.csd_NumBaseChans, c.channels);
    // LittleCMS agrees on the colour space.
    cmsHPROFILE h = cmsOpenProfileFromFile(path, "r");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmsChannelsOf(cmsGetColorSpace(h)), c.channels);
    cmsCloseProfile(h);
  }
  // Every profile the engine opened during validation must also have been closed; the counts cover
  // all the rows together.
  EXPECT_EQ(in.over.opens, in.over.closes);
}

TEST_F(Validate, DeviceLinkProfileGetsTheLinkClass) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  // One curve serves all three RGB channels, so the array holds the same pointer three times and
  // the curve must be freed once. Freeing it per entry, or with the triple variant, would release
  // it three times.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE link = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
  const std::string path = temp_path("link.icc");
  ASSERT_TRUE(cmsSaveProfileToFile(link, path.c_str()));
  cmsCloseProfile(link);
  cmsFreeToneCurve(curve);
  TestCsd csd;
  file_csd(csd, path.c_str());
  EXPECT_EQ(run(csd.get()), std::make_pair(true, 1));
  EXPECT_TRUE(csd.p.cp_Format & TAV_CSD_LINK_CLASS);
  EXPECT_EQ(csd.d.csd_Link, 1);
  std::remove(path.c_str());
}

TEST_F(Validate, InvalidMissingAndTruncatedProfiles) {
  const std::vector<unsigned char> srgb = tav_test_file_bytes(tav_test_fixture_path(TAV_FIXTURE_SRGB));
  ASSERT_GT(srgb.size(), 1000u);
  {  // wrong device class: the engine opens nothing usable
    std::vector<unsigned char> bad = srgb;
    // Bytes 12 to 15 of an ICC header hold the profile class signature. The size field is left
    // alone, so the buffer passes the length check and the refusal comes from the engine's side.
    std::memcpy(bad.data() + 12, "zzzz", 4);
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    c.d.csd_ProfileSize = uint32_t(bad.size());
    c.p.cp_ProfileBuffer = bad.data();
    // The call itself succeeds and the answer is invalid: a bad profile is a finding, not an
    // error.
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    EXPECT_TRUE(in.logged("Profile was invalid."));
    EXPECT_FALSE(c.p.cp_Format & TAV_CSD_VALIDATED);
  }
  {  // missing file
    // The log is emptied before each block because the blocks look for the same message, and the
    // line from the previous block would otherwise satisfy the check.
    TIO_test_log_clear(in.log);
    TestCsd c;
    file_csd(c, "/nonexistent/missing.icc");
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    EXPECT_TRUE(in.logged("Profile was invalid."));
  }
  {  // truncated file: the header promises more than the file holds
    TIO_test_log_clear(in.log);
    const std::string path = temp_path("truncated.icc");
    write_file(path, srgb.data(), srgb.size() / 2);
    TestCsd c;
    file_csd(c, path.c_str());
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    EXPECT_TRUE(in.logged("Profile was invalid."));
    std::remove(path.c_str());
  }
  {  // truncated buffer: refused before the engine sees it
    TIO_test_log_clear(in.log);
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    // The pointer still leads to the complete profile; only the declared size is halved. The
    // refusal therefore has to come from comparing the declared size with the size the profile's
    // header states.
    c.d.csd_ProfileSize = uint32_t(srgb.size() / 2);
    c.p.cp_ProfileBuffer = const_cast<unsigned char*>(srgb.data());
    // The engine's open count is taken before the call, and finding it unchanged afterwards proves
    // that the refusal happened without an open.
    const int opens = in.over.opens;
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    EXPECT_TRUE(in.logged("Profile buffer is invalid"));
    EXPECT_EQ(in.over.opens, opens);
    // An ICC header is 128 bytes long, so 127 is the largest size that cannot hold even the
    // header.
    c.d.csd_ProfileSize = 127;
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    // Larger than the profile's own size is fine.
    std::vector<unsigned char> roomy = srgb;
    roomy.resize(srgb.size() + 100);
    c.d.csd_ProfileSize = uint32_t(roomy.size());
    c.p.cp_ProfileBuffer = roomy.data();
    EXPECT_EQ(run(c.get()), std::make_pair(true, 1));
  }
  EXPECT_EQ(in.over.opens, in.over.closes);
}

// Each row makes one engine call return a chosen status while the profile itself stays good. Some
// statuses become a recorded error and a false result, but an open status of 1 only makes the
// profile invalid, with a log line and an empty error record. A failing close is an error too,
// even though validation had already gone through.
TEST_F(Validate, EngineFailuresAreErrorsOtherAnswersAreInvalid) {
  TestCsd c;
  file_csd(c, tav_test_fixture_path(TAV_FIXTURE_SRGB));
  const struct {
    kcsStatus open, validate, close;
    bool result;
    int valid;
    const char* recorded;
  } cases[] = {
      {1680, 0, 0, false, 0, "Kolvex returns error: 1680"},
      {0, 1025, 0, false, 0, "Kolvex returns error: 1025"},
      {1027, 0, 0, false, 0, "Kolvex returns error: 1027"},
      {1, 0, 0, true, 0, nullptr},
      {0, 0, 1101, false, 1, "KcsCloseProfile (Kolvex) returns error: 1101"},
  };
  for (const auto& k : cases) {
    // The error record and the log outlive a run, so both are cleared for every row; the row
    // without a recorded message checks that the error code is 0.
    TER_error_clear(&in.err);
    TIO_test_log_clear(in.log);
    in.over.open = k.open;
    in.over.validate = k.validate;
    in.over.close = k.close;
    const auto r = run(c.get());
    EXPECT_EQ(r.first, k.result) << k.open << "/" << k.validate << "/" << k.close;
    // Rows with a recorded message check the text, the error code and the validated bit, which is
    // set even though the call failed. The valid column is compared only on the row without a
    // message.
    if (k.recorded) {
      EXPECT_NE(std::string(TER_error_message(&in.err)).find(k.recorded), std::string::npos)
          << TER_error_message(&in.err);
      EXPECT_EQ(TER_error_code(&in.err), 3u);
      EXPECT_TRUE(c.p.cp_Format & TAV_CSD_VALIDATED);
    } else {
      EXPECT_EQ(r.second, k.valid);
      EXPECT_TRUE(in.logged("Profile was invalid."));
      EXPECT_EQ(TER_error_code(&in.err), 0u);
    }
  }
  in.over = tkt::EngineOverrides{};
}

// Validation writes to the CSD it is given, so each in-built CSD is copied first and the shared
// global stays as it is. The copy's word must equal the original's plus the library-owned bit,
// which shows that validation arrives at the same format and flags the constant was declared with.
TEST_F(Validate, InBuiltCsdsAreValidThroughTheEngine) {
  for (CsdPointer* b : {&tav_csd_pointer_lab_d50, &tav_csd_pointer_xyz_d50}) {
    CsdPointer* copy = nullptr;
    ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, b, &copy));
    EXPECT_EQ(run(copy), std::make_pair(true, 1));
    EXPECT_EQ(copy->cp_Format, b->cp_Format | TAV_CSD_LIBRARY_OWNED);
    uint32_t format = 99;
    EXPECT_TRUE(tav_determine_cs_format(in.get(), copy, &format));
    EXPECT_EQ(format, b->cp_Format & TAV_CS_FORMAT_MASK);
    tav_csd_destroy(in.get(), in.alloc(), &in.err, copy);
  }
  EXPECT_EQ(in.over.opens, in.over.closes);
}

// The steps change only the secondary of one sRGB CSD. The flag without a name is invalid, the
// same file twice agrees at 3 channels each, gray gives 1 channel against 3 and is refused, and a
// file that does not exist is refused as well.
TEST_F(Validate, SecondaryProfileMustAgreeWithThePrimary) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* gray = tav_test_fixture_path(TAV_FIXTURE_GRAY);
  TestCsd c;
  file_csd(c, srgb);
  c.d.csd_HasSecondary = 1;
  EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
  EXPECT_TRUE(in.logged("Secondary profile is NULL."));
  c.p.cp_SecondaryProfileName = const_cast<char*>(srgb);
  EXPECT_EQ(run(c.get()), std::make_pair(true, 1));
  // The gray step is left out when the fixture has no path.
  if (gray) {
    c.p.cp_SecondaryProfileName = const_cast<char*>(gray);
    EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
    EXPECT_TRUE(in.logged("Secondary CSD channel count is different to primary CSD."));
  }
  c.p.cp_SecondaryProfileName = const_cast<char*>("/nonexistent/secondary.icc");
  EXPECT_EQ(run(c.get()), std::make_pair(true, 0));
}

// Non-profile types need no engine: the same fixture runs them with the engine idle.
TEST(ValidateTypes, TableOfTypes) {
  Instance in;
  struct Case {
    const char* what;
    void (*make)(TestCsd&);
    int valid;
    uint32_t format;  // format word after validation
    int channels;     // -1: not checked
    const char* logged;
  };
  // These are static so that the lambdas in the table can name them without capturing. A lambda
  // with a capture would not convert to the plain function pointer in Case.
  static tav_cielut_header header{8, {}, {}, {}, {}, {}, {}};  // 256-entry curves
  static float curve[256];
  static tav_cielut_data cie{&header, {curve}, {}, {}, nullptr};
  // In the expected words 0x80000000 marks the format as set, 0x04000000 is the validated bit and
  // the low digit is the format. Lab gives 0x84000004 when valid, while analytical type 8 is
  // refused with 0x80000007. A low digit of 7 alone does not mean refusal: BGR and named channels
  // are valid with 0x84000007.
  const Case cases[] = {
      {"scRGB", [](TestCsd& c) { tkt::make_analytical(c, TAV_AN_CS_SCRGB); }, 1, 0x84000001u, 3, nullptr},
      {"Lab", [](TestCsd& c) { tkt::make_analytical(c, TAV_AN_CS_LAB); }, 1, 0x84000004u, 3, nullptr},
      {"analytical 8", [](TestCsd& c) { tkt::make_analytical(c, 8); }, 0, 0x80000007u, 3, "Invalid analytical format"},
      {"TNC_NONE", [](TestCsd& c) { tkt::make_tnc(c, TAV_CSD_TNC_NONE, 9); }, 1, 0x84000007u, 0, nullptr},
      {"TNC_BGR", [](TestCsd& c) { tkt::make_tnc(c, TAV_CSD_TNC_BGR, 0); }, 1, 0x84000007u, 3, nullptr},
      {"TNC_K", [](TestCsd& c) { tkt::make_tnc(c, TAV_CSD_TNC_K, 0); }, 1, 0x84000006u, 1, nullptr},
      {"TNC 7", [](TestCsd& c) { tkt::make_tnc(c, 7, 3); }, 0, 0x80000007u, -1, "Invalid non-colorimetric format"},
      {"CIE gray",
       [](TestCsd& c) {
         c.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
         c.d.csd_CieLutsFamily = TAV_CIELUTS_GRAY;
         c.p.Icp_CieLutsPointer = &cie;
       },
       1, 0x84000000u, 1, nullptr},
      {"CIE no data",
       [](TestCsd& c) {
         c.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
         c.d.csd_CieLutsFamily = TAV_CIELUTS_GRAY;
       },
       0, 0x80000007u, -1, "Icp_CieLutsPointer of CSD is NULL"},
      {"CIE family 6",
       [](TestCsd& c) {
         c.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
         c.d.csd_CieLutsFamily = 6;
         c.p.Icp_CieLutsPointer = &cie;
       },
       0, 0x80000007u, -1, "Invalid CIE Luts family"},
      {"named channels", [](TestCsd& c) { c.d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS; }, 1, 0x84000007u, 0, nullptr},
      {"input family 2",
       [](TestCsd& c) {
         c.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
         c.d.csd_InputFamily = 2;
         c.d.csd_DefaultIntent = 50;  // not examined for this type
       },
       1, 0x84000007u, -1, nullptr},
      {"input family 3",
       [](TestCsd& c) {
         c.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
         c.d.csd_InputFamily = 3;
       },
       0, 0x80000007u, -1, "Invalid Input format"},
      {"reserved", [](TestCsd& c) { c.d.csd_Type = TAV_CSD_TYPE_RESERVED; }, 0, 0x80000007u, -1, "CSD type is invalid"},
      {"intent 9",
       [](TestCsd& c) {
         tkt::make_analytical(c, TAV_AN_CS_XYZ);
         // An out-of-range intent is refused before the format word is written, so this fresh CSD
         // keeps 0 instead of the 0x80000007 of the other refusals.
         c.d.csd_DefaultIntent = 9;
       },
       0, 0u, -1, "Default render intent element of CSD is invalid."},
      {"file without path", [](TestCsd& c) { c.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE; }, 0, 0x80000007u, -1,
       "Filename of profile is NULL"},
      {"stream without stream", [](TestCsd& c) { c.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM; }, 0, 0x80000007u, -1,
       "At least one callback function is NULL"},
      {"buffer without bytes", [](TestCsd& c) { c.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER; }, 0, 0x80000007u, -1,
       "Profile buffer is NULL"},
  };
  for (const Case& c : cases) {
    TIO_test_log_clear(in.log);
    TestCsd csd;
    c.make(csd);
    uint8_t valid = 9;
    EXPECT_TRUE(tav_validate_csd(in.get(), csd.get(), &in.err, &valid)) << c.what;
    EXPECT_EQ(valid, c.valid) << c.what;
    EXPECT_EQ(csd.p.cp_Format, c.format) << c.what;
    // Validation sets the channel count itself and does not trust the caller's: TNC_NONE goes in
    // with 9 and comes out with 0, BGR goes in with 0 and comes out with 3.
    if (c.channels >= 0) {
      EXPECT_EQ(csd.d.csd_NumBaseChans, c.channels) << c.what;
    }
    if (c.logged) {
      EXPECT_TRUE(in.logged(c.logged)) << c.what;
    }
  }
  // With no descriptor there is no type to look at, and the call must still succeed and answer
  // invalid rather than follow the null pointer.
  uint8_t valid = 9;
  TestCsd none;
  none.p.cp_Csd = nullptr;
  EXPECT_TRUE(tav_validate_csd(in.get(), none.get(), &in.err, &valid));
  EXPECT_EQ(valid, 0);
  EXPECT_TRUE(in.logged("cp_Csd element of CSD is NULL"));
}

// A CSD validated once and refused on a later validation (its intent, an alternate with an
// alternate of its own, its descriptor gone) answers invalid and no longer carries the validated
// bit of the earlier answer; the rest of its word stays as it was.
TEST(ValidateTypes, ARefusalClearsTheValidatedBitOfAnEarlierAnswer) {
  Instance in;
  TestCsd alt, alt_of_alt;
  tkt::make_analytical(alt, TAV_AN_CS_SRGB);
  tkt::make_analytical(alt_of_alt, TAV_AN_CS_SRGB);
  const struct {
    const char* what;
    void (*refuse)(TestCsd& c, TestCsd& alt, TestCsd& alt_of_alt);
  } cases[] = {
      {"intent 9", [](TestCsd& c, TestCsd&, TestCsd&) { c.d.csd_DefaultIntent = 9; }},
      {"too many alternates",
       [](TestCsd& c, TestCsd& a, TestCsd& aa) {
         // The CSD itself is still a good sRGB one here; it is the second level of alternates that
         // gets it refused.
         c.d.csd_HasAlternate = 1;
         c.p.cp_Alternate = a.get();
         a.d.csd_HasAlternate = 1;
         a.p.cp_Alternate = aa.get();
       }},
      {"no descriptor", [](TestCsd& c, TestCsd&, TestCsd&) { c.p.cp_Csd = nullptr; }},
  };
  for (const auto& k : cases) {
    TestCsd c;
    tkt::make_analytical(c, TAV_AN_CS_SRGB);
    uint8_t valid = 9;
    ASSERT_TRUE(tav_validate_csd(in.get(), c.get(), &in.err, &valid)) << k.what;
    ASSERT_EQ(valid, 1) << k.what;
    // The word is saved after the successful validation so that the later check can demand that
    // exactly one bit changed. A word of 0x84000004, for example, would have to become 0x80000004.
    const uint32_t word = c.p.cp_Format;
    ASSERT_TRUE(word & TAV_CSD_VALIDATED) << k.what;
    k.refuse(c, alt, alt_of_alt);
    EXPECT_TRUE(tav_validate_csd(in.get(), c.get(), &in.err, &valid)) << k.what;
    EXPECT_EQ(valid, 0) << k.what;
    EXPECT_EQ(c.p.cp_Format, word & ~TAV_CSD_VALIDATED) << k.what;
  }
}

TEST(ValidateTypes, AlternatesReplaceAnInvalidCsdWhenCompatible) {
  Instance in;
  auto validate = [&](CsdPointer* c) {
    uint8_t v = 9;
    EXPECT_TRUE(tav_validate_csd(in.get(), c, &in.err, &v));
    return int(v);
  };
  TestCsd file, an3, gray1;
  file.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;  // no path: invalid itself
  file.d.csd_HasAlternate = 1;
  tkt::make_analytical(an3, TAV_AN_CS_SRGB);
  tkt::make_tnc(gray1, TAV_CSD_TNC_GRAY, 1);

  file.p.cp_Alternate = an3.get();
  // An alternate can stand in only when its channel count fits the count declared on the CSD, here
  // 3 against 3.
  file.d.csd_NumBaseChans = 3;
  EXPECT_EQ(validate(file.get()), 1);
  EXPECT_TRUE(file.p.cp_Format & TAV_CSD_USE_ALTERNATE);
  EXPECT_TRUE(file.p.cp_Format & TAV_CSD_VALIDATED);

  // Gray has 1 channel against the declared 3, so the alternate is turned down. The use-alternate
  // bit set by the previous validation must go too, or a reader would follow an alternate that was
  // refused.
  file.p.cp_Alternate = gray1.get();
  EXPECT_EQ(validate(file.get()), 0);
  EXPECT_FALSE(file.p.cp_Format & TAV_CSD_USE_ALTERNATE);
  file.d.csd_NumBaseChans = 1;
  EXPECT_EQ(validate(file.get()), 1);
  // A declared count of 255 does not restrict the alternate: the one-channel gray is accepted
  // although 255 and 1 differ.
  file.d.csd_NumBaseChans = 255;
  EXPECT_EQ(validate(file.get()), 1);

  // An alternate with an alternate of its own.
  gray1.d.csd_HasAlternate = 1;
  gray1.p.cp_Alternate = an3.get();
  EXPECT_EQ(validate(file.get()), 0);
  EXPECT_TRUE(in.logged("Too many alternate definitions"));
  // The flag alone decides whether gray1 has an alternate. Clearing it makes gray1 usable again
  // further down, although its pointer still leads to an3.
  gray1.d.csd_HasAlternate = 0;

  // The flag without an alternate record: no alternate to use, nothing dereferenced.
  file.p.cp_Alternate = nullptr;
  EXPECT_EQ(validate(file.get()), 0);

  // A valid CSD ignores its alternate's answer.
  TestCsd ok;
  tkt::make_analytical(ok, TAV_AN_CS_XYZ);
  ok.d.csd_HasAlternate = 1;
  // gray1 has 1 channel against the 3 of XYZ, so it would not be compatible as a replacement. That
  // must not matter while the CSD itself is valid.
  ok.p.cp_Alternate = gray1.get();
  EXPECT_EQ(validate(ok.get()), 1);
  EXPECT_FALSE(ok.p.cp_Format & TAV_CSD_USE_ALTERNATE);
}

TEST(ValidateTypes, LibraryOwnedBitSurvivesEveryAnswer) {
  Instance in;
  TestCsd good, bad, fam;
  tkt::make_analytical(good, TAV_AN_CS_LAB);
  tkt::make_analytical(bad, 8);
  fam.d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
  fam.d.csd_InputFamily = 7;
  for (CsdPointer* src : {good.get(), bad.get(), fam.get()}) {
    CsdPointer* copy = nullptr;
    ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, src, &copy));
    uint8_t v = 9;
    // The second round validates a word that the first one has already rewritten, so a bit lost
    // only on revalidation is caught as well.
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(tav_validate_csd(in.get(), copy, &in.err, &v));
      EXPECT_TRUE(copy->cp_Format & TAV_CSD_LIBRARY_OWNED);
    }
    // Still owned, so a copy deep-copies it and destroy frees it.
    tav_csd_destroy(in.get(), in.alloc(), &in.err, copy);
  }
  EXPECT_EQ(in.live(), 0);

  // The alternate of an owned copy is owned too, and must stay so through validation of its
  // parent, whichever answer each gives: otherwise destroying the parent leaks it.
  TestCsd file, alt_good, alt_bad;
  uint8_t v = 9;
  file.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;  // no path: invalid, so the alternate is asked
  file.d.csd_NumBaseChans = 3;
  file.d.csd_HasAlternate = 1;
  tkt::make_analytical(alt_good, TAV_AN_CS_LAB);
  tkt::make_analytical(alt_bad, 8);
  for (CsdPointer* alt : {alt_good.get(), alt_bad.get()}) {
    file.p.cp_Alternate = alt;
    CsdPointer* copy = nullptr;
    ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, file.get(), &copy));
    ASSERT_NE(copy->cp_Alternate, nullptr);
    // A different address proves that the alternate was copied along with its parent. The checks
    // below then look at the copy's own alternate, not at the test's record.
    ASSERT_NE(copy->cp_Alternate, alt);
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(tav_validate_csd(in.get(), copy, &in.err, &v));
      EXPECT_TRUE(copy->cp_Format & TAV_CSD_LIBRARY_OWNED);
      EXPECT_TRUE(copy->cp_Alternate->cp_Format & TAV_CSD_LIBRARY_OWNED);
    }
    tav_csd_destroy(in.get(), in.alloc(), &in.err, copy);
    // Checking inside the loop ties a leak to the alternate that caused it, the valid one or the
    // refused one.
    EXPECT_EQ(in.live(), 0);
  }
}

TEST_F(Validate, FormatDetectionThroughTheEngineClosesEveryProfile) {
  TestCsd c;
  file_csd(c, tav_test_fixture_path(TAV_FIXTURE_SRGB));
  uint32_t f = 99, family = 99;
  EXPECT_TRUE(tav_determine_cs_format(in.get(), c.get(), &f));
  EXPECT_EQ(f, TAV_CS_FORMAT_RGB);
  EXPECT_TRUE(tav_determine_csd_family(in.get(), c.get(), &family));
  EXPECT_EQ(family, TAV_CSD_FAMILY_RGB);
  // Opening still works and only the info call fails, so this takes the path where a profile is
  // already open when the error arrives. The open and close counts below include it.
  in.over.info = 1101;
  EXPECT_FALSE(tav_determine_cs_format(in.get(), c.get(), &f));
  EXPECT_EQ(f, TAV_CS_FORMAT_OTHER);
  in.over.info = 0;
  TestCsd missing;
  file_csd(missing, "/nonexistent/x.icc");
  // A failed lookup leaves the family reading RGB, the same value a real RGB profile gives.
  // Callers have to test the returned bool, as the value cannot tell the two apart.
  EXPECT_FALSE(tav_determine_csd_family(in.get(), missing.get(), &family));
  EXPECT_EQ(family, TAV_CSD_FAMILY_RGB);
  EXPECT_EQ(in.over.opens, in.over.closes);
  TestCsd lab;
  tkt::make_analytical(lab, TAV_AN_CS_LAB);
  EXPECT_TRUE(tav_determine_csd_family(in.get(), lab.get(), &family));
  EXPECT_EQ(family, TAV_CSD_FAMILY_RGB);  // a format without a family
}

}  // namespace

// The converter layer's list append, as this test binary provides it.  The library's own
// append refuses until converter lists exist; this definition stands in its place (the linker
// takes it and pulls nothing else for the name: the library's append is alone in its file).
namespace {
// State shared between tav_add_csd and the test. It is global and outlives each call, so the test
// empties the list for every row and switches refuse off again straight after using it.
struct AddLog {
  std::vector<CsdPointer*> added;
  bool refuse = false;
} g_add;
}  // namespace

// The name, C linkage and parameters must match the library's declaration for the call to end up
// here. The list argument is never touched, and a refusal records nothing. Recorded pointers are
// not freed here, so the test has to do it.
extern "C" bool tav_add_csd(tav_cticket*, tav_csd_list*, CsdPointer* csd, void*) {
  if (g_add.refuse) return false;
  g_add.added.push_back(csd);
  return true;
}

namespace {

// The function under test swaps a profile CSD for a newly allocated one that states only its
// colour space, and hands that to the list. Each row is run twice, once with the list accepting
// and once refusing, except that the failing rows stop after the first call.
TEST_F(Validate, IgnoringColorimetryReplacesProfileCsdsByTheirFormat) {
  tav_cticket t{};
  t.instance = in.get();
  t.allocator = in.alloc();
  // The ticket gets an error record of its own, apart from in.err, and the expected failure
  // messages are read from this one.
  TER_Instance terr;
  TER_init(&terr, in.mem, in.log, 106, 2, "TAV - ");
  t.err = &terr;
  // Not a real list, only a recognisable non-null value. It works because the pointer is merely
  // passed on to tav_add_csd above, which does not look at it.
  auto* list = reinterpret_cast<tav_csd_list*>(0x10);
  const std::vector<unsigned char> srgb = tav_test_file_bytes(tav_test_fixture_path(TAV_FIXTURE_SRGB));
  std::vector<unsigned char> hsv = srgb;
  // Bytes 16 to 19 of an ICC header hold the colour space signature, four characters including the
  // trailing blank. The profile still opens, but HSV has no counterpart among the replacement
  // types, which is a different failure from the missing file's unknown format.
  std::memcpy(hsv.data() + 16, "HSV ", 4);

  const struct {
    const char* what;
    const char* path;
    std::vector<unsigned char>* bytes;
    uint32_t type, tnc;
    int32_t an;
    uint8_t channels;
    const char* failure;
  } cases[] = {
      {"sRGB", tav_test_fixture_path(TAV_FIXTURE_SRGB), nullptr, TAV_CSD_TYPE_NONCOLORIMETRIC, TAV_CSD_TNC_RGB, 0, 3,
       nullptr},
      {"gray", tav_test_fixture_path(TAV_FIXTURE_GRAY), nullptr, TAV_CSD_TYPE_NONCOLORIMETRIC, TAV_CSD_TNC_GRAY, 0, 1,
       nullptr},
      {"CMYK", tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK), nullptr, TAV_CSD_TYPE_NONCOLORIMETRIC, TAV_CSD_TNC_CMYK,
       0, 4, nullptr},
      {"Lab", tav_test_fixture_path(TAV_FIXTURE_CRAYONS), nullptr, TAV_CSD_TYPE_ANALYTICAL, 0, TAV_AN_CS_LAB, 3,
       nullptr},
      {"HSV", nullptr, &hsv, 0, 0, 0, 0, "Csd can't be changed from colorimetric to noncolorimetric."},
      {"missing", "/nonexistent/p.icc", nullptr, 0, 0, 0, 0, "CSD has an unknown colour space format."},
  };
  for (const auto& c : cases) {
    // A row with neither a path nor bytes is one whose fixture is unavailable, and it is skipped.
    if (!c.path && !c.bytes) continue;
    SCOPED_TRACE(c.what);
    TestCsd src;
    if (c.bytes) {
      src.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
      src.d.csd_ProfileSize = uint32_t(c.bytes->size());
      src.p.cp_ProfileBuffer = c.bytes->data();
    } else {
      file_csd(src, c.path);
    }
    CsdPointer* csd = src.get();
    // Blocks are counted against this starting value, so anything already live before the call
    // does not disturb the check.
    const int64_t base = in.live();
    g_add.added.clear();
    TER_error_clear(&terr);
    const bool ok = tav_ignore_colorimetric_csd_process(&t, list, &csd);
    if (c.failure) {
      EXPECT_FALSE(ok);
      // The pointer is both input and output, so on failure it must still be the caller's CSD.
      EXPECT_EQ(csd, src.get());
      EXPECT_NE(std::string(TER_error_message(&terr)).find(c.failure), std::string::npos) << TER_error_message(&terr);
      EXPECT_EQ(in.live(), base);
      continue;
    }
    ASSERT_TRUE(ok);
    ASSERT_NE(csd, src.get());
    ASSERT_EQ(g_add.added.size(), 1u);
    EXPECT_EQ(g_add.added[0], csd);
    EXPECT_EQ(csd->cp_Csd->csd_Type, c.type);
    EXPECT_EQ(csd->cp_Csd->csd_NumBaseChans, c.channels);
    // The replacement arrives already marked as validated.
    EXPECT_TRUE(csd->cp_Format & TAV_CSD_VALIDATED);
    if (c.type == TAV_CSD_TYPE_NONCOLORIMETRIC) {
      EXPECT_EQ(csd->cp_Csd->csd_TncFormat, c.tnc);
    } else {
      EXPECT_EQ(csd->cp_Csd->csd_AnalyticalCs.tav_an_cs_type, c.an);
      // The Lab replacement brings its own white point and range: 1.08905 and -128 here, where
      // make_analytical would give 0.82491 and -100.
      EXPECT_FLOAT_EQ(csd->cp_Csd->csd_AnalyticalCs.white[2], 1.08905f);
      EXPECT_FLOAT_EQ(csd->cp_Csd->csd_AnalyticalCs.a_min, -128.0f);
    }
    // The list owns the two blocks; free them as it would.
    tav_memory_free(in.alloc(), in.os, nullptr, in.log, csd->cp_Csd);
    tav_memory_free(in.alloc(), in.os, nullptr, in.log, csd);
    EXPECT_EQ(in.live(), base);

    // A list that refuses the CSD leaves nothing behind and the caller's CSD as it was.
    g_add.refuse = true;
    // csd still holds the address of the block just freed, so it has to be pointed back at the
    // source before the second call.
    csd = src.get();
    EXPECT_FALSE(tav_ignore_colorimetric_csd_process(&t, list, &csd));
    g_add.refuse = false;
    EXPECT_EQ(csd, src.get());
    EXPECT_EQ(in.live(), base);
  }
  TestCsd an;
  tkt::make_analytical(an, TAV_AN_CS_XYZ);
  // An analytical CSD is not a profile, so the call succeeds and leaves the pointer alone.
  CsdPointer* csd = an.get();
  EXPECT_TRUE(tav_ignore_colorimetric_csd_process(&t, list, &csd));
  EXPECT_EQ(csd, an.get());
  EXPECT_EQ(in.over.opens, in.over.closes);
}

}  // namespace
