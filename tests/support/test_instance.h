// Library instances for the tests and benchmarks, made in one of the two ways they need:
//
//  - BuiltInstance: an instance record assembled by the test, for tests that reach the library
//    below start-up (components, transforms, tickets, the engine table's wrappers, the host
//    callbacks).  It holds what those read: a memory context, the allocator semaphore, the
//    services object, the instance's error record and a log stream; on request the map of
//    forward-only stream copies with its lock, the engine table's logging variants, and profile
//    and named-colour entries that reach the engine bundle's exported entry points (loaded with
//    dlopen and initialised on the instance's host callbacks, without start-up), each of whose
//    answers a test may force.
//  - StartedInstance: the instance TAV_KV_initialise makes as the driver starts it, over the
//    engine bundle or another module path, with the five caller tables it writes (pre-filled
//    with kFill, so that a test sees which words start-up wrote); on request the test profiles
//    written into a folder of their own, removed with the instance.
//
// Both run on the platform's doubles by default: a memory context that counts its blocks and
// fails an allocation on request (TMM_test), a services object whose semaphore answers are
// scripted (TOS_test) and a log stream that keeps its lines (TIO_test).  Platform::kPlain runs
// them on a plain memory context and the default services without a log, for benchmarks and
// processes that run for long.  A test may give its own memory context or services object
// instead; the helper ends only what it made.
#ifndef TAV_TEST_INSTANCE_H
#define TAV_TEST_INSTANCE_H

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tav-csd/tav_csd.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_instance.h"
#include "tav/tav_if.h"
#include "test_profiles.h"
#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"
#include "tuvo/tuvo.h"

namespace tavtest {

enum class Platform {
  kDoubles,  // TMM_test memory, TOS_test services, a TIO_test log
  kPlain,    // a plain memory context, the default services, no log
};

// The driver's objects an instance runs on, made for the helper or given by the test.
struct PlatformObjects {
  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  Platform kind = Platform::kDoubles;
  bool made_mem = false, made_os = false, made_log = false;

  void make(Platform k, TMM_context* own_mem, TOS_services* own_os, bool with_log) {
    kind = k;
    const bool doubles = k == Platform::kDoubles;
    made_mem = own_mem == nullptr;
    mem = own_mem ? own_mem : doubles ? TMM_test_context_create() : TMM_context_create();
    made_os = own_os == nullptr;
    os = own_os ? own_os : doubles ? TOS_test_services_create() : TOS_services_default();
    made_log = doubles && with_log;
    log = made_log ? TIO_test_log_create() : nullptr;
  }
  void end() {
    if (made_log) TIO_close(log);
    if (made_os && kind == Platform::kDoubles) TOS_test_services_destroy(os);
    if (made_mem) (kind == Platform::kDoubles ? TMM_test_context_destroy : TMM_context_destroy)(mem);
    log = nullptr, os = nullptr, mem = nullptr;
    made_mem = made_os = made_log = false;
  }
};

// Engine answers a test may force in place of the real ones (0: call the engine), and what the
// engine gave back.
struct EngineOverrides {
  kcsStatus open = 0, validate = 0, info = 0, close = 0;
  int opens = 0, closes = 0;
  // Named colour look-ups, plain and wide, in call order: entry k answers call k + 1 when it is
  // not 0.  Each call's name and the values the engine gave back are kept.
  std::vector<kcsStatus> named_answers;
  int named_calls = 0, named_wide_calls = 0;
  std::string last_name;
  kcsExColor16 last_pcs{}, last_dev{};
};

// The engine bundle's exported entry points that a built instance's engine entries call.
struct EngineApi {
  kcsStatus (*init)(kcsInitInfo*, kcsUserContext*, unsigned int**) = nullptr;
  kcsStatus (*term)(kcsEngineCtx) = nullptr;
  kcsStatus (*open)(kcsEngineCtx, kcsProfileDescriptor*, void**, unsigned) = nullptr;
  kcsStatus (*info)(kcsEngineCtx, void*, kcsProfileInfo*) = nullptr;
  kcsStatus (*close)(kcsEngineCtx, void*) = nullptr;
  kcsStatus (*validate)(kcsEngineCtx, void*) = nullptr;
  kcsStatus (*named)(kcsEngineCtx, void*, kcsColorName*, kcsColor16*, kcsColor16*, unsigned) = nullptr;
  kcsStatus (*named_ext)(kcsEngineCtx, void*, kcsColorName*, kcsExColor16*, kcsExColor16*, unsigned) = nullptr;
  kcsStatus (*named_info)(kcsEngineCtx, void*, kcsNamedProfileInfo*) = nullptr;
};

// The bundle loaded once a process (never unloaded), or null when it is not there.
inline const EngineApi* engine_api() {
  static const EngineApi api = [] {
    EngineApi a;
    const std::string path = std::string(TAV_TEST_ENGINE_BUNDLE) + "/Contents/MacOS/KolvexCMMC";
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) return a;
    a.init = reinterpret_cast<decltype(a.init)>(dlsym(m, "KCS_Initialize"));
    a.term = reinterpret_cast<decltype(a.term)>(dlsym(m, "KCS_Terminate"));
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(m, "KCS_OpenProfile"));
    a.info = reinterpret_cast<decltype(a.info)>(dlsym(m, "KCS_GetProfileInfo"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(m, "KCS_CloseProfile"));
    a.validate = reinterpret_cast<decltype(a.validate)>(dlsym(m, "KCS_ValidateProfile"));
    a.named = reinterpret_cast<decltype(a.named)>(dlsym(m, "KCS_GetNamedColorValue"));
    a.named_ext = reinterpret_cast<decltype(a.named_ext)>(dlsym(m, "KCS_GetNamedColorValueExt"));
    a.named_info = reinterpret_cast<decltype(a.named_info)>(dlsym(m, "KCS_GetNamedProfileInfo"));
    return a;
  }();
  return api.init && api.term && api.open && api.info && api.close && api.validate && api.named && api.named_ext &&
                 api.named_info
             ? &api
             : nullptr;
}

