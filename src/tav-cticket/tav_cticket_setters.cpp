// Colour ticket setters.
//
// Each runs the ticket's change protocol (tav-cticket/tav_cticket_mutate.h).  The converter
// cache is emptied by every setter whose value a cached pre-render converter is built from:
// the input spaces, the named-colour profiles (named transforms), the profile plug-ins and the
// illuminant (engine transforms), the RGB-to-gray parameters, pure-black processing and
// preservation, ignoring colorimetric data, the gray-preserve render space, the gamma tables,
// the grayscale detection thresholds and the pre-render simulations.

#include <cmath>
#include <cstring>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-csd/tav_named_profile.h"
#include "tav-cticket/tav_cticket_mutate.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-cticket/tav_gamma_table.h"

using namespace tav_csd_priv;

#define INIT_PATH "tav-kv/tav-cticket/tav-cticket-init"

namespace {

// Handed to tav_cticket_mutate by each setter here, so the refusal of a shared ticket and a failed
// final signal read the same whichever setter was called.
constexpr tav_mutator_texts kSetter = {INIT_PATH, "Could not access colour ticket (Reference Count > 1)",
                                       "Color ticket invalid: Could not signal colour ticket semaphore."};
// For values that change the ticket's identity but that no cached pre-render converter is built
// from. A setter whose value a cached converter does depend on must pass kIdCache instead, or
// later look-ups could keep using a converter made from the old value.
constexpr unsigned kId = TAV_STALE_ID;
constexpr unsigned kIdCache = TAV_STALE_ID | TAV_STALE_CACHE;

// The parameter is a reference to an array of exactly four, so an array of another length does not
// compile. The values go in the order text, line, graphics, image.
void set4(uint8_t (&to)[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  to[0] = a;
  to[1] = b;
  to[2] = c;
  to[3] = d;
}

// A CSD handed in must carry its descriptor; NULL (no CSD) is the caller's to allow.
bool csd_usable(tav_cticket* t, const CsdPointer* csd) {
  // Null passes here, so a setter that needs a CSD has to test for null itself. Called from the
  // prepare step, where a false answer ends the change with the held CSD still in place.
  if (!csd || csd->cp_Csd) return true;
  TAV_ERROR(t->err, 1, 3, INIT_PATH, "CSD has no descriptor");
  return false;
}

// A CSD stored as given: the held one goes unless it is the one given (library-owned ones only
// are freed).
void store_as_given(tav_cticket* t, CsdPointer** slot, CsdPointer* csd) {
  // Without the comparison, setting the held CSD again could free it and leave the slot pointing
  // at freed memory. Passing null empties the slot.
  if (*slot != csd) tav_csd_destroy(t->instance, t->allocator, t->err, *slot);
  *slot = csd;
}

// The string must not be null; callers test that first. The block comes from the ticket's
// allocator, so it has to go back through free_block with that same allocator. Null is returned
// when the allocation fails.
char* copy_string(tav_cticket* t, const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* c = static_cast<char*>(alloc_block(t->instance, t->allocator, t->err, n));
  if (c) std::memcpy(c, s, n);
  return c;
}

// ---------------------------------------------------------------------------------------
// Gamma tables.

// Magnitudes up to this one mean "no adjustment" (the single-precision value, compared in
// double precision).
constexpr double kNoGamma = static_cast<double>(1.53e-5f);

// The test is on the magnitude, so -0.00001 also counts as no adjustment. A NaN compares false and
// is therefore left to the usability check in the gamma setter, which runs for whatever is not
// caught here.
bool no_gamma(float g) { return std::fabs(static_cast<double>(g)) <= kNoGamma; }

// The power curve x^g.  The same precision as the sRGB-based table: single-precision
// quotient, power in double precision rounded to single, the scaled value widened to double
// before the rounding half.
template <typename Code>
Code power_code(int index, float last, float max, float g) {
  // The index is first scaled to 0..1. With index 128, last and max 255 and g 2.0, the quotient is
  // about 0.50196, its square about 0.25197, and scaled by 255 about 64.25, which the final step
  // turns into 64.
  const float v = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(index) / last), g));
  // The two clamps keep the scaled value within 0 to max, since converting an out-of-range
  // floating-point value to an unsigned integer type is undefined.
  if (v < 0.0f) return 0;
  if (v > 1.0f) return static_cast<Code>(max);
  // The cast truncates, so adding a half first rounds to the nearest code.
  return static_cast<Code>(static_cast<double>(v * max) + 0.5);
}

