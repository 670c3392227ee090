// Start-up and shut-down of a library instance.
#include "tav-if/tav_external.h"

#include <cstring>

#include "engine-bridge/tav_kv_table.h"
#include "kcs/kcs_api.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

#define TAV_EXTERNAL_PATH "tav-kv/tav-if/tav-eif/tav-external"

namespace {

int sem_create(TOS_services* os, const char* name, TOS_sem* out) { return os->ops->sem_create(os, name, out, 1, 1); }
int sem_wait(TOS_services* os, TOS_sem sem) { return os->ops->sem_wait(os, sem, 0, 200); }
int sem_signal(TOS_services* os, TOS_sem sem) { return os->ops->sem_signal(os, sem); }
void sem_destroy(TOS_services* os, TOS_sem sem) { (void)os->ops->sem_destroy(os, sem); }

}  // namespace

void tav_build_user_context(tav_instance* inst, kcsUserContext* user) {
  std::memset(user, 0, sizeof *user);
  user->memUser = inst;
  user->memAlloc = tav_alloc_wrapper;
  user->memRealloc = tav_realloc_wrapper;
  user->memFree = tav_free_wrapper;
  user->fileUser = inst;
  user->fileOpen = tav_fopen_wrapper;
  user->fileClose = tav_fclose_wrapper;
  user->fileRemove = tav_fremove_wrapper;
  user->fileRead = tav_fread_wrapper;
  user->fileWrite = tav_fwrite_wrapper;
  user->fileSeek = tav_fseek_wrapper;
  user->fileTell = tav_ftell_wrapper;
}

namespace {

// The failure exit once the instance semaphore is held and the instance is complete enough
// for the common tear-down.
tav_instance* fail_after_setup(tav_instance* inst) {
  (void)sem_signal(inst->os, inst->inst_sem);
  tav_instance_clean_up(inst);
  return nullptr;
}

}  // namespace

