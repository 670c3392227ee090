// Engine contexts: start-up and shut-down, host memory for LittleCMS, handle look-up.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "engine.h"

namespace kv {
namespace {

// Live contexts of the process. A context pointer is accepted only when it is found here.
std::shared_mutex g_contexts_mu;
Node g_contexts;

// Whether the current entry on this thread has met a refused allocation (see AllocWatch):
// the slot holds the slot's own address when it has.
struct RefusalMark {
  ThreadSlot slot;
  bool get() const { return slot.get() != nullptr; }
  void set(bool v) const { slot.set(v ? this : nullptr); }
};
const RefusalMark g_refused;

Context* from_lcms(cmsContext id) { return static_cast<Context*>(cmsGetContextUserData(id)); }

// The context's own allocator: the host callbacks when given, libc otherwise.
void* context_alloc(Context* c, size_t n) { return c->host_memory ? c->uc.memAlloc(c->uc.memUser, n) : std::malloc(n); }
void context_free(Context* c, void* p) {
  if (c->host_memory)
    c->uc.memFree(c->uc.memUser, p);
  else
    std::free(p);
}

// Every block handed to LittleCMS starts with this header, so that a free or a reallocation
// knows which allocator the block came from and how long it is. 16 bytes keep the
// allocator's alignment.
struct alignas(16) BlockHeader {
  uint32_t origin;
  uint32_t size;
  uint64_t unused;
};
constexpr uint32_t kFromContext = 0x4B564D43;  // 'KVMC': the context's allocator
constexpr uint32_t kFromReserve = 0x4B564D52;  // 'KVMR': the process heap, after a refusal

BlockHeader* header_of(void* p) { return static_cast<BlockHeader*>(p) - 1; }

void* with_header(void* block, uint32_t origin, uint32_t n) {
  BlockHeader* h = static_cast<BlockHeader*>(block);
  h->origin = origin;
  h->size = n;
  h->unused = 0;
  return h + 1;
}

// LittleCMS dereferences a null allocation on several of its paths, so it is never given
// one for a request the context's allocator refuses: that request is served from the
// process heap (the reserve) and the current entry is marked as failed. The entry then
// frees what it built and answers 1025; reserve blocks go back to the heap whenever their
// objects are freed. Once an entry has met a refusal, the rest of its requests go straight
// to the reserve. Only a request the heap refuses too reaches LittleCMS as null.
void* lcms_malloc(cmsContext id, cmsUInt32Number n) {
  // A request this large comes from corrupt profile data, not from a shortage: it is
  // refused without counting as a memory failure (as LittleCMS's own allocator refuses
  // it), so a bad profile never answers 1025.
  if (n > kMaxAlloc) return nullptr;
  Context* c = from_lcms(id);
  const size_t total = sizeof(BlockHeader) + n;
  if (!g_refused.get()) {
    if (void* b = context_alloc(c, total)) return with_header(b, kFromContext, n);
    g_refused.set(true);
  }
  void* b = std::malloc(total);
  return b ? with_header(b, kFromReserve, n) : nullptr;
}

void lcms_free(cmsContext id, void* p) {
  if (!p) return;
  BlockHeader* h = header_of(p);
  if (h->origin == kFromReserve)
    std::free(h);
  else
    context_free(from_lcms(id), h);
}

void* lcms_realloc(cmsContext id, void* p, cmsUInt32Number n) {
  if (!p) return lcms_malloc(id, n);
  if (n > kMaxAlloc) return nullptr;
  Context* c = from_lcms(id);
  BlockHeader* h = header_of(p);
  const size_t total = sizeof(BlockHeader) + n;
  if (h->origin == kFromReserve) {
    void* b = std::realloc(h, total);
    return b ? with_header(b, kFromReserve, n) : nullptr;
  }
  if (!g_refused.get()) {
    void* b =
        c->host_memory ? c->uc.memRealloc(c->uc.memUser, h, static_cast<uint32_t>(total)) : std::realloc(h, total);
    if (b) return with_header(b, kFromContext, n);
    g_refused.set(true);
  }
  // Refused: the block moves to the reserve (the old block is still intact).
  void* b = std::malloc(total);
  if (!b) return nullptr;
  std::memcpy(static_cast<BlockHeader*>(b) + 1, p, h->size < n ? h->size : n);
  context_free(c, h);
  return with_header(b, kFromReserve, n);
}

// LittleCMS's own mutexes come from an allocation they never check; these do.
void* lcms_mutex_create(cmsContext id) {
  void* p = lcms_malloc(id, sizeof(std::mutex));
  return p ? new (p) std::mutex : nullptr;
}
void lcms_mutex_destroy(cmsContext id, void* m) {
  if (!m) return;
  static_cast<std::mutex*>(m)->~mutex();
  lcms_free(id, m);
}
cmsBool lcms_mutex_lock(cmsContext, void* m) {
  if (m) static_cast<std::mutex*>(m)->lock();
  return TRUE;
}
void lcms_mutex_unlock(cmsContext, void* m) {
  if (m) static_cast<std::mutex*>(m)->unlock();
}

// LittleCMS reports through this; the engine answers with its own statuses and prints nothing.
void lcms_log(cmsContext, cmsUInt32Number, const char*) {}

template <class T>
T* owner_of(Node* n) {
  return static_cast<T*>(n->owner);
}

// The live object of context c at address h on one of its lists; the caller holds c->mu.
template <class T>
T* find_listed(Context* c, Node& list, void* h, uint32_t magic) {
  for (Node* n = list.next; n != &list; n = n->next) {
    T* o = owner_of<T>(n);
    if (o == h && o->magic == magic && o->ctx == c) return o;
  }
  return nullptr;
}

// Frees the context record itself with the allocator it came from.
void free_context_record(Context* c) {
  const bool host = c->host_memory;
  const kcsUserContext uc = c->uc;
  c->magic = kMagicDead;
  c->~Context();
  if (host)
    uc.memFree(uc.memUser, c);
  else
    std::free(c);
}

}  // namespace

void* ctx_alloc(Context* c, size_t n) {
  // The engine checks its own allocations, so a refusal comes back as null here.
  if (n > kMaxAlloc) return nullptr;
  void* p = context_alloc(c, n ? n : 1);
  if (!p) g_refused.set(true);
  return p;
}

void ctx_free(Context* c, void* p) {
  if (p) context_free(c, p);
}

AllocWatch::AllocWatch() : outer_(g_refused.get()) { g_refused.set(false); }
AllocWatch::~AllocWatch() { g_refused.set(outer_); }
bool AllocWatch::refused() const { return g_refused.get(); }
bool alloc_refused() { return g_refused.get(); }

Context* find_context(void* ctx, kcsStatus* status) {
  if (ctx) {
    std::shared_lock<std::shared_mutex> lock(g_contexts_mu);
    for (Node* n = g_contexts.next; n != &g_contexts; n = n->next) {
      Context* c = owner_of<Context>(n);
      if (c == ctx && c->magic == kMagicContext) return c;
    }
  }
  *status = kcsErrInternal;
  return nullptr;
}

Profile* find_profile(Context* c, void* h, kcsStatus* status) {
  if (h) {
    std::shared_lock<std::shared_mutex> lock(c->mu);
    if (Profile* p = find_listed<Profile>(c, c->profiles, h, kMagicProfile)) return p;
  }
  *status = kcsErrBadParameter;
  return nullptr;
}

ProfileData* retain_profile_data(Context* c, void* h, kcsStatus* status) {
  if (h) {
    std::shared_lock<std::shared_mutex> lock(c->mu);
    if (Profile* p = find_listed<Profile>(c, c->profiles, h, kMagicProfile)) return profile_data_retain(p->data);
  }
  *status = kcsErrBadParameter;
  return nullptr;
}

Xform* find_xform(Context* c, void* x, kcsStatus* status) {
  if (x) {
    std::shared_lock<std::shared_mutex> lock(c->mu);
    if (Xform* t = find_listed<Xform>(c, c->xforms, x, kMagicXform)) return t;
  }
  *status = kcsErrBadParameter;
  return nullptr;
}

// Unlists and frees every object of the context, then the context.
static void destroy_context(Context* c) {
  for (;;) {
    Xform* x = nullptr;
    {
      std::lock_guard<std::shared_mutex> lock(c->mu);
      if (c->xforms.next != &c->xforms) {
        x = owner_of<Xform>(c->xforms.next);
        x->node.unlink();
      }
    }
    if (!x) break;
    destroy_xform(x);
  }
  for (;;) {
    Profile* p = nullptr;
    {
      std::lock_guard<std::shared_mutex> lock(c->mu);
      if (c->profiles.next != &c->profiles) {
        p = owner_of<Profile>(c->profiles.next);
        p->node.unlink();
      }
    }
    if (!p) break;
    p->magic = kMagicDead;
    profile_data_release(p->data);
    ctx_delete(c, p);
  }
  if (c->lcms) cmsDeleteContext(c->lcms);
  free_context_record(c);
}

}  // namespace kv

