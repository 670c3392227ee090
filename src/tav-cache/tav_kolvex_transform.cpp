/* Engine transforms: creation through the instance's engine table, from profile descriptors
 * or, when the source takes the ticket's illuminant, from opened profiles. */
#include "tav-cache/tav_kolvex_transform.h"

#include <string.h>

#include "tav-cache/tav_tc.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

namespace {

const char kSrc[] = "tav-kv/tav-converter/tav-transform-comp/tav-kv-tf";

/* 1130 and 1140 are tolerated warnings: recorded with the lesser second code so that the
 * transform cache path goes on, but the creation still fails. */
void record_engine(TER_Instance* err, int line, kcsStatus status) {
  int c2 = (status == kcsWarnXformTolerated1 || status == kcsWarnXformTolerated2) ? 0 : 4;
  tav_error_record(err, 1, c2, kSrc, line, "Kolvex could not construct transform, error code = %d",
                   static_cast<int>(status));
}

void* mem_calloc(tav_instance* inst, size_t size) {
  return tav_memory_calloc(&inst->allocator, inst->os, inst->err, inst->log, size);
}

void mem_free(tav_instance* inst, void* block) {
  if (block) tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, block);
}

/* Profiles opened by one creation; closed again whatever the outcome. */
struct opened {
  void* src = nullptr;
  void* sim = nullptr;
  void* dst = nullptr; /* the destination, opened here to carry the ticket's illuminant */
};

void close_all(tav_instance* inst, opened& o) {
  if (o.sim) inst->kv.close_profile(inst, o.sim);
  if (o.src) inst->kv.close_profile(inst, o.src);
  if (o.dst) inst->kv.close_profile(inst, o.dst);
  o = opened{};
}

}  // namespace

uint32_t tav_determine_kolvex_hints(uint32_t q, uint32_t p, uint8_t extra_hints, uint32_t src_depth) {
  uint32_t h;
  switch (q) {
    case 0:
      h = (p >= 2 && src_depth == 16) ? 0x812u : 0x802u;
      break;
    case 1:
      if (p <= 2)
        h = 0x12u;
      else if (p <= 4)
        h = src_depth == 16 ? 0x832u : 0x822u;
      else
        h = 0;
      break;
    case 2:
      h = 0x32u;
      break;
    case 3:
      h = 0x10u;
      break;
    default:
      h = 0;
      break;
  }
  if (extra_hints) h |= 0x3000u;
  return h;
}

uint16_t tav_kolvex_rendering_value(uint32_t intent, uint8_t src_use_illum, uint8_t src_has_secondary) {
  static const uint16_t plain[4] = {1, 3, 4, 2};
  if (intent < 4) return plain[intent];
  if (intent < 8)
    return (src_use_illum == 1 && !src_has_secondary) ? static_cast<uint16_t>(intent + 1) : plain[intent - 4];
  return 1;
}

uint32_t tav_kolvex_cache_mode(uint32_t performance) {
  if (performance == 2 || performance == 3) return 2;
  if (performance == 4) return 1;
  return 0;
}

