// The table of a serialised ticket's distinct CSDs: numbering with the sharing of identical
// CSDs, writing, and the reader's list with its resolution of indices.

#include <algorithm>

#include "tav-cticket/tav_cticket.h"
#include "tav-de/tav_de_cticket.h"
#include "tav-util/tav_instance.h"

namespace {

// The cs format a CSD is compared by: its alternate's when it says to use the alternate.
uint32_t compared_format(const CsdPointer* c) {
  // The flag by itself is not enough: a CSD that holds no alternate is compared by its own format.
  if ((c->cp_Format & TAV_CSD_USE_ALTERNATE) && c->cp_Alternate) c = c->cp_Alternate;
  return c->cp_Format & TAV_CS_FORMAT_MASK;
}

// The caller must have checked that cp_Csd is not null, as enter and slot_matches do before they
// come here.
bool has_alternate(const CsdPointer* c) { return c->cp_Csd->csd_HasAlternate && c->cp_Alternate; }

// Strictly identical (the secondary profile and the default intent count).  A pair the
// identity cannot be decided for (a profile whose id cannot be read, an input-family or
// reserved CSD) is not merged: written twice, nothing is lost.
bool identical(tav_instance* inst, CsdPointer* a, CsdPointer* b) {
  // The same pointer counts as identical without asking the comparison, so one CSD held in two
  // places shares its number even when the comparison could not decide it.
  if (a == b) return true;
  uint8_t same = 0;
  return tav_csd_is_identical(inst, a, b, nullptr, nullptr, nullptr, nullptr, 0, &same) && same;
}

// The CSDs must agree on having an alternate, and the alternates must then be identical too.
// Otherwise a CSD would be read back with another's alternate.
bool slot_matches(tav_instance* inst, const tav_csd_table_slot& s, CsdPointer* csd) {
  if (!s.index || !s.csd || !s.csd->cp_Csd) return false;
  if (has_alternate(s.csd) != has_alternate(csd)) return false;
  if (!identical(inst, s.csd, csd)) return false;
  return !has_alternate(csd) || identical(inst, s.csd->cp_Alternate, csd->cp_Alternate);
}

// Slots searched for any format, in order, after the family slots of the CSD's own format.
constexpr uint32_t kAnyFormatSlots[] = {
    TAV_CSD_SLOT_NAMED_FAMILY,     TAV_CSD_SLOT_NAMED_FAMILY + 1, TAV_CSD_SLOT_NAMED_FAMILY + 2,
    TAV_CSD_SLOT_NAMED_FAMILY + 3, TAV_CSD_SLOT_RENDER,           TAV_CSD_SLOT_OUTPUT,
    TAV_CSD_SLOT_POST_SIM,         TAV_CSD_SLOT_OVERRIDE_SIM,     TAV_CSD_SLOT_GRAY_PRESERVE_RENDER,
    TAV_CSD_SLOT_DEVICE_RGB,       TAV_CSD_SLOT_RGB_SIM,          TAV_CSD_SLOT_RGB_SIM + 1,
    TAV_CSD_SLOT_RGB_SIM + 2,      TAV_CSD_SLOT_RGB_SIM + 3,      TAV_CSD_SLOT_CMYK_SIM,
    TAV_CSD_SLOT_CMYK_SIM + 1,     TAV_CSD_SLOT_CMYK_SIM + 2,     TAV_CSD_SLOT_CMYK_SIM + 3,
    TAV_CSD_SLOT_GRAY_SIM,         TAV_CSD_SLOT_GRAY_SIM + 1,     TAV_CSD_SLOT_GRAY_SIM + 2,
    TAV_CSD_SLOT_GRAY_SIM + 3,     TAV_CSD_SLOT_NAMED_SIM,        TAV_CSD_SLOT_NAMED_SIM + 1,
    TAV_CSD_SLOT_NAMED_SIM + 2,    TAV_CSD_SLOT_NAMED_SIM + 3};

// A match reuses the number and the pointer of the slot found and leaves next_index alone, so
// slots with one number hold one pointer. With next_index at 3, a CSD identical to number 1 takes
// 1, and the next new one takes 3.
void enter(tav_instance* inst, CsdPointer* csd, uint32_t slot, uint32_t* next_index, tav_csd_table* table) {
  if (!csd || !csd->cp_Csd) return;
  tav_csd_table_slot& s = table->slots[slot];
  CsdPointer* same = nullptr;
  if (const uint32_t index = tav_check_csd_table(inst, table, csd, &same)) {
    s.index = index;
    s.csd = same;
    return;
  }
  s.index = (*next_index)++;
  s.csd = csd;
}

// The four CSDs of an input family or of a pre-render simulation family (none when the family
// was never set).
void family_csds(const input_family_defn& f, CsdPointer* out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = f.defn[i].csd;
}
void simulation_csds(const simulation_family_defn* f, CsdPointer* out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = f ? f->defn[i].csd : nullptr;
}

// The slots written without the full flag.
constexpr uint32_t kAlwaysSlots[] = {TAV_CSD_SLOT_RENDER, TAV_CSD_SLOT_OUTPUT, TAV_CSD_SLOT_POST_SIM,
                                     TAV_CSD_SLOT_GRAY_PRESERVE_RENDER, TAV_CSD_SLOT_DEVICE_RGB};

}  // namespace

