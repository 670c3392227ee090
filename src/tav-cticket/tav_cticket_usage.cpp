// Colour ticket use: keep, release, clone, the ticket id.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tav-cache/tav_converter_cache.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-cticket/tav_gamma_table.h"
#include "tav-de/tav_de_cticket.h"
#include "tav-util/tav_alloc_sem.h"

using namespace tav_csd_priv;

#define USAGE_PATH "tav-kv/tav-cticket/tav-cticket-usage"

namespace {

// One clone in the making: the source, the clone and the caller's error record, which gets
// every failure (the source may be shared and read by other threads, so nothing is recorded
// in its own record).  Each step copies one kind of owned member; a failed step leaves what it
// made in the clone, whose destroy frees it.
struct clone_job {
  const tav_cticket* src;
  tav_cticket* c;
  TER_Instance* err;
  uint8_t output_space;
};

// A CSD the source holds, through tav_csd_copy (a driver-owned one is referenced).
bool copy_csd(const clone_job& j, CsdPointer* from, CsdPointer** to, const char* failure) {
  if (tav_csd_copy(j.c->instance, j.c->allocator, j.c->err, 0, from, to)) return true;
  TAV_ERROR(j.err, 1, 4, USAGE_PATH, "%s", failure);
  return false;
}

// The four input families; aux_flag is not carried into a clone.
bool copy_input_families(const clone_job& j) {
  const input_family_defn* from[] = {&j.src->gray_family, &j.src->rgb_family, &j.src->cmyk_family,
                                     &j.src->named_family};
  input_family_defn* to[] = {&j.c->gray_family, &j.c->rgb_family, &j.c->cmyk_family, &j.c->named_family};
  for (int i = 0; i < 4; ++i) {
    if (!tav_input_family_defn_contents_copy(j.c, from[i], to[i])) {
      TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Input Definition Copy has failed");
      return false;
    }
    for (input_space_defn& e : to[i]->defn) e.aux_flag = 0;
  }
  return true;
}

// Render space, output space with its format (the source's render space when output_space is
// set) and the gray-preserve render space.
bool copy_spaces(const clone_job& j) {
  const tav_cticket* src = j.src;
  tav_cticket* c = j.c;
  if (!copy_csd(j, src->render_csd, &c->render_csd, "Render CSD Copy has failed")) return false;
  if (j.output_space) {
    if (!copy_csd(j, src->render_csd, &c->output_csd, "Render CSD Copy has failed")) return false;
    c->output_bit_depth = src->settings.render_bit_depth;
    c->output_alpha = src->settings.render_alpha;
    c->output_premul = src->settings.render_premul;
  } else if (src->output_csd) {
    if (!copy_csd(j, src->output_csd, &c->output_csd, "Output CSD has failed")) return false;
    c->output_bit_depth = src->output_bit_depth;
    c->output_alpha = src->output_alpha;
    c->output_premul = src->output_premul;
  }
  return !src->gray_preserve_render ||
         copy_csd(j, src->gray_preserve_render, &c->gray_preserve_render, "Render CSD Copy has failed");
}

// Named profiles: paths, use-device flags and information records, each in a block of its own.
bool copy_named_profiles(const clone_job& j) {
  const tav_cticket* src = j.src;
  tav_cticket* c = j.c;
  const uint32_t n = src->named_profile_count;
  c->named_profile_count = n;
  if (!n) return true;
  if (!tav_file_name_array_copy(c, src->named_profile_paths, n, &c->named_profile_paths)) {
    TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Named Profiles Copy has failed");
    return false;
  }
  c->named_profile_use_device = static_cast<uint8_t*>(alloc_block(c->instance, c->allocator, c->err, n));
  if (!c->named_profile_use_device) {
    TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Device value array allocation failed.");
    return false;
  }
  if (src->named_profile_use_device) std::memcpy(c->named_profile_use_device, src->named_profile_use_device, n);
  const size_t info_bytes = sizeof(tav_named_profile_info) * size_t(n);
  c->named_profile_info =
      static_cast<tav_named_profile_info*>(alloc_block(c->instance, c->allocator, c->err, info_bytes));
  if (!c->named_profile_info) {
    TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Named profile info array allocation failed.");
    return false;
  }
  if (src->named_profile_info) std::memcpy(c->named_profile_info, src->named_profile_info, info_bytes);
  return true;
}

// Spot definitions, with their transforms rebuilt for the clone.
bool copy_spot_definitions(const clone_job& j) {
  for (int i = 0; i < 2; ++i) {
    if (!j.src->spot_color_defn[i]) continue;
    if (!tav_copy_spot_definition(j.c->instance, j.c->allocator, j.c->err, j.src->spot_color_defn[i],
                                  &j.c->spot_color_defn[i], j.c)) {
      j.c->spot_color_defn[i] = nullptr;
      TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Spot Color Copy failed");
      return false;
    }
  }
  return true;
}

// Pre-render simulation families, then the post-render and the override simulation.
bool copy_simulations(const clone_job& j) {
  const tav_cticket* src = j.src;
  tav_cticket* c = j.c;
  for (int i = 0; i < 4; ++i) {
    if (src->simulation_families[i] &&
        !tav_simulation_family_defn_copy(c, src->simulation_families[i], &c->simulation_families[i])) {
      TAV_ERROR(j.err, 1, 1, USAGE_PATH, "Pre Render Simulation Family Defn allocation has failed");
      return false;
    }
  }
  if (src->post_sim_csd && !copy_csd(j, src->post_sim_csd, &c->post_sim_csd, "Post Simulation Copy failed"))
    return false;
  return !src->override_sim_csd ||
         copy_csd(j, src->override_sim_csd, &c->override_sim_csd, "CSD Copy of override simulation failed");
}

// A gamma table of the clone's own for each of the source's (sRGB-based set, then power set).
// The allocation records its own failure.
bool copy_gamma_tables(const clone_job& j) {
  gamma_table* const* from[] = {j.src->srgb_gamma_tables, j.src->power_gamma_tables};
  gamma_table** to[] = {j.c->srgb_gamma_tables, j.c->power_gamma_tables};
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
      if (!from[set][i]) continue;
      if (!tav_allocate_gamma_table(j.c->instance, j.c->allocator, j.err, &to[set][i])) {
        to[set][i] = nullptr;
        return false;
      }
      std::memcpy(static_cast<void*>(to[set][i]), static_cast<const void*>(from[set][i]), TAV_GAMMA_TABLE_DATA_BYTES);
    }
  }
  return true;
}

