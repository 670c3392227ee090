// Alpha through the colorimetric component: carried around the engine (apart, into an alpha
// buffer, in place with the alpha where it stays and where it moves), premultiplied pixels and
// colours against unpremultiply, LittleCMS, premultiply, and single-colour codes of other depths.
#include <algorithm>
#include <cstring>

#include "co_fixture.h"
#include "tuvo/tbc.h"

namespace cotest {
namespace {

uint32_t max_of(int depth) { return depth == 8 ? 255u : 65535u; }
uint32_t alpha_to(uint32_t a, int from, int to) { return from == to ? a : from == 16 ? a >> 8 : a * 257u; }

// Exact reference formulas: the channel over the alpha, rounded (the maximum when v >= a), and
// the channel times the alpha, rounded.
uint32_t ref_unpremul(uint32_t v, uint32_t a, int depth) {
  const uint32_t m = max_of(depth);
  return v >= a ? m : static_cast<uint32_t>((2ull * v * m + a) / (2ull * a));
}
uint32_t ref_premul(uint32_t v, uint32_t a, int depth) {
  const uint32_t m = max_of(depth);
  return static_cast<uint32_t>((2ull * v * a + m) / (2ull * m));
}

// Interleaved pixels of n colour channels and an alpha, in rows of `stride` bytes.
struct Image {
  int n, depth, w, h, stride;
  std::vector<uint8_t>* buf;
  uint8_t* px(int x, int y) const { return buf->data() + y * stride + x * (n + 1) * size_of(depth); }
  uint32_t chan(int x, int y, int c) const { return get(px(x, y) + c * size_of(depth), depth); }
  uint32_t alpha(int x, int y) const { return chan(x, y, n); }
};

class CoAlphaTest : public CoTest {};

// Straight alpha: the channels equal LittleCMS on the colour samples alone, and every
// destination alpha is the source alpha at the destination depth, whichever road carries it.
TEST_F(CoAlphaTest, AlphaIsCarriedAroundTheEngineOnEveryRoad) {
  struct Case {
    const char* what;
    bool cmyk;  // sRGB to the CMYK LUT profile (the pixel widens), else Adobe RGB to sRGB
    int id, od;
    bool in_place, alpha_buffer;
  };
  const Case cases[] = {
      {"RGBA to CMYKA apart", true, 8, 8, false, false},
      {"RGBA to CMYKA apart, 16 to 8 bits", true, 16, 8, false, false},
      {"RGBA to CMYKA apart through an alpha buffer, 8 to 16 bits", true, 8, 16, false, true},
      {"RGBA to CMYKA in place through an alpha buffer", true, 8, 8, true, true},
      {"RGBA to CMYKA in place, the alpha moving", true, 8, 8, true, false},
      {"RGBA to CMYKA in place, the alpha moving, 8 to 16 bits", true, 8, 16, true, false},
      {"RGBA to RGBA in place, the alpha where it stays", false, 16, 16, true, false},
      {"RGBA to RGBA in place, 16 to 8 bits", false, 16, 8, true, false},
  };
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), adobe = fixture(TAV_FIXTURE_ADOBE_RGB);
  const int w = 41, h = 3;
  for (const Case& c : cases) {
    const std::string sp = c.cmyk ? srgb : adobe, dp = c.cmyk ? std::string(env->written.cmyk_lut) : srgb;
    auto s = profile(sp), d = profile(dp);
    Settings k;
    k.alpha = 1;
    tav_transform_comp* comp = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, c.id, c.od, k, &err, &comp)) << c.what << ": " << TER_error_message(&err);
    const Pixels rgba = make_pixels(s->chans + 1, c.id, static_cast<size_t>(w) * h, 5);
    Pixels colour{s->chans, c.id, std::vector<uint8_t>(static_cast<size_t>(w) * h * s->chans * size_of(c.id))};
    for (size_t i = 0; i < rgba.count(); ++i)
      for (int ch = 0; ch < s->chans; ++ch) colour.set(i, ch, rgba.at(i, ch));
    const Pixels want = lcms_pixels(sp, dp, 0, colour, d->chans, c.od);

