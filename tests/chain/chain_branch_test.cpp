// The builder's branches: which components each pair of source and target kinds yields, with
// the buffer fields, every chain then run over exactly sized bitmaps down the road a converter
// takes; the kinds it refuses; creation failing at each allocation in turn; and the white
// point reader with its fallbacks.
#include "chain_fixture.h"

namespace cht {
namespace {

// The values double as indices: name_of looks up a kind's text by its position here, so kNRgb, the
// twelfth entry, reads slot 11, "device RGB". An enumerator added, dropped or moved needs the same
// change in that table. ChainBranchTest::make turns a kind into a live colour space.
enum Kind {
  kPRgb,     // sRGB.icc (v2, D65 media white)
  kPAdobe,   // Adobe RGB (1998)
  kPCmyk,    // the written CMYK LUT profile (v4)
  kPGray,    // Gray.icc
  kPXyz,     // the in-built XYZ D50 profile
  kPLab,     // the in-built Lab D50 profile
  kPLink,    // a device link sRGB to the CMYK LUT profile
  kPNamed,   // a named-colour profile
  kASrgb,    // analytical sRGB
  kAScrgb,   // analytical scRGB16
  kALab,     // analytical Lab D50
  kNRgb,     // device RGB
  kNCmyk,    // device CMYK
  kNGray,    // device gray
  kCl,       // a CIE LUT set, RGB curves and a matrix
  kSep,      // named channels only (a separation)
  kDeviceN,  // DeviceN inks over device CMYK
  kReserved  // type 7
};

// One side of a row: kind, depth, alpha, premultiplied.
struct S {
  Kind k;
  int depth;
  // The defaults let a row write {kPRgb, 8} for a side without alpha and {kPRgb, 8, true, true}
  // for one with premultiplied alpha.
  bool alpha = false, premul = false;
};

// One source and target pair with the transform the builder must yield for it. The fields after
// sim are compared one by one with the finished transform, so a row pins both the choice of
// components and the buffer plan.
struct Row {
  S src, dst;
  // True puts the Adobe RGB profile between the two sides as a simulation. It can lengthen the
  // chain: analytical sRGB to analytical Lab is "AN" without it and "AN CO AN" with it.
  bool sim;
  // Component tags in running order, separated by one space, compared as a whole string with
  // Chain::kinds().
  const char* kinds;
  // Index of the "CO" stage within the chain, or -1 when there is none: "CO NO" gives 0, "NO CO
  // AN" gives 1, "CL AN" gives -1.
  int engine;
  // Expected needs_buffer, buffer_larger, has_intermediate and alpha_through, in the order of the
  // table's nb, bl, hi and at columns.
  int needs, larger, inter, through;
  // Expected int_bits_per_pixel and max_depth. The first counts alpha too: sRGB with alpha at 8
  // bits to CMYK at 16 bits gives 80, which is four inks and alpha at 16 bits.
  uint32_t bpp, max_depth;
};

// clang-format off
const Row kRows[] = {
    // source              target              sim    components   eng nb bl hi at  bpp  depth
    {{kPRgb, 8},           {kNRgb, 8},         false, "NO",        -1, 0, 0, 0, 0,  24,  8},
    {{kPCmyk, 8},          {kNCmyk, 8},        false, "NO",        -1, 0, 0, 0, 0,  32,  8},
    {{kPRgb, 8},           {kPCmyk, 8},        false, "CO",         0, 0, 0, 0, 0,  32,  8},
    {{kPRgb, 8},           {kPAdobe, 8},       false, "CO",         0, 0, 0, 0, 0,  24,  8},
    {{kPRgb, 8},           {kPAdobe, 8},       true,  "CO",         0, 0, 0, 0, 0,  24,  8},
    {{kPLink, 8},          {kPCmyk, 8},        false, "CO",         0, 0, 0, 0, 0,  32,  8},
    {{kPRgb, 4},           {kPCmyk, 8},        false, "NO CO",      1, 1, 0, 1, 0,  32,  8},
    {{kPRgb, 16},          {kPGray, 16},       false, "CO",         0, 0, 0, 0, 0,  48, 16},
    {{kPGray, 8},          {kPRgb, 32},        false, "CO NO",      0, 0, 0, 1, 0,  96, 32},
    // the engine writes 16-bit Lab or 8-bit CMYK, wider than the destination
    {{kPRgb, 8},           {kPLab, 8},         false, "CO NO",      0, 1, 1, 1, 0,  48, 16},
    {{kPRgb, 8},           {kPCmyk, 4},        false, "CO NO",      0, 1, 1, 1, 0,  32,  8},
    {{kPRgb, 16, true},    {kPAdobe, 16},      false, "CO NO",      0, 1, 0, 1, 0,  64, 16},
    {{kPXyz, 8},           {kPRgb, 8},         false, "AN CO",      1, 1, 1, 1, 0,  48, 16},
    {{kPRgb, 8},           {kALab, 8},         false, "CO AN",      0, 1, 1, 1, 0,  48, 16},
    {{kPRgb, 4},           {kALab, 16},        false, "NO CO AN",   1, 1, 0, 1, 0,  48, 16},
    {{kPRgb, 8},           {kNGray, 8},        false, "CO AN",      0, 1, 1, 1, 0,  48, 16},
    {{kPRgb, 8, true, true}, {kPCmyk, 8, true}, false, "NO CO NO",  1, 0, 0, 1, 1,  40,  8},
    {{kASrgb, 8},          {kALab, 8},         false, "AN",        -1, 0, 0, 0, 0,  24,  8},
    {{kASrgb, 8},          {kALab, 8},         true,  "AN CO AN",   1, 1, 1, 1, 0,  48, 16},
    {{kASrgb, 8},          {kNCmyk, 8},        false, "AN",        -1, 0, 0, 0, 0,  32,  8},
    // an RGB body meets a profile as its matrix-shaper profile: the chain of a tagged image
    {{kASrgb, 8},          {kPCmyk, 8},        false, "CO",         0, 0, 0, 0, 0,  32,  8},
    {{kASrgb, 8},          {kPCmyk, 16},       false, "CO",         0, 0, 0, 0, 0,  64, 16},
    {{kASrgb, 8, true},    {kPCmyk, 16},       false, "CO NO",      0, 1, 1, 1, 0,  80, 16},
    {{kASrgb, 8, true, true}, {kPCmyk, 8, true, true}, false, "CO", 0, 0, 0, 0, 0,  40,  8},
    {{kASrgb, 8},          {kPCmyk, 8},        true,  "CO",         0, 0, 0, 0, 0,  32,  8},
    // a body with values beyond 0..1 meets it through XYZ D50 at 16 bits
    {{kAScrgb, 16},        {kPCmyk, 8},        false, "AN CO",      1, 1, 0, 1, 0,  48, 16},
    {{kNRgb, 8},           {kASrgb, 8},        false, "AN",        -1, 0, 0, 0, 0,  24,  8},
    {{kNRgb, 8},           {kNCmyk, 8},        false, "NO",        -1, 0, 0, 0, 0,  32,  8},
    {{kNRgb, 8},           {kPAdobe, 8},       false, "AN CO",      1, 1, 1, 1, 0,  48, 16},
    {{kNRgb, 8, true},     {kPAdobe, 8, true}, false, "AN CO",      1, 1, 1, 1, 1,  64, 16},
    {{kNRgb, 8},           {kPCmyk, 16},       false, "AN CO",      1, 1, 0, 1, 0,  64, 16},
    {{kCl, 8},             {kASrgb, 8},        false, "CL AN",     -1, 1, 1, 1, 0,  48, 16},
    {{kCl, 8},             {kASrgb, 8},        true,  "CL CO AN",   1, 1, 1, 1, 0,  48, 16},
    {{kCl, 8},             {kPCmyk, 8},        false, "CL CO NO",   1, 1, 1, 1, 0,  64, 16},
    {{kCl, 8},             {kPCmyk, 16},       false, "CL CO",      1, 0, 0, 1, 0,  64, 16},
    {{kCl, 8},             {kNRgb, 32},        false, "CL AN",     -1, 0, 0, 1, 0,  96, 32},
};
// clang-format on

class ChainBranchTest : public cotest::CoTest {
 protected:
  // A colour space together with whatever keeps it alive. At most one of the three owners is set,
  // and none for the in-built profiles, whose pointers are globals. csd is a borrowed pointer, so
  // a Made has to outlive the uses of its csd. Moving a Made is fine, since the owned objects sit
  // on the heap and keep their addresses.
  struct Made {
    std::unique_ptr<Profile> profile;
    std::unique_ptr<MemCsd> mem;
    std::unique_ptr<BufferCsd> buffer;
    CsdPointer* csd = nullptr;
    uint32_t format = 0;
  };

