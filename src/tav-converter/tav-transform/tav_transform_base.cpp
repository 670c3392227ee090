// Base transforms: create, destroy and the five runners.
#include "tav-converter/tav-transform/tav_transform_base.h"

#include <cstring>

#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-converter/tav-transform/tav_transform_components.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

// Builds a chain of up to three components, runs it over a colour, a row or a whole bitmap, and
// takes it apart. Each runner walks the slots up to the first null one, checks that the component
// has the operation needed, and feeds each stage's output to the next. The row runners keep
// results between stages in the caller's intermediate buffer, while the colour and bitmap runners
// send every stage to the destination, where later stages work in place. A null transform converts
// nothing and counts as success. A failing stage ends the run, and whatever earlier stages wrote
// stays written.
#define BASE_PATH "tav-kv/tav-converter/tav-transform/tav-transform-base"

namespace {

// A component is called only through an operation it offers; a missing one fails the run.
template <typename Op>
bool offers(const tav_transform* t, const tav_transform_comp* c, Op op, const char* what) {
  if (op != nullptr) return true;
  // The bound keeps an unknown kind from indexing past the headline table while the error is being
  // reported.
  const char* kind = c->kind < TAV_TCT_NUM_KINDS ? tav_tct_headline_lut[c->kind] : "unknown";
  TAV_ERROR(t->err, 1, 4, BASE_PATH, "Transform component %s has no %s operation", kind, what);
  return false;
}

// The slot that follows `i` holds a component: stage i then writes the intermediate buffer.
bool followed(const tav_transform* t, int i) { return i + 1 < TAV_TRANSFORM_MAX_COMPS && t->comps[i + 1] != nullptr; }

bool intermediate_missing(const tav_transform* t, const void* intermediate) {
  // An empty chain writes nothing and a single component writes straight to the destination, so a
  // missing buffer matters only from two components on.
  if (intermediate != nullptr || t->comps[0] == nullptr || !followed(t, 0)) return false;
  TAV_ERROR(t->err, 1, 3, BASE_PATH, "Transform needs an intermediate buffer");
  return true;
}

// A planar stage's side as the caller's arrays give it, copied into a side record for each
// component call: a component never sees, so never keeps, the caller's own arrays.  Arrays the
// caller leaves out (null offsets or steps) stay out, and the component takes its defaults.
struct StageSide {
  tav_plane_table t{};
  // These record which arrays the caller gave, since a zeroed table alone could not be told from
  // real offsets of zero.
  bool planes, offsets, steps;
  StageSide(uint8_t* const* p, const int32_t* o, const int32_t* s) : planes(p), offsets(o), steps(s) {
    // The whole fixed-size table is copied, not just the planes in use, so each array a caller
    // passes must be at least as long as the table's.
    if (p) std::memcpy(t.planes, p, sizeof t.planes);
    if (o) std::memcpy(t.bit_offsets, o, sizeof t.bit_offsets);
    if (s) std::memcpy(t.pixel_steps, s, sizeof t.pixel_steps);
  }
};

// One component over planes, each side from a fresh copy.
bool convert_planes(tav_transform_comp* c, StageSide from, StageSide to, uint8_t* alpha_buffer, int32_t src_row_bytes,
                    int32_t dst_row_bytes, int32_t width, int32_t height) {
  // Both sides arrive by value, so anything the component changes in these arrays is gone after
  // the call and the next stage starts from the caller's values again.
  return c->convert_planar_bitmap(
      c, from.planes ? from.t.planes : nullptr, to.planes ? to.t.planes : nullptr, alpha_buffer,
      from.offsets ? from.t.bit_offsets : nullptr, to.offsets ? to.t.bit_offsets : nullptr, src_row_bytes,
      dst_row_bytes, from.steps ? from.t.pixel_steps : nullptr, to.steps ? to.t.pixel_steps : nullptr, width, height);
}

}  // namespace

