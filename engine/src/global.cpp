// The global forms of the engine's entries (KCSOpenProfile, ...): each runs its context
// form on the one process-wide context that KCSInitialize makes and KCSTerminate ends.
//
// The process-wide context has no host callbacks: LittleCMS and the engine allocate with
// libc, path descriptors are read with libc and stream descriptors are refused (1120).
// KCSInitialize calls nest: each one after the first only counts, and the context ends
// with the KCSTerminate that balances the first. A global entry called while no context
// is live finds none and answers 1680, as the context form does for an unknown context.
#include <atomic>
#include <mutex>

#include "engine.h"

namespace {

std::mutex g_global_mu;  // serialises KCSInitialize and KCSTerminate
std::atomic<kcsEngineCtx> g_global_ctx{nullptr};
unsigned g_global_users = 0;  // guarded by g_global_mu

kcsEngineCtx global_context() { return g_global_ctx.load(std::memory_order_acquire); }

}  // namespace

KV_EXPORT kcsStatus KCSInitialize(kcsInitInfo* info) {
  if (!info || (info->apiVersion >> 24) != 0x03) return kcsErrBadParameter;
  std::lock_guard<std::mutex> lock(g_global_mu);
  if (g_global_users == 0) {
    unsigned int* ctx = nullptr;
    const kcsStatus s = KCS_Initialize(info, nullptr, &ctx);
    if (s != kcsSuccess) return s;
    g_global_ctx.store(ctx, std::memory_order_release);
  }
  ++g_global_users;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCSTerminate(void) {
  std::lock_guard<std::mutex> lock(g_global_mu);
  if (g_global_users == 0) return kcsSuccess;  // as KCS_Terminate with no context
  if (--g_global_users > 0) return kcsSuccess;
  const kcsEngineCtx ctx = g_global_ctx.exchange(nullptr, std::memory_order_acq_rel);
  return KCS_Terminate(ctx);
}

// Every other global form, generated from the entry list over its context form.
#define KV_DEFINE_GLOBAL(Ctx, Global, P, A) \
  KV_EXPORT kcsStatus Global P { return Ctx(global_context(), KCS_UNPAREN A); }
KCS_FOR_EACH_ENGINE_PAIR(KV_DEFINE_GLOBAL)
#undef KV_DEFINE_GLOBAL
