// The component chain builder.
//
// Each builder first plans its chain: the stages with the encoding each reads and writes,
// and the buffer fields its branch asks for.  One finishing step then places the alpha and
// premultiply steps at the ends of the chain, widens the buffer fields until every stage fits
// what it writes into, and creates the components in order.  A creation that fails destroys
// the components made before it, so a failed chain leaves the transform empty.
#include "tav-converter/tav-transform/tav_transform_components.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav-nc/tav_nc_component.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_cieluts.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

#define COMPONENTS_PATH "tav-kv/tav-converter/tav-transform/tav-transform-create-components"

namespace {

constexpr uint32_t kSigWtpt = 0x77747074u;  // 'wtpt'
// A call that answers this status counts as having no value, and the white point search moves on
// to its next source. Another non-zero status ends the search with false.
constexpr uint32_t kStatusNotPresent = 1160;
constexpr uint32_t kPrivateWhiteVersion = 0x0104FFFFu;  // later versions carry the white point
// An XYZ pixel between stages therefore takes 16 x 3 = 48 bits, or 64 with alpha. That is wider
// than an 8-bit RGB or CMYK row, so the builders then ask for a larger buffer.
constexpr int32_t kEngineXyzDepth = 16;                 // the engine takes XYZ at 16 bits only
// XYZ legs.  Where an analytical stage reads XYZ that the engine or a CIE LUT stage wrote, the
// XYZ is relative to D50.  The analytical stage reads at most 1.0 a channel (full-scale codes,
// and half-scale codes of 1.0 or more), so XYZ relative to a white with a component above 1.0
// (the D65 of every RGB space and of many display profiles) would lose its blue; adapting
// through D50 instead is the same conversion, since Bradford adaptations compose.  The legs
// into the engine keep the white of the profile concerned, which the engine reads up to 2.0.

bool is_profile(const CsdPointer* c) { return c->cp_Csd->csd_Type <= TAV_CSD_TYPE_PROFILE_BUFFER; }
// Both formats meet the engine at 16 bits whatever the row depth: an 8-bit Lab side is raised to
// 16 bits, while an 8-bit RGB side stays at 8.
bool lab_or_xyz(uint32_t f) { return f == TAV_CS_FORMAT_LAB || f == TAV_CS_FORMAT_XYZ; }
// Colour channels only. Alpha is added apart, by derive() for the two rows and by fit_buffers()
// for what a stage writes, so counting it here would count it twice.
uint32_t chans(const CsdPointer* c) { return c->cp_Csd->csd_NumBaseChans + c->cp_Csd->csd_NumNamedChans; }

// ---- the plan --------------------------------------------------------------------------

enum class Kind { kNChannel, kNonColorimetric, kAnalytical, kColorimetric, kCieLut };

// One side of a stage: depth in bits and alpha mode.
struct Enc {
  int32_t depth = 8;
  uint8_t alpha = 0;
  uint8_t premul = 0;
};

// A planned stage owns nothing. Its CSD and body pointers are borrowed and are read when finish()
// creates the component, so whatever they point at must live until finish() returns.
struct Stage {
  Kind kind = Kind::kNChannel;
  Enc in, out;
  // fit_buffers() reads this only for stages that another stage follows, so a stage that stands
  // alone may leave it at 0.
  int32_t out_samples = 0;  // colour samples a pixel written, alpha not counted
  // n-channel: colour channels; non-colorimetric: TNC formats
  int32_t channels = 0;
  int32_t src_format = 0, dst_format = 0;
  // analytical: a body or none (then the device format) a side, with the half-scale request
  const tav_an_cs* src_cs = nullptr;
  const tav_an_cs* dst_cs = nullptr;
  int32_t src_device = 0, dst_device = 0;
  // Half scale puts 1.0 at half of the code range, which leaves room for XYZ above 1.0. The stage
  // that writes XYZ and the one that reads it must agree on the scale, or the values come out
  // wrong by a factor of two.
  uint8_t src_half = 0, dst_half = 0;
  // colorimetric
  CsdPointer* src_csd = nullptr;
  CsdPointer* dst_csd = nullptr;
  const uint8_t* src_id = nullptr;
  const uint8_t* dst_id = nullptr;
  uint32_t in_format = 0, out_format = 0;
  // The engine component receives the address of the ticket's slot rather than its content; null
  // means that no slot is offered for this stage.
  void** illum_slot = nullptr;
  // CIE LUT
  float white[3] = {0, 0, 0};
  uint8_t pcs = 0;
};

// Private copies of the in-built XYZ D50 CSDs, destroyed with the builder's frame.
struct Copies {
  // Holds copies because a builder writes another white point into them; the in-built CSDs are
  // shared objects, and changing those would alter every later chain that uses D50.
  tav_instance* inst;
  TER_Instance* err;
  CsdPointer* profile = nullptr;     // of tav_csd_pointer_xyz_d50
  CsdPointer* analytical = nullptr;  // of tav_analytical_csd_pointer_xyz_d50
  Copies(tav_instance* i, TER_Instance* e) : inst(i), err(e) {}
  // Runs on each way out of the builder, early failures included. Stages point into these copies,
  // so the holder has to be declared in the same function that calls finish() and before that
  // call. A copy that was never made is passed on as null.
  ~Copies() {
    tav_csd_destroy(inst, &inst->allocator, err, profile);
    tav_csd_destroy(inst, &inst->allocator, err, analytical);
  }
  // Two holders of the same pointers would destroy each CSD twice.
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
};

// What every builder works from.
struct Chain {
  tav_cticket* ticket = nullptr;
  tav_instance* inst = nullptr;
  TER_Instance* err = nullptr;
  tav_transform* t = nullptr;
  CsdPointer* src = nullptr;
  const uint8_t* src_id = nullptr;
  uint32_t sf = 0;
  Enc s;
  uint32_t intent = 0;
  CsdPointer* dst = nullptr;
  const uint8_t* dst_id = nullptr;
  uint32_t tf = 0;
  Enc d;
  CsdPointer* sim = nullptr;
  int32_t sim_intent = 0;
  uint8_t extra_hints = 0, reserved1 = 0, reserved2 = 0, borrow_lut = 0;
  void** illum_slot = nullptr;

  // These four are worked out once by derive() from the source and target. They describe the
  // caller's rows, not what passes between stages.
  uint32_t sch = 0, tch = 0;         // channels, alpha included
  uint32_t in_bpp = 0, out_bpp = 0;  // bits a pixel of the two rows

  // add() does not test the bound, so a builder may plan no more stages than this array holds;
  // place_premultiply() does its own test before it adds one. The array never moves, so a
  // reference to one stage stays good while others are added.
  Stage stage[TAV_TRANSFORM_MAX_COMPS];
  int n = 0;
  // Read by fit_buffers(), so a builder has to set it before it calls finish().
  bool alpha_through_always = false;  // the branch carries the alpha around whatever its length

