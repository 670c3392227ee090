// Colour ticket utilities: family and file-name copies, the ticket semaphore, spot colour
// tables, destroy.

#include <cstring>

#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-cticket/tav_cticket_mutate.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-cticket/tav_gamma_table.h"
#include "tav-util/tav_alloc_sem.h"

using namespace tav_csd_priv;

// Copies and frees the parts a colour ticket owns, takes and gives back its semaphore, installs
// spot colour tables and tears the whole ticket down. The copy helpers allocate from the ticket's
// allocator, report through its error record and undo their own partial work on failure. Spot
// tables are built apart from the ticket and then swapped in through tav_cticket_mutate.
// tav_cticket_destroy relies on the clean-up helpers while the ticket's record and instance still
// exist, and gives up the share of the allocator record last.
#define UTILITY_PATH "tav-kv/tav-cticket/tav-color-ticket-utility"

namespace {

tav_instance* inst_of(tav_cticket* t) { return t ? t->instance : nullptr; }

constexpr tav_mutator_texts kSpotSetter = {UTILITY_PATH, "Could not access colour ticket (Reference Count > 1)",
                                           "Color ticket invalid: Could not signal colour ticket semaphore."};

// The new table of a spot setter: the caller's entries and header values in one block of the
// ticket's, with its transforms built.  False with the reason recorded and nothing made.
bool make_spot_definition(tav_cticket* t, uint32_t mask, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t table_space,
                          uint32_t pcs_enable, uint32_t key_bit_depth, uint32_t count, const uint16_t* entries,
                          uint32_t type, spot_color_defn** out) {
  // A count equal to TAV_SPOT_MAX_ENTRIES still passes. The check comes first so that an oversized
  // count never reaches the copy.
  if (count > TAV_SPOT_MAX_ENTRIES) {
    TAV_ERROR(t->err, 1, 3, UTILITY_PATH, "Spot color table has too many entries.");
    return false;
  }
  // A null entries pointer is accepted only with a count of 0, which makes a table of header
  // values alone.
  if (count && !entries) {
    TAV_ERROR(t->err, 1, 3, UTILITY_PATH, "Spot color entries are NULL.");
    return false;
  }
  // The header the copy starts from: the caller's values, its entries borrowed until copied.
  spot_color_defn given{};
  given.type = type;
  given.count = count;
  given.key_bit_depth = key_bit_depth;
  // Bit i of the mask becomes enables[i], so mask 5 gives 1, 0, 1, 0. Bits above bit 3 are
  // dropped: mask 16 still builds a table, with all four enables 0.
  for (uint32_t i = 0; i < 4; ++i) given.enables[i] = (mask >> i) & 1u ? 1 : 0;
  given.spot_value_1 = v1;
  given.spot_value_2 = v2;
  given.spot_value_3 = v3;
  given.table_space = table_space;
  given.pcs_enable = pcs_enable;
  given.entries = const_cast<uint16_t*>(entries);
  spot_color_defn* d = nullptr;
  if (!tav_spot_definition_copy_block(t, t->err, &given, &d)) {
    TAV_ERROR(t->err, 1, 1, UTILITY_PATH, "Could not allocate spot color defn.");
    return false;
  }
  // The transforms are made for the render depth and alpha the ticket holds at this moment. out is
  // written only after they succeed, so the caller's null pointer stays null on failure.
  if (!tav_transform_create_spot(t, int32_t(t->settings.render_bit_depth), t->settings.render_alpha, d, table_space,
                                 pcs_enable)) {
    TAV_ERROR(t->err, 1, 4, UTILITY_PATH, "Creation of spot color transform failed");
    return false;
  }
  *out = d;
  return true;
}

}  // namespace