// Plug-in names, each a copy with its terminating zero.
bool copy_plugin_names(const clone_job& j) {
  for (int s = 0; s < TAV_PLUGIN_SETS; ++s) {
    for (int n = 0; n < TAV_PLUGIN_NAMES; ++n) {
      const char* name = j.src->profile_plugins[s][n];
      if (!name) continue;
      const size_t len = std::strlen(name) + 1;
      char* copy = static_cast<char*>(alloc_block(j.c->instance, j.c->allocator, j.c->err, len));
      if (!copy) {
        TAV_ERROR(j.err, 1, 1, USAGE_PATH, "PLUGIN name allocation failed.");
        return false;
      }
      std::memcpy(copy, name, len);
      j.c->profile_plugins[s][n] = copy;
    }
  }
  return true;
}

// The RGB-to-gray CSD.
bool copy_device_rgb(const clone_job& j) {
  return !j.src->device_rgb || copy_csd(j, j.src->device_rgb, &j.c->device_rgb, "Device RGB CSD Copy has failed");
}

// The owned members, in the order a clone copies them.
bool (*const kCloneSteps[])(const clone_job&) = {copy_input_families,   copy_spaces,      copy_named_profiles,
                                                 copy_spot_definitions, copy_simulations, copy_gamma_tables,
                                                 copy_plugin_names,     copy_device_rgb};

// The write operation of the id's stream: the bytes go into the running CRC of that one call,
// nowhere else.
size_t fold_into_crc(void* user, const void* bytes, size_t length) {
  auto* crc = static_cast<uint32_t*>(user);
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t done = 0; done < length;) {
    const uint32_t n = uint32_t(std::min<size_t>(length - done, UINT32_MAX));
    *crc = TUT_crc32_prog(*crc, p + done, n);
    done += n;
  }
  return length;
}

}  // namespace

