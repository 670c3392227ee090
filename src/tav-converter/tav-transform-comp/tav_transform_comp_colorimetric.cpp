// The colorimetric transform component: creation through the transform cache, destruction,
// colours, and bitmaps through the engine's pixmap entries.
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"

#include <cstring>

#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"
#include "tuvo/tut.h"

namespace {

const char kSrc[] = "tav-kv/tav-converter/tav-transform-comp/tav-co";

using Comp = tav_transform_comp_colorimetric;

constexpr int kMaxBase = KCS_EXPIXMAP_CHANNELS;  // base channels a side, in the 10-channel records
constexpr uint32_t kMaxValues = 16;              // values a pixel, alpha included

// ---------------------------------------------------------------------------------------------
// Creation.

// The error record's three result words: a cache call that answers 0 has recorded an error only
// when they changed (an earlier failure may still stand in the record).
struct ErrMark {
  uint32_t r[3] = {0, 0, 0};
};

ErrMark mark_of(const TER_Instance* err) {
  ErrMark m;
  if (err) std::memcpy(m.r, err->result, sizeof m.r);
  return m;
}

// After a cache call that failed: false when it recorded a fatal error (first code 4).  Any
// other error it recorded is logged as cleared and cleared, and creation goes on without the
// cache's answer.
bool cache_failure_tolerated(TER_Instance* err, const ErrMark& before) {
  if (!err || std::memcmp(err->result, before.r, sizeof before.r) == 0 || err->result[0] == 0) return true;
  if (err->result[0] == 4) return false;
  TIO_log(err->log, static_cast<int>(err->log_level), static_cast<int>(err->log_module), "TER Error Cleared:%d:%d:%d",
          static_cast<int>(err->result[0]), static_cast<int>(err->result[1]), static_cast<int>(err->result[2]));
  TER_error_clear(err);
  return true;
}

bool valid_format(uint32_t f) { return f <= TAV_CS_FORMAT_ALTERNATE && f != TAV_CS_FORMAT_K; }

void free_comp(tav_instance* inst, TER_Instance* err, Comp* c) {
  tav_memory_free(&inst->allocator, inst->os, err, inst->log, c);
}

// The ICC profile id of a CSD in byte order: the caller's, else computed.
bool profile_id(tav_instance* inst, CsdPointer* csd, const uint8_t* given, uint8_t out[16]) {
  if (given) {
    std::memcpy(out, given, 16);
    return true;
  }
  uint32_t words[4];
  if (!tav_get_profile_id(inst, csd, words)) return false;
  tav_profile_id_to_bytes(words, out);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Samples.

inline uint32_t load(const uint8_t* p, int depth) {
  if (depth == 8) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void store(uint8_t* p, int depth, uint32_t v) {
  if (depth == 8) {
    *p = static_cast<uint8_t>(v);
    return;
  }
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// Alpha from one depth to the other: the high byte, or the byte repeated.
inline uint32_t alpha_to(uint32_t a, int from, int to) {
  if (from == to) return a;
  return from == 16 ? a >> 8 : a * 257u;
}

// The platform's unpremultiply (the maximum when v >= a, alpha 0 included) and premultiply
// (round(v * a / max), halves up), as its colour functions and the pixel kernels compute them.
inline uint32_t unpremul(uint32_t v, uint32_t a, int depth) {
  if (depth == 8) return tbc_alpha_div_8[a * 256u + v];
  if (v >= a) return 65535u;
  return (v * tbc_inverse[a] + ((v * tbc_inverse_frac[a]) >> 16) + 32768u) >> 16;
}

inline uint32_t premul(uint32_t v, uint32_t a, int depth) {
  const uint32_t m = depth == 8 ? 255u : 65535u;
  return (v * a + (m >> 1)) / m;
}

// ---------------------------------------------------------------------------------------------
// Bitmap sides.

// A side as the engine walks it: entries 0..n-1 of the side record are the base channels, entry
// n the alpha when there is one (extra channels travel with the pixel and are not walked).
// Samples are whole bytes: sample (x, y) of entry e at planes[e] + y * row + x * step(e).
using tav_road::Side;

// What the component knows of a side: base channels, depth and alpha.
struct Shape {
  int n;
  int depth;
  bool alpha;
};

inline int32_t step(const Side& s, int e) { return s.t.pixel_steps[e] / 8; }
inline uint8_t* alpha_of(const Side& s, const Shape& f) { return f.alpha ? s.t.planes[f.n] : nullptr; }

Side interleaved_side(uint8_t* p, const Shape& f, int values, int32_t row) {
  Side s;
  const int size = f.depth / 8;
  const int32_t bits = f.depth * values;
  s.count = f.n + (f.alpha ? 1 : 0);
  s.t.row_stride = row;
  for (int c = 0; c < f.n; ++c) {
    s.t.planes[c] = p + c * size;
    s.t.pixel_steps[c] = bits;
  }
  if (f.alpha) {
    s.t.planes[f.n] = p + (values - 1) * size;
    s.t.pixel_steps[f.n] = bits;
  }
  return s;
}

// A plane's step in bits from the caller's pixel stride: positive whole bytes that the engine's
// 16-bit step can carry.
bool plane_step(const int32_t* strides, int plane, int depth, int32_t* out) {
  const int32_t bits = strides ? strides[plane] : depth;
  if (bits <= 0 || bits % 8 != 0 || bits / 8 > 0xFFFF) return false;
  *out = bits;
  return true;
}

// Planes: the channels first, the alpha plane after the extra channels.
bool planar_side(uint8_t** planes, const int32_t* strides, const Shape& f, int values, int32_t row, Side* s) {
  *s = Side{};
  s->count = f.n + (f.alpha ? 1 : 0);
  s->t.row_stride = row;
  for (int c = 0; c < f.n; ++c) {
    if (!planes[c] || !plane_step(strides, c, f.depth, &s->t.pixel_steps[c])) return false;
    s->t.planes[c] = planes[c];
  }
  if (f.alpha) {
    const int a = values - 1;
    if (a >= TAV_TC_MAX_PLANES || !planes[a] || !plane_step(strides, a, f.depth, &s->t.pixel_steps[f.n])) return false;
    s->t.planes[f.n] = planes[a];
  }
  return true;
}

bool uniform_steps(const Side& s, const Shape& f) {
  for (int c = 1; c < f.n; ++c)
    if (step(s, c) != step(s, 0)) return false;
  return step(s, 0) > 0 && step(s, 0) <= 0xFFFF;
}

// Either pixmap record, inside the zeroed area of 168 bytes that the engine reads from.
union PixmapArea {
  kcsPixmap p;
  kcsExPixmap e;
  unsigned char bytes[KCS_PIXMAP_AREA_SIZE];
};
static_assert(sizeof(kcsExPixmap) <= KCS_PIXMAP_AREA_SIZE && sizeof(kcsPixmap) <= KCS_PIXMAP_AREA_SIZE);

template <class R>
void fill_record(R* r, int cap, const Side& s, const Shape& f, uint32_t w, uint32_t h) {
  r->channels = static_cast<uint16_t>(f.n);
  for (int c = 0; c < f.n; ++c) r->chan[c] = s.t.planes[c];
  r->pixelCount = w * h;
  // The 4-channel record gives the depth in all four entries, the 10-channel one per channel.
  for (int c = 0; c < cap; ++c) r->bits[c] = static_cast<uint16_t>(c < f.n || cap == KCS_PIXMAP_CHANNELS ? f.depth : 0);
  r->bytesPerPixel = static_cast<uint16_t>(step(s, 0));
  r->rowBytes = s.t.row_stride;
  r->width = w;
  r->height = h;
}

bool ext_records(const Comp* c) { return c->in_base_chans > 4 || c->out_base_chans > 4; }

// The two sides of a call with their shapes.
struct Sides {
  Shape sf, df;
};

// One engine call for w x h pixels (w * h below 2^32).
bool match_once(const Comp* c, const Sides& k, const Side& s, const Side& d, uint32_t w, uint32_t h) {
  PixmapArea a, b;
  TUT_memset(&a, 0, sizeof a);
  TUT_memset(&b, 0, sizeof b);
  tav_instance* inst = c->inst;
  unsigned char* xf = *c->xform->xform;
  kcsStatus st;
  tav_kolvex_transform_use_begin(c->xform);
  if (ext_records(c)) {
    fill_record(&a.e, KCS_EXPIXMAP_CHANNELS, s, k.sf, w, h);
    fill_record(&b.e, KCS_EXPIXMAP_CHANNELS, d, k.df, w, h);
    st = inst->kv.match_pixmap_ext(inst, xf, &a.e, &b.e, nullptr, 0);
  } else {
    fill_record(&a.p, KCS_PIXMAP_CHANNELS, s, k.sf, w, h);
    fill_record(&b.p, KCS_PIXMAP_CHANNELS, d, k.df, w, h);
    st = inst->kv.match_pixmap(inst, xf, &a.p, &b.p, nullptr, 0);
  }
  tav_kolvex_transform_use_end(c->xform);
  return st == kcsSuccess;
}

// Writing in place to a destination that lies beyond the source starts from the end, so that
// nothing is written over a sample still to be read.  The row strides of a single row are
// never taken and decide nothing (one row of a bottom-up bitmap comes with negative ones).
bool walk_backwards(const Side& s, const Side& d, int64_t h) {
  return d.t.planes[0] > s.t.planes[0] || step(d, 0) > step(s, 0) || (h > 1 && d.t.row_stride > s.t.row_stride);
}

// The whole region through the engine, in as few calls as the 32-bit pixel count allows.
bool match_region(const Comp* c, const Sides& k, const Side& s, const Side& d, int64_t w, int64_t h, bool in_place) {
  const int64_t band = static_cast<int64_t>(UINT32_MAX) / w;
  if (h <= band) return match_once(c, k, s, d, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  const int64_t bands = (h + band - 1) / band;
  const bool back = in_place && walk_backwards(s, d, h);
  for (int64_t i = 0; i < bands; ++i) {
    const int64_t y = (back ? bands - 1 - i : i) * band;
    const int64_t n = h - y < band ? h - y : band;
    Side sy = s, dy = d;
    if (!match_once(c, k, sy.next_row(y), dy.next_row(y), static_cast<uint32_t>(w), static_cast<uint32_t>(n)))
      return false;
  }
  return true;
}

// Alpha of the source into the destination's alpha positions (equal positions: nothing to do).
bool alpha_moves(const Sides& k, const Side& s, const Side& d) {
  return alpha_of(s, k.sf) != alpha_of(d, k.df) || step(s, k.sf.n) != step(d, k.df.n) ||
         s.t.row_stride != d.t.row_stride || k.sf.depth != k.df.depth;
}

void copy_alpha(const Sides& k, const Side& s, const Side& d, int64_t w, int64_t h) {
  if (!alpha_moves(k, s, d)) return;
  const int sd = k.sf.depth, dd = k.df.depth;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* a = alpha_of(s, k.sf) + y * s.t.row_stride;
    uint8_t* b = alpha_of(d, k.df) + y * d.t.row_stride;
    for (int64_t x = 0; x < w; ++x, a += step(s, k.sf.n), b += step(d, k.df.n))
      store(b, dd, alpha_to(load(a, sd), sd, dd));
  }
}

// Alpha parked in the caller's buffer, packed at the destination depth, and put back.
void park_alpha(const Sides& k, const Side& s, uint8_t* buffer, int64_t w, int64_t h) {
  const int sd = k.sf.depth, od = k.df.depth, size = od / 8;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* a = alpha_of(s, k.sf) + y * s.t.row_stride;
    for (int64_t x = 0; x < w; ++x, a += step(s, k.sf.n), buffer += size)
      store(buffer, od, alpha_to(load(a, sd), sd, od));
  }
}

void unpark_alpha(const Sides& k, const uint8_t* buffer, const Side& d, int64_t w, int64_t h) {
  const int dd = k.df.depth, size = dd / 8;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* b = alpha_of(d, k.df) + y * d.t.row_stride;
    for (int64_t x = 0; x < w; ++x, b += step(d, k.df.n), buffer += size) store(b, dd, load(buffer, dd));
  }
}

// Staged conversion, a chunk of pixels at a time through packed scratch: for premultiplied
// pixels (divided out before the engine, multiplied back into the results), for planes whose
// steps differ, and for alpha that moves within a bitmap converted in place without an alpha
// buffer.  Each chunk is read whole before any of it is written.
bool run_staged(const Comp* c, const Sides& k, const Side& s, const Side& d, int64_t w, int64_t h, bool in_place) {
  constexpr int64_t kChunk = 256;
  alignas(16) uint8_t in[kChunk * kMaxBase * 2];
  alignas(16) uint8_t out[kChunk * kMaxBase * 2];
  uint32_t alpha[kChunk];
  const Shape& sf = k.sf;
  const Shape& df = k.df;
  const uint8_t* sa = alpha_of(s, sf);
  uint8_t* da = alpha_of(d, df);
  const bool pm = sa && c->head.in_premul;
  const int isz = sf.depth / 8, osz = df.depth / 8;
  const uint32_t opaque = sf.depth == 8 ? 255u : 65535u;
  const Sides packed{{sf.n, sf.depth, false}, {df.n, df.depth, false}};
  const Side ps = interleaved_side(in, packed.sf, sf.n, 0);
  const Side pd = interleaved_side(out, packed.df, df.n, 0);
  const bool back = in_place && walk_backwards(s, d, h);
  const int64_t chunks = (w + kChunk - 1) / kChunk;
  const int64_t srow = s.t.row_stride, drow = d.t.row_stride;
  for (int64_t r = 0; r < h; ++r) {
    const int64_t y = back ? h - 1 - r : r;
    for (int64_t j = 0; j < chunks; ++j) {
      const int64_t x0 = (back ? chunks - 1 - j : j) * kChunk;
      const int64_t n = w - x0 < kChunk ? w - x0 : kChunk;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t x = x0 + i;
        const uint32_t a = sa ? load(sa + y * srow + x * step(s, sf.n), sf.depth) : opaque;
        uint8_t* o = in + i * sf.n * isz;
        for (int ch = 0; ch < sf.n; ++ch) {
          uint32_t v = load(s.t.planes[ch] + y * srow + x * step(s, ch), sf.depth);
          store(o + ch * isz, sf.depth, pm ? unpremul(v, a, sf.depth) : v);
        }
        alpha[i] = alpha_to(a, sf.depth, df.depth);
      }
      if (!match_once(c, packed, ps, pd, static_cast<uint32_t>(n), 1)) return false;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t x = x0 + i;
        const uint8_t* o = out + i * df.n * osz;
        for (int ch = 0; ch < df.n; ++ch) {
          const uint32_t v = load(o + ch * osz, df.depth);
          store(d.t.planes[ch] + y * drow + x * step(d, ch), df.depth, pm ? premul(v, alpha[i], df.depth) : v);
        }
        if (da) store(da + y * drow + x * step(d, df.n), df.depth, alpha[i]);
      }
    }
  }
  return true;
}

