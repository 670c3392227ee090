// The per-pixel conversion, the sample codings and the single-colour operations.
#include <cmath>

#include "an_fixture.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"
#include "tuvo/tbc.h"

namespace {

using ant::Comp;
using ant::Instance;
using ant::SideSpec;
using namespace ant;

// Tests the conversion of single pixels at two levels. convert() hands four floats straight to the
// conversion routine with the component's own type and blacks, so no integer coding or alpha is
// involved. run() goes through the component's convert_color entry and so adds the sample coding,
// alpha and premultiplication. Each Comp is built from an Instance and two side specs, which give
// the body or device code, the depth and then the half-scale, alpha and premultiplied flags. In a
// tbc_color, slot 0 is alpha and the colour channels start at slot 1.
struct Vals {
  float c[4];
};

// The routine overwrites its four channels in place. Since v is a copy, the caller's values
// survive and can be reused.
Vals convert(const Comp& c, Vals v) {
  tav_an_format_conversion(c.c, c->conv_type, c->src_black, c->dst_black, &v.c[0], &v.c[1], &v.c[2], &v.c[3]);
  return v;
}

// Checks just as many leading channels as want lists, so a three-value list leaves the fourth
// channel unchecked.
void expect_near(const Vals& got, std::initializer_list<float> want, float tol) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got.c[i], w, tol) << "channel " << i;
    ++i;
  }
}

// NaN stands for "no alpha", which leaves 0 free as a real alpha value. Alpha goes to slot 0 and
// is included in count only when given.
tbc_color floats(std::initializer_list<float> ch, float alpha = NAN) {
  tbc_color c{};
  c.bits = 32;
  int i = 1;
  for (float v : ch) c.f[i++] = v;
  c.has_alpha = !std::isnan(alpha);
  if (c.has_alpha) c.f[0] = alpha;
  c.count = static_cast<uint16_t>(ch.size() + (c.has_alpha ? 1 : 0));
  return c;
}

tbc_color run(const Comp& c, tbc_color in) {
  tbc_color out{};
  EXPECT_TRUE(c->head.convert_color(c.head(), &in, &out));
  return out;
}

TEST(AnFormatConversion, PcsConversions) {
  Instance in;
  const tav_an_cs lab = kLab;
  {
    // Equal whites and blacks need no adaptation, so the values pass through bit for bit and 1.5
    // is not clamped.
    Comp c(in, {&kXyz, 0, 32}, {&kXyz, 0, 32});
    EXPECT_EQ(c->adapt_valid, 0);
    expect_near(convert(c, {{0.3f, 0.4f, 1.5f, 0}}), {0.3f, 0.4f, 1.5f}, 0);
  }
  {
    // The whites agree here; the differing black alone is enough to switch the adaptation on.
    tav_an_cs black = kXyz;
    black.black[0] = black.black[1] = black.black[2] = 0.01f;
    Comp c(in, {&black, 0, 32}, {&kXyz, 0, 32});
    EXPECT_EQ(c->adapt_valid, 1);
    expect_near(convert(c, {{0.01f, 0.01f, 0.01f, 0}}), {0, 0, 0}, 1e-6f);
  }
  {
    Comp c(in, {&lab, 0, 32}, {&lab, 0, 32});
    expect_near(convert(c, {{0.5f, 0.7f, 0.3f, 0}}), {0.5f, 0.7f, 0.3f}, 2e-6f);
  }
  {
    Comp c(in, {&kXyz, 0, 32}, {&lab, 0, 32});
    // Lab floats are coded as L* / 100 and (a* + 128) / 255. The D50 white is L* 100 with a* and
    // b* 0, hence 1.0 and twice 128 / 255.
    expect_near(convert(c, {{0.9642f, 1.0f, 0.82491f, 0}}), {1.0f, 128 / 255.0f, 128 / 255.0f}, 1e-6f);
  }
  {
    Comp c(in, {&lab, 0, 32}, {&kXyz, 0, 32});
    expect_near(convert(c, {{0, 128 / 255.0f, 128 / 255.0f, 0}}), {0, 0, 0}, 1e-7f);          // the linear branch
    // With a* and b* neutral, Y is ((50 + 16) / 116)^3 = 0.184187.
    EXPECT_NEAR(convert(c, {{0.5f, 128 / 255.0f, 128 / 255.0f, 0}}).c[1], 0.184187f, 1e-6f);  // CIE: L* 50
  }
}