  // Sets the starting values for a chain without intermediate: the buffer is as wide as the wider
  // row. For 8-bit RGB with alpha to 16-bit CMYK, in_bpp is 8 x 4 = 32, out_bpp is 16 x 4 = 64,
  // and int_bits_per_pixel starts at 64. A negative depth counts as 0, so the unsigned product
  // cannot wrap to a huge width.
  void derive() {
    sch = chans(src) + (s.alpha ? 1 : 0);
    tch = chans(dst) + (d.alpha ? 1 : 0);
    in_bpp = static_cast<uint32_t>(std::max(s.depth, 0)) * sch;
    out_bpp = static_cast<uint32_t>(std::max(d.depth, 0)) * tch;
    t->engine_comp = -1;
    t->int_bits_per_pixel = std::max(in_bpp, out_bpp);
    t->max_depth = static_cast<uint32_t>(std::max({s.depth, d.depth, 0}));
  }
  // The alpha counted is the source's, because stages before the last carry the source alpha along
  // even when the target has none.
  uint32_t xyz_bpp(int32_t depth) const { return static_cast<uint32_t>(depth) * (3u + (s.alpha ? 1u : 0u)); }
  // The buffer fields of a branch with intermediate bits a pixel x.
  void rule(uint32_t x, bool condition, uint32_t max_depth) {
    // When x is wider than both rows, neither row's memory can hold an intermediate pixel, so the
    // larger buffer is needed whatever the condition says. For 8-bit RGB to 8-bit RGB through
    // 16-bit XYZ, both rows take 24 bits and x is 48, so both flags are set. The condition covers
    // the narrower cases that a branch knows about.
    if (std::max(in_bpp, out_bpp) < x) {
      t->buffer_larger = 1;
      t->needs_buffer = 1;
    } else if (condition) {
      t->needs_buffer = 1;
    }
    t->has_intermediate = 1;
    t->int_bits_per_pixel = x;
    t->max_depth = max_depth;
  }
  // The order of the calls is the order in which the stages run. Alpha modes stay at 0 here, since
  // place_alpha() can fill them in only when the final length of the chain is known.
  Stage& add(Kind k, int32_t in_depth, int32_t out_depth, int32_t out_samples) {
    Stage& st = stage[n++];
    st = Stage{};
    st.kind = k;
    st.in.depth = in_depth;
    st.out.depth = out_depth;
    st.out_samples = out_samples;
    return st;
  }
  Stage& nchannel(int32_t channels, int32_t in_depth, int32_t out_depth) {
    Stage& st = add(Kind::kNChannel, in_depth, out_depth, channels);
    st.channels = channels;
    return st;
  }
  Stage& analytical(const tav_an_cs* src_cs, int32_t src_device, int32_t in_depth, uint8_t src_half,
                    const tav_an_cs* dst_cs, int32_t dst_device, int32_t out_depth, uint8_t dst_half) {
    int32_t samples = 3;
    // A target body always counts as three samples. Without one the device format decides: 4 for
    // the CMYK orders, 1 for gray or black, 0 for none and 3 for the rest. Too low a count here
    // would make fit_buffers() size the intermediate too small.
    if (dst_cs == nullptr)
      samples = dst_device == TNC_CMYK || dst_device == TNC_YMCK ? 4
                : dst_device == TNC_GRAY || dst_device == TNC_K  ? 1
                : dst_device == TNC_NONE                         ? 0
                                                                 : 3;
    Stage& st = add(Kind::kAnalytical, in_depth, out_depth, samples);
    st.src_cs = src_cs;
    st.src_device = src_device;
    st.src_half = src_half;
    st.dst_cs = dst_cs;
    st.dst_device = dst_device;
    st.dst_half = dst_half;
    return st;
  }
  // An engine stage: `slot` is the ticket's illuminant profile slot, or none.
  Stage& colorimetric(CsdPointer* from, const uint8_t* from_id, CsdPointer* to, const uint8_t* to_id,
                      uint32_t in_format, uint32_t out_format, int32_t in_depth, int32_t out_depth, void** slot) {
    // The output samples come from the CSD converted to, so an engine stage into XYZ counts the
    // channels of the XYZ CSD and not those of the final target.
    Stage& st = add(Kind::kColorimetric, in_depth, out_depth, static_cast<int32_t>(chans(to)));
    st.src_csd = from;
    st.src_id = from_id;
    st.dst_csd = to;
    st.dst_id = to_id;
    st.in_format = in_format;
    st.out_format = out_format;
    st.illum_slot = slot;
    return st;
  }
};

// ---- finishing -------------------------------------------------------------------------

// Where the engine would stand at an end of a chain of several stages that must divide the
// alpha out or multiply it in, an n-channel stage beside it does that instead: the engine
// component takes and gives premultiplied pixels alike.
void place_premultiply(Chain& c) {
  // A stage that stands alone reads and writes the caller's alpha modes itself, so it needs no
  // helper beside it.
  if (c.n < 2) return;
  if (c.s.alpha && c.s.premul && c.stage[0].kind == Kind::kColorimetric && c.n < TAV_TRANSFORM_MAX_COMPS) {
    // The shift runs from the end toward the front so that no stage is overwritten before it has
    // been moved.
    for (int i = c.n; i > 0; --i) c.stage[i] = c.stage[i - 1];
    c.stage[0] = Stage{};
    c.stage[0].kind = Kind::kNChannel;
    c.stage[0].channels = c.stage[0].out_samples = static_cast<int32_t>(chans(c.src));
    // After the shift the engine stage is stage 1. The new stage works at that stage's input depth
    // on both sides, so it changes only the premultiplication; place_alpha() later marks its input
    // premultiplied and its output not.
    c.stage[0].in.depth = c.stage[0].out.depth = c.stage[1].in.depth;
    ++c.n;
  }
  // Taken after a possible insertion at the front, which moves the last index. The reference still
  // names the engine stage after the append below, because the new stage goes into the next slot,
  // and its output depth is read through it.
  const Stage& last = c.stage[c.n - 1];
  if (c.d.alpha && c.d.premul && last.kind == Kind::kColorimetric && c.n < TAV_TRANSFORM_MAX_COMPS) {
    Stage& st = c.stage[c.n++];
    st = Stage{};
    st.kind = Kind::kNChannel;
    st.channels = st.out_samples = static_cast<int32_t>(chans(c.dst));
    st.in.depth = st.out.depth = last.out.depth;
  }
}

// Alpha: the source's through the chain, the target's out of the last stage.  Premultiplied:
// one stage alone converts as asked; in a longer chain only the first stage reads and only
// the last writes premultiplied values.
void place_alpha(Chain& c) {
  for (int i = 0; i < c.n; ++i) {
    Stage& st = c.stage[i];
    // For a three-stage chain from premultiplied RGBA to premultiplied RGBA, stage 0 reads
    // premultiplied and writes plain values, stage 1 is plain on both sides, and stage 2 reads
    // plain and writes premultiplied. Neighbours thus agree on the mode, and colour maths in the
    // middle never sees values scaled by alpha.
    const bool last = i == c.n - 1;
    st.in.alpha = c.s.alpha;
    st.in.premul = i == 0 ? c.s.premul : 0;
    st.out.alpha = last ? c.d.alpha : c.s.alpha;
    st.out.premul = last ? c.d.premul : 0;
    if (!st.in.alpha) st.in.premul = 0;
  }
}

// Every stage but the last writes into the intermediate buffer or the destination: both must
// hold the widest such output.  The planar road lays an intermediate pixel out with one slot a
// sample as wide as the widest side of the engine stage (of the second stage in a chain
// without one), so the buffer also holds that many slots.
void fit_buffers(Chain& c) {
  // Works as a floor under the builder's own figures: the fields are raised where a planned stage
  // needs more and are never lowered. It must follow place_alpha(), since the alpha of each output
  // adds one sample to its width.
  tav_transform* t = c.t;
  uint32_t widest = 0, samples = 0, depth = t->max_depth;
  int slot_stage = c.n > 1 ? 1 : -1;
  for (int i = 0; i < c.n; ++i) {
    const Stage& st = c.stage[i];
    depth = std::max({depth, static_cast<uint32_t>(st.in.depth), static_cast<uint32_t>(st.out.depth)});
    if (st.kind == Kind::kColorimetric) slot_stage = i;
    // The last stage writes the destination, whose width is already known as out_bpp, so its
    // output does not count toward the intermediate.
    if (i == c.n - 1) continue;
    const uint32_t n = static_cast<uint32_t>(st.out_samples + (st.out.alpha ? 1 : 0));
    widest = std::max(widest, static_cast<uint32_t>(st.out.depth) * n);
    samples = std::max(samples, n);
  }
  // Slots can need more than the widest output. For 4-bit CMYK to a 16-bit RGB profile, stage 0
  // writes 4 samples of 8 bits, 32 bits in all, but the engine stage goes from 8 to 16 bits. Four
  // slots of 16 bits make 64, more than the 48 bits that the builder's rule gave.
  uint32_t slot = 0;
  if (slot_stage >= 0)
    slot = static_cast<uint32_t>(std::max(c.stage[slot_stage].in.depth, c.stage[slot_stage].out.depth));
  t->max_depth = depth;
  // Both row widths stay in the maximum, so the intermediate is never narrower than a row of the
  // source or the target.
  t->int_bits_per_pixel = std::max({t->int_bits_per_pixel, widest, samples * slot, c.in_bpp, c.out_bpp});
  if (c.n > 1) t->has_intermediate = 1;
  // A destination narrower than the widest intermediate pixel cannot serve as working space, even
  // when the source row is wide enough.
  if (widest > c.out_bpp) t->needs_buffer = 1;
  if (widest > std::max(c.in_bpp, c.out_bpp)) t->buffer_larger = 1;
  // Other chains leave the field as they found it. The flag takes the value of the source alpha,
  // so a chain without source alpha gets 0.
  if (c.n == TAV_TRANSFORM_MAX_COMPS || (c.alpha_through_always && c.n > 1)) t->alpha_through = c.s.alpha;
}

// Turns one planned stage into a component. The typed creators hand back their own record, whose
// head is the common component that the transform stores; `out` is left alone when such a creator
// fails.
bool create_stage(Chain& c, const Stage& st, tav_transform_comp** out) {
  tav_instance* inst = c.inst;
  TER_Instance* err = c.err;
  switch (st.kind) {
    case Kind::kNChannel:
      return tav_transform_comp_nchannel_create(inst, st.channels, st.in.depth, st.in.alpha, st.in.premul, st.out.depth,
                                                st.out.alpha, st.out.premul, err, out);
    case Kind::kNonColorimetric:
      return tav_transform_comp_noncolorimetric_create(inst, st.src_format, st.in.depth, st.in.alpha, st.in.premul,
                                                       st.dst_format, st.out.depth, st.out.alpha, st.out.premul, err,
                                                       out);
    case Kind::kAnalytical: {
      tav_transform_comp_analytical* a = nullptr;
      if (!tav_transform_comp_analytical_create(inst, st.src_cs, st.src_device, st.in.depth, st.src_half, st.in.alpha,
                                                st.in.premul, st.dst_cs, st.dst_device, st.out.depth, st.dst_half,
                                                st.out.alpha, st.out.premul, err, &a))
        return false;
      *out = &a->head;
      return true;
    }
    case Kind::kCieLut: {
      tav_transform_comp_cieluts* l = nullptr;
      // The family and the tables come from the chain's source and not from the stage, which holds
      // because only build_cielut() plans this kind, and it runs for CIE LUT sources.
      const Csd* d = c.src->cp_Csd;
      if (!tav_transform_comp_cieluts_create(
              inst, static_cast<int32_t>(d->csd_CieLutsFamily), c.src->Icp_CieLutsPointer, st.in.depth, st.in.alpha,
              st.in.premul, st.white[0], st.white[1], st.white[2], st.out.depth, st.pcs, c.borrow_lut, err, &l))
        return false;
      *out = &l->head;
      return true;
    }
    case Kind::kColorimetric: {
      // The engine component carries one alpha mode on both sides; the finishing step gives
      // it premultiplied pixels only when it stands alone.
      const tav_cticket_settings& k = tav_cticket_build_settings(c.ticket);
      // The simulation, its intent and the ticket's settings reach the engine here and nowhere
      // else, so a simulation takes effect only in a chain that has an engine stage.
      return tav_transform_comp_colorimetric_create(
          inst, st.src_csd, st.src_id, st.dst_csd, st.dst_id, st.in_format, k.luminance, st.out_format,
          static_cast<uint32_t>(st.in.depth), static_cast<uint32_t>(st.out.depth), c.intent, c.sim, c.sim_intent,
          st.in.alpha, st.in.premul, k.xform_quality, k.xform_performance, c.extra_hints, c.reserved1, c.reserved2,
          st.illum_slot, err, static_cast<int32_t>(k.lamp_group), k.use_white, k.white, k.temp,
          c.ticket->profile_plugins, out);
    }
  }
  return false;
}

// Walks every slot and not just the first num_comps. With the count back at 0, usable() accepts
// the transform again. The buffer fields keep their planned values, and derive() starts most of
// the sizing afresh on a new attempt.
void undo(Chain& c) {
  tav_transform* t = c.t;
  for (tav_transform_comp*& comp : t->comps) {
    if (comp != nullptr && comp->destroy != nullptr) comp->destroy(c.inst, comp);
    comp = nullptr;
  }
  t->num_comps = 0;
  t->engine_comp = -1;
}

bool finish(Chain& c) {
  // The order of these three matters. The premultiply steps change the length of the chain and its
  // ends, the alpha modes depend on which stage is last, and the buffer widths depend on the alpha
  // modes.
  place_premultiply(c);
  place_alpha(c);
  fit_buffers(c);
  tav_transform* t = c.t;
  for (int i = 0; i < c.n; ++i) {
    tav_transform_comp* comp = nullptr;
    if (!create_stage(c, c.stage[i], &comp)) {
      undo(c);
      return false;
    }
    // The count grows only after a creation that worked, so the filled slots are always the first
    // num_comps ones and the runners, which stop at the first empty slot, see the whole chain.
    t->comps[t->num_comps] = comp;
    // Recorded from the kind of the created component, with the index it has after any premultiply
    // stage was put in front: an engine stage planned first ends up at index 1 then.
    if (comp->kind == TAV_TCT_COLORIMETRIC) t->engine_comp = t->num_comps;
    ++t->num_comps;
  }
  return true;
}

// ---- private XYZ copies ------------------------------------------------------------------

bool copy_builtin(Chain& c, CsdPointer* builtin, CsdPointer** out, const char* message) {
  // A call that reports success but gives no CSD is treated as a failure too, so callers may
  // dereference the copy after a true answer.
  if (tav_csd_copy(c.inst, &c.inst->allocator, c.err, 1, builtin, out) && *out != nullptr) return true;
  TAV_ERROR(c.err, 1, 1, COMPONENTS_PATH, "%s", message);
  return false;
}

// Two ways to fail: the validation itself could not run, where no message is added here, or it ran
// and found the copy invalid.
bool validate_copy(Chain& c, CsdPointer* copy) {
  uint8_t valid = 0;
  if (!tav_validate_csd(c.inst, copy, c.err, &valid)) return false;
  if (valid) return true;
  TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Copy of in-built XYZ CSD is not valid.");
  return false;
}

// `w` takes the white as X, Y, Z in that order, the order in which set_white() and the analytical
// body take it.
bool white_of(Chain& c, CsdPointer* profile, float w[3]) {
  if (tav_get_colorimetric_csd_white_point(c.inst, profile, &w[0], &w[1], &w[2])) return true;
  TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Could not get whitepoint of Colorimetric CSD.");
  return false;
}

// Works only on a copy whose profile bytes the library owns. The written flag is tested as well as
// the answer, so a chain is never built on a copy that kept its old white.
bool set_white(Chain& c, CsdPointer* copy, const float w[3]) {
  uint8_t written = 0;
  if (tav_colorimetric_csd_white_point_set(c.inst, copy, &written, w[0], w[1], w[2]) && written) return true;
  TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Could not set whitepoint of Colorimetric CSD.");
  return false;
}

// Both copies with the white point of `white_from`: the analytical one validated first, the
// profile one after its white is written.
bool xyz_pair(Chain& c, Copies& k, CsdPointer* white_from) {
  const char* no_copy = "Could not allocate memory to copy destination CSD.";
  float w[3];
  // The tests run left to right and stop at the first failure. What was copied until then belongs
  // to `k`, so returning false here leaks nothing.
  if (!copy_builtin(c, &tav_csd_pointer_xyz_d50, &k.profile, no_copy) ||
      !copy_builtin(c, &tav_analytical_csd_pointer_xyz_d50, &k.analytical, no_copy) ||
      !validate_copy(c, k.analytical) || !white_of(c, white_from, w) || !set_white(c, k.profile, w))
    return false;
  // The analytical stage writes XYZ relative to this white and the engine reads it relative to the
  // profile's white. Were the two to differ, the neutral axis would shift between the stages.
  std::memcpy(k.analytical->cp_Csd->csd_AnalyticalCs.white, w, sizeof w);
  return validate_copy(c, k.profile);
}

const tav_an_cs* body(const CsdPointer* c) { return &c->cp_Csd->csd_AnalyticalCs; }
int32_t tnc_format(const CsdPointer* c) { return static_cast<int32_t>(c->cp_Csd->csd_TncFormat); }

// The tail after an engine stage that gives `e` bits: XYZ targets through the analytical XYZ
// space (half scale to full scale), others through an n-channel stage when depth or alpha
// mode differ.
void engine_tail(Chain& c, int32_t e, bool premul_differs) {
  // An XYZ target needs this stage even when its depth is already 16, because the engine's
  // half-scale values have to become full scale. For other targets the engine stage may stay last:
  // with 8 engine bits, an 8-bit target and equal alpha modes nothing is added, while a 12-bit
  // target, served at 16 engine bits, gets a 16 to 12 stage.
  if (c.tf == TAV_CS_FORMAT_XYZ) {
    c.analytical(&tav_analytical_xyz_d50, 0, e, 1, &tav_analytical_xyz_d50, 0, c.d.depth, 0);
  } else if (c.d.depth != e || c.s.alpha != c.d.alpha || premul_differs) {
    c.nchannel(static_cast<int32_t>(chans(c.dst)), e, c.d.depth);
  }
}

// The engine writes 8 or 16 bits only, so other target depths are rounded to one of them and
// engine_tail() makes up the difference: 4 bits give 8, and 12 or 32 bits give 16.
int32_t engine_depth_for(const Chain& c) { return lab_or_xyz(c.tf) || c.d.depth > 8 ? 16 : 8; }

}  // namespace

