// Device CSDs, the components made from them, bitmap layouts in one arena per run, and the
// reference model's codes for a component: what the component and transform tests share.
#ifndef TRANSFORM_FIXTURE_H
#define TRANSFORM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "an_fixture.h"
#include "noncolorimetric/tnc.h"
#include "tav-converter/tav-transform-comp/tav-nc/tav_nc_component.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-csd/tav_csd.h"
#include "tnc_reference.h"
#include "tnc_reference_tbc.h"
#include "tuvo/tbc.h"

namespace trt {

using ant::Instance;

inline constexpr int kDepths[6] = {1, 2, 4, 8, 16, 32};
inline constexpr int kFormatChannels[7] = {3, 3, 1, 4, 4, 1, 0};  // TNC_RGB .. TNC_NONE

inline int depth_index(int bits) {
  for (int i = 0; i < 6; ++i)
    if (kDepths[i] == bits) return i;
  return tncr::kDepth8;
}

// The alpha conversion of the four alpha flags, as the component kinds define it.
inline int alpha_code(bool sa, bool sp, bool da, bool dp) {
  if (!sa) return da ? TNC_AC_ADD : TNC_AC_NONE;
  if (sp == dp) return da ? TNC_AC_COPY : TNC_AC_DROP;
  if (sp) return da ? TNC_AC_UNPREMUL : TNC_AC_UNPREMUL_DROP;
  return da ? TNC_AC_PREMUL : TNC_AC_PREMUL_DROP;
}

// A device CSD the driver would build: a non-colorimetric format with `named` named channels
// after its base channels, validated.
struct DeviceCsd {
  Csd d{};
  CsdPointer p{};
  char names[TAV_CSD_MAX_NAMED_CHANS][8] = {};
  DeviceCsd(Instance& in, uint32_t tnc_format, int named = 0) {
    d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
    d.csd_TncFormat = tnc_format;
    d.csd_NumNamedChans = static_cast<uint8_t>(named);
    p.cp_Csd = &d;
    for (int i = 0; i < named && i < TAV_CSD_MAX_NAMED_CHANS; ++i) {
      std::snprintf(names[i], sizeof names[i], "Spot%u", static_cast<unsigned>(i) % 100u);
      p.cp_ChannelNames[i] = names[i];
    }
    uint8_t valid = 0;
    EXPECT_TRUE(tav_validate_csd(in.get(), &p, &in.err, &valid));
    EXPECT_EQ(valid, 1);
  }
  DeviceCsd(const DeviceCsd&) = delete;
  DeviceCsd& operator=(const DeviceCsd&) = delete;
  int32_t format() const { return static_cast<int32_t>(d.csd_TncFormat); }
  int32_t channels() const { return d.csd_NumBaseChans + d.csd_NumNamedChans; }
};

// One side of a component: depth in bits and alpha mode.
struct Enc {
  int bits = 8;
  bool alpha = false;
  bool premul = false;
};

// A component that destroys itself: non-colorimetric between two device CSDs, or n-channel
// over the channels of one.
struct Comp {
  Instance& in;
  tav_transform_comp* c = nullptr;
  Comp(Instance& inst, const DeviceCsd& s, Enc se, const DeviceCsd& d, Enc de) : in(inst) {
    EXPECT_TRUE(tav_transform_comp_noncolorimetric_create(in.get(), s.format(), se.bits, se.alpha, se.premul,
                                                          d.format(), de.bits, de.alpha, de.premul, &in.err, &c))
        << TER_error_message(&in.err);
  }
  Comp(Instance& inst, const DeviceCsd& csd, Enc se, Enc de) : in(inst) {
    EXPECT_TRUE(tav_transform_comp_nchannel_create(in.get(), csd.channels(), se.bits, se.alpha, se.premul, de.bits,
                                                   de.alpha, de.premul, &in.err, &c))
        << TER_error_message(&in.err);
  }
  ~Comp() {
    if (c) c->destroy(in.get(), c);
  }
  Comp(const Comp&) = delete;
  Comp& operator=(const Comp&) = delete;
  tav_transform_comp* release() {
    tav_transform_comp* r = c;
    c = nullptr;
    return r;
  }
};

// What the reference model needs to run the kernel a component should call.  `channels`
// -1 for a format conversion, else the n-channel count.
inline tncr::Codes model_codes(Enc s, Enc d, int format_conv, int channels = -1) {
  static const tncr::Ucr kLibraryUcr;  // tav_ucr: level method, level 0
  static const float kWeights[3] = {0.3f, 0.59f, 0.11f};
  tncr::Codes k;
  k.src_depth = depth_index(s.bits);
  k.dst_depth = depth_index(d.bits);
  k.format_conv = format_conv;
  k.alpha_conv = alpha_code(s.alpha, s.premul, d.alpha, d.premul);
  k.ucr = &kLibraryUcr;
  k.weights = kWeights;
  k.tables = {tbc_alpha_div_8, tbc_inverse, tbc_inverse_frac};
  k.channel_count = channels;
  return k;
}
inline tncr::Codes model_codes_nc(int src_format, Enc s, int dst_format, Enc d) {
  return model_codes(s, d, tnc_format_conv[src_format][dst_format]);
}

// ---- bitmap layouts -------------------------------------------------------------------

// One side of a bitmap within an arena: pixel-interleaved (one plane) or planar. Offsets of
// planes are byte offsets into the arena, so the same layout serves every copy of it.
struct Side {
  int bits = 8;
  int samples = 1;  // colour samples plus the alpha
  bool planar = false;
  int32_t row_bytes = 0;
  int32_t step = 0;  // planar: bits from one pixel to the next
  int32_t bit_offset = 0;
  size_t plane_at[TAV_TC_MAX_PLANES] = {};
  int32_t offsets[TAV_TC_MAX_PLANES] = {};
  int32_t strides[TAV_TC_MAX_PLANES] = {};
};

// An arena with guard bytes around everything, filled at random; a side's samples that are
// floats get finite values in -0.25..1.25.
struct Arena {
  std::vector<uint8_t> bytes;
  uint8_t* at(size_t off) { return bytes.data() + off; }
};

// Bytes a row of `width` pixels needs from `bit_offset` on, plus some padding.
inline int32_t row_bytes_for(int32_t bit_offset, int64_t bits_per_pixel, int width, int pad) {
  return static_cast<int32_t>((bit_offset + bits_per_pixel * width + 7) / 8 + pad);
}

// A source and a target side in one arena, separate or (in place) on the same planes.
struct Pair {
  Arena arena;
  Side src, dst;
};

// Packed depths start at random bit offsets (in place: both sides at the same one, when both
// are packed); planar steps are the sample depth or, for packed samples, now and then twice
// it; rows carry a little padding.
inline Pair lay_out(std::mt19937_64& g, Enc se, int s_chans, Enc de, int d_chans, bool planar, bool in_place, int width,
                    int height) {
  Pair r;
  Side* sides[2] = {&r.src, &r.dst};
  const Enc encs[2] = {se, de};
  const int chans[2] = {s_chans, d_chans};
  int planes[2];
  for (int i = 0; i < 2; ++i) {
    Side& x = *sides[i];
    x.bits = encs[i].bits;
    x.samples = chans[i] + (encs[i].alpha ? 1 : 0);
    x.planar = planar;
    const bool packed = x.bits < 8;
    x.step = planar ? x.bits * (packed && g() % 2 ? 2 : 1) : x.bits * x.samples;
    planes[i] = planar ? std::max(x.samples, 1) : 1;
    for (int k = 0; k < planes[i]; ++k) x.offsets[k] = packed ? static_cast<int32_t>(g() % 8) : 0;
    for (int k = 0; k < TAV_TC_MAX_PLANES; ++k) x.strides[k] = x.step;
  }
  if (in_place) {
    const bool both_packed = r.src.bits < 8 && r.dst.bits < 8;
    for (int k = 0; k < TAV_TC_MAX_PLANES; ++k) {
      const int32_t off = both_packed ? r.src.offsets[k] : 0;
      r.src.offsets[k] = r.dst.offsets[k] = off;
    }
  }
  for (Side* x : sides) {
    int32_t widest = 0;
    for (int k = 0; k < TAV_TC_MAX_PLANES; ++k)
      widest = std::max(widest, row_bytes_for(x->offsets[k], x->step, width, 0));
    x->row_bytes = widest + static_cast<int32_t>(g() % 3);
    x->bit_offset = x->offsets[0];
  }
  if (in_place) r.src.row_bytes = r.dst.row_bytes = std::max(r.src.row_bytes, r.dst.row_bytes);
  auto add_planes = [&](Side& x, int n) {
    for (int k = 0; k < n; ++k) {
      r.arena.bytes.resize(r.arena.bytes.size() + 8);
      x.plane_at[k] = r.arena.bytes.size();
      r.arena.bytes.resize(r.arena.bytes.size() + static_cast<size_t>(x.row_bytes) * height);
    }
    // Planes a kernel never reads still point into the arena.
    for (int k = n; k < TAV_TC_MAX_PLANES; ++k) x.plane_at[k] = x.plane_at[0];
  };
  if (in_place) {
    add_planes(r.src, std::max(planes[0], planes[1]));
    std::memcpy(r.dst.plane_at, r.src.plane_at, sizeof r.dst.plane_at);
  } else {
    add_planes(r.src, planes[0]);
    add_planes(r.dst, planes[1]);
  }
  r.arena.bytes.resize(r.arena.bytes.size() + 8);
  return r;
}

inline void fill_random(std::mt19937_64& g, Arena& a) {
  for (auto& b : a.bytes) b = static_cast<uint8_t>(g());
}

// Writes finite floats over every sample of a float side.
inline void fill_floats(std::mt19937_64& g, Arena& a, const Side& s, int width, int height) {
  if (s.bits != 32) return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < s.samples; ++i) {
        const size_t at = s.planar ? s.plane_at[i] + static_cast<size_t>(y) * s.row_bytes + x * s.step / 8
                                   : s.plane_at[0] + static_cast<size_t>(y) * s.row_bytes + (x * s.samples + i) * 4;
        const float f = static_cast<float>(g() % 15001) / 10000.0f - 0.25f;
        std::memcpy(a.at(at), &f, 4);
      }
}