extern "C" {

// Returns the number of the first matching slot, or 0 when there is none, in which case out is not
// written. The CSD and its cp_Csd must not be null.
uint32_t tav_check_csd_table(tav_instance* inst, tav_csd_table* table, CsdPointer* csd, CsdPointer** out) {
  const uint32_t format = compared_format(csd);
  // The family of the CSD's own format, compared without a format test.
  int family_slot = -1;
  // Other formats keep -1 and go straight to the general search, which includes the named family's
  // slots.
  if (format == TAV_CS_FORMAT_RGB) family_slot = TAV_CSD_SLOT_RGB_FAMILY;
  if (format == TAV_CS_FORMAT_CMYK) family_slot = TAV_CSD_SLOT_CMYK_FAMILY;
  if (format == TAV_CS_FORMAT_GRAY) family_slot = TAV_CSD_SLOT_GRAY_FAMILY;
  if (family_slot >= 0) {
    for (int i = 0; i < 4; ++i) {
      const tav_csd_table_slot& s = table->slots[family_slot + i];
      if (slot_matches(inst, s, csd)) return *out = s.csd, s.index;
    }
  }
  for (uint32_t slot : kAnyFormatSlots) {
    const tav_csd_table_slot& s = table->slots[slot];
    if (s.csd && s.csd->cp_Csd && compared_format(s.csd) == format && slot_matches(inst, s, csd))
      return *out = s.csd, s.index;
  }
  return 0;
}

// A null entry leaves its slot at number 0, which the reader resolves to no CSD.
void tav_add_csd_array_to_table(tav_instance* inst, CsdPointer* const csds[4], uint32_t first_slot,
                                uint32_t* next_index, tav_csd_table* table) {
  for (uint32_t i = 0; i < 4; ++i) enter(inst, csds[i], first_slot + i, next_index, table);
}

void tav_create_csd_table(tav_cticket* t, uint8_t full, tav_csd_table* table) {
  *table = tav_csd_table{};
  tav_instance* inst = t->instance;
  // Numbers start at 1 because 0 marks an empty slot. If four RGB entries share one CSD and the
  // render CSD differs, the four slots get 1 and the render slot gets 2.
  uint32_t next = 1;
  CsdPointer* four[4];
  if (full) {
    const struct {
      const input_family_defn* family;
      uint32_t slot;
    } families[] = {{&t->rgb_family, TAV_CSD_SLOT_RGB_FAMILY},
                    {&t->cmyk_family, TAV_CSD_SLOT_CMYK_FAMILY},
                    {&t->gray_family, TAV_CSD_SLOT_GRAY_FAMILY},
                    {&t->named_family, TAV_CSD_SLOT_NAMED_FAMILY}};
    for (const auto& f : families) {
      family_csds(*f.family, four);
      tav_add_csd_array_to_table(inst, four, f.slot, &next, table);
    }
    enter(inst, t->override_sim_csd, TAV_CSD_SLOT_OVERRIDE_SIM, &next, table);
    const struct {
      uint32_t family;
      uint32_t slot;
    } simulations[] = {{TAV_CSD_FAMILY_RGB, TAV_CSD_SLOT_RGB_SIM},
                       {TAV_CSD_FAMILY_CMYK, TAV_CSD_SLOT_CMYK_SIM},
                       {TAV_CSD_FAMILY_GRAY, TAV_CSD_SLOT_GRAY_SIM},
                       {TAV_CSD_FAMILY_NAMED, TAV_CSD_SLOT_NAMED_SIM}};
    for (const auto& s : simulations) {
      simulation_csds(t->simulation_families[s.family], four);
      tav_add_csd_array_to_table(inst, four, s.slot, &next, table);
    }
  }
  enter(inst, t->render_csd, TAV_CSD_SLOT_RENDER, &next, table);
  enter(inst, t->output_csd, TAV_CSD_SLOT_OUTPUT, &next, table);
  enter(inst, t->post_sim_csd, TAV_CSD_SLOT_POST_SIM, &next, table);
  enter(inst, t->gray_preserve_render, TAV_CSD_SLOT_GRAY_PRESERVE_RENDER, &next, table);
  enter(inst, t->device_rgb, TAV_CSD_SLOT_DEVICE_RGB, &next, table);
}

// Compares instead of subtracting, since the difference of two unsigned indices would wrap.
int tav_sort_csd_table_entries(const tav_csd_table_slot* a, const tav_csd_table_slot* b) {
  return a->index < b->index ? -1 : a->index > b->index ? 1 : 0;
}

}  // extern "C"

