// The initialisation skeleton of every converter kind, and the helpers the kinds share.
#include "tav-converter/tav-converter/tav_converter_init.h"

#include "tav-converter/tav-converter/tav_converter_color.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

// Runs one converter attempt from its first check to the finished converter, and holds the helpers
// that the kinds call from their own steps. run_attempt lets the Kind resolve both sides, applies
// the forced-ignore rule, settles the profile ids and creates the stage list; then it either ends
// as identical or allocates a converter for built to fill in. The Attempt carries the working
// values between steps, so each step relies on the fields set by those before it. A newly built
// converter is stored in *a.out only after built and the kind's finish have run.
#define INIT_PATH "tav-kv/tav-converter/tav-converter/tav-converter-init"

namespace tav_conv {

namespace {

// Relies on the order of the type values: every type up to TAV_CSD_TYPE_PROFILE_BUFFER counts as a
// profile, so a new type numbered below it would too.
bool is_profile(const CsdPointer* c) { return c && c->cp_Csd && c->cp_Csd->csd_Type <= TAV_CSD_TYPE_PROFILE_BUFFER; }
bool is_device(const CsdPointer* c) { return c && c->cp_Csd && c->cp_Csd->csd_Type == TAV_CSD_TYPE_NONCOLORIMETRIC; }

bool valid_depth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32; }

// Profile ids are cached in the CSDs themselves, and the CSDs of one ticket serve every thread
// that builds a converter from it: the ids of the profiles an attempt compares and converts are
// worked out once, under the ticket semaphore, before any of them is read without it.
bool settle_profile_ids(Attempt& a) {
  // The RGB-to-gray CSD counts only with its flag set, because rgb2mono_flag fills in the pointer
  // even when the stage is not used.
  CsdPointer* csds[] = {a.src, a.dst, a.sim, a.rgb2mono ? a.rgb2mono_csd : nullptr};
  bool any = false;
  for (CsdPointer* c : csds) any = any || is_profile(c);
  // Without a profile there is no id to work out, so the semaphore is not taken.
  if (!any) return true;
  if (!tav_cticket_lock(a.ticket, INIT_PATH, __LINE__)) return false;
  for (CsdPointer* c : csds) {
    // The words are discarded; the call is made for the id it leaves cached in the CSD.
    uint32_t words[4];
    // A profile that cannot be read fails later, where it is opened, with its own error.
    if (is_profile(c)) (void)tav_get_profile_id(a.ticket->instance, c, words);
  }
  // A failed unlock fails the attempt as well.
  return tav_cticket_unlock(a.ticket, INIT_PATH, __LINE__);
}

// A kind's step that ends the attempt, with the attempt's result.
bool ends(Step s, bool* result) {
  // *result is left untouched here; otherwise done gives true and failed gives false.
  if (s == Step::go_on) return false;
  *result = s == Step::done;
  return true;
}

// Deletes the attempt's lists on every exit.
struct Lists {
  Attempt& a;
  ~Lists() {
    tav_converter_delete_csd_list(a.ticket, &a.lists);
    tav_converter_delete_csd_other_info_list(a.ticket, &a.formats);
  }
};

// A false return can leave the converter partly filled; run_attempt then destroys it.
bool built(Kind& k, Attempt& a, tav_converter* c) {
  tav_cticket* t = a.ticket;
  if (!tav_converter_set_common_data(t, a.gray_test, a.gray_preserve, a.s.alpha, a.d.alpha, a.s.bits, a.d.bits, a.src,
                                     a.src_format, a.dst, a.dst_format, k.alpha_only_source(a), a.device_n,
                                     a.device_n_csd, k.black_preserve_text(a), c))
    return false;
  if (!tav_converter_create_csd_other_info_list(t, c, a.rgb2mono, &a.formats)) return false;
  // Starts at zero so that switches a kind does not set stay off; RenderSpaces, for one, never
  // sets pure_black or black_preserve.
  tav_converter_transforms_request r{};
  // r.attr_table points at this local array, so the pointer is good only until this function
  // returns.
  tav_attr_source_record table[4] = {};
  r.attr_map = a.attr_map;
  r.src_premul = a.s.premul;
  r.dst_premul = a.d.premul;
  r.src_bits = a.s.bits;
  r.dst_bits = a.d.bits;
  r.src_alpha = a.s.alpha;
  r.dst_alpha = a.d.alpha;
  r.gray = a.gray_preserve || a.gray_test;
  r.gamma = a.gamma;
  r.rgb2mono = a.rgb2mono;
  r.device_n = a.device_n;
  r.device_n_csd = a.device_n_csd;
  r.attr_table = table;
  // Comes after the common fields because the kinds read r.attr_map to decide whether to fill the
  // table, and may set further fields of the request.
  if (!k.configure(a, c, r, table)) return false;
  if (!tav_converter_create_transforms(t, c, &r, &a.lists, &a.formats)) return false;
  if (!tav_converter_check_color_capacity(c)) return false;
  c->named_color_conv = tav_converter_convert_named_color;
  c->destroy = k.destroy();
  tav_converter_determine_color_conversion_functions(c);
  tav_determine_bitmap_conversion_functions(c);
  return true;
}

}  // namespace

