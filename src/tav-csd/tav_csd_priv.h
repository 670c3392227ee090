// Shared internals of the CSD and ticket sources: error texts, log lines and the memory
// guards on an explicit allocator record.
#ifndef TAV_CSD_TAV_CSD_PRIV_H
#define TAV_CSD_TAV_CSD_PRIV_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tav/tav_csd.h"
#include "tuvo/tuvo.h"

// Status and error messages go to the instance's log with level 2, module 106.
#define TAV_LOG(inst, ...) TIO_log((inst) ? (inst)->log : nullptr, 2, 106, __VA_ARGS__)

namespace tav_csd_priv {

inline TOS_services* os_of(tav_instance* inst) { return inst ? inst->os : nullptr; }
inline TIO_stream* log_of(tav_instance* inst) { return inst ? inst->log : nullptr; }

inline void* calloc_block(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, size_t size) {
  return tav_memory_calloc(alloc, os_of(inst), err, log_of(inst), size);
}
inline void* alloc_block(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, size_t size) {
  return tav_memory_alloc(alloc, os_of(inst), err, log_of(inst), size);
}
inline void free_block(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, void* block) {
  if (block) tav_memory_free(alloc, os_of(inst), err, log_of(inst), block);
}

inline bool is_profile_type(uint32_t type) {
  return type == TAV_CSD_TYPE_PROFILE_FILE || type == TAV_CSD_TYPE_PROFILE_STREAM ||
         type == TAV_CSD_TYPE_PROFILE_BUFFER;
}

// Tolerance of every float comparison of the identity test, in single precision.
constexpr float kTolerance = 0.0000153f;
inline bool near(float a, float b) { return std::fabs(a - b) <= kTolerance; }

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace tav_csd_priv

#endif