  // Builds the colour space for a kind and notes the format that goes with it. Each call makes its
  // own object, except for the XYZ and Lab profiles, which are shared in-built ones and must not
  // be changed through the result.
  Made make(Kind k) {
    Made m;
    auto from_profile = [&](const std::string& path) {
      m.profile = profile(path);
      m.csd = m.profile->csd();
      m.format = m.profile->format;
    };
    // The pointer and format are read through m.mem because p is empty once it has been moved
    // from.
    auto from_mem = [&](std::unique_ptr<MemCsd> p) {
      m.mem = std::move(p);
      m.csd = m.mem->csd();
      m.format = m.mem->format;
    };
    switch (k) {
      case kPRgb:
        from_profile(fixture(TAV_FIXTURE_SRGB));
        break;
      case kPAdobe:
        from_profile(fixture(TAV_FIXTURE_ADOBE_RGB));
        break;
      case kPCmyk:
        from_profile(env->written.cmyk_lut);
        break;
      case kPGray:
        from_profile(fixture(TAV_FIXTURE_GRAY));
        break;
      case kPNamed:
        from_profile(fixture(TAV_FIXTURE_CRAYONS));
        break;
      case kPXyz:
        m.csd = &tav_csd_pointer_xyz_d50;
        m.format = TAV_CS_FORMAT_XYZ;
        break;
      case kPLab:
        m.csd = &tav_csd_pointer_lab_d50;
        m.format = TAV_CS_FORMAT_LAB;
        break;
      case kPLink: {
        // The link is made in memory: a 16-bit perceptual transform from sRGB to the written CMYK
        // profile is turned into a device link and serialised. The transform is deleted only after
        // its bytes have been taken, and m.buffer then carries the result.
        cmsHPROFILE s = open_file(fixture(TAV_FIXTURE_SRGB)), d = open_file(env->written.cmyk_lut);
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_16, d, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
        m.buffer = buffer_csd(inst, profile_bytes(cmsTransform2DeviceLink(t, 4.3, 0)));
        cmsDeleteTransform(t);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
        m.csd = m.buffer->csd();
        m.format = m.buffer->format;
        break;
      }
      case kASrgb:
        from_mem(analytical_csd(inst, ant::kSrgb));
        break;
      case kAScrgb:
        from_mem(analytical_csd(inst, ant::kScrgb16));
        break;
      case kALab:
        from_mem(analytical_csd(inst, tav_analytical_lab_d50));
        break;
      case kNRgb:
        from_mem(device_csd(inst, TNC_RGB));
        break;
      case kNCmyk:
        from_mem(device_csd(inst, TNC_CMYK));
        break;
      case kNGray:
        from_mem(device_csd(inst, TNC_GRAY));
        break;
      case kCl:
        from_mem(cielut_csd(inst, set));
        break;
      case kSep:
      case kDeviceN:
      case kReserved:
        // These kinds are filled in by hand, with just the fields set below. cp_Csd points at the
        // descriptor inside the same heap object, so the two live and die together.
        m.mem = std::make_unique<MemCsd>();
        m.mem->p.cp_Csd = &m.mem->d;
        m.mem->d.csd_Type = k == kSep       ? TAV_CSD_TYPE_NAMED_CHANNELS
                            : k == kDeviceN ? TAV_CSD_TYPE_NONCOLORIMETRIC
                                            : TAV_CSD_TYPE_RESERVED;
        m.mem->d.csd_TncFormat = TNC_CMYK;
        m.mem->d.csd_NumBaseChans = k == kDeviceN ? 4 : 0;
        // With the base channels above, a separation has 0 base and 2 named channels, DeviceN has
        // 4 and 2, and the reserved type has 0 and 0.
        m.mem->d.csd_NumNamedChans = k == kReserved ? 0 : 2;
        if (k == kSep) m.mem->p.cp_ChannelNames[0] = m.mem->p.cp_ChannelNames[1] = ink;
        m.csd = m.mem->csd();
        m.format = TAV_CS_FORMAT_OTHER;
        break;
    }
    return m;
  }
  // Joins the colour space of a Made with the depth and alpha of a row's side. The End borrows
  // m.csd, so m must stay alive while the End is in use.
  static End end(Made& m, const S& s) { return {m.csd, m.format, s.depth, s.alpha, s.premul}; }