int tav_kolvex_transform_create(tav_instance* inst, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                                const uint8_t src_id[16], const uint8_t dst_id[16], float luminance,
                                const uint8_t* sim_id, uint32_t intent, int32_t sim_intent, uint32_t quality,
                                uint32_t performance, uint32_t /* src_depth: not read */, uint8_t use_illum,
                                uint8_t extra_hints, int32_t lamp_group, uint8_t use_white, const float* white,
                                uint32_t temp, void** illum_slot, char* (*plugins)[5], uint32_t hints,
                                tav_kolvex_transform** out, TER_Instance* err) {
  *out = nullptr;
  auto* r = static_cast<tav_kolvex_transform*>(mem_calloc(inst, sizeof(tav_kolvex_transform)));
  if (!r) {
    TAV_ERROR(err, 1, 1, kSrc, "Kolvex transform could not be allocated.");
    return 0;
  }
  r->in_cache = 0;
  r->ref_count = 1;
  r->in_use = 0;
  r->sem = nullptr;
  r->intent = intent;
  r->xform_quality = quality;
  r->xform_performance = performance;
  r->use_illum = use_illum;
  r->extra_hints = extra_hints;
  r->lamp_group = lamp_group;
  r->use_white = use_white;
  if (white) memcpy(r->white, white, sizeof r->white);
  r->temp = temp;
  r->luminance = luminance;
  memcpy(r->src_id, src_id, 16);
  r->src_csd_id = src->cp_Id;
  memcpy(r->dst_id, dst_id, 16);
  r->dst_csd_id = dst->cp_Id;

  opened o;
  kcsStatus status = kcsSuccess;
  int line = 0;
  bool src_takes_illum = src->cp_Csd->use_illum == 1;
  bool link = (src->cp_Format & TAV_CSD_LINK_CLASS) != 0;
  kcsProfileDescriptor src_desc, dst_desc, sim_desc;
  memset(&src_desc, 0, sizeof src_desc);
  memset(&dst_desc, 0, sizeof dst_desc);
  memset(&sim_desc, 0, sizeof sim_desc);
  bool have_dst = false, have_sim = false;
  uint16_t rendering;

  if (sim_id) {
    r->sim_id = static_cast<uint8_t*>(mem_calloc(inst, 16));
    if (!r->sim_id) {
      TAV_ERROR(err, 1, 1, kSrc, "Simulation profile ID could not be allocated");
      goto fail;
    }
    memcpy(r->sim_id, sim_id, 16);
    r->sim_csd_id = sim ? sim->cp_Id : 0;
    r->sim_intent = sim_intent;
  }

  /* A locator that cannot be built would only reach the engine as an empty record. */
  if (!tav_kcs_profile_descriptor_initialise(src, &src_desc)) {
    status = kcsErrBadParameter;
    line = __LINE__;
    goto engine_fail;
  }
  rendering = tav_kolvex_rendering_value(intent, src->cp_Csd->use_illum, src->cp_Csd->csd_HasSecondary);
  /* A device link carries its own destination: nothing else reaches the engine. */
  if (!link) {
    if (!tav_kcs_profile_descriptor_initialise(dst, &dst_desc)) {
      status = kcsErrBadParameter;
      line = __LINE__;
      goto engine_fail;
    }
    have_dst = true;
    if (sim) {
      if (!tav_kcs_profile_descriptor_initialise(sim, &sim_desc)) {
        status = kcsErrBadParameter;
        line = __LINE__;
        goto engine_fail;
      }
      have_sim = true;
    }
  }

  r->xform = static_cast<unsigned char**>(mem_calloc(inst, sizeof(unsigned char*)));
  if (!r->xform) {
    TAV_ERROR(err, 1, 1, kSrc, "KCS XForm could not be allocated");
    goto fail;
  }
  r->hints = hints;

  if (src_takes_illum && illum_slot) {
    void* dst_handle = nullptr;
    if (inst->per_xform_illuminant) {
      /* The destination profile carrying the ticket's illuminant is this creation's own: the
       * ticket's slot is shared by every creation for the ticket and is never written. */
      if (!have_dst && !tav_kcs_profile_descriptor_initialise(dst, &dst_desc)) {
        status = kcsErrBadParameter;
        line = __LINE__;
        goto engine_fail;
      }
      status = inst->kv.open_profile(inst, &dst_desc, &o.dst, 1);
      if (status != kcsSuccess) {
        o.dst = nullptr;
        line = __LINE__;
        goto engine_fail;
      }
      if (lamp_group < 0 || lamp_group > 2) {
        status = kcsErrBadParameter;
        line = __LINE__;
        goto engine_fail;
      }
      if (use_white) {
        kcsXYZfColor w = {r->white[0], r->white[1], r->white[2]};
        status = inst->kv.set_private_illuminant_info(inst, o.dst, w, lamp_group, -1);
      } else {
        status = inst->kv.set_private_illuminant_info_with_color_temp(inst, o.dst, temp, luminance, lamp_group, -1);
      }
      if (status != kcsSuccess) {
        line = __LINE__;
        goto engine_fail;
      }
      dst_handle = o.dst;
    } else {
      /* The ticket keeps its own destination open with the illuminant applied. */
      dst_handle = *illum_slot;
    }

    bool partial = false;
    if (src->cp_Csd->csd_DefaultIntent == 0) {
      status = inst->kv.activate_predicted_measurements(inst, dst_handle);
      if (status != kcsSuccess) {
        line = __LINE__;
        goto engine_fail;
      }
      partial = true;
    }
    status = inst->kv.open_profile(inst, &src_desc, &o.src, 1);
    if (status != kcsSuccess) {
      o.src = nullptr;
      line = __LINE__;
      goto engine_fail;
    }
    if (sim) {
      if (!have_sim && !tav_kcs_profile_descriptor_initialise(sim, &sim_desc)) {
        status = kcsErrBadParameter;
        line = __LINE__;
        goto engine_fail;
      }
      status = inst->kv.open_profile(inst, &sim_desc, &o.sim, 1);
      if (status != kcsSuccess) {
        o.sim = nullptr;
        line = __LINE__;
        goto engine_fail;
      }
    }
    char* none[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    char** set0 = plugins ? plugins[0] : none;
    char** set1 = plugins ? plugins[1] : none;
    status = inst->kv.override_plug_ins(inst, dst_handle, set1[0], set1[1], set1[2], set1[3], set1[4]);
    if (status == kcsSuccess)
      status = inst->kv.override_plug_ins(inst, o.src, set0[0], set0[1], set0[2], set0[3], set0[4]);
    if (status != kcsSuccess) {
      line = __LINE__;
      goto engine_fail;
    }
    if (partial) {
      status = inst->kv.adjust_black_point(inst, o.src, dst_handle);
      if (status == kcsSuccess)
        status = inst->kv.activate_partial_adapted_viewing_conditions(inst, o.src, dst_handle, 0, nullptr, nullptr);
      else if (status == kcsErrNotPresent)
        status = kcsSuccess; /* no black point adjustment applies: no partial adaptation */
      if (status != kcsSuccess) {
        line = __LINE__;
        goto engine_fail;
      }
    }
    status = inst->kv.create_color_matching_xform_from_profile_handles(inst, o.src, dst_handle, o.sim, r->xform,
                                                                       nullptr, 0, hints, rendering);
    line = __LINE__;
    close_all(inst, o);
    if (status != kcsSuccess) goto engine_fail;
  } else {
    status =
        inst->kv.create_color_matching_xform(inst, &src_desc, have_dst ? &dst_desc : nullptr,
                                             have_sim ? &sim_desc : nullptr, r->xform, nullptr, 0, hints, rendering);
    if (status != kcsSuccess) {
      line = __LINE__;
      goto engine_fail;
    }
  }

  inst->kv.enable_cache(inst, *r->xform, tav_kolvex_cache_mode(performance));
  *out = r;
  return 1;

engine_fail:
  record_engine(err, line, status);
fail:
  close_all(inst, o);
  if (r->xform) {
    mem_free(inst, r->xform); /* no engine transform was made: nothing to dispose */
    r->xform = nullptr;
  }
  tav_kolvex_transform_destroy(inst, r);
  return 0;
}

void tav_kolvex_transform_destroy(tav_instance* inst, tav_kolvex_transform* r) {
  if (!r) return;
  mem_free(inst, r->sim_id);
  r->sim_id = nullptr;
  if (r->xform) {
    if (*r->xform) {
      inst->kv.disable_cache(inst, *r->xform);
      inst->kv.dispose_xform(inst, *r->xform);
    }
    mem_free(inst, r->xform);
  }
  if (r->sem) inst->os->ops->sem_destroy(inst->os, r->sem);
  mem_free(inst, r);
}

int tav_kolvex_transform_release(tav_instance* inst, tav_kolvex_transform* r) {
  if (!r) return 0;
  if (!r->in_cache) {
    tav_kolvex_transform_destroy(inst, r);
    return 0;
  }
  return TAV_TC_release_xform_comp(inst->tc, r, inst->err) ? 0 : 4;
}