    const int sstride = w * (s->chans + 1) * size_of(c.id) + 3, dstride = w * (d->chans + 1) * size_of(c.od) + 5;
    std::vector<uint8_t> src(static_cast<size_t>(h) * std::max(sstride, dstride)),
        dst(static_cast<size_t>(h) * dstride);
    const Image si{s->chans, c.id, w, h, sstride, &src};
    for (int y = 0; y < h; ++y)
      std::memcpy(si.px(0, y), rgba.bytes.data() + static_cast<size_t>(y) * w * rgba.n * size_of(c.id),
                  static_cast<size_t>(w) * rgba.n * size_of(c.id));
    std::vector<uint8_t> abuf(static_cast<size_t>(w) * h * size_of(c.od));
    ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, src.data(), 0, c.in_place ? nullptr : dst.data(), 0,
                                            c.alpha_buffer ? abuf.data() : nullptr, sstride, dstride, w, h))
        << c.what;
    const Image di{d->chans, c.od, w, h, dstride, c.in_place ? &src : &dst};
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        for (int ch = 0; ch < d->chans; ++ch)
          if (di.chan(x, y, ch) != want.at(i, ch) && bad++ < 4)
            ADD_FAILURE() << c.what << ": pixel " << i << " channel " << ch << " is " << di.chan(x, y, ch) << ", want "
                          << want.at(i, ch);
        const uint32_t a = alpha_to(rgba.at(i, s->chans), c.id, c.od);
        if (di.alpha(x, y) != a && bad++ < 4)
          ADD_FAILURE() << c.what << ": pixel " << i << " alpha " << di.alpha(x, y) << ", want " << a;
      }
    EXPECT_EQ(bad, 0) << c.what;
    comp->destroy(inst, comp);
  }
}

// Extra (named) channels sit between the colour channels and the alpha: the engine steps over
// them, the destination's keep what they held, and the alpha is found after them, interleaved
// and in planes.
TEST_F(CoAlphaTest, ExtraChannelsAreSteppedOverAndTheAlphaFollowsThem) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  auto s = profile(srgb), d = profile(lut);
  s->f->desc.csd_NumNamedChans = 1;
  d->f->desc.csd_NumNamedChans = 1;
  Settings k;
  k.alpha = 1;
  tav_transform_comp* comp = nullptr;
  ASSERT_TRUE(create(inst, *s, *d, 8, 8, k, &err, &comp)) << TER_error_message(&err);
  const int w = 50, sn = 5, dn = 6;  // RGB X A, CMYK X A
  const Pixels src = make_pixels(sn, 8, w, 13);
  Pixels rgb{3, 8, std::vector<uint8_t>(w * 3)};
  for (int i = 0; i < w; ++i)
    for (int ch = 0; ch < 3; ++ch) rgb.set(i, ch, src.at(i, ch));
  const Pixels want = lcms_pixels(srgb, lut, 0, rgb, 4, 8);
  for (bool planar : {false, true}) {
    Pixels out{dn, 8, std::vector<uint8_t>(w * dn, 0x77)};
    if (planar) {
      std::vector<std::vector<uint8_t>> sp(sn, std::vector<uint8_t>(w)), dp(dn, std::vector<uint8_t>(w, 0x77));
      uint8_t* splanes[TAV_TC_MAX_PLANES] = {};
      uint8_t* dplanes[TAV_TC_MAX_PLANES] = {};
      int32_t strides[TAV_TC_MAX_PLANES];
      std::fill(strides, strides + TAV_TC_MAX_PLANES, 8);
      for (int ch = 0; ch < sn; ++ch) {
        splanes[ch] = sp[ch].data();
        for (int i = 0; i < w; ++i) sp[ch][i] = static_cast<uint8_t>(src.at(i, ch));
      }
      for (int ch = 0; ch < dn; ++ch) dplanes[ch] = dp[ch].data();
      ASSERT_TRUE(
          comp->convert_planar_bitmap(comp, splanes, dplanes, nullptr, nullptr, nullptr, w, w, strides, strides, w, 1));
      for (int i = 0; i < w; ++i)
        for (int ch = 0; ch < dn; ++ch) out.set(i, ch, dp[ch][i]);
    } else {
      ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, const_cast<uint8_t*>(src.bytes.data()), 0, out.bytes.data(), 0,
                                              nullptr, w * sn, w * dn, w, 1));
    }
    for (int i = 0; i < w; ++i) {
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(out.at(i, ch), want.at(i, ch)) << "planar " << planar << " pixel " << i;
      ASSERT_EQ(out.at(i, 4), 0x77u) << "planar " << planar << ": the extra channel is not written";
      ASSERT_EQ(out.at(i, 5), src.at(i, 4)) << "planar " << planar << ": alpha of pixel " << i;
    }
  }
  comp->destroy(inst, comp);
}

