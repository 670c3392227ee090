// The analytical component: refusals at creation, allocation failures, the fields and kernels
// it sets up, its bitmap operations and the pre-gamma table it can borrow.
#include "an_fixture.h"
#include "tuvo/tbc.h"

namespace {

using ant::Comp;
using ant::Instance;
using ant::SideSpec;
using namespace ant;

// Returns the creation result unjudged, unlike Comp, whose constructor expects success. Errors
// meant for the caller land in in.err, and a component that is created belongs to the test, which
// must destroy it through its head.
bool create(Instance& in, const SideSpec& s, const SideSpec& d, tav_transform_comp_analytical** out) {
  return tav_transform_comp_analytical_create(in.get(), s.cs, s.device, s.depth, s.half, s.alpha, s.premul, d.cs,
                                              d.device, d.depth, d.half, d.alpha, d.premul, &in.err, out);
}

// Every refused side leaves nothing allocated, the out argument untouched and codes 1,3.
TEST(AnComponent, RefusedSides) {
  const tav_an_cs scrgb = ant::body(TAV_AN_CS_SCRGB), scrgb16 = ant::body(TAV_AN_CS_SCRGB16);
  const tav_an_cs type9 = ant::body(9);
  // Both spoiled bodies start from good ones and differ in their points alone, so a refusal can
  // only come from the point check: here the last white component is zero.
  tav_an_cs zero_white = kXyz;
  zero_white.white[2] = 0.0f;
  tav_an_cs black_is_white = tav_analytical_lab_d50;
  // With black equal to white in all three components, the range between them is zero.
  std::memcpy(black_is_white.black, black_is_white.white, sizeof black_is_white.black);
  struct Case {
    SideSpec s, d;
    const char* message;
  };
  const char* depth = "Invalid bit depth for analytical transform component.";
  const char* conv = "Invalid analytical conversion.";
  const char* points = "Invalid white or black point for analytical colour space.";
  const char* sc = "Invalid bit depth for scRGB/scRGB16 colour space.";
  // The scRGB rows swap the depths: SCRGB is refused at 16 bits and SCRGB16 at 32, while the pair
  // after the loop shows 32 and 16 accepted. Faults are placed on the source in some rows and on
  // the target in others, so both sides are checked.
  const Case cases[] = {
      {{&scrgb, 0, 16}, {&kSrgb, 0, 8}, sc},
      {{&kSrgb, 0, 8}, {&scrgb16, 0, 32}, sc},
      {{&kSrgb, 0, 12}, {&kSrgb, 0, 8}, depth},
      {{&kSrgb, 0, 8}, {&kSrgb, 0, 33}, depth},
      {{&kSrgb, 0, 8}, {&kSrgb, 0, -1}, depth},
      {{nullptr, 7, 8}, {&kSrgb, 0, 8}, conv},
      {{&type9, 0, 8}, {&kSrgb, 0, 8}, conv},
      {{nullptr, TNC_CMYK, 8}, {nullptr, TNC_GRAY, 8}, conv},  // device to device: type -1
      {{nullptr, TNC_NONE, 8}, {&kXyz, 0, 16}, conv},
      {{&zero_white, 0, 16}, {&kSrgb, 0, 8}, points},
      {{&kSrgb, 0, 8}, {&black_is_white, 0, 16}, points},
  };
  for (const Case& c : cases) {
    // A new instance for each row, so the live count and the error record cannot carry over from
    // the row before.
    Instance in;
    // The address serves only as a recognisable non-null value and is not dereferenced. Starting
    // from null would hide a refusal that cleared the out argument.
    auto* sentinel = reinterpret_cast<tav_transform_comp_analytical*>(&in);
    tav_transform_comp_analytical* out = sentinel;
    EXPECT_FALSE(create(in, c.s, c.d, &out)) << c.message;
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(in.live(), 0);
    EXPECT_EQ(in.err.result[0], 1u);
    EXPECT_EQ(in.err.result[1], 3u);
    EXPECT_NE(std::strstr(TER_error_message(&in.err), c.message), nullptr) << TER_error_message(&in.err);
  }
  // The scRGB spaces at their own depths are accepted.
  Instance in;
  Comp a(in, {&scrgb, 0, 32}, {&scrgb16, 0, 16});
  EXPECT_NE(a.c, nullptr);
}

TEST(AnComponent, AllocationAndSemaphoreFailures) {
  {
    Instance in;
    // A successful creation leaves one live allocation, the component record, so failing the first
    // request hits exactly that. The second code is then 1, where a refused argument gives 3.
    TMM_test_fail_nth(in.mem, 1);
    tav_transform_comp_analytical* out = nullptr;
    EXPECT_FALSE(create(in, {&kSrgb, 0, 8}, {&kXyz, 0, 16}, &out));
    EXPECT_EQ(in.err.result[0], 1u);
    EXPECT_EQ(in.err.result[1], 1u);
    EXPECT_NE(std::strstr(TER_error_message(&in.err), "Could not allocate analytical transform component"), nullptr);
  }
  {
    Instance in;
    TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 0, 0);
    tav_transform_comp_analytical* out = nullptr;
    EXPECT_FALSE(create(in, {&kSrgb, 0, 8}, {&kXyz, 0, 16}, &out));
    // One failed wait shows up in two records: the instance's own gets 4,2 for the semaphore, and
    // the caller's gets the plain allocation failure.
    EXPECT_EQ(in.inst_err.result[0], 4u);
    EXPECT_EQ(in.inst_err.result[1], 2u);
    EXPECT_TRUE(in.logged("Could not get memory sempahore to calloc memory"));
    EXPECT_EQ(in.err.result[1], 1u);
    EXPECT_EQ(in.live(), 0);
  }
  {
    Instance in;
    tav_transform_comp_analytical* out = nullptr;
    ASSERT_TRUE(create(in, {&kSrgb, 0, 8}, {&kXyz, 0, 16}, &out));
    EXPECT_EQ(in.live(), 1);
    // Scripted after creation has succeeded, so the wait that fails is the one inside destroy. A
    // Comp would not do here, because its destructor would destroy the component once more.
    TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 0, 0);
    out->head.destroy(in.get(), &out->head);  // the record stays allocated
    EXPECT_EQ(in.live(), 1);
    EXPECT_TRUE(in.logged("Could not get memory sempahore to free memory"));
    // The scripted failure is used up and the record is still allocated, so the same pointer may
    // be destroyed again; after this call it is gone.
    out->head.destroy(in.get(), &out->head);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(AnComponent, HeadAndSides) {
  Instance in;
  Comp c(in, {nullptr, TNC_RGB, 8, false, true, true}, {&kXyz, 0, 16, true, true, false});
  EXPECT_EQ(c->head.kind, static_cast<uint32_t>(TAV_TCT_ANALYTICAL));
  EXPECT_EQ(c->head.convert_named_color, nullptr);
  EXPECT_EQ(c->head.convert_color, tav_transform_analytical_color);
  EXPECT_EQ(c->head.convert_pixseq_bitmap, tav_transform_analytical_pixseq_bitmap);
  EXPECT_EQ(c->head.convert_planar_bitmap, tav_transform_analytical_planar_bitmap);
  // Input alpha, input premultiplied and output alpha are set and output premultiplied is not: 1 +
  // 1 + 1 + 0 = 3.
  EXPECT_EQ(c->head.in_alpha + c->head.in_premul + c->head.out_alpha + c->head.out_premul, 3);
  EXPECT_EQ(c->src_format, TAV_AN_FMT_SRGB);
  EXPECT_EQ(c->src_lut, &tav_an_inverse_srgb_gamma_lut);
  // A device side has no body and so no body type, yet it still gets a white point and the sRGB
  // decoding table.
  EXPECT_EQ(c->src_cs_type, -1);
  EXPECT_EQ(c->src_white[2], 1.08905f);
  EXPECT_EQ(c->src_black[0] + c->src_ab_range[0] + c->src_ab_range[3], 0.0f);
  EXPECT_EQ(c->dst_lut, &unity_gamma_lut);
  EXPECT_EQ(c->dst_xyz_half_scale, 1);
  // The source is premultiplied and the target, which keeps its alpha, is not.
  EXPECT_EQ(c->alpha_conv, TNC_AC_UNPREMUL);
  EXPECT_EQ(c->conv_type, 22);

  // TNC_NONE is accepted as a target, though the refusal table rejects it as a source.
  Comp none(in, {&kAdobe, 0, 8}, {nullptr, TNC_NONE, 8});
  EXPECT_EQ(none->dst_format, TAV_AN_FMT_NONE);
  EXPECT_EQ(none->conv_type, 79);
  // Half scale only for an XYZ body at 8 or 16 bits.
  const tav_an_cs lab = tav_analytical_lab_d50;
  Comp x32(in, {&kXyz, 0, 32, true}, {&lab, 0, 16, true}), dev(in, {nullptr, TNC_GRAY, 8, true}, {&kXyz, 0, 8, true});
  EXPECT_EQ(x32->src_xyz_half_scale + x32->dst_xyz_half_scale + dev->src_xyz_half_scale, 0);
  EXPECT_EQ(dev->dst_xyz_half_scale, 1);
}

// The black of an RGB-type body is not subtracted: the matrices assume zero black.
TEST(AnComponent, RgbBodyBlackIsIgnored) {
  Instance in;
  tav_an_cs dark = kSrgb;
  dark.black[0] = dark.black[1] = dark.black[2] = 0.01f;
  Comp a(in, {&dark, 0, 8}, {&kXyz, 0, 16}), b(in, {&kSrgb, 0, 8}, {&kXyz, 0, 16});
  // Codes 10 to 30 decode to roughly 0.003 to 0.013 in linear light, the same size as the 0.01
  // black, so subtracting it would clearly change the 16-bit result.
  tbc_color in8 = codes(8, {10, 20, 30});
  // Both start zeroed, so slots the conversion leaves alone also match in the whole-struct
  // comparison.
  tbc_color x{}, y{};
  a->head.convert_color(a.head(), &in8, &x);
  b->head.convert_color(b.head(), &in8, &y);
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
  EXPECT_EQ(a->src_black[0], 0.0f);
}

TEST(AnComponent, KernelChoice) {
  Instance in;
  struct Case {
    SideSpec s, d;
    tav_an_pixseq_kernel pix;
    tav_an_planar_kernel pla;
  };
  // The RGB pairs at equal 8 or 16 bits get special kernels, with separate ones when both sides
  // carry alpha. A premultiplied source, or half scale on one side only, falls back to the general
  // kernel. A 32-bit side selects the float kernel even when the other side is below 8 bits, as in
  // the last row.
  const Case cases[] = {
      {{&kAdobe, 0, 8, false, true}, {&kAdobe, 0, 8, false, true}, tav_an_pix_5_3_0_0_x, tav_an_pla_5_3_0_0_x},
      {{&kAdobe, 0, 8}, {&kSrgb, 0, 8}, tav_an_pix_5_0_0_0_x, tav_an_pla_5_0_0_0_x},
      {{&kAdobe, 0, 8, false, true, true},
       {&kAdobe, 0, 8, false, true},
       tav_an_pix_x_x_x_x_x_byte,
       tav_an_pla_x_x_x_x_x_byte},
      {{&kSrgb, 0, 16}, {&kAdobe, 0, 16}, tav_an_pix_10_0_0_0_x, tav_an_pla_10_0_0_0_x},
      {{&kSrgb, 0, 16, false, true}, {&kAdobe, 0, 16, false, true}, tav_an_pix_10_3_0_0_x, tav_an_pla_10_3_0_0_x},
      {{&kXyz, 0, 16, true}, {&kXyz, 0, 16}, tav_an_pix_x_x_x_x_x_byte, tav_an_pla_x_x_x_x_x_byte},
      {{&kXyz, 0, 32, true}, {&kXyz, 0, 32}, tav_an_pix_x_x_x_x_x_float, tav_an_pla_x_x_x_x_x_float},
      {{&kSrgb, 0, 8}, {&kXyz, 0, 16}, tav_an_pix_x_x_x_x_x_byte, tav_an_pla_x_x_x_x_x_byte},
      {{nullptr, TNC_GRAY, 4}, {&kSrgb, 0, 8}, tav_an_pix_x_x_x_x_x_sub, tav_an_pla_x_x_x_x_x_sub},
      {{&kSrgb, 0, 8}, {&kXyz, 0, 32}, tav_an_pix_x_x_x_x_x_float, tav_an_pla_x_x_x_x_x_float},
      {{&kXyz, 0, 32}, {nullptr, TNC_K, 1}, tav_an_pix_x_x_x_x_x_float, tav_an_pla_x_x_x_x_x_float},
  };
  for (const Case& k : cases) {
    Comp c(in, k.s, k.d);
    EXPECT_EQ(c->pixseq_kernel, k.pix) << &k - cases;
    EXPECT_EQ(c->planar_kernel, k.pla) << &k - cases;
  }
}

// The planar operation passes zero offsets for missing arrays and the first pixel stride of
// each side; nothing is converted for an empty bitmap.
TEST(AnComponent, BitmapOperations) {
  Instance in;
  Comp c(in, {nullptr, TNC_GRAY, 4}, {nullptr, TNC_RGB, 8});
  uint8_t src[2] = {0xF0, 0x0F};  // gray 15, 0, 0, 15
  uint8_t r[4] = {}, g[4] = {}, b[4] = {};
  uint8_t* sp[TAV_TC_MAX_PLANES] = {src};
  uint8_t* dp[TAV_TC_MAX_PLANES] = {r, g, b};
  // Pixel strides are in bits: 4 for packed gray, 8 for byte planes. Were the 99 of the third
  // entry used, the blue plane would come out wrong.
  const int32_t sstride[TAV_TC_MAX_PLANES] = {4, 99, 99}, dstride[TAV_TC_MAX_PLANES] = {8, 99, 99};
  EXPECT_TRUE(c->head.convert_planar_bitmap(c.head(), sp, dp, nullptr, nullptr, nullptr, 2, 4, sstride, dstride, 4, 1));
  const uint8_t want[4] = {255, 0, 0, 255};
  EXPECT_EQ(std::memcmp(r, want, 4), 0);
  EXPECT_EQ(std::memcmp(b, want, 4), 0);
  uint8_t untouched[4] = {7, 7, 7, 7};
  uint8_t* up[TAV_TC_MAX_PLANES] = {untouched, untouched, untouched};
  // Zero width here and zero height in the next call both count as success, and the 7s must
  // survive.
  EXPECT_TRUE(c->head.convert_planar_bitmap(c.head(), sp, up, nullptr, nullptr, nullptr, 2, 4, sstride, dstride, 0, 1));
  EXPECT_TRUE(c->head.convert_pixseq_bitmap(c.head(), src, 0, untouched, 0, nullptr, 2, 4, 4, 0));
  EXPECT_EQ(untouched[0] + untouched[3], 14);
}

TEST(AnComponent, BorrowsThePreGammaTable) {
  Instance in;
  // Declared before the components because body keeps a pointer to it, not a copy; the table has
  // to outlive that use.
  tav_an_gamma_lut table;
  tav_an_fill_pre_gamma_srgb_table(&table, 2.2f);
  Comp body(in, {&kSrgb, 0, 8}, {&kSrgb, 0, 8}), device(in, {nullptr, TNC_RGB, 8}, {&kSrgb, 0, 8});
  // Starts at neither 0 nor 1, so the first check proves that a refusal writes the flag.
  uint8_t attached = 9;
  tav_an_attach_pre_gamma_srgb_table(device.head(), &table, &attached);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(device->src_lut, &tav_an_inverse_srgb_gamma_lut);
  // This is a bare head with no analytical fields behind it, so the kind has to be checked before
  // anything past the head is read.
  tav_transform_comp other{};
  other.kind = TAV_TCT_COLORIMETRIC;
  tav_an_attach_pre_gamma_srgb_table(&other, &table, &attached);
  EXPECT_EQ(attached, 0);
  tav_an_attach_pre_gamma_srgb_table(nullptr, &table, &attached);
  EXPECT_EQ(attached, 0);

  uint8_t px[3] = {128, 128, 128}, before[3], after[3];
  body->pixseq_kernel(body.c, px, 0, before, 0, 3, 3, 1, 1);  // an identity: a copy
  tav_an_attach_pre_gamma_srgb_table(body.head(), &table, &attached);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(body->src_lut, &table);
  // With the borrowed table the two sides no longer cancel out, so a kernel that still copied
  // would leave 128 and fail the last check.
  body->pixseq_kernel(body.c, px, 0, after, 0, 3, 3, 1, 1);
  EXPECT_EQ(before[0], 128);
  EXPECT_LT(after[0], 128);  // gamma 2.2 darkens the mid tones
}

}  // namespace