// Both tables of the block are filled: 256 entries giving 8-bit codes, and 4096 entries that take
// a 12-bit index but give codes over the full 16-bit range. For a positive gamma the ends are
// fixed: index 0 gives 0 and the last index gives the maximum.
void build_power_table(gamma_table* table, float g) {
  for (int i = 0; i < 256; ++i) table->lut8[i] = power_code<uint8_t>(i, 255.0f, 255.0f, g);
  for (int i = 0; i < 4096; ++i) table->lut16[i] = power_code<uint16_t>(i, 4095.0f, 65535.0f, g);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------
// Input spaces.

bool tav_cticket_change_input_space(tav_cticket* t, uint32_t family, uint32_t obj_type, input_space_defn* entry) {
  // Prepare fills this and commit moves it into the ticket. Both lambdas capture it by reference,
  // as they do index, so the values worked out by the first are there for the second.
  input_space_defn copy{};
  uint32_t index = 0;
  const auto prepare = [&] {
    if (!entry || !entry->csd || !entry->csd->cp_Csd) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Input space definition has no CSD");
      return false;
    }
    // Indexed by family: gray 1, RGB 3, CMYK 4. The named family has no entry, which is why the
    // range check comes first and the comparison below is limited to families below it.
    static const uint8_t kChannels[] = {1, 3, 4};
    if (family > TAV_CSD_FAMILY_NAMED) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Input family was invalid");
      return false;
    }
    if (family < TAV_CSD_FAMILY_NAMED && entry->csd->cp_Csd->csd_NumBaseChans != kChannels[family]) {
      // The stray "l" is part of the text drivers match; it stays.
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "The CSD has invalid csd_NumBaseChansl");
      return false;
    }
    // Sets the position within the family's defn array that commit will replace, so an unknown
    // object type has to be refused here.
    if (!tav_object_type_to_index(obj_type, &index)) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Input space was invalid");
      return false;
    }
    // The copy comes after every argument check, so the earlier refusals have nothing to free.
    if (!tav_input_space_defn_contents_copy(t, entry, &copy)) {
      TAV_ERROR(t->err, 1, 1, INIT_PATH, "Input space copy failed");
      return false;
    }
    return true;
  };
  const auto commit = [&] {
    input_space_defn& slot = tav_cticket_family(t, family)->defn[index];
    // The replacement was already copied in prepare, so the entry passed in may be the one held in
    // this slot: its CSD can be freed here without losing the new value.
    tav_csd_destroy(t->instance, t->allocator, t->err, slot.csd);
    // The named family is skipped, as identification entries are reset for gray, RGB and CMYK. The
    // result is dropped because a commit has no way to fail.
    if (family <= TAV_CSD_FAMILY_CMYK) (void)tav_converter_cache_set_csd_identification(t, family, obj_type, 0, 0);
    slot = copy;
  };
  // The converter cache is emptied between prepare and commit, so converters built with the old
  // CSD are gone before that CSD is destroyed.
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

// ---------------------------------------------------------------------------------------
// Named-colour profiles.

