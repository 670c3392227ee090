/* Every engine entry point of the library, called with distinct, typed arguments: what the
 * forwarding scenarios of kv_glue_test.cpp check arrives unchanged at a fake engine.  The
 * calls are stamped out for each of the two forms in a file of their own
 * (kv_glue_entries_ctx.cpp, kv_glue_entries_global.cpp), so that no single test file
 * dominates the build. */
#ifndef KV_GLUE_ENTRIES_H
#define KV_GLUE_ENTRIES_H

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fake_engine.h"
#include "kcs/kcs_api.h"

namespace kv_glue_test {

/* Pointer arguments point into an arena the test owns. */
struct Arena {
  unsigned char bytes[1 << 16];
};

struct CallResult {
  kcsStatus status;
  FakeRecord expected; /* name and argument bytes the engine should have seen */
};

struct Entry {
  const char* name;
  bool context_form;
  CallResult (*call)(unsigned seed, Arena& arena);
};

template <class T>
T make_arg(unsigned seed, unsigned k, Arena& arena) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(arena.bytes + ((seed * 11 + k * 7) % 2048) * 16));
  } else if constexpr (std::is_same_v<T, float>) {
    return 0.5f + static_cast<float>(seed) + 0.125f * static_cast<float>(k);
  } else if constexpr (std::is_same_v<T, kcsXYZfColor>) {
    return kcsXYZfColor{0.25f + static_cast<float>(seed), -1.75f, 3.0e-7f * static_cast<float>(k + 1)};
  } else {
    static_assert(std::is_integral_v<T>, "unexpected parameter type");
    return static_cast<T>(seed * 37u + k * 5u + 1u);
  }
}

template <class... A, size_t... I>
CallResult call_entry(kcsStatus (*fn)(A...), const char* name, [[maybe_unused]] unsigned seed,
                      [[maybe_unused]] Arena& arena, std::index_sequence<I...>) {
  std::tuple<A...> args{make_arg<A>(seed, static_cast<unsigned>(I), arena)...};
  CallResult r{};
  std::strncpy(r.expected.name, name, sizeof r.expected.name - 1);
  (fake_append(r.expected, std::get<I>(args)), ...);
  r.status = std::apply(fn, args);
  return r;
}

template <class... A>
CallResult call_entry(kcsStatus (*fn)(A...), const char* name, unsigned seed, Arena& arena) {
  return call_entry(fn, name, seed, arena, std::index_sequence_for<A...>{});
}

/* The entries of each form, in list order. */
void add_context_entries(std::vector<Entry>& v);
void add_global_entries(std::vector<Entry>& v);

/* Context form first, then global form. */
inline std::vector<Entry> all_entries() {
  std::vector<Entry> v;
  add_context_entries(v);
  add_global_entries(v);
  return v;
}

}  // namespace kv_glue_test

#endif