using namespace kv;

KV_EXPORT kcsStatus KCS_Initialize(kcsInitInfo* info, kcsUserContext* uc, unsigned int** ctx_out) {
  if (!info || !ctx_out || (info->apiVersion >> 24) != 0x03) return kcsErrBadParameter;
  AllocWatch watch;
  kcsUserContext u = {};
  if (uc) u = *uc;
  const bool host_memory = u.memAlloc && u.memRealloc && u.memFree;
  const bool host_files = u.fileOpen && u.fileClose && u.fileRead && u.fileWrite && u.fileSeek && u.fileTell;
  // The context itself comes from the host allocator, like everything else.
  void* mem = host_memory ? u.memAlloc(u.memUser, sizeof(Context)) : std::malloc(sizeof(Context));
  if (!mem) return kcsErrMemory;
  Context* c = new (mem) Context();
  c->uc = u;
  c->host_memory = host_memory;
  c->host_files = host_files;
  c->mem_plugin.base.Magic = cmsPluginMagicNumber;
  c->mem_plugin.base.ExpectedVersion = LCMS_VERSION;
  c->mem_plugin.base.Type = cmsPluginMemHandlerSig;
  c->mem_plugin.base.Next = &c->mutex_plugin.base;
  c->mem_plugin.MallocPtr = lcms_malloc;
  c->mem_plugin.FreePtr = lcms_free;
  c->mem_plugin.ReallocPtr = lcms_realloc;
  c->mutex_plugin.base.Magic = cmsPluginMagicNumber;
  c->mutex_plugin.base.ExpectedVersion = LCMS_VERSION;
  c->mutex_plugin.base.Type = cmsPluginMutexSig;
  c->mutex_plugin.base.Next = &c->grid_plugin.base;
  grid_plugin_init(&c->grid_plugin, nullptr);
  c->mutex_plugin.CreateMutexPtr = lcms_mutex_create;
  c->mutex_plugin.DestroyMutexPtr = lcms_mutex_destroy;
  c->mutex_plugin.LockMutexPtr = lcms_mutex_lock;
  c->mutex_plugin.UnlockMutexPtr = lcms_mutex_unlock;
  c->lcms = cmsCreateContext(&c->mem_plugin, c);
  if (!c->lcms || watch.refused()) {
    if (c->lcms) cmsDeleteContext(c->lcms);
    free_context_record(c);
    return watch.refused() ? kcsErrMemory : kcsErrInternal;
  }
  cmsSetLogErrorHandlerTHR(c->lcms, lcms_log);
  {
    std::lock_guard<std::shared_mutex> lock(g_contexts_mu);
    if (g_contexts.next == nullptr) g_contexts.prev = g_contexts.next = &g_contexts;
    g_contexts.insert_after(&c->global_node);
  }
  *ctx_out = reinterpret_cast<unsigned int*>(c);
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_Terminate(kcsEngineCtx ctx) {
  if (!ctx) return kcsSuccess;
  Context* c = nullptr;
  {
    std::lock_guard<std::shared_mutex> lock(g_contexts_mu);
    if (g_contexts.next == nullptr) g_contexts.prev = g_contexts.next = &g_contexts;
    for (Node* n = g_contexts.next; n != &g_contexts; n = n->next) {
      Context* k = owner_of<Context>(n);
      if (k == reinterpret_cast<Context*>(ctx)) {
        c = k;
        n->unlink();
        break;
      }
    }
  }
  if (!c) return kcsErrInternal;
  destroy_context(c);
  return kcsSuccess;
}