bool run_attempt(Kind& k, Attempt& a) {
  tav_cticket* t = a.ticket;
  *a.out = nullptr;
  if (!a.view.taken()) return false;
  tav_init_csd_list(&a.lists);
  tav_init_csd_other_info_list(&a.formats);
  // Declared only after both lists are initialised, so its destructor never meets an uninitialised
  // list; the return above has nothing to delete yet.
  Lists lists{a};

  bool result = false;
  if (ends(k.sides(a), &result)) return result;
  // Later steps read through cp_Csd without testing it, has_named_channels among them, so a
  // missing descriptor has to stop the attempt here.
  if (!a.src || !a.src->cp_Csd || !a.dst || !a.dst->cp_Csd) {
    TAV_ERROR(t->err, 1, 3, INIT_PATH, "Converter CSD has no descriptor");
    return false;
  }
  if (!valid_depth(a.s.bits) || !valid_depth(a.d.bits)) {
    TAV_ERROR(t->err, 1, 3, INIT_PATH, "Invalid bit depth for converter");
    return false;
  }
  if (!a.sim) {
    // For RGB to gray this is the RGB stage, not the target: a profile source with a profile stage
    // is not forced to ignore, even if the gray target is non-colorimetric.
    const CsdPointer* cmp = k.comparison_csd(a);
    if (tav_cticket_build_settings(t).ignore_colorimetric_data || (is_device(a.src) && is_profile(cmp)) ||
        (is_profile(a.src) && is_device(cmp))) {
      // The rule only ever turns the flag on; a 1 that came with the attempt's flags stays.
      a.ignore_colorimetric = 1;
      // The separation then takes its colour from its alternate space; the record is the
      // initialiser's own copy, so the caller's name is kept.
      if (a.separation) a.separation->name = nullptr;
    }
  }
  if (ends(k.identity(a), &result)) return result;
  // Must come before the stage list is created, where the CSDs may be compared by these ids.
  if (!settle_profile_ids(a)) return false;

  *a.identical = 0;
  // Starts from what the kind already knows; the call below gets its address and can set it.
  a.found_identical = a.identical_known;
  if (!tav_converter_create_csd_list(t, a.src_id, a.src, a.dst_id, a.dst, a.rgb2mono, a.ignore_colorimetric, a.compare,
                                     &a.lists, a.s.bits, a.d.bits, a.s.alpha, a.d.alpha, &a.found_identical,
                                     a.rgb2mono_csd))
    return false;
  if (a.found_identical) {
    // The kind is told only of an identity found with comparison on, not of one it supplied itself
    // through identical_known alone.
    if (a.compare && !k.found_identical(a)) return false;
    // Identical CSDs may still need a converter: RenderSpaces answers false when depth or alpha
    // differs, and the attempt goes on to build one.
    if (k.no_conversion(a)) {
      *a.identical = 1;
      return true;
    }
  }

  auto* c = static_cast<tav_converter*>(
      tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, sizeof(tav_converter)));
  if (!c) {
    // A null text means that the kind adds no error of its own.
    if (const char* m = k.allocation_failure()) TAV_ERROR(t->err, 1, 1, INIT_PATH, "%s", m);
    return false;
  }
  c->kind = k.kind();
  if (!built(k, a, c)) {
    // Calls the common destroy directly because c->destroy is assigned only near the end of built
    // and may still be unset.
    tav_converter_common_destroy_priv(t, c);
    return false;
  }
  k.finish(a, c);
  *a.out = c;
  return true;
}

bool public_arguments(tav_cticket* t, uint8_t* identical, tav_converter** out) {
  // Fails without an error text, since one is written only once both ticket and instance are known
  // to exist.
  if (t == nullptr || t->instance == nullptr) return false;
  if (identical == nullptr || out == nullptr) {
    TAV_ERROR(t->err, 1, 3, INIT_PATH, "Converter initialisation has nowhere to put its result");
    return false;
  }
  *identical = 0;
  *out = nullptr;
  return true;
}

CsdPointer* resolve(CsdPointer* csd, uint8_t follow) { return tav_resolve_csd(csd, follow); }

bool caller_source(Attempt& a, CsdPointer* csd) {
  // Comes first because obj_index, which it sets, selects the input CSD below.
  if (!tav_object_type_to_index(a.obj_type, &a.obj_index)) return false;
  // The DeviceN test looks at the caller's own CSD, not at the a.src resolved on the next line.
  tav_transform_is_device_n(csd, a.follow_input(), &a.device_n, &a.device_n_csd);
  tav_determine_input_csd(a.ticket, a.obj_index, csd, a.follow_input(), &a.src);
  // The text entry decides for every object type.
  a.gray_preserve = tav_cticket_build_settings(a.ticket).gray_preserve_pre[0];
  return true;
}

