// Tessal LUT extraction, the post-render simulation's space description and the CSD id query.
#include "tav-de/tav_data_extraction_utilities.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tuvo/tbc.h"

// Samples a colour ticket's conversions into Tessal LUT blocks that the caller's callback
// allocates, and reports the post-render simulation's space. The three extraction entry points
// check their arguments, pick source, target and simulation from the ticket, and go through
// extract_one for each table; the post-render and in-render ones reach it through extract_intents.
// extract_one sizes and requests the block, tav_create_sampled_tessal_luts writes its header and
// builds the transform, and tav_sample_transform walks the grid. Errors collect in the ticket's
// error record, the inner reason first and the outer step after it.
#define TESSAL_PATH "tav-kv/tav-de/tav-data-extraction-utilities"

namespace {

// Four is also the size of the node counter array in tav_sample_transform, so a larger count must
// not pass without widening that array. Zero fails too, which is how a missing CSD is caught.
bool usable_channels(uint32_t n) { return n == 1 || n == 3 || n == 4; }

// Gives 0 for a missing CSD or record, which usable_channels then refuses.
uint32_t base_channels(const CsdPointer* csd) { return csd && csd->cp_Csd ? csd->cp_Csd->csd_NumBaseChans : 0; }

// Unlike its neighbours this dereferences csd unchecked; extraction reaches it only after
// base_channels has given a usable count, and the simulation query after its own null test.
uint32_t cs_format(const CsdPointer* csd) { return csd->cp_Format & TAV_CS_FORMAT_MASK; }

uint32_t default_intent(const CsdPointer* csd) { return csd && csd->cp_Csd ? csd->cp_Csd->csd_DefaultIntent : 0; }

// N^S, in 64 bits (at most 256^4 for the grids sampling takes).
uint64_t node_count(uint32_t n, uint32_t s) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < s; ++i) r *= n;
  return r;
}

void cannot_sample(tav_cticket* t) {
  TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Cannot create Tessal LUT for this color space");
}

// What an extraction does for one table: the channel counts are checked before the block's
// size is computed (a space of up to 15 channels would overflow it, and a header write into a
// block sized from a wrapped count would overrun it); then the block is requested, stored in
// its slot, and filled.
bool extract_one(tav_cticket* t, CsdPointer* src, CsdPointer* dst, CsdPointer* sim, TAV_TessalLutsAllocFn alloc,
                 void* user_data, uint32_t intent, int32_t sim_intent, uint32_t n, TAV_TessalLuts** slot) {
  // These counts double as the null check for both spaces, so they must be tested before anything
  // below dereferences src or dst.
  const uint32_t s = base_channels(src), d = base_channels(dst);
  if (!usable_channels(s) || !usable_channels(d)) {
    cannot_sample(t);
    TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Tessal Lut Creation failed");
    return false;
  }
  // For example, 17 points and 3 source channels give 17^3 = 4913 nodes; with 3 target channels
  // the samples take 2 * 3 * 4913 = 29478 bytes after the header. The largest grid used here, 31^4
  // = 923521 nodes, fits the callback's 32-bit node count.
  const uint64_t nodes = node_count(n, s);
  TAV_TessalLuts* block = alloc(user_data, sizeof(TAV_TessalLuts) + 2 * uint64_t{d} * nodes, uint32_t(nodes), s);
  *slot = block;
  if (!block) {
    TAV_ERROR(t->err, 1, 1, TESSAL_PATH, "TAV_TessalLuts Allocation failed");
    return false;
  }
  if (!tav_create_sampled_tessal_luts(t, src, dst, sim, alloc, user_data, intent, sim_intent, n, block)) {
    TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Tessal Lut Creation failed");
    return false;
  }
  return true;
}

// The four rendering intents from one source to one target.
bool extract_intents(tav_cticket* t, CsdPointer* src, CsdPointer* dst, CsdPointer* sim, int32_t sim_intent,
                     TAV_TessalLutsAllocFn alloc, void* user_data, TAV_TessalLuts** out) {
  // Read once, so the four tables share one grid size.
  const uint32_t n = tav_tessal_grid_points(t);
  for (uint32_t intent = 0; intent < 4; ++intent)
    if (!extract_one(t, src, dst, sim, alloc, user_data, intent, sim_intent, n, &out[intent])) return false;
  return true;
}

// Must run before any other use of the ticket. A null ticket fails silently because there is no
// error record to write to.
bool extraction_arguments(tav_cticket* t, TAV_TessalLutsAllocFn alloc, TAV_TessalLuts** out) {
  if (!t) return false;
  if (alloc && out) return true;
  TAV_ERROR(t->err, 1, 3, TESSAL_PATH, "Tessal LUT extraction needs an allocation callback and an output array");
  return false;
}

}  // namespace