TEST(AnFormatConversion, DeviceCodings) {
  Instance in;
  {
    // The two single-channel codings run in opposite directions: white is 1 as gray but 0 as K.
    Comp gray(in, {&kSrgb, 0, 32}, {nullptr, TNC_GRAY, 32}), k(in, {&kSrgb, 0, 32}, {nullptr, TNC_K, 32});
    EXPECT_NEAR(convert(gray, {{1, 1, 1, 0}}).c[0], 1.0f, 1e-6f);
    EXPECT_NEAR(convert(k, {{1, 1, 1, 0}}).c[0], 0.0f, 1e-6f);
  }
  {
    Comp c(in, {&kSrgb, 0, 32}, {nullptr, TNC_CMYK, 32});
    // Black goes entirely to K, with the other three inks at zero.
    expect_near(convert(c, {{0, 0, 0, 0}}), {0, 0, 0, 1}, 0);
    expect_near(convert(c, {{1, 1, 1, 0}}), {0, 0, 0, 0}, 0);
  }
  {
    Comp c(in, {nullptr, TNC_CMYK, 32}, {&kSrgb, 0, 32});  // C + K >= 1 reads entry 0: no red
    // 1 - 0.6 - 0.5 is -0.1, below the first table entry, so the index has to be held at 0.
    EXPECT_EQ(convert(c, {{0.6f, 0, 0, 0.5f}}).c[0], 0.0f);
  }
  {
    Comp bgr(in, {nullptr, TNC_BGR, 32}, {&kAdobe, 0, 32}), rgb(in, {&kSrgb, 0, 32}, {&kAdobe, 0, 32});
    Comp to_bgr(in, {&kSrgb, 0, 32}, {nullptr, TNC_BGR, 32}), to_srgb(in, {&kSrgb, 0, 32}, {&kSrgb, 0, 32});
    EXPECT_EQ(bgr->conv_type, 76);
    // A device side without a body behaves like sRGB with its channels reordered, so swapping the
    // input must give exactly the same floats.
    const Vals a = convert(bgr, {{0.2f, 0.5f, 0.9f, 0}}), b = convert(rgb, {{0.9f, 0.5f, 0.2f, 0}});
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a.c[j], b.c[j]);
    const Vals r = convert(to_bgr, {{0.9f, 0.5f, 0.2f, 0}}), s = convert(to_srgb, {{0.9f, 0.5f, 0.2f, 0}});
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r.c[j], s.c[2 - j]);
  }
  {
    Comp c(in, {&kScrgb, 0, 32}, {&kScrgb16, 0, 16});
    EXPECT_EQ(c->conv_type, 37);
    // The offset and limits of the 16-bit coding belong to the later encoding step, so -0.3 and
    // 2.5 leave the conversion unchanged.
    expect_near(convert(c, {{-0.3f, 2.5f, 0.7f, 0}}), {-0.3f, 2.5f, 0.7f}, 0);
  }
}

