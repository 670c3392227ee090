// Colour names and named-colour look-up, the named transforms with their conversion chain, the
// runners over rows of named channels, and the colour road's named-channel step.
#include "tav-converter/tav-transform/tav_transform_named.h"

#include <algorithm>
#include <cstring>

#include "noncolorimetric/tnc_kernel.h"
#include "noncolorimetric/tnc_sample.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform-comp/tav-nc/tav_nc_component.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

// Gives each named channel of a source a one-component transform: a copy to the target channel of
// the same name, or a constant target colour to be tinted. The constant comes from looking the
// name's root up in a profile and sending the 16-bit value found through a short conversion chain,
// once, when the transform is made. The array builder tries the copy first, unless a simulation is
// asked for, then the ticket's profiles in order. At run time the pixel runners and the
// single-colour step read only the source's extra samples and alpha, and tell the two sorts of
// transform apart by component kind. The override transform is different: it keeps its chain and
// looks up names on demand.
#define NAMED_PATH "tav-kv/tav-converter/tav-transform/tav-transform-named"

namespace {

constexpr kcsStatus kNotPresent = 1160;     // the profile has no named colours
constexpr kcsStatus kColorNotFound = 1550;  // the name is not in the profile
constexpr uint32_t kSigLab = 0x4C616220u;   // 'Lab '
constexpr uint32_t kSigXyz = 0x58595A20u;   // 'XYZ '
constexpr uint32_t kSigRgb = 0x52474220u;   // 'RGB '
constexpr uint32_t kSigCmyk = 0x434D594Bu;  // 'CMYK'
// Bytes of a name buffer, closing zero included, so a full name may have at most 31 characters.
constexpr int kNameSize = 32;

// Tab, line feed, vertical tab, form feed, carriage return and space; NUL is not white space.
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One less than the array's length, because channel values start at slot 1 and slot 0 is not a
// colour channel.
int capacity(int32_t bits) { return bits == TBC_FLOAT_BITS ? TBC_MAX_FLOATS - 1 : TBC_MAX_CODES - 1; }
// Depth 32 means a float sample; the others are integer codes.
bool depth_ok(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32; }
// A missing CSD counts as having no channels, so callers may pass a null source.
int32_t base_chans(const CsdPointer* c) { return c && c->cp_Csd ? c->cp_Csd->csd_NumBaseChans : 0; }
// The clamp bounds every index derived from this count, such as those into the channel map and the
// table of fed channels.
int32_t named_chans(const CsdPointer* c) {
  return c && c->cp_Csd ? std::min<int32_t>(c->cp_Csd->csd_NumNamedChans, TAV_CSD_MAX_NAMED_CHANS) : 0;
}

// The ICC n-colour spaces '5CLR' to 'FCLR', whose device values need the ten-value record.
bool n_colour(uint32_t sig) {
  // The low three bytes must spell 'CLR' and the top byte is the channel count as a hexadecimal
  // digit: '7CLR' is 0x37434C52 and passes with '7', while '4CLR' fails the range test below.
  if ((sig & 0x00FFFFFFu) != 0x00434C52u) return false;
  const uint32_t c = sig >> 24;
  return (c >= '5' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A 16-bit colour of n values from engine codes, no alpha.
tbc_color colour16(const uint16_t* codes, int n) {
  // Slot 0 stays 0 and the codes land in slots 1 to n, so a Lab value fills v[1], v[2] and v[3].
  // The caller keeps n within the record.
  tbc_color c{};
  c.bits = 16;
  c.count = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) c.v[1 + i] = codes[i];
  return c;
}

// A constant colour of the target (its base and named channels) fits a colour value of its
// depth; refused (1, 3) otherwise.
bool fits(tav_cticket* t, const CsdPointer* dst_csd, int32_t dst_depth) {
  // The depth test has to come first, since capacity treats whatever is not the float depth as an
  // integer depth. Named channels count too, because a constant colour carries a zero for each of
  // them.
  if (depth_ok(dst_depth) && base_chans(dst_csd) + named_chans(dst_csd) <= capacity(dst_depth)) return true;
  TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Named colour target does not fit a colour value");
  return false;
}

// Makes a transform with no components yet. With a null failure text nothing is recorded here
// under the caller's name, and the caller reports the error; otherwise line is the caller's own,
// so the record points there.
tav_transform* new_transform(tav_cticket* t, uint32_t kind, const char* failure, int line) {
  tav_instance* inst = t->instance;
  auto* x = static_cast<tav_transform*>(
      tav_memory_calloc(&inst->allocator, inst->os, t->err, inst->log, sizeof(tav_transform)));
  if (x == nullptr) {
    if (failure) tav_error_record(t->err, 1, 1, NAMED_PATH, line, "%s", failure);
    return nullptr;
  }
  x->kind = kind;
  // -1 stands for no engine component, since 0 is a valid index into comps.
  x->engine_comp = -1;
  x->err = t->err;
  return x;
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
void destroy_comp(tav_instance* inst, tav_transform_comp*& c) {
  if (c && c->destroy) c->destroy(inst, c);
  c = nullptr;
}

// The target of a conversion chain (which starts from 16-bit values).
struct Target {
  CsdPointer* csd;
  int32_t cs_format, depth;
  uint8_t alpha, premul;
};

// The engine step works from 16 bits to 16 bits. The target's depth, alpha and premultiplication
// are not handed on, so a caller that needs them must append another component.
bool make_colorimetric(tav_cticket* t, CsdPointer* from, const uint8_t* from_id, uint32_t from_format, const Target& to,
                       uint32_t intent, CsdPointer* sim, int32_t sim_intent, uint8_t a, uint8_t b,
                       tav_transform_comp** out) {
  const tav_cticket_settings& k = t->settings;
  return tav_transform_comp_colorimetric_create(
      t->instance, from, from_id, to.csd, nullptr, from_format, k.luminance, uint32_t(to.cs_format), 16, 16, intent,
      sim, sim_intent, 0, 0, k.xform_quality, k.xform_performance, 0, a, b, nullptr, t->err,
      static_cast<int32_t>(k.lamp_group), k.use_white, k.white, k.temp, t->profile_plugins, out);
}

// A null analytical target means a device target, which is then described by to_device alone. On
// failure *out is left as it was.
bool make_analytical(tav_cticket* t, const tav_an_cs* from, uint8_t from_half, int32_t from_depth, const tav_an_cs* to,
                     int32_t to_device, int32_t to_depth, uint8_t alpha, uint8_t premul, tav_transform_comp** out) {
  tav_transform_comp_analytical* a = nullptr;
  if (!tav_transform_comp_analytical_create(t->instance, from, 0, from_depth, from_half, 0, 0, to, to_device, to_depth,
                                            0, alpha, premul, t->err, &a))
    return false;
  *out = &a->head;
  // The caller holds the component through its embedded head, which carries the kind and the
  // operations that the runners and destroy_comp go by.
  return true;
}

// ---- the runners ----------------------------------------------------------------------------

constexpr int kBlock = 64;              // pixels whose source samples are copied aside at a time
constexpr int kSides = 16;              // samples a pixel holds at most, alpha included
// 64 pixels of 4 bytes make 256 bytes a plane; shallower samples use only the front of it.
constexpr int kSlotBytes = kBlock * 4;  // one sample plane of a block at up to 32 bits

// One side of the pixels a runner reads or writes, on either layout: sample j of pixel x lies at
// bit bit[j] + x x step[j] of plane[j] (an interleaved pixel holds up to 16 samples, more than a
// plane table does).
struct Side {
  // The three arrays are parallel and indexed by sample. Positions are in bits, because samples of
  // 1, 2 or 4 bits need not start on a byte.
  uint8_t* plane[kSides] = {};
  int64_t bit[kSides] = {};
  int64_t step[kSides] = {};
};

// The plane arrays a component's planar operation takes, for pixel x0 of a side's samples
// first .. first + n - 1.
struct Planes {
  uint8_t* p[TAV_TC_MAX_PLANES] = {};
  int32_t off[TAV_TC_MAX_PLANES] = {};
  int32_t step[TAV_TC_MAX_PLANES] = {};
  // Splits each absolute bit position into a byte pointer and a remainder. Samples beyond
  // TAV_TC_MAX_PLANES are dropped without notice, so the caller must have checked n.
  Planes(const Side& s, int first, int n, int64_t x0) {
    for (int j = 0; j < n && j < TAV_TC_MAX_PLANES; ++j) {
      const int64_t at = s.bit[first + j] + x0 * s.step[first + j];
      // For 4-bit samples packed one after another from bit 4, pixel 64 lies at bit 4 + 64 x 4 =
      // 260, which becomes byte 32 and offset 4. The offset thus stays from 0 to 7 however far
      // along the row the pixel is.
      p[j] = s.plane[first + j] + (at >> 3);
      off[j] = static_cast<int32_t>(at & 7);
      step[j] = static_cast<int32_t>(s.step[first + j]);
    }
  }
};

// The test for 16 and above also keeps the shift away from 32, which would be undefined for a
// 32-bit value. Example: 8 bits give 255, 1 bit gives 1.
uint32_t max_of(int32_t bits) { return bits >= 16 ? 65535u : (1u << bits) - 1u; }

// Codes widen by bit replication and narrow by a right shift.
uint32_t rescale(uint32_t v, int from, int to) {
  // Equal depths shift by 0 and return the code unchanged; 16-bit 0xABCD narrows to 8-bit 0xAB.
  if (to <= from) return v >> (from - to);
  uint32_t r = 0;
  // Copies of the code are laid side by side from the top. The 2-bit code 2 widened to 8 bits is
  // placed at shifts 6, 4, 2 and 0 and gives 10101010 in binary, or 170. In this way 0 stays 0 and
  // the greatest code becomes the greatest code.
  for (int shift = to - from; shift > -from; shift -= from) r |= shift >= 0 ? v << shift : v >> -shift;
  return r & max_of(to);
}

// A sample as a float from 0 to 1 or a code, and back, at a depth known at run time.
float read_unit(const uint8_t* p, int64_t pos, int32_t bits) {
  float f = 0.0f;
  // The depth arrives as a type whose value is a compile-time constant, which lets the branch
  // below choose between a float read and a code read for each depth separately.
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    if constexpr (D == 32)
      f = tav_sample::Sample<32>::read(p, pos);
    else
      f = tav_named_tint_of_code(tav_sample::Sample<D>::read(p, pos), D);
  });
  return f;
}
uint32_t read_code(const uint8_t* p, int64_t pos, int32_t bits) {
  uint32_t v = 0;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    // A float sample has no code, so at depth 32 the result stays 0; such samples are read with
    // read_unit instead.
    if constexpr (D != 32) v = tav_sample::Sample<D>::read(p, pos);
  });
  return v;
}
// Just one of code and f is used: f at 32 bits, code at the other depths. Callers pass 0 for the
// one that does not apply.
void write_sample(uint8_t* p, int64_t pos, int32_t bits, uint32_t code, float f) {
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    if constexpr (D == 32)
      tav_sample::Sample<32>::write(p, pos, f);
    else
      tav_sample::Sample<D>::write(p, pos, code);
  });
}
void copy_sample(const uint8_t* from, int64_t fpos, uint8_t* to, int64_t tpos, int32_t bits) {
  if (bits == TBC_FLOAT_BITS) {
    // Floats are moved as raw bytes, so their bit pattern is kept and the address need not be
    // aligned. Both positions must be whole bytes, since the lower three bits are dropped.
    std::memcpy(to + (tpos >> 3), from + (fpos >> 3), 4);
    return;
  }
  // Source and destination share one depth here, so the code needs no rescaling.
  write_sample(to, tpos, bits, read_code(from, fpos, bits), 0.0f);
}