extern "C" {

// ---- white points --------------------------------------------------------------------------

bool tav_get_colorimetric_csd_white_point(tav_instance* inst, CsdPointer* csd, float* x, float* y, float* z) {
  // Tries three places in turn: the private information, the white point tag, then the illuminant
  // of the profile information. The outs are written only on success, and once the profile is open
  // each way out closes it.
  if (inst == nullptr || csd == nullptr || csd->cp_Csd == nullptr || x == nullptr || y == nullptr || z == nullptr)
    return false;
  kcsProfileDescriptor desc;
  std::memset(&desc, 0, sizeof desc);
  if (!tav_kcs_profile_descriptor_initialise(csd, &desc)) return false;
  void* h = nullptr;
  if (inst->kv.open_profile(inst, &desc, &h, 1) != 0) return false;
  int32_t v[3] = {0, 0, 0};
  bool found = false;
  uint32_t priv[64];
  std::memset(priv, 0, sizeof priv);
  unsigned int size = sizeof priv;
  kcsStatus s = inst->kv.get_private_info(inst, h, priv, &size);
  // A record of another size is not an error. It is simply not read, because the white sits in its
  // last three words, 61 to 63, and would not be complete in a shorter one.
  if (s == 0 && size == sizeof priv) {
    if (priv[1] > kPrivateWhiteVersion) {
      std::memcpy(v, &priv[61], sizeof v);
      found = true;
    }
  } else if (s != 0 && s != kStatusNotPresent) {
    inst->kv.close_profile(inst, h);
    return false;
  }
  if (!found) {
    // An ICC XYZ tag with one value is 20 bytes: a 4-byte type, 4 reserved bytes and three 4-byte
    // numbers, which is why the copy starts at byte 8. A tag of another size is passed over and
    // the search goes on.
    uint8_t tag[20];
    std::memset(tag, 0, sizeof tag);
    size = sizeof tag;
    s = inst->kv.get_profile_tag(inst, h, tag, kSigWtpt, &size);
    if (s == 0 && size == sizeof tag) {
      std::memcpy(v, tag + 8, sizeof v);
      found = true;
    } else if (s != 0 && s != kStatusNotPresent) {
      inst->kv.close_profile(inst, h);
      return false;
    }
  }
  if (!found) {
    kcsProfileInfo info;
    std::memset(&info, 0, sizeof info);
    if (inst->kv.get_profile_info(inst, h, &info) != 0) {
      inst->kv.close_profile(inst, h);
      return false;
    }
    // The last resort has no further fallback, so a failure to read the profile information above
    // fails the whole call.
    std::memcpy(v, info.illuminant, sizeof v);
  }
  *x = static_cast<float>(v[0]) / 65536.0f;
  *y = static_cast<float>(v[1]) / 65536.0f;
  *z = static_cast<float>(v[2]) / 65536.0f;
  // The values just written are 16.16 fixed point divided by 65536: 63190 gives about 0.9642, the
  // X of D50.
  inst->kv.close_profile(inst, h);
  return true;
}

// Changes the profile bytes in place, so it accepts only an in-memory profile that the library
// owns and that is long enough for three 4-byte numbers at the white offset. In other cases it
// answers false with `written` at 0 and touches no byte.
bool tav_colorimetric_csd_white_point_set(tav_instance*, CsdPointer* csd, uint8_t* written, float x, float y, float z) {
  if (written != nullptr) *written = 0;
  if (csd == nullptr || csd->cp_Csd == nullptr || csd->cp_Csd->csd_Type != TAV_CSD_TYPE_PROFILE_BUFFER ||
      (csd->cp_Format & TAV_CSD_LIBRARY_OWNED) == 0 || csd->cp_ProfileBuffer == nullptr ||
      csd->cp_Csd->csd_ProfileSize < TAV_XYZ_D50_WHITE_OFFSET + 12)
    return false;
  const float v[3] = {x, y, z};
  unsigned char* p = csd->cp_ProfileBuffer + TAV_XYZ_D50_WHITE_OFFSET;
  for (int i = 0; i < 3; ++i) {
    // value x 65536 truncated toward zero, not a number as 0, saturated to the 32-bit range
    const double f = static_cast<double>(v[i]) * 65536.0;
    // The not-a-number test comes first because clamping would let it through, and converting it
    // to an integer is undefined. As an example, 0.9642 x 65536 = 63189.8 becomes 63189. A white
    // read back from a profile is not worn down by the truncation: 63190 / 65536 fits a float
    // exactly and returns as 63190.
    int64_t q = std::isnan(f) ? 0 : static_cast<int64_t>(std::clamp(f, -2147483648.0, 2147483647.0));
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(q));
    // ICC numbers are stored high byte first, so the bytes are placed by shifts, which give the
    // same result on every host: 1.0 is written as 00 01 00 00.
    p[4 * i] = static_cast<unsigned char>(u >> 24);
    p[4 * i + 1] = static_cast<unsigned char>(u >> 16);
    p[4 * i + 2] = static_cast<unsigned char>(u >> 8);
    p[4 * i + 3] = static_cast<unsigned char>(u);
  }
  // The id cached with the copy was the id of the old bytes.
  tav_profile_id_clear(csd);
  if (written != nullptr) *written = 1;
  return true;
}