// Float sources through components with integer, half-scale, scRGB16 and float targets.
TEST(AnCoding, TargetCodes) {
  Instance in;
  struct Case {
    // The scRGB16 code is v * 8192 + 4096: 0.0 gives 4096 and 1.0 gives 12288. 7.5 would give
    // 65536 and is held at 65535, while -0.5 lands on 0.
    const tav_an_cs* dst;
    // Plain integer codes truncate with a scale just under 2^depth. At 8 bits 0.5 falls just short
    // of 128 and gives 127, while 0.999 already reaches 255; at 1 bit 0.5 gives 0 and 0.51 gives
    // 1.
    int depth;
    // Half scale puts 1.0 at 2^(depth - 1) and rounds: at 16 bits 1.9999 * 32768 = 65532.7 becomes
    // 65533. Values from about 2.0 up are held at the top code.
    bool half;
    float v;
    int want;
  };
  const float nan = std::nanf("");
  // clang-format off
  const Case cases[] = {
      {&kXyz, 8, false, 1.0f, 255}, {&kXyz, 8, false, 0.5f, 127}, {&kXyz, 8, false, 0.999f, 255},
      {&kXyz, 8, false, -0.1f, 0},  {&kXyz, 8, false, 1.2f, 255},  {&kXyz, 8, false, nan, 0},
      {&kXyz, 8, false, 1e30f, 255}, {&kXyz, 16, false, 1e30f, 65535}, {&kXyz, 16, false, -INFINITY, 0},
      {&kXyz, 1, false, 0.5f, 0},   {&kXyz, 1, false, 0.51f, 1},
      {&kXyz, 16, true, 0.5f, 16384}, {&kXyz, 16, true, 1.9999f, 65533}, {&kXyz, 16, true, 2.5f, 65535},
      {&kXyz, 16, true, 1.0f, 32768}, {&kXyz, 16, true, nan, 0}, {&kXyz, 16, true, 1e30f, 65535},
      {&kXyz, 8, true, 0.5f, 64},
      {&kScrgb16, 16, false, -1.0f, 0}, {&kScrgb16, 16, false, 1.0f, 12288}, {&kScrgb16, 16, false, 8.0f, 65535},
      {&kScrgb16, 16, false, 7.5f, 65535}, {&kScrgb16, 16, false, -0.5f, 0}, {&kScrgb16, 16, false, nan, 0},
      {&kScrgb16, 16, false, 0.0f, 4096},
  };
  // clang-format on
  for (const Case& k : cases) {
    // Source and target share their colour space, so only the target coding can change the value.
    const tav_an_cs* src = k.dst == &kScrgb16 ? &kScrgb : &kXyz;
    Comp c(in, {src, 0, 32}, {k.dst, 0, k.depth, k.half});
    // Y alone carries the value: X and Z stay below the white, so no snap.
    const tbc_color out = run(c, floats({0.0f, k.v, 0.0f}));
    EXPECT_EQ(out.v[2], k.want) << "value " << k.v << " depth " << k.depth << (k.half ? " half" : "");
  }
  {
    // At half scale the D50 white would be coded 0.9642, 1.0, 0.82491 times 32768, but it snaps to
    // the top code in all three channels. At 8 bits a colour slightly below the white snaps too.
    Comp c(in, {&kXyz, 0, 32}, {&kXyz, 0, 16, true}), c8(in, {&kXyz, 0, 32}, {&kXyz, 0, 8, true});
    const tbc_color w = run(c, floats({0.9642f, 1.0f, 0.82491f})), w8 = run(c8, floats({0.9641f, 0.9996f, 0.8248f}));
    EXPECT_EQ(w.v[1] + w.v[2] + w.v[3], 3 * 65535);
    EXPECT_EQ(w8.v[1] + w8.v[2] + w8.v[3], 3 * 255);
  }
  {
    // A float target neither clamps nor rounds, so values outside 0 to 1 survive.
    Comp c(in, {&kXyz, 0, 32}, {&kXyz, 0, 32});
    const tbc_color out = run(c, floats({-0.25f, 1.5f, 0.5f}));
    EXPECT_EQ(out.f[1], -0.25f);
    EXPECT_EQ(out.f[2], 1.5f);
  }
}

TEST(AnCoding, SourceCodes) {
  Instance in;
  struct Case {
    const tav_an_cs* src;
    int depth;
    // A half-scale code is doubled, held at the maximum and divided by it. 16384 becomes 32768 /
    // 65535, a little over 0.5, and both 32768 and 40000 become 1.0.
    bool half;
    int code;
    float want;
  };
  // clang-format off
  const Case cases[] = {
      {&kXyz, 16, true, 32768, 1.0f}, {&kXyz, 16, true, 40000, 1.0f}, {&kXyz, 16, true, 16384, 32768 / 65535.0f},
      {&kXyz, 8, true, 128, 1.0f},    {&kXyz, 8, true, 64, 128 / 255.0f},
      {&kXyz, 16, false, 32768, 32768 / 65535.0f},
      {&kScrgb16, 16, false, 0, -0.5f}, {&kScrgb16, 16, false, 4096, 0.0f}, {&kScrgb16, 16, false, 12288, 1.0f},
  };
  // clang-format on
  for (const Case& k : cases) {
    const tav_an_cs* dst = k.src == &kScrgb16 ? &kScrgb : &kXyz;
    Comp c(in, {k.src, 0, k.depth, k.half}, {dst, 0, 32});
    EXPECT_EQ(run(c, codes(k.depth, {0, k.code, 0})).f[2], k.want) << k.code;
  }
}