// Every bitmap operation ends here, with both sides described.
bool convert_sides(const Comp* c, const Sides& k, const Side& s, const Side& d, uint8_t* alpha_buffer, bool in_place,
                   int32_t width, int32_t height) {
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  const int64_t w = width, h = height;
  const bool alpha = c->head.in_alpha != 0;
  if ((alpha && c->head.in_premul) || !uniform_steps(s, k.sf) || !uniform_steps(d, k.df) ||
      (alpha && in_place && !alpha_buffer && alpha_moves(k, s, d)))
    return run_staged(c, k, s, d, w, h, in_place);
  if (alpha && (alpha_buffer || !in_place)) {
    // The alpha samples are read before the match may write over them (in place), and written
    // after it has written the channels.
    if (alpha_buffer)
      park_alpha(k, s, alpha_buffer, w, h);
    else
      copy_alpha(k, s, d, w, h);
    if (!match_region(c, k, s, d, w, h, in_place)) return false;
    if (alpha_buffer) unpark_alpha(k, alpha_buffer, d, w, h);
    return true;
  }
  // Without alpha, or in place with the alpha where it stays: the engine steps over it.
  return match_region(c, k, s, d, w, h, in_place);
}

Sides shapes_of(const Comp* c) {
  const bool alpha = c->head.in_alpha != 0;
  return {{static_cast<int>(c->in_base_chans), static_cast<int>(c->in_depth), alpha},
          {static_cast<int>(c->out_base_chans), static_cast<int>(c->out_depth), alpha}};
}