  // Both channel names of a separation point at this array. As a fixture member it outlives the
  // Made objects that the test bodies create.
  char ink[8] = "Orange";
  RgbSet set;
};

// Gives the trace text for a row, so that a failure names its pair, for example "profile RGB 8+pa
// to profile CMYK 8+a". The suffix "+pa" stands for premultiplied alpha and "+a" for plain alpha.
std::string name_of(const Row& r) {
  // Indexed by Kind, so the texts must keep the order of the enumerators.
  static const char* kName[] = {
      "profile RGB", "profile Adobe RGB", "profile CMYK",    "profile gray",       "profile XYZ",    "profile Lab",
      "device link", "named profile",     "analytical sRGB", "analytical scRGB16", "analytical Lab", "device RGB",
      "device CMYK", "device gray",       "CIE LUT",         "separation",         "DeviceN",        "reserved"};
  auto side = [](const S& s) {
    return std::string(kName[s.k]) + " " + std::to_string(s.depth) + (s.alpha ? (s.premul ? "+pa" : "+a") : "");
  };
  return side(r.src) + " to " + side(r.dst) + (r.sim ? " with a simulation" : "");
}

// Walks the table and checks three things for each row: the chain's components and buffer fields,
// the alpha flags along its stages, and that it runs in the four combinations of planar or
// interleaved with in place or separate.
TEST_F(ChainBranchTest, EachPairOfKindsYieldsItsChainAndFitsExactMemory) {
  Ticket ticket(inst, &err);
  // Made once and shared by the rows that simulate. Declared outside the loop, it outlives their
  // chains.
  Made sim = make(kPAdobe);
  for (const Row& r : kRows) {
    SCOPED_TRACE(name_of(r));
    // Declared before the chain, so that they are destroyed after it.
    Made s = make(r.src.k), d = make(r.dst.k);
    const End se = end(s, r.src), de = end(d, r.dst);
    Chain ch;
    // Fatal on failure, since the checks below read through ch.t.
    ASSERT_TRUE(ch.make(ticket, se, de, 1, r.sim ? sim.csd : nullptr, 1)) << TER_error_message(&err);
    const tav_transform* t = ch.t;
    EXPECT_EQ(ch.kinds(), r.kinds);
    EXPECT_EQ(t->engine_comp, r.engine);
    EXPECT_EQ(t->needs_buffer, r.needs);
    EXPECT_EQ(t->buffer_larger, r.larger);
    EXPECT_EQ(t->has_intermediate, r.inter);
    EXPECT_EQ(t->alpha_through, r.through);
    EXPECT_EQ(t->int_bits_per_pixel, r.bpp);
    EXPECT_EQ(t->max_depth, r.max_depth);
    // The chain's stages hand on the source's alpha; the last gives the target's.
    for (int i = 0; i < t->num_comps; ++i) {
      EXPECT_EQ(t->comps[i]->in_alpha, se.alpha) << "stage " << i;
      // For "CO NO" from RGB with alpha to RGB without, stage 0 must give alpha out and stage 1
      // must drop it. In a chain of one stage that stage is also the last, so it answers for the
      // target.
      EXPECT_EQ(t->comps[i]->out_alpha, i == t->num_comps - 1 ? de.alpha : se.alpha) << "stage " << i;
    }
    for (bool planar : {false, true})
      for (bool in_place : {false, true}) {
        Pair p = make_pair(se, de, planar, in_place, 29, 3, 0);
        fill(p.src, 3);
        EXPECT_TRUE(run(t, p)) << (planar ? "planar" : "interleaved") << (in_place ? " in place" : "") << ": "
                               << TER_error_message(&err);
      }
  }
}

// What the builder refuses, and why.  Nothing is left allocated and the out stays as it was.
TEST_F(ChainBranchTest, RefusedKindsAndArgumentsLeaveNothing) {
  Ticket ticket(inst, &err);
  struct Refusal {
    Kind src, dst;
    uint32_t intent;
    // Expected second result code; the first is 1 for all of these refusals.
    uint32_t code;
    const char* message;
  };
  // clang-format off
  const Refusal kRefusals[] = {
      {kNRgb,     kSep,      0, 4, "Named channels are converted by named transforms, not by a transform chain"},
      {kSep,      kNCmyk,    0, 4, "Named channels are converted by named transforms, not by a transform chain"},
      {kDeviceN,  kPRgb,     0, 4, "DeviceN colour spaces are converted by their tint transform, not by a transform chain"},
      {kPRgb,     kDeviceN,  0, 4, "DeviceN colour spaces are converted by their tint transform, not by a transform chain"},
      {kPNamed,   kPRgb,     0, 4, "Named colour profiles are converted by named transforms, not by a transform chain"},
      {kPRgb,     kPNamed,   0, 4, "Named colour profiles are converted by named transforms, not by a transform chain"},
      {kPLink,    kALab,     0, 3, "Link profile provided when target colour space is not colorimetric."},
      {kPLink,    kNCmyk,    0, 3, "Link profile provided when target colour space is not colorimetric."},
      {kPRgb,     kPCmyk,    9, 3, "Rendering intent 9 is out of range"},
      {kReserved, kPRgb,     0, 4, "Transform type is invalid"},
      {kPRgb,     kReserved, 0, 4, "Invalid target colour space type for transform"},
      {kASrgb,    kReserved, 0, 4, "Target CSD type is illegal"},
      {kNRgb,     kReserved, 0, 4, "Transform component target CSD has invalid type"},
      {kCl,       kReserved, 0, 4, "Target csd type for transform is invalid"},
  };
  // clang-format on
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.message);
    Made s = make(r.src), d = make(r.dst);
    TER_error_clear(&err);
    // Records left in the transform cache would count as live blocks. Trimming before both counts
    // leaves just what the refused call itself kept. The two colour spaces are alive at both
    // counts and cancel out.
    env->trim_cache();
    const int64_t before = TMM_test_live_blocks(env->mem);
    Chain ch;
    // A non-null address that is never followed. It shows that a refusal does not write the out
    // pointer, not even to null.
    auto* sentinel = reinterpret_cast<tav_transform*>(&ticket);
    ch.t = sentinel;
    ch.ticket = &ticket;
    EXPECT_FALSE(tav_transform_create_base(&ticket.t, s.csd, nullptr, s.format, 8, 0, 0, r.intent, d.csd, nullptr,
                                           d.format, 8, 0, 0, nullptr, 0, 0, 0, 1, 1, &ch.t));
    EXPECT_EQ(ch.t, sentinel);
    // The sentinel is no transform, so it must not stay in ch, where it could be destroyed as one.
    ch.t = nullptr;
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix. The colon marks the end of the expected text, and whatever detail follows it is left
    // open.
    EXPECT_EQ(std::string(TER_error_message(&err)).rfind(std::string(r.message) + ":", 0), 0u)
        << TER_error_message(&err);
    EXPECT_EQ(err.result[0], 1u);
    EXPECT_EQ(err.result[1], r.code);
    env->trim_cache();
    EXPECT_EQ(TMM_test_live_blocks(env->mem), before);
  }
}

