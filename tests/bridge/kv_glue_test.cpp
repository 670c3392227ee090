/* Engine glue: bundle search, module selection and forwarding.
 *
 * The glue is process-wide and cannot be reset, so every scenario runs in a fresh
 * process: the test re-executes this binary with --scenario NAME DIR, where DIR is
 * an empty directory that the scenario fills (its current directory and HOME) and
 * the parent removes afterwards. The fake bundles are built next to this test
 * (FakeFull.cmm with both forms, FakeCtx.cmm with the context form only,
 * FakeGlobal.cmm with the global form only, FakeSelf.cmm linked against the
 * library and defining KCS_OpenProfile alone); a scenario copies their
 * executables into KolvexCMMC.cmm directories where the default search looks. */
#include "engine-bridge/kv_glue.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.h"
#include "kcs/kcs_api.h"
#include "kv_glue_entries.h"

extern char** environ;

namespace fs = std::filesystem;
using kv_glue_test::all_entries;
using kv_glue_test::Arena;
using kv_glue_test::CallResult;
using kv_glue_test::Entry;

namespace {

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                     \
    }                                                                               \
  } while (0)
#define CHECK_OK(expr)                \
  do {                                \
    if (int rc_ = (expr)) return rc_; \
  } while (0)

const char* const kSystemPlace = "/System/Library/ColorSync/CMMs/KolvexCMMC.cmm";
const char* const kLocalPlace = "/Library/ColorSync/CMMs/KolvexCMMC.cmm";

std::string bundle_dir(const char* variant) { return std::string(FAKE_BUNDLE_DIR) + "/" + variant + ".cmm"; }
std::string bundle_exe(const char* variant) { return bundle_dir(variant) + "/Contents/MacOS/" + variant; }

/* Installs the executable of a fake bundle as dir/KolvexCMMC.cmm. */
void install_bundle(const fs::path& dir, const char* variant) {
  fs::path macos = dir / "KolvexCMMC.cmm" / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::copy_file(bundle_exe(variant), macos / "KolvexCMMC", fs::copy_options::overwrite_existing);
}

/* Test access to a loaded fake bundle's record (without loading it). */
struct FakeControl {
  void* handle = nullptr;
  FakeRecord* rec = nullptr;
  FakeSetStatusFn set_status = nullptr;
  explicit FakeControl(const std::string& exe) {
    handle = dlopen(exe.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
      rec = reinterpret_cast<FakeRecordFn>(dlsym(handle, FAKE_RECORD_SYMBOL))();
      set_status = reinterpret_cast<FakeSetStatusFn>(dlsym(handle, FAKE_SET_STATUS_SYMBOL));
    }
  }
  ~FakeControl() {
    if (handle) dlclose(handle);
  }
};

/* The executable of the bundle the glue holds, as reported by the fake through
 * either form; "" when both answer 1250. */
std::string loaded_identity() {
  unsigned char buf[4096] = {0};
  if (KCS_GetSysProfilePath(nullptr, buf, sizeof buf) == kcsErrEngineUnavailable &&
      KCSGetSysProfilePath(buf, sizeof buf) == kcsErrEngineUnavailable)
    return "";
  return reinterpret_cast<char*>(buf);
}

/* Calls every entry; those of the forms in `served` must reach the fake and arrive
 * unchanged with the chosen status back; the others must answer 1250 and leave
 * the fake untouched. */