extern "C" {

TAV_EXPORT tav_instance* TAV_KV_initialise(TER_Instance* err, TMM_context* mem, TOS_services* os,
                                           const char* module_path, tav_ext_fn_table* ext,
                                           tav_cticket_set_fn_table* set, tav_cticket_get_fn_table* get,
                                           tav_converter_fn_table* conv, tav_data_fn_table* data) {
  TOS_sem alloc_sem = nullptr;
  // Without a services object no semaphore can be made.
  if (os == nullptr || sem_create(os, "TAV_ALLOC_SEM", &alloc_sem) != TOS_SEM_RES_SUCCESS) {
    TAV_ERROR(err, 1, 4, TAV_EXTERNAL_PATH, "tav allocator semaphore create failed");
    return nullptr;
  }
  tav_instance* inst = nullptr;
  if (tav_under_alloc_sem(os, alloc_sem, [&] {
        inst = static_cast<tav_instance*>(TMM_calloc(mem, sizeof *inst, 0));
      }) == tav_sem_call::not_taken) {
    TAV_ERROR(err, 1, 1, TAV_EXTERNAL_PATH, "Could not get memory sempahore to allocate memory");
    sem_destroy(os, alloc_sem);
    return nullptr;
  }
  if (inst == nullptr) {
    TAV_ERROR(err, 1, 1, TAV_EXTERNAL_PATH, "tav instance allocation failed");
    sem_destroy(os, alloc_sem);
    return nullptr;
  }

  // The log stream is still empty, so every entry gets its plain wrapper.
  tav_set_kv_log_functions(inst);

  TOS_sem inst_sem = nullptr;
  if (sem_create(os, "TAV_INST_SEM", &inst_sem) != TOS_SEM_RES_SUCCESS) {
    TAV_ERROR(err, 1, 4, TAV_EXTERNAL_PATH, "tav instance semaphore create failed");
    TMM_free(mem, inst);
    sem_destroy(os, alloc_sem);
    return nullptr;
  }
  inst->inst_sem = inst_sem;
  if (sem_wait(os, inst_sem) != TOS_SEM_RES_SUCCESS) {
    TAV_ERROR(err, 1, 2, TAV_EXTERNAL_PATH, "tav global semaphore wait failed");
    sem_destroy(os, inst_sem);
    TMM_free(mem, inst);
    sem_destroy(os, alloc_sem);
    return nullptr;
  }
  // From here on start-up holds the instance semaphore.

  inst->err = err;
  inst->allocator.memory = mem;
  inst->os = os;
  inst->per_xform_illuminant = 1;
  TUT_map_create(&inst->seek_fwd_only_accessor_cache);
  pthread_mutex_init(&inst->stream_map_lock, nullptr);
  inst->allocator.alloc_sem = alloc_sem;

  // The cache records its own failure.
  inst->tc = TAV_TC_new(inst, mem, mem, alloc_sem, inst->log, os, err, tav_kolvex_transform_destroy);
  if (inst->tc == nullptr) return fail_after_setup(inst);

  kcsUserContext user;
  tav_build_user_context(inst, &user);

  inst->kv_raw.set_klvxs_module = KCSGSetKLVXSModule;
  if (module_path != nullptr && inst->kv.set_klvxs_module(inst, module_path) != kcsSuccess) {
    TAV_ERROR(err, 1, 4, TAV_EXTERNAL_PATH, "Could not load CMM");
    TAV_ERROR(err, 1, 4, TAV_EXTERNAL_PATH, "Could not load CMM");
    return fail_after_setup(inst);
  }

  tav_kv_fill_raw_entries(&inst->kv_raw);

  kcsInitInfo info;
  std::memset(&info, 0, sizeof info);
  info.apiVersion = KCS_API_VERSION;
  if (inst->kv.initialize(inst, &info, &user) != kcsSuccess) {
    TAV_ERROR(err, 1, 4, TAV_EXTERNAL_PATH, "Could not initialise CMM");
    return fail_after_setup(inst);
  }

  if (sem_signal(os, inst->inst_sem) != TOS_SEM_RES_SUCCESS) {
    TAV_ERROR(err, 1, 2, TAV_EXTERNAL_PATH, "tav global semaphore signal failed");
    tav_instance_clean_up(inst);
    return nullptr;
  }
  // The tables are written once nothing can fail any more, so a failed final signal leaves
  // them as the driver gave them instead of holding the freed instance.
  tav_fill_caller_tables(inst, ext, set, get, conv, data);
  return inst;
}

TAV_EXPORT void TAV_terminate(tav_instance* inst) {
  if (inst == nullptr) return;
  // The instance semaphore is destroyed while held; it is never signalled.
  if (sem_wait(inst->os, inst->inst_sem) != TOS_SEM_RES_SUCCESS)
    TIO_log(inst->log, 2, 106, "TAV Terminate could not access semaphore");
  tav_instance_clean_up(inst);
}

TAV_EXPORT void tav_instance_clean_up(tav_instance* inst) {
  if (inst == nullptr) return;
  // The cache ends its engine transforms through the engine, so it goes before the context.
  if (inst->tc != nullptr) {
    TAV_TC_delete(inst->tc);
    inst->tc = nullptr;
  }
  if (inst->kv.terminate != nullptr && inst->kv_raw.terminate != nullptr) (void)inst->kv.terminate(inst);
  TUT_map_empty(&inst->seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, inst);
  pthread_mutex_destroy(&inst->stream_map_lock);

  // The accessor the library opened is the library's to close; nothing logs after this.
  if (inst->log_accessor != nullptr) (void)TIO_close_log_accessor(inst->log_accessor);

  TOS_services* os = inst->os;
  sem_destroy(os, inst->inst_sem);
  sem_destroy(os, inst->allocator.alloc_sem);
  // The allocator semaphore no longer exists: the last block goes back without it.
  TMM_free(inst->allocator.memory, inst);
}

}  // extern "C"