// A chain that fails part-way, at any allocation (private CSD copies, the white point read,
// components, engine transforms), destroys what it made.
TEST_F(ChainBranchTest, FailingEachAllocationInTurnLeavesNothing) {
  Ticket ticket(inst, &err);
  const std::pair<S, S> kChains[] = {{{kASrgb, 8, true}, {kPCmyk, 16}},
                                     {{kAScrgb, 16, true}, {kPCmyk, 8}},
                                     {{kCl, 8, true}, {kPCmyk, 8}},
                                     {{kPRgb, 8, true}, {kALab, 16}}};
  for (const auto& [src, dst] : kChains) {
    // k is the allocation that fails in this round. The loop has no fixed bound: if a creation
    // makes 10 allocations, rounds 1 to 10 hit the failure, and round 11 runs clean and ends it.
    int failed = 0, k = 1;
    for (;; ++k) {
      // Rounds start with a trimmed cache, as an engine transform kept from an earlier round would
      // spare this one its allocations and shift the count.
      env->trim_cache();
      Made s = make(src.k), d = make(dst.k);
      TER_error_clear(&err);
      // Taken after the two colour spaces are made, which are still alive at the comparison below.
      const int64_t before = TMM_test_live_blocks(env->mem);
      const uint64_t failures = TMM_test_failures(env->mem);
      Chain ch;
      TMM_test_fail_nth(env->mem, static_cast<uint64_t>(k));
      const bool made = ch.make(ticket, end(s, src), end(d, dst), 1);
      // Disarmed at once, so that a failure not yet reached cannot strike the bitmaps or the
      // clean-up.
      TMM_test_fail_nth(env->mem, 0);
      // The failure counter tells whether allocation k was reached. The result alone cannot, since
      // a chain may be made although an allocation failed.
      const bool hit = TMM_test_failures(env->mem) > failures;
      // A chain made in spite of a failed allocation still has to work, so it is run as well.
      if (made) {
        Pair p = make_pair(end(s, src), end(d, dst), false, false, 7, 2, 0);
        fill(p.src, 9);
        EXPECT_TRUE(run(ch.t, p)) << "allocation " << k;
      } else {
        ++failed;
        EXPECT_EQ(ch.t, nullptr);
        EXPECT_NE(TER_error_code(&err), 0u) << "allocation " << k;
      }
      // Destroyed by hand because the block count is compared while ch is still in scope. Clearing
      // the pointer afterwards prevents a second destroy.
      tav_transform_destroy(&ticket.t, ch.t);
      ch.t = nullptr;
      env->trim_cache();
      ASSERT_EQ(TMM_test_live_blocks(env->mem), before) << "allocation " << k << (made ? " (made)" : " (failed)");
      // Comes after the leak check, so the clean round is checked too.
      if (!hit) break;
    }
    // Guards against an empty pass: if the injected failure never struck, the loop would end at k
    // = 1 with nothing failed. At least four failed creations are required.
    EXPECT_GT(failed, 3);
  }
}