bool tav_cticket_set_named_color_profiles(tav_cticket* t, uint32_t count, char** paths, uint8_t* use_device) {
  // The new lists: the old entries moved over (the old path strings change hands, they are not
  // copied), then the new ones.
  uint32_t total = 0;
  // Three parallel arrays, one entry per profile at the same index. They stay null when the count
  // is 0, and commit then installs the nulls as the empty list.
  char** new_paths = nullptr;
  uint8_t* new_use = nullptr;
  tav_named_profile_info* new_info = nullptr;
  // Undoes a partly built list. The first named_profile_count strings still belong to the ticket
  // and must not be freed, so the loop starts after them and ends before made. With 2 held and the
  // third new copy failing at index 4, drop_new(4) frees strings 2 and 3, then the arrays.
  auto drop_new = [&](uint32_t made) {
    for (uint32_t i = t->named_profile_count; i < made; ++i)
      free_block(t->instance, t->allocator, t->err, new_paths[i]);
    free_block(t->instance, t->allocator, t->err, new_paths);
    free_block(t->instance, t->allocator, t->err, new_use);
    free_block(t->instance, t->allocator, t->err, new_info);
  };
  const auto prepare = [&] {
    // Emptying the list needs no arrays, so null arguments are accepted here; total stays 0 for
    // commit.
    if (count == 0) return true;
    const uint32_t held = t->named_profile_count;
    if (!paths || !use_device) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Named profile arrays are NULL");
      return false;
    }
    // Written as a subtraction so that the test itself cannot wrap. With 3 held, a count of
    // UINT32_MAX - 2 is refused, because the sum on the next step would wrap to 0 and the arrays
    // would be far too small.
    if (count > UINT32_MAX - held) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Too many named profiles");
      return false;
    }
    total = held + count;
    new_paths = static_cast<char**>(calloc_block(t->instance, t->allocator, t->err, sizeof(char*) * size_t(total)));
    if (!new_paths) {
      TAV_ERROR(t->err, 1, 1, INIT_PATH, "Named profile array allocation failed.");
      return false;
    }
    new_use = static_cast<uint8_t*>(calloc_block(t->instance, t->allocator, t->err, total));
    if (!new_use) {
      // Passing held frees no strings, as none has been copied yet. The arrays not made so far are
      // still null.
      drop_new(held);
      TAV_ERROR(t->err, 1, 1, INIT_PATH, "Use device array allocation failed.");
      return false;
    }
    new_info = static_cast<tav_named_profile_info*>(
        calloc_block(t->instance, t->allocator, t->err, sizeof(tav_named_profile_info) * size_t(total)));
    if (!new_info) {
      drop_new(held);
      TAV_ERROR(t->err, 1, 1, INIT_PATH, "Named profile info allocation failed.");
      return false;
    }
    // Skipped when nothing is held, since the ticket's arrays may then be null and memcpy must not
    // be given a null pointer even for zero bytes.
    if (held) {
      std::memcpy(new_paths, t->named_profile_paths, sizeof(char*) * held);
      std::memcpy(new_use, t->named_profile_use_device, held);
      std::memcpy(new_info, t->named_profile_info, sizeof(tav_named_profile_info) * held);
    }
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t at = held + j;
      // A null path gets past this test without a copy and is refused by the check further down.
      // When the copy itself fails, slot at holds nothing, so at is the right upper bound for the
      // clean-up.
      if (paths[j] && !(new_paths[at] = copy_string(t, paths[j]))) {
        drop_new(at);
        TAV_ERROR(t->err, 1, 1, INIT_PATH, "Named profile filename allocation failed.");
        return false;
      }
      new_use[at] = use_device[j];
      // A missing path, one too long for the engine or a profile without named-profile
      // information is refused the same way.
      if (!paths[j] || !tav_get_named_profile_info(t->instance, paths[j], &new_info[at])) {
        // The string at this index may already have been copied, so the bound is one higher than
        // after a failed copy. The number in the message counts from 1 within the profiles given,
        // not within the whole list.
        drop_new(at + 1);
        TAV_ERROR(t->err, 1, 3, INIT_PATH, "New named profile number %i was invalid.", int(j + 1));
        return false;
      }
    }
    return true;
  };
  const auto commit = [&] {
    // With new profiles added, the old strings now live in new_paths, so just the old pointer
    // array is freed; destroying the strings too would leave the new list with dangling paths.
    // Emptying the list has no new owner for them, so strings and array both go.
    if (count == 0) {
      tav_file_name_array_destroy(t, t->named_profile_paths, t->named_profile_count);
    } else {
      free_block(t->instance, t->allocator, t->err, t->named_profile_paths);
    }
    free_block(t->instance, t->allocator, t->err, t->named_profile_use_device);
    free_block(t->instance, t->allocator, t->err, t->named_profile_info);
    // The three arrays and the count are replaced together, as readers index all of them up to the
    // same count.
    t->named_profile_paths = new_paths;
    t->named_profile_use_device = new_use;
    t->named_profile_info = new_info;
    t->named_profile_count = total;
  };
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

// ---------------------------------------------------------------------------------------
// Plug-ins.

