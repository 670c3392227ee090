// The engine table's wrappers, the memory guards and the engine host callbacks, on an
// instance assembled here (no engine is loaded in this process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "instance_support.h"
#include "tav-if/tav_external.h"
#include "tav-if/tav_instance.h"
#include "tav-util/tav_memory.h"

using namespace tav_test;

namespace {

// An instance with the fields the callbacks and guards read: memory, allocator semaphore,
// services object, error record, log stream and the stream map.
struct ManualInstance {
  CountingMemory mem;
  ScriptedOs os;
  CapturingLog log;
  TER_Instance err{};
  tav_instance inst{};

  ManualInstance() {
    TER_init(&err, mem.ctx(), nullptr, 106, 2, "TAV - ");
    inst.allocator.memory = mem.ctx();
    inst.os = os.os();
    EXPECT_EQ(os.os()->ops->sem_create(os.os(), "TAV_ALLOC_SEM", &inst.allocator.alloc_sem, 1, 1), TOS_SEM_RES_SUCCESS);
    inst.err = &err;
    inst.log = log.stream();
    TUT_map_create(&inst.seek_fwd_only_accessor_cache);
    pthread_mutex_init(&inst.stream_map_lock, nullptr);
    tav_set_kv_log_functions(&inst);
  }
  ~ManualInstance() {
    empty_map();
    pthread_mutex_destroy(&inst.stream_map_lock);
    os.os()->ops->sem_destroy(os.os(), inst.allocator.alloc_sem);
  }
  void empty_map() {
    TUT_map_empty(&inst.seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, &inst);
  }
  size_t map_entries() { return TUT_map_count(&inst.seek_fwd_only_accessor_cache); }
  void* open(kcsProfileDescriptor* d, const char* mode = "rb") { return tav_fopen_wrapper(nullptr, &inst, d, mode); }
  int close(void* h) { return tav_fclose_wrapper(nullptr, &inst, h); }
};

// A profile-like block: big-endian size field, then a recognisable pattern.
std::vector<unsigned char> profile_bytes(uint32_t declared, size_t actual) {
  std::vector<unsigned char> b(actual);
  for (size_t i = 0; i < actual; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  if (actual >= 4) {
    b[0] = declared >> 24;
    b[1] = declared >> 16;
    b[2] = declared >> 8;
    b[3] = declared;
  }
  return b;
}

std::vector<unsigned char> read_all(void* h, size_t max) {
  std::vector<unsigned char> out(max + 16);
  const size_t n = tav_fread_wrapper(nullptr, nullptr, out.data(), 1, out.size(), h);
  out.resize(n);
  return out;
}

std::string temp_path(const char* tag) {
  return std::string(::testing::TempDir()) + "tav_instance_" + tag + "_" + std::to_string(getpid());
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// ---- Engine table -------------------------------------------------------------------------

kcsEngineCtx g_seen_ctx[TAV_KV_ENTRY_COUNT];
bool g_called[TAV_KV_ENTRY_COUNT];

template <int I, class F>
struct FakeRaw;
template <int I, class... A>
struct FakeRaw<I, kcsStatus (*)(kcsEngineCtx, A...)> {
  static kcsStatus fn(kcsEngineCtx ctx, A...) {
    g_seen_ctx[I] = ctx;
    g_called[I] = true;
    return 1000 + I;
  }
};

// Calls a wrapped entry with value-initialised arguments after the instance.
template <class... A>
kcsStatus call_with_defaults(kcsStatus (*fn)(tav_instance*, A...), tav_instance* inst) {
  return fn(inst, A{}...);
}

TEST(EngineTable, PlainWrappersAnswer1250WhileTheRawHalfIsEmpty) {
  tav_instance inst{};
  tav_set_kv_log_functions(&inst);
#define CALL_EMPTY(i, field, name, wrapper, params, args) \
  EXPECT_EQ(call_with_defaults(inst.kv.field, &inst), kcsErrEngineUnavailable) << #field;
  TAV_KV_CONTEXT_ENTRIES(CALL_EMPTY)
#undef CALL_EMPTY
  EXPECT_EQ(inst.kv.terminate(&inst), kcsErrEngineUnavailable);
  kcsInitInfo info{};
  kcsUserContext user{};
  EXPECT_EQ(inst.kv.initialize(&inst, &info, &user), kcsErrEngineUnavailable);
  EXPECT_EQ(inst.kv.set_klvxs_module(&inst, "/nowhere"), kcsErrEngineUnavailable);
  EXPECT_EQ(inst.engine_ctx, nullptr);
}

kcsInitInfo* g_init_info;
kcsUserContext* g_init_user;
unsigned int g_engine_word;
kcsStatus fake_initialize(kcsInitInfo* info, kcsUserContext* user, unsigned int** out) {
  g_init_info = info;
  g_init_user = user;
  *out = &g_engine_word;
  return 0;
}
const char* g_selected;
kcsStatus fake_select(const char* path) {
  g_selected = path;
  return 7;
}
kcsEngineCtx g_terminated;
kcsStatus fake_terminate(kcsEngineCtx ctx) {
  g_terminated = ctx;
  return 3;
}

TEST(EngineTable, PlainWrappersPassTheEngineContextAndTheStatusUnchanged) {
  tav_instance inst{};
  tav_set_kv_log_functions(&inst);
#define FILL_FAKE(i, field, name, wrapper, params, args) inst.kv_raw.field = FakeRaw<i, tav_kv_raw_##field>::fn;
  TAV_KV_CONTEXT_ENTRIES(FILL_FAKE)
#undef FILL_FAKE
  inst.kv_raw.initialize = fake_initialize;
  inst.kv_raw.set_klvxs_module = fake_select;
  inst.kv_raw.terminate = fake_terminate;

  kcsInitInfo info{};
  kcsUserContext user{};
  ASSERT_EQ(inst.kv.initialize(&inst, &info, &user), 0);
  EXPECT_EQ(g_init_info, &info);
  EXPECT_EQ(g_init_user, &user);
  ASSERT_EQ(inst.engine_ctx, &g_engine_word);  // the engine wrote the context into the instance

#define CALL_FAKE(i, field, name, wrapper, params, args)                   \
  EXPECT_EQ(call_with_defaults(inst.kv.field, &inst), 1000 + i) << #field; \
  EXPECT_TRUE(g_called[i]) << #field;                                      \
  EXPECT_EQ(g_seen_ctx[i], &g_engine_word) << #field;
  TAV_KV_CONTEXT_ENTRIES(CALL_FAKE)
#undef CALL_FAKE

  EXPECT_EQ(inst.kv.terminate(&inst), 3);
  EXPECT_EQ(g_terminated, &g_engine_word);
  const char* path = "/some/KolvexCMMC.cmm";
  EXPECT_EQ(inst.kv.set_klvxs_module(&inst, path), 7);
  EXPECT_EQ(g_selected, path);
}

TEST(EngineTable, SelectingTheWrappedHalfLeavesTheRawHalfAlone) {
  tav_instance inst{};
  std::memset(&inst.kv_raw, 0x5A, sizeof inst.kv_raw);
  tav_kv_raw_table before = inst.kv_raw;
  CapturingLog log;
  inst.log = log.stream();
  tav_set_kv_log_functions(&inst);
  EXPECT_EQ(std::memcmp(&before, &inst.kv_raw, sizeof before), 0);
  // Without logging variants every entry has its plain wrapper, also with a log stream set.
  EXPECT_EQ(inst.kv.open_profile, tav_kcs_open_profile_log1);
  EXPECT_EQ(inst.kv.terminate, tav_kcs_terminate_log1);
  EXPECT_EQ(inst.kv.initialize, tav_kcs_initialise_log1);
  EXPECT_EQ(inst.kv.set_klvxs_module, tav_kcsg_set_klvxs_module_log1);
  void* const* words = reinterpret_cast<void* const*>(&inst.kv);
  for (int i = 0; i < TAV_KV_ENTRY_COUNT; ++i) EXPECT_NE(words[i], nullptr) << i;
}

// ---- Memory guards ------------------------------------------------------------------------

TEST(MemoryGuards, AllocateCallocReallocAndFreeUnderTheSemaphore) {
  ManualInstance m;
  tav_allocator* a = &m.inst.allocator;
  auto* p = static_cast<unsigned char*>(tav_memory_alloc(a, m.inst.os, &m.err, m.inst.log, 32));
  ASSERT_NE(p, nullptr);
  auto* z = static_cast<unsigned char*>(tav_memory_calloc(a, m.inst.os, &m.err, m.inst.log, 64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  std::memset(p, 0xAB, 32);
  p = static_cast<unsigned char*>(tav_memory_realloc(a, m.inst.os, &m.err, m.inst.log, p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[31], 0xAB);
  EXPECT_EQ(m.mem.live(), 2);
  tav_memory_free(a, m.inst.os, &m.err, m.inst.log, p);
  tav_memory_free(a, m.inst.os, &m.err, m.inst.log, z);
  EXPECT_EQ(m.mem.live(), 0);
  EXPECT_EQ(TER_error_code(&m.err), 0u);
  EXPECT_TRUE(m.log.lines().empty());
  // The semaphore was given back each time: it can be taken again.
  EXPECT_EQ(TOS_sem_wait(m.inst.os, a->alloc_sem, 0, 200), TOS_SEM_RES_SUCCESS);
  TOS_sem_signal(m.inst.os, a->alloc_sem);
}

TEST(MemoryGuards, AFailedWaitMakesNoMemoryCallAndIsRecordedAndLogged) {
  struct Case {
    const char* guard;
    const char* log_line;
    int result;  // the wait's answer
  };
  const Case cases[] = {
      {"alloc", "Could not get memory sempahore to allocate memory", TOS_SEM_RES_ERROR},
      {"calloc", "Could not get memory sempahore to calloc memory", TOS_SEM_RES_TIMEOUT},
      {"realloc", "Could not get memory sempahore to allocate memory", TOS_SEM_RES_ERROR},
      {"free", "Could not get memory sempahore to free memory", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guard);
    ManualInstance m;
    tav_allocator* a = &m.inst.allocator;
    void* block = tav_memory_alloc(a, m.inst.os, &m.err, nullptr, 16);
    ASSERT_NE(block, nullptr);
    const long attempts = m.mem.attempts();
    m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, c.result);

    void* got = nullptr;
    const std::string g = c.guard;
    if (g == "alloc") got = tav_memory_alloc(a, m.inst.os, &m.err, m.inst.log, 16);
    if (g == "calloc") got = tav_memory_calloc(a, m.inst.os, &m.err, m.inst.log, 16);
    if (g == "realloc") got = tav_memory_realloc(a, m.inst.os, &m.err, m.inst.log, block, 1 << 20);
    if (g == "free") tav_memory_free(a, m.inst.os, &m.err, m.inst.log, block);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(m.mem.attempts(), attempts);  // no memory-manager call
    EXPECT_EQ(m.mem.live(), 1);             // the block is still the caller's
    EXPECT_EQ(error_codes(m.err), (std::pair<uint32_t, uint32_t>{4, 2}));
    EXPECT_EQ(
        error_text(m.err).rfind("Could not get memory sempahore to allocate memory:./tav-util/tav-memory v? L:", 0), 0u)
        << error_text(m.err);
    EXPECT_EQ(m.log.lines(), std::vector<std::string>{c.log_line});
    tav_memory_free(a, m.inst.os, nullptr, nullptr, block);
    EXPECT_EQ(m.mem.live(), 0);
  }
}

TEST(MemoryGuards, WithoutAnErrorRecordTheFailureIsOnlyLogged) {
  ManualInstance m;
  m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(tav_memory_alloc(&m.inst.allocator, m.inst.os, nullptr, m.inst.log, 8), nullptr);
  EXPECT_EQ(TER_error_code(&m.err), 0u);
  EXPECT_EQ(m.log.lines().size(), 1u);
}

TEST(HostCallbacks, MemoryCallbacksUseTheInstancesGuards) {
  ManualInstance m;
  void* p = tav_alloc_wrapper(&m.inst, 100);
  ASSERT_NE(p, nullptr);
  p = tav_realloc_wrapper(&m.inst, p, 5000);
  ASSERT_NE(p, nullptr);
  tav_free_wrapper(&m.inst, p);
  EXPECT_EQ(m.mem.live(), 0);

  m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(tav_alloc_wrapper(&m.inst, 100), nullptr);
  EXPECT_EQ(error_codes(m.err), (std::pair<uint32_t, uint32_t>{4, 2}));
  EXPECT_EQ(m.log.lines(), std::vector<std::string>{"Could not get memory sempahore to allocate memory"});
}

// ---- File callbacks: path kind ---------------------------------------------------------------

TEST(HostCallbacks, EachModeOpensThePathWithItsOwnCode) {
  // What writing "xy" through each mode leaves in a file that held "abcd".
  struct Case {
    const char* mode;
    const char* after;
    size_t written;
  };
  const Case cases[] = {{"rb", "abcd", 0},  {"wb", "xy", 1},  {"ab", "abcdxy", 1},
                        {"r+b", "xycd", 1}, {"w+b", "xy", 1}, {"a+b", "abcdxy", 1}};
  const std::string path = temp_path("modes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ManualInstance m;
    write_file(path, "abcd");
    kcsProfileDescriptor d = path_descriptor(path);
    void* h = m.open(&d, c.mode);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 1u);
    EXPECT_EQ(tav_fwrite_wrapper(nullptr, &m.inst, "xy", 2, 1, h), c.written);
    EXPECT_EQ(m.close(h), 0);
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(m.mem.live(), 0);  // the file stream and the handle are gone
  }
  std::remove(path.c_str());
}

TEST(HostCallbacks, PathReadSeekAndTellPassThrough) {
  ManualInstance m;
  const std::string path = temp_path("rw");
  write_file(path, "0123456789");
  kcsProfileDescriptor d = path_descriptor(path);
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  char buf[4] = {};
  EXPECT_EQ(tav_fseek_wrapper(nullptr, &m.inst, h, 6, TIO_SEEK_SET), 0);
  EXPECT_EQ(tav_fread_wrapper(nullptr, &m.inst, buf, 2, 2, h), 2u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(tav_ftell_wrapper(nullptr, &m.inst, h), 10);
  EXPECT_EQ(m.close(h), 0);
  std::remove(path.c_str());
}

TEST(HostCallbacks, UnknownModesAndKindsFailBeforeAnythingIsAllocated) {
  ManualInstance m;
  const std::string path = temp_path("refuse");
  write_file(path, "abcd");
  kcsProfileDescriptor file = path_descriptor(path);
  DriverStream driver(profile_bytes(200, 200), false);
  kcsProfileDescriptor stream = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  for (const char* mode : {"r", "rb+", "", "RB", "wb "}) {
    EXPECT_EQ(m.open(&file, mode), nullptr) << mode;
    EXPECT_EQ(m.open(&stream, mode), nullptr) << mode;
  }
  EXPECT_EQ(m.open(&file, nullptr), nullptr);
  // Memory descriptors carry profile bytes, never a stream: reading them as one would call
  // through whatever the bytes hold.
  std::vector<unsigned char> bytes = profile_bytes(200, 200);
  kcsProfileDescriptor memory = pointer_descriptor(kcsProfileLocationMemory, bytes.data(), bytes.size());
  EXPECT_EQ(m.open(&memory), nullptr);
  kcsProfileDescriptor odd = pointer_descriptor(5, driver.stream());
  EXPECT_EQ(m.open(&odd), nullptr);
  // A path with no terminator inside its field.
  kcsProfileDescriptor unterminated = path_descriptor("");
  std::memset(unterminated.location.path, 'a', KCS_PROFILE_PATH_SIZE);
  EXPECT_EQ(m.open(&unterminated), nullptr);
  EXPECT_EQ(m.mem.attempts(), 0);
  EXPECT_EQ(driver.reads(), 0u);
  std::remove(path.c_str());
}

TEST(HostCallbacks, RemoveDeletesOnlyPathProfiles) {
  ManualInstance m;
  const std::string path = temp_path("remove");
  write_file(path, "abcd");
  DriverStream driver(profile_bytes(200, 200), false);
  std::vector<unsigned char> bytes = profile_bytes(200, 200);
  kcsProfileDescriptor stream = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  kcsProfileDescriptor memory = pointer_descriptor(kcsProfileLocationMemory, bytes.data(), bytes.size());
  EXPECT_EQ(tav_fremove_wrapper(nullptr, &m.inst, &stream), 1);
  EXPECT_EQ(tav_fremove_wrapper(nullptr, &m.inst, &memory), 1);
  EXPECT_EQ(driver.reads(), 0u);
  EXPECT_EQ(bytes, profile_bytes(200, 200));
  kcsProfileDescriptor file = path_descriptor(path);
  EXPECT_EQ(tav_fremove_wrapper(nullptr, &m.inst, &file), 0);
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(HostCallbacks, PathOpenFailsCleanlyWhenTheAllocatorSemaphoreIsUnavailable) {
  ManualInstance m;
  const std::string path = temp_path("sem");
  write_file(path, "abcd");
  kcsProfileDescriptor d = path_descriptor(path);
  m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(m.open(&d), nullptr);
  // The signal after the file was opened fails: the new stream is closed again.
  m.os.fail(ScriptedOs::kSignal, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(m.open(&d), nullptr);
  EXPECT_EQ(m.mem.live(), 0);
  // Closing an owned stream without the semaphore keeps everything for a later close.
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(m.close(h), -1);
  EXPECT_EQ(m.close(h), 0);
  EXPECT_EQ(m.mem.live(), 0);
  std::remove(path.c_str());
}

// ---- File callbacks: streams ------------------------------------------------------------------

TEST(HostCallbacks, ASeekableStreamIsBorrowedAndRewoundOnClose) {
  ManualInstance m;
  DriverStream driver(profile_bytes(300, 300), false);
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 0u);
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->stream, driver.stream());
  EXPECT_EQ(read_all(h, 300), profile_bytes(300, 300));
  EXPECT_EQ(driver.position(), 300u);
  EXPECT_EQ(m.close(h), 0);
  EXPECT_EQ(driver.position(), 0u);
  EXPECT_EQ(m.map_entries(), 0u);
  EXPECT_EQ(m.mem.live(), 0);
}

TEST(HostCallbacks, AFailedRewindIsLoggedAndStillFreesTheHandle) {
  ManualInstance m;
  DriverStream driver(profile_bytes(300, 300), false);
  driver.fail_seeks();
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m.close(h), -1);
  EXPECT_EQ(m.log.lines(), std::vector<std::string>{"Could not seek to start of profile."});
  EXPECT_EQ(m.mem.live(), 0);
}

TEST(HostCallbacks, AForwardOnlyStreamIsCopiedOnceAndReopenedFromTheCopy) {
  ManualInstance m;
  // The size field says 1000; the stream holds more, which the copy must not take.
  const std::vector<unsigned char> bytes = profile_bytes(1000, 1500);
  DriverStream driver(bytes);
  driver.set_chunk(7);  // a forward-only source may deliver a few bytes a read
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());

  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  TIO_stream* copy = static_cast<tav_file_handle*>(h)->stream;
  EXPECT_NE(copy, driver.stream());
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 0u);
  EXPECT_EQ(read_all(h, 1000), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1000));
  EXPECT_EQ(tav_fseek_wrapper(nullptr, &m.inst, h, 0, TIO_SEEK_END), 0);
  EXPECT_EQ(tav_ftell_wrapper(nullptr, &m.inst, h), 1000);
  EXPECT_EQ(m.close(h), 0);
  EXPECT_EQ(driver.position(), 1000u);
  EXPECT_EQ(m.map_entries(), 1u);

  const size_t reads = driver.reads();
  void* again = m.open(&d);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<tav_file_handle*>(again)->stream, copy);
  EXPECT_EQ(tav_ftell_wrapper(nullptr, &m.inst, again), 0);  // rewound by the previous close
  EXPECT_EQ(read_all(again, 1000).size(), 1000u);
  EXPECT_EQ(m.close(again), 0);
  EXPECT_EQ(driver.reads(), reads);  // the driver's stream was not read again