extern "C" {

// The result is an address inside the ticket: it lives no longer than the ticket and is never
// freed by itself. Callers must test for null before use, since an unknown family is not recorded
// as an error.
input_family_defn* tav_cticket_family(tav_cticket* t, uint32_t family) {
  switch (family) {
    case TAV_CSD_FAMILY_GRAY:
      return &t->gray_family;
    case TAV_CSD_FAMILY_RGB:
      return &t->rgb_family;
    case TAV_CSD_FAMILY_CMYK:
      return &t->cmyk_family;
    case TAV_CSD_FAMILY_NAMED:
      return &t->named_family;
    default:
      return nullptr;
  }
}

// Matches single values exactly, so with the types 1, 2, 4 and 8 a combined 3 is refused. On false
// index keeps its old value, so test the result before indexing with it.
bool tav_object_type_to_index(uint32_t obj_type, uint32_t* index) {
  switch (obj_type) {
    case TAV_OBJECT_TEXT:
      *index = 0;
      return true;
    case TAV_OBJECT_LINE:
      *index = 1;
      return true;
    case TAV_OBJECT_GRAPHICS:
      *index = 2;
      return true;
    case TAV_OBJECT_IMAGE:
      *index = 3;
      return true;
    default:
      return false;
  }
}

// On false the semaphore is not held, so the caller must neither touch the guarded state nor call
// tav_cticket_unlock. The ticket and its instance must be non-null, as both are read without a
// check.
bool tav_cticket_lock(tav_cticket* t, const char* path, int line) {
  const int r = TOS_sem_wait(t->instance->os, t->sem, 0, 200);
  if (r == TOS_SEM_RES_SUCCESS) return true;
  if (r == TOS_SEM_RES_ERROR || r == TOS_SEM_RES_TIMEOUT)
    tav_error_record(t->err, 1, 2, path, line, "Could not access colour ticket due to %s",
                     "TOS_SEM_RES_ERROR or TOS_SEM_RES_TIMEOUT");
  else
    tav_error_record(t->err, 3, 2, path, line, "Could not access colour ticket due to unknown TOS error");
  return false;
}

// A false result comes after the guarded work is done. Nothing is rolled back here, so the caller
// decides what the failed signal means for its own result.
bool tav_cticket_unlock(tav_cticket* t, const char* path, int line) {
  if (TOS_sem_signal(t->instance->os, t->sem) == TOS_SEM_RES_SUCCESS) return true;
  tav_error_record(t->err, 3, 2, path, line, "TOS_SemSignal returns error");
  return false;
}

// ---------------------------------------------------------------------------------------
// Families and arrays.

bool tav_input_space_defn_contents_copy(tav_cticket* t, const input_space_defn* src, input_space_defn* dst) {
  // An entry without a CSD is written as wholly empty, so its gray_preserve and aux_flag are not
  // carried over.
  if (!src->csd) {
    *dst = input_space_defn{};
    return true;
  }
  // The copy lands in a local first, so dst is unchanged when tav_csd_copy fails.
  CsdPointer* c = nullptr;
  if (!tav_csd_copy(inst_of(t), t->allocator, t->err, 0, src->csd, &c)) return false;
  dst->csd = c;
  dst->gray_preserve = src->gray_preserve;
  dst->aux_flag = src->aux_flag;
  return true;
}

// Entries without a CSD are skipped and keep what dst held. The undo loop destroys the CSDs of all
// earlier dst entries, skipped ones included, so dst must start out zeroed. Entries that share one
// CSD in src end up with separate copies in dst.
bool tav_input_family_defn_contents_copy(tav_cticket* t, const input_family_defn* src, input_family_defn* dst) {
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    if (!src->defn[i].csd) continue;
    if (!tav_input_space_defn_contents_copy(t, &src->defn[i], &dst->defn[i])) {
      // Each entry got a copy of its own, so each copy made so far goes once.
      for (int j = 0; j < i; ++j) tav_csd_destroy(inst_of(t), t->allocator, t->err, dst->defn[j].csd);
      *dst = input_family_defn{};
      return false;
    }
  }
  return true;
}

// Entries may point at the same CSD, so each distinct pointer is destroyed once: with A, A, B, A
// the calls happen at entries 0 and 2. The pointers are not cleared, so the record must not be
// read through or cleaned a second time.
void tav_input_family_defn_clean_up(tav_cticket* t, input_family_defn* family) {
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    CsdPointer* c = family->defn[i].csd;
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = family->defn[j].csd == c;
    if (!seen) tav_csd_destroy(inst_of(t), t->allocator, t->err, c);
  }
}

// Frees the record as well as its CSDs, because a simulation family is a block of its own while
// the input families sit inside the ticket. Accepting null lets tav_cticket_destroy pass its empty
// slots.
void tav_simulation_family_defn_destroy(tav_cticket* t, simulation_family_defn* family) {
  if (!family) return;
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    CsdPointer* c = family->defn[i].csd;
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = family->defn[j].csd == c;
    if (!seen) tav_csd_destroy(inst_of(t), t->allocator, t->err, c);
  }
  free_block(inst_of(t), t->allocator, t->err, family);
}