// ---------------------------------------------------------------------------------------------
// Colours.

// Channel codes a cs format packs into the engine colour (other: the colour's own count).
uint32_t format_codes(uint32_t format, uint32_t other) {
  switch (format) {
    case TAV_CS_FORMAT_GRAY:
      return 1;
    case TAV_CS_FORMAT_RGB:
    case TAV_CS_FORMAT_CMY:
    case TAV_CS_FORMAT_LAB:
    case TAV_CS_FORMAT_XYZ:
      return 3;
    case TAV_CS_FORMAT_CMYK:
    case TAV_CS_FORMAT_ALTERNATE:
      return 4;
    default:
      return other;
  }
}

// The engine's 16-bit answer as a colour: channel values by out format, the alpha set aside.
void kcs_to_tbc_color_16(uint32_t out_format, uint8_t has_alpha, const uint16_t* alpha, const uint16_t* codes,
                         uint32_t record_codes, tbc_color* out, uint32_t out_base) {
  uint32_t n = format_codes(out_format, out_base < record_codes ? out_base : record_codes);
  TUT_memset(out, 0, sizeof *out);
  out->count = static_cast<uint16_t>(n + (has_alpha ? 1 : 0));
  out->bits = 16;
  out->has_alpha = has_alpha;
  out->v[0] = *alpha;
  // CMY gives its three values; the slot after them stays a zero code.
  for (uint32_t i = 0; i < n; ++i) out->v[1 + i] = codes[i];
}

}  // namespace

