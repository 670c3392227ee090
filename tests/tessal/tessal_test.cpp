// Tessal LUTs from colour tickets over the real engine bundle, reached through the data
// table's words: every node of every table against LittleCMS's cmsDoTransform on the same
// profiles, intent and 16-bit node codes (exact), the blocks' header, size and untouched driver
// bytes, the slots of absent spaces, the simulation space query, and the failures.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "tav-de/tav_data_extraction_utilities.h"
#include "tav/tav_fn_types.h"

namespace {

using cotest::Profile;

constexpr unsigned char kDriverByte = 0xA5;

// The driver's side: every request is recorded; blocks are the test's own, filled with a
// pattern so that the bytes the library must not write can be checked.
struct Driver {
  struct Request {
    uint64_t bytes;
    uint32_t nodes, channels;
  };
  std::vector<Request> requests;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;
  int refuse = -1;  // the request (from 0) answered with no block

  static TAV_TessalLuts* alloc(void* user, uint64_t bytes, uint32_t nodes, uint32_t channels) {
    auto* d = static_cast<Driver*>(user);
    d->requests.push_back({bytes, nodes, channels});
    if (int(d->requests.size()) - 1 == d->refuse) return nullptr;
    d->blocks.emplace_back(new uint64_t[(bytes + 7) / 8]);
    std::memset(d->blocks.back().get(), kDriverByte, bytes);
    return reinterpret_cast<TAV_TessalLuts*>(d->blocks.back().get());
  }
};

// A slot value no extraction writes.
TAV_TessalLuts* const kUntouched = reinterpret_cast<TAV_TessalLuts*>(uintptr_t{0x5107});

// The codes of a grid of n points along one channel: multiples of 65536 / (n - 1), the last
// node at full scale.
std::vector<uint16_t> axis(uint32_t n) {
  std::vector<uint16_t> a;
  for (uint32_t k = 0; k < n; ++k) a.push_back(k == n - 1 ? 65535 : uint16_t(k * (65536 / (n - 1))));
  return a;
}

// Every node of an S-channel grid, first channel slowest.
std::vector<uint16_t> grid_nodes(uint32_t n, int s) {
  const std::vector<uint16_t> a = axis(n);
  size_t count = 1;
  for (int i = 0; i < s; ++i) count *= n;
  std::vector<uint16_t> v;
  for (size_t node = 0; node < count; ++node) {
    size_t rest = node, div = count;
    for (int c = 0; c < s; ++c) {
      div /= n;
      v.push_back(a[rest / div]);
      rest %= div;
    }
  }
  return v;
}

cmsHPROFILE open_icc(const std::string& path) { return cmsOpenProfileFromFile(path.c_str(), "r"); }

// What LittleCMS makes of the grid: 16 bits, black point compensation and high-resolution
// precalculation (the engine's hints of the tickets here), a proofing chain with a simulation.
std::vector<uint16_t> lcms_grid(const std::string& src, const std::string& dst, const std::string& sim,
                                cmsUInt32Number intent, uint32_t n, int s, int t) {
  cmsHPROFILE ps = open_icc(src), pd = open_icc(dst), pm = sim.empty() ? nullptr : open_icc(sim);
  EXPECT_TRUE(ps && pd && (sim.empty() || pm)) << src << ", " << dst << ", " << sim;
  const cmsUInt32Number in = cmsFormatterForColorspaceOfProfile(ps, 2, FALSE),
                        out = cmsFormatterForColorspaceOfProfile(pd, 2, FALSE);
  EXPECT_EQ(int(T_CHANNELS(in)), s);
  EXPECT_EQ(int(T_CHANNELS(out)), t);
  cmsHTRANSFORM x = pm ? cmsCreateProofingTransform(ps, in, pd, out, pm, intent, INTENT_RELATIVE_COLORIMETRIC,
                                                    cotest::kLcmsFlags | cmsFLAGS_SOFTPROOFING)
                       : cmsCreateTransform(ps, in, pd, out, intent, cotest::kLcmsFlags);
  EXPECT_NE(x, nullptr);
  const std::vector<uint16_t> nodes = grid_nodes(n, s);
  std::vector<uint16_t> r(nodes.size() / s * t);
  if (x) cmsDoTransform(x, nodes.data(), r.data(), cmsUInt32Number(nodes.size() / s));
  if (x) cmsDeleteTransform(x);
  for (cmsHPROFILE p : {ps, pd, pm})
    if (p) cmsCloseProfile(p);
  return r;
}

// One table checked whole: its header, the driver's bytes around the sample address, and every
// sample against LittleCMS.
void expect_table(const TAV_TessalLuts* b, const std::string& src, const std::string& dst, const std::string& sim,
                  cmsUInt32Number intent, uint32_t n, int s, int t) {
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, kUntouched);
  const uint32_t format = 0x100u | (n == 31 ? 0x200u : 0u) | (t == 4 ? 0x400u : 0u);
  EXPECT_EQ(b->format, format);
  const auto* bytes = reinterpret_cast<const unsigned char*>(b);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(b->samples), bytes + 72);
  for (int i : {4, 30, 55, 64, 71}) EXPECT_EQ(bytes[i], kDriverByte) << "byte " << i;
  const std::vector<uint16_t> want = lcms_grid(src, dst, sim, intent, n, s, t);
  int bad = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (b->samples[i] != want[i] && bad++ < 3)
      ADD_FAILURE() << "node " << i / t << " channel " << i % t << ": " << b->samples[i] << ", LittleCMS " << want[i];
  EXPECT_EQ(bad, 0) << src << " to " << dst << " intent " << intent;
}

