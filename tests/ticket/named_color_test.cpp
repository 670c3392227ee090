// Named colours of a colour ticket over the real engine: the named-colour profile list with the
// prefix and suffix of each profile, and the look-up of a name in the first, the second or no
// profile.  The oracle is LittleCMS reading the same profiles: the colord-data named-colour
// profiles and the ones the tests write.

#include <lcms2.h>

#include <string>
#include <vector>

#include "tav-cticket/tav_cticket_ops.h"
#include "ticket_fixture.h"
#include "written_profiles.h"

using tkt::Instance;
using tkt::message;

namespace {

using tkt::written;

const char* crayons() { return tav_test_fixture_path(TAV_FIXTURE_CRAYONS); }
const char* x11() { return tav_test_fixture_path(TAV_FIXTURE_X11_COLORS); }

// One colour of a named-colour profile as LittleCMS reads it.
struct LcmsColor {
  std::string root, prefix, suffix;
  cmsUInt16Number pcs[3] = {};
  cmsUInt16Number device[cmsMAXCHANNELS] = {};
  cmsUInt32Number device_count = 0;
};

LcmsColor lcms_color(const char* path, cmsUInt32Number index) {
  LcmsColor c;
  cmsHPROFILE h = cmsOpenProfileFromFile(path, "r");
  EXPECT_NE(h, nullptr) << path;
  if (!h) return c;
  auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(h, cmsSigNamedColor2Tag));
  char root[256] = {}, prefix[33] = {}, suffix[33] = {};
  EXPECT_TRUE(list && cmsNamedColorInfo(list, index, root, prefix, suffix, c.pcs, c.device)) << path;
  c.root = root;
  c.prefix = prefix;
  c.suffix = suffix;
  c.device_count = cmsChannelsOf(cmsGetColorSpace(h));
  cmsCloseProfile(h);
  return c;
}

// What LittleCMS gives as prefix or suffix, without the white space around it.
std::string trimmed(std::string s) {
  const char* ws = " \t\n\v\f\r";
  s.erase(0, s.find_first_not_of(ws) == std::string::npos ? s.size() : s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

struct NamedTicket {
  Instance in{true, true};
  tkt::Spaces s;
  tav_cticket* t = nullptr;
  NamedTicket() {
    EXPECT_TRUE(in.engine) << "the engine bundle is part of the build";
    EXPECT_TRUE(tkt::make_ticket(in, s, &t));
  }
  ~NamedTicket() {
    EXPECT_TRUE(tav_cticket_release(t));
    EXPECT_EQ(in.live(), 0);
    EXPECT_EQ(in.over.opens, in.over.closes);
  }
  bool add(std::vector<const char*> paths) {
    std::vector<char*> p;
    for (const char* q : paths) p.push_back(const_cast<char*>(q));
    std::vector<uint8_t> use(paths.size(), 1);
    return tav_cticket_set_named_color_profiles(t, uint32_t(p.size()), p.data(), use.data());
  }
  // Looks a name up; the engine calls it made are counted from zero.
  bool find(const char* name, uint8_t* found) {
    in.over.named_calls = in.over.named_wide_calls = 0;
    in.over.opens = in.over.closes = 0;
    return tav_cticket_find_named_color(t, name, found, 0);
  }
};

void expect_values(const Instance& in, const LcmsColor& want) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in.over.last_pcs.ch[i], want.pcs[i]) << "PCS " << i;
  for (cmsUInt32Number i = 0; i < want.device_count; ++i) EXPECT_EQ(in.over.last_dev.ch[i], want.device[i]) << i;
}

TEST(NamedProfiles, PrefixAndSuffixOfEachProfile) {
  NamedTicket n;
  ASSERT_TRUE(n.add({written().named_cmyk, crayons()})) << message(n.t->err);
  ASSERT_TRUE(n.add({x11(), written().named_6clr})) << message(n.t->err);
  ASSERT_EQ(n.t->named_profile_count, 4u);
  const char* paths[] = {written().named_cmyk, crayons(), x11(), written().named_6clr};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_STREQ(n.t->named_profile_paths[i], paths[i]);
    const LcmsColor c = lcms_color(paths[i], 0);
    EXPECT_EQ(n.t->named_profile_info[i].prefix, trimmed(c.prefix));
    EXPECT_EQ(n.t->named_profile_info[i].suffix, trimmed(c.suffix));
  }
  EXPECT_STREQ(n.t->named_profile_info[0].prefix, "Alpha");
  EXPECT_STREQ(n.t->named_profile_info[3].suffix, "");
  // Count 0 empties the list.
  ASSERT_TRUE(tav_cticket_set_named_color_profiles(n.t, 0, nullptr, nullptr));
  EXPECT_EQ(n.t->named_profile_count, 0u);
  EXPECT_EQ(n.t->named_profile_paths, nullptr);
  EXPECT_EQ(n.t->named_profile_info, nullptr);
}