  m.empty_map();
  EXPECT_EQ(m.map_entries(), 0u);
  EXPECT_EQ(m.mem.live(), 0);
}

TEST(HostCallbacks, AShortOrLyingForwardOnlyStreamFailsTheOpenAndLeavesNothing) {
  struct Case {
    const char* what;
    uint32_t declared;
    size_t actual;
    int64_t reported;  // what the stream's size operation answers
  };
  const Case cases[] = {
      {"ends inside the size field", 1000, 2, 2},
      {"size field below the ICC header", 100, 400, 400},
      {"size field of 3 leaves no room for itself", 3, 400, 400},
      {"declares more than the stream says it holds", 4000, 1000, 1000},
      {"declares more than it holds, size unknown", 4000, 1000, -1},
      {"claims a size its bytes do not back", 4000, 1000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualInstance m;
    DriverStream driver(profile_bytes(c.declared, c.actual));
    driver.set_reported_size(c.reported);
    kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
    EXPECT_EQ(m.open(&d), nullptr);
    EXPECT_EQ(m.map_entries(), 0u);
    EXPECT_EQ(m.mem.live(), 0);
  }
}

TEST(HostCallbacks, AFailedCopyStepUndoesWhatItMade) {
  // Fail each allocation of a first open in turn: buffer, memory stream, map node, value
  // record, file handle.
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    ManualInstance m;
    DriverStream driver(profile_bytes(500, 500));
    kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
    m.mem.fail_at(k);
    void* h = m.open(&d);
    if (h != nullptr) {
      EXPECT_GE(k, 5);
      EXPECT_EQ(m.close(h), 0);
      m.empty_map();
      EXPECT_EQ(m.mem.live(), 0);
      break;
    }
    // Only a failed file handle leaves the finished copy behind, in the map.
    if (m.map_entries() == 0) {
      EXPECT_EQ(m.mem.live(), 0);
    }
    m.empty_map();
    EXPECT_EQ(m.mem.live(), 0);
    ASSERT_LT(k, 20);
  }
}