TEST(AnCoding, LabRangeOfTheSource) {
  Instance in;
  // The range limits a* and b* but does not rescale their coding: 0.0 still means -128 and 1.0
  // still means 127.
  const tav_an_cs narrow = lab_body(-50, 50), full = lab_body(), pdf = lab_body(-100, 100);
  {
    Comp c(in, {&narrow, 0, 8}, {&full, 0, 32});
    // (-50 + 128) / 255 = 78 / 255 = 0.30588.
    EXPECT_NEAR(run(c, codes(8, {128, 0, 128})).f[2], 0.30588236f, 2e-6f);  // a* -128 raised to -50
  }
  {
    Comp c(in, {&full, 0, 8}, {&full, 0, 32});
    EXPECT_NEAR(run(c, codes(8, {128, 0, 128})).f[2], 0.0f, 2e-6f);  // the whole range: not limited
  }
  {
    Comp c(in, {&pdf, 0, 32}, {&full, 0, 32});
    // Coded 0.0 is a* -128, raised to -100 and recoded as 28 / 255. Coded 1.0 is b* 127, lowered
    // to 100 and recoded as 228 / 255.
    const tbc_color out = run(c, floats({0.5f, 0.0f, 1.0f}));
    EXPECT_NEAR(out.f[2], 28 / 255.0f, 2e-6f);
    EXPECT_NEAR(out.f[3], 228 / 255.0f, 2e-6f);
  }
  {
    Comp c(in, {&pdf, 0, 32}, {&kXyz, 0, 32}), d(in, {&full, 0, 32}, {&kXyz, 0, 32});  // Lab to XYZ: never limited
    EXPECT_EQ(run(c, floats({0.5f, 0.0f, 1.0f})).f[1], run(d, floats({0.5f, 0.0f, 1.0f})).f[1]);
  }
}

TEST(AnSingleColour, WideningAndNarrowing) {
  Instance in;
  {
    Comp c(in, {&kSrgb, 0, 4}, {&kSrgb, 0, 4});
    // Widening by replication and narrowing by a shift are inverses: 8 becomes 0x88 and returns as
    // 8, 15 becomes 0xFF and returns as 15.
    const tbc_color out = run(c, codes(4, {15, 0, 8}));
    EXPECT_EQ(out.v[1], 15);
    EXPECT_EQ(out.v[2], 0);
    EXPECT_EQ(out.v[3], 8);
    EXPECT_EQ(out.bits, 4);
  }
  {
    // 4 bits are converted at 8 bits by replication (0xA becomes 0xAA) and narrowed by a shift.
    Comp c4(in, {&kSrgb, 0, 4}, {&kAdobe, 0, 4}), c8(in, {&kSrgb, 0, 8}, {&kAdobe, 0, 8});
    const tbc_color a = run(c4, codes(4, {10, 3, 15})), b = run(c8, codes(8, {0xAA, 0x33, 0xFF}));
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(a.v[j], b.v[j] >> 4);
    // A single set bit widens to 255, full white, so it must match 8-bit code 255.
    Comp c1(in, {nullptr, TNC_GRAY, 1}, {&kSrgb, 0, 8}), g8(in, {nullptr, TNC_GRAY, 8}, {&kSrgb, 0, 8});
    EXPECT_EQ(run(c1, codes(1, {1})).v[1], run(g8, codes(8, {255})).v[1]);
    EXPECT_EQ(c1->src_depth, 1);  // the call's depths never reach the component
    EXPECT_EQ(c4->dst_depth, 4);
  }
}