// The side's pointers in one copy of the arena.
struct Planes {
  uint8_t* p[TAV_TC_MAX_PLANES];
  Planes(Arena& a, const Side& s) {
    for (int k = 0; k < TAV_TC_MAX_PLANES; ++k) p[k] = a.at(s.plane_at[k]);
  }
};

// Index of the first byte where two arenas differ, or -1.
inline long first_difference(const Arena& x, const Arena& y) {
  for (size_t i = 0; i < x.bytes.size() && i < y.bytes.size(); ++i)
    if (x.bytes[i] != y.bytes[i]) return static_cast<long>(i);
  return x.bytes.size() == y.bytes.size() ? -1 : static_cast<long>(std::min(x.bytes.size(), y.bytes.size()));
}

// Counts a pair of arenas that differ and reports the first ten, with the first byte where
// they part.
inline void expect_same_arena(const Arena& got, const Arena& want, const std::string& what, int* failures) {
  const long at = first_difference(got, want);
  if (at >= 0 && ++*failures <= 10) ADD_FAILURE() << what << ": first difference at byte " << at;
}

// Runs the model's kernel for `k` from side `s` of one arena to side `d` of another or the
// same one (`in_place`: the target lies over the source, as the component is told with a
// null target).
inline void model_run(Arena& sa, const Side& s, Arena& da, const Side& d, const tncr::Codes& k, bool in_place,
                      int width, int height) {
  Planes sp(sa, s), dp(da, d);
  if (!s.planar) {
    tncr::run_pix(sp.p[0], in_place ? nullptr : dp.p[0], s.row_bytes, d.row_bytes, s.bit_offset, d.bit_offset, k, width,
                  height);
    return;
  }
  tncr::run_pla(sp.p, in_place ? nullptr : dp.p, s.row_bytes, d.row_bytes, s.offsets, d.offsets, s.step, d.step, k,
                width, height);
}

