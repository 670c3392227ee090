// The engine table's wrappers, the memory guards and the engine host callbacks, on an
// instance assembled here (no engine is loaded in this process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "instance_support.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

using namespace tav_test;

namespace {

// An instance with the fields the callbacks and guards read: counting memory, the allocator
// semaphore on the scripted services, one error record, a log stream and the stream map.
struct ManualInstance : ScriptedServices, tavtest::BuiltInstance {
  // ScriptedServices is the first base, so the services object exists before its address goes into
  // BuiltInstance and is destroyed after it.
  ManualInstance()
      : BuiltInstance(tavtest::BuiltOptions{
            .os = scripted.os(), .one_record = true, .stream_map = true, .logging_entries = true}) {}
  // Tests take this count before and after a call to show that the call never reached the memory
  // manager.
  uint64_t attempts() const { return TMM_test_attempts(mem); }
  std::vector<std::string> lines() const { return TIO_test_log_lines(log); }
  void* open(kcsProfileDescriptor* d, const char* mode = "rb") { return tav_fopen_wrapper(nullptr, &inst, d, mode); }
  int close(void* h) { return tav_fclose_wrapper(nullptr, &inst, h); }
};

// A profile-like block: big-endian size field, then a recognisable pattern.
std::vector<unsigned char> profile_bytes(uint32_t declared, size_t actual) {
  // The declared size and the real length are separate so that a test can build a profile that
  // lies about itself. For declared 1000 the first bytes are 00 00 03 E8; from index 4 on the
  // pattern runs 31, 38, 45 and so on.
  std::vector<unsigned char> b(actual);
  for (size_t i = 0; i < actual; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  // Below four bytes there is no room for a size field, so the block holds only the pattern; the
  // stream that ends inside its size field relies on this.
  if (actual >= 4) {
    b[0] = declared >> 24;
    b[1] = declared >> 16;
    b[2] = declared >> 8;
    b[3] = declared;
  }
  return b;
}

std::vector<unsigned char> read_all(void* h, size_t max) {
  // The 16 spare bytes let a stream that holds too much show up: with max 1000 the read asks for
  // 1016 bytes, and a copy of the right length still gives 1000.
  std::vector<unsigned char> out(max + 16);
  // With an item size of 1 the returned item count is also the byte count, so it can be used
  // directly to trim the buffer.
  const size_t n = tav_fread_wrapper(nullptr, nullptr, out.data(), 1, out.size(), h);
  out.resize(n);
  return out;
}

std::string temp_path(const char* tag) {
  // The process id keeps test processes that run at the same time from using each other's files.
  return std::string(::testing::TempDir()) + "tav_instance_" + tag + "_" + std::to_string(getpid());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// ---- Engine table -------------------------------------------------------------------------

kcsEngineCtx g_seen_ctx[TAV_KV_ENTRY_COUNT];
// Both arrays are indexed by entry number, so a wrapper that calls the wrong raw entry marks the
// wrong slot.
bool g_called[TAV_KV_ENTRY_COUNT];

// The primary template has no definition, so an entry whose raw type does not start with the
// engine context fails to compile instead of getting a wrong fake. Initialize and module selection
// have other signatures and get handwritten fakes.
template <int I, class F>
struct FakeRaw;
// The argument types are deduced from the raw function pointer type, and the index gives each
// entry its own function even when two entries share a signature.
template <int I, class... A>
struct FakeRaw<I, kcsStatus (*)(kcsEngineCtx, A...)> {
  static kcsStatus fn(kcsEngineCtx ctx, A...) {
    g_seen_ctx[I] = ctx;
    g_called[I] = true;
    // The status names the entry: entry 7 answers 1007 and entry 30 answers 1030, which is also
    // how the expected log lines further down can be checked.
    return 1000 + I;
  }
};

// Calls a wrapped entry with value-initialised arguments after the instance.
template <class... A>
kcsStatus call_with_defaults(kcsStatus (*fn)(tav_instance*, A...), tav_instance* inst) {
  // Pointers become null and numbers zero, so this suits plain wrappers and fakes that pass
  // arguments on without reading through them.
  return fn(inst, A{}...);
}

// An entry that has no engine function behind it must answer with a status instead of calling
// through a null pointer.
TEST(EngineTable, PlainWrappersAnswer1250WhileTheRawHalfIsEmpty) {
  tav_instance inst{};
  // This call fills the wrapped half of the table; until it runs the entries of a
  // value-initialised instance are null and cannot be called. With no log set it installs the
  // plain wrappers.
  tav_set_kv_log_functions(&inst);
#define CALL_EMPTY(i, field, name, wrapper, params, args) \
  EXPECT_EQ(call_with_defaults(inst.kv.field, &inst), kcsErrEngineUnavailable) << #field;
  // The macro list leaves out terminate, initialize and set_klvxs_module, so these three are
  // called by hand below.
  TAV_KV_CONTEXT_ENTRIES(CALL_EMPTY)
#undef CALL_EMPTY
  EXPECT_EQ(inst.kv.terminate(&inst), kcsErrEngineUnavailable);
  kcsInitInfo info{};
  kcsUserContext user{};
  EXPECT_EQ(inst.kv.initialize(&inst, &info, &user), kcsErrEngineUnavailable);
  EXPECT_EQ(inst.kv.set_klvxs_module(&inst, "/nowhere"), kcsErrEngineUnavailable);
  // The refused initialize must not have left a context behind that a later call would hand to an
  // engine.
  EXPECT_EQ(inst.engine_ctx, nullptr);
}

kcsInitInfo* g_init_info;
kcsUserContext* g_init_user;
unsigned int g_engine_word;
// The third argument is the address of the instance's context field; writing a known address
// through it lets the test see that the field itself was passed and not a temporary.
kcsStatus fake_initialize(kcsInitInfo* info, kcsUserContext* user, unsigned int** out) {
  g_init_info = info;
  g_init_user = user;
  *out = &g_engine_word;
  return 0;
}
const char* g_selected;
kcsStatus fake_select(const char* path) {
  // The pointer is kept rather than the text, so the later comparison also shows that the wrapper
  // passes the caller's path on without copying it.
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
// Each fake is instantiated from the raw type of its own field, so index, signature and slot come
// from the same row of the macro list.
#define FILL_FAKE(i, field, name, wrapper, params, args) inst.kv_raw.field = FakeRaw<i, tav_kv_raw_##field>::fn;
  TAV_KV_CONTEXT_ENTRIES(FILL_FAKE)
#undef FILL_FAKE
  inst.kv_raw.initialize = fake_initialize;
  inst.kv_raw.set_klvxs_module = fake_select;
  inst.kv_raw.terminate = fake_terminate;

  kcsInitInfo info{};
  kcsUserContext user{};
  // Initialize has to come first: it stores the engine context that the wrapped calls below are
  // expected to pass on.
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

// The wrapped half as 33 words, and the logging variant each entry takes while a log stream is
// set (none: it keeps its plain wrapper).
using Words = std::array<void*, TAV_KV_ENTRY_COUNT>;
// Copying the table as raw words allows a comparison by index, with no need to name each field. It
// needs a table made of nothing but TAV_KV_ENTRY_COUNT function pointers, or the indexes would
// shift.
Words words_of(const tav_kv_table& kv) {
  Words w;
  std::memcpy(w.data(), &kv, sizeof kv);
  return w;
}
// The plain set is written first and the logged entries are then overwritten, so an entry missing
// from the variants list is expected to keep its plain wrapper in both states.
Words expected_words(bool logging) {
  Words w{};
#define PLAIN(i, field, name, wrapper, params, args) w[i] = reinterpret_cast<void*>(wrapper);
  TAV_KV_CONTEXT_ENTRIES(PLAIN)
#undef PLAIN
  w[TAV_KV_TERMINATE] = reinterpret_cast<void*>(tav_kcs_terminate_log1);
  w[TAV_KV_INITIALIZE] = reinterpret_cast<void*>(tav_kcs_initialise_log1);
  w[TAV_KV_SET_KLVXS_MODULE] = reinterpret_cast<void*>(tav_kcsg_set_klvxs_module_log1);
  if (!logging) return w;
  // The numbers are table positions and must match the indexes in the macro list; a moved entry
  // has to be moved here as well.
  const std::pair<int, void*> variants[] = {
      {2, reinterpret_cast<void*>(tav_kcs_open_profile_log2)},
      {4, reinterpret_cast<void*>(tav_kcs_close_profile_log2)},
      {7, reinterpret_cast<void*>(tav_kcs_create_color_matching_xform_log2)},
      {8, reinterpret_cast<void*>(tav_kcs_dispose_xform_log2)},
      {12, reinterpret_cast<void*>(tav_kcs_terminate_log2)},
      {13, reinterpret_cast<void*>(tav_kcs_create_link_profile_log2)},
      {16, reinterpret_cast<void*>(tav_kcs_initialise_log2)},
      {26, reinterpret_cast<void*>(tav_kcs_set_private_illuminant_info_with_color_temp_log2)},
      {27, reinterpret_cast<void*>(tav_kcs_set_private_illuminant_info_log2)},
      {30, reinterpret_cast<void*>(tav_kcs_create_color_matching_xform_from_profile_handles_log2)},
      {32, reinterpret_cast<void*>(tav_kcsg_set_klvxs_module_log2)},
  };
  for (const auto& [i, fn] : variants) w[i] = fn;
  return w;
}

TEST(EngineTable, ALogStreamSwitchesExactlyTheElevenLoggedEntriesAndNoneSwitchesThemBack) {
  tav_instance inst{};
  // The raw half gets a recognisable fill so that any write to it changes the comparison below.
  // These words are not callable, so this test compares entries and calls none.
  std::memset(&inst.kv_raw, 0x5A, sizeof inst.kv_raw);
  const tav_kv_raw_table raw = inst.kv_raw;
  TIO_stream* const log = TIO_test_log_create();
  // The sequence none, log, none covers switching on and switching back on the same instance. The
  // casts give the list one element type, which the range loop needs.
  for (TIO_stream* stream : {static_cast<TIO_stream*>(nullptr), log, static_cast<TIO_stream*>(nullptr)}) {
    inst.log = stream;
    // The choice of wrappers is made from inst.log at the moment of this call, so the field has to
    // be set first.
    tav_set_kv_log_functions(&inst);
    const Words got = words_of(inst.kv), want = expected_words(stream != nullptr);
    for (int i = 0; i < TAV_KV_ENTRY_COUNT; ++i) EXPECT_EQ(got[i], want[i]) << "entry " << i << ", log " << stream;
    EXPECT_EQ(std::memcmp(&raw, &inst.kv_raw, sizeof raw), 0);
  }
  TIO_close(log);
}

// ---- Engine call logging ------------------------------------------------------------------

unsigned char* const kXform = reinterpret_cast<unsigned char*>(uintptr_t{0xfedcba9876543210u});
// These two values are only printed and compared, never dereferenced. The leading zeros of the
// handle show that the log prints it without padding, as 7f00deadbeef.
void* const kHandle = reinterpret_cast<void*>(uintptr_t{0x00007f00deadbeefu});
// The handle is written during the call, so a log line showing this value proves that the wrapper
// reads it after the engine returns.
kcsStatus open_writing_handle(kcsEngineCtx, kcsProfileDescriptor*, void** handle, unsigned int) {
  *handle = kHandle;
  return 0;
}

// A memory profile: a header declaring `declared` bytes (the buffer holds `total`), the tag
// table, and tags placed where each entry says.
struct Icc {
  std::vector<unsigned char> b;
  // The declared size goes into the header while total sets the real buffer length; cases that let
  // them differ show which bound is applied.
  Icc(uint32_t declared, size_t total) : b(total, 0) { put(0, declared); }
  // Writes four bytes, highest first, without a range check, so the caller must keep at + 4 within
  // the buffer. For example put(0, 200) stores 00 00 00 C8.
  void put(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
  }
  // The count sits right after the 128-byte ICC header and each entry takes 12 bytes: signature,
  // offset, size. One entry therefore ends at 144 and two end at 156, which is why the cases place
  // their tag data from there on.
  void tags(std::initializer_list<std::array<uint32_t, 3>> entries) {
    put(128, static_cast<uint32_t>(entries.size()));
    size_t at = 132;
    for (const auto& e : entries) {
      for (int k = 0; k < 3; ++k) put(at + 4 * k, e[k]);
      at += 12;
    }
  }
  // A text description at `offset`: type 'desc', reserved word, ASCII count, then the text.
  void desc(size_t offset, uint32_t count, const std::string& text) {
    put(offset, 0x64657363);
    put(offset + 8, count);
    // The copy follows the real text length and not the count, so a case can declare a count that
    // its text does not back.
    std::memcpy(&b[offset + 12], text.data(), text.size());
  }
};
constexpr uint32_t kDesc = 0x64657363;

std::string name_of(const kcsProfileDescriptor* d) {
  char buffer[TAV_PROFILE_NAME_SIZE];
  std::memset(buffer, 0x7E, sizeof buffer);  // the call terminates the text itself
  // The result is turned into a string before the local buffer goes away, so callers get a copy of
  // their own.
  return tav_get_profile_name(d, buffer);
}
std::string name_of(Icc& icc, uint64_t mem_size = 0) {
  kcsProfileDescriptor d =
      pointer_descriptor(kcsProfileLocationMemory, icc.b.data(), mem_size != 0 ? mem_size : icc.b.size());
  return name_of(&d);
}

TEST(EngineLogging, ProfileNamesOfEveryDescriptorKind) {
  kcsProfileDescriptor path = path_descriptor("/profiles/sRGB v2.icc");
  EXPECT_EQ(name_of(&path), "/profiles/sRGB v2.icc");
  EXPECT_EQ(name_of(nullptr), "");
  DriverStream stream({1, 2, 3});
  kcsProfileDescriptor s = pointer_descriptor(kcsProfileLocationStream, stream.stream());
  EXPECT_EQ(name_of(&s), "");
  // A path field without a terminator gives its first 255 characters, never what follows it.
  kcsProfileDescriptor full = path_descriptor("");
  // This fill also overwrites the terminator that path_descriptor left, so the field has no zero
  // byte at all.
  std::memset(full.location.path, 'p', sizeof full.location.path);
  // A non-zero value outside the path: should the copy run on into it, the name would gain 'A'
  // characters.
  full.apiVersion = 0x41414141;
  EXPECT_EQ(name_of(&full), std::string(255, 'p'));
}

TEST(EngineLogging, AMemoryProfileIsNamedByItsFirstDescTagWhenEveryBoundHolds) {
  const std::string long_text(300, 'x');
  struct Case {
    const char* what;
    std::function<void(Icc&)> build;
    uint32_t declared;
    size_t total;
    uint64_t mem_size;  // 0: the buffer's size
    std::string name;
  };
  // Each case breaks one bound and expects an empty name. A file of 131 bytes is one short of
  // holding the tag count, which ends at byte 132. A tag count of 0xFFFFFFFF times 12 does not fit
  // in 32 bits, so a wrapped product could look small enough to pass.
  const Case cases[] = {
      {"a plain text description",
       [](Icc& p) {
         // The tag ends at 144 + 40 = 184, within 200, and its 12 fixed bytes plus 12 characters
         // fit in 40. The count here has no terminator in it, and the whole text is still
         // returned.
         p.tags({{kDesc, 144, 40}}), p.desc(144, 12, "Test sRGB v2");
       },
       200, 200, 0, "Test sRGB v2"},
      {"the description after another tag",
       [](Icc& p) {
         // Two entries push the data to 156, and the description follows at 176, ending at 196.
         // The count of 5 includes a terminating zero, which must not become part of the name.
         p.tags({{0x77747074, 156, 20}, {kDesc, 176, 20}}), p.desc(176, 5, "Gray");
       },
       200, 200, 0, "Gray"},
      {"131 bytes", [](Icc&) {}, 131, 131, 0, ""},
      {"no desc tag",
       [](Icc& p) {
         p.tags({{0x77747074, 144, 20}});
       },
       200, 200, 0, ""},
      {"a tag count whose table overflows",
       [](Icc& p) { p.put(128, 0xFFFFFFFFu), p.put(132, kDesc), p.put(136, 144), p.put(140, 30); }, 200, 200, 0, ""},
      {"the tag past the profile's end",
       [](Icc& p) {
         // The tag would end at 210. The buffer and the descriptor both allow 300 bytes, so it is
         // the declared 200 that rules it out.
         p.tags({{kDesc, 190, 20}}), p.desc(144, 2, "Hi");
       },
       200, 300, 0, ""},
      {"offset and size overflowing 32 bits",
       [](Icc& p) {
         // Added in 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass a check against
         // 200; the sum has to be formed without wrapping.
         p.tags({{kDesc, 0xFFFFFFF0u, 0x20}});
       },
       200, 200, 0, ""},
      {"a tag of 11 bytes",
       [](Icc& p) {
         // The type, the reserved word and the count need 12 bytes, so with 11 the count could not
         // be read from inside the tag, even though it is zero.
         p.tags({{kDesc, 144, 11}}), p.desc(144, 0, "");
       },
       200, 200, 0, ""},
      {"an ASCII count beyond the tag",
       [](Icc& p) {
         // The text would need 12 + 9 = 21 bytes of a 20-byte tag, although the profile itself has
         // room for it.
         p.tags({{kDesc, 144, 20}}), p.desc(144, 9, "Too long!");
       },
       200, 200, 0, ""},
      {"an ASCII count overflowing 32 bits",
       [](Icc& p) {
         // In 32 bits 12 + 0xFFFFFFFF wraps to 11, which would seem to fit in the 20 bytes of the
         // tag.
         p.tags({{kDesc, 144, 20}}), p.desc(144, 0xFFFFFFFFu, "x");
       },
       200, 200, 0, ""},
      {"an ASCII count of 300",
       [&](Icc& p) {
         // All bounds hold here: the tag ends at 144 + 320 = 464 and the text needs 312 of its 320
         // bytes. The name is merely cut to 255 characters, so a long text is not an error.
         p.tags({{kDesc, 144, 320}}), p.desc(144, 300, long_text);
       },
       464, 464, 0, std::string(255, 'x')},
      {"only the first desc tag counts",
       [](Icc& p) {
         // The first description is too short to use and the second is valid. The empty result
         // shows that the search stops at the first match and does not fall back to a later one.
         p.tags({{kDesc, 156, 11}, {kDesc, 176, 20}}), p.desc(176, 2, "B");
       },
       200, 200, 0, ""},
      // The header claims more than the descriptor says is there: the descriptor's count bounds
      // every read.
      {"a tag beyond the descriptor's byte count",
       [](Icc& p) {
         // The tag ends at 184, which the header's 200 would allow but the descriptor's 150 does
         // not; the smaller of the two limits decides.
         p.tags({{kDesc, 144, 40}}), p.desc(144, 4, "Long");
       },
       200, 200, 150, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh zeroed buffer, so the bytes a case does not write read as zero.
    Icc icc(c.declared, c.total);
    c.build(icc);
    EXPECT_EQ(name_of(icc, c.mem_size), c.name);
  }
}

// An instance whose raw half answers 1000 + i (entry i) and writes nothing, but for Open,
// which writes kHandle; Initialize, module selection and Terminate as in the tests above.
struct LoggedEngine {
  TIO_stream* const log = TIO_test_log_create();
  // The constructor fills only the raw half. The wrapped half stays null until a test calls
  // tav_enable_logging, so this must happen before call_all; opening the log accessor does not
  // fill it.
  tav_instance inst{};
  ~LoggedEngine() { TIO_close(log); }
  std::vector<std::string> lines() const { return TIO_test_log_lines(log); }
  LoggedEngine() {
#define FILL_FAKE(i, field, name, wrapper, params, args) inst.kv_raw.field = FakeRaw<i, tav_kv_raw_##field>::fn;
    TAV_KV_CONTEXT_ENTRIES(FILL_FAKE)
#undef FILL_FAKE
    inst.kv_raw.open_profile = open_writing_handle;
    inst.kv_raw.initialize = fake_initialize;
    inst.kv_raw.set_klvxs_module = fake_select;
    inst.kv_raw.terminate = fake_terminate;
  }
  // Makes one call of each of the eleven logged entries.
  void call_all() {
    // A memory profile as destination makes the log line for the transform show a name read from a
    // description tag next to one taken from a path.
    Icc icc(200, 200);
    icc.tags({{kDesc, 144, 40}}), icc.desc(144, 11, "Memory CMYK");
    kcsProfileDescriptor src = path_descriptor("/profiles/in.icc");
    kcsProfileDescriptor dst = pointer_descriptor(kcsProfileLocationMemory, icc.b.data(), icc.b.size());
    // The handle stays null until open_profile writes it, and the calls after that use it, so the
    // order of calls here matters for the expected lines.
    void* handle = nullptr;
    unsigned char* xf = kXform;  // a failed creation leaves the caller's value
    kcsInitInfo info{};
    kcsUserContext user{};
    tav_kv_table& kv = inst.kv;
    kv.set_klvxs_module(&inst, "/engines/KolvexCMMC.cmm");
    kv.initialize(&inst, &info, &user);
    kv.open_profile(&inst, &src, &handle, 1);
    kv.set_private_illuminant_info_with_color_temp(&inst, handle, 5000, 0.5f, 1, -1);
    kv.set_private_illuminant_info(&inst, handle, kcsXYZfColor{0.9642f, 1.0f, 0.8249f}, 2, -1);
    // The hints value 0x30000 appears in the log in decimal, as 196608.
    kv.create_color_matching_xform(&inst, &src, &dst, nullptr, &xf, nullptr, 0, 0x30000, 3);
    // The null destination handle and the null output pointer must both be logged as 0; the
    // wrapper may not read through the output pointer when there is none.
    kv.create_color_matching_xform_from_profile_handles(&inst, handle, nullptr, nullptr, nullptr, nullptr, 0, 7, 4);
    kv.create_link_profile(&inst, &handle, 2, 1, 1280, &dst);
    kv.dispose_xform(&inst, xf);
    kv.close_profile(&inst, handle);
    kv.terminate(&inst);
  }
};

TEST(EngineLogging, EachLoggedEntryWritesItsLineAfterTheCall) {
  LoggedEngine e;
  ASSERT_TRUE(tav_enable_logging(&e.inst, e.log));
  e.call_all();
  // The lines stand in the order of call_all. Statuses from 1000 up come from the indexed fakes,
  // such as 1026 for entry 26, while 0, 7 and 3 come from the handwritten ones. The handle in the
  // open line and the kept value in the transform line show what the output arguments hold once
  // the engine has returned.
  const std::vector<std::string> want = {
      "KCSGSetKLVXSModule: modulePath=/engines/KolvexCMMC.cmm, ret=7",
      "KCS_Initialise: ret=0",
      "KCS_OpenProfile: profile_desc=/profiles/in.icc, type=0, open_mode=1, ret=0, *profile_hdl=7f00deadbeef",
      "KCS_SetPrivateIlluminantInfoWithColorTemp: profile_hdl=7f00deadbeef, color_temp=5000, luminance=0.500000, "
      "lamp_group=1, enable_3e_xform=-1, ret=1026",
      "KCS_SetPrivateIlluminantInfo: profile_hdl=7f00deadbeef, white_xyz={0.964200, 1.000000, 0.824900}, "
      "lamp_group=2, enable_3e_xform=-1, ret=1027",
      "KCS_CreateColorMatchingXform: source_profile=/profiles/in.icc, dest_profile=Memory CMYK, hints=196608, "
      "rendering=3, ret=1007, xform=fedcba9876543210",
      "KCS_CreateColorMatchingXformFromProfileHandles: src_profile_hdl=7f00deadbeef, dest_profile_hdl=0, hints=7, "
      "rendering=4, ret=1030, xform=0",
      "KCS_CreateLinkProfile: ret=1013",
      "KCS_DisposeXform: xform=fedcba9876543210, ret=1008",
      "KCS_CloseProfile: profile_hdl=7f00deadbeef, ret=1004",
      "KCS_Terminate: ret=3",
  };
  EXPECT_EQ(e.lines(), want);
}

TEST(EngineLogging, WithLoggingOffTheSameCallsWriteNothing) {
  LoggedEngine e;
  ASSERT_TRUE(tav_enable_logging(&e.inst, e.log));
  // A null stream is a valid request that switches logging off and still reports success, unlike
  // the null instance at the end of the test, which is refused.
  ASSERT_TRUE(tav_enable_logging(&e.inst, nullptr));
  EXPECT_EQ(words_of(e.inst.kv), expected_words(false));
  // The engine calls still take place; just the lines are gone.
  e.call_all();
  EXPECT_TRUE(e.lines().empty());
  EXPECT_FALSE(tav_enable_logging(nullptr, e.log));
}

// ---- The log accessor ---------------------------------------------------------------------

TEST(LogAccessor, LinesGoToStandardOutputVerbatimBetweenThePrefixAndTheLineEnd) {
  // The table is filled here with plain wrappers, so the check after the accessor is opened has a
  // known state to compare with.
  tav_instance inst{};
  tav_set_kv_log_functions(&inst);
  ASSERT_EQ(tav_open_log_accessor(&inst, 0, 0), 0);
  ASSERT_NE(inst.log, nullptr);
  // Opening the accessor leaves the engine table as it was.
  EXPECT_EQ(words_of(inst.kv), expected_words(false));
  ::testing::internal::CaptureStdout();
  // The percent signs are in the argument and not in the format, so the output shows that the
  // finished text is not formatted a second time.
  TIO_log(inst.log, 2, 106, "%s", "100% %s done");
  TIO_log(inst.log, 2, 0, "second %d", 2);
  // The two calls differ in their third argument and give lines of the same form, so that number
  // does not appear in the output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[TAV] 100% %s done\r\n[TAV] second 2\r\n");
  EXPECT_EQ(tav_close_log_accessor(&inst), 0);
  EXPECT_EQ(inst.log, nullptr);
  EXPECT_NE(tav_close_log_accessor(&inst), 0);  // nothing open any more
}

TEST(LogAccessor, ClosingStopsEveryWriterOfTheClosedStream) {
  LoggedEngine e;
  ASSERT_EQ(tav_open_log_accessor(&e.inst, 0, 0), 0);
  ASSERT_TRUE(tav_enable_logging(&e.inst, e.inst.log));  // the engine variants log to the accessor too
  EXPECT_EQ(words_of(e.inst.kv), expected_words(true));
  // A second accessor replaces the first, which is closed.
  ASSERT_EQ(tav_open_log_accessor(&e.inst, 0, 0), 0);
  // One close is enough after two opens, because the second open has already closed the first
  // stream.
  EXPECT_EQ(tav_close_log_accessor(&e.inst), 0);
  EXPECT_EQ(e.inst.log, nullptr);
  // The logging variants write to inst.log, so they have to be replaced by the plain wrappers when
  // that stream goes away.
  EXPECT_EQ(words_of(e.inst.kv), expected_words(false));
  ::testing::internal::CaptureStdout();
  // A wrapper or field that still referred to the closed accessor would show up here, since all
  // eleven logged entries are called.
  e.call_all();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // The driver's own stream, set after the accessor was opened, stays set and open.
  ASSERT_EQ(tav_open_log_accessor(&e.inst, 0, 0), 0);
  // From here the instance logs to a stream that the accessor does not own, so closing the
  // accessor must release its own stream and leave inst.log and the logging variants alone.
  ASSERT_TRUE(tav_enable_logging(&e.inst, e.log));
  EXPECT_EQ(tav_close_log_accessor(&e.inst), 0);
  EXPECT_EQ(e.inst.log, e.log);
  EXPECT_EQ(words_of(e.inst.kv), expected_words(true));
  // A real write shows that the stream is still open and not just still stored; it is the only
  // line the driver's log has received in this test.
  e.inst.kv.terminate(&e.inst);
  EXPECT_EQ(e.lines(), std::vector<std::string>{"KCS_Terminate: ret=3"});
}

// ---- Memory guards ------------------------------------------------------------------------

TEST(MemoryGuards, AllocateCallocReallocAndFreeUnderTheSemaphore) {
  // The guards take the error record and the log as separate arguments, and either of them may be
  // null, as other tests here show.
  ManualInstance m;
  tav_allocator* a = &m.inst.allocator;
  auto* p = static_cast<unsigned char*>(tav_memory_alloc(a, m.inst.os, &m.err, m.inst.log, 32));
  ASSERT_NE(p, nullptr);
  auto* z = static_cast<unsigned char*>(tav_memory_calloc(a, m.inst.os, &m.err, m.inst.log, 64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  // The block is filled before it grows so that its last old byte, at index 31, can show that
  // realloc kept the contents.
  std::memset(p, 0xAB, 32);
  p = static_cast<unsigned char*>(tav_memory_realloc(a, m.inst.os, &m.err, m.inst.log, p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[31], 0xAB);
  // The grown block replaces the old one, so it and the zeroed block make two and not three.
  EXPECT_EQ(m.live(), 2);
  tav_memory_free(a, m.inst.os, &m.err, m.inst.log, p);
  tav_memory_free(a, m.inst.os, &m.err, m.inst.log, z);
  EXPECT_EQ(m.live(), 0);
  EXPECT_EQ(TER_error_code(&m.err), 0u);
  EXPECT_TRUE(m.lines().empty());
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
    // This allocation comes before the rule is added, so it succeeds and gives the realloc and
    // free cases a block to work on.
    void* block = tav_memory_alloc(a, m.inst.os, &m.err, nullptr, 16);
    ASSERT_NE(block, nullptr);
    const long attempts = m.attempts();
    // A rule starts counting when it is added, so 1 means the wait inside the guard tested below,
    // not the one made by the allocation above.
    m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, c.result);

    void* got = nullptr;
    const std::string g = c.guard;
    if (g == "alloc") got = tav_memory_alloc(a, m.inst.os, &m.err, m.inst.log, 16);
    if (g == "calloc") got = tav_memory_calloc(a, m.inst.os, &m.err, m.inst.log, 16);
    // A failed realloc must leave the old block valid and owned by the caller, which is why the
    // block can still be freed at the end.
    if (g == "realloc") got = tav_memory_realloc(a, m.inst.os, &m.err, m.inst.log, block, 1 << 20);
    if (g == "free") tav_memory_free(a, m.inst.os, &m.err, m.inst.log, block);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(m.attempts(), attempts);  // no memory-manager call
    EXPECT_EQ(m.live(), 1);             // the block is still the caller's
    EXPECT_EQ(error_codes(m.err), (std::pair<uint32_t, uint32_t>{4, 2}));
    // The error record carries the same text for all four guards, while the log line has its own
    // wording for calloc and free, so the two are compared separately.
    EXPECT_EQ(
        error_text(m.err).rfind("Could not get memory sempahore to allocate memory:./tav-util/tav-memory v? L:", 0), 0u)
        << error_text(m.err);
    EXPECT_EQ(m.lines(), std::vector<std::string>{c.log_line});
    // The rule has been used up, so this wait succeeds and the block can be released.
    tav_memory_free(a, m.inst.os, nullptr, nullptr, block);
    EXPECT_EQ(m.live(), 0);
  }
}

TEST(MemoryGuards, WithoutAnErrorRecordTheFailureIsOnlyLogged) {
  ManualInstance m;
  m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(tav_memory_alloc(&m.inst.allocator, m.inst.os, nullptr, m.inst.log, 8), nullptr);
  // The instance has an error record, but the guard was given none, so it must not look for
  // another one to write to.
  EXPECT_EQ(TER_error_code(&m.err), 0u);
  EXPECT_EQ(m.lines().size(), 1u);
}

TEST(HostCallbacks, MemoryCallbacksUseTheInstancesGuards) {
  ManualInstance m;
  // These callbacks receive only the instance and a size; the allocator, services, error record
  // and log all have to be found through it.
  void* p = tav_alloc_wrapper(&m.inst, 100);
  ASSERT_NE(p, nullptr);
  p = tav_realloc_wrapper(&m.inst, p, 5000);
  ASSERT_NE(p, nullptr);
  tav_free_wrapper(&m.inst, p);
  EXPECT_EQ(m.live(), 0);

  m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(tav_alloc_wrapper(&m.inst, 100), nullptr);
  // The failure is stored in the instance's own record, although the callback was given no error
  // argument.
  EXPECT_EQ(error_codes(m.err), (std::pair<uint32_t, uint32_t>{4, 2}));
  EXPECT_EQ(m.lines(), std::vector<std::string>{"Could not get memory sempahore to allocate memory"});
}

// ---- File callbacks: path kind ---------------------------------------------------------------

TEST(HostCallbacks, EachModeOpensThePathWithItsOwnCode) {
  // What writing "xy" through each mode leaves in a file that held "abcd".
  struct Case {
    // The written field counts items, not bytes: "xy" goes out as one item of two bytes, so
    // success gives 1 and the read-only mode gives 0.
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
    // The file is written anew for each mode, since the modes before may have changed or emptied
    // it.
    write_file(path, "abcd");
    kcsProfileDescriptor d = path_descriptor(path);
    void* h = m.open(&d, c.mode);
    ASSERT_NE(h, nullptr);
    // A stream opened from a path belongs to its handle, and this flag tells the close callback to
    // close it too.
    EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 1u);
    EXPECT_EQ(tav_fwrite_wrapper(nullptr, &m.inst, "xy", 2, 1, h), c.written);
    EXPECT_EQ(m.close(h), 0);
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(m.live(), 0);  // the file stream and the handle are gone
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
  // Two items of two bytes are read from offset 6, so the call answers 2 and the position moves to
  // 10.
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
  // With false as the second argument the stream is seekable; without it, as in the copy tests
  // below, it is forward-only.
  DriverStream driver(profile_bytes(200, 200), false);
  kcsProfileDescriptor stream = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  // The mode text must match exactly. The C library would take "r", and "rb+" means the same as
  // "r+b" there, but both are refused here.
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
  // The pointer is a real stream, so the refusal can come only from the unknown kind.
  kcsProfileDescriptor odd = pointer_descriptor(5, driver.stream());
  EXPECT_EQ(m.open(&odd), nullptr);
  // A path with no terminator inside its field.
  kcsProfileDescriptor unterminated = path_descriptor("");
  // Opening refuses a path without a terminator, whereas the naming function for the log cuts it
  // to 255 characters; a cut path could open a different file.
  std::memset(unterminated.location.path, 'a', KCS_PROFILE_PATH_SIZE);
  EXPECT_EQ(m.open(&unterminated), nullptr);
  // No allocation and no read of the driver's stream took place, so there was nothing to undo on
  // any of these refusals.
  EXPECT_EQ(m.attempts(), 0u);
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
  // A stream or memory profile has no file to delete, so the callback answers 1 and must leave
  // both the stream and the bytes untouched.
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
  m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(m.open(&d), nullptr);
  // The signal after the file was opened fails: the new stream is closed again.
  m.scripted.fail(ScriptedOs::kSignal, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  // The scripted signal really releases the semaphore and only reports an error, so the closing of
  // the new stream can take it again without blocking.
  EXPECT_EQ(m.open(&d), nullptr);
  EXPECT_EQ(m.live(), 0);
  // Closing an owned stream without the semaphore keeps everything for a later close.
  void* h = m.open(&d);
  // Both earlier rules have been used up, so this open runs normally.
  ASSERT_NE(h, nullptr);
  m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  // A close that answers -1 here has released nothing, so the handle stays valid and the same
  // pointer may be passed again. This differs from a failed rewind, which also answers -1 but
  // frees the handle.
  EXPECT_EQ(m.close(h), -1);
  EXPECT_EQ(m.close(h), 0);
  EXPECT_EQ(m.live(), 0);
  std::remove(path.c_str());
}

// ---- File callbacks: streams ------------------------------------------------------------------

TEST(HostCallbacks, ASeekableStreamIsBorrowedAndRewoundOnClose) {
  ManualInstance m;
  DriverStream driver(profile_bytes(300, 300), false);
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  // The stream belongs to the driver, so the close callback must free the handle alone.
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 0u);
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->stream, driver.stream());
  EXPECT_EQ(read_all(h, 300), profile_bytes(300, 300));
  EXPECT_EQ(driver.position(), 300u);
  EXPECT_EQ(m.close(h), 0);
  // The rewind lets the driver, or the next open of the same descriptor, start reading at the
  // first byte.
  EXPECT_EQ(driver.position(), 0u);
  EXPECT_EQ(m.stream_map_entries(), 0u);
  EXPECT_EQ(m.live(), 0);
}

TEST(HostCallbacks, AFailedRewindIsLoggedAndStillFreesTheHandle) {
  ManualInstance m;
  DriverStream driver(profile_bytes(300, 300), false);
  // Seeks fail from the beginning, and the open still succeeds; the failure surfaces only at
  // close.
  driver.fail_seeks();
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  void* h = m.open(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m.close(h), -1);
  EXPECT_EQ(m.lines(), std::vector<std::string>{"Could not seek to start of profile."});
  EXPECT_EQ(m.live(), 0);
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
  // The handle does not own the copy. The stream map does, so that the copy outlives this handle
  // and serves the next open.
  EXPECT_EQ(static_cast<tav_file_handle*>(h)->close_on_fclose, 0u);
  EXPECT_EQ(read_all(h, 1000), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1000));
  EXPECT_EQ(tav_fseek_wrapper(nullptr, &m.inst, h, 0, TIO_SEEK_END), 0);
  EXPECT_EQ(tav_ftell_wrapper(nullptr, &m.inst, h), 1000);
  EXPECT_EQ(m.close(h), 0);
  // Just the declared bytes were consumed, which leaves whatever follows the profile in the stream
  // for the driver.
  EXPECT_EQ(driver.position(), 1000u);
  EXPECT_EQ(m.stream_map_entries(), 1u);

  const size_t reads = driver.reads();
  void* again = m.open(&d);
  ASSERT_NE(again, nullptr);
  // The map finds the copy by the driver's stream, so a second open gets the very same memory
  // stream and not another copy.
  EXPECT_EQ(static_cast<tav_file_handle*>(again)->stream, copy);
  EXPECT_EQ(tav_ftell_wrapper(nullptr, &m.inst, again), 0);  // rewound by the previous close
  EXPECT_EQ(read_all(again, 1000).size(), 1000u);
  EXPECT_EQ(m.close(again), 0);
  EXPECT_EQ(driver.reads(), reads);  // the driver's stream was not read again

  // Closing handles does not free the copies; emptying the map does, so the count of live blocks
  // reaches zero only after this.
  m.empty_stream_map();
  EXPECT_EQ(m.stream_map_entries(), 0u);
  EXPECT_EQ(m.live(), 0);
}

TEST(HostCallbacks, AShortOrLyingForwardOnlyStreamFailsTheOpenAndLeavesNothing) {
  struct Case {
    const char* what;
    uint32_t declared;
    size_t actual;
    int64_t reported;  // what the stream's size operation answers
  };
  // A declared 100 is less than the 128-byte ICC header, and 3 is less than the size field itself.
  // A declared 4000 is refused at once if the stream reports 1000; if the size is unknown or
  // falsely given as 4000, only the short read reveals it.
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
    EXPECT_EQ(m.stream_map_entries(), 0u);
    EXPECT_EQ(m.live(), 0);
  }
}

TEST(HostCallbacks, AFailedCopyStepUndoesWhatItMade) {
  // Fail each allocation of a first open in turn: buffer, memory stream, map node, value
  // record, file handle.
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    // Each round needs a new instance and a new stream, because a failed attempt may have consumed
    // part of a stream that cannot go back.
    ManualInstance m;
    DriverStream driver(profile_bytes(500, 500));
    kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
    TMM_test_fail_nth(m.mem, k);
    void* h = m.open(&d);
    if (h != nullptr) {
      EXPECT_GE(k, 5);
      EXPECT_EQ(m.close(h), 0);
      m.empty_stream_map();
      EXPECT_EQ(m.live(), 0);
      break;
    }
    // Only a failed file handle leaves the finished copy behind, in the map.
    if (m.stream_map_entries() == 0) {
      EXPECT_EQ(m.live(), 0);
    }
    m.empty_stream_map();
    EXPECT_EQ(m.live(), 0);
    // Ends the test if opening keeps failing for a reason other than the injected one.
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
    // The handles are gone after this, but both copies stay in the map and hold the memory that
    // clean-up has to free.
    EXPECT_EQ(m.close(h), 0);
  }
  EXPECT_EQ(m.stream_map_entries(), 2u);
  // The rule is added after the opens, so it hits the first wait made while the map is emptied.
  // Clean-up must go on without the semaphore, since nothing could free the copies later.
  m.scripted.fail(ScriptedOs::kWait, "TAV_ALLOC_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(m.empty_stream_map(), 0);
  EXPECT_EQ(m.live(), 0);
}

TEST(HostCallbacks, ConcurrentFirstOpensOfOneForwardOnlyStreamReadItOnce) {
  ManualInstance m;
  DriverStream driver(profile_bytes(4096, 4096));
  kcsProfileDescriptor d = pointer_descriptor(kcsProfileLocationStream, driver.stream());
  constexpr int kThreads = 8;
  void* handles[kThreads] = {};
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop variable changes while threads run; each
  // thread writes its own slot, so the array needs no lock.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { handles[i] = m.open(&d); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(handles[i], nullptr);
    // All handles must refer to one copy. They also share its read position, so this test opens
    // concurrently but does not read through the handles.
    EXPECT_EQ(static_cast<tav_file_handle*>(handles[i])->stream, static_cast<tav_file_handle*>(handles[0])->stream);
  }
  EXPECT_EQ(m.stream_map_entries(), 1u);
  // The stream was read to its declared end once; a second reader of this forward-only stream
  // would have found no bytes and failed its open.
  EXPECT_EQ(driver.position(), 4096u);
  for (void* h : handles) EXPECT_EQ(m.close(h), 0);
  m.empty_stream_map();
  EXPECT_EQ(m.live(), 0);
}

}  // namespace
