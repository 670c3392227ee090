// Spot colour definitions: their transforms, copies and destruction, the match rule, and the
// clears of extra channels that nothing feeds.
#include "tav-converter/tav-transform/tav_transform_spot.h"

#include <cstring>

#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

#define SPOT_PATH "tav-kv/tav-converter/tav-transform/tav-transform-spot"

namespace {

uint32_t cs_format_of(const CsdPointer* c) { return c->cp_Format & TAV_CS_FORMAT_MASK; }

// The default intent of the input space of object type index i that the table's colours stand
// in for: the RGB family for RGB, Lab and XYZ tables, the CMYK family for CMYK ones.  A family
// without a CSD there gives intent 0.
uint32_t intent_of(const tav_cticket* t, uint32_t table_space, int i) {
  const input_family_defn& f = table_space == TAV_SPOT_SPACE_CMYK ? t->cmyk_family : t->rgb_family;
  const CsdPointer* c = f.defn[i].csd;
  return c && c->cp_Csd ? c->cp_Csd->csd_DefaultIntent : 0u;
}

// The transform of one object type made of a single non-colorimetric component: the table's
// device values taken as the target's, only their depth (and alpha) changing.  The transform
// sits in its slot before the component is made, so a failed component goes with the
// definition.
bool depth_change(tav_cticket* t, const tav_spot_target& to, int32_t tnc_format, CsdPointer* table_csd,
                  tav_transform** slot) {
  tav_instance* inst = t->instance;
  auto* x = static_cast<tav_transform*>(
      tav_memory_calloc(&inst->allocator, inst->os, t->err, inst->log, sizeof(tav_transform)));
  if (!x) {
    TAV_ERROR(t->err, 1, 1, SPOT_PATH, "No memory for spot color transform.");
    return false;
  }
  x->kind = TAV_TRANSFORM_KIND_BASE;
  x->engine_comp = -1;
  x->err = t->err;
  *slot = x;
  int32_t sc = 0, dc = 0;
  if (!tav_transform_set_int_buffer_size(x, table_csd, 16, to.src_alpha, to.csd, to.depth, to.alpha, &sc, &dc))
    return false;
  if (!tav_transform_comp_noncolorimetric_create(inst, tnc_format, 16, to.src_alpha, 0, tnc_format, to.depth, to.alpha,
                                                 to.premul, t->err, &x->comps[0]))
    return false;
  x->num_comps = 1;
  return true;
}

// Every enabled object type's transform from the table-space CSD (16-bit values) to the
// target; the first failure ends the build with what was made left in the definition.
bool build(tav_cticket* t, const tav_spot_target& to, spot_color_defn* d, CsdPointer* table_csd, const uint8_t* id,
           uint32_t table_cs_format, int32_t tnc_format) {
  for (int i = 0; i < 4; ++i) {
    if (!d->enables[i]) continue;
    // A device table in the target's own format is a depth change; every other table goes
    // through the chain builder like any base transform.
    if (tnc_format >= 0 && table_cs_format == to.cs_format) {
      if (!depth_change(t, to, tnc_format, table_csd, &d->transforms[i])) return false;
      continue;
    }
    if (!tav_transform_create_base(t, table_csd, id, table_cs_format, 16, to.src_alpha, 0,
                                   intent_of(t, d->table_space, i), to.csd, nullptr, to.cs_format, to.depth, to.alpha,
                                   to.premul, nullptr, 0, 0, 0, 1, 0, &d->transforms[i]))
      return false;
  }
  return true;
}

bool valid(tav_cticket* t, CsdPointer* csd) {
  uint8_t ok = 0;
  if (tav_validate_csd(t->instance, csd, t->err, &ok) && ok) return true;
  TAV_ERROR(t->err, 1, 4, SPOT_PATH, "Could not valid spot CSD.");
  return false;
}

// The transforms of a definition by its table space; false with the reason recorded (a table
// space it cannot have, or a Lab or XYZ table without pcs_enable, records nothing of its own:
// the callers say what failed).
bool transforms_for(tav_cticket* t, const tav_spot_target& to, spot_color_defn* d, uint32_t table_space,
                    uint32_t pcs_enable) {
  if (!to.csd || !to.csd->cp_Csd) {
    TAV_ERROR(t->err, 1, 3, SPOT_PATH, "Spot colour transforms have no target space");
    return false;
  }
  switch (table_space) {
    case TAV_SPOT_SPACE_RGB:
    case TAV_SPOT_SPACE_CMYK: {
      // A device space of the table's channels, on the stack: the transforms keep nothing of it.
      const bool rgb = table_space == TAV_SPOT_SPACE_RGB;
      Csd desc{};
      desc.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
      desc.csd_NumBaseChans = rgb ? 3 : 4;
      desc.csd_TncFormat = rgb ? TAV_CSD_TNC_RGB : TAV_CSD_TNC_CMYK;
      CsdPointer csd{};
      csd.cp_Csd = &desc;
      return valid(t, &csd) && build(t, to, d, &csd, nullptr, rgb ? TAV_CS_FORMAT_RGB : TAV_CS_FORMAT_CMYK,
                                     rgb ? int32_t(TNC_RGB) : int32_t(TNC_CMYK));
    }
    case TAV_SPOT_SPACE_LAB:
    case TAV_SPOT_SPACE_XYZ: {
      if (pcs_enable != 1) return false;
      // A private copy of the in-built profile CSD to validate and convert from: the in-built
      // records are shared by every thread and stay as they are.
      const bool lab = table_space == TAV_SPOT_SPACE_LAB;
      CsdPointer csd = lab ? tav_csd_pointer_lab_d50 : tav_csd_pointer_xyz_d50;
      Csd desc = *csd.cp_Csd;
      csd.cp_Csd = &desc;
      return valid(t, &csd) && build(t, to, d, &csd, lab ? tav_lab_d50_id : tav_xyz_d50_id,
                                     lab ? TAV_CS_FORMAT_LAB : TAV_CS_FORMAT_XYZ, -1);
    }
    default:
      return false;
  }
}

// Zero into sample j of a pixel at `pos` (bits), keeping the other bits of packed bytes.
template <int D>
void clear(uint8_t* p, int64_t pos) {
  if constexpr (D == 32)
    tav_sample::Sample<D>::write(p, pos, 0.0f);
  else
    tav_sample::Sample<D>::write(p, pos, 0u);
}

}  // namespace