struct BuiltOptions {
  Platform platform = Platform::kDoubles;
  TOS_services* os = nullptr;    // the test's own services object, which outlives the instance
  bool log = true;               // a capturing log on the instance and both records (doubles only)
  bool one_record = false;       // the instance's error record is the caller's (`err`)
  bool stream_map = false;       // the map of forward-only stream copies and its lock
  bool logging_entries = false;  // the engine table's wrappers set for the instance's log
  // The profile and named-colour entries are the helper's: each answers what the test forced
  // (`over`), else the engine bundle's answer when `engine` started it, else 1250.  With
  // engine_memory_apart the engine allocates from the C library instead of the instance's
  // memory, so that failing the k-th allocation reaches the library only.
  bool engine_entries = false;
  bool engine = false;
  bool engine_memory_apart = false;
};

// An instance record assembled by hand; everything it made is gone when it ends.  The record
// comes first: the engine entries find their BuiltInstance from the instance they are given.
struct BuiltInstance {
  tav_instance inst;
  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  TER_Instance inst_err{};  // the instance's record (unless one_record)
  TER_Instance err{};       // the caller's record, handed to the operations under test
  EngineOverrides over;
  bool engine = false;  // the engine context is up
  BuiltOptions options;
  PlatformObjects platform;

  explicit BuiltInstance(const BuiltOptions& o = {}) : options(o) {
    std::memset(static_cast<void*>(&inst), 0, sizeof inst);
    platform.make(o.platform, nullptr, o.os, o.log);
    mem = platform.mem, os = platform.os, log = platform.log;
    TER_init(&inst_err, mem, log, 106, 2, "TAV - ");
    TER_init(&err, mem, log, 106, 2, "TAV - ");
    inst.allocator.memory = mem;
    inst.os = os;
    inst.log = log;
    inst.err = o.one_record ? &err : &inst_err;
    TOS_sem_create(os, "TAV_ALLOC_SEM", &inst.allocator.alloc_sem, 1, 1);
    if (o.stream_map) {
      pthread_mutex_init(&inst.stream_map_lock, nullptr);
      TUT_map_create(&inst.seek_fwd_only_accessor_cache);
    }
    if (o.logging_entries) tav_set_kv_log_functions(&inst);
    if (o.engine_entries || o.engine) set_engine_entries();
    if (o.engine) start_engine();
  }
  ~BuiltInstance() {
    if (engine) engine_api()->term(inst.engine_ctx);
    if (options.stream_map) {
      empty_stream_map();
      pthread_mutex_destroy(&inst.stream_map_lock);
    }
    TOS_sem_destroy(os, inst.allocator.alloc_sem);
    platform.end();
  }
  BuiltInstance(const BuiltInstance&) = delete;
  BuiltInstance& operator=(const BuiltInstance&) = delete;