// True when source and target are the same kind of device space, RGB to RGB or CMYK to CMYK, so
// the numbers need no trip through the engine. A source in the alternate format counts as CMYK. A
// target in another channel order, such as YMCK, answers false and takes the way through XYZ.
bool tav_colorimetirc_is_unnecessary(const CsdPointer* dst_csd, uint32_t src_cs_format) {
  if (dst_csd == nullptr || dst_csd->cp_Csd == nullptr || dst_csd->cp_Csd->csd_Type != TAV_CSD_TYPE_NONCOLORIMETRIC)
    return false;
  const uint32_t f = dst_csd->cp_Csd->csd_TncFormat;
  if (src_cs_format == TAV_CS_FORMAT_RGB) return f == TNC_RGB;
  if (src_cs_format == TAV_CS_FORMAT_CMYK || src_cs_format == TAV_CS_FORMAT_ALTERNATE) return f == TNC_CMYK;
  return false;
}

}  // extern "C"

namespace {

// ---- the four builders -------------------------------------------------------------------

bool build_colorimetric(Chain& c) {
  // A link profile already contains its way to a device target, so it has no XYZ side that an
  // analytical or non-colorimetric stage could read.
  if ((c.src->cp_Format & TAV_CSD_LINK_CLASS) != 0 && !is_profile(c.dst)) {
    TAV_ERROR(c.err, 1, 3, COMPONENTS_PATH, "Link profile provided when target colour space is not colorimetric.");
    return false;
  }
  const uint32_t type = c.dst->cp_Csd->csd_Type;
  const bool unnecessary = type == TAV_CSD_TYPE_NONCOLORIMETRIC && tav_colorimetirc_is_unnecessary(c.dst, c.sf);
  if (type != TAV_CSD_TYPE_ANALYTICAL && type != TAV_CSD_TYPE_NONCOLORIMETRIC && !is_profile(c.dst)) {
    TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Invalid target colour space type for transform");
    return false;
  }
  if (unnecessary) {
    Stage& st = c.add(Kind::kNonColorimetric, c.s.depth, c.d.depth, 0);
    st.src_format = c.sf == TAV_CS_FORMAT_CMYK || c.sf == TAV_CS_FORMAT_ALTERNATE ? TNC_CMYK : TNC_RGB;
    st.dst_format = tnc_format(c.dst);
    // The test that led here lets only RGB and CMYK targets through, so anything that is not CMYK
    // has three samples.
    st.out_samples = st.dst_format == TNC_CMYK ? 4 : 3;
    return finish(c);
  }

  // The depth at which the engine reads the source. 12-bit RGB gives 16 and so needs a stage
  // before the engine; 8-bit RGB goes in directly.
  const int32_t ein = lab_or_xyz(c.sf) || c.s.depth > 8 ? 16 : 8;
  const uint32_t ein_bpp = static_cast<uint32_t>(ein) * c.sch;
  bool pre = false;
  if (c.sf == TAV_CS_FORMAT_XYZ) {
    // XYZ gets this stage even at 16 bits, because the caller's full-scale values must become half
    // scale before the engine reads them.
    c.analytical(&tav_analytical_xyz_d50, 0, c.s.depth, 0, &tav_analytical_xyz_d50, 0, ein, 1);
    pre = true;
  } else if (c.s.depth != ein) {
    c.nchannel(static_cast<int32_t>(chans(c.src)), c.s.depth, ein);
    pre = true;
  }

  tav_transform* t = c.t;
  if (is_profile(c.dst)) {
    const int32_t eout = engine_depth_for(c);
    // m stays 0 without a stage before the engine, which drops the target's width from x. For
    // 12-bit RGB to an 8-bit CMYK profile, ein is 16 and eout is 8, so nn is 8 x 4 = 32 and
    // ein_bpp is 16 x 3 = 48. x becomes 48, wider than the rows of 36 and 32 bits, and the larger
    // buffer is asked for.
    const uint32_t m = pre ? static_cast<uint32_t>(eout) : 0;
    const uint32_t nn = m * ((c.s.alpha ? 1 : 0) + chans(c.dst));
    const uint32_t x = std::max(nn, ein_bpp);
    if (std::max(c.in_bpp, c.out_bpp) < x) {
      t->buffer_larger = 1;
      t->needs_buffer = 1;
    } else if (pre && (c.out_bpp < x || ein_bpp < nn)) {
      t->needs_buffer = 1;
    }
    if (m != 0) t->has_intermediate = 1;
    // When no flag was set, the sizes from derive() stand, as for 8-bit RGB to 8-bit RGB, where a
    // single engine stage needs no intermediate.
    if (t->has_intermediate || t->needs_buffer || t->buffer_larger) {
      t->int_bits_per_pixel = x;
      t->max_depth = static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, ein, static_cast<int32_t>(m)}));
    }
    c.colorimetric(c.src, c.src_id, c.dst, c.dst_id, c.sf, c.tf, ein, eout, c.illum_slot);
    engine_tail(c, eout, c.s.premul != c.d.premul);
    return finish(c);
  }

  // Analytical and non-colorimetric targets meet the engine in XYZ at 16 bits.
  const uint32_t xyz16 = c.xyz_bpp(kEngineXyzDepth);
  // A wide source can exceed the XYZ leg: 16-bit CMYK takes 64 bits against 48 for XYZ without
  // alpha, and a stage before the engine writes that width into the intermediate.
  const uint32_t x = std::max(xyz16, ein_bpp);
  c.rule(x, (!pre && c.out_bpp < xyz16) || (pre && (c.out_bpp < x || ein_bpp < xyz16)),
         static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, ein, kEngineXyzDepth})));
  // The engine hands the analytical stage XYZ relative to D50 (XYZ legs, above).
  const bool analytical = type == TAV_CSD_TYPE_ANALYTICAL;
  c.colorimetric(c.src, c.src_id, &tav_csd_pointer_xyz_d50, tav_xyz_d50_id, c.sf, TAV_CS_FORMAT_XYZ, ein,
                 kEngineXyzDepth, analytical ? c.illum_slot : nullptr);
  // Reads at half scale because the engine wrote the XYZ. With a null body the device format
  // decides the output, so this one call serves both analytical and non-colorimetric targets.
  c.analytical(&tav_analytical_xyz_d50, 0, kEngineXyzDepth, 1, analytical ? body(c.dst) : nullptr,
               analytical ? 0 : tnc_format(c.dst), c.d.depth, 0);
  return finish(c);
}