TEST(HostCallbacks, CleanUpFreesCopiesAlsoWithoutTheAllocatorSemaphore) {
  ManualInstance m;
  DriverStream a(profile_bytes(300, 300)), b(profile_bytes(400, 400));
  for (DriverStream* s : {&a, &b}) {
    kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, s->stream());
    void* h = m.open(&d);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(m.close(h), 0);
  }
  EXPECT_EQ(m.map_entries(), 2u);
  m.os.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(
      TUT_map_empty(&m.inst.seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, &m.inst), 0);
  EXPECT_EQ(m.mem.live(), 0);
}

TEST(HostCallbacks, ConcurrentFirstOpensOfOneForwardOnlyStreamReadItOnce) {
  ManualInstance m;
  DriverStream driver(profile_bytes(4096, 4096));
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  constexpr int kThreads = 8;
  void* handles[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { handles[i] = m.open(&d); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(handles[i], nullptr);
    EXPECT_EQ(static_cast<tav_file_handle*>(handles[i])->stream, static_cast<tav_file_handle*>(handles[0])->stream);
  }
  EXPECT_EQ(m.map_entries(), 1u);
  EXPECT_EQ(driver.position(), 4096u);
  for (void* h : handles) EXPECT_EQ(m.close(h), 0);
  m.empty_map();
  EXPECT_EQ(m.mem.live(), 0);
}

}  // namespace