extern "C" {

bool tav_transform_comp_colorimetric_create(tav_instance* inst, CsdPointer* src, const uint8_t* src_id, CsdPointer* dst,
                                            const uint8_t* dst_id, uint32_t in_format, float luminance,
                                            uint32_t out_format, uint32_t in_depth, uint32_t out_depth, uint32_t intent,
                                            CsdPointer* sim, int32_t sim_intent, uint8_t alpha, uint8_t premultiplied,
                                            uint32_t quality, uint32_t performance, uint8_t extra_hints, int32_t,
                                            int32_t, void** illum_slot, TER_Instance* err, int32_t lamp_group,
                                            uint8_t use_white, const float* white, uint32_t temp, char* (*plugins)[5],
                                            tav_transform_comp** out) {
  if (!inst || !out || !src || !src->cp_Csd || !dst || !dst->cp_Csd || (sim && !sim->cp_Csd)) {
    TAV_ERROR(err, 1, 3, kSrc, "Colorimetric transform component: missing argument.");
    return false;
  }
  if ((in_depth != 8 && in_depth != 16) || (out_depth != 8 && out_depth != 16)) {
    TAV_ERROR(err, 1, 3, kSrc, "Colorimetric transform component: bit depth %u to %u not supported.", in_depth,
              out_depth);
    return false;
  }
  if (!valid_format(in_format) || !valid_format(out_format)) {
    TAV_ERROR(err, 1, 3, kSrc, "Colorimetric transform component: colour space format %u to %u not supported.",
              in_format, out_format);
    return false;
  }
  if (intent > TAV_CSD_MAX_INTENT) {
    TAV_ERROR(err, 1, 3, kSrc, "Colorimetric transform component: rendering intent %u out of range.", intent);
    return false;
  }

  // Intents 4 to 7 match against the target's secondary profile when it has one; that CSD lives
  // here for the creation only, and has no numeric id.
  CsdPointer secondary;
  Csd secondary_desc;
  if (intent >= 4 && intent <= 7 && dst->cp_Csd->csd_HasSecondary) {
    if (!tav_init_secondary_csd(inst, dst, &secondary, &secondary_desc, err, nullptr)) return false;
    dst = &secondary;
    dst_id = nullptr;
  }

  const uint32_t in_base = src->cp_Csd->csd_NumBaseChans, out_base = dst->cp_Csd->csd_NumBaseChans;
  const uint32_t in_values = in_base + src->cp_Csd->csd_NumNamedChans + (alpha ? 1 : 0);
  const uint32_t out_values = out_base + dst->cp_Csd->csd_NumNamedChans + (alpha ? 1 : 0);
  if (in_base < 1 || in_base > kMaxBase || out_base < 1 || out_base > kMaxBase || in_values > kMaxValues ||
      out_values > kMaxValues) {
    TAV_ERROR(err, 1, 3, kSrc, "Colorimetric transform component: channel counts %u to %u not supported.", in_values,
              out_values);
    return false;
  }

  auto* c = static_cast<Comp*>(tav_memory_calloc(&inst->allocator, inst->os, err, inst->log, sizeof(Comp)));
  if (!c) {
    TAV_ERROR(err, 1, 1, kSrc, "Transform component could not be allocated.");
    return false;
  }
  // The alpha bytes come from the common creator.
  c->head = {.kind = TAV_TCT_COLORIMETRIC,
             .in_alpha = 0,
             .in_premul = 0,
             .out_alpha = 0,
             .out_premul = 0,
             .destroy = tav_transform_comp_colorimetric_destroy,
             .convert_color = tav_transform_comp_colorimetric_convert_color,
             .convert_named_color = nullptr,
             .convert_pixseq_bitmap = tav_transform_comp_colorimetric_convert_pixseq_bitmap,
             .convert_planar_bitmap = tav_transform_comp_colorimetric_convert_planar_bitmap};
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_COLORIMETRIC, 0, alpha ? 1 : 0, premultiplied ? 1 : 0,
                                   alpha ? 1 : 0, premultiplied ? 1 : 0);
  c->in_chans = in_values;
  c->in_base_chans = in_base;
  c->out_chans = out_values;
  c->out_base_chans = out_base;
  c->out_format = out_format;
  c->in_format = in_format;
  c->in_depth = in_depth;
  c->out_depth = out_depth;
  c->inst = inst;

  // The engine transform's settings, one record for both look-ups and the creation.
  tav_kolvex_settings set{};
  set.intent = intent;
  set.sim_intent = sim_intent;
  set.xform_quality = quality;
  set.xform_performance = performance;
  set.extra_hints = extra_hints;
  set.lamp_group = lamp_group;
  set.use_white = use_white;
  if (white) std::memcpy(set.white, white, sizeof set.white);
  set.temp = temp;
  set.luminance = luminance;
  set.hints = tav_determine_kolvex_hints(quality, performance, extra_hints, in_depth);
  set.use_illum = 1;
  if (src->cp_Csd->use_illum == 0) {
    set.hints |= 0x500u;
    set.use_illum = 0;
  } else if (src->cp_Csd->use_illum == 1 && illum_slot) {
    set.hints |= 0x200u;
  } else {
    set.hints |= 0x500u;
  }
  tav_tc* cache = inst->tc;
  tav_kolvex_transform* rec = nullptr;

  if (cache && src->cp_Id != 0 && dst->cp_Id != 0 && (!sim || sim->cp_Id != 0)) {
    const ErrMark before = mark_of(err);
    if (!TAV_TC_find_xform_comp_colorimetric_by_id(cache, src->cp_Id, dst->cp_Id, sim ? sim->cp_Id : 0, &set, &rec,
                                                   err) &&
        !cache_failure_tolerated(err, before)) {
      free_comp(inst, err, c);
      return false;
    }
  }

  if (!rec) {
    uint8_t sid[16], did[16], mid[16];
    if (!profile_id(inst, src, src_id, sid)) {
      TAV_ERROR(err, 1, 4, kSrc, "Source Profile ID could not be calculated/found.");
      free_comp(inst, err, c);
      return false;
    }
    if (!profile_id(inst, dst, dst_id, did)) {
      TAV_ERROR(err, 1, 4, kSrc, "Target Profile ID could not be calculated/found.");
      free_comp(inst, err, c);
      return false;
    }
    if (sim && !profile_id(inst, sim, nullptr, mid)) {
      TAV_ERROR(err, 1, 4, kSrc, "Simulation Profile ID could not be calculated/found.");
      free_comp(inst, err, c);
      return false;
    }
    const uint8_t* sim_id = sim ? mid : nullptr;
    if (cache) {
      const ErrMark before = mark_of(err);
      if (!TAV_TC_find_xform_comp_colorimetric(cache, sid, did, sim_id, &set, &rec, err) &&
          !cache_failure_tolerated(err, before)) {
        free_comp(inst, err, c);
        return false;
      }
    }
    if (!rec) {
      if (!tav_kolvex_transform_create(inst, src, dst, sim, sid, did, sim_id, &set, illum_slot, plugins, &rec, err)) {
        free_comp(inst, err, c);
        return false;
      }
      if (cache) {
        tav_kolvex_transform* existing = nullptr;
        const ErrMark before = mark_of(err);
        if (TAV_TC_add_xform_comp(cache, rec, &existing, err)) {
          if (existing) {
            tav_kolvex_transform_destroy(inst, rec);
            rec = existing;
          }
        } else if (!cache_failure_tolerated(err, before)) {
          // A record the add had already cached goes back to the cache, any other is destroyed.
          tav_kolvex_transform_release(inst, rec);
          free_comp(inst, err, c);
          return false;
        }
      }
    }
  }
  c->xform = rec;
  *out = &c->head;
  return true;
}