// Premultiplied pixels: the engine is not linear, so the component unpremultiplies, converts and
// premultiplies the target values again; against the exact formulas around LittleCMS, within 1
// code.  Alpha 0 and full alpha are among the samples.
TEST_F(CoAlphaTest, PremultipliedPixelsEqualUnpremultiplyConvertPremultiply) {
  struct Case {
    const char* what;
    bool cmyk;  // sRGB to default CMYK, else Adobe RGB to sRGB
    int depth;
    int layout;  // 0 interleaved apart, 1 interleaved in place, 2 planar apart
  };
  const Case cases[] = {
      {"RGBA to CMYKA, 8 bits, apart", true, 8, 0},    {"RGBA to CMYKA, 8 bits, in place", true, 8, 1},
      {"RGBA to CMYKA, 16 bits, planar", true, 16, 2}, {"RGBA to RGBA, 16 bits, apart", false, 16, 0},
      {"RGBA to RGBA, 8 bits, in place", false, 8, 1}, {"RGBA to RGBA, 8 bits, planar", false, 8, 2},
  };
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), adobe = fixture(TAV_FIXTURE_ADOBE_RGB),
                    cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK);
  const int w = 300, h = 2;
  const size_t count = static_cast<size_t>(w) * h;
  for (const Case& c : cases) {
    const std::string sp = c.cmyk ? srgb : adobe, dp = c.cmyk ? cmyk : srgb;
    auto s = profile(sp), d = profile(dp);
    const int sn = s->chans, dn = d->chans, dep = c.depth, sz = size_of(dep);
    Settings k;
    k.intent = 1;
    k.alpha = 1;
    k.premul = 1;
    tav_transform_comp* comp = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, dep, dep, k, &err, &comp)) << c.what << ": " << TER_error_message(&err);
    ASSERT_EQ(comp->in_premul, 1);
    ASSERT_EQ(comp->out_premul, 1);

    // Premultiplied source pixels, and the straight colours the reference converts.
    Pixels src = make_pixels(sn + 1, dep, count, 9), straight{sn, dep, std::vector<uint8_t>(count * sn * sz)};
    for (size_t i = 0; i < count; ++i) {
      const uint32_t a = src.at(i, sn);
      for (int ch = 0; ch < sn; ++ch) {
        src.set(i, ch, std::min(src.at(i, ch), a));
        straight.set(i, ch, ref_unpremul(src.at(i, ch), a, dep));
      }
    }
    const Pixels conv = lcms_pixels(sp, dp, 1, straight, dn, dep);

    std::vector<uint8_t> out;  // interleaved result, dn + 1 samples a pixel
    if (c.layout < 2) {
      const int spx = (sn + 1) * sz, dpx = (dn + 1) * sz;
      std::vector<uint8_t> buf(count * std::max(spx, dpx));
      std::memcpy(buf.data(), src.bytes.data(), src.bytes.size());
      out.assign(count * dpx, 0);
      uint8_t* dst = c.layout == 1 ? nullptr : out.data();
      ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, buf.data(), 0, dst, 0, nullptr, w * spx, w * dpx, w, h));
      if (c.layout == 1) std::memcpy(out.data(), buf.data(), out.size());
    } else {
      std::vector<std::vector<uint8_t>> sp_(sn + 1), dp_(dn + 1);
      uint8_t* splanes[TAV_TC_MAX_PLANES] = {};
      uint8_t* dplanes[TAV_TC_MAX_PLANES] = {};
      int32_t strides[TAV_TC_MAX_PLANES];
      std::fill(strides, strides + TAV_TC_MAX_PLANES, dep);
      for (int ch = 0; ch <= sn; ++ch) {
        sp_[ch].resize(count * sz);
        splanes[ch] = sp_[ch].data();
        for (size_t i = 0; i < count; ++i) put(splanes[ch] + i * sz, dep, src.at(i, ch));
      }
      for (int ch = 0; ch <= dn; ++ch) {
        dp_[ch].resize(count * sz);
        dplanes[ch] = dp_[ch].data();
      }
      ASSERT_TRUE(comp->convert_planar_bitmap(comp, splanes, dplanes, nullptr, nullptr, nullptr, w * sz, w * sz,
                                              strides, strides, w, h));
      out.assign(count * (dn + 1) * sz, 0);
      for (size_t i = 0; i < count; ++i)
        for (int ch = 0; ch <= dn; ++ch)
          put(out.data() + (i * (dn + 1) + ch) * sz, dep, get(dplanes[ch] + i * sz, dep));
    }
    const Pixels got{dn + 1, dep, out};
    int bad = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t a = src.at(i, sn);
      ASSERT_EQ(got.at(i, dn), a) << c.what << ": alpha of pixel " << i;
      for (int ch = 0; ch < dn; ++ch) {
        const int want = static_cast<int>(ref_premul(conv.at(i, ch), a, dep));
        const int diff = std::abs(static_cast<int>(got.at(i, ch)) - want);
        if (diff > 1 && bad++ < 4)
          ADD_FAILURE() << c.what << ": pixel " << i << " channel " << ch << " (alpha " << a << ") is " << got.at(i, ch)
                        << ", want " << want;
      }
    }
    EXPECT_EQ(bad, 0) << c.what;
    comp->destroy(inst, comp);
  }
}

