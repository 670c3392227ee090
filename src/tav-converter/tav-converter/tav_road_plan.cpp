// The plans of the bitmap road.
#include "tav-converter/tav-converter/tav_road_plan.h"

#include <algorithm>

#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"

namespace tav_road {

Plan plan(const Steps& s, int32_t src_stride, int32_t dst_stride, int32_t width, int32_t height, bool in_place) {
  Plan p;
  const int64_t S = src_stride, D = dst_stride;
  const int64_t stage_row = row_size(s.stage_pixel_bits, width);
  const bool strides_differ = in_place && D != S && height > 1;
  if (!s.gamma && !s.mono) {
    if (!s.op) return p;
    if (!strides_differ) {
      p.kind = Plan::kOp;
      return p;
    }
  } else {
    bool whole;
    if (!in_place) {
      whole = s.gamma && !s.mono && !s.op;
    } else if (!s.mono) {
      whole = !strides_differ;
    } else {
      // The RGB stage lies in the source's own rows (its stride is the source's, scaled by the
      // depths), and the gray rows are no longer than them.
      const int64_t ST = S * s.dst_bits / s.src_bits;
      whole = stage_row <= size_of(S) && (height == 1 || (ST == S && (D == S || (S > 0 && D > 0 && D <= S))));
    }
    if (whole) {
      p.kind = Plan::kWhole;
      p.stage_stride = s.mono ? src_stride : dst_stride;
      p.gamma_dst_stride = in_place ? src_stride : dst_stride;
      return p;
    }
  }
  p.kind = Plan::kRows;
  p.src_row = row_size(s.src_pixel_bits, width);
  p.stage_row = stage_row;
  p.copy_row = !s.gamma && in_place && (!s.mono || !s.op);
  p.row_bytes = s.gamma || p.copy_row ? p.src_row : 0;
  p.stage_bytes = s.mono && s.op ? stage_row : 0;
  p.backward = in_place && (S > 0) == (D > 0) && size_of(D) > size_of(S);
  return p;
}

namespace {

// Whether the components must park the alpha of a run in the alpha scratch.
bool alpha_rule(const ScanSteps& s, bool in_place, bool intermediate) {
  if (s.alpha_through) return true;
  if (!s.engine_alpha) return false;
  if (!in_place && (intermediate || !s.second_component)) return false;
  return s.reshapes;
}

int64_t part(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

}  // namespace

ScanPlan scan_plan(const ScanSteps& s, int32_t width, bool in_place) {
  ScanPlan p;
  if (s.planar) {
    // Every component but the last writes the intermediate planes, whose samples may be wider
    // than the destination's: a chain of two or more components always has them.
    p.intermediate = s.transform && s.second_component;
    p.alpha = s.src_chans > 0 && s.transform && alpha_rule(s, in_place, p.intermediate);
  } else if (in_place && s.src_extra_chans > 0) {
    p.intermediate = s.transform;
    p.alpha = s.src_chans > 0 && s.transform && alpha_rule(s, true, true);
  } else if (s.src_chans > 0 && s.transform) {
    p.intermediate = s.needs_buffer || (s.buffer_larger && in_place);
    p.alpha = alpha_rule(s, in_place, p.intermediate);
  }
  // Rows are cut into runs by the chunk operation; a run's pixels that change size in place
  // would be written over pixels of the runs after it, so such a chunk goes from a copy.
  p.runs = s.runs;
  const bool resized = in_place && s.src_pixel_bits != s.dst_pixel_bits;
  const bool chunked = p.intermediate || p.alpha || s.gray_preserve || (resized && s.runs);
  p.from_copy = resized && chunked;
  p.chunk = chunked ? std::min<int64_t>(width, kChunk) : width;
  if (s.planar) {
    p.inter_plane_bytes = p.intermediate ? part((p.chunk * s.max_depth + 7) / 8) : 0;
    p.inter_bytes = p.inter_plane_bytes * TAV_TC_MAX_PLANES;
  } else {
    p.inter_bytes = p.intermediate ? part((p.chunk * s.int_bits_per_pixel + 7) / 8) : 0;
  }
  p.mask_bytes = s.gray_preserve ? part(p.chunk) : 0;
  p.alpha_bytes = p.alpha ? part(p.chunk * s.max_depth / 8) : 0;
  p.copy_bytes = p.from_copy ? part((p.chunk * s.src_pixel_bits + 7) / 8) : 0;
  // In place and growing, rows and chunks go from the last, so that no chunk is written over
  // source pixels still to be read.
  p.backward = in_place && s.dst_pixel_bits > s.src_pixel_bits;
  return p;
}

const tav_TransformBlackPreserve* text_black(const tav_converter* c) {
  const tav_TransformBlackPreserve* bp = c->black_preserve_transform;
  return bp && bp->active && bp->obj_type == int32_t(TAV_OBJECT_TEXT) ? bp : nullptr;
}

const tav_transform* buffer_transform(const tav_converter* c) {
  return c->attr_mapping ? c->attr_mapping->transforms[2] : c->base_transform;
}

Steps steps_of(const tav_converter* c) {
  Steps s;
  s.gamma = c->gamma_step != nullptr;
  s.mono = c->rgb2mono_transform != nullptr;
  s.op = c->base_transform || c->attr_mapping || c->named_count > 0;
  s.src_pixel_bits = src_pixel_bits(c);
  s.stage_pixel_bits = stage_pixel_bits(c);
  s.src_bits = c->src_bits;
  s.dst_bits = c->dst_bits;
  return s;
}

ScanSteps scan_steps_of(const tav_converter* c) {
  ScanSteps s;
  // With an attribute map any of the set's four transforms may convert a run (their chains
  // differ where their simulations do): the buffers are those that every one of them needs.
  const tav_transform* const* set = c->attr_mapping ? c->attr_mapping->transforms : nullptr;
  const tav_transform* one = buffer_transform(c);
  for (int i = 0; i < (set ? 4 : 1); ++i) {
    const tav_transform* t = set ? set[i] : one;
    if (!t) continue;
    s.transform = true;
    s.needs_buffer = s.needs_buffer || t->needs_buffer;
    s.buffer_larger = s.buffer_larger || t->buffer_larger;
    s.int_bits_per_pixel = std::max<int64_t>(s.int_bits_per_pixel, t->int_bits_per_pixel);
    s.max_depth = std::max<int64_t>(s.max_depth, t->max_depth);
    s.alpha_through = s.alpha_through || t->alpha_through;
    s.engine_alpha = s.engine_alpha || (t->engine_comp != -1 && t->comps[0] && t->comps[0]->in_alpha != 0);
    s.second_component = s.second_component || t->comps[1] != nullptr;
  }
  s.reshapes = c->src_chans != c->dst_chans || c->src_bits != c->dst_bits || (c->src_bits != 8 && c->src_bits != 16) ||
               c->src_extra_chans > 0;
  s.src_chans = c->src_chans;
  s.src_extra_chans = c->src_extra_chans;
  s.gray_preserve = c->gray_preserve;
  s.runs = c->attr_mapping || c->spot_defn || c->gray_preserve || text_black(c);
  s.src_pixel_bits = src_pixel_bits(c);
  s.dst_pixel_bits = stage_pixel_bits(c);
  return s;
}

}  // namespace tav_road