bool build_non_colorimetric(Chain& c) {
  const int32_t sfmt = tnc_format(c.src);
  const uint32_t type = c.dst->cp_Csd->csd_Type;
  if (type == TAV_CSD_TYPE_ANALYTICAL) {
    c.analytical(nullptr, sfmt, c.s.depth, 0, body(c.dst), 0, c.d.depth, 0);
    return finish(c);
  }
  if (type == TAV_CSD_TYPE_NONCOLORIMETRIC) {
    // The output samples stay 0, which does no harm because this stage is alone and therefore
    // last.
    Stage& st = c.add(Kind::kNonColorimetric, c.s.depth, c.d.depth, 0);
    st.src_format = sfmt;
    st.dst_format = tnc_format(c.dst);
    return finish(c);
  }
  if (!is_profile(c.dst)) {
    TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Transform component target CSD has invalid type");
    return false;
  }
  const int32_t e = engine_depth_for(c);
  // cc is what the engine writes when a tail stage follows, dd the XYZ pixel it reads. For an
  // 8-bit CMYK profile without alpha these are 32 and 48 bits, so the intermediate must hold 48.
  const uint32_t cc = static_cast<uint32_t>(e) * ((c.s.alpha ? 1 : 0) + chans(c.dst));
  const uint32_t dd = c.xyz_bpp(kEngineXyzDepth);
  c.rule(std::max(cc, dd), c.out_bpp < std::max(cc, dd) || dd < cc,
         static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, kEngineXyzDepth, e})));
  c.analytical(nullptr, sfmt, c.s.depth, 0, &tav_analytical_xyz_d50, 0, kEngineXyzDepth, 1);
  c.colorimetric(&tav_csd_pointer_xyz_d50, tav_xyz_d50_id, c.dst, c.dst_id, TAV_CS_FORMAT_XYZ, c.tf, kEngineXyzDepth, e,
                 nullptr);
  // Premultiplication matters only with a source alpha here; without one, differing flags alone do
  // not add a stage.
  engine_tail(c, e, c.s.alpha && c.s.premul != c.d.premul);
  c.alpha_through_always = true;
  return finish(c);
}