// One row converted in place to a narrower pixel through the staged road (premultiplied CMYKA
// to RGBA), its strides those of a bottom-up bitmap converted a scanline at a time (negative,
// each its own row size) or positive with the target's the larger: a single row's strides
// decide nothing, the chunks go forwards, and the result is the conversion apart.
TEST_F(CoAlphaTest, OneRowInPlaceToANarrowerPixelWhateverItsStrides) {
  auto s = profile(fixture(TAV_FIXTURE_DEFAULT_CMYK)), d = profile(fixture(TAV_FIXTURE_SRGB));
  Settings k;
  k.alpha = 1;
  k.premul = 1;
  tav_transform_comp* comp = nullptr;
  ASSERT_TRUE(create(inst, *s, *d, 16, 16, k, &err, &comp)) << TER_error_message(&err);
  const int w = 700, spx = 5 * 2, dpx = 4 * 2;
  Pixels src = make_pixels(5, 16, w, 3);
  for (int i = 0; i < w; ++i)
    for (int ch = 0; ch < 4; ++ch) src.set(i, ch, std::min(src.at(i, ch), src.at(i, 4)));
  std::vector<uint8_t> want(static_cast<size_t>(w) * dpx);
  ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, src.bytes.data(), 0, want.data(), 0, nullptr, w * spx, w * dpx, w, 1));
  for (const bool up : {true, false}) {
    std::vector<uint8_t> buf = src.bytes;
    ASSERT_TRUE(comp->convert_pixseq_bitmap(comp, buf.data(), 0, nullptr, 0, nullptr, up ? -w * spx : w * spx,
                                            up ? -w * dpx : 2 * w * spx, w, 1));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << (up ? "negative strides" : "positive strides");
  }
  comp->destroy(inst, comp);
}