int check_forwarding(const std::string& exe, bool ctx_served, bool global_served) {
  FakeControl fake(exe);
  CHECK(fake.rec && fake.set_status);
  static Arena arena;
  unsigned seed = 0;
  for (const Entry& e : all_entries()) {
    ++seed;
    const bool served = e.context_form ? ctx_served : global_served;
    const kcsStatus chosen = static_cast<kcsStatus>(3000 + seed);
    fake.set_status(chosen);
    const uint32_t calls_before = fake.rec->calls;
    CallResult r = e.call(seed, arena);
    if (!served) {
      if (r.status != kcsErrEngineUnavailable || fake.rec->calls != calls_before) {
        std::fprintf(stderr, "%s: expected 1250 without reaching the engine, got %d\n", e.name, r.status);
        return 1;
      }
      continue;
    }
    if (r.status != chosen || fake.rec->calls != calls_before + 1 || std::strcmp(fake.rec->name, e.name) != 0 ||
        fake.rec->size != r.expected.size || std::memcmp(fake.rec->bytes, r.expected.bytes, r.expected.size) != 0) {
      std::fprintf(stderr, "%s: status %d (want %d), engine saw '%s' with %u argument bytes (want %u)\n", e.name,
                   r.status, chosen, fake.rec->name, fake.rec->size, r.expected.size);
      return 1;
    }
  }
  return 0;
}

/* ---- Scenarios ------------------------------------------------------------ */

struct Env {
  fs::path dir, cwd, home;
};

int enter(const Env& env, bool set_home = true) {
  CHECK(fs::create_directories(env.cwd));
  fs::create_directories(env.home);
  CHECK(chdir(env.cwd.c_str()) == 0);
  if (set_home)
    setenv("HOME", env.home.c_str(), 1);
  else
    unsetenv("HOME");
  return 0;
}

/* No bundle anywhere: every entry answers 1250 and writes nothing, until a module
 * selection succeeds; after that, selection is refused. */
int scenario_no_bundle(const Env& env) {
  CHECK_OK(enter(env));

  void* handle = reinterpret_cast<void*>(0x5a5a);
  kcsProfileDescriptor desc{};
  CHECK(KCS_OpenProfile(nullptr, &desc, &handle, 1) == kcsErrEngineUnavailable);
  CHECK(handle == reinterpret_cast<void*>(0x5a5a));
  kcsInitInfo info{};
  kcsUserContext uc{};
  unsigned int sentinel = 0;
  unsigned int* ctx = &sentinel;
  CHECK(KCS_Initialize(&info, &uc, &ctx) == kcsErrEngineUnavailable);
  CHECK(ctx == &sentinel);

  /* Every entry, both forms, with its pointers into a sentinel-filled arena. */
  static Arena arena;
  std::memset(arena.bytes, 0xA5, sizeof arena.bytes);
  unsigned seed = 0;
  for (const Entry& e : all_entries()) {
    if (e.call(++seed, arena).status != kcsErrEngineUnavailable) {
      std::fprintf(stderr, "%s did not answer 1250\n", e.name);
      return 1;
    }
  }
  for (unsigned char b : arena.bytes) CHECK(b == 0xA5);

  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeFull").c_str()) == kcsSuccess);
  CHECK(loaded_identity() == bundle_exe("FakeFull"));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeCtx").c_str()) == kcsErrEngineUnavailable);
  CHECK(loaded_identity() == bundle_exe("FakeFull"));
  return 0;
}

/* Default search, one case a process: where bundles lie, and which one is found. */
struct SearchCase {
  const char* name;
  bool cwd_bundle;       /* a working bundle in the current directory */
  const char* cwd_fault; /* or a broken one there: "text" (not a shared object), "noexe", "unresolved" */
  bool home_bundle;      /* a working bundle under $HOME/Library/ColorSync/CMMs */
  const char* home;      /* HOME value: "dir", "dir/" (trailing slash), "" (empty), nullptr (unset) */
  const char* expect;    /* "cwd", "home", or nullptr for no bundle */
};

const SearchCase kSearchCases[] = {
    {"cwd_only", true, nullptr, false, "dir", "cwd"},
    {"home_only", false, nullptr, true, "dir", "home"},
    {"cwd_wins_over_home", true, nullptr, true, "dir", "cwd"},
    {"home_trailing_slash", false, nullptr, true, "dir/", "home"},
    {"home_unset", false, nullptr, true, nullptr, nullptr},
    {"home_empty", false, nullptr, true, "", nullptr},
    {"cwd_not_loadable", false, "text", true, "dir", "home"},
    {"cwd_without_executable", false, "noexe", true, "dir", "home"},
    {"cwd_unresolved_symbol", false, "unresolved", true, "dir", "home"},
    {"nothing", false, nullptr, false, "dir", nullptr},
};

