// The instance's engine table: plain wrappers, the raw entries and the selection of the
// wrapped half.
#include "engine-bridge/tav_kv_table.h"

#include <cstddef>

#include "kcs/kcs_api.h"
#include "tav-if/tav_instance.h"

static_assert(sizeof(tav_kv_table) == TAV_KV_ENTRY_COUNT * sizeof(void*), "wrapped half is 33 pointers");
static_assert(sizeof(tav_kv_raw_table) == TAV_KV_ENTRY_COUNT * sizeof(void*), "raw half is 33 pointers");

// Each field sits at the position its TAV_KV_* constant names, in both halves.
#define TAV_KV_CHECK_POSITION(i, field, name, wrapper, params, args)                       \
  static_assert(offsetof(tav_kv_table, field) == (i) * sizeof(void*), #field " position"); \
  static_assert(offsetof(tav_kv_raw_table, field) == (i) * sizeof(void*), #field " position");
TAV_KV_CONTEXT_ENTRIES(TAV_KV_CHECK_POSITION)
#undef TAV_KV_CHECK_POSITION
// The list above agrees with the engine interface's own table order.
#define TAV_KV_INDEX_OF(i, name) tav_kv_index_of_##name = (i),
enum { KCS_ENGINE_TABLE(TAV_KV_INDEX_OF) };
#undef TAV_KV_INDEX_OF
#define TAV_KV_CHECK_ORDER(i, field, name, wrapper, params, args) \
  static_assert(tav_kv_index_of_##name == (i), #name " position");
TAV_KV_CONTEXT_ENTRIES(TAV_KV_CHECK_ORDER)
#undef TAV_KV_CHECK_ORDER
static_assert(int{tav_kv_index_of_KCS_Terminate} == int{TAV_KV_TERMINATE} &&
              int{tav_kv_index_of_KCS_Initialize} == int{TAV_KV_INITIALIZE} &&
              int{tav_kv_index_of_KCSGSetKLVXSModule} == int{TAV_KV_SET_KLVXS_MODULE});
static_assert(offsetof(tav_kv_table, terminate) == TAV_KV_TERMINATE * sizeof(void*));
static_assert(offsetof(tav_kv_table, initialize) == TAV_KV_INITIALIZE * sizeof(void*));
static_assert(offsetof(tav_kv_table, set_klvxs_module) == TAV_KV_SET_KLVXS_MODULE * sizeof(void*));

extern "C" {

// A plain wrapper substitutes the engine context for the instance.  The raw entries 0 to 31
// stay empty until start-up has selected the module, so an empty entry answers as the glue
// would for a missing engine instead of jumping to address 0.
#define TAV_KV_DEFINE_WRAPPER(i, field, name, wrapper, params, args) \
  kcsStatus wrapper TAV_KV_PREPEND_INST params {                     \
    tav_kv_raw_##field raw = inst->kv_raw.field;                     \
    if (raw == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;            \
    return raw(inst->engine_ctx, TAV_KV_UNPAREN args);               \
  }
#define TAV_KV_UNPAREN(...) __VA_ARGS__
TAV_KV_CONTEXT_ENTRIES(TAV_KV_DEFINE_WRAPPER)
#undef TAV_KV_DEFINE_WRAPPER

kcsStatus tav_kcs_terminate_log1(tav_instance* inst) {
  if (inst->kv_raw.terminate == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  return inst->kv_raw.terminate(inst->engine_ctx);
}

// The engine writes the new context through the address of the instance's field.
kcsStatus tav_kcs_initialise_log1(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user) {
  if (inst->kv_raw.initialize == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  return inst->kv_raw.initialize(info, user, &inst->engine_ctx);
}

// Module selection is process-wide: no engine context travels with it.
kcsStatus tav_kcsg_set_klvxs_module_log1(tav_instance* inst, const char* module_path) {
  if (inst->kv_raw.set_klvxs_module == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  return inst->kv_raw.set_klvxs_module(module_path);
}

void tav_kv_fill_raw_entries(tav_kv_raw_table* raw) {
#define TAV_KV_STORE_RAW(i, field, name, wrapper, params, args) raw->field = name;
  TAV_KV_CONTEXT_ENTRIES(TAV_KV_STORE_RAW)
#undef TAV_KV_STORE_RAW
  raw->terminate = KCS_Terminate;
  raw->initialize = KCS_Initialize;
}

TAV_EXPORT void tav_set_kv_log_functions(tav_instance* inst) {
  tav_kv_table* kv = &inst->kv;
#define TAV_KV_STORE_PLAIN(i, field, name, wrapper, params, args) kv->field = wrapper;
  TAV_KV_CONTEXT_ENTRIES(TAV_KV_STORE_PLAIN)
#undef TAV_KV_STORE_PLAIN
  kv->terminate = tav_kcs_terminate_log1;
  kv->initialize = tav_kcs_initialise_log1;
  kv->set_klvxs_module = tav_kcsg_set_klvxs_module_log1;
  // The logging variants of entries 2, 4, 7, 8, 12, 13, 16, 26, 27, 30 and 32 replace these
  // when inst->log is set; until they exist every entry keeps its plain wrapper.
}

}  // extern "C"
