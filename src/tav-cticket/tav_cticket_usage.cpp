// Colour ticket use: keep, release, clone.

#include <cstring>

#include "tav-cache/tav_converter_cache.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_alloc_sem.h"

using namespace tav_csd_priv;

#define USAGE_PATH "tav-kv/tav-cticket/tav-cticket-usage"

extern "C" {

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

  // 1.
  auto* c = static_cast<tav_cticket*>(tav_memory_calloc(alloc, inst->os, err, inst->log, sizeof(tav_cticket)));
  if (!c) {
    TAV_ERROR(err, 1, 1, USAGE_PATH, "Color Ticket allocation has failed");
    return false;
  }
  c->instance = inst;

  // 2. The clone counts itself as a user of the shared record, or it does not come to be:
  // a clone referring to the record without being counted would free it under the others.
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

  // 3.
  bool sem_failed = false;
  c->err = tav_cticket_new_error_record(inst, alloc, &sem_failed);
  if (!c->err) {
    if (!sem_failed) TAV_ERROR(err, 1, 1, USAGE_PATH, "Could not create cticket TER Instance.");
    return fail();
  }

  // 4.
  if (!tav_create_new_sem(inst, &c->sem)) {
    c->sem = nullptr;
    TAV_ERROR(err, 1, 2, USAGE_PATH, "Could not create new semaphore");
    return fail();
  }

  // 5. Settings by value.  The illuminant stays off, the caches and the id start empty.
  c->render_bit_depth = src->render_bit_depth;
  c->render_alpha = src->render_alpha;
  c->render_premul = src->render_premul;
  c->post_conv = src->post_conv;
  std::memcpy(c->pure_black_preserve, src->pure_black_preserve, 4);
  std::memcpy(c->gray_preserve_pre, src->gray_preserve_pre, 4);
  std::memcpy(c->named_color_lookup_disable, src->named_color_lookup_disable, 4);
  std::memcpy(c->pure_black_process_rgb, src->pure_black_process_rgb, 4);
  std::memcpy(c->pure_black_process_cmyk, src->pure_black_process_cmyk, 4);
  std::memcpy(c->rgb_to_mono, src->rgb_to_mono, sizeof c->rgb_to_mono);
  std::memcpy(c->rgb_gamma, src->rgb_gamma, sizeof c->rgb_gamma);
  c->override = src->override;
  c->pre_conv = src->pre_conv;
  c->pre_conv_image = src->pre_conv_image;
  c->xform_quality = src->xform_quality;
  c->xform_performance = src->xform_performance;
  c->grayscale_detect = src->grayscale_detect;
  c->rgb_threshold = src->rgb_threshold;
  c->cmy_threshold = src->cmy_threshold;
  c->named_profile_count = src->named_profile_count;
  std::memcpy(c->post_render_intents, src->post_render_intents, sizeof c->post_render_intents);
  c->post_sim_intent = src->post_sim_intent;
  c->override_sim_intent = src->override_sim_intent;
  c->gray_preserve_post = src->gray_preserve_post;
  c->override_intents_enable = src->override_intents_enable;
  std::memcpy(c->override_intents, src->override_intents, sizeof c->override_intents);
  c->default_mode = src->default_mode;
  std::memcpy(c->restrict_intent, src->restrict_intent, sizeof c->restrict_intent);
  c->lamp_group = src->lamp_group;
  c->use_white = src->use_white;
  std::memcpy(c->white, src->white, sizeof c->white);
  c->temp = src->temp;
  c->luminance = src->luminance;
  c->ignore_colorimetric_data = src->ignore_colorimetric_data;
  c->recombine_separations = src->recombine_separations;
  c->input_in_device_rgb = src->input_in_device_rgb;
  c->pcs_lab_csd = src->pcs_lab_csd;
  c->pcs_xyz_csd = src->pcs_xyz_csd;

  // 6. Input families; aux_flag is not carried into a clone.
  const input_family_defn* sf[] = {&src->gray_family, &src->rgb_family, &src->cmyk_family, &src->named_family};
  input_family_defn* df[] = {&c->gray_family, &c->rgb_family, &c->cmyk_family, &c->named_family};
  for (int i = 0; i < 4; ++i) {
    if (!tav_input_family_defn_contents_copy(c, sf[i], df[i])) {
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Input Definition Copy has failed");
      return fail();
    }
    for (input_space_defn& e : df[i]->defn) e.aux_flag = 0;
  }

  // 7. Render and output spaces.
  if (!tav_csd_copy(inst, alloc, c->err, 0, src->render_csd, &c->render_csd)) {
    TAV_ERROR(err, 1, 4, USAGE_PATH, "Render CSD Copy has failed");
    return fail();
  }
  if (output_space) {
    if (!tav_csd_copy(inst, alloc, c->err, 0, src->render_csd, &c->output_csd)) {
      TAV_ERROR(err, 1, 4, USAGE_PATH, "Render CSD Copy has failed");
      return fail();
    }
    c->output_bit_depth = src->render_bit_depth;
    c->output_alpha = src->render_alpha;
    c->output_premul = src->render_premul;
  } else if (src->output_csd) {
    if (!tav_csd_copy(inst, alloc, c->err, 0, src->output_csd, &c->output_csd)) {
      TAV_ERROR(err, 1, 4, USAGE_PATH, "Output CSD has failed");
      return fail();
    }
    c->output_bit_depth = src->output_bit_depth;
    c->output_alpha = src->output_alpha;
    c->output_premul = src->output_premul;
  }

  // 8.
  if (src->gray_preserve_render &&
      !tav_csd_copy(inst, alloc, c->err, 0, src->gray_preserve_render, &c->gray_preserve_render)) {
    TAV_ERROR(err, 1, 4, USAGE_PATH, "Render CSD Copy has failed");
    return fail();
  }

  // 9. Named profiles.
  if (src->named_profile_count) {
    const uint32_t n = src->named_profile_count;
    if (!tav_file_name_array_copy(c, src->named_profile_paths, n, &c->named_profile_paths)) {
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Named Profiles Copy has failed");
      return fail();
    }
    c->named_profile_use_device = static_cast<uint8_t*>(alloc_block(inst, alloc, c->err, n));
    if (!c->named_profile_use_device) {
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Device value array allocation failed.");
      return fail();
    }
    if (src->named_profile_use_device) std::memcpy(c->named_profile_use_device, src->named_profile_use_device, n);
    c->named_profile_info = static_cast<tav_named_profile_info*>(
        alloc_block(inst, alloc, c->err, sizeof(tav_named_profile_info) * size_t(n)));
    if (!c->named_profile_info) {
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Named profile info array allocation failed.");
      return fail();
    }
    if (src->named_profile_info)
      std::memcpy(c->named_profile_info, src->named_profile_info, sizeof(tav_named_profile_info) * size_t(n));
  }

  // 10. Spot definitions, with their transforms rebuilt for the clone.
  for (int i = 0; i < 2; ++i) {
    if (!src->spot_color_defn[i]) continue;
    if (!tav_copy_spot_definition(inst, alloc, c->err, src->spot_color_defn[i], &c->spot_color_defn[i], c)) {
      c->spot_color_defn[i] = nullptr;
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Spot Color Copy failed");
      return fail();
    }
  }

  // 11. Simulations.
  for (int i = 0; i < 4; ++i) {
    if (src->simulation_families[i] &&
        !tav_simulation_family_defn_copy(c, src->simulation_families[i], &c->simulation_families[i])) {
      TAV_ERROR(err, 1, 1, USAGE_PATH, "Pre Render Simulation Family Defn allocation has failed");
      return fail();
    }
  }
  if (src->post_sim_csd && !tav_csd_copy(inst, alloc, c->err, 0, src->post_sim_csd, &c->post_sim_csd)) {
    TAV_ERROR(err, 1, 4, USAGE_PATH, "Post Simulation Copy failed");
    return fail();
  }
  if (src->override_sim_csd && !tav_csd_copy(inst, alloc, c->err, 0, src->override_sim_csd, &c->override_sim_csd)) {
    TAV_ERROR(err, 1, 4, USAGE_PATH, "CSD Copy of override simulation failed");
    return fail();
  }

  // 12. Gamma tables: a table of the clone's own for each of the source's.
  gamma_table* const* sg[] = {src->srgb_gamma_tables, src->power_gamma_tables};
  gamma_table** dg[] = {c->srgb_gamma_tables, c->power_gamma_tables};
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
      if (!sg[set][i]) continue;
      if (!tav_allocate_gamma_table(inst, alloc, err, &dg[set][i])) {
        dg[set][i] = nullptr;
        return fail();
      }
      std::memcpy(static_cast<void*>(dg[set][i]), static_cast<const void*>(sg[set][i]), TAV_GAMMA_TABLE_DATA_BYTES);
    }
  }

  // 13. Plug-in names.  Failures go to the caller's record like every other: the source may
  // be shared and read by other threads.
  for (int s = 0; s < TAV_PLUGIN_SETS; ++s) {
    for (int n = 0; n < TAV_PLUGIN_NAMES; ++n) {
      const char* name = src->profile_plugins[s][n];
      if (!name) continue;
      const size_t len = std::strlen(name) + 1;
      char* copy = static_cast<char*>(alloc_block(inst, alloc, c->err, len));
      if (!copy) {
        TAV_ERROR(err, 1, 1, USAGE_PATH, "PLUGIN name allocation failed.");
        return fail();
      }
      std::memcpy(copy, name, len);
      c->profile_plugins[s][n] = copy;
    }
  }

  // 14.
  if (src->device_rgb && !tav_csd_copy(inst, alloc, c->err, 0, src->device_rgb, &c->device_rgb)) {
    TAV_ERROR(err, 1, 4, USAGE_PATH, "Device RGB CSD Copy has failed");
    return fail();
  }

  // 15.
  c->gamma_pre_render = src->gamma_pre_render;
  c->gamma_pre_render_override = src->gamma_pre_render_override;
  *out = c;
  return true;
}

}  // extern "C"