class Tessal : public cvt::ConvTest {
 protected:
  // The data table's words as a driver calls them.
  bool post_render(tav_cticket* t, Driver& d, TAV_TessalLuts** out) {
    return reinterpret_cast<tav_cticket_extract_tessal_luts_post_render_fn>(env->data.extract_tessal_luts_post_render)(
        t, Driver::alloc, &d, out);
  }
  bool in_render(tav_cticket* t, tav_cticket* source, Driver& d, TAV_TessalLuts** out) {
    return reinterpret_cast<tav_cticket_extract_tessal_luts_in_render_fn>(env->data.extract_tessal_luts_in_render)(
        t, source, Driver::alloc, &d, out);
  }
  bool pre_render(tav_cticket* t, Driver& d, TAV_TessalLuts** out) {
    return reinterpret_cast<tav_cticket_extract_tessal_luts_pre_render_fn>(env->data.extract_tessal_luts_pre_render)(
        t, Driver::alloc, &d, out);
  }
  std::string srgb() { return fixture(TAV_FIXTURE_SRGB); }
  std::string cmyk() { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }
  std::string gray() { return fixture(TAV_FIXTURE_GRAY); }
  std::string cmyk_lut() { return env->written.cmyk_lut; }
  std::vector<std::unique_ptr<tavtest::FileCsd>> driver_csds;
  // An output space whose record claims 15 channels, as a driver's record may: 2 x 15 x 17^3
  // fits, but a source of as many would not fit 64 bits.
  CsdPointer* fifteen_channel_output() {
    Profile& p = space(cmyk());
    p.f->desc.csd_NumBaseChans = 15;
    return p.csd();
  }
};

TEST(TessalGrid, NodeCodesAndGridPoints) {
  std::vector<uint16_t> want17, want31;
  for (uint32_t k = 0; k < 16; ++k) want17.push_back(uint16_t(4096 * k));
  want17.push_back(65535);
  for (uint32_t k = 0; k < 30; ++k) want31.push_back(uint16_t(2184 * k));
  want31.push_back(65535);
  for (uint32_t k = 0; k < 17; ++k) EXPECT_EQ(tav_tessal_grid_code(17, k), want17[k]) << k;
  for (uint32_t k = 0; k < 31; ++k) EXPECT_EQ(tav_tessal_grid_code(31, k), want31[k]) << k;
  EXPECT_EQ(want31[29], 63336);
  const uint32_t points[6] = {17, 17, 17, 31, 31, 17};
  for (uint32_t q = 0; q < 6; ++q) {
    tav_cticket t{};
    t.settings.xform_quality = q;
    EXPECT_EQ(tav_tessal_grid_points(&t), points[q]) << "quality " << q;
  }
}

