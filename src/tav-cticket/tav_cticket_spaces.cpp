// Named-colour look-up, the render and output space changes and the render space's colourant
// names.

#include <cstring>

#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-csd/tav_named_profile.h"
#include "tav-cticket/tav_cticket_mutate.h"
#include "tav-cticket/tav_cticket_ops.h"

#define USAGE_PATH "tav-kv/tav-cticket/tav-cticket-usage"

// clang-format off
extern "C" {
const char TAV_GRAY_COLORANT_NAMES[5] = "Gray";
const char TAV_RGB_COLORANT_NAMES[15] = "Red\0Green\0Blue";
const char TAV_CMYK_COLORANT_NAMES[26] = "Cyan\0Magenta\0Yellow\0Black";
const char TAV_LAB_COLORANT_NAMES[9] = "L*\0a*\0b*";
const char TAV_XYZ_COLORANT_NAMES[6] = "X\0Y\0Z";
const char TAV_BLACK_COLORANT_NAMES[6] = "Black";
}  // extern "C"
// clang-format on

namespace {

constexpr tav_mutator_texts kSpaceChange = {USAGE_PATH, "cticket refcount is not 1", "TOS_SemSignal returns error"};

// The process names of a cs format with their byte count; none for CMY and formats from 7 on.
bool process_names(uint32_t cs_format, const char** names, size_t* bytes) {
  struct Entry {
    const char* names;
    size_t bytes;
  };
  static const Entry kByFormat[] = {
      {TAV_GRAY_COLORANT_NAMES, sizeof TAV_GRAY_COLORANT_NAMES},
      {TAV_RGB_COLORANT_NAMES, sizeof TAV_RGB_COLORANT_NAMES},
      {TAV_CMYK_COLORANT_NAMES, sizeof TAV_CMYK_COLORANT_NAMES},
      {nullptr, 0},
      {TAV_LAB_COLORANT_NAMES, sizeof TAV_LAB_COLORANT_NAMES},
      {TAV_XYZ_COLORANT_NAMES, sizeof TAV_XYZ_COLORANT_NAMES},
      {TAV_BLACK_COLORANT_NAMES, sizeof TAV_BLACK_COLORANT_NAMES},
  };
  if (cs_format >= sizeof kByFormat / sizeof kByFormat[0] || !kByFormat[cs_format].names) return false;
  *names = kByFormat[cs_format].names;
  *bytes = kByFormat[cs_format].bytes;
  return true;
}

// One profile's answer for a colour name: 0 found, 1550 not in this profile, another status a
// failure.  The values are not used, but the engine needs room for them: a profile with more
// device values than the four-value record holds answers that the record does not fit, and is
// asked again through the ten-value record.
kcsStatus named_color_status(tav_instance* inst, void* h, kcsColorName* name) {
  kcsColor16 pcs{}, dev{};
  const kcsStatus s = inst->kv.get_named_color_value(inst, h, name, &pcs, &dev, 1);
  if (s != kcsErrBadFormat) return s;
  kcsExColor16 wide_pcs{}, wide_dev{};
  return inst->kv.get_named_color_value_ext(inst, h, name, &wide_pcs, &wide_dev, 1);
}

// A deep copy of a space given to a change (none when no CSD is given); copy_code is the
// first code of a failed copy.
bool copy_space(tav_cticket* t, CsdPointer* csd, CsdPointer** copy, int copy_code) {
  if (!csd) return true;
  if (!csd->cp_Csd) {
    TAV_ERROR(t->err, 1, 3, USAGE_PATH, "CSD has no descriptor");
    return false;
  }
  if (tav_csd_copy(t->instance, t->allocator, t->err, 1, csd, copy)) return true;
  TAV_ERROR(t->err, copy_code, 4, USAGE_PATH, "CSD copy has failed");
  return false;
}

// The copy replaces the held space; without one the held space stays.
void install_space(tav_cticket* t, CsdPointer** slot, CsdPointer* copy) {
  if (!copy) return;
  tav_csd_destroy(t->instance, t->allocator, t->err, *slot);
  *slot = copy;
}

// New copies of the ticket's spot tables with transforms into the given render space and
// format; false with the reason recorded and none made.
bool rebuild_spot_tables(tav_cticket* t, CsdPointer* render, uint32_t bits, uint8_t alpha, uint8_t premul,
                         spot_color_defn* (&out)[2]) {
  const tav_spot_target to = tav_spot_render_target(render, int32_t(bits), alpha, premul);
  for (int i = 0; i < 2; ++i) {
    const spot_color_defn* held = t->spot_color_defn[i];
    if (!held) continue;
    bool made = tav_spot_definition_copy_block(t, t->err, held, &out[i]);
    if (!made) {
      TAV_ERROR(t->err, 1, 1, USAGE_PATH, "Could not allocate spot color defn.");
    } else if (!tav_transform_create_spot_for(t, &to, out[i], held->table_space, held->pcs_enable)) {
      out[i] = nullptr;  // the failed build has destroyed its copy
      made = false;
      TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Creation of spot color transform failed");
    }
    if (!made) {
      for (spot_color_defn*& d : out) {
        tav_spot_color_defn_destroy(t, d);
        d = nullptr;
      }
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

bool tav_cticket_find_named_color(tav_cticket* t, const char* name, uint8_t* found, uint8_t reserved) {
  (void)reserved;  // accepted, not read
  if (!t) return false;
  if (!name || !found) {
    TAV_ERROR(t->err, 1, 3, USAGE_PATH, "%s", name ? "Named colour result is NULL" : "Colour name is NULL");
    return false;
  }
  *found = 0;
  // A name that does not fit the engine's field with its zero is in no profile: cut short it
  // could only match another name.
  kcsColorName n;
  std::memset(&n, 0, sizeof n);
  const size_t len = strnlen(name, sizeof n.name);
  if (len >= sizeof n.name) return true;
  std::memcpy(n.name, name, len);

  tav_instance* inst = t->instance;
  for (uint32_t i = 0; i < t->named_profile_count; ++i) {
    kcsProfileDescriptor desc;
    void* h = nullptr;
    const char* path = t->named_profile_paths ? t->named_profile_paths[i] : nullptr;
    if (!tav_named_profile_descriptor(path, &desc) || inst->kv.open_profile(inst, &desc, &h, 1) != 0) {
      TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Can not open named profile");
      return false;
    }
    const kcsStatus s = named_color_status(inst, h, &n);
    inst->kv.close_profile(inst, h);
    if (s == kcsSuccess) {
      *found = 1;
      return true;
    }
    if (s != kcsErrColorNotFound) {
      TAV_ERROR(t->err, 1, 4, USAGE_PATH, "Failed in KCSGetNamedColorValue");
      return false;
    }
  }
  return true;
}

bool tav_cticket_change_render_space(tav_cticket* t, CsdPointer* render_csd, const uint32_t* post_render_intents,
                                     uint32_t bit_depth, uint8_t alpha, uint8_t premul) {
  CsdPointer* copy = nullptr;
  spot_color_defn* spots[2] = {};
  const auto prepare = [&] {
    if (!post_render_intents) {
      TAV_ERROR(t->err, 1, 3, USAGE_PATH, "post_render_intents is NULL");
      return false;
    }
    if (!copy_space(t, render_csd, &copy, 3)) return false;
    // Spot transforms convert into the render space they were built for: each table gets new
    // ones for the new space and format, all of them or none.
    if (rebuild_spot_tables(t, copy ? copy : t->render_csd, bit_depth, alpha, premul, spots)) return true;
    if (copy) tav_csd_destroy(t->instance, t->allocator, t->err, copy);
    return false;
  };
  const auto commit = [&] {
    for (int i = 0; i < 2; ++i) {
      if (!spots[i]) continue;
      tav_spot_color_defn_destroy(t, t->spot_color_defn[i]);
      t->spot_color_defn[i] = spots[i];
    }
    install_space(t, &t->render_csd, copy);
    tav_cticket_settings& s = t->settings;
    std::memcpy(s.post_render_intents, post_render_intents, sizeof s.post_render_intents);
    s.render_bit_depth = bit_depth;
    s.render_alpha = alpha;
    s.render_premul = premul;
    tav_converter_cache_init_csd_identication_info(t);
  };
  return tav_cticket_mutate(t, kSpaceChange, TAV_STALE_ID | TAV_STALE_CACHE, prepare, commit);
}

bool tav_cticket_change_output_space(tav_cticket* t, CsdPointer* output_csd, uint32_t bit_depth, uint8_t alpha,
                                     uint8_t premul) {
  CsdPointer* copy = nullptr;
  const auto prepare = [&] { return copy_space(t, output_csd, &copy, 1); };
  // The converter cache holds pre-render converters only, which never read the output space.
  const auto commit = [&] {
    install_space(t, &t->output_csd, copy);
    t->output_bit_depth = bit_depth;
    t->output_alpha = alpha;
    t->output_premul = premul;
  };
  return tav_cticket_mutate(t, kSpaceChange, TAV_STALE_ID, prepare, commit);
}

bool tav_cticket_get_process_colorant_names(tav_cticket* t, uint64_t capacity, char* buffer, int32_t* size) {
  if (!t) return false;
  if (!size) {
    TAV_ERROR(t->err, 1, 3, USAGE_PATH, "Colorant name size is NULL");
    return false;
  }
  const CsdPointer* csd = tav_resolve_csd(t->render_csd, 0);
  const char* names = nullptr;
  size_t bytes = 0;
  if (!csd || !csd->cp_Csd || csd->cp_Csd->csd_NumNamedChans > TAV_CSD_MAX_NAMED_CHANS ||
      !process_names(csd->cp_Format & TAV_CS_FORMAT_MASK, &names, &bytes)) {
    TAV_ERROR(t->err, 1, 4, USAGE_PATH, "CSD is not acceptable");
    return false;
  }
  // The named channels follow the process names, a missing name as an empty one.
  const int named = csd->cp_Csd->csd_NumNamedChans;
  uint64_t total = bytes;
  for (int i = 0; i < named; ++i) total += (csd->cp_ChannelNames[i] ? std::strlen(csd->cp_ChannelNames[i]) : 0) + 1;
  if (total > uint64_t(INT32_MAX)) {
    TAV_ERROR(t->err, 1, 4, USAGE_PATH, "CSD is not acceptable");
    return false;
  }
  if (total > capacity) {
    *size = -int32_t(total);
    return true;
  }
  if (!buffer) {
    TAV_ERROR(t->err, 1, 3, USAGE_PATH, "Colorant name buffer is NULL");
    return false;
  }
  *size = int32_t(total);
  std::memcpy(buffer, names, bytes);
  char* at = buffer + bytes;
  for (int i = 0; i < named; ++i) {
    const char* c = csd->cp_ChannelNames[i] ? csd->cp_ChannelNames[i] : "";
    const size_t n = std::strlen(c) + 1;
    std::memcpy(at, c, n);
    at += n;
  }
  return true;
}

}  // extern "C"