extern "C" {

uint32_t tav_spot_entry_bytes(uint32_t type) {
  return type == TAV_SPOT_TYPE_RGB    ? TAV_SPOT_RGB_ENTRY_BYTES
         : type == TAV_SPOT_TYPE_CMYK ? TAV_SPOT_CMYK_ENTRY_BYTES
                                      : 0u;
}

uint32_t tav_spot_key_values(uint32_t type) {
  return type == TAV_SPOT_TYPE_RGB ? 3u : type == TAV_SPOT_TYPE_CMYK ? 4u : 0u;
}

uint32_t tav_spot_colour_values(uint32_t table_space) {
  switch (table_space) {
    case TAV_SPOT_SPACE_RGB:
    case TAV_SPOT_SPACE_LAB:
    case TAV_SPOT_SPACE_XYZ:
      return 3;
    case TAV_SPOT_SPACE_CMYK:
      return 4;
    default:
      return 0;
  }
}

tav_spot_target tav_spot_render_target(CsdPointer* render_csd, int32_t depth, uint8_t alpha, uint8_t premul) {
  tav_spot_target to{};
  to.csd = tav_resolve_csd(render_csd, 0);
  to.cs_format = to.csd ? cs_format_of(to.csd) : 0u;
  to.depth = depth;
  to.alpha = alpha;
  to.premul = premul;
  return to;
}

bool tav_transform_create_spot_for(tav_cticket* t, const tav_spot_target* to, spot_color_defn* d, uint32_t table_space,
                                   uint32_t pcs_enable) {
  if (!t || !d) return false;
  if (!to || !transforms_for(t, *to, d, table_space, pcs_enable)) {
    tav_spot_color_defn_destroy(t, d);
    return false;
  }
  return true;
}

bool tav_transform_create_spot(tav_cticket* t, int32_t depth, uint8_t alpha, spot_color_defn* d, uint32_t table_space,
                               uint32_t pcs_enable) {
  if (!t) return false;
  const tav_spot_target to = tav_spot_render_target(t->render_csd, depth, alpha, t->settings.render_premul);
  return tav_transform_create_spot_for(t, &to, d, table_space, pcs_enable);
}

bool tav_spot_definition_copy_block(tav_cticket* t, TER_Instance* err, const spot_color_defn* src,
                                    spot_color_defn** out) {
  const uint64_t entry = tav_spot_entry_bytes(src->type);
  if (entry == 0 || src->count > TAV_SPOT_MAX_ENTRIES || (src->count && !src->entries)) return false;
  const uint64_t entries = entry * src->count;
  auto* copy = static_cast<spot_color_defn*>(
      tav_memory_calloc(t->allocator, t->instance->os, err, t->instance->log, size_t(TAV_SPOT_HEADER_BYTES + entries)));
  if (!copy) return false;
  std::memcpy(copy, src, TAV_SPOT_HEADER_BYTES);
  copy->entries = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(copy) + TAV_SPOT_HEADER_BYTES);
  if (entries) std::memcpy(copy->entries, src->entries, size_t(entries));
  std::memset(copy->transforms, 0, sizeof copy->transforms);
  *out = copy;
  return true;
}

bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* t) {
  (void)inst, (void)alloc;  // the ticket's own, which the copy is made from and freed to
  if (!t || !src || !out) return false;
  spot_color_defn* copy = nullptr;
  if (!tav_spot_definition_copy_block(t, err, src, &copy)) {
    TAV_ERROR(err, 1, 1, SPOT_PATH, "Could not copy spot colour definition");
    return false;
  }
  if (!tav_transform_create_spot(t, int32_t(t->settings.render_bit_depth), t->settings.render_alpha, copy,
                                 copy->table_space, copy->pcs_enable)) {
    TAV_ERROR(err, 1, 4, SPOT_PATH, "Creation of spot color transform failed");
    return false;
  }
  *out = copy;
  return true;
}

void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn) {
  if (ticket == nullptr || defn == nullptr) return;
  for (tav_transform*& t : defn->transforms) {
    tav_transform_destroy(ticket, t);
    t = nullptr;
  }
  tav_special::free_record(ticket, defn);
}

const uint16_t* tav_spot_match(const spot_color_defn* d, const uint16_t* key) {
  const uint32_t k = tav_spot_key_values(d->type);
  const size_t step = tav_spot_entry_bytes(d->type) / 2;
  if (k == 0) return nullptr;
  const uint16_t* e = d->entries;
  for (uint32_t i = 0; i < d->count; ++i, e += step) {
    uint32_t j = 0;
    while (j < k && e[j] == key[j]) ++j;
    if (j == k) return e;
  }
  return nullptr;
}

bool tav_spot_replace(const spot_color_defn* d, uint32_t obj_index, const uint16_t* entry, uint16_t alpha,
                      tbc_color* out) {
  const uint32_t n = tav_spot_colour_values(d->table_space);
  const tav_transform* t = obj_index < 4 ? d->transforms[obj_index] : nullptr;
  if (!t || !t->comps[0] || n == 0) return false;
  tbc_color in{};
  in.bits = 16;
  in.has_alpha = t->comps[0]->in_alpha ? 1 : 0;
  in.count = static_cast<uint16_t>(n + in.has_alpha);
  in.v[0] = alpha;
  const uint16_t* colour = entry + tav_spot_key_values(d->type);
  for (uint32_t j = 0; j < n; ++j) in.v[1 + j] = colour[j];
  return tav_transform_color(t, &in, out);
}

bool tav_transform_spot_pixseq_buffer(uint8_t* dst, int32_t dst_bit_offset, int32_t pixel_count,
                                      int32_t target_channels, int32_t target_extra, int32_t target_depth,
                                      uint8_t target_alpha, const uint8_t* in_use) {
  if (!dst || target_extra <= 0 || pixel_count <= 0) return true;
  tav_sample::with_depth(target_depth, [&](auto d) {
    constexpr int D = decltype(d)::value;
    const int64_t step = int64_t{target_channels + target_extra} * D;
    const int64_t first = dst_bit_offset + int64_t{target_channels - (target_alpha ? 1 : 0)} * D;
    for (int32_t k = 0; k < target_extra; ++k) {
      if (in_use && in_use[k]) continue;
      for (int64_t i = 0, pos = first + int64_t{k} * D; i < pixel_count; ++i, pos += step) clear<D>(dst, pos);
    }
  });
  return true;
}

bool tav_transform_spot_planar_buffer(uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                      const int32_t* dst_steps, int32_t pixel_count, int32_t target_channels,
                                      int32_t target_extra, int32_t target_depth, uint8_t target_alpha,
                                      const uint8_t* in_use) {
  if (!dst_planes || !dst_steps || target_extra <= 0 || pixel_count <= 0) return true;
  tav_sample::with_depth(target_depth, [&](auto d) {
    constexpr int D = decltype(d)::value;
    for (int32_t k = 0; k < target_extra; ++k) {
      const int32_t plane = target_channels - (target_alpha ? 1 : 0) + k;
      if (plane < 0 || plane >= TAV_TC_MAX_PLANES || !dst_planes[plane]) continue;
      if (in_use && in_use[k]) continue;
      const int64_t step = dst_steps[plane];
      for (int64_t i = 0, pos = dst_bit_offsets ? dst_bit_offsets[plane] : 0; i < pixel_count; ++i, pos += step)
        clear<D>(dst_planes[plane], pos);
    }
  });
  return true;
}

}  // extern "C"