extern "C" {

// Reads the ticket unchecked. The choice weighs heavily on size: with four source channels, 17
// points make 83521 nodes and 31 points make 923521.
uint32_t tav_tessal_grid_points(const tav_cticket* t) {
  const uint32_t q = t->settings.xform_quality;
  return q == 3 || q == 4 ? TAV_TESSAL_GRID_POINTS_FINE : TAV_TESSAL_GRID_POINTS;
}

// The step is rounded down, so the last node can fall short of full scale: for n = 31 it is 2184,
// and node 30 gives 65520, which is raised to 65535. For n = 17 node 16 gives 65536, which would
// wrap to 0 in 16 bits without the clamp. For n from 2 to 256 the last product is at least 65282
// and the one before it at most 65279, so the limit catches the last node alone.
uint16_t tav_tessal_grid_code(uint32_t n, uint32_t k) {
  const uint32_t code = k * (65536u / (n - 1));
  return code >= 65281u ? uint16_t{65535} : uint16_t(code);
}

bool tav_sample_transform(tav_cticket* t, const tav_transform* x, uint32_t n, uint32_t s, uint32_t d,
                          uint16_t* samples) {
  // Two points is the minimum because the grid step divides by n - 1; up to 256 points the clamp
  // in tav_tessal_grid_code touches only the last node.
  if (!usable_channels(s) || !usable_channels(d) || n < 2 || n > 256) {
    cannot_sample(t);
    return false;
  }
  uint32_t node[4] = {};
  const uint64_t nodes = node_count(n, s);
  for (uint64_t i = 0; i < nodes; ++i) {
    tbc_color in{}, out{};
    in.count = uint16_t(s);
    in.bits = 16;
    // Channel values start at v[1], for the input here and the output below.
    for (uint32_t c = 0; c < s; ++c) in.v[1 + c] = tav_tessal_grid_code(n, node[c]);
    if (!tav_transform_color(x, &in, &out)) {
      TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Transform Color failed");
      return false;
    }
    for (uint32_t c = 0; c < d; ++c) *samples++ = out.v[1 + c];
    // The last input channel runs fastest.
    for (uint32_t c = s; c-- > 0;) {
      // Counts like an odometer: with n = 17 and three channels, (0,0,16) is followed by (0,1,0).
      // After the final node every counter returns to 0, and the node total ends the outer loop.
      if (++node[c] < n) break;
      node[c] = 0;
    }
  }
  return true;
}

bool tav_create_sampled_tessal_luts(tav_cticket* t, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                                    TAV_TessalLutsAllocFn, void*, uint32_t intent, int32_t sim_intent, uint32_t n,
                                    TAV_TessalLuts* block) {
  const uint32_t d = base_channels(dst);
  // The header is written before any step that can fail, so a block left by a failed call has its
  // format and sample address but may lack samples.
  block->format = TAV_TESSAL_FORMAT_BASE | (n == TAV_TESSAL_GRID_POINTS_FINE ? TAV_TESSAL_FORMAT_GRID_31 : 0u) |
                  (d == 4 ? TAV_TESSAL_FORMAT_TARGET_4 : 0u);
  // The samples follow the header directly, matching the single allocation sized in extract_one.
  block->samples = reinterpret_cast<uint16_t*>(reinterpret_cast<unsigned char*>(block) + sizeof *block);
  // Only the three profile types have profile ids.
  uint32_t src_words[4], dst_words[4];
  if (!tav_get_profile_id(t->instance, src, src_words) || !tav_get_profile_id(t->instance, dst, dst_words)) {
    TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Could not calculate profile id");
    return false;
  }
  uint8_t src_id[16], dst_id[16];
  tav_profile_id_to_bytes(src_words, src_id);
  tav_profile_id_to_bytes(dst_words, dst_id);
  tav_transform* x = nullptr;
  if (!tav_transform_create_base(t, src, src_id, cs_format(src), 16, 0, 0, intent, dst, dst_id, cs_format(dst), 16, 0,
                                 0, sim, sim_intent, 1, 0, 1, 1, &x)) {
    TAV_ERROR(t->err, 1, 4, TESSAL_PATH, "Create Transform failed");
    return false;
  }
  // The result is held so that the transform is destroyed whether or not sampling succeeded.
  const bool ok = tav_sample_transform(t, x, n, base_channels(src), d, block->samples);
  tav_transform_destroy(t, x);
  return ok;
}

bool tav_cticket_extract_tessal_luts_post_render(tav_cticket* t, TAV_TessalLutsAllocFn alloc, void* user_data,
                                                 TAV_TessalLuts** out) {
  if (!extraction_arguments(t, alloc, out)) return false;
  if (!t->output_csd) return true;
  return extract_intents(t, tav_resolve_csd(t->render_csd, 0), tav_resolve_csd(t->output_csd, 0),
                         tav_resolve_csd(t->post_sim_csd, 0), int32_t(t->settings.post_sim_intent), alloc, user_data,
                         out);
}

bool tav_cticket_extract_tessal_luts_in_render(tav_cticket* t, tav_cticket* source, TAV_TessalLutsAllocFn alloc,
                                               void* user_data, TAV_TessalLuts** out) {
  if (!extraction_arguments(t, alloc, out)) return false;
  if (!source) {
    TAV_ERROR(t->err, 1, 3, TESSAL_PATH, "Tessal LUT extraction needs a source colour ticket");
    return false;
  }
  if (!t->output_csd) return true;
  // Only the render space comes from the source ticket; grid, output space and error reporting
  // belong to t.
  return extract_intents(t, tav_resolve_csd(source->render_csd, 0), tav_resolve_csd(t->output_csd, 0), nullptr,
                         int32_t(t->settings.post_sim_intent), alloc, user_data, out);
}

bool tav_cticket_extract_tessal_luts_pre_render(tav_cticket* t, TAV_TessalLutsAllocFn alloc, void* user_data,
                                                TAV_TessalLuts** out) {
  if (!extraction_arguments(t, alloc, out)) return false;
  static const uint32_t kFamilies[3] = {TAV_CSD_FAMILY_RGB, TAV_CSD_FAMILY_CMYK, TAV_CSD_FAMILY_GRAY};
  CsdPointer* render = tav_resolve_csd(t->render_csd, 0);
  const uint32_t n = tav_tessal_grid_points(t);
  for (uint32_t f = 0; f < 3; ++f) {
    const input_family_defn* family = tav_cticket_family(t, kFamilies[f]);
    const simulation_family_defn* sims = t->simulation_families[kFamilies[f]];
    for (uint32_t i = 0; i < TAV_OBJECT_COUNT; ++i) {
      CsdPointer* input = family->defn[i].csd;
      if (!input) continue;
      // A family may have no simulation set; the table is then built with a null simulation, and
      // default_intent gives 0 for it.
      CsdPointer* sim = sims ? sims->defn[i].csd : nullptr;
      // The slot follows from family and object type, so skipped entries leave gaps instead of
      // shifting later ones: CMYK image is 1 * 4 + 3 = 7. Both intents are read from the CSDs as
      // the ticket holds them, not from the resolved ones passed as spaces.
      if (!extract_one(t, tav_resolve_csd(input, 0), render, tav_resolve_csd(sim, 0), alloc, user_data,
                       default_intent(input), int32_t(default_intent(sim)), n, &out[f * TAV_OBJECT_COUNT + i]))
        return false;
    }
  }
  return true;
}

bool tav_cticket_get_simulation_space_info(tav_cticket* t, tav_cs_info* info, uint32_t* intent) {
  if (!t) return false;
  if (!info || !intent) {
    TAV_ERROR(t->err, 1, 3, TESSAL_PATH, "A required output of the simulation space query is NULL");
    return false;
  }
  CsdPointer* sim = tav_resolve_csd(t->post_sim_csd, 0);
  if (!sim) {
    TAV_ERROR(t->err, 1, 3, TESSAL_PATH, "The colour ticket has no post-render simulation space");
    return false;
  }
  // Bit depth, alpha and premultiplication come from the ticket's output, while the colour format
  // passed below is the simulation CSD's own.
  const tav_space_settings settings = {t->output_bit_depth, t->output_alpha, t->output_premul};
  tav_get_cs_info(sim, &settings, cs_format(sim), info);
  *intent = t->settings.post_sim_intent;
  return true;
}

uint32_t tav_csd_get_id(void) { return 0; }

TAV_EXPORT int tav_create_simple_colorimetric_tessal_luts(void) { return 0; }
TAV_EXPORT int tav_get_data_from_source_profile(void) { return 0; }
TAV_EXPORT int tav_get_data_from_3d_lut_destination_profile(void) { return 0; }
TAV_EXPORT int tav_get_data_from_simple_destination_profile(void) { return 0; }
TAV_EXPORT int tav_sample_trc(void) { return 0; }
TAV_EXPORT int tav_exract_chromatic_adaption_matrix(void) { return 0; }
TAV_EXPORT int tav_extract_media_white_point(void) { return 0; }
TAV_EXPORT int tav_exract_rgb_matrix(void) { return 0; }
TAV_EXPORT int tav_resample_clut(void) { return 0; }
TAV_EXPORT int tav_resample_1d_lut(void) { return 0; }
TAV_EXPORT int tav_get_source_profile_lut_info(void) { return 0; }
TAV_EXPORT int tav_get_target_profile_lut_info(void) { return 0; }
TAV_EXPORT int tav_pre_build_transforms(void) { return 0; }
TAV_EXPORT int tav_pre_build_transforms_isd(void) { return 0; }

}  // extern "C"
