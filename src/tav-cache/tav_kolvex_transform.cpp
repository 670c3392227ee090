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

namespace {

/* How a step of a creation ended: done, failed with its message recorded already, or failed on
 * an engine status (recorded by the creation with the line that met it). */
struct Step {
  bool ok;
  kcsStatus status;
  int line;
};
constexpr Step kDone{true, kcsSuccess, 0};
constexpr Step kRecorded{false, kcsSuccess, 0};

Step engine_step(kcsStatus status, int line) { return status == kcsSuccess ? kDone : Step{false, status, line}; }

/* An engine profile that one creation opens: its holder closes it, whatever the outcome. */
class Opened {
 public:
  explicit Opened(tav_instance* inst) : inst_(inst) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (handle_) inst_->kv.close_profile(inst_, handle_);
  }
  kcsStatus open(kcsProfileDescriptor* desc) {
    const kcsStatus status = inst_->kv.open_profile(inst_, desc, &handle_, 1);
    if (status != kcsSuccess) handle_ = nullptr;
    return status;
  }
  void* get() const { return handle_; }

 private:
  tav_instance* inst_;
  void* handle_ = nullptr;
};

/* The record under construction: destroyed unless handed out.  A handle cell whose creation
 * failed holds no engine transform: it is freed without a dispose. */
class Building {
 public:
  Building(tav_instance* inst, tav_kolvex_transform* r) : inst_(inst), r_(r) {}
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
  ~Building() {
    if (!r_) return;
    mem_free(inst_, r_->xform);
    r_->xform = nullptr;
    tav_kolvex_transform_destroy(inst_, r_);
  }
  tav_kolvex_transform* get() const { return r_; }
  tav_kolvex_transform* operator->() const { return r_; }
  tav_kolvex_transform* release() {
    tav_kolvex_transform* r = r_;
    r_ = nullptr;
    return r;
  }

 private:
  tav_instance* inst_;
  tav_kolvex_transform* r_;
};

/* The engine's locators of the creation's profiles.  A device link carries its own
 * destination: then only the source's is built up front. */
struct Descriptors {
  kcsProfileDescriptor src{}, dst{}, sim{};
  bool have_dst = false, have_sim = false;
};

/* A locator that cannot be built would only reach the engine as an empty record. */
Step describe(CsdPointer* csd, kcsProfileDescriptor* out, int line) {
  return tav_kcs_profile_descriptor_initialise(csd, out) ? kDone : Step{false, kcsErrBadParameter, line};
}

Step describe_all(CsdPointer* src, CsdPointer* dst, CsdPointer* sim, Descriptors& d) {
  Step st = describe(src, &d.src, __LINE__);
  if (!st.ok || (src->cp_Format & TAV_CSD_LINK_CLASS) != 0) return st;
  st = describe(dst, &d.dst, __LINE__);
  if (!st.ok) return st;
  d.have_dst = true;
  if (sim) {
    st = describe(sim, &d.sim, __LINE__);
    if (!st.ok) return st;
    d.have_sim = true;
  }
  return kDone;
}

/* The simulation id's own copy, with the simulation's CSD id and intent. */
Step keep_simulation(tav_instance* inst, tav_kolvex_transform* r, CsdPointer* sim, const uint8_t* sim_id,
                     int32_t sim_intent, TER_Instance* err) {
  r->sim_id = static_cast<uint8_t*>(mem_calloc(inst, 16));
  if (!r->sim_id) {
    TAV_ERROR(err, 1, 1, kSrc, "Simulation profile ID could not be allocated");
    return kRecorded;
  }
  memcpy(r->sim_id, sim_id, 16);
  r->sim_csd_id = sim ? sim->cp_Id : 0;
  r->settings.sim_intent = sim_intent;
  return kDone;
}

/* The destination profile carrying the ticket's illuminant, opened into `dst` for this
 * creation alone: the ticket's slot is shared by every creation for the ticket and is never
 * written. */
Step open_illuminated(tav_instance* inst, CsdPointer* dst_csd, Descriptors& d, const tav_kolvex_settings& s,
                      Opened& dst) {
  if (!d.have_dst) {
    const Step st = describe(dst_csd, &d.dst, __LINE__);
    if (!st.ok) return st;
  }
  kcsStatus status = dst.open(&d.dst);
  if (status != kcsSuccess) return {false, status, __LINE__};
  if (s.lamp_group < 0 || s.lamp_group > 2) return {false, kcsErrBadParameter, __LINE__};
  if (s.use_white) {
    kcsXYZfColor w = {s.white[0], s.white[1], s.white[2]};
    status = inst->kv.set_private_illuminant_info(inst, dst.get(), w, s.lamp_group, -1);
  } else {
    status =
        inst->kv.set_private_illuminant_info_with_color_temp(inst, dst.get(), s.temp, s.luminance, s.lamp_group, -1);
  }
  return engine_step(status, __LINE__);
}

/* Partial adaptation of a source whose default intent is 0: no black point adjustment
 * applying (1160) leaves it out. */
Step adapt_partially(tav_instance* inst, void* src, void* dst) {
  kcsStatus status = inst->kv.adjust_black_point(inst, src, dst);
  if (status == kcsSuccess)
    status = inst->kv.activate_partial_adapted_viewing_conditions(inst, src, dst, 0, nullptr, nullptr);
  else if (status == kcsErrNotPresent)
    status = kcsSuccess;
  return engine_step(status, __LINE__);
}