bool build_analytical(Chain& c) {
  const tav_an_cs* src_body = body(c.src);
  const uint32_t type = c.dst->cp_Csd->csd_Type;
  const uint32_t xyz16 = c.xyz_bpp(kEngineXyzDepth);
  // Without a simulation two analytical bodies convert directly in one stage. A simulation is
  // applied by the engine, so the next branch goes to XYZ, through the engine from XYZ to XYZ, and
  // back out to the target.
  if (type == TAV_CSD_TYPE_ANALYTICAL && c.sim == nullptr) {
    c.analytical(src_body, 0, c.s.depth, 0, body(c.dst), 0, c.d.depth, 0);
    return finish(c);
  }
  if (type == TAV_CSD_TYPE_ANALYTICAL) {
    c.rule(xyz16, c.out_bpp < xyz16, static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, kEngineXyzDepth})));
    c.analytical(src_body, 0, c.s.depth, 0, &tav_analytical_xyz_d50, 0, kEngineXyzDepth, 1);
    c.colorimetric(&tav_csd_pointer_xyz_d50, tav_xyz_d50_id, &tav_csd_pointer_xyz_d50, tav_xyz_d50_id,
                   TAV_CS_FORMAT_XYZ, TAV_CS_FORMAT_XYZ, kEngineXyzDepth, kEngineXyzDepth, nullptr);
    c.analytical(&tav_analytical_xyz_d50, 0, kEngineXyzDepth, 1, body(c.dst), 0, c.d.depth, 0);
    return finish(c);
  }
  if (type == TAV_CSD_TYPE_NONCOLORIMETRIC) {
    c.analytical(src_body, 0, c.s.depth, 0, nullptr, tnc_format(c.dst), c.d.depth, 0);
    return finish(c);
  }
  if (!is_profile(c.dst)) {
    TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Target CSD type is illegal");
    return false;
  }
  // An RGB body that a matrix-shaper profile carries meets the profile as a tagged image does:
  // one engine stage from its profile, which the engine optimises as a whole.
  if (CsdPointer* shaper = tav_an_matrix_shaper_csd(src_body)) {
    // Done before any stage is planned, since build_colorimetric() adds its own from the start.
    // derive() is not run again, so the row widths still come from the original body, and the
    // profile put in its place must have the same number of channels. No illuminant slot is set on
    // this way in.
    c.src = shaper;
    c.src_id = shaper->cp_ProfileId;
    c.sf = TAV_CS_FORMAT_RGB;
    return build_colorimetric(c);
  }
  const int32_t e = engine_depth_for(c);
  const uint32_t v = static_cast<uint32_t>(e) * (chans(c.dst) + (c.s.alpha ? 1 : 0));
  c.rule(std::max(v, xyz16), c.out_bpp < std::max(v, xyz16) || xyz16 < v,
         static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, kEngineXyzDepth, e})));
  // Must outlive finish() below: the analytical stage points at the body inside one copy and the
  // engine stage at the other copy.
  Copies k(c.inst, c.err);
  if (!xyz_pair(c, k, c.dst)) return false;
  c.analytical(src_body, 0, c.s.depth, 0, body(k.analytical), 0, kEngineXyzDepth, 1);
  // The engine gets no profile id for the copy, because its bytes now carry the target's white and
  // the well-known id of the in-built D50 profile would no longer describe them.
  c.colorimetric(k.profile, nullptr, c.dst, c.dst_id, TAV_CS_FORMAT_XYZ, c.tf, kEngineXyzDepth, e, nullptr);
  engine_tail(c, e, c.s.alpha && c.s.premul != c.d.premul);
  return finish(c);
}

