/* The shared library's dynamic symbol table holds every engine entry point in its
 * form: plain names, and the platform's C++ symbols for the three context-only
 * entries (whose plain names must not appear). */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "kcs/kcs_api.h"

extern "C" const unsigned kcs_c_visible_entry_count;

namespace {

std::set<std::string> dynamic_symbols() {
  std::set<std::string> names;
  const std::string cmd = std::string(TAV_NM) + " -D --defined-only --format=posix '" + TAV_SHARED_LIBRARY + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    const size_t sp = s.find(' ');
    if (sp != std::string::npos && sp + 1 < s.size() && s[sp + 1] == 'T') names.insert(s.substr(0, sp));
  }
  pclose(p);
  return names;
}

/* Itanium C++ ABI encodings (return type not encoded; the struct tag is). */
const char* const kMangled[][2] = {
    {"KCS_MatchDeviceToColorimetricColors", "_Z35KCS_MatchDeviceToColorimetricColorsPjPhP12kcsExColor16S2_j"},
    {"KCS_MatchColorimetricToDeviceColors", "_Z35KCS_MatchColorimetricToDeviceColorsPjPhP12kcsExColor16S2_j"},
    {"KCS_CheckColorimetricToDeviceColors", "_Z35KCS_CheckColorimetricToDeviceColorsPjPhP12kcsExColor16S0_j"},
};

TEST(KcsSymbols, EveryEntryIsExportedInItsForm) {
  const std::set<std::string> syms = dynamic_symbols();
  ASSERT_FALSE(syms.empty()) << "could not read the dynamic symbols of " << TAV_SHARED_LIBRARY;

  std::set<std::string> plain;
#define KCS_PLAIN_(N, P, A, L) KCS_PLAIN_##L##_(N)
#define KCS_PLAIN_C_(N) plain.insert(#N);
#define KCS_PLAIN_CXX_(N)
  KCS_FOR_EACH_ENTRY(KCS_PLAIN_)
  plain.insert("KCSGSetKLVXSModule");
  EXPECT_EQ(221u - 3u + 1u, plain.size());
  for (const std::string& n : plain) EXPECT_TRUE(syms.count(n)) << n << " is not exported";

  for (const auto& m : kMangled) {
    EXPECT_TRUE(syms.count(m[1])) << m[1] << " is not exported";
    EXPECT_FALSE(syms.count(m[0])) << m[0] << " must be exported only under its C++ symbol";
  }

  /* No other engine-named plain symbol leaks out. */
  for (const std::string& s : syms) {
    if (s.rfind("KCS", 0) == 0) {
      EXPECT_TRUE(plain.count(s)) << "unexpected export " << s;
    }
  }

  EXPECT_EQ(plain.size(), kcs_c_visible_entry_count) << "C sees the plain-named entries";
}

}  // namespace