/* A source that takes the ticket's illuminant: the transform is made from opened profiles,
 * which this step opens and closes again before it returns. */
Step create_illuminated(tav_instance* inst, tav_kolvex_transform* r, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                        Descriptors& d, void** illum_slot, char* (*plugins)[5], uint16_t rendering) {
  const tav_kolvex_settings& s = r->settings;
  /* Declared in the reverse of the closing order: simulation, source, destination. */
  Opened own_dst(inst), src_p(inst), sim_p(inst);
  void* dst_handle = *illum_slot; /* the ticket keeps its own destination open with the illuminant */
  if (inst->per_xform_illuminant) {
    const Step st = open_illuminated(inst, dst, d, s, own_dst);
    if (!st.ok) return st;
    dst_handle = own_dst.get();
  }
  const bool partial = src->cp_Csd->csd_DefaultIntent == 0;
  if (partial) {
    const Step st = engine_step(inst->kv.activate_predicted_measurements(inst, dst_handle), __LINE__);
    if (!st.ok) return st;
  }
  kcsStatus status = src_p.open(&d.src);
  if (status != kcsSuccess) return {false, status, __LINE__};
  if (sim) {
    if (!d.have_sim) {
      const Step st = describe(sim, &d.sim, __LINE__);
      if (!st.ok) return st;
    }
    status = sim_p.open(&d.sim);
    if (status != kcsSuccess) return {false, status, __LINE__};
  }
  char* none[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  char** set0 = plugins ? plugins[0] : none;
  char** set1 = plugins ? plugins[1] : none;
  status = inst->kv.override_plug_ins(inst, dst_handle, set1[0], set1[1], set1[2], set1[3], set1[4]);
  if (status == kcsSuccess)
    status = inst->kv.override_plug_ins(inst, src_p.get(), set0[0], set0[1], set0[2], set0[3], set0[4]);
  if (status != kcsSuccess) return {false, status, __LINE__};
  if (partial) {
    const Step st = adapt_partially(inst, src_p.get(), dst_handle);
    if (!st.ok) return st;
  }
  return engine_step(inst->kv.create_color_matching_xform_from_profile_handles(
                         inst, src_p.get(), dst_handle, sim_p.get(), r->xform, nullptr, 0, s.hints, rendering),
                     __LINE__);
}

Step create_described(tav_instance* inst, tav_kolvex_transform* r, Descriptors& d, uint16_t rendering) {
  return engine_step(
      inst->kv.create_color_matching_xform(inst, &d.src, d.have_dst ? &d.dst : nullptr, d.have_sim ? &d.sim : nullptr,
                                           r->xform, nullptr, 0, r->settings.hints, rendering),
      __LINE__);
}

/* Every step after the record exists; the record is the caller's to destroy on failure. */
Step build(tav_instance* inst, tav_kolvex_transform* r, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
           const uint8_t* sim_id, int32_t sim_intent, void** illum_slot, char* (*plugins)[5], TER_Instance* err) {
  if (sim_id) {
    const Step st = keep_simulation(inst, r, sim, sim_id, sim_intent, err);
    if (!st.ok) return st;
  }
  Descriptors d;
  const Step st = describe_all(src, dst, sim, d);
  if (!st.ok) return st;
  const uint16_t rendering =
      tav_kolvex_rendering_value(r->settings.intent, src->cp_Csd->use_illum, src->cp_Csd->csd_HasSecondary);
  r->xform = static_cast<unsigned char**>(mem_calloc(inst, sizeof(unsigned char*)));
  if (!r->xform) {
    TAV_ERROR(err, 1, 1, kSrc, "KCS XForm could not be allocated");
    return kRecorded;
  }
  if (src->cp_Csd->use_illum == 1 && illum_slot)
    return create_illuminated(inst, r, src, dst, sim, d, illum_slot, plugins, rendering);
  return create_described(inst, r, d, rendering);
}

}  // namespace

int tav_kolvex_transform_create(tav_instance* inst, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                                const uint8_t src_id[16], const uint8_t dst_id[16], const uint8_t* sim_id,
                                const tav_kolvex_settings* settings, void** illum_slot, char* (*plugins)[5],
                                tav_kolvex_transform** out, TER_Instance* err) {
  *out = nullptr;
  auto* fresh = static_cast<tav_kolvex_transform*>(mem_calloc(inst, sizeof(tav_kolvex_transform)));
  if (!fresh) {
    TAV_ERROR(err, 1, 1, kSrc, "Kolvex transform could not be allocated.");
    return 0;
  }
  Building r(inst, fresh);
  r->in_cache = 0;
  r->ref_count = 1;
  r->in_use = 0;
  r->sem = nullptr;
  r->settings = *settings;
  r->settings.sim_intent = 0; /* kept only with a simulation */
  memcpy(r->src_id, src_id, 16);
  r->src_csd_id = src->cp_Id;
  memcpy(r->dst_id, dst_id, 16);
  r->dst_csd_id = dst->cp_Id;

  const Step st = build(inst, r.get(), src, dst, sim, sim_id, settings->sim_intent, illum_slot, plugins, err);
  if (!st.ok) {
    if (st.status != kcsSuccess) record_engine(err, st.line, st.status);
    return 0;
  }
  inst->kv.enable_cache(inst, *r->xform, tav_kolvex_cache_mode(r->settings.xform_performance));
  *out = r.release();
  return 1;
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