bool build_cielut(Chain& c) {
  const uint32_t type = c.dst->cp_Csd->csd_Type;
  const bool profile = is_profile(c.dst);
  // A 32-bit leg is possible only where the engine takes no part, since the engine reads XYZ at 16
  // bits. A 32-bit analytical target without a simulation thus keeps 32 bits throughout, while the
  // same target with a simulation drops to 16.
  const int32_t l = c.d.depth == 32 && c.sim == nullptr && !profile ? 32 : 16;
  const float* d50 = tav_analytical_xyz_d50.white;
  auto lut = [&](const float* white, int32_t depth, uint8_t pcs) {
    // The stage reads the caller's depth and writes three XYZ samples. pcs is 1 in the chains
    // where the engine reads that XYZ and 0 where an analytical stage reads it directly.
    Stage& st = c.add(Kind::kCieLut, c.s.depth, depth, 3);
    std::memcpy(st.white, white, sizeof st.white);
    st.pcs = pcs;
  };

  // The set is adapted to D50 where an analytical stage reads its XYZ (XYZ legs, above).
  if (type == TAV_CSD_TYPE_ANALYTICAL) {
    const uint32_t x = c.xyz_bpp(l), z = 16u * c.tch, x2 = std::max(x, z);
    // With a simulation there are three stages instead of two, and then either leg can be the
    // wider one, so both x and z enter the condition.
    const bool one_before = c.sim == nullptr;
    c.rule(x2, (one_before && c.out_bpp < z) || (!one_before && (c.out_bpp < x2 || x < z)),
           static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, 16, l})));
    lut(d50, l, c.sim != nullptr ? 1 : 0);
    if (c.sim != nullptr)
      c.colorimetric(&tav_csd_pointer_xyz_d50, tav_xyz_d50_id, &tav_csd_pointer_xyz_d50, tav_xyz_d50_id,
                     TAV_CS_FORMAT_XYZ, TAV_CS_FORMAT_XYZ, 16, 16, nullptr);
    c.analytical(&tav_analytical_xyz_d50, 0, l, c.sim != nullptr ? 1 : 0, body(c.dst), 0, c.d.depth, 0);
    return finish(c);
  }
  if (profile) {
    Copies k(c.inst, c.err);
    float w[3];
    if (!copy_builtin(c, &tav_csd_pointer_xyz_d50, &k.profile, "Could not allocate memory to copy destination CSD.") ||
        !white_of(c, c.dst, w) || !set_white(c, k.profile, w) || !validate_copy(c, k.profile))
      return false;
    // The tables are adapted to the same white that was written into the profile copy, the
    // target's own, so the engine finds the white it expects.
    lut(w, 16, 1);
    c.colorimetric(k.profile, nullptr, c.dst, c.dst_id, TAV_CS_FORMAT_XYZ, c.tf, 16, 16, nullptr);
    if (c.tf == TAV_CS_FORMAT_XYZ)
      c.analytical(&tav_analytical_xyz_d50, 0, 16, 1, &tav_analytical_xyz_d50, 0, c.d.depth, 0);
    else if (c.d.alpha != c.s.alpha || c.d.premul != c.s.premul || c.d.depth != 16)
      c.nchannel(static_cast<int32_t>(chans(c.dst)), 16, c.d.depth);
    // Comes after the stages are planned because the condition depends on how many there are. For
    // an 8-bit RGB profile without alpha, x and z are both 48 bits against an output row of 24, so
    // the buffer is asked for.
    const uint32_t x = c.xyz_bpp(16), z = 16u * c.tch, x2 = std::max(x, z);
    c.rule(x2, (c.n == 2 && c.out_bpp < z) || (c.n == 3 && (c.out_bpp < x2 || x < z)),
           static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, 16})));
    return finish(c);
  }
  if (type == TAV_CSD_TYPE_NONCOLORIMETRIC) {
    const uint32_t g = c.xyz_bpp(l);
    // With a 32-bit leg, g is 32 x 3 = 96 bits without alpha, so this width can exceed a 16-bit
    // intermediate by a factor of two.
    c.rule(std::max(g, c.in_bpp), c.out_bpp < g, static_cast<uint32_t>(std::max({c.s.depth, c.d.depth, l})));
    lut(d50, l, 0);
    c.analytical(&tav_analytical_xyz_d50, 0, l, 0, nullptr, tnc_format(c.dst), c.d.depth, 0);
    return finish(c);
  }
  TAV_ERROR(c.err, 1, 4, COMPONENTS_PATH, "Target csd type for transform is invalid");
  return false;
}

// Spaces that no chain of components converts: named transforms, separations and the DeviceN
// transform serve them.
bool refused(TER_Instance* err, const CsdPointer* csd) {
  // Checked for source and target before a builder runs, so builders need not tell these spaces
  // from ordinary profiles or bodies. Each refusal records its own reason.
  const Csd* d = csd->cp_Csd;
  if (d->csd_Type == TAV_CSD_TYPE_NAMED_CHANNELS) {
    TAV_ERROR(err, 1, 4, COMPONENTS_PATH, "Named channels are converted by named transforms, not by a transform chain");
    return true;
  }
  if (tav_csd_is_devicen(csd)) {
    TAV_ERROR(err, 1, 4, COMPONENTS_PATH,
              "DeviceN colour spaces are converted by their tint transform, not by a transform chain");
    return true;
  }
  if (d->csd_Type <= TAV_CSD_TYPE_PROFILE_BUFFER && (csd->cp_Format & TAV_CSD_NAMED_CLASS) != 0) {
    TAV_ERROR(err, 1, 4, COMPONENTS_PATH,
              "Named colour profiles are converted by named transforms, not by a transform chain");
    return true;
  }
  return false;
}

Chain make_chain(tav_cticket* ticket, tav_transform* t, CsdPointer* src, const uint8_t* src_id, uint32_t sf, int32_t sd,
                 uint8_t sa, uint8_t sp, uint32_t intent, CsdPointer* dst, const uint8_t* dst_id, uint32_t tf,
                 int32_t td, uint8_t ta, uint8_t tp, CsdPointer* sim, int32_t sim_intent, uint8_t extra_hints,
                 uint8_t r1, uint8_t r2, uint8_t borrow) {
  Chain c;
  c.ticket = ticket;
  c.inst = ticket->instance;
  c.err = ticket->err;
  c.t = t;
  c.src = src;
  c.src_id = src_id;
  c.sf = sf;
  // Flags are brought to 0 or 1 because later code compares them between the two sides: a 255 on
  // one side and a 1 on the other would look like a difference and add a needless n-channel stage.
  c.s = {sd, static_cast<uint8_t>(sa ? 1 : 0), static_cast<uint8_t>(sp ? 1 : 0)};
  c.intent = intent;
  c.dst = dst;
  c.dst_id = dst_id;
  c.tf = tf;
  c.d = {td, static_cast<uint8_t>(ta ? 1 : 0), static_cast<uint8_t>(tp ? 1 : 0)};
  c.sim = sim;
  c.sim_intent = sim_intent;
  c.extra_hints = extra_hints;
  c.reserved1 = r1;
  c.reserved2 = r2;
  c.borrow_lut = borrow;
  return c;
}

// The arguments every builder checks before it reads a CSD.
bool usable(tav_cticket* ticket, tav_transform* t, CsdPointer* src, CsdPointer* dst, CsdPointer* sim) {
  // Without a ticket or an instance there is no record to write to, so this failure is silent; the
  // later ones leave a message.
  if (ticket == nullptr || ticket->instance == nullptr) return false;
  if (t == nullptr || src == nullptr || src->cp_Csd == nullptr || dst == nullptr || dst->cp_Csd == nullptr ||
      (sim != nullptr && sim->cp_Csd == nullptr)) {
    TAV_ERROR(ticket->err, 1, 3, COMPONENTS_PATH, "Transform components need a source and a target CSD");
    return false;
  }
  // finish() appends at num_comps, so a filled transform would end up with two chains in a row.
  if (t->num_comps != 0) {
    TAV_ERROR(ticket->err, 1, 3, COMPONENTS_PATH, "Transform already holds components");
    return false;
  }
  return !refused(ticket->err, src) && !refused(ticket->err, dst);
}

