/* A fake engine bundle. Every entry it defines records its call and answers the
 * status last set with fake_engine_set_status (0 at first).
 *
 * FAKE_FORMS selects the entries it defines: 3 both forms, 1 the context form only,
 * 2 the global form only, 0 only KCS_OpenProfile (the bundle that is linked
 * against the library, whose other names then resolve into the library).
 *
 * KCS_GetSysProfilePath and KCSGetSysProfilePath also write the path of this
 * bundle's executable, as it was loaded, into their buffer: a test learns from it
 * which bundle the library found. */
#include "fake_engine.h"

#include <dlfcn.h>

#include <mutex>
#include <tuple>
#include <type_traits>

#include "kcs/kcs_entries.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
FakeRecord g_record;
kcsStatus g_status = 0;

struct Recorder {
  const char* name;

  // The path of the module this code lives in: a fake engine's answer to the system profile
  // path, so a test sees which of the modules answered (a member: modules without that entry
  // never call it).
  static void write_identity(unsigned char* buf, unsigned short size) {
    Dl_info info;
    if (!buf || size == 0 || !dladdr(reinterpret_cast<void*>(&write_identity), &info) || !info.dli_fname) return;
    std::strncpy(reinterpret_cast<char*>(buf), info.dli_fname, size - 1);
    buf[size - 1] = 0;
  }

  template <class... T>
  kcsStatus operator()(T... args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::memset(&g_record.name, 0, sizeof g_record.name);
    std::strncpy(g_record.name, name, sizeof g_record.name - 1);
    g_record.size = 0;
    (fake_append(g_record, args), ...);
    ++g_record.calls;
    if constexpr (sizeof...(T) >= 2) {
      auto t = std::make_tuple(args...);
      using Last2 = std::tuple<std::tuple_element_t<sizeof...(T) - 2, decltype(t)>,
                               std::tuple_element_t<sizeof...(T) - 1, decltype(t)>>;
      if constexpr (std::is_same_v<Last2, std::tuple<unsigned char*, unsigned short>>) {
        if (std::strstr(name, "GetSysProfilePath"))
          write_identity(std::get<sizeof...(T) - 2>(t), std::get<sizeof...(T) - 1>(t));
      }
    }
    return g_status;
  }
};

}  // namespace

FAKE_EXPORT FakeRecord* fake_engine_record() { return &g_record; }

FAKE_EXPORT void fake_engine_set_status(kcsStatus status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status = status;
}

#define FAKE_DEFINE_(N, P, A, L) \
  FAKE_EXPORT kcsStatus N P { return Recorder{#N} A; }

#if FAKE_FORMS & 1
KCS_FOR_EACH_CTX_ENTRY(FAKE_DEFINE_)
#endif
#if FAKE_FORMS & 2
KCS_FOR_EACH_GLOBAL_ENTRY(FAKE_DEFINE_)
#endif
#if FAKE_FORMS == 0
FAKE_DEFINE_(KCS_OpenProfile, (kcsEngineCtx ctx, kcsProfileDescriptor* a1, void** a2, unsigned int a3),
             (ctx, a1, a2, a3), C)
/* Keeps the dependency on the library whatever the linker's as-needed default. */
extern "C" kcsStatus KCSGSetKLVXSModule(const char*);
FAKE_EXPORT void* fake_engine_library_anchor() { return reinterpret_cast<void*>(&KCSGSetKLVXSModule); }
#endif
