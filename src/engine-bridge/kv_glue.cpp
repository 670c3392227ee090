#include "engine-bridge/kv_glue.h"

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kTrue = 0xFFFFFFFFu;

/* Serialises module selection and loads against each other. Constant-initialised,
 * so it is usable from any static constructor or destructor. */
std::mutex g_select_mutex;

struct ImageRange {
  uintptr_t lo = 0, hi = 0;
};

int find_image(struct dl_phdr_info* info, size_t, void* data) {
  auto* r = static_cast<ImageRange*>(data);
  const uintptr_t probe = r->lo;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool mine = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t s = info->dlpi_addr + ph.p_vaddr, e = s + ph.p_memsz;
    lo = s < lo ? s : lo;
    hi = e > hi ? e : hi;
    mine = mine || (probe >= s && probe < e);
  }
  if (!mine) return 0;
  r->lo = lo;
  r->hi = hi;
  return 1;
}

/* The address range of the image (this shared library, or the executable it is
 * linked into) that holds the forwarders. */
const ImageRange& own_image() {
  static const ImageRange range = [] {
    ImageRange r;
    r.lo = reinterpret_cast<uintptr_t>(&find_image);
    if (!dl_iterate_phdr(find_image, &r)) r = ImageRange{};
    return r;
  }();
  return range;
}

}  // namespace

KVGlue* KVGlue::GetInstance(const char* path) {
  static KVGlue kvIns(path);
  return &kvIns;
}

KVGlue::KVGlue(const char* path) : bundle(nullptr) {
  if (path) return; /* module selection loads it afterwards */

  static const char* const places[] = {KV_GLUE_PLACE_CWD, KV_GLUE_PLACE_SYSTEM, KV_GLUE_PLACE_LOCAL};
  for (const char* place : places) {
    if (CFBundleRef b = createBundle(place)) {
      bundle.store(b, std::memory_order_release);
      return;
    }
  }

  const char* home = std::getenv("HOME");
  if (!home) return;
  const size_t size = std::strlen(home) + std::strlen(KV_GLUE_PLACE_LOCAL) + 1;
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) return;
  std::snprintf(buf, size, "%s%s", home, KV_GLUE_PLACE_LOCAL);
  CFBundleRef b = createBundle(buf);
  std::free(buf);
  bundle.store(b, std::memory_order_release);
}

KVGlue::~KVGlue() {
  /* Absent first: anything that still calls an entry during exit gets 1250
   * instead of jumping into unmapped code. */
  CFBundleRef b = bundle.exchange(nullptr, std::memory_order_acq_rel);
  if (b) {
    CFBundleUnloadExecutable(b);
    CFRelease(b);
  }
}

CFBundleRef KVGlue::createBundle(const char* path) {
  CFStringRef str = CFStringCreateWithCString(kCFAllocatorDefault, path, kCFStringEncodingMacRoman);
  if (!str) return nullptr;
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, str, kCFURLPOSIXPathStyle, 1);
  CFRelease(str);
  if (!url) return nullptr;
  CFBundleRef b = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  if (!b) return nullptr;
  if (CFBundleLoadExecutable(b)) return b;
  CFRelease(b);
  return nullptr;
}

uint32_t KVGlue::loadBundleLocked(const char* path) {
  /* Never replace a held bundle: the code of the old one may be running. */
  if (bundle.load(std::memory_order_acquire)) return 0;
  CFBundleRef b = createBundle(path);
  bundle.store(b, std::memory_order_release);
  return b ? kTrue : 0;
}

uint32_t KVGlue::loadBundle(const char* path) {
  std::lock_guard<std::mutex> lock(g_select_mutex);
  return loadBundleLocked(path);
}

uint32_t KVGlue::isLoaded() { return bundle.load(std::memory_order_acquire) ? kTrue : 0; }

kcsStatus KVGlue::selectModule(const char* modulePath) {
  if (!modulePath) return kcsErrEngineUnavailable; /* the glue is not created */
  KVGlue* glue = GetInstance(modulePath);
  /* The test and the load are one step: two selections cannot both load. */
  std::lock_guard<std::mutex> lock(g_select_mutex);
  if (glue->isLoaded()) return kcsErrEngineUnavailable;
  return glue->loadBundleLocked(modulePath) ? kcsSuccess : kcsErrEngineUnavailable;
}

void* KVGlue::resolve(CFStringRef name, const void* own) {
  CFBundleRef b = bundle.load(std::memory_order_acquire);
  if (!b) return nullptr;
  void* fn = CFBundleGetFunctionPointerForName(b, name);
  if (!fn || fn == own) return nullptr;
  /* A bundle that depends on this library would hand back our own forwarder for
   * a name it lacks itself; calling it would recurse without end. */
  const ImageRange& self = own_image();
  const uintptr_t a = reinterpret_cast<uintptr_t>(fn);
  if (a >= self.lo && a < self.hi) return nullptr;
  return fn;
}

/* Every member looks its name up anew, in the held bundle, and calls it with the
 * arguments unchanged. The three entries exported under C++ symbols are asked
 * for by their plain names here too. */
#define KV_GLUE_DEFINE_MEMBER_(N, P, A, L)                                                           \
  kcsStatus KVGlue::N P {                                                                            \
    auto fn = reinterpret_cast<kcsPfn_##N>(resolve(CFSTR(#N), reinterpret_cast<const void*>(&::N))); \
    return fn ? fn A : kcsErrEngineUnavailable;                                                      \
  }
KCS_FOR_EACH_ENTRY(KV_GLUE_DEFINE_MEMBER_)
#undef KV_GLUE_DEFINE_MEMBER_

extern "C" kcsStatus KCSGSetKLVXSModule(const char* modulePath) { return KVGlue::selectModule(modulePath); }