// The destination alpha from the source's (opaque without one), as the colour road brings it to
// the destination depth.
void write_alpha(const Side& src, int src_plane, int64_t sx, const tav_named_pixels& px, const Side& dst, int dst_plane,
                 int64_t dx) {
  // Without a source alpha the plane is not touched at all, so src_plane need not then name a
  // filled plane.
  const int64_t spos = px.src_alpha ? src.bit[src_plane] + sx * src.step[src_plane] : 0;
  const int64_t dpos = dst.bit[dst_plane] + dx * dst.step[dst_plane];
  const bool sf = px.src_bits == TBC_FLOAT_BITS, df = px.dst_bits == TBC_FLOAT_BITS;
  // A float destination takes alpha as a number from 0 to 1, whether the source held a float or a
  // code.
  if (df) {
    write_sample(dst.plane[dst_plane], dpos, 32, 0,
                 px.src_alpha ? read_unit(src.plane[src_plane], spos, px.src_bits) : 1.0f);
    return;
  }
  // Three cases for an integer destination. No source alpha gives the greatest code; a float is
  // scaled by that code, so 1.0 at 8 bits means 255; a code goes through rescale, so 8-bit 0x80
  // becomes 16-bit 0x8080.
  const uint32_t max = max_of(px.dst_bits);
  uint32_t a = max;
  if (px.src_alpha && sf)
    a = uint32_t(tnc::sat_f2i(read_unit(src.plane[src_plane], spos, 32) * static_cast<float>(max), int32_t(max)));
  else if (px.src_alpha)
    a = rescale(read_code(src.plane[src_plane], spos, px.src_bits), px.src_bits, px.dst_bits);
  write_sample(dst.plane[dst_plane], dpos, px.dst_bits, a, 0.0f);
}

// Which destination extra channels a copy of the array feeds.
void fed_channels(tav_transform* const* array, int32_t count, bool fed[TAV_CSD_MAX_NAMED_CHANS + 4]) {
  // Entries are only ever set to true, so the caller must hand in a cleared table. Tinted
  // transforms are passed over, because they write to the colour samples and not to the extras.
  for (int32_t i = 0; i < count; ++i) {
    const tav_transform_comp* c = array[i] ? array[i]->comps[0] : nullptr;
    if (c && c->kind == TAV_TCT_SIMPLE_NAMED) {
      // dst_channel counts from 1, whereas the table counts from 0.
      const int k = reinterpret_cast<const tav_transform_comp_simple_named*>(c)->dst_channel - 1;
      if (k >= 0 && k < TAV_CSD_MAX_NAMED_CHANS + 4) fed[k] = true;
    }
  }
}