TEST(NamedProfiles, AProfileWithoutNamedColoursLeavesTheListAsItWas) {
  NamedTicket n;
  ASSERT_TRUE(n.add({written().named_cmyk}));
  char** paths = n.t->named_profile_paths;
  tav_named_profile_info* info = n.t->named_profile_info;
  const int64_t live = n.in.live();
  EXPECT_FALSE(n.add({crayons(), tav_test_fixture_path(TAV_FIXTURE_SRGB), x11()}));
  EXPECT_NE(message(n.t->err).find("New named profile number 2 was invalid."), std::string::npos) << message(n.t->err);
  EXPECT_EQ(n.t->err->result[1], 3u);
  EXPECT_EQ(n.t->named_profile_count, 1u);
  EXPECT_EQ(n.t->named_profile_paths, paths);
  EXPECT_EQ(n.t->named_profile_info, info);
  EXPECT_EQ(n.in.live(), live);
}

TEST(FindNamedColor, FoundInTheFirstTheSecondOrNoProfile) {
  NamedTicket n;
  ASSERT_TRUE(n.add({written().named_cmyk, crayons()}));
  uint8_t found = 9;

  // In the first profile, by its full name: one look-up.
  ASSERT_TRUE(n.find("Alpha Warm Red CV", &found)) << message(n.t->err);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(n.in.over.named_calls, 1);
  EXPECT_EQ(n.in.over.last_name, "Alpha Warm Red CV");
  expect_values(n.in, lcms_color(written().named_cmyk, 0));

  // In the second: the first answers "not in this profile" and the search goes on.
  const LcmsColor crayon = lcms_color(crayons(), 3);
  ASSERT_LT(crayon.root.size(), 32u);
  ASSERT_TRUE(n.find(crayon.root.c_str(), &found)) << message(n.t->err);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(n.in.over.named_calls, 2);
  expect_values(n.in, crayon);

  // In none.
  ASSERT_TRUE(n.find("No Such Colour", &found));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(n.in.over.named_calls, 2);
  EXPECT_EQ(n.in.over.opens, 2);
}

TEST(FindNamedColor, AProfileWithMoreThanFourDeviceChannels) {
  NamedTicket n;
  ASSERT_TRUE(n.add({written().named_6clr, x11()}));
  uint8_t found = 0;
  // Found in the six-channel profile, asked again through the record that holds six values.
  const LcmsColor six = lcms_color(written().named_6clr, 1);
  ASSERT_TRUE(n.find("Beta Six B", &found)) << message(n.t->err);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(n.in.over.named_wide_calls, 1);
  EXPECT_EQ(six.device_count, 6u);
  expect_values(n.in, six);
  // Passed over on the way to the next profile: not a failure.
  const LcmsColor x = lcms_color(x11(), 10);
  ASSERT_TRUE(n.find(x.root.c_str(), &found)) << message(n.t->err);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(n.in.over.named_wide_calls, 1);
  EXPECT_EQ(n.in.over.named_calls, 3);
  expect_values(n.in, x);
}

TEST(FindNamedColor, FailuresAndNamesThatCannotBeInAProfile) {
  NamedTicket n;
  uint8_t found = 9;
  // No profiles: nothing is asked.
  ASSERT_TRUE(n.find("Alpha Warm Red CV", &found));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(n.in.over.opens, 0);

  ASSERT_TRUE(n.add({crayons(), written().named_cmyk}));
  // A name that cannot fit the engine's 32-byte field is in no profile; one of 31 is asked.
  const std::string longest(31, 'x'), too_long(32, 'x');
  ASSERT_TRUE(n.find(too_long.c_str(), &found));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(n.in.over.opens, 0);
  ASSERT_TRUE(n.find(longest.c_str(), &found));
  EXPECT_EQ(n.in.over.named_calls, 2);

  // A profile answering anything but found or not-found stops the search.
  n.in.over.named_answers = {1160};
  EXPECT_FALSE(n.find("Alpha Warm Red CV", &found));
  EXPECT_EQ(found, 0);
  EXPECT_NE(message(n.t->err).find("Failed in KCSGetNamedColorValue:tav-kv/tav-cticket/tav-cticket-usage"),
            std::string::npos)
      << message(n.t->err);
  EXPECT_EQ(TER_error_code(n.t->err), 1u);
  EXPECT_EQ(n.t->err->result[1], 4u);
  n.in.over.named_answers.clear();

  // A profile that does not open.
  n.in.over.open = 1101;
  EXPECT_FALSE(n.find("Alpha Warm Red CV", &found));
  EXPECT_NE(message(n.t->err).find("Can not open named profile"), std::string::npos);
  n.in.over.open = 0;

  // The name and the answer are required.
  EXPECT_FALSE(tav_cticket_find_named_color(n.t, nullptr, &found, 0));
  EXPECT_EQ(n.t->err->result[1], 3u);
  EXPECT_FALSE(tav_cticket_find_named_color(n.t, "Paper", nullptr, 0));
  EXPECT_EQ(n.t->err->result[1], 3u);
}

}  // namespace