// The white point: the engine's private information when it has one, else the 'wtpt' tag,
// else the header's illuminant.  A copy of the in-built XYZ profile takes a white in its last
// 12 bytes and with it a profile id of its own.
TEST_F(ChainBranchTest, WhitePointsComeFromPrivateInformationTagOrHeader) {
  float w[3];
  // Compares whatever the latest read left in w, which it captures by reference.
  auto near = [&](const float* want, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], want[i], tol) << "component " << i;
  };
  auto srgb = profile(fixture(TAV_FIXTURE_SRGB));
  ASSERT_TRUE(tav_get_colorimetric_csd_white_point(inst, srgb->csd(), &w[0], &w[1], &w[2]));
  const float d65[3] = {0.9505f, 1.0f, 1.089f};
  near(d65, 2e-3);

  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsWriteTag(h, cmsSigMediaWhitePointTag, nullptr);  // removes the tag
  auto no_tag = buffer_csd(inst, profile_bytes(h));
  ASSERT_TRUE(tav_get_colorimetric_csd_white_point(inst, no_tag->csd(), &w[0], &w[1], &w[2]));
  // Without the tag the header's illuminant answers, which is D50 in an ICC profile, even though
  // the colours are those of sRGB.
  const float d50[3] = {0.9642f, 1.0f, 0.8249f};
  near(d50, 1e-4);

  CsdPointer* copy = nullptr;
  ASSERT_TRUE(tav_csd_copy(inst, &inst->allocator, &err, 1, &tav_csd_pointer_xyz_d50, &copy));
  uint8_t written = 0;
  // The in-built profile is shared, so setting its white is refused and the flag stays 0. Only the
  // copy made above accepts one.
  EXPECT_FALSE(tav_colorimetric_csd_white_point_set(inst, &tav_csd_pointer_xyz_d50, &written, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(written, 0);
  ASSERT_TRUE(tav_colorimetric_csd_white_point_set(inst, copy, &written, d65[0], d65[1], d65[2]));
  EXPECT_EQ(written, 1);
  // big-endian s15Fixed16, truncated
  const unsigned char* p = copy->cp_ProfileBuffer + TAV_XYZ_D50_WHITE_OFFSET;
  // 0.9505 * 65536 is 62291.968, stored as 62291, or bytes 00 00 F3 53. Rounding to nearest would
  // give 62292 and fail here.
  EXPECT_EQ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3],
            static_cast<uint32_t>(0.9505 * 65536));
  ASSERT_TRUE(tav_get_colorimetric_csd_white_point(inst, copy, &w[0], &w[1], &w[2]));
  // Truncation loses less than one step of 1/65536 per component, hence the tolerance.
  near(d65, 1.0 / 65536);
  uint32_t id[4], builtin[4];
  ASSERT_TRUE(tav_get_profile_id(inst, copy, id));
  tav_profile_id_to_words(tav_xyz_d50_id, builtin);
  // With an unchanged id, a look-up by profile id would take the D65 copy for the in-built D50
  // profile.
  EXPECT_NE(std::memcmp(id, builtin, sizeof id), 0);
  tav_csd_destroy(inst, &inst->allocator, &err, copy);
}

}  // namespace
}  // namespace cht