bool tav_cticket_set_profile_plugins(tav_cticket* t, uint32_t set, char* dmp, char* gmmp0, char* gmmp1, char* gmmp2,
                                     char* gmmp3) {
  // given, copies and the failure texts share one order, and so do the ticket's slots for a set:
  // DMP first, then GMMP0 to GMMP3.
  const char* given[TAV_PLUGIN_NAMES] = {dmp, gmmp0, gmmp1, gmmp2, gmmp3};
  char* copies[TAV_PLUGIN_NAMES] = {};
  const auto prepare = [&] {
    // Commit indexes profile_plugins with this value unchecked, so the range has to be settled
    // here.
    if (set >= TAV_PLUGIN_SETS) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Plugin set index is invalid");
      return false;
    }
    static const char* const kFailures[TAV_PLUGIN_NAMES] = {
        "DMP name allocation failed.", "GMMP0 name allocation failed.", "GMMP1 name allocation failed.",
        "GMMP2 name allocation failed.", "GMMP3 name allocation failed."};
    for (int n = 0; n < TAV_PLUGIN_NAMES; ++n) {
      // A null name is passed over and its copy stays null, which is how commit empties that slot.
      // The loop goes on past each successful copy; what follows is reached when a copy has
      // failed.
      if (!given[n] || (copies[n] = copy_string(t, given[n]))) continue;
      // Goes over all five, including those never made, which are null from the initialiser. The
      // ticket's own names have not been touched at this point.
      for (char* c : copies) free_block(t->instance, t->allocator, t->err, c);
      TAV_ERROR(t->err, 1, 1, INIT_PATH, "%s", kFailures[n]);
      return false;
    }
    return true;
  };
  const auto commit = [&] {
    for (int n = 0; n < TAV_PLUGIN_NAMES; ++n) {
      // The old name is freed here and not in prepare, so a failed copy of a later name leaves the
      // whole set as it was.
      free_block(t->instance, t->allocator, t->err, t->profile_plugins[set][n]);
      t->profile_plugins[set][n] = copies[n];
    }
  };
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

// ---------------------------------------------------------------------------------------
// CSDs stored as given.

