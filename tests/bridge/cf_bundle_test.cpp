/* The bundle layer over dlopen. */
#include "cf/cf_bundle.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Drives the bundle layer in the order a caller uses it: string, URL, bundle, load, look-up,
// release. Ready-made bundles under CF_TEST_BUNDLE_DIR supply the executables, and cases that need
// other names or contents are put together in a temporary directory. Whether an executable is
// really mapped is asked of dlopen and dlsym directly, not of the layer under test. A look-up is
// expected to succeed only while the bundle is loaded.
const std::string kProbeDir = std::string(CF_TEST_BUNDLE_DIR) + "/CfProbe.cmm";
const std::string kUnresolvedDir = std::string(CF_TEST_BUNDLE_DIR) + "/CfUnresolved.cmm";

/* createBundle's chain: path -> string -> URL -> bundle, NULL on the first failure. */
CFBundleRef bundle_at(const std::string& path) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingMacRoman);
  if (!s) return nullptr;
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, 1);
  // Each create call hands its caller a reference, so every link is released once the next one has
  // been made. The bundle's own reference passes to the caller of bundle_at.
  CFRelease(s);
  if (!url) return nullptr;
  CFBundleRef b = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  return b;
}

using AnswerFn = int (*)();

// Gives each test a fresh directory and undoes any change of the working directory.
class TempDir : public ::testing::Test {
 protected:
  fs::path dir;
  fs::path old_cwd;
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char tmpl[] = "/tmp/cf_bundle_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    old_cwd = fs::current_path();
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back for later tests, and
    // before dir is deleted.
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  /* Copies the probe bundle's executable into dir/<bundle>/Contents/MacOS/<exe>. */
  fs::path install_probe(const std::string& bundle, const std::string& exe) {
    fs::path macos = dir / bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    // The copy is a separate file, so the loader maps it apart from the original, and a copy's
    // load state says nothing about other tests' bundles.
    fs::copy_file(kProbeDir + "/Contents/MacOS/CfProbe", macos / exe);
    return dir / bundle;
  }
};

TEST(CfBundle, LoadsAndFindsAnExportedFunction) {
  CFBundleRef b = bundle_at(kProbeDir);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer"))) << "not loaded yet";
  ASSERT_TRUE(CFBundleLoadExecutable(b));
  auto fn = reinterpret_cast<AnswerFn>(CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer")));
  ASSERT_NE(nullptr, fn);
  EXPECT_EQ(42, fn());
  EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_no_such_name")));
  // One letter short of the real name: a look-up must compare whole names, not prefixes.
  EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answe")));

  /* Loaded locally: the bundle's names stay out of the global scope. */
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "cf_probe_answer"));

  const std::string exe = kProbeDir + "/Contents/MacOS/CfProbe";
  EXPECT_EQ(exe, cf_bundle_executable_path(b));
  CFBundleUnloadExecutable(b);
  // RTLD_NOLOAD never loads anything; it returns a handle only if the object is still mapped, so
  // null shows that the unload reached the loader.
  EXPECT_EQ(nullptr, dlopen(exe.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "unloaded";
  EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer")));
  CFRelease(b);
}

TEST_F(TempDir, WhatIsNotABundle) {
  /* No directory at all, or a plain file: no bundle. */
  EXPECT_EQ(nullptr, bundle_at((dir / "Missing.cmm").string()));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line looks at it.
  std::ofstream(dir / "File.cmm") << "x";
  EXPECT_EQ(nullptr, bundle_at((dir / "File.cmm").string()));

  struct Case {
    const char* what;
    // Receives the bundle's Contents/MacOS directory, already created and still empty.
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"directory without an executable", [](const fs::path&) {}},
      {"executable that is not a shared object",
       [](const fs::path& macos) { std::ofstream(macos / "Broken") << "#!/bin/sh\n"; }},
      {"executable under another name",
       [](const fs::path& macos) { fs::copy_file(kProbeDir + "/Contents/MacOS/CfProbe", macos / "CfProbe"); }},
      {"executable that is a directory", [](const fs::path& macos) { fs::create_directory(macos / "Broken"); }},
      {"shared object with an unresolved symbol",
       [](const fs::path& macos) { fs::copy_file(kUnresolvedDir + "/Contents/MacOS/CfUnresolved", macos / "Broken"); }},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A numbered parent keeps the cases apart while each bundle is still called Broken.cmm, so the
    // executable looked for is b0/Broken.cmm/Contents/MacOS/Broken, then b1/... and so on.
    fs::path bundle = dir / ("b" + std::to_string(i++)) / "Broken.cmm";
    fs::create_directories(bundle / "Contents" / "MacOS");
    c.make(bundle / "Contents" / "MacOS");
    CFBundleRef b = bundle_at(bundle.string());
    ASSERT_NE(nullptr, b) << c.what << ": the directory is a bundle";
    // Creating the bundle succeeds in all of these cases; the fault must surface here, and the
    // failed load must leave nothing to look up.
    EXPECT_FALSE(CFBundleLoadExecutable(b)) << c.what;
    EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer"))) << c.what;
    CFRelease(b);
  }
}

