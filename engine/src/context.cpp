// Engine contexts: start-up and shut-down, host memory for LittleCMS, handle look-up.
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "engine.h"

namespace kv {
namespace {

// Live contexts of the process. A context pointer is accepted only when it is found here.
std::shared_mutex g_contexts_mu;
Node g_contexts;

thread_local bool t_alloc_failed = false;

Context* from_lcms(cmsContext id) { return static_cast<Context*>(cmsGetContextUserData(id)); }

void* raw_alloc(Context* c, size_t n) {
  if (n == 0) n = 1;
  // A request this large comes from corrupt profile data, not from a shortage: it is
  // refused without counting as a memory failure, so a bad profile never answers 1025.
  if (n > kMaxAlloc) return nullptr;
  void* p = c->host_memory ? c->uc.memAlloc(c->uc.memUser, n) : std::malloc(n);
  if (!p) t_alloc_failed = true;
  return p;
}

void* lcms_malloc(cmsContext id, cmsUInt32Number n) { return raw_alloc(from_lcms(id), n); }

void lcms_free(cmsContext id, void* p) {
  if (p) ctx_free(from_lcms(id), p);
}

void* lcms_realloc(cmsContext id, void* p, cmsUInt32Number n) {
  Context* c = from_lcms(id);
  if (!p) return raw_alloc(c, n);
  if (n > kMaxAlloc) return nullptr;
  void* q = c->host_memory ? c->uc.memRealloc(c->uc.memUser, p, n) : std::realloc(p, n);
  if (!q) t_alloc_failed = true;
  return q;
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

void* ctx_alloc(Context* c, size_t n) { return raw_alloc(c, n); }

void ctx_free(Context* c, void* p) {
  if (!p) return;
  if (c->host_memory)
    c->uc.memFree(c->uc.memUser, p);
  else
    std::free(p);
}

bool take_alloc_failure() {
  const bool f = t_alloc_failed;
  t_alloc_failed = false;
  return f;
}
void clear_alloc_failure() { t_alloc_failed = false; }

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
  c->mem_plugin.base.Next = nullptr;
  c->mem_plugin.MallocPtr = lcms_malloc;
  c->mem_plugin.FreePtr = lcms_free;
  c->mem_plugin.ReallocPtr = lcms_realloc;
  clear_alloc_failure();
  c->lcms = cmsCreateContext(&c->mem_plugin, c);
  if (!c->lcms) {
    const bool oom = take_alloc_failure();
    free_context_record(c);
    return oom ? kcsErrMemory : kcsErrInternal;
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
