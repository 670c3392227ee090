// The override-named component: colour names answered from a named-colour profile.
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_instance.h"

namespace {

// The cast holds as long as `head` sits at the very start of the record: create hands out the
// address of `head`, and the operations turn that address back into the whole component.
tav_transform_comp_override_named* override_of(tav_transform_comp* c) {
  return reinterpret_cast<tav_transform_comp_override_named*>(c);
}

// Template copied into a new component. The null entries mark what this kind does not offer: it
// answers names and converts neither colour values nor bitmaps.
const tav_transform_comp kHead = {
    .kind = TAV_TCT_OVERRIDE_NAMED,
    .in_alpha = 0,
    .in_premul = 0,
    .out_alpha = 0,
    .out_premul = 0,
    .destroy = tav_transform_comp_override_named_destroy,
    .convert_color = nullptr,
    .convert_named_color = tav_transform_comp_override_named_convert_named_color,
    .convert_pixseq_bitmap = nullptr,
    .convert_planar_bitmap = nullptr,
};

}  // namespace

extern "C" {

// Builds the component around its own copy of the profile data, which later name lookups read.
// `out` is written at the very end, so a false return leaves it untouched.
bool tav_transform_comp_override_named_create(tav_instance* inst, CsdPointer* csd, uint8_t use_device,
                                              tav_transform_comp** out) {
  if (inst == nullptr || csd == nullptr || csd->cp_Csd == nullptr || out == nullptr) return false;
  auto* c = reinterpret_cast<tav_transform_comp_override_named*>(
      tav_tc_allocate(inst, sizeof(tav_transform_comp_override_named)));
  if (c == nullptr) return false;
  c->head = kHead;
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_OVERRIDE_NAMED, 0, 0, 0, 0, 0);
  c->use_device = use_device ? 1 : 0;
  c->instance = inst;
  // The profile information is read from the component's copy, not from the caller's `csd`, so the
  // copy has to come first. If either step fails, destroy gives back the copy and the record
  // together.
  if (!tav_csd_copy(inst, &inst->allocator, inst->err, 0, csd, &c->csd) || c->csd == nullptr ||
      !tav_get_named_profile_info_csd(inst, c->csd, &c->info)) {
    tav_transform_comp_override_named_destroy(inst, &c->head);
    return false;
  }
  *out = &c->head;
  return true;
}

void tav_transform_comp_override_named_destroy(tav_instance* inst, tav_transform_comp* comp) {
  if (comp == nullptr) return;
  tav_transform_comp_override_named* c = override_of(comp);
  // The copy goes before the record, because its pointer is stored in that record.
  if (c->csd) tav_csd_destroy(inst, &inst->allocator, inst->err, c->csd);
  c->csd = nullptr;
  tav_tc_free(inst, comp);
}

// A false return means the lookup could not be carried out. A name that is simply not there
// returns true with `found` 0 and `out` left as it was.
bool tav_transform_comp_override_named_convert_named_color(tav_transform_comp* comp, const char* name, uint8_t* found,
                                                           tbc_color* out) {
  tav_transform_comp_override_named* c = override_of(comp);
  if (name == nullptr || found == nullptr || out == nullptr) return false;
  kcsProfileDescriptor desc;
  if (!tav_kcs_profile_descriptor_initialise(c->csd, &desc)) return false;
  int32_t pcs_kind = -1, device_kind = -1;
  uint8_t here = 0;
  tbc_color pcs{}, device{};
  // One lookup yields both the connection-space and the device form of the colour; `use_device`,
  // fixed at creation, picks which one is handed back.
  if (!tav_named_color_init(c->instance, &desc, name, &pcs_kind, &device_kind, &here, &pcs, &device)) return false;
  *found = here;
  if (here) *out = c->use_device ? device : pcs;
  return true;
}

}  // extern "C"
