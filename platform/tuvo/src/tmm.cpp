// Memory contexts over malloc or over a caller's operation table, with a
// registry of memory-pressure callbacks.

#include "tuvo/tmm.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct Minimiser {
  TMM_minimise_fn fn;
  void* data;
};

void* malloc_alloc(void*, size_t size) { return std::malloc(size); }
void* malloc_realloc(void*, void* block, size_t size) { return std::realloc(block, size); }
void malloc_free(void*, void* block) { std::free(block); }

const TMM_ops kMallocOps = {malloc_alloc, malloc_realloc, malloc_free};

// Set while this thread runs memory-pressure callbacks: an allocation made by
// a callback must not run them again (no recursion, no self-deadlock).
thread_local bool t_in_minimise = false;

}  // namespace

struct TMM_context {
  TMM_ops ops;
  void* impl;
  bool is_default;
  std::atomic<int64_t> live{0};
  std::mutex lock;  // guards the registry
  Minimiser* minimisers = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

namespace {

// Copies the registry so that callbacks run without the registry lock: a
// callback may take locks of its own that another allocating thread holds.
// Answers the number of callbacks that answered non-zero.
int run_minimisers(TMM_context* ctx, int level) {
  if (t_in_minimise) return 0;
  Minimiser local[16];
  Minimiser* list = local;
  size_t n;
  {
    std::lock_guard<std::mutex> g(ctx->lock);
    n = ctx->count;
    if (n == 0) return 0;
    if (n > sizeof local / sizeof local[0]) {
      list = static_cast<Minimiser*>(std::malloc(n * sizeof(Minimiser)));
      if (!list) {
        list = local;
        n = sizeof local / sizeof local[0];
      }
    }
    std::memcpy(list, ctx->minimisers, n * sizeof(Minimiser));
  }
  t_in_minimise = true;
  int answered = 0;
  for (size_t i = 0; i < n; ++i)
    if (list[i].fn(list[i].data, ctx, &level)) ++answered;
  t_in_minimise = false;
  if (list != local) std::free(list);
  return answered;
}

void* do_alloc(TMM_context* ctx, size_t size) {
  if (size == 0) size = 1;
  void* p = ctx->ops.alloc(ctx->impl, size);
  if (!p && run_minimisers(ctx, 1) > 0) p = ctx->ops.alloc(ctx->impl, size);
  if (p) ctx->live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

TMM_context* make_context(const TMM_ops& ops, void* impl, bool is_default) {
  auto* ctx = new (std::nothrow) TMM_context;
  if (!ctx) return nullptr;
  ctx->ops = ops;
  ctx->impl = impl;
  ctx->is_default = is_default;
  return ctx;
}

}  // namespace

extern "C" {

TMM_context* TMM_default_context(void) {
  // Never destroyed, so blocks may be freed during static destruction.
  static TMM_context* const ctx = make_context(kMallocOps, nullptr, true);
  return ctx;
}

TMM_context* TMM_context_create(void) { return make_context(kMallocOps, nullptr, false); }

TMM_context* TMM_context_create_with(const TMM_ops* ops, void* impl) {
  if (!ops || !ops->alloc || !ops->realloc || !ops->free) return nullptr;
  return make_context(*ops, impl, false);
}

void TMM_context_destroy(TMM_context* ctx) {
  if (!ctx || ctx->is_default) return;
  std::free(ctx->minimisers);
  delete ctx;
}

int64_t TMM_context_live_blocks(const TMM_context* ctx) { return ctx ? ctx->live.load(std::memory_order_relaxed) : 0; }

void* TMM_alloc(TMM_context* ctx, size_t size, unsigned) {
  if (!ctx) return nullptr;
  return do_alloc(ctx, size);
}

void* TMM_calloc(TMM_context* ctx, size_t size, unsigned) {
  if (!ctx) return nullptr;
  void* p = do_alloc(ctx, size);
  if (p) std::memset(p, 0, size);
  return p;
}

void* TMM_realloc(TMM_context* ctx, void* block, size_t size) {
  if (!ctx) return nullptr;
  if (!block) return do_alloc(ctx, size);
  if (size == 0) size = 1;
  void* p = ctx->ops.realloc(ctx->impl, block, size);
  if (!p && run_minimisers(ctx, 1) > 0) p = ctx->ops.realloc(ctx->impl, block, size);
  return p;
}

void TMM_free(TMM_context* ctx, void* block) {
  if (!ctx || !block) return;
  ctx->ops.free(ctx->impl, block);
  ctx->live.fetch_sub(1, std::memory_order_relaxed);
}

int TMM_register_minimise(TMM_context* ctx, TMM_minimise_fn fn, void* data) {
  if (!ctx || !fn) return 0;
  std::lock_guard<std::mutex> g(ctx->lock);
  for (size_t i = 0; i < ctx->count; ++i)
    if (ctx->minimisers[i].fn == fn && ctx->minimisers[i].data == data) return 1;
  if (ctx->count == ctx->capacity) {
    size_t cap = ctx->capacity ? ctx->capacity * 2 : 4;
    auto* grown = static_cast<Minimiser*>(std::realloc(ctx->minimisers, cap * sizeof(Minimiser)));
    if (!grown) return 0;
    ctx->minimisers = grown;
    ctx->capacity = cap;
  }
  ctx->minimisers[ctx->count++] = Minimiser{fn, data};
  return 1;
}

int TMM_unregister_minimise(TMM_context* ctx, TMM_minimise_fn fn, void* data) {
  if (!ctx) return 0;
  std::lock_guard<std::mutex> g(ctx->lock);
  for (size_t i = 0; i < ctx->count; ++i) {
    if (ctx->minimisers[i].fn == fn && ctx->minimisers[i].data == data) {
      // Keep the order of registration for the others.
      std::memmove(ctx->minimisers + i, ctx->minimisers + i + 1, (ctx->count - i - 1) * sizeof(Minimiser));
      --ctx->count;
      return 1;
    }
  }
  return 0;
}

int TMM_minimise(TMM_context* ctx, int level) {
  if (!ctx) return 0;
  return run_minimisers(ctx, level);
}

}  // extern "C"
