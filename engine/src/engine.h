// Internal objects of the colour-matching engine module.
//
// Every handle the engine hands out points at one of the objects below. Each starts with
// a magic word; an entry accepts a handle only after finding its address in the owning
// context's list (so a stale pointer is never dereferenced) and then checking the magic.
// Contexts are found the same way in a process-wide list.
//
// Locks: the process list mutex and each context's list mutex guard list links only and
// are never held across a call into LittleCMS or into a host callback, because a host
// allocation may run the library's memory-pressure callback, which re-enters
// KCS_DisposeXform on the same thread. A transform's format mutex is held while a
// LittleCMS transform for a new format pair is built; such a build may re-enter
// KCS_DisposeXform for other transforms only.
#ifndef ENGINE_H
#define ENGINE_H

#include <lcms2.h>
#include <lcms2_plugin.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>

#include "kcs/kcs_entries.h"
#include "kcs/kcs_types.h"
#include "kv/kv_grid_diag.h"

namespace kv {

constexpr uint32_t kMagicContext = 0x4B564358;  // 'KVCX'
constexpr uint32_t kMagicProfile = 0x4B565046;  // 'KVPF'
constexpr uint32_t kMagicXform = 0x4B565846;    // 'KVXF'
constexpr uint32_t kMagicDead = 0xDEADDEAD;

constexpr uint32_t kMinProfileSize = 132;  // header and tag count
constexpr uint32_t kMaxProfileSize = 256u * 1024 * 1024;
constexpr uint32_t kMaxAlloc = 512u * 1024 * 1024;  // refused before reaching the host

struct Context;

// Intrusive doubly linked list node: insert and remove never allocate.
struct Node {
  Node* prev = this;
  Node* next = this;
  void* owner = nullptr;
  void unlink() {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
  }
  void insert_after(Node* n) {
    n->next = next;
    n->prev = this;
    next->prev = n;
    next = n;
  }
};

// A pointer of the calling thread's own, kept under a thread-specific key rather than in a
// thread_local: the bundle is loaded with dlopen, where a thread_local lives in dynamic TLS,
// which leak checkers misread, or takes the loader's scarce static TLS reserve. The key goes
// when the bundle is unloaded. Null until the thread sets it.
class ThreadSlot {
 public:
  ThreadSlot() : usable_(pthread_key_create(&key_, nullptr) == 0) {}
  ~ThreadSlot() {
    if (usable_) pthread_key_delete(key_);
  }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  const void* get() const { return usable_ ? pthread_getspecific(key_) : nullptr; }
  void set(const void* p) const {
    if (usable_) pthread_setspecific(key_, p);
  }

 private:
  pthread_key_t key_;
  bool usable_;
};

// Memory of the context: the host callbacks when given, libc otherwise.
void* ctx_alloc(Context* c, size_t n);
void ctx_free(Context* c, void* p);

template <class T, class... A>
T* ctx_new(Context* c, A&&... a) {
  void* p = ctx_alloc(c, sizeof(T));
  return p ? new (p) T(static_cast<A&&>(a)...) : nullptr;
}
template <class T>
void ctx_delete(Context* c, T* p) {
  if (p) {
    p->~T();
    ctx_free(c, p);
  }
}

// The LittleCMS side of an open profile: shared by the handle and by every engine
// transform built from it, so transforms outlive KCS_CloseProfile. Read-only once built.
struct ProfileData {
  std::atomic<int> refs{1};
  Context* ctx = nullptr;
  cmsHPROFILE h = nullptr;
  // The library's identity images are matched through exact substitutes (see profiles.cpp):
  // as a chain source and as a chain destination. NULL when the profile is used as it is.
  cmsHPROFILE as_source = nullptr;
  cmsHPROFILE as_dest = nullptr;
  uint8_t header[128] = {};
  // An XYZ image's white from its private record: what its XYZ values are relative to.
  cmsCIEXYZ record_white = {};
  bool has_private = false;
  uint32_t priv[64] = {};  // host order
  // Bytes 0..83 of the raw 'ncl2' tag, read when the profile was opened (before LittleCMS
  // parses the tag, so that no later call has to serialise the parsed list again).
  bool has_named_header = false;
  uint8_t named_header[84] = {};