// The one runner of both layouts.  Block by block: the source's extra samples (and alpha) are
// copied aside first, so the destination may be the source; then the destination's colour
// samples and alpha are set unless a converted colour is there, the extra channels no copy
// feeds are cleared, and each transform paints or copies its channel.
bool run(tav_transform* const* array, int32_t count, const tav_named_pixels& px, const Side& src, const Side& dst,
         int32_t pixel_count) {
  // An empty run succeeds before the other arguments are looked at.
  if (pixel_count <= 0) return true;
  const int sc = px.src_colour_chans, dc = px.dst_colour_chans, de = px.dst_extra_chans;
  // Planes would silently drop colour samples above TAV_TC_MAX_PLANES, and the fed table has room
  // for TAV_CSD_MAX_NAMED_CHANS + 4 extras, so larger layouts are refused instead of being painted
  // in part.
  if (!array || count < 0 || !depth_ok(px.src_bits) || !depth_ok(px.dst_bits) || sc < 0 || dc < 0 || de < 0 ||
      sc + count + (px.src_alpha ? 1 : 0) > kSides || dc + de + (px.dst_alpha ? 1 : 0) > kSides ||
      dc > TAV_TC_MAX_PLANES || de > TAV_CSD_MAX_NAMED_CHANS + 4)
    return false;
  // The whole array is checked before the first pixel is written, so an unsuitable transform
  // leaves the destination untouched.
  for (int32_t i = 0; i < count; ++i) {
    const tav_transform_comp* c = array[i] ? array[i]->comps[0] : nullptr;
    if (!c || !c->convert_planar_bitmap) return false;
    // Each component reads and writes samples of the depths it was made for.
    if (c->kind == TAV_TCT_NAMED) {
      const auto* n = reinterpret_cast<const tav_transform_comp_named*>(c);
      // The component writes to exactly the dc colour planes it is given below, so its own count
      // of base channels must agree.
      if (n->src_bits != px.src_bits || n->dst_bits != px.dst_bits || n->dst_base_chans != dc) return false;
    } else if (c->kind == TAV_TCT_SIMPLE_NAMED) {
      const auto* n = reinterpret_cast<const tav_transform_comp_simple_named*>(c);
      // Channels count from 1, so the valid range is 1 to de, the extras this layout has.
      if (n->src_bits != px.src_bits || n->dst_bits != px.dst_bits || n->dst_channel < 1 || n->dst_channel > de)
        return false;
    } else {
      return false;
    }
  }
  bool fed[TAV_CSD_MAX_NAMED_CHANS + 4] = {};
  fed_channels(array, count, fed);
  const int alpha_plane = count;  // in the block copy: the extras, then the alpha
  alignas(8) uint8_t copy[kSides][kSlotBytes];
  Side held;
  for (int k = 0; k < count + 1; ++k) {
    held.plane[k] = copy[k];
    held.step[k] = px.src_bits;
  }
  for (int64_t x0 = 0; x0 < pixel_count; x0 += kBlock) {
    // The last block may be short: 150 pixels are done as 64, 64 and 22.
    const int32_t n = int32_t(std::min<int64_t>(kBlock, pixel_count - x0));
    for (int k = 0; k < count + (px.src_alpha ? 1 : 0); ++k) {
      // The source's colour samples are skipped, as nothing here reads them. With four colour
      // samples and two extras, sample 4 goes to copy 0, sample 5 to copy 1 and an alpha at sample
      // 6 to copy 2.
      const int from = sc + k;
      for (int32_t x = 0; x < n; ++x)
        copy_sample(src.plane[from], src.bit[from] + (x0 + x) * src.step[from], copy[k], int64_t{x} * px.src_bits,
                    px.src_bits);
    }
    for (int32_t x = 0; x < n; ++x) {
      const int64_t at = x0 + x;
      // Tinted transforms all work on the same colour planes one after another, so those planes
      // need a defined start: zero here, or the converted colour already there. In the second case
      // the destination alpha is left alone as well.
      if (!px.dst_converted) {
        for (int j = 0; j < dc; ++j) write_sample(dst.plane[j], dst.bit[j] + at * dst.step[j], px.dst_bits, 0, 0.0f);
        if (px.dst_alpha) write_alpha(held, alpha_plane, x, px, dst, dc + de, at);
      }
      // This clearing happens even when the colour was converted beforehand, because that flag
      // covers only the colour samples and the alpha.
      for (int e = 0; e < de; ++e)
        if (!fed[e]) write_sample(dst.plane[dc + e], dst.bit[dc + e] + at * dst.step[dc + e], px.dst_bits, 0, 0.0f);
    }
    for (int32_t i = 0; i < count; ++i) {
      tav_transform_comp* c = array[i]->comps[0];
      // The copied samples are numbered from the start of the block, hence pixel 0 here, while the
      // destination is addressed from x0.
      Planes from(held, i, 1, 0);
      const bool copy_channel = c->kind == TAV_TCT_SIMPLE_NAMED;
      // The extras follow the colour samples: with dc = 4 and dst_channel = 2 the copy goes to
      // sample 4 + 2 - 1 = 5. A tinted transform starts at sample 0 and gets all dc colour planes.
      const int first =
          copy_channel ? dc + reinterpret_cast<const tav_transform_comp_simple_named*>(c)->dst_channel - 1 : 0;
      Planes to(dst, first, copy_channel ? 1 : dc, x0);
      // A failure stops the run at once; blocks already finished, and what earlier transforms did
      // to this one, stay written.
      if (!c->convert_planar_bitmap(c, from.p, to.p, nullptr, from.off, to.off, 1, 1, from.step, to.step, n, 1))
        return false;
    }
  }
  return true;
}

// An interleaved side: `samples` samples of `bits` bits a pixel from bit `offset` of `base`.
Side interleaved(uint8_t* base, int32_t offset, int samples, int32_t bits) {
  Side s;
  for (int j = 0; j < samples && j < kSides; ++j) {
    s.plane[j] = base;
    // For four 8-bit samples from bit 0, sample 2 has bit 16 and step 32, so in pixel 3 it lies at
    // 16 + 3 x 32 = bit 112, which is byte 14.
    s.bit[j] = offset + int64_t{j} * bits;
    s.step[j] = int64_t{samples} * bits;
  }
  return s;
}

Side planar(uint8_t* const* planes, const int32_t* offsets, const int32_t* strides) {
  Side s;
  // Reads TAV_TC_MAX_PLANES entries however many are in use, so every table the caller passes must
  // be that long. A null offset table means that all planes start at bit 0. Strides are in bits.
  for (int j = 0; j < TAV_TC_MAX_PLANES; ++j) {
    s.plane[j] = planes ? planes[j] : nullptr;
    s.bit[j] = offsets ? offsets[j] : 0;
    s.step[j] = strides ? strides[j] : 0;
  }
  return s;
}