int scenario_search(const Env& env, const SearchCase& c) {
  CHECK_OK(enter(env, c.home != nullptr));
  std::string home;
  if (c.home) {
    home = std::string(c.home) == "dir"    ? env.home.string()
           : std::string(c.home) == "dir/" ? env.home.string() + "/"
                                           : "";
    setenv("HOME", home.c_str(), 1);
  }
  if (c.cwd_bundle) install_bundle(env.cwd, "FakeFull");
  if (c.cwd_fault) {
    fs::path macos = env.cwd / "KolvexCMMC.cmm" / "Contents" / "MacOS";
    fs::create_directories(macos);
    if (std::string(c.cwd_fault) == "text") {
      FILE* f = std::fopen((macos / "KolvexCMMC").c_str(), "w");
      CHECK(f);
      std::fputs("not a shared object\n", f);
      std::fclose(f);
    } else if (std::string(c.cwd_fault) == "unresolved") {
      fs::copy_file(UNRESOLVED_BUNDLE_EXE, macos / "KolvexCMMC");
    }
  }
  fs::path home_place = env.home / "Library/ColorSync/CMMs";
  if (c.home_bundle) {
    fs::create_directories(home_place);
    install_bundle(home_place, "FakeGlobal");
  }

  const std::string got = loaded_identity();
  if (!c.expect) {
    CHECK(got.empty());
    CHECK(KCSOpenProfile(nullptr, nullptr, 1) == kcsErrEngineUnavailable);
    return 0;
  }
  if (std::string(c.expect) == "cwd") {
    CHECK(got == (fs::current_path() / "./KolvexCMMC.cmm/Contents/MacOS/KolvexCMMC").string());
  } else {
    /* HOME and the place's text are joined as they stand: a trailing slash in
     * HOME gives a double slash, and that path is what is loaded. */
    CHECK(got == home + "/Library/ColorSync/CMMs/KolvexCMMC.cmm/Contents/MacOS/KolvexCMMC");
  }
  /* A bundle is held: every selection is refused, whatever it names. */
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeCtx").c_str()) == kcsErrEngineUnavailable);
  CHECK(loaded_identity() == got);
  return 0;
}

/* Selection before any call loads only the named bundle, even with a bundle in
 * the current directory; later selections are refused. */
int scenario_select_first_good(const Env& env) {
  CHECK_OK(enter(env));
  install_bundle(env.cwd, "FakeFull");
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeCtx").c_str()) == kcsSuccess);
  CHECK(loaded_identity() == bundle_exe("FakeCtx"));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeGlobal").c_str()) == kcsErrEngineUnavailable);
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeCtx").c_str()) == kcsErrEngineUnavailable);
  CHECK(KCSGSetKLVXSModule(nullptr) == kcsErrEngineUnavailable);
  CHECK(loaded_identity() == bundle_exe("FakeCtx"));
  return 0;
}

/* A failed first selection leaves the glue without a bundle and without the
 * default search; a later selection that loads still succeeds. */
int scenario_select_first_bad(const Env& env) {
  CHECK_OK(enter(env));
  install_bundle(env.cwd, "FakeFull");
  fs::create_directories(env.dir / "Empty.cmm");
  CHECK(KCSGSetKLVXSModule((env.dir / "Missing.cmm").c_str()) == kcsErrEngineUnavailable);
  CHECK(loaded_identity().empty());
  CHECK(KCSGSetKLVXSModule((env.dir / "Empty.cmm").c_str()) == kcsErrEngineUnavailable);
  CHECK(loaded_identity().empty());
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeFull").c_str()) == kcsSuccess);
  CHECK(loaded_identity() == bundle_exe("FakeFull"));
  return 0;
}