// Render sRGB to output CMYK at quality 1 (17 points), then through a post-render simulation at
// quality 3 (31 points): four tables, one for each intent.
TEST_F(Tessal, PostRenderTablesEqualLittleCmsOnEveryNode) {
  for (bool simulated : {false, true}) {
    SCOPED_TRACE(simulated ? "simulation, quality 3" : "quality 1");
    cvt::Spaces s;
    s.render = space(srgb()).csd();
    s.output = space(cmyk()).csd();
    s.xform_quality = simulated ? 3 : 1;
    tav_cticket* t = ticket(s);
    ASSERT_NE(t, nullptr);
    if (simulated) {
      ASSERT_TRUE(tav_cticket_set_post_simulation(t, space(cmyk_lut()).csd())) << message(t);
    }
    const uint32_t n = simulated ? 31 : 17;
    Driver d;
    TAV_TessalLuts* out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    ASSERT_TRUE(post_render(t, d, out)) << message(t);
    ASSERT_EQ(d.requests.size(), 4u);
    for (const Driver::Request& r : d.requests) {
      EXPECT_EQ(r.bytes, 72u + 2u * 4u * n * n * n);
      EXPECT_EQ(r.nodes, n * n * n);
      EXPECT_EQ(r.channels, 3u);
    }
    if (!simulated) {
      EXPECT_EQ(d.requests[0].bytes, 39376u);
    }
    for (uint32_t i = 0; i < 4; ++i)
      expect_table(out[i], srgb(), cmyk(), simulated ? cmyk_lut() : "", cotest::lcms_intent(i), n, 3, 4);
  }
}

// The source ticket's CMYK render space to this ticket's CMYK output space: this ticket's grid,
// no simulation (this ticket's own is not used), and the engine's pure-black hints of the
// extraction's transforms, which keep K-only colours K-only below absolute colorimetric.
TEST_F(Tessal, InRenderTakesTheSourceTicketsRenderSpace) {
  cvt::Spaces a;
  a.render = space(cmyk_lut()).csd();
  a.xform_quality = 3;
  cvt::Spaces b;
  b.render = space(srgb()).csd();
  b.output = space(cmyk()).csd();
  tav_cticket* ta = ticket(a);
  tav_cticket* tb = ticket(b);
  ASSERT_TRUE(ta && tb);
  ASSERT_TRUE(tav_cticket_set_post_simulation(tb, space(srgb()).csd())) << message(tb);
  Driver d;
  TAV_TessalLuts* out[4] = {};
  ASSERT_TRUE(in_render(tb, ta, d, out)) << message(tb);
  ASSERT_EQ(d.requests.size(), 4u);
  EXPECT_EQ(d.requests[0].bytes, 72u + 2u * 4u * 83521u);
  EXPECT_EQ(d.requests[0].nodes, 83521u);
  EXPECT_EQ(d.requests[0].channels, 4u);
  const cmsUInt32Number intents[4] = {INTENT_PRESERVE_K_ONLY_PERCEPTUAL, INTENT_PRESERVE_K_ONLY_RELATIVE_COLORIMETRIC,
                                      INTENT_PRESERVE_K_ONLY_SATURATION, INTENT_ABSOLUTE_COLORIMETRIC};
  for (int i = 0; i < 4; ++i) expect_table(out[i], cmyk_lut(), cmyk(), "", intents[i], 17, 4, 4);
}

// RGB spaces with the intents 0 to 3 by object type, the image through a simulation; no CMYK
// family; a gray family: twelve slots, the CMYK four untouched.
TEST_F(Tessal, PreRenderFillsThePresentInputSpacesInFamilyOrder) {
  input_family_defn rgb{}, grayf{};
  for (uint32_t i = 0; i < 4; ++i) {
    rgb.defn[i].csd = space(srgb(), i).csd();
    grayf.defn[i].csd = space(gray(), 1).csd();
  }
  tav_cticket* t = nullptr;
  const uint32_t post[4] = {};
  ASSERT_TRUE(tav_cticket_new(inst, env->mem, &err, &rgb, nullptr, &grayf, nullptr, space(cmyk()).csd(), post, 0, 0, 16,
                              0, 0, nullptr, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t))
      << TER_error_message(&err);
  tickets.push_back(t);
  ASSERT_TRUE(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_RGB, TAV_OBJECT_IMAGE, space(cmyk_lut(), 2).csd()))
      << message(t);
  Driver d;
  TAV_TessalLuts* out[12];
  for (auto& o : out) o = kUntouched;
  ASSERT_TRUE(pre_render(t, d, out)) << message(t);
  ASSERT_EQ(d.requests.size(), 8u);
  for (int i = 0; i < 4; ++i)
    expect_table(out[i], srgb(), cmyk(), i == 3 ? cmyk_lut() : "", cotest::lcms_intent(uint32_t(i)), 17, 3, 4);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], kUntouched) << "slot " << i;
  // A gray space: 17 nodes, 0, 4096, ..., 61440, 65535.
  EXPECT_EQ(d.requests[4].bytes, 72u + 2u * 4u * 17u);
  EXPECT_EQ(d.requests[4].nodes, 17u);
  EXPECT_EQ(d.requests[4].channels, 1u);
  for (int i = 8; i < 12; ++i) expect_table(out[i], gray(), cmyk(), "", INTENT_RELATIVE_COLORIMETRIC, 17, 1, 4);
}

