// Colour ticket creation: the constructor and tav_cticket_new.

#include <cstring>

#include "tav-cache/tav_converter_cache.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_alloc_sem.h"

using namespace tav_csd_priv;

#define INIT_PATH "tav-kv/tav-cticket/tav-cticket-init"

namespace {

// A block under the allocator semaphore, telling a semaphore failure (sem_failed) from a
// failed allocation.
void* calloc_telling(tav_instance* inst, tav_allocator* alloc, size_t size, bool* sem_failed) {
  void* p = nullptr;
  const auto call = [&] { p = TMM_calloc(alloc->memory, size, TMM_CLASS_DEFAULT); };
  *sem_failed = tav_under_alloc_sem(inst->os, alloc->alloc_sem, call) == tav_sem_call::not_taken;
  return p;
}

}  // namespace

extern "C" {

// The ticket's own error record, filled as its owner's convention has it.
TER_Instance* tav_cticket_new_error_record(tav_instance* inst, tav_allocator* alloc, bool* sem_failed) {
  auto* rec = static_cast<TER_Instance*>(calloc_telling(inst, alloc, sizeof(TER_Instance), sem_failed));
  if (rec) TER_init(rec, alloc->memory, inst->log, 106, 2, "TAV - ");
  return rec;
}

bool tav_create_new_sem(tav_instance* inst, TOS_sem* out) {
  return TOS_sem_create(inst->os, nullptr, out, 1, 1) == TOS_SEM_RES_SUCCESS;
}

bool tav_cticket_initialise(tav_instance* inst, TMM_context* memory, TER_Instance* err, uint8_t gray_preserve_pre,
                            uint8_t gray_preserve_post, uint8_t pure_black_text, uint8_t post_conv, uint8_t output_gbd,
                            uint8_t override, uint8_t pre_conv, uint8_t pre_conv_image, uint32_t xform_quality,
                            uint32_t xform_performance, tav_cticket** out) {
  (void)output_gbd;  // accepted, not stored
  if (!inst || !out) return false;
  TOS_sem alloc_sem = inst->allocator.alloc_sem;

  // The allocator record, shared later by every clone.  A failed signal fails it too.
  tav_allocator* alloc = nullptr;
  const auto call = [&] {
    alloc = static_cast<tav_allocator*>(TMM_calloc(memory, sizeof(tav_allocator), TMM_CLASS_DEFAULT));
  };
  if (tav_under_alloc_sem(inst->os, alloc_sem, call) != tav_sem_call::done || !alloc) {
    TMM_free(memory, alloc);
    TAV_ERROR(err, 1, 1, INIT_PATH, "Could not allocate tav allocator");
    return false;
  }
  alloc->alloc_sem = alloc_sem;
  alloc->users = 1;

  // The ticket block; without it the ticket gives its share of the allocator record back.
  alloc->memory = memory;
  auto* t = static_cast<tav_cticket*>(tav_memory_calloc(alloc, inst->os, err, inst->log, sizeof(tav_cticket)));
  if (!t) {
    TAV_ERROR(err, 1, 1, INIT_PATH, "Could not allocate colour ticket");
    (void)tav_cticket_drop_allocator_user(inst, alloc);
    return false;
  }

  // The options given, the in-built PCS spaces and the instance.
  t->allocator = alloc;
  t->ref_count = 1;
  t->settings.post_conv = post_conv;
  t->settings.pure_black_preserve[0] = pure_black_text;
  t->settings.override = override;
  t->settings.pre_conv = pre_conv;
  t->settings.pre_conv_image = pre_conv_image;
  t->settings.xform_quality = xform_quality;
  t->settings.xform_performance = xform_performance;
  t->settings.gray_preserve_post = gray_preserve_post;
  for (uint8_t& g : t->settings.gray_preserve_pre) g = gray_preserve_pre;
  t->settings.pcs_xyz_csd = &tav_csd_pointer_xyz_d50;
  t->settings.pcs_lab_csd = &tav_csd_pointer_lab_d50;
  t->instance = inst;

  // The ticket's own error record; a semaphore failure is silent.
  bool sem_failed = false;
  t->err = tav_cticket_new_error_record(inst, alloc, &sem_failed);
  if (!t->err) {
    if (!sem_failed) TAV_ERROR(err, 1, 1, INIT_PATH, "Could not create cticket TER Instance.");
    tav_cticket_destroy(inst, t);
    return false;
  }

  // The ticket semaphore.
  if (!tav_create_new_sem(inst, &t->sem)) {
    t->sem = nullptr;
    TAV_ERROR(err, 1, 2, INIT_PATH, "Could not create cticket semaphore");
    tav_cticket_destroy(inst, t);
    return false;
  }
  *out = t;
  return true;
}

bool tav_cticket_new(tav_instance* inst, TMM_context* memory, TER_Instance* err, input_family_defn* rgb,
                     input_family_defn* cmyk, input_family_defn* gray, input_family_defn* named, CsdPointer* render_csd,
                     const uint32_t* post_render_intents, uint8_t gray_preserve_pre, uint8_t gray_preserve_post,
                     uint32_t render_bit_depth, uint8_t render_alpha, uint8_t render_premul, CsdPointer* output_csd,
                     uint32_t output_bit_depth, uint8_t output_alpha, uint8_t output_premul, uint8_t pure_black_text,
                     uint8_t post_conv, uint8_t output_gbd, uint8_t override, uint8_t pre_conv, uint8_t pre_conv_image,
                     uint32_t xform_quality, uint32_t xform_performance, tav_cticket** out) {
  if (!inst || !out) return false;
  // The families given are checked in the order rgb, cmyk, gray, before anything is allocated.
  const struct {
    input_family_defn* f;
    uint8_t channels;
  } checks[] = {{rgb, 3}, {cmyk, 4}, {gray, 1}};
  for (const auto& c : checks) {
    if (!c.f) continue;
    for (const input_space_defn& e : c.f->defn) {
      if (!e.csd || !e.csd->cp_Csd) {
        TAV_ERROR(err, 1, 3, INIT_PATH, "input_family_defn has NULL CSD");
        return false;
      }
      if (e.csd->cp_Csd->csd_NumBaseChans != c.channels) {
        // The stray "l" is part of the text drivers match; it stays.
        TAV_ERROR(err, 1, 3, INIT_PATH, "The CSD has invalid csd_NumBaseChansl");
        return false;
      }
    }
  }
  // A ticket always has a render space.
  if (!render_csd || !render_csd->cp_Csd) {
    TAV_ERROR(err, 1, 3, INIT_PATH, "render_csd is NULL");
    return false;
  }
  if (!post_render_intents) {
    TAV_ERROR(err, 1, 3, INIT_PATH, "post_render_intents is NULL");
    return false;
  }

  // The ticket with its options.
  tav_cticket* t = nullptr;
  if (!tav_cticket_initialise(inst, memory, err, gray_preserve_pre, gray_preserve_post, pure_black_text, post_conv,
                              output_gbd, override, pre_conv, pre_conv_image, xform_quality, xform_performance, &t))
    return false;

  // Families, in record order.
  const struct {
    input_family_defn* src;
    input_family_defn* dst;
    const char* failure;
  } families[] = {{gray, &t->gray_family, "Could not copy gray input family defns"},
                  {rgb, &t->rgb_family, "Could not copy rgb input family defns"},
                  {cmyk, &t->cmyk_family, "Could not copy cmyk input family defns"},
                  {named, &t->named_family, "Could not copy named input family defns"}};
  for (const auto& f : families) {
    if (f.src && !tav_input_family_defn_contents_copy(t, f.src, f.dst)) {
      TAV_ERROR(err, 1, 1, INIT_PATH, "%s", f.failure);
      tav_cticket_destroy(inst, t);
      return false;
    }
  }

  // Render and output spaces with their formats.
  if (!tav_csd_copy(inst, t->allocator, err, 0, render_csd, &t->render_csd)) {
    TAV_ERROR(err, 1, 4, INIT_PATH, "Could not copy render CSD");
    tav_cticket_destroy(inst, t);
    return false;
  }
  std::memcpy(t->settings.post_render_intents, post_render_intents, sizeof t->settings.post_render_intents);
  t->settings.render_bit_depth = render_bit_depth;
  t->settings.render_alpha = render_alpha;
  t->settings.render_premul = render_premul;
  if (output_csd && !tav_csd_copy(inst, t->allocator, err, 0, output_csd, &t->output_csd)) {
    TAV_ERROR(err, 1, 4, INIT_PATH, "Could not copy output CSD");
    tav_cticket_destroy(inst, t);
    return false;
  }
  t->output_bit_depth = output_bit_depth;
  t->output_alpha = output_alpha;
  t->output_premul = output_premul;

  // An empty CSD identification table.
  tav_converter_cache_init_csd_identication_info(t);
  *out = t;
  return true;
}

}  // extern "C"