/* A NULL selection creates nothing: the next entry call runs the default search. */
int scenario_select_null_first(const Env& env) {
  CHECK_OK(enter(env));
  install_bundle(env.cwd, "FakeFull");
  CHECK(KCSGSetKLVXSModule(nullptr) == kcsErrEngineUnavailable);
  CHECK(loaded_identity() == (fs::current_path() / "./KolvexCMMC.cmm/Contents/MacOS/KolvexCMMC").string());
  return 0;
}

/* Selection with a relative path is taken from the current directory. */
int scenario_select_relative(const Env& env) {
  CHECK_OK(enter(env));
  fs::create_directories(env.cwd / "sub");
  install_bundle(env.cwd / "sub", "FakeFull");
  CHECK(KCSGSetKLVXSModule("sub/KolvexCMMC.cmm") == kcsSuccess);
  CHECK(loaded_identity() == (env.cwd / "sub/KolvexCMMC.cmm/Contents/MacOS/KolvexCMMC").string());
  return 0;
}

/* Every entry of both forms arrives unchanged, with the engine's status back. */
int scenario_forward_full(const Env& env) {
  CHECK_OK(enter(env));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeFull").c_str()) == kcsSuccess);
  CHECK_OK(check_forwarding(bundle_exe("FakeFull"), true, true));

  /* The same, spelled out for the by-value records of the illuminant entries. */
  FakeControl fake(bundle_exe("FakeFull"));
  fake.set_status(7);
  unsigned int ctx_word = 0;
  const kcsXYZfColor white{0.9642f, 1.0f, 0.8249f};
  CHECK(KCS_SetPrivateIlluminantInfo(&ctx_word, &ctx_word, white, 2, -1) == 7);
  struct {
    kcsEngineCtx ctx;
    void* handle;
    kcsXYZfColor white;
    kcsLampGroup lamp;
    int last;
  } __attribute__((packed)) seen;
  CHECK(fake.rec->size == sizeof seen);
  std::memcpy(&seen, fake.rec->bytes, sizeof seen);
  CHECK(seen.ctx == &ctx_word && seen.handle == &ctx_word);
  CHECK(seen.white.X == 0.9642f && seen.white.Y == 1.0f && seen.white.Z == 0.8249f);
  CHECK(seen.lamp == 2 && seen.last == -1);

  CHECK(KCSSetPrivateIlluminantInfoWithColorTemp(&ctx_word, 5003, 0.75f, 1, -1) == 7);
  struct {
    void* handle;
    unsigned int temp;
    float luminance;
    kcsLampGroup lamp;
    int last;
  } __attribute__((packed)) seen2;
  CHECK(fake.rec->size == sizeof seen2 && std::strcmp(fake.rec->name, "KCSSetPrivateIlluminantInfoWithColorTemp") == 0);
  std::memcpy(&seen2, fake.rec->bytes, sizeof seen2);
  CHECK(seen2.temp == 5003 && seen2.luminance == 0.75f && seen2.lamp == 1 && seen2.last == -1);
  return 0;
}

/* A bundle that lacks one form answers 1250 for that form only. */
int scenario_forward_ctx_only(const Env& env) {
  CHECK_OK(enter(env));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeCtx").c_str()) == kcsSuccess);
  return check_forwarding(bundle_exe("FakeCtx"), true, false);
}

int scenario_forward_global_only(const Env& env) {
  CHECK_OK(enter(env));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeGlobal").c_str()) == kcsSuccess);
  return check_forwarding(bundle_exe("FakeGlobal"), false, true);
}

/* The bundle depends on the library, so its lookups of names it lacks find the
 * library's own forwarders: those count as missing (no endless recursion). */
