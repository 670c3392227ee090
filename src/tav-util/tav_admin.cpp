// Device link profiles, the logging switch and the standard-output log accessor.
//
// The instance's log stream is read by every log line of the library, by the call-logging
// wrappers of the caller tables and, through the logging variants, by the engine table.  Each
// change of it re-selects the engine table's wrapped half, so the logging variants are in the
// table exactly while a stream is set.  None of this takes a lock: the driver switches logging
// while the instance is idle.
#include <cstdio>
#include <cstring>

#include "engine-bridge/tav_kv_table.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav/tav_if.h"

#define ADMIN_PATH "tav-kv/tav-util/tav-admin"

namespace {

// The engine's rendering value for a source CSD's default intent: 1 perceptual, 2 absolute
// colorimetric, 3 relative colorimetric, 4 saturation; the intents 4 to 7 (with the
// illuminant) link like 0 to 3, and 8 or above perceptually.
uint32_t link_rendering(uint32_t default_intent) {
  static const uint32_t kRendering[4] = {1, 3, 4, 2};
  return default_intent < 8 ? kRendering[default_intent % 4] : 1;
}

// Black point compensation (0x400) among the engine's link flags.
constexpr uint32_t kLinkFlags = 1280;

// The accessor's message callback: the line as given (never used as a format) between the
// prefix and the line end.
int tav_log_message(void*, TIO_stream*, int, int, size_t, const char* text) {
  std::fprintf(stdout, "[TAV] %s\r\n", text != nullptr ? text : "");
  return 0;
}

}  // namespace

extern "C" {

TAV_EXPORT bool tav_create_link_profile(tav_instance* inst, CsdPointer* src, CsdPointer* dst, const char* out_name,
                                        TER_Instance* err) {
  if (inst == nullptr) return false;
  TER_Instance* failures = inst->err;
  // Every later step reads both CSDs and the name: a missing one is refused before the engine
  // sees anything.
  if (src == nullptr || src->cp_Csd == nullptr || dst == nullptr || dst->cp_Csd == nullptr) {
    TAV_ERROR(failures, 1, 3, ADMIN_PATH, "Link profile CSD is NULL");
    return false;
  }
  if (out_name == nullptr) {
    TAV_ERROR(failures, 1, 3, ADMIN_PATH, "Link profile file name is NULL");
    return false;
  }
  // The intent is the source's as given, before any alternate replaces it.
  const uint32_t source_intent = src->cp_Csd->csd_DefaultIntent;
  const size_t name_length = strnlen(out_name, KCS_PROFILE_PATH_SIZE);
  if (name_length >= KCS_PROFILE_PATH_SIZE) {
    TAV_ERROR(failures, 1, 3, ADMIN_PATH, "File Name is too long");
    return false;
  }
  kcsProfileDescriptor out{};
  out.version = KCS_PROFILE_DESCRIPTOR_VERSION;
  out.kind = kcsProfileLocationPath;
  std::memcpy(out.location.path, out_name, name_length + 1);
  out.apiVersion = KCS_API_VERSION;

  src = tav_resolve_csd(src, 0);
  dst = tav_resolve_csd(dst, 0);
  CsdPointer secondary;
  Csd secondary_desc;
  if (source_intent >= 4 && source_intent <= 7 && dst != nullptr && dst->cp_Csd != nullptr &&
      dst->cp_Csd->csd_HasSecondary) {
    if (!tav_init_secondary_csd(inst, dst, &secondary, &secondary_desc, err, nullptr)) return false;
    dst = &secondary;
  }

  // Opened source first; on every path each open profile is closed once, source first.
  CsdPointer* sides[2] = {src, dst};
  void* handles[2] = {nullptr, nullptr};
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    kcsProfileDescriptor desc;
    if (!tav_kcs_profile_descriptor_initialise(sides[i], &desc) ||
        inst->kv.open_profile(inst, &desc, &handles[i], 1) != 0) {
      handles[i] = nullptr;
      TAV_ERROR(failures, 1, 0, ADMIN_PATH, "File Open fialed");
      ok = false;
    }
  }
  if (ok && inst->kv.create_link_profile(inst, handles, 2, link_rendering(source_intent), kLinkFlags, &out) != 0) {
    TAV_ERROR(failures, 1, 4, ADMIN_PATH, "KCS CreateLinkProfile failed");
    ok = false;
  }
  for (void* h : handles) {
    if (h != nullptr && inst->kv.close_profile(inst, h) != 0) {
      TAV_ERROR(failures, 1, 0, ADMIN_PATH, "File Close fialed");
      ok = false;
    }
  }
  return ok;
}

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