bool tav_cticket_set_rgb_to_mono_params(tav_cticket* t, CsdPointer* device_rgb, uint32_t text, uint32_t line,
                                        uint32_t graphics, uint32_t image) {
  // Gathered into one array in object-type order, so that the same four values can be
  // range-checked in a loop and then copied in one step.
  const uint32_t modes[4] = {text, line, graphics, image};
  const auto prepare = [&] {
    if (!csd_usable(t, device_rgb)) return false;
    // A mode without weights would turn every pixel of its object type black.
    for (uint32_t m : modes) {
      if (m >= TAV_RGB2MONO_MODES) {
        TAV_ERROR(t->err, 1, 3, INIT_PATH, "Invalid RGB to gray mode");
        return false;
      }
    }
    return true;
  };
  const auto commit = [&] {
    // No copy of the CSD is made, so the pointer given has to stay valid while the ticket holds
    // it.
    store_as_given(t, &t->device_rgb, device_rgb);
    std::memcpy(t->settings.rgb_to_mono, modes, sizeof modes);
  };
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

// The CSD is stored by pointer and not copied. Null is accepted and clears the held one; a CSD
// without a descriptor is refused and the held one stays.
bool tav_cticket_set_gray_preserve_render_csd(tav_cticket* t, CsdPointer* csd) {
  return tav_cticket_mutate(
      t, kSetter, kIdCache, [&] { return csd_usable(t, csd); },
      [&] { store_as_given(t, &t->gray_preserve_render, csd); });
}

// ---------------------------------------------------------------------------------------
// One-value setters: the values are stored as they come.

bool tav_cticket_set_allow_complex_render_space(tav_cticket* t, uint8_t allow) {
  // Stale is 0, so neither the cached id nor the change count is touched and the converter cache
  // is kept.
  return tav_cticket_mutate(t, kSetter, 0, [&] { t->allow_complex_render_space = allow; });
}

bool tav_cticket_set_recombine_separations(tav_cticket* t, uint8_t recombine) {
  return tav_cticket_mutate(t, kSetter, kId, [&] { t->settings.recombine_separations = recombine; });
}

bool tav_cticket_set_pure_black_process(tav_cticket* t, uint8_t rgb_text, uint8_t rgb_line, uint8_t rgb_graphics,
                                        uint8_t rgb_image, uint8_t cmyk_text, uint8_t cmyk_line, uint8_t cmyk_graphics,
                                        uint8_t cmyk_image) {
  return tav_cticket_mutate(t, kSetter, kIdCache, [&] {
    // RGB and CMYK sources have separate switches, so the eight arguments are two groups of four
    // in the same object-type order. Both groups are replaced in one change.
    set4(t->settings.pure_black_process_rgb, rgb_text, rgb_line, rgb_graphics, rgb_image);
    set4(t->settings.pure_black_process_cmyk, cmyk_text, cmyk_line, cmyk_graphics, cmyk_image);
  });
}

bool tav_cticket_set_pure_black_preserve(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics, uint8_t image) {
  // The constructor gives a value to the text entry alone; this setter is what fills in line,
  // graphics and image.
  return tav_cticket_mutate(t, kSetter, kIdCache,
                            [&] { set4(t->settings.pure_black_preserve, text, line, graphics, image); });
}

bool tav_cticket_set_named_color_lookup_disable(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                uint8_t image) {
  return tav_cticket_mutate(t, kSetter, kId,
                            [&] { set4(t->settings.named_color_lookup_disable, text, line, graphics, image); });
}

bool tav_cticket_set_input_device_rgb(tav_cticket* t, uint8_t device_rgb) {
  return tav_cticket_mutate(t, kSetter, kId, [&] { t->settings.input_in_device_rgb = device_rgb; });
}

bool tav_cticket_set_ignore_colorimetric_data(tav_cticket* t, uint8_t ignore) {
  return tav_cticket_mutate(t, kSetter, kIdCache, [&] { t->settings.ignore_colorimetric_data = ignore; });
}

bool tav_cticket_set_gray_preserve_pre_override(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                uint8_t image) {
  // The constructor spreads one value over all four object types; this replaces it with one value
  // for each.
  return tav_cticket_mutate(t, kSetter, kId, [&] { set4(t->settings.gray_preserve_pre, text, line, graphics, image); });
}

bool tav_cticket_set_render_space_illum(tav_cticket* t, const uint8_t* restrict_intent, uint8_t default_mode,
                                        kcsLampGroup lamp_group, uint8_t use_white, float white_x, float white_y,
                                        float white_z, uint32_t temp, float luminance) {
  return tav_cticket_mutate(t, kSetter, kIdCache, [&] {
    tav_cticket_settings& s = t->settings;
    // A null array means 1 for each of the intents. Filling with memset works because the entries
    // are single bytes.
    if (restrict_intent)
      std::memcpy(s.restrict_intent, restrict_intent, sizeof s.restrict_intent);
    else
      std::memset(s.restrict_intent, 1, sizeof s.restrict_intent);
    s.default_mode = default_mode;
    // Set whatever the arguments are, and no setter here clears it again, so it records that an
    // illuminant has been given at least once.
    t->illum_set = 1;
    s.lamp_group = lamp_group;
    s.use_white = use_white;
    // Just the group chosen by use_white is written. After a call with a white point and then one
    // with temperature and luminance, the old white point is still stored, and use_white tells
    // which group counts.
    if (use_white) {
      s.white[0] = white_x;
      s.white[1] = white_y;
      s.white[2] = white_z;
    } else {
      s.temp = temp;
      s.luminance = luminance;
    }
  });
}

bool tav_cticket_set_std_override_render_intents(tav_cticket* t, uint8_t enable, const uint32_t* intents) {
  return tav_cticket_mutate(t, kSetter, kId, [&] {
    // The switch is stored even when intents is null, so the override can be turned off and on
    // again without giving the four intents anew.
    t->settings.override_intents_enable = enable;
    if (intents) std::memcpy(t->settings.override_intents, intents, sizeof t->settings.override_intents);
  });
}

bool tav_cticket_set_grayscale_detect_mode(tav_cticket* t, uint8_t grayscale_detect, float rgb_threshold,
                                           float cmy_threshold) {
  // The mode and both thresholds change together under the semaphore, and none of them is
  // range-checked.
  return tav_cticket_mutate(t, kSetter, kIdCache, [&] {
    t->settings.grayscale_detect = grayscale_detect;
    t->settings.rgb_threshold = rgb_threshold;
    t->settings.cmy_threshold = cmy_threshold;
  });
}

// ---------------------------------------------------------------------------------------
// RGB gamma adjustment.

bool tav_cticket_set_pre_rgb_gamma_adjustment(tav_cticket* t, uint8_t gamma_pre_render,
                                              uint8_t gamma_pre_render_override, float text, float line, float graphics,
                                              float image) {
  const float gammas[TAV_OBJECT_COUNT] = {text, line, graphics, image};
  // New tables for the held ones that are missing or shared (a gamma transform still holds
  // them, so their curves must not change under it); a table held by the ticket alone is
  // rebuilt where it is.
  gamma_table* fresh[2][TAV_OBJECT_COUNT] = {};
  // This runs before the protocol's own null check, so a null ticket has to be allowed for here.
  // The table entries themselves are read later, in prepare and commit, while the semaphore is
  // held.
  gamma_table** held[2] = {t ? t->srgb_gamma_tables : nullptr, t ? t->power_gamma_tables : nullptr};
  const auto prepare = [&] {
    // All four values are checked before any table is allocated, so a bad image gamma leaves
    // nothing to undo for text.
    for (float g : gammas) {
      if (!no_gamma(g) && !tav_an_gamma_power_usable(g)) {
        TAV_ERROR(t->err, 1, 3, INIT_PATH, "RGB gamma value is not a finite positive number");
        return false;
      }
    }
    for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
      if (no_gamma(gammas[i])) continue;
      for (int set = 0; set < 2; ++set) {
        gamma_table* h = held[set][i];
        // A table with a single holder is the ticket's own and can be rewritten in place, so its
        // fresh entry stays null. That null is how commit tells reuse from replacement.
        if (h && tav_gamma_table_holders(h) < 2) continue;
        if (!tav_allocate_gamma_table(t->instance, t->allocator, t->err, &fresh[set][i])) {
          // Releases every table made so far in this call, passing over the whole grid including
          // the entries that are still null.
          for (auto& s : fresh)
            for (gamma_table* f : s) tav_release_gamma_table(t->instance, t->allocator, f);
          return false;
        }
      }
    }
    return true;
  };
  const auto commit = [&] {
    // The values are stored as given, including those too small to have a table, so the setting
    // reads back exactly as it was set.
    std::memcpy(t->settings.rgb_gamma, gammas, sizeof gammas);
    t->settings.gamma_pre_render = gamma_pre_render;
    t->settings.gamma_pre_render_override = gamma_pre_render_override;
    for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
      for (int set = 0; set < 2; ++set) {
        // A reference to the ticket's own entry, so assigning to it changes the ticket.
        gamma_table*& slot = held[set][i];
        // Covers two cases with one swap. With no gamma, fresh is null and the slot ends up empty.
        // With a new table, the ticket gives up its share of the old one, which lives on for any
        // transform still holding it. Otherwise the held table stays for rebuilding.
        if (no_gamma(gammas[i]) || fresh[set][i]) {
          tav_release_gamma_table(t->instance, t->allocator, slot);
          slot = fresh[set][i];
        }
      }
      if (no_gamma(gammas[i])) continue;
      // Both entries are non-null here: prepare made a table wherever one was missing or shared,
      // and the loop above installed it. The sRGB-based and the power table are built from the
      // same gamma.
      tav_build_pre_gamma_srgb_table(t->srgb_gamma_tables[i], gammas[i]);
      build_power_table(t->power_gamma_tables[i], gammas[i]);
    }
  };
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