  tav_instance* get() { return &inst; }
  tav_allocator* alloc() { return &inst.allocator; }
  // Blocks live in the memory context, and whether the log holds a line containing `text`.
  int64_t live() const { return TMM_test_live_blocks(mem); }
  bool logged(const char* text) const { return log && TIO_test_log_find(log, text, 0) >= 0; }
  // Ends every copy of a forward-only stream, as the instance's clean-up does.
  int empty_stream_map() {
    return TUT_map_empty(&inst.seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, &inst);
  }
  size_t stream_map_entries() { return TUT_map_count(&inst.seek_fwd_only_accessor_cache); }

  static BuiltInstance* of(tav_instance* i) { return reinterpret_cast<BuiltInstance*>(i); }

 private:
  void set_engine_entries() {
    inst.kv.open_profile = &BuiltInstance::open_profile;
    inst.kv.get_profile_info = &BuiltInstance::get_profile_info;
    inst.kv.close_profile = &BuiltInstance::close_profile;
    inst.kv.validate_profile = &BuiltInstance::validate_profile;
    inst.kv.get_named_color_value = &BuiltInstance::named_color_value;
    inst.kv.get_named_color_value_ext = &BuiltInstance::named_color_value_ext;
    inst.kv.get_named_profile_info = &BuiltInstance::named_profile_info;
  }
  void start_engine() {
    if (!engine_api()) return;
    kcsInitInfo info{};
    info.apiVersion = KCS_API_VERSION;
    kcsUserContext user;
    tav_build_user_context(&inst, &user);
    if (options.engine_memory_apart) user.memAlloc = nullptr, user.memRealloc = nullptr, user.memFree = nullptr;
    engine = engine_api()->init(&info, &user, &inst.engine_ctx) == 0;
  }

  static kcsStatus open_profile(tav_instance* i, kcsProfileDescriptor* d, void** h, unsigned mode) {
    BuiltInstance* self = of(i);
    if (self->over.open) return self->over.open;
    if (!self->engine) return 1250;
    const kcsStatus s = engine_api()->open(i->engine_ctx, d, h, mode);
    if (s == 0) ++self->over.opens;
    return s;
  }
  static kcsStatus get_profile_info(tav_instance* i, void* h, kcsProfileInfo* info) {
    BuiltInstance* self = of(i);
    if (self->over.info) return self->over.info;
    return self->engine ? engine_api()->info(i->engine_ctx, h, info) : 1250;
  }
  static kcsStatus close_profile(tav_instance* i, void* h) {
    BuiltInstance* self = of(i);
    const kcsStatus s = self->engine && h ? engine_api()->close(i->engine_ctx, h) : 0;
    if (h) ++self->over.closes;
    return self->over.close ? self->over.close : s;
  }
  static kcsStatus validate_profile(tav_instance* i, void* h) {
    BuiltInstance* self = of(i);
    if (self->over.validate) return self->over.validate;
    return self->engine ? engine_api()->validate(i->engine_ctx, h) : 1250;
  }
  // The answer a named colour call gives: a forced one, or the engine's with its values kept.
  template <typename Record, typename Call>
  static kcsStatus named_answer(tav_instance* i, kcsColorName* n, Record* pcs, Record* dev, Call&& call) {
    BuiltInstance* self = of(i);
    const size_t k = size_t(self->over.named_calls++);
    self->over.last_name = n ? std::string(n->name, strnlen(n->name, sizeof n->name)) : std::string();
    if (k < self->over.named_answers.size() && self->over.named_answers[k]) return self->over.named_answers[k];
    if (!self->engine) return 1250;
    const kcsStatus s = call();
    self->over.last_pcs = kcsExColor16{};
    self->over.last_dev = kcsExColor16{};
    std::memcpy(self->over.last_pcs.ch, pcs->ch, sizeof pcs->ch);
    std::memcpy(self->over.last_dev.ch, dev->ch, sizeof dev->ch);
    return s;
  }
  static kcsStatus named_color_value(tav_instance* i, void* h, kcsColorName* n, kcsColor16* pcs, kcsColor16* dev,
                                     unsigned count) {
    return named_answer(i, n, pcs, dev, [&] { return engine_api()->named(i->engine_ctx, h, n, pcs, dev, count); });
  }
  static kcsStatus named_color_value_ext(tav_instance* i, void* h, kcsColorName* n, kcsExColor16* pcs,
                                         kcsExColor16* dev, unsigned count) {
    ++of(i)->over.named_wide_calls;
    return named_answer(i, n, pcs, dev, [&] { return engine_api()->named_ext(i->engine_ctx, h, n, pcs, dev, count); });
  }
  static kcsStatus named_profile_info(tav_instance* i, void* h, kcsNamedProfileInfo* info) {
    return of(i)->engine ? engine_api()->named_info(i->engine_ctx, h, info) : 1250;
  }
};
static_assert(std::is_standard_layout_v<BuiltInstance> && offsetof(BuiltInstance, inst) == 0,
              "the engine entries find the BuiltInstance at its instance record");