extern "C" {

bool tav_cticket_get_id(tav_cticket* t, uint32_t* id) {
  if (!t) return false;
  if (!id) {
    TAV_ERROR(t->err, 1, 3, USAGE_PATH, "Ticket id is NULL");
    return false;
  }
  if (std::atomic_ref<uint8_t>(t->id_valid).load(std::memory_order_acquire)) {
    *id = std::atomic_ref<uint32_t>(t->id).load(std::memory_order_relaxed);
    return true;
  }
  tav_instance* inst = t->instance;
  tav_allocator* alloc = t->allocator;
  // The changes the id is computed after: caching it is for this count only.
  const uint32_t changes = std::atomic_ref<uint32_t>(t->changes).load(std::memory_order_acquire);

  // The running CRC lives in this call: every call has its own, whatever the instance.
  uint32_t crc = 0xFFFFFFFFu;
  TIO_stream* s = nullptr;
  int opened = TIO_ERR_OPEN;
  const tav_sem_call sem = tav_under_alloc_sem(
      inst->os, alloc->alloc_sem, [&] { opened = TIO_open_sink(&fold_into_crc, &crc, alloc->memory, &s); });
  if (sem == tav_sem_call::not_taken) return false;
  if (opened != TIO_OK) {
    TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Failed in TIO_open_buffer");
    return false;
  }
  bool result = sem == tav_sem_call::done;
  if (result && !tav_cticket_serialise(t, s, 1, 0)) {
    TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Failed in tav_cticket_test");
    result = false;
  }
  if (result) {
    *id = crc;
    // Cached only when no change has come since the count was read; a failure to cache leaves
    // the id uncached and the answer true.
    if (tav_cticket_lock(t, USAGE_PATH, __LINE__)) {
      if (std::atomic_ref<uint32_t>(t->changes).load(std::memory_order_relaxed) == changes) {
        std::atomic_ref<uint32_t>(t->id).store(crc, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(t->id_valid).store(1, std::memory_order_release);
      }
      (void)tav_cticket_unlock(t, USAGE_PATH, __LINE__);
    }
  }
  // The stream goes also when the semaphore cannot be had for its close (the answer is then
  // false); it was opened under it.
  tav_alloc_sem_scope scope(inst->os, alloc->alloc_sem);
  const bool held = scope.held();
  const bool closed = TIO_close(s) == 0;
  const bool given = held && scope.give();
  if (!closed) TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Failed in TIO_close");
  return result && closed && held && given;
}

bool tav_cticket_keep(tav_cticket* t) {
  if (!t) return false;
  if (!tav_cticket_lock(t, USAGE_PATH, __LINE__)) return false;
  ++t->ref_count;
  return tav_cticket_unlock(t, USAGE_PATH, __LINE__);
}

bool tav_cticket_release(tav_cticket* t) {
  if (!t) return false;
  if (!tav_cticket_lock(t, USAGE_PATH, __LINE__)) return false;
  if (--t->ref_count > 0) return tav_cticket_unlock(t, USAGE_PATH, __LINE__);

  // Last reference: the ticket goes (its semaphore with it, never signalled), and the
  // instance is kept to trim the transform cache afterwards.
  tav_instance* inst = t->instance;
  tav_cticket_destroy(inst, t);

  // The trim runs only with the cache's allocator semaphore held; without it the cache keeps
  // its records until the next release or shut-down.
  tav_tc* tc = inst ? inst->tc : nullptr;
  if (tc) {
    const tav_sem_call sem = tav_under_alloc_sem(
        tc->os, tc->alloc_sem, [&] { tav_tc_free_components(tc, 0); }, 0);
    if (sem == tav_sem_call::not_taken)
      TIO_log(tc->log, 0, 0, "Cannot lock allocation semaphore %s %d\n", USAGE_PATH, __LINE__);
    else if (sem == tav_sem_call::not_given)
      TIO_log(tc->log, 0, 0, "Cannot unlock allocation semaphore %s %d\n", USAGE_PATH, __LINE__);
  }
  return true;
}

bool tav_cticket_clone(tav_cticket* src, TER_Instance* err, uint8_t output_space, tav_cticket** out) {
  if (!src || !out) return false;
  tav_instance* inst = src->instance;
  tav_allocator* alloc = src->allocator;

  // The clone block, under the allocator semaphore.
  auto* c = static_cast<tav_cticket*>(tav_memory_calloc(alloc, inst->os, err, inst->log, sizeof(tav_cticket)));
  if (!c) {
    TAV_ERROR(err, 1, 1, USAGE_PATH, "Color Ticket allocation has failed");
    return false;
  }
  c->instance = inst;

  // The clone counts itself as a user of the shared record, or it does not come to be: a
  // clone referring to the record without being counted would free it under the others.
  if (tav_under_alloc_sem(inst->os, alloc->alloc_sem, [&] { ++alloc->users; }) == tav_sem_call::not_taken) {
    TAV_ERROR(err, 4, 2, USAGE_PATH, "Could not get memory sempahore to allocate memory");
    TAV_LOG(inst, "Could not get memory sempahore to allocate memory");
    tav_memory_free(alloc, inst->os, err, inst->log, c);
    return false;
  }
  c->allocator = alloc;
  c->ref_count = 1;

  auto fail = [&]() {
    tav_cticket_destroy(inst, c);
    return false;
  };

  // The clone's own error record; a semaphore failure is silent.
  bool sem_failed = false;
  c->err = tav_cticket_new_error_record(inst, alloc, &sem_failed);
  if (!c->err) {
    if (!sem_failed) TAV_ERROR(err, 1, 1, USAGE_PATH, "Could not create cticket TER Instance.");
    return fail();
  }

  // The clone's own semaphore.
  if (!tav_create_new_sem(inst, &c->sem)) {
    c->sem = nullptr;
    TAV_ERROR(err, 1, 2, USAGE_PATH, "Could not create new semaphore");
    return fail();
  }

  // The plain settings in one assignment.  The illuminant stays off (illum_set clear), the
  // caches and the id start empty.
  c->settings = src->settings;

  const clone_job job{src, c, err, output_space};
  for (auto step : kCloneSteps)
    if (!step(job)) return fail();
  *out = c;
  return true;
}

}  // extern "C"