  uint32_t device_class() const;
  uint32_t data_space() const;
  uint32_t pcs() const;
  // Class, data space and PCS are signatures that an ICC version defines (the PCS for the
  // profile's class).
  bool signatures_defined() const;
  bool is_identity() const { return as_source != nullptr; }
  cmsHPROFILE for_source() const { return as_source ? as_source : h; }
  cmsHPROFILE for_dest() const { return as_dest ? as_dest : h; }
};
void profile_data_release(ProfileData* d);
inline ProfileData* profile_data_retain(ProfileData* d) {
  d->refs.fetch_add(1, std::memory_order_relaxed);
  return d;
}

struct Profile {
  uint32_t magic = kMagicProfile;
  Context* ctx = nullptr;
  Node node;
  Profile() { node.owner = this; }
  ProfileData* data = nullptr;
  // Recorded requests (entries that the engine accepts without an effect on matching).
  bool private_override = false;
  uint32_t private_rec[64] = {};
  bool illuminant_set = false;
  bool illuminant_by_temperature = false;
  float illuminant_xyz[3] = {};
  uint32_t temperature = 0;
  float luminance = 0;
  int32_t lamp_group = 0;
  bool predicted_measurements = false;
  bool partial_adaptation = false;
  char plugins[5][256] = {};
};

struct Xform {
  uint32_t magic = kMagicXform;
  Context* ctx = nullptr;
  Node node;
  Xform() { node.owner = this; }
  // How every LittleCMS transform of this engine transform is built.
  int n_profiles = 0;
  ProfileData* data[4] = {};
  cmsHPROFILE chain[4] = {};
  cmsUInt32Number intents[4] = {};
  cmsBool bpc[4] = {};
  cmsFloat64Number adaptation[4] = {};
  cmsUInt32Number flags = 0;
  // Packed 16-bit formats of the chain's two ends (the 8-bit ones differ in the byte count).
  cmsUInt32Number fmt_in16 = 0, fmt_out16 = 0;
  int n_in = 0, n_out = 0;
  int cs_in = 0, cs_out = 0;  // PT_* colour spaces
  // XYZ input: the white of the source space at 1.15 (round(W x 32768)). The library writes
  // any half-scale XYZ within reach of its white as three largest codes, so a source pixel
  // of three 0xFFFF codes is read as this white, not as XYZ of about twice the white.
  bool snap_white = false;
  uint16_t white16[3] = {};
  uint32_t hints = 0;
  uint16_t rendering = 0;
  uint32_t cache_mode = 0;
  bool cache_enabled = false;
  // The LittleCMS transform of each pair of sample depths, packed interleaved samples at
  // both ends, indexed [source is 16-bit][destination is 16-bit]: built on first use under
  // format_mu, published once and never changed. Every colour and every pixel layout of
  // that depth pair runs through it.
  std::mutex format_mu;
  std::atomic<cmsHTRANSFORM> packed[2][2] = {};
};

struct Context {
  uint32_t magic = kMagicContext;
  Node global_node;
  Context() { global_node.owner = this; }
  kcsUserContext uc = {};
  bool host_memory = false;
  bool host_files = false;
  cmsPluginMemHandler mem_plugin = {};
  cmsPluginMutex mutex_plugin = {};
  cmsPluginTransform grid_plugin = {};
  cmsContext lcms = nullptr;
  std::shared_mutex mu;  // look-ups share it; insert and remove take it alone
  Node profiles;
  Node xforms;
  // The grid kernels of this context's builds (KVGridSelectKernels, KV_GRID_KERNELS_AUTO by
  // default) and the record of the builds offered to them, guarded by grid_mu, which is held
  // only while the record is updated or copied.
  std::atomic<uint32_t> grid_kernels{KV_GRID_KERNELS_AUTO};
  std::mutex grid_mu;
  kvGridReport grid_report = {};
};

// Handle look-up. Each answers the object, or nullptr with *status set.
Context* find_context(void* ctx, kcsStatus* status);
Profile* find_profile(Context* c, void* h, kcsStatus* status);
Xform* find_xform(Context* c, void* x, kcsStatus* status);
// The profile data behind a handle, retained under the list lock (release when done), so a
// close on another thread cannot pull it away while a transform is built from it.
ProfileData* retain_profile_data(Context* c, void* h, kcsStatus* status);

// An entry's watch over refused allocations on its thread: made at the start of the entry,
// it starts with none, and any refusal of the engine's or LittleCMS's allocations below it
// marks it; the entry then frees what it built and answers 1025. Watches nest (an entry
// re-entered from inside a host allocation has its own) and the outer one's mark is kept.
// Whether the current entry has met a refused allocation so far.
bool alloc_refused();

class AllocWatch {
 public:
  AllocWatch();
  ~AllocWatch();
  AllocWatch(const AllocWatch&) = delete;
  AllocWatch& operator=(const AllocWatch&) = delete;
  bool refused() const;