// ---------------------------------------------------------------------------------------
// Simulations.

namespace {

// The override and the post-render simulation: a copy of the CSD (a driver-owned one is
// referenced) with its default intent, or no CSD and the held intent kept.
bool set_simulation(tav_cticket* t, CsdPointer* csd, CsdPointer** slot, uint32_t* intent, int copy_code) {
  // Stays null when no CSD is given, and commit then installs that null, which removes the held
  // simulation.
  CsdPointer* copy = nullptr;
  uint32_t given_intent = 0;
  const auto prepare = [&] {
    if (!csd) return true;
    if (!csd_usable(t, csd)) return false;
    // Read now: the CSD given may be the held one, which the commit frees.
    given_intent = csd->cp_Csd->csd_DefaultIntent;
    if (!tav_csd_copy(t->instance, t->allocator, t->err, 0, csd, &copy)) {
      TAV_ERROR(t->err, 1, copy_code, INIT_PATH, "CSD copy is failed");
      return false;
    }
    return true;
  };
  const auto commit = [&] {
    // The held CSD is released after the new one has been copied, so a failed copy keeps the old
    // simulation.
    tav_csd_destroy(t->instance, t->allocator, t->err, *slot);
    *slot = copy;
    if (csd) *intent = given_intent;
  };
  // The override and post-render simulations are not part of what cached pre-render converters are
  // built from, so the converter cache is kept and the id alone goes stale.
  return tav_cticket_mutate(t, kSetter, kId, prepare, commit);
}

}  // namespace

