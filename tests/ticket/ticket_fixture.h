// A library instance assembled by hand for the ticket and CSD tests: counting memory,
// scriptable semaphores, a capturing log and, on request, the real engine bundle behind the
// profile entries that validation, format detection and named colours call.
#ifndef TICKET_FIXTURE_H
#define TICKET_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_instance.h"
#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"
#include "tuvo/tuvo.h"

namespace tkt {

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

inline const EngineApi* engine_api() {
  static EngineApi api = [] {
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
  return api.init && api.open && api.info && api.close && api.validate && api.named && api.named_ext && api.named_info
             ? &api
             : nullptr;
}

// Engine answers the tests may force in place of the real ones (0: call the engine).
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

struct Instance {
  tav_instance inst;
  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  TER_Instance err{};  // the caller's record handed to new and clone
  EngineOverrides over;
  bool engine = false;

  // With engine_memory_apart the engine allocates from the C library instead of the
  // instance's memory, so failing the k-th allocation reaches the library only.
  explicit Instance(bool with_engine = false, bool engine_memory_apart = false) {
    std::memset(static_cast<void*>(&inst), 0, sizeof inst);
    mem = TMM_test_context_create();
    os = TOS_test_services_create();
    log = TIO_test_log_create();
    TER_init(&err, mem, log, 106, 2, "TAV - ");
    inst.os = os;
    inst.log = log;
    inst.err = &err;
    inst.allocator.memory = mem;
    TOS_sem_create(os, "TAV_ALLOC_SEM", &inst.allocator.alloc_sem, 1, 1);
    pthread_mutex_init(&inst.stream_map_lock, nullptr);
    TUT_map_create(&inst.seek_fwd_only_accessor_cache);
    inst.kv.open_profile = &Instance::open_profile;
    inst.kv.get_profile_info = &Instance::get_profile_info;
    inst.kv.close_profile = &Instance::close_profile;
    inst.kv.validate_profile = &Instance::validate_profile;
    inst.kv.get_named_color_value = &Instance::named_color_value;
    inst.kv.get_named_color_value_ext = &Instance::named_color_value_ext;
    inst.kv.get_named_profile_info = &Instance::named_profile_info;
    if (with_engine && engine_api()) {
      kcsInitInfo info{};
      info.apiVersion = KCS_API_VERSION;
      kcsUserContext user;
      tav_build_user_context(&inst, &user);
      if (engine_memory_apart) user.memAlloc = nullptr, user.memRealloc = nullptr, user.memFree = nullptr;
      engine = engine_api()->init(&info, &user, &inst.engine_ctx) == 0;
    }
  }
  ~Instance() {
    if (engine) engine_api()->term(inst.engine_ctx);
    TUT_map_empty(&inst.seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, &inst);
    pthread_mutex_destroy(&inst.stream_map_lock);
    TOS_sem_destroy(os, inst.allocator.alloc_sem);
    TOS_test_services_destroy(os);
    TIO_close(log);
    TMM_test_context_destroy(mem);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  tav_instance* get() { return &inst; }
  tav_allocator* alloc() { return &inst.allocator; }
  int64_t live() { return TMM_test_live_blocks(mem); }
  bool logged(const char* text) { return TIO_test_log_find(log, text, 0) >= 0; }

  static Instance* of(tav_instance* i) { return reinterpret_cast<Instance*>(i); }
  static kcsStatus open_profile(tav_instance* i, kcsProfileDescriptor* d, void** h, unsigned mode) {
    Instance* self = of(i);
    if (self->over.open) return self->over.open;
    if (!self->engine) return 1250;
    const kcsStatus s = engine_api()->open(i->engine_ctx, d, h, mode);
    if (s == 0) ++self->over.opens;
    return s;
  }
  static kcsStatus get_profile_info(tav_instance* i, void* h, kcsProfileInfo* info) {
    Instance* self = of(i);
    if (self->over.info) return self->over.info;
    return self->engine ? engine_api()->info(i->engine_ctx, h, info) : 1250;
  }
  static kcsStatus close_profile(tav_instance* i, void* h) {
    Instance* self = of(i);
    const kcsStatus s = self->engine && h ? engine_api()->close(i->engine_ctx, h) : 0;
    if (h) ++self->over.closes;
    return self->over.close ? self->over.close : s;
  }
  static kcsStatus validate_profile(tav_instance* i, void* h) {
    Instance* self = of(i);
    if (self->over.validate) return self->over.validate;
    return self->engine ? engine_api()->validate(i->engine_ctx, h) : 1250;
  }
  // The answer a named colour call gives: a forced one, or the engine's with its values kept.
  template <typename Record, typename Call>
  static kcsStatus named_answer(tav_instance* i, kcsColorName* n, Record* pcs, Record* dev, Call&& call) {
    Instance* self = of(i);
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
static_assert(offsetof(Instance, inst) == 0, "the instance comes first");

// CSD builders for the tests (driver-owned records on the test's storage).
struct TestCsd {
  CsdPointer p{};
  Csd d{};
  TestCsd() { p.cp_Csd = &d; }
  TestCsd(const TestCsd&) = delete;
  CsdPointer* operator->() { return &p; }
  CsdPointer* get() { return &p; }
};

inline void make_analytical(TestCsd& c, int32_t type, float wx = 0.9642f, float wy = 1.0f, float wz = 0.82491f) {
  c.d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
  c.d.csd_NumBaseChans = 3;
  c.d.csd_DefaultIntent = 2;
  c.d.csd_AnalyticalCs = tav_an_cs{type, {wx, wy, wz}, {0, 0, 0}, -100, 100, -100, 100};
}

inline void make_tnc(TestCsd& c, uint32_t fmt, uint8_t channels) {
  c.d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  c.d.csd_TncFormat = fmt;
  c.d.csd_NumBaseChans = channels;
}

// Driver-owned spaces of a typical set-up: CMYK render and output spaces, an sRGB family of
// four CSDs, one CMYK and one gray CSD shared by their families' entries.
struct Spaces {
  TestCsd render, output, rgb[4], cmyk, gray;
  input_family_defn rgb_family{}, cmyk_family{}, gray_family{};
  Spaces() {
    make_tnc(render, TAV_CSD_TNC_CMYK, 4);
    make_tnc(output, TAV_CSD_TNC_CMYK, 4);
    for (auto& r : rgb) make_analytical(r, TAV_AN_CS_SRGB);
    make_tnc(cmyk, TAV_CSD_TNC_CMYK, 4);
    make_tnc(gray, TAV_CSD_TNC_GRAY, 1);
    for (int i = 0; i < 4; ++i) {
      rgb_family.defn[i] = {rgb[i].get(), uint8_t(i & 1), 1};
      cmyk_family.defn[i] = {cmyk.get(), 0, 0};
      gray_family.defn[i] = {gray.get(), 1, 0};
    }
  }
};

inline const uint32_t kIntents[4] = {0, 1, 2, 3};

// A ticket over those spaces: render 8 bits with alpha, output 16 bits, pure-black text 1,
// xform quality 3 and performance 7.
inline bool make_ticket(Instance& in, Spaces& s, tav_cticket** out, bool families = true, bool output = true) {
  return tav_cticket_new(in.get(), in.mem, &in.err, families ? &s.rgb_family : nullptr,
                         families ? &s.cmyk_family : nullptr, families ? &s.gray_family : nullptr, nullptr,
                         s.render.get(), kIntents, 1, 0, 8, 1, 0, output ? s.output.get() : nullptr, 16, 0, 0, 1, 2, 0,
                         3, 4, 5, 3, 7, out);
}

inline std::string message(const TER_Instance* e) { return TER_error_message(e); }

// A ticket from make_ticket on a counting instance without the engine; releasing it at the
// end of the test must leave no block behind and free none badly.
struct Ticket {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  Ticket() { EXPECT_TRUE(make_ticket(in, s, &t)); }
  ~Ticket() {
    EXPECT_TRUE(tav_cticket_release(t));
    EXPECT_EQ(in.live(), 0);
    EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
};

}  // namespace tkt

#endif