int scenario_self_resolution(const Env& env) {
  CHECK_OK(enter(env));
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeSelf").c_str()) == kcsSuccess);
  FakeControl fake(bundle_exe("FakeSelf"));
  CHECK(fake.rec);
  fake.set_status(42);
  void* handle = nullptr;
  CHECK(KCS_OpenProfile(nullptr, nullptr, &handle, 1) == 42);
  CHECK(KCSOpenProfile(nullptr, &handle, 1) == kcsErrEngineUnavailable);
  CHECK(KCS_CloseProfile(nullptr, nullptr) == kcsErrEngineUnavailable);
  CHECK(KCSEnableHiddenAPI() == kcsErrEngineUnavailable);
  CHECK(fake.rec->calls == 1);
  return 0;
}

/* At exit the glue drops the bundle before unloading it: an exit handler that
 * runs after the glue's destructor gets 1250, and the executable is gone. */
std::string g_exit_exe;
void exit_probe() {
  if (KVGlue::GetInstance(nullptr)->isLoaded()) {
    std::fprintf(stderr, "the glue still holds a bundle after its destructor\n");
    _exit(4);
  }
  const kcsStatus st = KCS_OpenProfile(nullptr, nullptr, nullptr, 1);
  void* still = dlopen(g_exit_exe.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (st != kcsErrEngineUnavailable) {
    std::fprintf(stderr, "entry called during exit answered %d\n", st);
    _exit(2);
  }
  if (still) {
    std::fprintf(stderr, "bundle still loaded after the glue's destructor\n");
    _exit(3);
  }
  _exit(0);
}

int scenario_exit(const Env& env) {
  CHECK_OK(enter(env));
  g_exit_exe = bundle_exe("FakeFull");
  std::atexit(exit_probe); /* registered before the glue exists: runs after its destructor */
  CHECK(KCSGSetKLVXSModule(bundle_dir("FakeFull").c_str()) == kcsSuccess);
  CHECK(KCS_OpenProfile(nullptr, nullptr, nullptr, 1) == kcsSuccess);
  CHECK(KVGlue::GetInstance(nullptr)->isLoaded() == 0xFFFFFFFFu);
  std::exit(1); /* exit_probe decides the status */
}

/* Selections racing each other and forwarded calls: exactly one selection wins. */
int scenario_concurrent_selection(const Env& env) {
  CHECK_OK(enter(env));
  std::atomic<int> wins{0}, bad{0};
  std::vector<std::thread> threads;
  const std::string full = bundle_dir("FakeFull"), ctx = bundle_dir("FakeCtx");
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        if (KCSGSetKLVXSModule((i % 4 == 0 ? full : ctx).c_str()) == kcsSuccess) ++wins;
      } else {
        for (int k = 0; k < 200; ++k) {
          kcsStatus st = KCS_CloseProfile(nullptr, nullptr);
          if (st != kcsSuccess && st != kcsErrEngineUnavailable) ++bad;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  CHECK(wins == 1);
  CHECK(bad == 0);
  const std::string got = loaded_identity();
  CHECK(got == bundle_exe("FakeFull") || got == bundle_exe("FakeCtx"));
  return 0;
}

/* The real engine bundle, selected the way start-up selects it, answers through
 * the library while the library's own entry points are in the global scope. */
int scenario_real_engine(const Env& env) {
  CHECK_OK(enter(env));
  const char* const srgb = "/usr/share/color/icc/sRGB.icc";
  CHECK(fs::exists(std::string(TAV_TEST_ENGINE_BUNDLE) + "/Contents/MacOS/KolvexCMMC"));
  CHECK(fs::exists(srgb)); /* icc-profiles-free, which make test installs */
  CHECK(KCSGSetKLVXSModule(TAV_TEST_ENGINE_BUNDLE) == kcsSuccess);
  kcsInitInfo info{};
  info.apiVersion = KCS_API_VERSION;
  kcsUserContext uc{};
  unsigned int* ctx = nullptr;
  CHECK(KCS_Initialize(&info, &uc, &ctx) == kcsSuccess && ctx);
  kcsProfileDescriptor desc{};
  desc.version = KCS_PROFILE_DESCRIPTOR_VERSION;
  desc.kind = kcsProfileLocationPath;
  std::strncpy(desc.location.path, srgb, sizeof desc.location.path - 1);
  desc.apiVersion = KCS_API_VERSION;
  void* handle = nullptr;
  CHECK(KCS_OpenProfile(ctx, &desc, &handle, 1) == kcsSuccess && handle);
  kcsProfileInfo pi{};
  CHECK(KCS_GetProfileInfo(ctx, handle, &pi) == kcsSuccess);
  CHECK(pi.dataColorSpace == 0x52474220u); /* 'RGB ' */
  CHECK(KCS_CloseProfile(ctx, handle) == kcsSuccess);
  CHECK(KCS_Terminate(ctx) == kcsSuccess);
  /* The global forms reach the engine's one process-wide context. */
  CHECK(KCSOpenProfile(&desc, &handle, 1) == kcsErrInternal); /* none yet */
  CHECK(KCSInitialize(&info) == kcsSuccess);
  handle = nullptr;
  CHECK(KCSOpenProfile(&desc, &handle, 1) == kcsSuccess && handle);
  CHECK(KCSGetProfileInfo(handle, &pi) == kcsSuccess && pi.dataColorSpace == 0x52474220u);
  CHECK(KCSCloseProfile(handle) == kcsSuccess);
  CHECK(KCSTerminate() == kcsSuccess);
  return 0;
}

using Scenario = std::function<int(const Env&)>;

std::map<std::string, Scenario> scenarios() {
  std::map<std::string, Scenario> m = {
      {"no_bundle", scenario_no_bundle},
      {"select_first_good", scenario_select_first_good},
      {"select_first_bad", scenario_select_first_bad},
      {"select_null_first", scenario_select_null_first},
      {"select_relative", scenario_select_relative},
      {"forward_full", scenario_forward_full},
      {"forward_ctx_only", scenario_forward_ctx_only},
      {"forward_global_only", scenario_forward_global_only},
      {"self_resolution", scenario_self_resolution},
      {"exit", scenario_exit},
      {"concurrent_selection", scenario_concurrent_selection},
      {"real_engine", scenario_real_engine},
  };
  for (const SearchCase& c : kSearchCases)
    m[std::string("search_") + c.name] = [&c](const Env& env) { return scenario_search(env, c); };
  return m;
}

/* Runs one scenario in a new process of this binary; its exit status. */
int spawn_scenario(const std::string& name) {
  char tmpl[] = "/tmp/kv_glue_test.XXXXXX";
  if (!mkdtemp(tmpl)) return -1;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--scenario", name, tmpl};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int result = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    /* A forwarder that calls itself loops for ever (the call is a tail call):
     * give up on a scenario after a generous bound. */
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 10) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0) break;
      if (waited_ms >= 60000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result = 124;
        break;
      }
      usleep(10000);
    }
  }
  fs::remove_all(tmpl);
  return result;
}

bool default_places_absent() { return !fs::exists(kSystemPlace) && !fs::exists(kLocalPlace); }

class GlueScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(GlueScenario, RunsInItsOwnProcess) {
  if (!default_places_absent()) GTEST_SKIP() << "an engine bundle is installed at a system place";
  EXPECT_EQ(0, spawn_scenario(GetParam()));
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> v;
  for (auto& kv : scenarios()) v.push_back(kv.first);
  return v;
}

INSTANTIATE_TEST_SUITE_P(KVGlue, GlueScenario, ::testing::ValuesIn(scenario_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--scenario") == 0) {
    auto all = scenarios();
    auto it = all.find(argv[2]);
    if (it == all.end()) return 99;
    Env env{argv[3], fs::path(argv[3]) / "cwd", fs::path(argv[3]) / "home"};
    const int rc = it->second(env);
    std::fflush(nullptr);
    _exit(rc); /* the glue's exit-time unloading is checked by its own scenario */
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