bool tav_cticket_set_override_simulation(tav_cticket* t, CsdPointer* csd) {
  // The ticket is tested before the call because the slot and intent addresses are formed from it;
  // the protocol's own null check would come too late. The last argument is the second error code
  // recorded when the copy fails, 4 here.
  return t && set_simulation(t, csd, &t->override_sim_csd, &t->settings.override_sim_intent, 4);
}

bool tav_cticket_set_post_simulation(tav_cticket* t, CsdPointer* csd) {
  // Differs from the override simulation in its slot, its intent and the second error code for a
  // failed copy, which is 1.
  return t && set_simulation(t, csd, &t->post_sim_csd, &t->settings.post_sim_intent, 1);
}

bool tav_cticket_set_pre_simulation(tav_cticket* t, uint32_t family, uint32_t obj_type, CsdPointer* csd) {
  uint32_t index = 0;
  CsdPointer* copy = nullptr;
  uint32_t given_intent = 0;
  // Non-null only when the family had no block yet and prepare made one. The ticket does not own
  // it until commit installs it.
  simulation_family_defn* block = nullptr;  // a block made by this call
  const auto prepare = [&] {
    // Family and object type are checked even for a removal, since commit indexes with both of
    // them. The wording differs according to whether a CSD was given.
    if (family > TAV_CSD_FAMILY_NAMED) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "%s", csd ? "Color Space is invalid" : "Invalid color space family");
      return false;
    }
    if (!tav_object_type_to_index(obj_type, &index)) {
      TAV_ERROR(t->err, 1, 3, INIT_PATH, "Object Type is invalid");
      return false;
    }
    if (!csd) return true;
    if (!csd_usable(t, csd)) return false;
    given_intent = csd->cp_Csd->csd_DefaultIntent;  // the CSD given may be the one the commit frees
    if (!tav_csd_copy(t->instance, t->allocator, t->err, 0, csd, &copy)) {
      TAV_ERROR(t->err, 1, 4, INIT_PATH, "CSD copy is failed");
      return false;
    }
    // The block is made on first use and then kept, so later changes to this family allocate
    // nothing but the CSD copy.
    if (t->simulation_families[family]) return true;
    block = static_cast<simulation_family_defn*>(
        calloc_block(t->instance, t->allocator, t->err, sizeof(simulation_family_defn)));
    if (block) return true;
    // The copy was made before the block, so when the block fails the copy has no owner and must
    // be released here.
    tav_csd_destroy(t->instance, t->allocator, t->err, copy);
    TAV_ERROR(t->err, 1, 1, INIT_PATH, "Simulation family allocation failed");
    return false;
  };
  const auto commit = [&] {
    // Taken by reference so that a block made in prepare is installed in the ticket itself.
    simulation_family_defn*& f = t->simulation_families[family];
    if (block) f = block;
    // Removal leaves the block and the intent; a family without a block has nothing to remove.
    if (!f) return;
    simulation_space_defn& e = f->defn[index];
    // In a block just made, the entry's CSD is null because the memory was zeroed, so there is no
    // earlier copy to release.
    tav_csd_destroy(t->instance, t->allocator, t->err, e.csd);
    e.csd = copy;
    if (csd) e.intent = given_intent;
  };
  // Unlike the override and post-render simulations, this one feeds cached pre-render converters,
  // so the converter cache is emptied before the old CSD is released.
  return tav_cticket_mutate(t, kSetter, kIdCache, prepare, commit);
}

}  // extern "C"