// The same through a component's bitmap operation, with the side's own bit offsets.
inline bool component_run(tav_transform_comp* c, Arena& a, const Side& s, const Side& d, bool in_place, int width,
                          int height) {
  Planes sp(a, s), dp(a, d);
  if (!s.planar)
    return c->convert_pixseq_bitmap(c, sp.p[0], s.bit_offset, in_place ? nullptr : dp.p[0], d.bit_offset, nullptr,
                                    s.row_bytes, d.row_bytes, width, height);
  return c->convert_planar_bitmap(c, sp.p, in_place ? nullptr : dp.p, nullptr, s.offsets, d.offsets, s.row_bytes,
                                  d.row_bytes, s.strides, d.strides, width, height);
}

// ---- colours ----------------------------------------------------------------------------

// A colour of `channels` random values at `bits` (floats in -0.25..1.25), with an alpha
// when asked.
inline tbc_color random_color(std::mt19937_64& g, int bits, int channels, bool alpha) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = alpha ? 1 : 0;
  c.count = static_cast<uint16_t>(channels + (alpha ? 1 : 0));
  for (int i = alpha ? 0 : 1; i <= channels; ++i) {
    if (bits == 32)
      c.f[i] = static_cast<float>(g() % 15001) / 10000.0f - 0.25f;
    else
      c.v[i] = static_cast<uint16_t>(g() & ((1u << bits) - 1u));
  }
  return c;
}

inline std::string enc_name(Enc e) { return std::to_string(e.bits) + (e.alpha ? (e.premul ? "+pa" : "+a") : ""); }

}  // namespace trt

#endif