void tav_transform_comp_colorimetric_destroy(tav_instance* inst, tav_transform_comp* head) {
  if (!head) return;
  auto* c = reinterpret_cast<Comp*>(head);
  if (!inst) inst = c->inst;
  tav_transform_comp_common_destroy(head);
  tav_kolvex_transform* rec = c->xform;
  c->xform = nullptr;  // a free refused by the allocator semaphore leaves nothing to release twice
  if (rec) tav_kolvex_transform_release(inst, rec);
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, c);
}

bool tav_transform_comp_colorimetric_convert_color(tav_transform_comp* head, tbc_color* in, tbc_color* out) {
  const auto* c = reinterpret_cast<const Comp*>(head);
  if (!in) return false;
  if (!out) out = in;
  tbc_color w;
  TBC_color_copy(&w, in);
  const uint32_t has_alpha = w.has_alpha ? 1 : 0;
  if (w.bits < 1 || w.bits > 16 || w.count > TBC_MAX_CODES || w.count < has_alpha) return false;
  if (w.bits != 16 && !TBC_color_scale_bit_depth(&w, 16)) return false;
  const uint16_t alpha = has_alpha ? w.v[0] : 0xFFFF;
  const bool pm = has_alpha && c->head.in_alpha && c->head.in_premul;
  if (pm) TBC_color_unpremultiply(&w);

  const bool ext = ext_records(c);
  const uint32_t cap = ext ? KCS_EXCOLOR16_CHANNELS : KCS_COLOR16_CHANNELS;
  const uint32_t channels = w.count - has_alpha;
  uint32_t n = format_codes(c->in_format, channels < cap ? channels : cap);
  // CMY handled as CMYK needs its three colours; a black the colour lacks is 0.
  const uint32_t need = c->in_format == TAV_CS_FORMAT_ALTERNATE ? 3 : n;
  if (channels < need || n < 1) return false;
  if (n > channels) n = channels;

  kcsColor16 a4, b4;
  kcsExColor16 a10, b10;
  TUT_memset(&a4, 0, sizeof a4);
  TUT_memset(&b4, 0, sizeof b4);
  TUT_memset(&a10, 0, sizeof a10);
  TUT_memset(&b10, 0, sizeof b10);
  uint16_t* codes_in = ext ? a10.ch : a4.ch;
  for (uint32_t i = 0; i < n; ++i) codes_in[i] = w.v[1 + i];
  tav_instance* inst = c->inst;
  tav_kolvex_transform_use_begin(c->xform);
  const kcsStatus st = ext ? inst->kv.match_colors_ext(inst, *c->xform->xform, &a10, &b10, 1)
                           : inst->kv.match_colors(inst, *c->xform->xform, &a4, &b4, 1);
  tav_kolvex_transform_use_end(c->xform);
  if (st != kcsSuccess) return false;

  kcs_to_tbc_color_16(c->out_format, w.has_alpha, &alpha, ext ? b10.ch : b4.ch, cap, out, c->out_base_chans);
  if (c->out_depth == 8) TBC_color_scale_bit_depth(out, 8);
  // Premultiplied last, on the target's coded values at the target depth.
  if (pm) TBC_color_premultiply(out);
  return true;
}

