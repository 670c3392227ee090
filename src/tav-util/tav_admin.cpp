// The logging switch and the standard-output log accessor.
//
// The instance's log stream is read by every log line of the library, by the call-logging
// wrappers of the caller tables and, through the logging variants, by the engine table.  Each
// change of it re-selects the engine table's wrapped half, so the logging variants are in the
// table exactly while a stream is set.  None of this takes a lock: the driver switches logging
// while the instance is idle.
#include <cstdio>

#include "engine-bridge/tav_kv_table.h"
#include "tav-util/tav_instance.h"
#include "tav/tav_if.h"

namespace {

// The accessor's message callback: the line as given (never used as a format) between the
// prefix and the line end.
int tav_log_message(void*, TIO_stream*, int, int, size_t, const char* text) {
  std::fprintf(stdout, "[TAV] %s\r\n", text != nullptr ? text : "");
  return 0;
}

}  // namespace

extern "C" {

TAV_EXPORT bool tav_enable_logging(tav_instance* inst, TIO_stream* log) {
  if (inst == nullptr) return false;
  inst->log = log;
  tav_set_kv_log_functions(inst);
  return true;
}

TAV_EXPORT int tav_open_log_accessor(tav_instance* inst, int max_level, int module) {
  if (inst == nullptr) return TIO_ERR_ARGUMENT;
  TIO_stream* opened = nullptr;
  const int result = TIO_open_log_accessor(tio_stdout, max_level, module, 0, tav_log_message, nullptr, &opened);
  if (result != TIO_OK) return result;
  // The engine table is not re-selected: only a change through tav_enable_logging does that.
  TIO_stream* previous = inst->log_accessor;
  inst->log = opened;
  inst->log_accessor = opened;
  if (previous != nullptr) (void)TIO_close_log_accessor(previous);
  return result;
}

TAV_EXPORT int tav_close_log_accessor(tav_instance* inst) {
  if (inst == nullptr || inst->log_accessor == nullptr) return TIO_ERR_ARGUMENT;
  TIO_stream* accessor = inst->log_accessor;
  inst->log_accessor = nullptr;
  // Nothing may write through the closed stream: the instance stops logging, and the engine
  // logging variants go if they were in the table.
  if (inst->log == accessor) {
    inst->log = nullptr;
    if (inst->kv.open_profile == tav_kcs_open_profile_log2) tav_set_kv_log_functions(inst);
  }
  return TIO_close_log_accessor(accessor);
}

}  // extern "C"