extern "C" {

// This needs at least as many entries as a side's offset table, because StageSide copies a full
// table from it.
const int32_t tav_zero_offsets[TAV_TC_MAX_PLANES] = {};

bool tav_transform_create_base(tav_cticket* ticket, CsdPointer* src_csd, const uint8_t* src_id, uint32_t src_cs_format,
                               int32_t src_depth, uint8_t src_alpha, uint8_t src_premul, uint32_t intent,
                               CsdPointer* dst_csd, const uint8_t* dst_id, uint32_t dst_cs_format, int32_t dst_depth,
                               uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd, int32_t sim_intent,
                               uint8_t extra_hints, uint8_t reserved1, uint8_t reserved2, uint8_t borrow_lut,
                               tav_transform** out) {
  // Without a ticket there is no error record to write to, so this refusal is silent.
  if (ticket == nullptr || ticket->instance == nullptr) return false;
  if (out == nullptr) {
    TAV_ERROR(ticket->err, 1, 3, BASE_PATH, "Transform has nowhere to go");
    return false;
  }
  tav_instance* inst = ticket->instance;
  auto* t = static_cast<tav_transform*>(
      tav_memory_calloc(&inst->allocator, inst->os, ticket->err, inst->log, sizeof(tav_transform)));
  if (t == nullptr) {
    TAV_ERROR(ticket->err, 1, 1, BASE_PATH, "Transform could not be allocated");
    return false;
  }
  t->kind = TAV_TRANSFORM_KIND_BASE;
  t->num_comps = 0;
  t->engine_comp = -1;  // no colorimetric component until the builder stores one
  // The runners get no ticket and report through this pointer instead. It is borrowed, so the
  // ticket's error record must stay valid for as long as the transform is run.
  t->err = ticket->err;
  if (!tav_transform_create_components(ticket, t, src_csd, src_id, src_cs_format, src_depth, src_alpha, src_premul,
                                       intent, dst_csd, dst_id, dst_cs_format, dst_depth, dst_alpha, dst_premul,
                                       sim_csd, sim_intent, extra_hints, reserved1, reserved2, borrow_lut)) {
    // The builder may have stored some components before it failed; this releases those along with
    // the record, and *out is left as it was.
    tav_transform_destroy(ticket, t);
    return false;
  }
  *out = t;
  return true;
}

void tav_transform_destroy(tav_cticket* ticket, tav_transform* transform) {
  if (transform == nullptr || ticket == nullptr || ticket->instance == nullptr) return;
  tav_instance* inst = ticket->instance;
  // Every slot is visited, without relying on num_comps or stopping at a gap, so a half-built
  // chain is released too.
  for (tav_transform_comp* c : transform->comps)
    if (c != nullptr && c->destroy != nullptr) c->destroy(inst, c);
  // Should the block stay allocated because it could not be freed, its slots no longer point at
  // destroyed components.
  std::memset(transform->comps, 0, sizeof transform->comps);
  tav_memory_free(&inst->allocator, inst->os, ticket->err, inst->log, transform);
}

bool tav_transform_color(const tav_transform* t, tbc_color* in, tbc_color* out) {
  if (t == nullptr) return true;
  for (int i = 0; i < TAV_TRANSFORM_MAX_COMPS && t->comps[i] != nullptr; ++i) {
    tav_transform_comp* c = t->comps[i];
    if (!offers(t, c, c->convert_color, "colour")) return false;
    // Only the first stage reads `in`; later ones read and overwrite `out`, so `in` is not handed
    // to them.
    if (!c->convert_color(c, i == 0 ? in : out, out)) return false;
  }
  return true;
}

bool tav_transform_base_pixseq_buffer(const tav_transform* t, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                                      int32_t dst_bit_offset, uint8_t* int_buffer, int32_t int_bit_offset,
                                      uint8_t* alpha_buffer, int32_t pixel_count) {
  if (t == nullptr) return true;
  // Checked before the first stage, so a chain that cannot finish leaves the buffers untouched.
  if (intermediate_missing(t, int_buffer)) return false;
  // The offset is replaced along with the pointer, because the one passed in belonged to the
  // absent destination.
  if (dst == nullptr) dst = src, dst_bit_offset = src_bit_offset;
  uint8_t* from = src;
  int32_t from_offset = src_bit_offset;
  for (int i = 0; i < TAV_TRANSFORM_MAX_COMPS && t->comps[i] != nullptr; ++i) {
    tav_transform_comp* c = t->comps[i];
    if (!offers(t, c, c->convert_pixseq_bitmap, "pixel-interleaved bitmap")) return false;
    // With three components the row goes from source to intermediate, is converted in place there,
    // and then goes to the destination. The intermediate buffer must therefore hold the widest
    // encoding that passes through it.
    const bool middle = followed(t, i);
    uint8_t* to = middle ? int_buffer : dst;
    const int32_t to_offset = middle ? int_bit_offset : dst_bit_offset;
    // A row is passed as a bitmap of height 1, so there is no second row for the strides of 1 to
    // lead to. The same alpha buffer goes to every stage.
    if (!c->convert_pixseq_bitmap(c, from, from_offset, to, to_offset, alpha_buffer, 1, 1, pixel_count, 1))
      return false;
    from = to;
    from_offset = to_offset;
  }
  return true;
}

bool tav_transform_base_planar_buffer(const tav_transform* t, uint8_t* const* src_planes,
                                      const int32_t* src_bit_offsets, const int32_t* src_strides,
                                      uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                      const int32_t* dst_strides, uint8_t* const* int_planes,
                                      const int32_t* int_bit_offsets, const int32_t* int_strides, uint8_t* alpha_buffer,
                                      int32_t pixel_count) {
  if (t == nullptr) return true;
  if (intermediate_missing(t, int_planes)) return false;
  // Without source offsets the row starts on a byte on both sides.
  if (src_bit_offsets == nullptr) src_bit_offsets = dst_bit_offsets = tav_zero_offsets;
  // The source arrays are copied once here; after each stage this side is replaced by the one just
  // written.
  StageSide from(src_planes, src_bit_offsets, src_strides);
  for (int i = 0; i < TAV_TRANSFORM_MAX_COMPS && t->comps[i] != nullptr; ++i) {
    tav_transform_comp* c = t->comps[i];
    if (!offers(t, c, c->convert_planar_bitmap, "planar bitmap")) return false;
    // Planes, offsets and steps are chosen together, so the intermediate's layout is never mixed
    // with the destination's. With two components, the first writes int_planes and the second
    // reads them and writes dst_planes.
    const StageSide to = followed(t, i) ? StageSide(int_planes, int_bit_offsets, int_strides)
                                        : StageSide(dst_planes, dst_bit_offsets, dst_strides);
    if (!convert_planes(c, from, to, alpha_buffer, 1, 1, pixel_count, 1)) return false;
    from = to;
  }
  return true;
}

bool tav_transform_base_pixseq_bitmap(const tav_transform* t, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                      int32_t dst_row_bytes, int32_t width, int32_t height) {
  if (t == nullptr) return true;
  // Only the pointer falls back to the source; dst_row_bytes still sets the stride of the result,
  // so an in-place caller must pass it too.
  if (dst == nullptr) dst = src;
  uint8_t* from = src;
  int32_t from_row_bytes = src_row_bytes;
  for (int i = 0; i < TAV_TRANSFORM_MAX_COMPS && t->comps[i] != nullptr; ++i) {
    tav_transform_comp* c = t->comps[i];
    if (!offers(t, c, c->convert_pixseq_bitmap, "pixel-interleaved bitmap")) return false;
    // There is no intermediate buffer here, so the destination rows must have room for the output
    // of every stage, not just the last. No alpha buffer is passed either.
    if (!c->convert_pixseq_bitmap(c, from, 0, dst, 0, nullptr, from_row_bytes, dst_row_bytes, width, height))
      return false;
    from = dst;
    // Later stages read what was written to the destination. With source rows of 300 bytes and
    // destination rows of 400, the first stage steps 300 in and 400 out, the following ones 400 on
    // both sides.
    from_row_bytes = dst_row_bytes;
  }
  return true;
}

bool tav_transform_base_planar_bitmap(const tav_transform* t, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                      int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_strides,
                                      const int32_t* dst_strides, int32_t width, int32_t height) {
  // Null offsets on both sides leave each component to its own defaults.
  return tav_transform_base_planar_bitmap_at(t, src_planes, nullptr, dst_planes, nullptr, src_row_bytes, dst_row_bytes,
                                             src_strides, dst_strides, width, height);
}

bool tav_transform_base_planar_bitmap_at(const tav_transform* t, uint8_t* const* src_planes,
                                         const int32_t* src_bit_offsets, uint8_t* const* dst_planes,
                                         const int32_t* dst_bit_offsets, int32_t src_row_bytes, int32_t dst_row_bytes,
                                         const int32_t* src_strides, const int32_t* dst_strides, int32_t width,
                                         int32_t height) {
  if (t == nullptr) return true;
  // The source's bit offsets come with its planes, but the destination strides and row bytes
  // remain the caller's.
  if (dst_planes == nullptr) dst_planes = src_planes, dst_bit_offsets = src_bit_offsets;
  StageSide from(src_planes, src_bit_offsets, src_strides);
  // One side serves the whole loop, since every stage writes to the destination; convert_planes
  // copies it afresh for each call.
  const StageSide to(dst_planes, dst_bit_offsets, dst_strides);
  int32_t from_row_bytes = src_row_bytes;
  for (int i = 0; i < TAV_TRANSFORM_MAX_COMPS && t->comps[i] != nullptr; ++i) {
    tav_transform_comp* c = t->comps[i];
    if (!offers(t, c, c->convert_planar_bitmap, "planar bitmap")) return false;
    if (!convert_planes(c, from, to, nullptr, from_row_bytes, dst_row_bytes, width, height)) return false;
    from = to;
    from_row_bytes = dst_row_bytes;
  }
  return true;
}

bool tav_transform_set_int_buffer_size(tav_transform* t, const CsdPointer* src_csd, int32_t src_depth,
                                       uint8_t src_alpha, const CsdPointer* dst_csd, int32_t dst_depth,
                                       uint8_t dst_alpha, int32_t* src_channels, int32_t* dst_channels) {
  // Negative depths are refused because the results are stored unsigned, where they would turn
  // into huge sizes.
  if (t == nullptr || src_csd == nullptr || src_csd->cp_Csd == nullptr || dst_csd == nullptr ||
      dst_csd->cp_Csd == nullptr || src_depth < 0 || dst_depth < 0)
    return false;
  const int32_t sc = src_csd->cp_Csd->csd_NumBaseChans + src_csd->cp_Csd->csd_NumNamedChans + (src_alpha ? 1 : 0);
  const int32_t dc = dst_csd->cp_Csd->csd_NumBaseChans + dst_csd->cp_Csd->csd_NumNamedChans + (dst_alpha ? 1 : 0);
  // Widening before the multiplication keeps a large depth from overflowing 32 bits ahead of the
  // comparison.
  const int64_t sbits = int64_t{src_depth} * sc, dbits = int64_t{dst_depth} * dc;
  // The two maxima may come from different sides: 16 bits with 1 channel against 8 bits with 4
  // gives 32 bits a pixel from the second and a max_depth of 16 from the first. Both fields are
  // overwritten and cover only the two ends, so a larger encoding between stages has to be taken
  // into account after this call.
  t->int_bits_per_pixel = static_cast<uint32_t>(sbits > dbits ? sbits : dbits);
  t->max_depth = static_cast<uint32_t>(src_depth > dst_depth ? src_depth : dst_depth);
  if (src_channels != nullptr) *src_channels = sc;
  if (dst_channels != nullptr) *dst_channels = dc;
  return true;
}

}  // extern "C"