bool tav_transform_comp_colorimetric_convert_pixseq_bitmap(tav_transform_comp* head, uint8_t* src, int32_t,
                                                           uint8_t* dst, int32_t, uint8_t* alpha_buffer,
                                                           int32_t src_row_stride, int32_t dst_row_stride,
                                                           int32_t width, int32_t height) {
  const auto* c = reinterpret_cast<const Comp*>(head);
  if (!src) return false;
  const bool in_place = !dst || dst == src;
  if (in_place) dst = src;
  const Sides k = shapes_of(c);
  const Side s = interleaved_side(src, k.sf, static_cast<int>(c->in_chans), src_row_stride);
  const Side d = interleaved_side(dst, k.df, static_cast<int>(c->out_chans), dst_row_stride);
  return convert_sides(c, k, s, d, alpha_buffer, in_place, width, height);
}

bool tav_transform_comp_colorimetric_convert_planar_bitmap(tav_transform_comp* head, uint8_t** src_planes,
                                                           uint8_t** dst_planes, uint8_t* alpha_buffer, const int32_t*,
                                                           const int32_t*, int32_t src_row_stride,
                                                           int32_t dst_row_stride, const int32_t* src_pixel_strides,
                                                           const int32_t* dst_pixel_strides, int32_t width,
                                                           int32_t height) {
  const auto* c = reinterpret_cast<const Comp*>(head);
  if (!src_planes) return false;
  const bool in_place = !dst_planes || dst_planes == src_planes;
  const Sides k = shapes_of(c);
  Side s, d;
  if (!planar_side(src_planes, src_pixel_strides, k.sf, static_cast<int>(c->in_chans), src_row_stride, &s))
    return false;
  if (in_place) {
    // The destination's channels and alpha lie in the source planes, stepped as the caller says.
    if (!planar_side(src_planes, dst_pixel_strides ? dst_pixel_strides : src_pixel_strides, k.df,
                     static_cast<int>(c->in_chans), dst_row_stride, &d))
      return false;
  } else if (!planar_side(dst_planes, dst_pixel_strides, k.df, static_cast<int>(c->out_chans), dst_row_stride, &d)) {
    return false;
  }
  return convert_sides(c, k, s, d, alpha_buffer, in_place, width, height);
}

}  // extern "C"