TEST_F(TempDir, PathsAsGiven) {
  /* The executable's name is the directory's name without its last extension;
   * path bytes (here UTF-8) reach the file system unchanged. */
  struct Case {
    // path_suffix is added only to the path handed to the layer: trailing slashes must not turn
    // the bundle's name into an empty one. The first case splits its literals after \xBC because
    // the f that follows would be read as another hex digit.
    std::string bundle, exe, path_suffix;
  } cases[] = {
      {"Pr\xC3\xBC"
       "f.cmm",
       "Pr\xC3\xBC"
       "f",
       ""},
      {"Two.dots.cmm", "Two.dots", ""},
      {"NoExtension", "NoExtension", ""},
      {"Slash.cmm", "Slash", "/"},
      {"Slashes.cmm", "Slashes", "//"},
  };
  for (const Case& c : cases) {
    fs::path bundle = install_probe(c.bundle, c.exe);
    CFBundleRef b = bundle_at(bundle.string() + c.path_suffix);
    ASSERT_NE(nullptr, b) << c.bundle;
    ASSERT_TRUE(CFBundleLoadExecutable(b)) << c.bundle;
    auto fn = reinterpret_cast<AnswerFn>(CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer")));
    ASSERT_NE(nullptr, fn) << c.bundle;
    EXPECT_EQ(42, fn());
    CFRelease(b); /* the last reference also unloads */
    // The bundle is gone by now, so the executable's path is put together from the case itself.
    EXPECT_EQ(nullptr, dlopen((bundle / "Contents/MacOS" / c.exe).c_str(), RTLD_NOW | RTLD_NOLOAD)) << c.bundle;
  }
}

TEST_F(TempDir, RelativePathIsResolvedWhenTheURLIsMade) {
  install_probe("Rel.cmm", "Rel");
  fs::current_path(dir);
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "./Rel.cmm", kCFStringEncodingMacRoman);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, 1);
  CFRelease(s);
  ASSERT_NE(nullptr, url);
  fs::current_path("/"); /* moving away afterwards changes nothing */
  CFBundleRef b = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(CFBundleLoadExecutable(b));
  EXPECT_NE(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer")));
  CFRelease(b);
}

TEST(CfBundle, ObjectsAndNulls) {
  EXPECT_EQ(nullptr, CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingMacRoman));
  EXPECT_EQ(nullptr, CFURLCreateWithFileSystemPath(kCFAllocatorDefault, nullptr, kCFURLPOSIXPathStyle, 1));
  EXPECT_EQ(nullptr, CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR(""), kCFURLPOSIXPathStyle, 1));
  EXPECT_EQ(nullptr, CFBundleCreate(kCFAllocatorDefault, nullptr));
  EXPECT_FALSE(CFBundleLoadExecutable(nullptr));
  EXPECT_EQ(nullptr, CFBundleGetFunctionPointerForName(nullptr, CFSTR("x")));
  // This call and the next have no result to check; they pass by returning.
  CFBundleUnloadExecutable(nullptr);
  CFRelease(nullptr);

  /* A retained bundle stays loaded until its last reference goes. */
  CFBundleRef b = bundle_at(kProbeDir);
  ASSERT_NE(nullptr, b);
  ASSERT_TRUE(CFBundleLoadExecutable(b));
  EXPECT_TRUE(CFBundleLoadExecutable(b)) << "loading twice is harmless";
  // The count goes to two and back to one, so the look-up below still has a loaded bundle; the
  // release after it drops the last reference.
  CFRetain(b);
  CFRelease(b);
  EXPECT_NE(nullptr, CFBundleGetFunctionPointerForName(b, CFSTR("cf_probe_answer")));
  CFRelease(b);

  /* Constant strings ignore reference counting. */
  CFStringRef k = CFSTR("constant");
  CFRetain(k);
  CFRelease(k);
  // One release more than there were retains, which would use up the last reference of an ordinary
  // counted object.
  CFRelease(k);
}

}  // namespace