// Single colours: codes of other depths are widened by bit replication before the match (a
// 4-bit 0xA reaches the engine as 0xAAAA), the alpha is carried and narrowed with the values,
// and a premultiplied colour is unpremultiplied, matched and premultiplied again.
TEST_F(CoAlphaTest, SingleColoursWidenCarryAlphaAndPremultiply) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), cmyk = env->written.cmyk_lut;
  auto s = profile(srgb), d = profile(cmyk);
  Oracle o(srgb, cmyk, 0, 2, 2);
  ASSERT_NE(o.t, nullptr);
  auto lcms16 = [&](uint16_t r, uint16_t g, uint16_t b, uint16_t out[4]) {
    const uint16_t in[3] = {r, g, b};
    o.run(in, out, 1);
  };
  struct Case {
    const char* what;
    int bits;        // the colour's depth
    int out_depth;   // the component's
    uint8_t premul;  // the component's
    bool has_alpha;
    uint16_t alpha, r, g, b;
  };
  const Case cases[] = {
      {"4-bit codes, no alpha", 4, 16, 0, false, 0, 0xA, 0x3, 0xF},
      {"8-bit codes with alpha, to 8 bits", 8, 8, 0, true, 0x12, 0x12, 0x80, 0xFE},
      {"16-bit codes with alpha, to 8 bits", 16, 8, 0, true, 0x1234, 0x1234, 0xBEEF, 0x0101},
      {"premultiplied 16-bit codes", 16, 16, 1, true, 0x8000, 0x2000, 0x7FFF, 0x4000},
      {"premultiplied 8-bit codes, alpha 0", 8, 8, 1, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Settings k;
    k.alpha = c.has_alpha;
    k.premul = c.premul;
    tav_transform_comp* comp = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, c.bits == 16 ? 16 : 8, c.out_depth, k, &err, &comp)) << c.what;
    tbc_color col{};
    col.count = static_cast<uint16_t>(3 + c.has_alpha);
    col.bits = static_cast<uint8_t>(c.bits);
    col.has_alpha = c.has_alpha;
    col.v[0] = c.alpha;
    col.v[1] = c.r;
    col.v[2] = c.g;
    col.v[3] = c.b;
    tbc_color ref = col;
    ASSERT_TRUE(TBC_color_scale_bit_depth(&ref, 16));
    const uint32_t a16 = ref.v[0];
    if (c.premul)
      for (int ch = 1; ch <= 3; ++ch) ref.v[ch] = static_cast<uint16_t>(ref_unpremul(ref.v[ch], a16, 16));
    uint16_t want[4];
    lcms16(ref.v[1], ref.v[2], ref.v[3], want);

    tbc_color out{};
    ASSERT_TRUE(comp->convert_color(comp, &col, &out)) << c.what;
    EXPECT_EQ(out.count, 4 + c.has_alpha) << c.what;
    EXPECT_EQ(out.has_alpha, c.has_alpha) << c.what;
    EXPECT_EQ(out.bits, c.out_depth) << c.what;
    EXPECT_EQ(out.reserved, 0u) << c.what;
    const uint32_t a = c.has_alpha ? (c.out_depth == 8 ? a16 >> 8 : a16) : 0;
    if (c.has_alpha) {
      EXPECT_EQ(out.v[0], a) << c.what;
    }
    for (int ch = 0; ch < 4; ++ch) {
      uint32_t v = c.out_depth == 8 ? want[ch] >> 8u : want[ch];
      if (c.premul) v = ref_premul(v, a, c.out_depth);
      EXPECT_NEAR(out.v[1 + ch], v, c.premul ? 1 : 0) << c.what << " channel " << ch;
    }
    comp->destroy(inst, comp);
  }
}

}  // namespace
}  // namespace cotest