// A render space that only names another through its alternate is sampled as the alternate.
TEST_F(Tessal, AnAlternateStandsInForTheSpaceThatNamesIt) {
  // The driver's CSD outlives the ticket that refers to it.
  driver_csds.push_back(std::make_unique<tavtest::FileCsd>("/nonexistent/render.icc", 0));
  tavtest::FileCsd& missing = *driver_csds.back();
  Profile& alternate = space(srgb());
  missing.desc.csd_HasAlternate = 1;
  missing.desc.csd_NumBaseChans = 255;  // not known: any alternate's count will do
  missing.csd.cp_Alternate = alternate.csd();
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, &missing.csd, &err, &valid));
  ASSERT_TRUE(valid);
  ASSERT_TRUE(missing.csd.cp_Format & TAV_CSD_USE_ALTERNATE);
  cvt::Spaces s;
  s.render = &missing.csd;
  s.output = space(cmyk()).csd();
  tav_cticket* t = ticket(s);
  ASSERT_NE(t, nullptr);
  Driver d;
  TAV_TessalLuts* out[4] = {};
  ASSERT_TRUE(post_render(t, d, out)) << message(t);
  expect_table(out[1], srgb(), cmyk(), "", INTENT_RELATIVE_COLORIMETRIC, 17, 3, 4);
}

TEST_F(Tessal, WithoutAnOutputSpaceNothingIsAsked) {
  cvt::Spaces s;
  s.render = space(srgb()).csd();
  tav_cticket* t = ticket(s);
  ASSERT_NE(t, nullptr);
  Driver d;
  TAV_TessalLuts* out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  EXPECT_TRUE(post_render(t, d, out));
  EXPECT_TRUE(in_render(t, t, d, out));
  EXPECT_TRUE(d.requests.empty());
  for (TAV_TessalLuts* o : out) EXPECT_EQ(o, kUntouched);
}

// Each failure ends the extraction with false and the reason in the ticket's record; blocks
// handed out stay the driver's, and nothing the library made is left allocated.
TEST_F(Tessal, FailuresEndTheExtractionAndLeaveTheBlocksToTheDriver) {
  cvt::Spaces s;
  s.render = space(srgb()).csd();
  s.output = space(cmyk()).csd();
  tav_cticket* t = ticket(s);
  ASSERT_NE(t, nullptr);
  {
    Driver warm;
    TAV_TessalLuts* out[4];
    ASSERT_TRUE(post_render(t, warm, out));
  }
  env->trim_cache();
  const int64_t before = live();

  // The driver refuses the second block: the first stays filled, the second slot empty.
  Driver d;
  d.refuse = 1;
  TAV_TessalLuts* out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  EXPECT_FALSE(post_render(t, d, out));
  EXPECT_EQ(message(t).rfind("TAV_TessalLuts Allocation failed", 0), 0u) << message(t);
  EXPECT_EQ(t->err->result[0], 1u);
  EXPECT_EQ(t->err->result[1], 1u);
  EXPECT_EQ(d.requests.size(), 2u);
  expect_table(out[0], srgb(), cmyk(), "", INTENT_PERCEPTUAL, 17, 3, 4);
  EXPECT_EQ(out[1], nullptr);
  EXPECT_EQ(out[2], kUntouched);
  env->trim_cache();
  EXPECT_EQ(live(), before);

  // Arguments the extraction cannot do without.
  EXPECT_FALSE(reinterpret_cast<tav_cticket_extract_tessal_luts_post_render_fn>(
      env->data.extract_tessal_luts_post_render)(t, nullptr, &d, out));
  EXPECT_EQ(t->err->result[1], 3u);
  EXPECT_FALSE(post_render(t, d, nullptr));
  EXPECT_FALSE(in_render(t, nullptr, d, out));
  EXPECT_EQ(t->err->result[1], 3u);
}