// ---- the legacy Lab table ----------------------------------------------------------------

#define TAV_LEGACY(v) static_cast<uint16_t>(((v)*257u) >> 8 > 65535u ? 65535u : ((v)*257u) >> 8)
// Each macro of this ladder repeats the one before it four times at rising offsets, so the
// preprocessor writes out the table in index order and nothing has to be computed at start-up.
#define TAV_L4(v) TAV_LEGACY(v), TAV_LEGACY((v) + 1u), TAV_LEGACY((v) + 2u), TAV_LEGACY((v) + 3u)
#define TAV_L16(v) TAV_L4(v), TAV_L4((v) + 4u), TAV_L4((v) + 8u), TAV_L4((v) + 12u)
#define TAV_L64(v) TAV_L16(v), TAV_L16((v) + 16u), TAV_L16((v) + 32u), TAV_L16((v) + 48u)
#define TAV_L256(v) TAV_L64(v), TAV_L64((v) + 64u), TAV_L64((v) + 128u), TAV_L64((v) + 192u)
#define TAV_L1K(v) TAV_L256(v), TAV_L256((v) + 256u), TAV_L256((v) + 512u), TAV_L256((v) + 768u)
#define TAV_L4K(v) TAV_L1K(v), TAV_L1K((v) + 1024u), TAV_L1K((v) + 2048u), TAV_L1K((v) + 3072u)
#define TAV_L16K(v) TAV_L4K(v), TAV_L4K((v) + 4096u), TAV_L4K((v) + 8192u), TAV_L4K((v) + 12288u)

}  // namespace

