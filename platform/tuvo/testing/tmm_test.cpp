// Counting, failure-injecting memory context.

#include "tuvo/testing/tmm_test.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Backs a memory context with malloc and records each live block, so tests can find leaks, foreign
// frees and mishandled allocation failures. The t_ functions receive the Counting directly as
// impl, while the accessors know only the context and look the Counting up in a global registry.
// g_lock guards the registry and each Counting has a lock for its own figures; the two are never
// held together.
struct Counting {
  std::mutex lock;
  std::unordered_map<const void*, size_t> live;  // block -> size
  uint64_t attempts = 0;
  uint64_t failures = 0;
  uint64_t bad_frees = 0;
  uint64_t fail_at = 0;  // attempt number that fails, 0 for none
  bool fail_onward = false;
  TMM_context* ctx = nullptr;
};

// The registry of doubles lets the accessors find the state of a context.
std::mutex g_lock;
std::unordered_map<TMM_context*, Counting*> g_doubles;

Counting* state_of(TMM_context* ctx) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_doubles.find(ctx);
  return it == g_doubles.end() ? nullptr : it->second;
}

// Counts one attempt; answers whether it must fail. Called with c->lock held.
bool next_attempt_fails(Counting* c) {
  // Attempts are numbered from 1, which leaves 0 free to mean that no failure is planned.
  uint64_t n = ++c->attempts;
  bool fail = c->fail_at != 0 && (n == c->fail_at || (c->fail_onward && n > c->fail_at));
  if (fail) ++c->failures;
  return fail;
}

void* t_alloc(void* impl, size_t size) {
  auto* c = static_cast<Counting*>(impl);
  std::lock_guard<std::mutex> g(c->lock);
  if (next_attempt_fails(c)) return nullptr;
  void* p = std::malloc(size);
  if (!p) return nullptr;
  try {
    c->live.emplace(p, size);
  } catch (...) {
    // An unrecorded block would count as a bad free later, so it is given back and the attempt
    // fails.
    std::free(p);
    return nullptr;
  }
  return p;
}

// Shares one series of attempts with t_alloc. A planned failure returns before the old block is
// touched, so that block stays live.
void* t_realloc(void* impl, void* block, size_t size) {
  auto* c = static_cast<Counting*>(impl);
  std::lock_guard<std::mutex> g(c->lock);
  if (next_attempt_fails(c)) return nullptr;
  auto it = c->live.find(block);
  if (it == c->live.end()) {
    ++c->bad_frees;  // a stranger: refuse rather than corrupt the heap
    return nullptr;
  }
  void* p = std::realloc(block, size);
  if (!p) return nullptr;
  // Recorded anew even if the address is the same, because the size may differ.
  c->live.erase(it);
  c->live.emplace(p, size);
  return p;
}

// Freeing is not an attempt, so it does not shift a planned failure. A second free of a block is
// counted and never reaches the heap.
void t_free(void* impl, void* block) {
  auto* c = static_cast<Counting*>(impl);
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->live.find(block);
  if (it == c->live.end()) {
    ++c->bad_frees;
    return;
  }
  c->live.erase(it);
  std::free(block);
}

const TMM_ops kOps = {t_alloc, t_realloc, t_free};

}  // namespace

extern "C" {

TMM_context* TMM_test_context_create(void) {
  auto* c = new (std::nothrow) Counting;
  if (!c) return nullptr;
  TMM_context* ctx = TMM_context_create_with(&kOps, c);
  if (!ctx) {
    delete c;
    return nullptr;
  }
  c->ctx = ctx;
  std::lock_guard<std::mutex> g(g_lock);
  g_doubles[ctx] = c;
  return ctx;
}

void TMM_test_context_destroy(TMM_context* ctx) {
  Counting* c;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_doubles.find(ctx);
    if (it == g_doubles.end()) return;
    c = it->second;
    // Unregistered first, so from here on the accessors treat the context as unknown and answer 0.
    g_doubles.erase(it);
  }
  // The Counting must outlive this call, because the context was created with it as impl.
  TMM_context_destroy(ctx);
  // Blocks still live are released here, so leaks have to be checked before destroying.
  for (auto& [block, size] : c->live) std::free(const_cast<void*>(block));
  delete c;
}

int64_t TMM_test_live_blocks(TMM_context* ctx) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return static_cast<int64_t>(c->live.size());
}

int64_t TMM_test_live_bytes(TMM_context* ctx) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  int64_t n = 0;
  for (auto& [block, size] : c->live) n += static_cast<int64_t>(size);
  return n;
}

uint64_t TMM_test_attempts(TMM_context* ctx) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->attempts;
}

uint64_t TMM_test_failures(TMM_context* ctx) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->failures;
}

uint64_t TMM_test_bad_frees(TMM_context* ctx) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->bad_frees;
}

// Counts from now: after 5 attempts, n = 2 sets fail_at to 7, so the next attempt passes and the
// one after it fails. 0 cancels the plan.
void TMM_test_fail_nth(TMM_context* ctx, uint64_t n) {
  Counting* c = state_of(ctx);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  c->fail_at = n ? c->attempts + n : 0;
  c->fail_onward = false;
}

// Like TMM_test_fail_nth, but the failures go on until a new plan is set.
void TMM_test_fail_from(TMM_context* ctx, uint64_t n) {
  Counting* c = state_of(ctx);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  c->fail_at = n ? c->attempts + n : 0;
  c->fail_onward = n != 0;
}

// Only a block's start address is found, not a pointer into its middle.
int TMM_test_owns(TMM_context* ctx, const void* block) {
  Counting* c = state_of(ctx);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->live.count(block) ? 1 : 0;
}

}  // extern "C"