 private:
  bool outer_;
};

// The build of a pixel transform under way on this thread (made around it, on the stack): it
// offers the optimised pipeline of the transform of these formats to the engine's own kernels
// (grid.cpp), which LittleCMS's optimiser makes for the chain's last intent. Builds without
// one (links, checks) stay LittleCMS's alone.
class GridRequest {
 public:
  GridRequest(cmsUInt32Number intent, cmsUInt32Number in_fmt, cmsUInt32Number out_fmt);
  ~GridRequest();
  GridRequest(const GridRequest&) = delete;
  GridRequest& operator=(const GridRequest&) = delete;
  const cmsUInt32Number intent, in_fmt, out_fmt;

 private:
  const GridRequest* outer_;
};
// Fills the transform plug-in of a context, linked before `next`.
void grid_plugin_init(cmsPluginTransform* p, cmsPluginBase* next);

// Profiles (profiles.cpp).
kcsStatus open_profile_data(Context* c, const kcsProfileDescriptor* pd, ProfileData** out);

// Transforms (xform.cpp).
kcsStatus create_xform(Context* c, ProfileData* src, ProfileData* dst, ProfileData* sim, uint32_t hints,
                       uint16_t rendering, Xform** out);
void destroy_xform(Xform* x);

// The packed transform of a depth pair (built on first use), or nullptr with *status set:
// 1025 when an allocation was refused, 1122 when LittleCMS could not build it.
cmsHTRANSFORM packed_xform(Xform* x, bool in16, bool out16, kcsStatus* status);

// Replaces each of k packed 16-bit XYZ source pixels whose three codes are all 0xFFFF with
// the transform's source white (x->snap_white set). A single largest code stays as it is.
inline void snap_source_white(const Xform* x, void* packed, uint32_t k) {
  uint8_t* p = static_cast<uint8_t*>(packed);
  for (uint32_t i = 0; i < k; ++i, p += sizeof x->white16) {
    uint16_t v[3];
    std::memcpy(v, p, sizeof v);
    if ((v[0] & v[1] & v[2]) == 0xFFFF) std::memcpy(p, x->white16, sizeof x->white16);
  }
}

inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace kv

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// An entry's context argument: `c` is its live context, or the entry answers the look-up's
// status; `watch_` watches the entry's allocations.
#define KV_CONTEXT(ctx)                           \
  kv::AllocWatch watch_;                          \
  kcsStatus st_ = kcsSuccess;                     \
  kv::Context* c = kv::find_context((ctx), &st_); \
  if (!c) return st_

// Every entry this module defines is declared from the shared entry list, so a definition
// whose parameters drift from the interface fails to compile.
#define KV_DECLARE_ENTRY(index, Name) KV_EXPORT kcsFn_##Name Name;
KCS_ENGINE_TABLE(KV_DECLARE_ENTRY)
#undef KV_DECLARE_ENTRY
// ... and their global forms (global.cpp).
#define KV_DECLARE_GLOBAL(Ctx, Global, P, A) KV_EXPORT kcsFn_##Global Global;
KCS_FOR_EACH_ENGINE_PAIR(KV_DECLARE_GLOBAL)
#undef KV_DECLARE_GLOBAL
KV_EXPORT kcsFn_KCSInitialize KCSInitialize;
KV_EXPORT kcsFn_KCSTerminate KCSTerminate;
// The diagnostic calls of the grid kernels (grid.cpp), outside the engine table.
KV_EXPORT kvFn_KVGridSelectKernels KVGridSelectKernels;
KV_EXPORT kvFn_KVGridGetReport KVGridGetReport;

#endif