extern "C" {

// Entry v is v x 257 / 256 rounded down, with 65535 as the limit. Legacy 0xFF00, which is L* 100,
// becomes 0xFFFF, and the neutral a* or b* 0x8000 becomes 0x8080. Codes above 0xFF00 would pass
// the limit and are held at 0xFFFF.
const uint16_t tav_legacy_to_pcs_lab[65536] = {TAV_L16K(0u), TAV_L16K(16384u), TAV_L16K(32768u), TAV_L16K(49152u)};

// ---- names and profiles ----------------------------------------------------------------------

bool tav_strip_full_name_prefix_suffix(const char* name, char* root, char* prefix, char* suffix) {
  // Clearing all 32 bytes leaves the parts empty on failure, ends each part with a zero without
  // writing one, and gives the zero padding that the array builder needs when it compares prefix
  // and suffix over the full buffer.
  if (root) std::memset(root, 0, kNameSize);
  if (prefix) std::memset(prefix, 0, kNameSize);
  if (suffix) std::memset(suffix, 0, kNameSize);
  if (!name || !root || !prefix || !suffix) return false;
  const size_t len = strnlen(name, kNameSize);
  // No zero within 32 bytes means the name is too long. It is refused, not cut.
  if (len >= size_t(kNameSize)) return false;
  char w[kNameSize] = {};
  std::memcpy(w, name, len);
  // The first word: NUL is not white space, so a name of one word runs to the buffer's end.
  int i = 0;
  while (i < kNameSize && is_white(w[i])) ++i;
  // Traced on "Spot 185 C": the first word has i = 0 and j = 4, and the root starts at 5. From the
  // other end e = 9, b = 8 and the root ends at 7. That gives prefix "Spot", root "185" and suffix
  // "C". A root may hold spaces itself, as in "Spot Warm Red C".
  int j = 0;
  while (i + j < kNameSize && !is_white(w[i + j])) ++j;
  // A single word from position 0 gives j = 32 and is refused here, as is an empty name.
  if (i > 30 || j > 30) return false;
  int start = i + j;  // the root's first character
  while (start < kNameSize && is_white(w[start])) ++start;
  // Catches what the test above lets through, such as one word after two or more blanks: with i =
  // 2, j is 30 and start becomes 32.
  if (start > 30) return false;
  // The last word, from the end of the buffer down.
  int e = kNameSize - 1;
  while (e >= 0 && (w[e] == '\0' || is_white(w[e]))) --e;
  int b = e;
  while (b >= 0 && !is_white(w[b])) --b;
  // With b at 0 or below, no white space parts the last word from anything before it.
  if (b <= 0 || e <= 0) return false;
  int end = b - 1;  // the root's last character
  while (end >= 0 && is_white(w[end])) --end;
  if (end < start) return false;  // fewer than three words
  std::memcpy(prefix, w + i, size_t(j));
  std::memcpy(suffix, w + b + 1, size_t(e - b));
  std::memcpy(root, w + start, size_t(end - start + 1));
  return true;
}

// The return value and *found answer different questions. False means a bad argument or a failing
// profile; true with *found at 0 means that the profile simply lacks the colour, and then the
// colour outputs are not filled in.
bool tav_named_color_init(tav_instance* inst, kcsProfileDescriptor* desc, const char* root, int32_t* pcs_kind,
                          int32_t* device_kind, uint8_t* found, tbc_color* pcs, tbc_color* device) {
  if (!inst || !desc || !root || !pcs_kind || !device_kind || !found || !pcs || !device) return false;
  *found = 0;
  // A root that does not fit the engine's field with its zero is in no profile: cut short it
  // could only match another colour.
  kcsColorName name;
  std::memset(&name, 0, sizeof name);
  const size_t len = strnlen(root, sizeof name.name);
  if (len >= sizeof name.name) return true;
  std::memcpy(name.name, root, len);

  void* h = nullptr;
  if (inst->kv.open_profile(inst, desc, &h, 1) != 0) return false;
  // From here on each return closes the profile through this guard, including the early ones for
  // errors and missing colours.
  struct Close {
    tav_instance* inst;
    void* h;
    ~Close() { inst->kv.close_profile(inst, h); }
  } close{inst, h};
  kcsProfileInfo info;
  std::memset(&info, 0, sizeof info);
  if (inst->kv.get_profile_info(inst, h, &info) != 0) return false;
  const bool wide = n_colour(info.dataColorSpace);
  // Sized for the wider record, so one pair of arrays serves both kinds of look-up, and channels
  // the shorter record lacks stay 0.
  uint16_t p[KCS_EXCOLOR16_CHANNELS] = {}, d[KCS_EXCOLOR16_CHANNELS] = {};
  kcsStatus s;
  if (wide) {
    kcsExColor16 wp{}, wd{};
    s = inst->kv.get_named_color_value_ext(inst, h, &name, &wp, &wd, 1);
    std::memcpy(p, wp.ch, sizeof wp.ch);
    std::memcpy(d, wd.ch, sizeof wd.ch);
  } else {
    kcsColor16 np{}, nd{};
    s = inst->kv.get_named_color_value(inst, h, &name, &np, &nd, 1);
    std::memcpy(p, np.ch, sizeof np.ch);
    std::memcpy(d, nd.ch, sizeof nd.ch);
  }
  // These two codes are a normal answer, which lets a caller go on to its next profile.
  if (s == kNotPresent || s == kColorNotFound) return true;
  if (s != 0) return false;
  // The engine hands the PCS values as the tag stores them: Lab in the legacy encoding, which
  // the engine's Lab input does not take as it is (L* 100 would read as 99.6).
  if (info.pcs == kSigLab) {
    *pcs = colour16(p, 3);
    // Colour channels are in slots 1 to 3, so slot 0 is not sent through the table.
    for (int i = 1; i <= 3; ++i) pcs->v[i] = tav_legacy_to_pcs_lab[pcs->v[i]];
    *pcs_kind = TAV_NAMED_PCS_LAB;
  } else if (info.pcs == kSigXyz) {
    *pcs = colour16(p, 3);
    *pcs_kind = TAV_NAMED_PCS_XYZ;
  } else {
    return false;
  }
  // In this branch *device_kind is not written. The caller must preset it to a value that matches
  // no target format, or the n-colour values could be taken for another space.
  if (wide) {
    // The signature may name up to 15 channels; a space with more than the record holds is
    // refused, as its values could not all have been fetched.
    const uint32_t n = tav_get_kolvex_channel_count(info.dataColorSpace);
    if (n < 5 || n > KCS_EXCOLOR16_CHANNELS) return false;
    *device = colour16(d, int(n));
    device->v[0] = 0xFFFF;
  } else if (info.dataColorSpace == kSigCmyk) {
    *device = colour16(d, 4);
    *device_kind = TAV_NAMED_DEVICE_CMYK;
  } else if (info.dataColorSpace == kSigRgb) {
    *device = colour16(d, 3);
    *device_kind = TAV_NAMED_DEVICE_RGB;
  } else {
    return false;
  }
  *found = 1;
  return true;
}

// ---- the conversion chain ------------------------------------------------------------------

bool tav_named_transform_complete(tav_cticket* t, int32_t in_depth, CsdPointer* dst_csd, int32_t dst_cs_format,
                                  int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul, uint32_t intent,
                                  CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a, uint8_t option_b,
                                  uint8_t use_device, int32_t pcs_kind, tav_transform_comp** out1,
                                  tav_transform_comp** out2) {
  // Both outputs are null until the whole chain exists, so a failed call leaves the caller nothing
  // to release. Success can also leave one or both null, which means that fewer steps are needed.
  if (out1) *out1 = nullptr;
  if (out2) *out2 = nullptr;
  if (!t || !t->instance) return false;
  if (!out1 || !out2 || !dst_csd || !dst_csd->cp_Csd) {
    TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Named colour conversion needs a target CSD");
    return false;
  }
  tav_instance* inst = t->instance;
  const Target to{dst_csd, dst_cs_format, dst_depth, uint8_t(dst_alpha ? 1 : 0), uint8_t(dst_premul ? 1 : 0)};
  tav_transform_comp* c1 = nullptr;
  tav_transform_comp* c2 = nullptr;
  bool ok = true;
  if (use_device) {
    // Device values are already in the target's space, so only depth and alpha can differ. From 16
    // bits to 16 bits without alpha no component is made; an 8-bit target gets one.
    if (in_depth != dst_depth || to.alpha)
      ok = tav_transform_comp_nchannel_create(inst, base_chans(dst_csd) + named_chans(dst_csd), in_depth, 0, 0,
                                              dst_depth, to.alpha, to.premul, t->err, &c1);
  } else {
    // Any kind other than XYZ is treated as Lab, and the four choices that follow must agree with
    // one another.
    const bool xyz = pcs_kind == TAV_NAMED_PCS_XYZ;
    CsdPointer* pcs = xyz ? &tav_csd_pointer_xyz_d50 : &tav_csd_pointer_lab_d50;
    const uint8_t* pcs_id = xyz ? tav_xyz_d50_id : tav_lab_d50_id;
    const tav_an_cs* pcs_body = xyz ? &tav_analytical_xyz_d50 : &tav_analytical_lab_d50;
    const uint32_t pcs_format = xyz ? TAV_CS_FORMAT_XYZ : TAV_CS_FORMAT_LAB;
    const uint8_t half = xyz ? 1 : 0;  // XYZ comes with 1.0 at half the code range
    switch (dst_csd->cp_Csd->csd_Type) {
      case TAV_CSD_TYPE_ANALYTICAL: {
        const tav_an_cs* body = &dst_csd->cp_Csd->csd_AnalyticalCs;
        // The analytical step has no place for a simulation. The engine therefore first takes the
        // PCS value through the simulated space and back to the same PCS at 16 bits, and the
        // analytical step then goes on to the target. Without a simulation that second step is
        // enough alone.
        if (sim_csd) {
          const Target same{pcs, int32_t(pcs_format), 16, 0, 0};
          ok = make_colorimetric(t, pcs, pcs_id, pcs_format, same, intent, sim_csd, sim_intent, option_a, option_b,
                                 &c1) &&
               make_analytical(t, pcs_body, half, 16, body, 0, dst_depth, to.alpha, to.premul, &c2);
        } else {
          ok = make_analytical(t, pcs_body, half, 16, body, 0, dst_depth, to.alpha, to.premul, &c1);
        }
        break;
      }
      case TAV_CSD_TYPE_NONCOLORIMETRIC:
        // This target has no analytical body, so null is passed and its device format is used.
        // Intent and simulation play no part in this branch.
        ok = make_analytical(t, pcs_body, half, in_depth, nullptr, int32_t(dst_csd->cp_Csd->csd_TncFormat), dst_depth,
                             to.alpha, to.premul, &c1);
        break;
      case TAV_CSD_TYPE_PROFILE_FILE:
      case TAV_CSD_TYPE_PROFILE_STREAM:
      case TAV_CSD_TYPE_PROFILE_BUFFER:
        ok = make_colorimetric(t, pcs, pcs_id, pcs_format, to, intent, sim_csd, sim_intent, option_a, option_b, &c1);
        // The engine step ends at 16 bits without alpha. XYZ output is always followed by an XYZ
        // to XYZ step that reads 1.0 at half the code range and sets the final depth and alpha.
        // Other formats need a second step only when the target is not 16-bit or has alpha.
        if (ok && dst_cs_format == int32_t(TAV_CS_FORMAT_XYZ))
          ok = make_analytical(t, &tav_analytical_xyz_d50, 1, 16, &tav_analytical_xyz_d50, 0, dst_depth, to.alpha,
                               to.premul, &c2);
        else if (ok && (dst_depth != 16 || to.alpha))
          ok = tav_transform_comp_nchannel_create(inst, base_chans(dst_csd), 16, 0, 0, dst_depth, to.alpha, to.premul,
                                                  t->err, &c2);
        break;
      default:
        TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Target CSD type invalid.");
        ok = false;
        break;
    }
  }
  // The second step can fail after the first was made, so both are released; destroy_comp passes
  // over a null one.
  if (!ok) {
    destroy_comp(inst, c1);
    destroy_comp(inst, c2);
    return false;
  }
  *out1 = c1;
  *out2 = c2;
  return true;
}

// ---- constant colours ------------------------------------------------------------------------

bool tav_named_transform_create_kcs_pd(tav_cticket* t, kcsProfileDescriptor* desc, uint8_t use_device, const char* root,
                                       int32_t src_depth, uint8_t src_channel, int32_t src_base_chans,
                                       int32_t src_named_chans, CsdPointer* dst_csd, int32_t dst_cs_format,
                                       uint32_t intent, int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                       CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a, uint8_t option_b,
                                       uint8_t* found, tav_transform** out) {
  if (!t || !t->instance) return false;
  if (!found || !out || !dst_csd || !dst_csd->cp_Csd || !root) {
    TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Invalid argument to named colour transform creation");
    return false;
  }
  *found = 0;
  // Checked before the profile is opened, so a target that cannot hold the colour costs no
  // look-up.
  if (!fits(t, dst_csd, dst_depth)) return false;
  // The device kind starts unknown: an n-colour device value is never taken for RGB.
  int32_t pcs_kind = -1, device_kind = -1;
  uint8_t here = 0;
  tbc_color pcs{}, device{};
  if (!tav_named_color_init(t->instance, desc, root, &pcs_kind, &device_kind, &here, &pcs, &device)) {
    TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Could not match named colour.");
    return false;
  }
  // Missing is not a failure: the call returns true with *found at 0 and *out untouched.
  if (!here) return true;
  // Device values are used only if they are in the target's own format, so the device kinds and
  // the format numbers are compared directly. In all other cases the PCS value is converted.
  const bool device_value = use_device && device_kind == dst_cs_format;
  // A temporary transform on the stack that lets the chain run once through tav_transform_color.
  // It owns its components only until they are destroyed below.
  tav_transform chain{};
  chain.err = t->err;
  chain.engine_comp = -1;
  if (!tav_named_transform_complete(t, 16, dst_csd, dst_cs_format, dst_depth, dst_alpha, dst_premul, intent, sim_csd,
                                    sim_intent, option_a, option_b, device_value ? 1 : 0, pcs_kind, &chain.comps[0],
                                    &chain.comps[1]))
    return false;
  tbc_color value = device_value ? device : pcs;
  tbc_color colour = value;
  const bool converted = tav_transform_color(&chain, &value, &colour);
  // Released before the result is tested, so success and failure both free the chain.
  for (tav_transform_comp*& c : chain.comps) destroy_comp(t->instance, c);
  if (!converted) {
    TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Could not transform colour to render colour space.");
    return false;
  }
  if (!tav_named_transform_from_colour(t, TAV_TRANSFORM_KIND_NAMED, root, &colour, src_depth, src_channel,
                                       src_base_chans, src_named_chans, dst_csd, dst_cs_format, dst_depth, dst_alpha,
                                       "Could not allocate transform", out))
    return false;
  *found = 1;
  return true;
}

// Wraps a finished target colour in a transform with one component. The caller's colour is not
// changed, since channel counts and zeros are set in a local copy.
bool tav_named_transform_from_colour(tav_cticket* t, uint32_t kind, const char* name, const tbc_color* colour,
                                     int32_t src_depth, uint8_t src_channel, int32_t src_base_chans,
                                     int32_t src_named_chans, const CsdPointer* dst_csd, int32_t dst_cs_format,
                                     int32_t dst_depth, uint8_t dst_alpha, const char* failure, tav_transform** out) {
  if (!t || !t->instance) return false;
  if (!colour || !out || !fits(t, dst_csd, dst_depth)) return false;
  const int32_t base = base_chans(dst_csd), named = named_chans(dst_csd);
  // The target's named channels come out as 0.
  tbc_color c = *colour;
  // Four base channels, two named ones and alpha give a count of 7, and the loop below clears
  // slots 5 and 6.
  c.count = static_cast<uint16_t>(base + named + (dst_alpha ? 1 : 0));
  c.has_alpha = dst_alpha ? 1 : 0;
  // Floats and codes are kept in separate arrays, so the depth decides which one is cleared.
  for (int j = base + 1; j <= base + named; ++j) dst_depth == TBC_FLOAT_BITS ? void(c.f[j] = 0.0f) : void(c.v[j] = 0);
  tav_transform* x = new_transform(t, kind, failure, __LINE__);
  if (!x) return false;
  if (!tav_transform_comp_named_create(t, name, &c, src_depth, src_channel, src_base_chans, src_named_chans, dst_depth,
                                       base, named, dst_cs_format, &x->comps[0])) {
    // Destroying the transform also covers this half-made state, in which num_comps is still 0.
    tav_transform_destroy(t, x);
    return false;
  }
  x->num_comps = 1;
  *out = x;
  return true;
}

bool tav_named_transform_create_filename(tav_cticket* t, const char* path, uint8_t use_device, const char* root,
                                         int32_t src_depth, uint8_t src_channel, int32_t src_base_chans,
                                         int32_t src_named_chans, CsdPointer* dst_csd, int32_t dst_cs_format,
                                         uint32_t intent, int32_t dst_depth, uint8_t dst_alpha, uint8_t dst_premul,
                                         CsdPointer* sim_csd, int32_t sim_intent, uint8_t option_a, uint8_t option_b,
                                         uint8_t* found, tav_transform** out) {
  if (!t || !t->instance) return false;
  kcsProfileDescriptor desc;
  // The bounded length test comes first, so the descriptor is only built from a path that ends
  // within the engine's field. One message serves both refusals.
  if (!path || strnlen(path, KCS_PROFILE_PATH_SIZE) >= KCS_PROFILE_PATH_SIZE ||
      !tav_named_profile_descriptor(path, &desc)) {
    TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Named profile filename was too long for Kolvex.");
    return false;
  }
  // The target is resolved here, but sim_csd goes on as given; the array builder has resolved its
  // own before calling.
  return tav_named_transform_create_kcs_pd(
      t, &desc, use_device, root, src_depth, src_channel, src_base_chans, src_named_chans, tav_resolve_csd(dst_csd, 0),
      dst_cs_format, intent, dst_depth, dst_alpha, dst_premul, sim_csd, sim_intent, option_a, option_b, found, out);
}

// ---- arrays of named transforms --------------------------------------------------------------

bool tav_transform_simple_named_attempt_create(tav_cticket* t, const char* name, uint8_t src_channel,
                                               CsdPointer* src_csd, int32_t src_depth, CsdPointer* dst_csd,
                                               int32_t dst_depth, uint8_t* channel_map, tav_transform** out) {
  if (!t || !t->instance || !out) return false;
  *out = nullptr;
  // True with a null *out means that no copy applies, and the caller then tries the profiles.
  if (!name || !dst_csd || !dst_csd->cp_Csd) return true;
  int k = -1;
  // The search ends at the first match, so if two target channels share a name the first one is
  // fed. Comparing first characters saves most full comparisons.
  for (int i = 0; i < named_chans(dst_csd) && k < 0; ++i) {
    const char* n = dst_csd->cp_ChannelNames[i];
    if (n && n[0] == name[0] && std::strcmp(n, name) == 0) k = i;
  }
  if (k < 0) return true;
  // No failure text is given, because the array builder records its own error when this call
  // returns false.
  tav_transform* x = new_transform(t, TAV_TRANSFORM_KIND_BASE, nullptr, __LINE__);
  if (!x) return false;
  uint32_t format = TAV_CS_FORMAT_OTHER;
  (void)tav_determine_cs_format(t->instance, dst_csd, &format);
  // The component numbers channels from 1, so both indices go up by one; the runner takes the one
  // off again when it picks the destination plane.
  if (!tav_transform_comp_simple_named_create(
          t->instance, name, src_depth, uint8_t(src_channel + 1), base_chans(src_csd), named_chans(src_csd), dst_depth,
          uint8_t(k + 1), base_chans(dst_csd), named_chans(dst_csd), int32_t(format), &x->comps[0])) {
    tav_transform_destroy(t, x);
    return false;
  }
  x->num_comps = 1;
  // Marked only after the component exists, so the map never claims a channel for a copy that
  // could not be made.
  if (channel_map) channel_map[k] = 1;
  *out = x;
  return true;
}

bool tav_named_transforms_create_filenames(tav_cticket* t, CsdPointer* src_csd, CsdPointer* dst_csd,
                                           int32_t dst_cs_format, uint32_t intent, int32_t src_depth, int32_t dst_depth,
                                           uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                           int32_t sim_intent, uint8_t option_a, uint8_t option_b, uint8_t* channel_map,
                                           tav_transform*** out) {
  if (!t || !t->instance) return false;
  src_csd = tav_resolve_csd(src_csd, 0);
  dst_csd = tav_resolve_csd(dst_csd, 0);
  sim_csd = tav_resolve_csd(sim_csd, 0);
  const int32_t n = named_chans(src_csd);
  if (!out || !src_csd || !src_csd->cp_Csd || !dst_csd || !dst_csd->cp_Csd || n == 0) {
    TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Named colour transforms need a source with named channels");
    return false;
  }
  tav_instance* inst = t->instance;
  // Zeroed, so entries not yet filled are null if the build is given up halfway. The array comes
  // from the ticket's allocator and must be released with tav_named_transforms_destroy.
  auto** array = static_cast<tav_transform**>(
      tav_memory_calloc(t->allocator, inst->os, t->err, inst->log, sizeof(tav_transform*) * size_t(n)));
  if (!array) {
    TAV_ERROR(t->err, 1, 1, NAMED_PATH, "Could not allocate array of named colour transforms");
    return false;
  }
  // Only the bytes of the target's named channels can be set.
  uint8_t map_before[TAV_CSD_MAX_NAMED_CHANS] = {};
  // The copies made in the loop mark the caller's map as they go, so its state is kept to be put
  // back on failure. A map passed in must have at least TAV_CSD_MAX_NAMED_CHANS bytes.
  if (channel_map) std::memcpy(map_before, channel_map, sizeof map_before);
  // Releases everything built so far and restores the map; it returns false so that error paths
  // can end in one statement.
  auto fail = [&]() {
    tav_named_transforms_destroy(t, array, n);
    if (channel_map) std::memcpy(channel_map, map_before, sizeof map_before);
    return false;
  };
  for (int32_t i = 0; i < n; ++i) {
    const char* name = src_csd->cp_ChannelNames[i];
    // A direct copy would bypass the simulated space, so with a simulation every colourant takes
    // the profile route.
    if (!sim_csd) {
      if (!tav_transform_simple_named_attempt_create(t, name, uint8_t(i), src_csd, src_depth, dst_csd, dst_depth,
                                                     channel_map, &array[i])) {
        TAV_ERROR(t->err, 1, 1, NAMED_PATH, "Simple named transform could not be created");
        return fail();
      }
      if (array[i]) continue;
    }
    // Only a colourant that no copy serves needs its name split.
    char root[kNameSize], prefix[kNameSize], suffix[kNameSize];
    if (!tav_strip_full_name_prefix_suffix(name, root, prefix, suffix)) {
      TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Invalid colour name.");
      return fail();
    }
    uint8_t found = 0;
    // Several profiles may share prefix and suffix. The search goes on while the root is not found
    // and stops at the first profile that has it, so the ticket's order decides.
    for (uint32_t j = 0; j < t->named_profile_count && !found; ++j) {
      const tav_named_profile_info& info = t->named_profile_info[j];
      // All 32 bytes are compared, so the stored prefix and suffix must be padded with zeros just
      // like the split ones.
      if (std::memcmp(info.prefix, prefix, kNameSize) != 0 || std::memcmp(info.suffix, suffix, kNameSize) != 0)
        continue;
      if (!tav_named_transform_create_filename(t, t->named_profile_paths[j], t->named_profile_use_device[j], root,
                                               src_depth, uint8_t(i), base_chans(src_csd), n, dst_csd, dst_cs_format,
                                               intent, dst_depth, dst_alpha, dst_premul, sim_csd, sim_intent, option_a,
                                               option_b, &found, &array[i]))
        return fail();
    }
    if (!found) {
      TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Could not created named transform");
      return fail();
    }
  }
  *out = array;
  return true;
}

bool tav_named_transform_create_override_csd(tav_cticket* t, CsdPointer* override_csd, CsdPointer* dst_csd,
                                             int32_t dst_cs_format, uint32_t intent, int32_t dst_depth,
                                             uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                             int32_t sim_intent, uint8_t option_a, uint8_t option_b, uint8_t use_device,
                                             tav_transform** out) {
  if (!t || !t->instance) return false;
  override_csd = tav_resolve_csd(override_csd, 0);
  dst_csd = tav_resolve_csd(dst_csd, 0);
  sim_csd = tav_resolve_csd(sim_csd, 0);
  tav_instance* inst = t->instance;
  kcsProfileDescriptor desc;
  if (!out || !dst_csd || !dst_csd->cp_Csd || !tav_kcs_profile_descriptor_initialise(override_csd, &desc)) {
    TAV_ERROR(t->err, 1, 3, NAMED_PATH, "Override named colour CSD is not a profile");
    return false;
  }
  void* h = nullptr;
  kcsStatus s = inst->kv.open_profile(inst, &desc, &h, 1);
  if (s != 0) {
    TAV_ERROR(t->err, 1, s == 1130 || s == 1140 ? 0 : 4, NAMED_PATH,
              "Kolvex could not construct transform, kolvex error = %d", int(s));
    return false;
  }
  kcsProfileInfo info;
  std::memset(&info, 0, sizeof info);
  s = inst->kv.get_profile_info(inst, h, &info);
  // The profile was opened only to learn its colour spaces. It is closed before the status is
  // tested, so both outcomes release it.
  inst->kv.close_profile(inst, h);
  if (s != 0) {
    TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Kolvex could not construct transform, kolvex error = %d", int(s));
    return false;
  }
  // Device values of another device space than the target's would be read as the target's
  // channels: the PCS values serve then, as for the ticket's named colours.
  const bool device = use_device && ((info.dataColorSpace == kSigRgb && dst_cs_format == int32_t(TAV_CS_FORMAT_RGB)) ||
                                     (info.dataColorSpace == kSigCmyk && dst_cs_format == int32_t(TAV_CS_FORMAT_CMYK)));
  // The first component does the look-up by name, and the steps added later convert its result.
  // That order is what tav_transform_named_color expects.
  tav_transform* x = new_transform(t, TAV_TRANSFORM_KIND_NAMED, "Could not allocate transform", __LINE__);
  if (!x) return false;
  if (!tav_transform_comp_override_named_create(inst, override_csd, device ? 1 : 0, &x->comps[0])) {
    TAV_ERROR(t->err, 1, 4, NAMED_PATH, "Could not create override named colour component");
    tav_transform_destroy(t, x);
    return false;
  }
  tav_transform_comp* c1 = nullptr;
  tav_transform_comp* c2 = nullptr;
  if (!tav_named_transform_complete(t, 16, dst_csd, dst_cs_format, dst_depth, dst_alpha, dst_premul, intent, sim_csd,
                                    sim_intent, option_a, option_b, device ? 1 : 0,
                                    info.pcs == kSigXyz ? TAV_NAMED_PCS_XYZ : TAV_NAMED_PCS_LAB, &c1, &c2)) {
    // The failed chain builder has already released its own parts, so only the transform with its
    // look-up component remains.
    tav_transform_destroy(t, x);
    return false;
  }
  x->num_comps = 1;
  // Skipping null steps keeps comps free of gaps, which matters because the look-up stops at the
  // first null entry. With a colorimetric step and a second one after it, engine_comp becomes 1
  // and num_comps ends at 3.
  for (tav_transform_comp* c : {c1, c2}) {
    if (!c) continue;
    if (c->kind == TAV_TCT_COLORIMETRIC) x->engine_comp = x->num_comps;
    x->comps[x->num_comps++] = c;
  }
  *out = x;
  return true;
}

// Like the profile look-up, this returns true with *found at 0 for an unknown name and false for a
// real failure.
bool tav_transform_named_color(const tav_transform* x, const char* name, tbc_color* out, uint8_t* found) {
  if (!x || !x->comps[0] || !out || !found) return false;
  tav_transform_comp* first = x->comps[0];
  if (!first->convert_named_color) {
    TAV_ERROR(x->err, 1, 4, NAMED_PATH, "Transform component has no named colour operation");
    return false;
  }
  *found = 0;
  if (!first->convert_named_color(first, name, found, out)) return false;
  // Without a match there is no colour, so the conversion steps must not run on out.
  if (!*found) return true;
  for (int i = 1; i < TAV_TRANSFORM_MAX_COMPS && x->comps[i]; ++i) {
    tav_transform_comp* c = x->comps[i];
    if (!c->convert_color) {
      TAV_ERROR(x->err, 1, 4, NAMED_PATH, "Transform component has no colour operation");
      return false;
    }
    // Each step reads and overwrites the same colour. If a later step fails, out therefore holds a
    // half-converted value.
    if (!c->convert_color(c, out, out)) return false;
  }
  return true;
}

// ---- the runners -------------------------------------------------------------------------------

bool tav_transform_named_pixseq_buffer(tav_transform* const* array, uint8_t* src, uint8_t* dst, uint8_t*,
                                       int32_t src_bit_offset, int32_t dst_bit_offset, int32_t count,
                                       const tav_named_pixels* px, int32_t pixel_count) {
  if (!px || !src || !dst || count < 0) return false;
  // The counts must cover every sample of the pixel, since they also set the step from pixel to
  // pixel: three colours, two extras and alpha make 6 samples, or 48 bits at a depth of 8.
  const int ss = px->src_colour_chans + count + (px->src_alpha ? 1 : 0);
  const int ds = px->dst_colour_chans + px->dst_extra_chans + (px->dst_alpha ? 1 : 0);
  // Tested before the sides are built, because interleaved leaves out samples beyond kSides.
  if (ss > kSides || ds > kSides) return false;
  return run(array, count, *px, interleaved(src, src_bit_offset, ss, px->src_bits),
             interleaved(dst, dst_bit_offset, ds, px->dst_bits), pixel_count);
}

bool tav_transform_named_planar_buffer(tav_transform* const* array, uint8_t* const* src_planes,
                                       const int32_t* src_bit_offsets, const int32_t* src_strides,
                                       uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                       const int32_t* dst_strides, uint8_t*, int32_t count, const tav_named_pixels* px,
                                       int32_t pixel_count) {
  // The offset tables may be null, the strides may not: a stride of 0 would put all pixels in the
  // same place.
  if (!px || !src_planes || !dst_planes || !src_strides || !dst_strides || count < 0) return false;
  const int ss = px->src_colour_chans + count + (px->src_alpha ? 1 : 0);
  const int ds = px->dst_colour_chans + px->dst_extra_chans + (px->dst_alpha ? 1 : 0);
  // A lower limit than for interleaved pixels, set by the length of the plane tables.
  if (ss > TAV_TC_MAX_PLANES || ds > TAV_TC_MAX_PLANES) return false;
  for (int j = 0; j < ss; ++j)
    if (!src_planes[j]) return false;
  for (int j = 0; j < ds; ++j)
    if (!dst_planes[j]) return false;
  // One Side type serves reading and writing, so const is cast away here; run only reads from the
  // source planes.
  return run(array, count, *px, planar(const_cast<uint8_t**>(src_planes), src_bit_offsets, src_strides),
             planar(const_cast<uint8_t**>(dst_planes), dst_bit_offsets, dst_strides), pixel_count);
}

// The single-colour counterpart of the pixel runners. It changes dst on top of what is there, so
// the caller must first put in the converted base colour or zeros. A failure partway leaves the
// earlier channels applied.
bool tav_transform_named_colour_channels(tav_transform* const* array, int32_t count, const tbc_color* src,
                                         int32_t src_colour_chans, tbc_color* dst) {
  if (!array || !src || !dst) return false;
  for (int32_t i = 0; i < count; ++i) {
    tav_transform_comp* c = array[i] ? array[i]->comps[0] : nullptr;
    // Slot 0 is no colour channel, so with four source colours the second named channel (i = 1) is
    // in slot 6.
    const int slot = 1 + src_colour_chans + i;
    if (!c || slot > capacity(src->bits)) return false;
    if (c->kind == TAV_TCT_NAMED) {
      // Tints are numbers from 0 to 1, so integer codes are converted by their depth while floats
      // are taken as they are.
      const float tint = src->bits == TBC_FLOAT_BITS ? src->f[slot] : tav_named_tint_of_code(src->v[slot], src->bits);
      if (!tav_transform_comp_named_add_tinted(c, tint, dst)) return false;
    } else if (c->kind == TAV_TCT_SIMPLE_NAMED) {
      // A copy gets the whole source colour, because the component knows its own source channel.
      if (!c->convert_color(c, const_cast<tbc_color*>(src), dst)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Destroys the transforms first and then the array that holds them. The count must be the one the
// array was built with, which is the source's number of named channels.
void tav_named_transforms_destroy(tav_cticket* ticket, tav_transform** array, int32_t count) {
  if (ticket == nullptr || array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) tav_transform_destroy(ticket, array[i]);
  tav_special::free_record(ticket, array);
}

}  // extern "C"
