// The profiles the tests write with LittleCMS, written once for a whole test binary into a
// folder of its own, which goes when the binary ends.
#ifndef WRITTEN_PROFILES_H
#define WRITTEN_PROFILES_H

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "test_profiles.h"

namespace tkt {

inline const tav_test_profile_set& written() {
  // Plain storage: the exit handler runs after function-local objects are gone.
  static char dir[] = "/tmp/tav_ticket_test_XXXXXX";
  static tav_test_profile_set set = [] {
    tav_test_profile_set s{};
    if (!mkdtemp(dir)) {
      std::fprintf(stderr, "cannot make a temporary folder\n");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    if (!tav_test_write_profiles(dir, &s)) {
      std::fprintf(stderr, "cannot write the test profiles\n");
      std::abort();
    }
    return s;
  }();
  return set;
}

}  // namespace tkt

#endif