using Builder = bool (*)(Chain&);

bool run(Builder b, tav_cticket* ticket, tav_transform* t, CsdPointer* src, const uint8_t* src_id, uint32_t sf,
         int32_t sd, uint8_t sa, uint8_t sp, uint32_t intent, CsdPointer* dst, const uint8_t* dst_id, uint32_t tf,
         int32_t td, uint8_t ta, uint8_t tp, CsdPointer* sim, int32_t sim_intent, uint8_t extra_hints, uint8_t r1,
         uint8_t r2, uint8_t borrow, void** slot) {
  // Tested here as well as in tav_transform_create_components(), because the four builders can
  // also be called directly. derive() must come before the builder, which reads the row widths it
  // computes and writes its own figures over the starting ones.
  if (!usable(ticket, t, src, dst, sim)) return false;
  Chain c = make_chain(ticket, t, src, src_id, sf, sd, sa, sp, intent, dst, dst_id, tf, td, ta, tp, sim, sim_intent,
                       extra_hints, r1, r2, borrow);
  c.illum_slot = slot;
  c.derive();
  return b(c);
}

}  // namespace

extern "C" {

// Among the four entries only this one passes a profile id, a colour space format and an
// illuminant slot for the source; the CIE LUT flag is fixed at 0, since no such stage is planned
// here.
bool tav_base_transform_colorimetric_create(tav_cticket* ticket, tav_transform* t, CsdPointer* src,
                                            const uint8_t* src_id, uint32_t sf, int32_t sd, uint8_t sa, uint8_t sp,
                                            uint32_t intent, CsdPointer* dst, const uint8_t* dst_id, uint32_t tf,
                                            int32_t td, uint8_t ta, uint8_t tp, CsdPointer* sim, int32_t sim_intent,
                                            uint8_t extra_hints, uint8_t r1, void** illum_slot, uint8_t r2) {
  return run(build_colorimetric, ticket, t, src, src_id, sf, sd, sa, sp, intent, dst, dst_id, tf, td, ta, tp, sim,
             sim_intent, extra_hints, r1, r2, 0, illum_slot);
}

bool tav_base_transform_analytical_create(tav_cticket* ticket, tav_transform* t, CsdPointer* src, int32_t sd,
                                          uint8_t sa, uint8_t sp, uint32_t intent, CsdPointer* dst,
                                          const uint8_t* dst_id, uint32_t tf, int32_t td, uint8_t ta, uint8_t tp,
                                          CsdPointer* sim, int32_t sim_intent, uint8_t extra_hints, uint8_t r1,
                                          uint8_t r2) {
  // An analytical source has no profile, so the id is null and the format is the neutral one.
  // build_analytical() sets both when it swaps in a matrix-shaper profile.
  return run(build_analytical, ticket, t, src, nullptr, TAV_CS_FORMAT_OTHER, sd, sa, sp, intent, dst, dst_id, tf, td,
             ta, tp, sim, sim_intent, extra_hints, r1, r2, 0, nullptr);
}

bool tav_base_transform_non_colorimetric_create(tav_cticket* ticket, tav_transform* t, CsdPointer* src, int32_t sd,
                                                uint8_t sa, uint8_t sp, uint32_t intent, CsdPointer* dst,
                                                const uint8_t* dst_id, uint32_t tf, int32_t td, uint8_t ta, uint8_t tp,
                                                CsdPointer* sim, int32_t sim_intent, uint8_t extra_hints, uint8_t r1,
                                                uint8_t r2) {
  return run(build_non_colorimetric, ticket, t, src, nullptr, TAV_CS_FORMAT_OTHER, sd, sa, sp, intent, dst, dst_id, tf,
             td, ta, tp, sim, sim_intent, extra_hints, r1, r2, 0, nullptr);
}

bool tav_base_transform_cielut_create(tav_cticket* ticket, tav_transform* t, CsdPointer* src, int32_t sd, uint8_t sa,
                                      uint8_t sp, uint32_t intent, CsdPointer* dst, const uint8_t* dst_id, uint32_t tf,
                                      int32_t td, uint8_t ta, uint8_t tp, CsdPointer* sim, int32_t sim_intent,
                                      uint8_t extra_hints, uint8_t r1, uint8_t r2, uint8_t borrow) {
  // The only entry that hands the borrow flag on, because create_stage() reads it for CIE LUT
  // stages alone.
  return run(build_cielut, ticket, t, src, nullptr, TAV_CS_FORMAT_OTHER, sd, sa, sp, intent, dst, dst_id, tf, td, ta,
             tp, sim, sim_intent, extra_hints, r1, r2, borrow, nullptr);
}

bool tav_transform_create_components(tav_cticket* ticket, tav_transform* t, CsdPointer* src, const uint8_t* src_id,
                                     uint32_t sf, int32_t sd, uint8_t sa, uint8_t sp, uint32_t intent, CsdPointer* dst,
                                     const uint8_t* dst_id, uint32_t tf, int32_t td, uint8_t ta, uint8_t tp,
                                     CsdPointer* sim, int32_t sim_intent, uint8_t extra_hints, uint8_t r1, uint8_t r2,
                                     uint8_t borrow) {
  // The source type is read next, so the CSD pointers have to be checked before the builder
  // repeats the same test.
  if (!usable(ticket, t, src, dst, sim)) return false;
  switch (src->cp_Csd->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
    case TAV_CSD_TYPE_PROFILE_STREAM:
    case TAV_CSD_TYPE_PROFILE_BUFFER: {
      // The intent indexes the ticket's per-intent illuminant switches.
      if (intent > TAV_CSD_MAX_INTENT) {
        TAV_ERROR(ticket->err, 1, 3, COMPONENTS_PATH, "Rendering intent %u is out of range", intent);
        return false;
      }
      // The slot is offered only when the ticket has its illuminant set and the switch for this
      // intent is on; in other cases the engine component gets null.
      void** slot = tav_cticket_build_illum_set(ticket) && tav_cticket_build_settings(ticket).restrict_intent[intent]
                        ? &ticket->illum_profile
                        : nullptr;
      return tav_base_transform_colorimetric_create(ticket, t, src, src_id, sf, sd, sa, sp, intent, dst, dst_id, tf, td,
                                                    ta, tp, sim, sim_intent, extra_hints, r1, slot, r2);
    }
    case TAV_CSD_TYPE_ANALYTICAL:
      return tav_base_transform_analytical_create(ticket, t, src, sd, sa, sp, intent, dst, dst_id, tf, td, ta, tp, sim,
                                                  sim_intent, extra_hints, r1, r2);
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      return tav_base_transform_non_colorimetric_create(ticket, t, src, sd, sa, sp, intent, dst, dst_id, tf, td, ta, tp,
                                                        sim, sim_intent, extra_hints, r1, r2);
    case TAV_CSD_TYPE_CIELUTS:
      return tav_base_transform_cielut_create(ticket, t, src, sd, sa, sp, intent, dst, dst_id, tf, td, ta, tp, sim,
                                              sim_intent, extra_hints, r1, r2, borrow);
    // Reached by source types without a builder. Nothing has been planned or allocated at this
    // point, so there is nothing to undo.
    default:
      TAV_ERROR(ticket->err, 1, 4, COMPONENTS_PATH, "Transform type is invalid");
      return false;
  }
}

}  // extern "C"