// Spaces the tables cannot hold, and spaces the library cannot sample: the reason, then the
// extraction's own record.  Channel counts are checked before a block is asked for.
TEST_F(Tessal, SpacesThatCannotBeSampled) {
  struct Case {
    const char* what;
    CsdPointer* render;
    CsdPointer* output;
    size_t requests;
    const char* reason;  // of the single table, built directly (NULL: not built)
  };
  const Case cases[] = {
      // No block is sized from such a count, so none is asked for.
      {"fifteen-channel output", space(srgb()).csd(), fifteen_channel_output(), 0, nullptr},
      {"analytical render", analytical(TAV_AN_CS_SRGB).csd(), space(cmyk()).csd(), 1, "Could not calculate profile id"},
      {"named-colour render", space(fixture(TAV_FIXTURE_CRAYONS)).csd(), space(cmyk()).csd(), 1,
       "Create Transform failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvt::Spaces s;
    s.render = c.render;
    s.output = c.output;
    tav_cticket* t = ticket(s);
    ASSERT_NE(t, nullptr);
    Driver d;
    TAV_TessalLuts* out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_FALSE(post_render(t, d, out));
    EXPECT_EQ(message(t).rfind("Tessal Lut Creation failed", 0), 0u) << message(t);
    EXPECT_EQ(t->err->result[1], 4u);
    EXPECT_EQ(d.requests.size(), c.requests);
    if (c.requests) {
      EXPECT_NE(out[0], kUntouched);
    }
    EXPECT_EQ(out[1], kUntouched);
    if (!c.reason) continue;

    std::vector<uint64_t> block((72 + 2 * 4 * 4913) / 8 + 1, 0);
    auto* b = reinterpret_cast<TAV_TessalLuts*>(block.data());
    EXPECT_FALSE(tav_create_sampled_tessal_luts(t, tav_resolve_csd(c.render, 0), c.output, nullptr, nullptr, nullptr, 0,
                                                0, 17, b));
    EXPECT_EQ(message(t).rfind(c.reason, 0), 0u) << message(t);
  }
  // Sampling refuses other channel counts before it writes a sample.
  cvt::Spaces s;
  s.render = space(srgb()).csd();
  tav_cticket* t = ticket(s);
  for (uint32_t chans : {0u, 2u, 5u, 15u}) {
    uint16_t samples[4] = {7, 7, 7, 7};
    EXPECT_FALSE(tav_sample_transform(t, nullptr, 17, chans, 3, samples));
    EXPECT_FALSE(tav_sample_transform(t, nullptr, 17, 3, chans, samples));
    EXPECT_EQ(message(t).rfind("Cannot create Tessal LUT for this color space", 0), 0u);
    EXPECT_EQ(samples[0], 7);
  }
}

TEST_F(Tessal, SimulationSpaceInfoAndCsdIdThroughTheDataTable) {
  auto info_of = reinterpret_cast<tav_cticket_get_simulation_space_info_fn>(env->data.get_simulation_space_info);
  cvt::Spaces s;
  s.render = space(srgb()).csd();
  s.output = space(cmyk()).csd();
  s.output_bits = 8;
  s.output_alpha = 1;
  s.output_premul = 1;
  tav_cticket* t = ticket(s);
  ASSERT_NE(t, nullptr);
  tav_cs_info info{};
  uint32_t intent = 99;
  EXPECT_FALSE(info_of(t, &info, &intent));
  EXPECT_EQ(t->err->result[1], 3u);
  EXPECT_EQ(intent, 99u);
  ASSERT_TRUE(tav_cticket_set_post_simulation(t, space(cmyk_lut(), 2).csd())) << message(t);
  ASSERT_TRUE(info_of(t, &info, &intent)) << message(t);
  EXPECT_EQ(info.bits, 8u);
  EXPECT_EQ(info.alpha, 1);
  EXPECT_EQ(info.premultiplied, 1);
  EXPECT_EQ(info.channel_count, 4u);
  EXPECT_EQ(info.cs_type, TAV_CS_TYPE_SUBTRACTIVE);
  EXPECT_EQ(intent, 2u);
  EXPECT_FALSE(info_of(t, nullptr, &intent));
  EXPECT_EQ(reinterpret_cast<tav_csd_get_id_fn>(env->data.csd_get_id)(), 0u);
}

}  // namespace