bool tav_simulation_family_defn_copy(tav_cticket* t, const simulation_family_defn* src, simulation_family_defn** out) {
  *out = nullptr;
  // The block must come zeroed: on failure it goes to tav_simulation_family_defn_destroy, which
  // walks all entries, including those the copy never reached.
  auto* f = static_cast<simulation_family_defn*>(
      calloc_block(inst_of(t), t->allocator, t->err, sizeof(simulation_family_defn)));
  if (!f) return false;
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    // An entry without a CSD stays zero in the copy, its intent included.
    if (!src->defn[i].csd) continue;
    if (!tav_csd_copy(inst_of(t), t->allocator, t->err, 0, src->defn[i].csd, &f->defn[i].csd)) {
      tav_simulation_family_defn_destroy(t, f);
      return false;
    }
    f->defn[i].intent = src->defn[i].intent;
  }
  *out = f;
  return true;
}

// Each name gets a block of its own in a zeroed pointer array, so positions match the source and
// null names stay null.
bool tav_file_name_array_copy(tav_cticket* t, char** strings, uint32_t count, char*** out) {
  auto* a = static_cast<char**>(calloc_block(inst_of(t), t->allocator, t->err, sizeof(char*) * size_t(count)));
  if (!a) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // The length takes in the terminator: "abc" gives 4 and an empty string gives 1, so 0 stands
    // only for a null name.
    const size_t n = strings[i] ? std::strlen(strings[i]) + 1 : 0;
    if (!n) continue;
    a[i] = static_cast<char*>(alloc_block(inst_of(t), t->allocator, t->err, n));
    if (!a[i]) {
      // Passing i rather than count frees just the entries before the failed one, and then the
      // array.
      tav_file_name_array_destroy(t, a, i);
      return false;
    }
    std::memcpy(a[i], strings[i], n);
  }
  *out = a;
  return true;
}

// The count must be the one the array was built with: a smaller one leaks names, a larger one
// reads past the end.
void tav_file_name_array_destroy(tav_cticket* t, char** strings, uint32_t count) {
  if (!strings) return;
  for (uint32_t i = 0; i < count; ++i) free_block(inst_of(t), t->allocator, t->err, strings[i]);
  free_block(inst_of(t), t->allocator, t->err, strings);
}

// With two users the count goes from 2 to 1 and the record stays; the next call takes it to 0 and
// frees it. The caller must not use alloc after giving up its share.
bool tav_cticket_drop_allocator_user(tav_instance* inst, tav_allocator* alloc) {
  // The scope keeps the semaphore handle: the record may be gone before the signal.
  TMM_context* memory = alloc->memory;
  return tav_under_alloc_sem(inst->os, alloc->alloc_sem, [&] {
           if (--alloc->users == 0) TMM_free(memory, alloc);
         }) != tav_sem_call::not_taken;
}

// ---------------------------------------------------------------------------------------
// Spot colour tables.

bool tav_cticket_set_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                     uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                     uint32_t key_bit_depth, uint32_t count, const uint16_t* const* entries,
                                     uint32_t type) {
  if (!t) return false;
  // The type is checked before anything else because commit uses it as the index into the ticket's
  // two table slots.
  if (type != TAV_SPOT_TYPE_RGB && type != TAV_SPOT_TYPE_CMYK) {
    TAV_ERROR(t->err, 1, 4, UTILITY_PATH, "Incorrect spot color type.");
    return false;
  }
  spot_color_defn* made = nullptr;
  // prepare can fail, so it works on made alone and leaves the ticket's table untouched; the old
  // table is destroyed only in commit.
  const auto prepare = [&] {
    return mask == 0 || make_spot_definition(t, mask, spot_value_1, spot_value_2, spot_value_3, table_space, pcs_enable,
                                             key_bit_depth, count, entries ? *entries : nullptr, type, &made);
  };
  // Mask 0 removes the table; any other installs the new one in place of the old.
  const auto commit = [&] {
    tav_spot_color_defn_destroy(t, t->spot_color_defn[type]);
    t->spot_color_defn[type] = made;
  };
  return tav_cticket_mutate(t, kSpotSetter, TAV_STALE_ID | TAV_STALE_CACHE, prepare, commit);
}

