// The context-form entries of kv_glue_entries.h.
#include "kv_glue_entries.h"

namespace kv_glue_test {

void add_context_entries(std::vector<Entry>& v) {
#define ADD_CTX_(N, P, A, L) v.push_back({#N, true, [](unsigned s, Arena& a) { return call_entry(&::N, #N, s, a); }});
  KCS_FOR_EACH_CTX_ENTRY(ADD_CTX_)
#undef ADD_CTX_
}

}  // namespace kv_glue_test