TEST(AnSingleColour, InPlaceAlphaAndCounts) {
  Instance in;
  Comp copy(in, {&kSrgb, 0, 8, false, true}, {&kAdobe, 0, 8, false, true});
  tbc_color a = codes(8, {200, 100, 50}, 77);
  const tbc_color kept = a;
  const tbc_color out = run(copy, a);
  EXPECT_EQ(std::memcmp(&a, &kept, sizeof a), 0);  // with an output the input is left alone
  // With a null output the result replaces the input. The comparison below covers the whole
  // structure, so count, flags and depth must agree with the two-argument call as well.
  EXPECT_TRUE(copy->head.convert_color(copy.head(), &a, nullptr));
  EXPECT_EQ(std::memcmp(&a, &out, sizeof a), 0);
  EXPECT_EQ(out.v[0], 77);

  EXPECT_EQ(run(copy, codes(8, {200, 100, 50})).v[0], 255);  // no alpha in the colour: opaque
  // A target with alpha gets it even if the source side has none: the count grows to 4 and alpha
  // is opaque at the target's depth, 65535.
  Comp add(in, {&kSrgb, 0, 8}, {&kAdobe, 0, 16, false, true});
  const tbc_color added = run(add, codes(8, {1, 2, 3}));
  EXPECT_EQ(added.count, 4);
  EXPECT_EQ(added.has_alpha, 1);
  EXPECT_EQ(added.v[0], 65535);
  EXPECT_EQ(added.bits, 16);
  // The reverse case: a target without alpha drops the 9, leaving one gray channel and a cleared
  // flag.
  Comp drop(in, {&kSrgb, 0, 8, false, true}, {nullptr, TNC_GRAY, 8});
  const tbc_color dropped = run(drop, codes(8, {1, 2, 3}, 9));
  EXPECT_EQ(dropped.count, 1);
  EXPECT_EQ(dropped.has_alpha, 0);
}

TEST(AnSingleColour, SrgbToHalfScaleXyz) {
  Instance in;
  Comp c(in, {&kSrgb, 0, 8}, {&kXyz, 0, 16, true});
  const tbc_color white = run(c, codes(8, {255, 255, 255}));
  EXPECT_EQ(white.v[1] + white.v[2] + white.v[3], 3 * 65535);  // the white snaps
  const tbc_color gray = run(c, codes(8, {128, 128, 128}));
  // Code 128 is 0.502, which decodes to about 0.2158, so Y is near 7071. The allowance of 40 codes
  // is about 0.0012 in Y.
  EXPECT_NEAR(gray.v[2], 32768 * 0.2158, 40);  // 1.0 at 32768
}

// Premultiplied pixels never reach a non-linear step premultiplied, and Lab a*, b* scale about
// their neutral: a half-transparent neutral stays neutral.
TEST(AnPremultiplied, LabStaysNeutral) {
  Instance in;
  const tav_an_cs lab = kLab;
  Comp from(in, {&lab, 0, 32, false, true, true}, {&kSrgb, 0, 8});
  // Dividing by alpha restores L* 0.25 / 0.5 = 0.5. a* and b* must stay at 128 / 255: divided from
  // zero instead, they would become about 1.004, far from neutral.
  const tbc_color gray = run(from, floats({0.25f, 128 / 255.0f, 128 / 255.0f}, 0.5f));  // L* 50 at alpha 0.5
  EXPECT_NEAR(gray.v[1], gray.v[2], 1);
  EXPECT_NEAR(gray.v[2], gray.v[3], 1);
  EXPECT_NEAR(gray.v[2], 119, 2);  // L* 50 is sRGB 119
  Comp to(in, {&kSrgb, 0, 8, false, true}, {&lab, 0, 8, false, true, true});
  const tbc_color lab8 = run(to, codes(8, {119, 119, 119}, 128));
  EXPECT_EQ(lab8.v[2], 128);
  EXPECT_EQ(lab8.v[3], 128);
  // L* 0.5 times alpha 128 / 255 is about 0.251, which is code 64 at 8 bits.
  EXPECT_NEAR(lab8.v[1], 64, 1);  // L* 50 premultiplied by 0.5
}