uint32_t default_intent(const CsdPointer* csd) { return csd && csd->cp_Csd ? csd->cp_Csd->csd_DefaultIntent : 0; }

int32_t base_chans(const CsdPointer* csd) { return csd && csd->cp_Csd ? csd->cp_Csd->csd_NumBaseChans : 0; }

bool has_gamma_table(const tav_cticket* t, uint32_t index) {
  return t->srgb_gamma_tables[index] != nullptr || t->power_gamma_tables[index] != nullptr;
}

// Needs a.src_format and a.dst_format to be set already. The CSD is resolved whatever the outcome,
// so readers must test a.rgb2mono before using it.
void rgb2mono_flag(Attempt& a) {
  a.rgb2mono_csd = resolve(a.ticket->device_rgb, a.use_alternate);
  a.rgb2mono = tav_rgb2mono_stage_csd(a.rgb2mono_csd) && a.src_format == int32_t(TAV_CS_FORMAT_RGB) &&
               a.dst_format == int32_t(TAV_CS_FORMAT_GRAY);
}

bool ticket_intent(Attempt& a, uint32_t* intent) {
  tav_cticket* t = a.ticket;
  uint32_t format = 0, family = 0;
  uint8_t has_family = 0;
  if (!tav_determine_cs_format(t->instance, a.src, &format)) {
    TAV_ERROR(t->err, 1, 3, INIT_PATH, "Override CSD has an unknown colour space format.");
    return false;
  }
  tav_cs_format_to_cs_family(format, &family, &has_family);
  // Stays null when the format belongs to no family, and the intent then comes from
  // override_intents for the object type.
  CsdPointer* input = nullptr;
  // The ticket's definition is read, never changed: the resolved CSD stays a local.
  if (has_family)
    tav_determine_input_csd(t, a.obj_index, tav_cticket_family(t, family)->defn[a.obj_index].csd, a.follow_input(),
                            &input);
  *intent = input ? default_intent(input) : tav_cticket_build_settings(t).override_intents[a.obj_index];
  return true;
}

bool has_named_channels(const CsdPointer* csd) {
  // Expects a CSD with a descriptor. The count is tested first, so the name is read only when
  // there are named channels.
  return csd->cp_Csd->csd_NumNamedChans > 0 && csd->cp_ChannelNames[0] != nullptr;
}

bool caller_settings(Attempt& a, const tav_converter* c, uint32_t intent, tav_converter_transforms_request& r,
                     tav_attr_source_record table[4]) {
  // Reads the switches from the converter, so the common data must have been set before, as built
  // does.
  r.pure_black = c->pure_black_process[a.obj_index];
  r.black_preserve = c->black_preserve[a.obj_index];
  r.obj_type = int32_t(a.obj_type);
  r.intent = intent;
  r.sim_csd = nullptr;
  r.sim_intent = -1;
  // Without a map the table is left as the caller passed it, and the family lookup that could fail
  // is skipped.
  if (!r.attr_map) return true;
  tav_cticket* t = a.ticket;
  uint32_t family = 0;
  if (!tav_determine_csd_family(t->instance, a.src, &family)) {
    TAV_ERROR(t->err, 1, 3, INIT_PATH, "Override CSD has an unknown format.");
    return false;
  }
  if (family == TAV_CSD_FAMILY_NAMED) {
    TIO_log(t->instance->log, 2, 106, "Attribute mapping for an unknown colour space.");
    // A named source has no input definitions of its own to use here, so the table takes its
    // intents from the RGB family after logging it.
    family = TAV_CSD_FAMILY_RGB;
  }
  const input_family_defn* f = tav_cticket_family(t, family);
  CsdPointer* sim = resolve(t->override_sim_csd, a.use_alternate);
  for (uint32_t i = 0; i < 4; ++i) {
    CsdPointer* input = nullptr;
    tav_determine_input_csd(t, a.obj_index, f->defn[i].csd, a.follow_input(), &input);
    // All four records share source and simulation; intent and pure black vary. The comparison
    // reduces the switch to 0 or 1, and default_intent gives 0 if no input CSD was found.
    table[i] = {a.src, default_intent(input), sim, tav_cticket_build_settings(t).override_sim_intent,
                uint8_t(c->pure_black_process[i] != 0)};
  }
  return true;
}

// Only the intent differs between the four records; pure black is off in each, unlike in the table
// of caller_settings.
void post_render_attr_table(const Attempt& a, tav_cticket* t, tav_attr_source_record table[4]) {
  for (uint32_t i = 0; i < 4; ++i)
    table[i] = {a.src, tav_cticket_build_settings(t).post_render_intents[i], a.sim, uint32_t(a.sim_intent), 0};
}

}  // namespace tav_conv
