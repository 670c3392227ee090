// A library instance assembled by hand for the ticket and CSD tests: counting memory,
// scriptable semaphores, a capturing log and, on request, the real engine bundle behind the
// four profile entries that validation and format detection call.
#ifndef TICKET_FIXTURE_H
#define TICKET_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-if/tav_external.h"
#include "tav-if/tav_instance.h"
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
    return a;
  }();
  return api.init && api.open && api.info && api.close && api.validate ? &api : nullptr;
}

// Engine answers the tests may force in place of the real ones (0: call the engine).
struct EngineOverrides {
  kcsStatus open = 0, validate = 0, info = 0, close = 0;
  int opens = 0, closes = 0;
};

struct Instance {
  tav_instance inst;
  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  TER_Instance err{};  // the caller's record handed to new and clone
  EngineOverrides over;
  bool engine = false;

  explicit Instance(bool with_engine = false) {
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
    if (with_engine && engine_api()) {
      kcsInitInfo info{};
      info.apiVersion = KCS_API_VERSION;
      kcsUserContext user;
      tav_build_user_context(&inst, &user);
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

}  // namespace tkt

#endif