// The full flag must be the one the table was created with, so that the slots taken here are the
// slots that were numbered.
bool tav_serialise_csd_table(tav_instance* inst, tav_de::Out& out, uint8_t full, const tav_csd_table* table,
                             uint8_t embed) {
  // The numbered slots in index order, each index once.
  const tav_csd_table_slot* list[TAV_CSD_SLOTS];
  uint32_t n = 0;
  const auto take = [&](uint32_t slot) {
    const tav_csd_table_slot& s = table->slots[slot];
    if (s.index) list[n++] = &s;
  };
  if (full) {
    for (uint32_t slot = 0; slot < TAV_CSD_SLOTS; ++slot) take(slot);
  } else {
    for (uint32_t slot : kAlwaysSlots) take(slot);
  }
  // Sorting brings equal numbers together, which the duplicate test in the loop below relies on.
  // Numbers 1, 2, 1, 1 become 1, 1, 1, 2 and give two entries.
  std::stable_sort(list, list + n, [](const tav_csd_table_slot* a, const tav_csd_table_slot* b) {
    return tav_sort_csd_table_entries(a, b) < 0;
  });
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && list[i]->index == list[i - 1]->index) continue;
    out.u32(list[i]->index);
    if (!out.flush() || !tav_serialise_csd(inst, out, list[i]->csd, embed)) return false;
  }
  // The end word stands where the next index would, and the reader stops on it.
  out.u32(TAV_SER_TABLE_END);
  return out.flush();
}

// On success the caller owns the CSDs in the list and releases them with tav_csd_list_destroy. On
// failure the list is already emptied, and error_kind is 0 for a fault of the stream's form or 4
// for a CSD that was refused.
bool tav_deserialise_csd_list(tav_instance* inst, tav_de::In& in, tav_allocator* alloc, tav_csd_list* list,
                              uint32_t* error_kind, const char** why) {
  *list = tav_csd_list{};
  const auto fail = [&](uint32_t kind, const char* reason) {
    tav_csd_list_destroy(inst, alloc, list);
    *error_kind = kind;
    *why = reason;
    return false;
  };
  for (;;) {
    uint32_t index = 0;
    if (!in.u32(&index)) return fail(0, "the stream ends inside the CSD table");
    // Tested before the count, so a table that fills the list exactly can still end properly.
    if (index == TAV_SER_TABLE_END) return true;
    if (list->count == TAV_CSD_SLOTS) return fail(0, "the CSD table has more than 38 entries");
    CsdPointer* c = nullptr;
    if (!tav_csd_deserialise_for_cticket(inst, &c, in, alloc))
      return fail(4, "a CSD of its table could not be read or is invalid (the instance's error record says why)");
    // Indices are kept as they come and need not be consecutive or in order, since resolving
    // searches for them.
    list->index[list->count] = index;
    list->csd[list->count] = c;
    ++list->count;
  }
}

// Index 0 succeeds with a null CSD, while an unknown index fails and leaves out alone. The search
// runs from the end, so the later of two entries with one index is found. The list still owns the
// CSD it hands out.
bool tav_csd_list_resolve(const tav_csd_list* list, uint32_t index, CsdPointer** out) {
  if (index == 0) return *out = nullptr, true;
  for (uint32_t i = list->count; i-- > 0;)
    if (list->index[i] == index) return *out = list->csd[i], true;
  return false;
}

// The list is reset afterwards, so destroying it a second time releases nothing.
void tav_csd_list_destroy(tav_instance* inst, tav_allocator* alloc, tav_csd_list* list) {
  for (uint32_t i = 0; i < list->count; ++i) tav_csd_destroy(inst, alloc, nullptr, list->csd[i]);
  *list = tav_csd_list{};
}