// Premultiplied to premultiplied equals unpremultiply, convert, premultiply the coded values.
TEST(AnPremultiplied, PremultipliedToPremultiplied) {
  Instance in;
  Comp pp(in, {&kSrgb, 0, 32, false, true, true}, {&kAdobe, 0, 32, false, true, true});
  Comp ss(in, {&kSrgb, 0, 32}, {&kAdobe, 0, 32});
  const float w = 0.4f, c[3] = {0.3f, 0.2f, 0.1f};
  const tbc_color got = run(pp, floats({c[0] * w, c[1] * w, c[2] * w}, w));
  // The input repeats c * w / w rather than c, because that float round trip need not return c
  // exactly and the comparison below allows no difference.
  const tbc_color straight = run(ss, floats({c[0] * w / w, c[1] * w / w, c[2] * w / w}));
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(got.f[j], straight.f[j] * w);
  EXPECT_EQ(got.f[0], w);
  // Alpha 0: the unpremultiplied colour is 1.0, and premultiplying gives 0.
  const tbc_color clear = run(pp, floats({0, 0, 0}, 0));
  EXPECT_EQ(clear.f[1], 0.0f);
  Comp unpremul(in, {&kXyz, 0, 32, false, true, true}, {&kXyz, 0, 32, false, true});
  // With alpha 0 there is nothing to divide by, so the result is 1.0 whatever the stored colour
  // was, here 0.2.
  EXPECT_EQ(run(unpremul, floats({0.2f, 0.3f, 0.4f}, 0)).f[1], 1.0f);
}

// sRGB to itself is a copy: through the 12-bit table 41 of the 256 codes would change.
TEST(AnIdentity, SrgbToItselfIsUnchanged) {
  Instance in;
  Comp c8(in, {&kSrgb, 0, 8}, {nullptr, TNC_RGB, 8});
  int changed_by_table = 0;
  for (int v = 0; v < 256; ++v) {
    const tbc_color out = run(c8, codes(8, {v, 255 - v, v / 2}));
    EXPECT_EQ(out.v[1], v);
    EXPECT_EQ(out.v[2], 255 - v);
    EXPECT_EQ(out.v[3], v / 2);
    Vals t{{v / 255.0f, 0, 0, 0}};
    // Calls the conversion directly, so red takes the table path that the copy in run() avoids.
    // Only this channel is counted.
    tav_an_format_conversion(c8.c, 24, c8->src_black, c8->dst_black, &t.c[0], &t.c[1], &t.c[2], &t.c[3]);
    changed_by_table += tav_an::encode_int(t.c[0], tav_an::code_scale(8), 255) != v;
  }
  EXPECT_EQ(changed_by_table, 41);
  Comp c16(in, {&kSrgb, 0, 16, false, true}, {&kSrgb, 0, 16, false, true});
  // The step of 7 ends at 65534, while green covers 65535 at v = 0. The XOR gives alpha a pattern
  // of its own, so a mix-up with a colour channel would show.
  for (int v = 0; v < 65536; v += 7) {
    const tbc_color out = run(c16, codes(16, {v, 65535 - v, 1}, v ^ 0x5555));
    ASSERT_EQ(out.v[1], v);
    ASSERT_EQ(out.v[2], 65535 - v);
    ASSERT_EQ(out.v[0], v ^ 0x5555);
  }
  // BGR to sRGB still keeps the codes exact: the channels only change places, 1 moving from the
  // first to the last.
  Comp swap(in, {nullptr, TNC_BGR, 8}, {&kSrgb, 0, 8});
  const tbc_color s = run(swap, codes(8, {1, 2, 3}));
  EXPECT_EQ(s.v[1], 3);
  EXPECT_EQ(s.v[3], 1);
  // Another depth, other primaries or a lent table are no identity.
  Comp deeper(in, {&kSrgb, 0, 8}, {&kSrgb, 0, 16});
  EXPECT_FALSE(tav_an::is_identity(deeper.c));
  Comp adobe(in, {&kSrgb, 0, 8}, {&kAdobe, 0, 8});
  EXPECT_FALSE(tav_an::is_identity(adobe.c));
}

}  // namespace