// The address of the parameter is passed on, so a null entries array arrives as a valid pointer to
// null. The null test in make_spot_definition then decides whether the count allows it.
bool tav_cticket_set_rgb_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                         uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                         uint32_t key_bit_depth, uint32_t count, const uint16_t* entries) {
  return tav_cticket_set_spot_processing(t, mask, spot_value_1, spot_value_2, spot_value_3, table_space, pcs_enable,
                                         key_bit_depth, count, &entries, TAV_SPOT_TYPE_RGB);
}

// Lands in the CMYK slot, so setting or removing this table leaves the RGB one alone.
bool tav_cticket_set_cmyk_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                          uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                          uint32_t key_bit_depth, uint32_t count, const uint16_t* entries) {
  return tav_cticket_set_spot_processing(t, mask, spot_value_1, spot_value_2, spot_value_3, table_space, pcs_enable,
                                         key_bit_depth, count, &entries, TAV_SPOT_TYPE_CMYK);
}

// ---------------------------------------------------------------------------------------
// Destroy.  Works on partly built tickets too (a failed clone or constructor).

void tav_cticket_destroy(tav_instance* inst, tav_cticket* t) {
  if (!t) return;
  // A partly built ticket may lack its instance. Each side is filled from the other, because the
  // helpers below reach the instance through the ticket and not through the argument.
  if (!inst) inst = t->instance;
  if (!t->instance) t->instance = inst;
  // Kept in locals because both are still needed once the ticket's own fields, and at last its
  // block, are gone.
  tav_allocator* alloc = t->allocator;
  TER_Instance* err = t->err;

  // Cached converters go first, while every part of the ticket they may read still exists.
  tav_converter_cache_clear(t);

  tav_input_family_defn_clean_up(t, &t->gray_family);
  tav_input_family_defn_clean_up(t, &t->rgb_family);
  tav_input_family_defn_clean_up(t, &t->cmyk_family);
  tav_input_family_defn_clean_up(t, &t->named_family);
  tav_csd_destroy(inst, alloc, err, t->render_csd);
  tav_csd_destroy(inst, alloc, err, t->output_csd);

  if (t->named_profile_count) tav_file_name_array_destroy(t, t->named_profile_paths, t->named_profile_count);
  free_block(inst, alloc, err, t->named_profile_info);
  free_block(inst, alloc, err, t->named_profile_use_device);

  for (spot_color_defn* s : t->spot_color_defn)
    if (s) tav_spot_color_defn_destroy(t, s);
  for (simulation_family_defn* f : t->simulation_families) tav_simulation_family_defn_destroy(t, f);
  tav_csd_destroy(inst, alloc, err, t->post_sim_csd);
  tav_csd_destroy(inst, alloc, err, t->override_sim_csd);

  // Gamma tables carry a count beside their data, so they go through their own release function
  // and not through free_block.
  for (int i = 0; i < TAV_OBJECT_COUNT; ++i) {
    tav_release_gamma_table(inst, alloc, t->srgb_gamma_tables[i]);
    tav_release_gamma_table(inst, alloc, t->power_gamma_tables[i]);
  }

  for (auto& set : t->profile_plugins)
    for (char* name : set) free_block(inst, alloc, err, name);

  // The in-built CSDs in the settings, pcs_lab_csd and pcs_xyz_csd, are left out of this function
  // on purpose: they are never freed.
  tav_csd_destroy(inst, alloc, err, t->gray_preserve_render);
  tav_csd_destroy(inst, alloc, err, t->device_rgb);

  // Everything still needed is in locals now: the record goes, then the ticket block (with no
  // record to report to), then the ticket's share of the allocator record.
  if (t->sem) TOS_sem_destroy(inst->os, t->sem);
  t->err = nullptr;
  free_block(inst, alloc, nullptr, err);
  // The ticket block is freed before the share is dropped, since the drop may free alloc itself. A
  // failed drop can only be logged on the instance, as the error record is already gone.
  if (alloc) {
    free_block(inst, alloc, nullptr, t);
    if (!tav_cticket_drop_allocator_user(inst, alloc)) TAV_LOG(inst, "Could not get memory sempahore to free memory");
  }
}

}  // extern "C"
