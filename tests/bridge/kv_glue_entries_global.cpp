// The global-form entries of kv_glue_entries.h.
#include "kv_glue_entries.h"

namespace kv_glue_test {

void add_global_entries(std::vector<Entry>& v) {
#define ADD_GLB_(N, P, A, L) v.push_back({#N, false, [](unsigned s, Arena& a) { return call_entry(&::N, #N, s, a); }});
  KCS_FOR_EACH_GLOBAL_ENTRY(ADD_GLB_)
#undef ADD_GLB_
}

}  // namespace kv_glue_test