struct StartedOptions {
  Platform platform = Platform::kDoubles;
  TMM_context* mem = nullptr;  // the test's own memory context, which outlives the instance
  TOS_services* os = nullptr;  // the test's own services object, which outlives the instance
};

// Start-up as the driver makes it.  The memory context, the services object, the error record
// and the tables are the driver's and stay the helper's; the log (doubles only) is the test's to
// hand to tav_enable_logging or to error records.
struct StartedInstance {
  static constexpr unsigned char kFill = 0xC5;

  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  TER_Instance err{};
  tav_ext_fn_table ext;
  tav_cticket_set_fn_table set;
  tav_cticket_get_fn_table get;
  tav_converter_fn_table conv;
  tav_data_fn_table data;
  tav_instance* inst = nullptr;
  std::string dir;  // the written profiles' folder, once written
  tav_test_profile_set written{};

  explicit StartedInstance(const StartedOptions& o = {}) {
    platform_.make(o.platform, o.mem, o.os, true);
    mem = platform_.mem, os = platform_.os, log = platform_.log;
    TER_init(&err, mem, nullptr, 106, 2, "TAV - ");
    fill_tables();
  }
  ~StartedInstance() {
    stop();
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    platform_.end();
  }
  StartedInstance(const StartedInstance&) = delete;
  StartedInstance& operator=(const StartedInstance&) = delete;

  // Start-up naming `module` (the engine bundle by default; null: the bundle a start-up of this
  // process already selected), with a clear error record.
  tav_instance* start(const char* module = TAV_TEST_ENGINE_BUNDLE) {
    TER_error_clear(&err);
    inst = TAV_KV_initialise(&err, mem, os, module, &ext, &set, &get, &conv, &data);
    return inst;
  }
  // Shut-down of a started instance (nothing when none is up).
  void stop() {
    if (inst) TAV_terminate(inst);
    inst = nullptr;
  }
  // The test profiles, written with LittleCMS into a new temporary folder.
  bool write_profiles() {
    char tmpl[] = "/tmp/tav_test_profiles_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    return tav_test_write_profiles(dir.c_str(), &written) != 0;
  }

  int64_t live() const { return TMM_test_live_blocks(mem); }
  uint64_t attempts() const { return TMM_test_attempts(mem); }
  bool tables_untouched() const {
    return untouched(ext) && untouched(set) && untouched(get) && untouched(conv) && untouched(data);
  }
  template <class T>
  static bool untouched(const T& table) {
    const auto* b = reinterpret_cast<const unsigned char*>(&table);
    for (size_t i = 0; i < sizeof table; ++i)
      if (b[i] != kFill) return false;
    return true;
  }

 private:
  void fill_tables() {
    std::memset(static_cast<void*>(&ext), kFill, sizeof ext);
    std::memset(static_cast<void*>(&set), kFill, sizeof set);
    std::memset(static_cast<void*>(&get), kFill, sizeof get);
    std::memset(static_cast<void*>(&conv), kFill, sizeof conv);
    std::memset(static_cast<void*>(&data), kFill, sizeof data);
  }
  PlatformObjects platform_;
};

// A profile-file CSD of the kind the driver builds, on the test's storage.
struct FileCsd {
  Csd desc{};
  CsdPointer csd{};
  std::string path;
  explicit FileCsd(const std::string& p, uint32_t id = 0, int32_t intent = 8) : path(p) {
    desc.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    desc.csd_DefaultIntent = intent;
    csd.cp_Csd = &desc;
    csd.cp_ProfileName = path.data();
    csd.cp_Id = id;
  }
  FileCsd(const FileCsd&) = delete;
  FileCsd& operator=(const FileCsd&) = delete;
};

}  // namespace tavtest

#endif
