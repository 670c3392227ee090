// Device link profiles written through the extension table's word over the real engine bundle.
// Two independent readers take each written file: LittleCMS (class, spaces, A2B0, version,
// rendering intent, profile sequence, and its transform against the two-profile transform) and
// ArgyllCMS's xicclu, whose own interpolation of the same file must agree as closely.  The
// failures are checked with the engine calls they make, read from the engine's call log.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "tav/tav_fn_types.h"

namespace {

using cotest::Profile;

// Random 16-bit colours of n channels, the corners first.
std::vector<uint16_t> colours(int n, size_t count) {
  std::mt19937 g(uint32_t(n) * 7919u);
  std::vector<uint16_t> v;
  for (int corner = 0; corner < (1 << n); ++corner)
    for (int c = 0; c < n; ++c) v.push_back((corner >> c) & 1 ? 65535 : 0);
  while (v.size() < count * n) v.push_back(uint16_t(g()));
  return v;
}

std::vector<uint16_t> run(cmsHTRANSFORM x, const std::vector<uint16_t>& in, int n_in, int n_out) {
  std::vector<uint16_t> out(in.size() / n_in * n_out);
  cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(in.size() / n_in));
  return out;
}

double rms(const std::vector<double>& a, const std::vector<uint16_t>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return a.empty() ? 0 : std::sqrt(s / double(a.size()));
}

double worst(const std::vector<double>& a, const std::vector<uint16_t>& b) {
  double w = 0;
  for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(a[i] - b[i]));
  return w;
}
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream b;
  b << f.rdbuf();
  return b.str();
}

std::vector<double> as_doubles(const std::vector<uint16_t>& v) { return std::vector<double>(v.begin(), v.end()); }

// ArgyllCMS's look-up of the colours through the file (device values scaled to 0..65535):
// xicclu, or for a CMYK source icclu, the plain look-up of the same library (xicclu stops on a
// CMYK-input link: it estimates an ink limit from a black point, which a link's device output
// cannot give).
std::vector<double> argyll(const std::string& link, const std::string& dir, const std::vector<uint16_t>& in, int n_in) {
  const std::string in_path = dir + "/xicclu_in.txt", out_path = dir + "/xicclu_out.txt";
  {
    std::ofstream f(in_path);
    for (size_t i = 0; i < in.size(); ++i) f << in[i] << ((i + 1) % n_in ? ' ' : '\n');
  }
  const std::string cmd = std::string(n_in == 4 ? "icclu" : "xicclu") + " -v0 -s 65535 '" + link + "' < '" + in_path +
                          "' > '" + out_path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<double> out;
  std::ifstream f(out_path);
  for (double v; f >> v;) out.push_back(v);
  return out;
}

std::string text(const cmsMLU* mlu) {
  char t[256] = {};
  if (mlu) cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, t, sizeof t);
  return t;
}

// What a profile sequence says of one profile: its header's manufacturer and model and its
// device manufacturer and model descriptions.
struct SeqEntry {
  uint32_t manufacturer = 0, model = 0;
  std::string mfg_desc, model_desc;
  bool operator==(const SeqEntry& o) const {
    return manufacturer == o.manufacturer && model == o.model && mfg_desc == o.mfg_desc && model_desc == o.model_desc;
  }
};
std::ostream& operator<<(std::ostream& os, const SeqEntry& e) {
  return os << "{" << std::hex << e.manufacturer << ", " << e.model << std::dec << ", '" << e.mfg_desc << "', '"
            << e.model_desc << "'}";
}

// The entry the sequence should hold for a profile, read from the profile itself.
SeqEntry entry(const std::string& path) {
  cmsHPROFILE p = cmsOpenProfileFromFile(path.c_str(), "r");
  SeqEntry e;
  if (!p) return e;
  e.manufacturer = cmsGetHeaderManufacturer(p);
  e.model = cmsGetHeaderModel(p);
  e.mfg_desc = text(static_cast<cmsMLU*>(cmsReadTag(p, cmsSigDeviceMfgDescTag)));
  e.model_desc = text(static_cast<cmsMLU*>(cmsReadTag(p, cmsSigDeviceModelDescTag)));
  cmsCloseProfile(p);
  return e;
}

// What a written link is, read by LittleCMS: its header, its tags and its profile sequence.
struct LinkFile {
  cmsHPROFILE h = nullptr;
  explicit LinkFile(const std::string& path) : h(cmsOpenProfileFromFile(path.c_str(), "r")) {}
  ~LinkFile() {
    if (h) cmsCloseProfile(h);
  }
  LinkFile(const LinkFile&) = delete;
  LinkFile& operator=(const LinkFile&) = delete;
  std::vector<SeqEntry> sequence() const {
    std::vector<SeqEntry> r;
    auto* seq = static_cast<cmsSEQ*>(cmsReadTag(h, cmsSigProfileSequenceDescTag));
    for (cmsUInt32Number i = 0; seq && i < seq->n; ++i)
      r.push_back(
          {seq->seq[i].deviceMfg, seq->seq[i].deviceModel, text(seq->seq[i].Manufacturer), text(seq->seq[i].Model)});
    return r;
  }
};

// The largest difference, in 16-bit codes, between a link and LittleCMS's RGB to CMYK transform
// from src to dst at relative colorimetric with black point compensation.
int link_against(cmsHPROFILE link, const std::string& src, const std::string& dst) {
  cmsHPROFILE ps = cmsOpenProfileFromFile(src.c_str(), "r"), pd = cmsOpenProfileFromFile(dst.c_str(), "r");
  cmsHTRANSFORM two = cmsCreateTransform(ps, TYPE_RGB_16, pd, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
  cmsHTRANSFORM via = cmsCreateTransform(link, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  int w = -1;
  if (two && via) {
    const std::vector<uint16_t> in = colours(3, 500);
    w = int(worst(as_doubles(run(via, in, 3, 4)), run(two, in, 3, 4)));
  }
  for (cmsHTRANSFORM x : {two, via})
    if (x) cmsDeleteTransform(x);
  cmsCloseProfile(ps);
  cmsCloseProfile(pd);
  return w;
}

class LinkProfile : public cvt::ConvTest {
 protected:
  void SetUp() override {
    cvt::ConvTest::SetUp();
    TER_error_clear(&env->err);
  }
  void TearDown() override {
    tav_enable_logging(inst, nullptr);
    cvt::ConvTest::TearDown();
  }
  // Through the extension table's word, as a driver calls it.
  bool link(CsdPointer* src, CsdPointer* dst, const char* name, TER_Instance* e = nullptr) {
    return reinterpret_cast<tav_create_link_profile_fn>(env->ext.create_link_profile)(inst, src, dst, name,
                                                                                      e ? e : &err);
  }
  std::string path(const std::string& file) const { return env->dir + "/" + file; }
  std::string failure() const { return TER_error_message(&env->err); }
  // From here on the engine's calls are logged; `calls` counts the lines of one entry.
  void log_engine_calls() {
    tav_enable_logging(inst, env->log);
    TIO_test_log_clear(env->log);
  }
  size_t calls(const char* entry) const {
    size_t n = 0;
    for (const std::string& line : TIO_test_log_lines(env->log)) n += line.rfind(entry, 0) == 0;
    return n;
  }
};

// A link written from each pair, its intent from the source CSD's default intent, read back by
// both readers and compared with the two-profile transform.
TEST_F(LinkProfile, WrittenLinksReadAsTheTwoProfileTransformInBothReaders) {
  struct Case {
    tav_test_fixture src, dst;
    uint32_t source_intent;
    cmsUInt32Number lcms_intent;
  };
  const Case cases[] = {
      {TAV_FIXTURE_SRGB, TAV_FIXTURE_DEFAULT_CMYK, 1, INTENT_RELATIVE_COLORIMETRIC},
      {TAV_FIXTURE_DEFAULT_CMYK, TAV_FIXTURE_SRGB, 0, INTENT_PERCEPTUAL},
      {TAV_FIXTURE_GRAY, TAV_FIXTURE_DEFAULT_CMYK, 6, INTENT_SATURATION},
      {TAV_FIXTURE_SRGB, TAV_FIXTURE_ADOBE_RGB, 3, INTENT_ABSOLUTE_COLORIMETRIC},
      {TAV_FIXTURE_ADOBE_RGB, TAV_FIXTURE_SRGB, 9, INTENT_PERCEPTUAL},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string src = fixture(c.src), dst = fixture(c.dst), out = path("link" + std::to_string(k++) + ".icc");
    SCOPED_TRACE(src + " to " + dst + ", default intent " + std::to_string(c.source_intent));
    ASSERT_TRUE(link(space(src, c.source_intent).csd(), space(dst).csd(), out.c_str())) << failure();
    LinkFile f(out);
    ASSERT_NE(f.h, nullptr);
    cmsHPROFILE ps = cmsOpenProfileFromFile(src.c_str(), "r"), pd = cmsOpenProfileFromFile(dst.c_str(), "r");
    EXPECT_EQ(cmsGetDeviceClass(f.h), cmsSigLinkClass);
    EXPECT_EQ(cmsGetColorSpace(f.h), cmsGetColorSpace(ps));
    EXPECT_EQ(cmsGetPCS(f.h), cmsGetColorSpace(pd));
    EXPECT_TRUE(cmsIsTag(f.h, cmsSigAToB0Tag));
    EXPECT_NEAR(cmsGetProfileVersion(f.h), 2.4, 1e-6);
    EXPECT_EQ(cmsGetHeaderRenderingIntent(f.h), c.lcms_intent);
    EXPECT_EQ(f.sequence(), (std::vector<SeqEntry>{entry(src), entry(dst)}));
    // ArgyllCMS reads every tag of the file, the sequence too.
    const std::string dump = out + ".dump";
    EXPECT_EQ(std::system(("iccdump -v3 '" + out + "' > '" + dump + "' 2>&1").c_str()), 0);
    EXPECT_EQ(slurp(dump).find("Failed"), std::string::npos) << slurp(dump).substr(0, 2000);

    const cmsUInt32Number fin = cmsFormatterForColorspaceOfProfile(ps, 2, FALSE),
                          fout = cmsFormatterForColorspaceOfProfile(pd, 2, FALSE);
    const int n_in = int(T_CHANNELS(fin)), n_out = int(T_CHANNELS(fout));
    cmsHTRANSFORM via = cmsCreateTransform(f.h, fin, nullptr, fout, c.lcms_intent, 0);
    cmsHTRANSFORM two = cmsCreateTransform(ps, fin, pd, fout, c.lcms_intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsHTRANSFORM exact =
        cmsCreateTransform(ps, fin, pd, fout, c.lcms_intent, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(via && two && exact);
    const std::vector<uint16_t> in = colours(n_in, 2000);
    const std::vector<uint16_t> by_link = run(via, in, n_in, n_out), by_two = run(two, in, n_in, n_out),
                                by_exact = run(exact, in, n_in, n_out);
    const std::vector<double> by_argyll = argyll(out, env->dir, in, n_in);
    ASSERT_EQ(by_argyll.size(), by_link.size());
    // The link is the chain sampled on the grid that LittleCMS's own precalculated transform
    // uses, so LittleCMS reads it as that transform, to a few codes.  Against the chain
    // evaluated exactly, both readers stay within that grid's own interpolation error (its
    // worst and its root mean square).  ArgyllCMS interpolates grids of up to three inputs
    // tetrahedrally as LittleCMS does, and agrees with it to a few codes there; a CMYK grid it
    // interpolates in four dimensions at once where LittleCMS blends two CMY look-ups over K.
    EXPECT_LE(worst(as_doubles(by_link), by_two), 16.0);
    const double grid_worst = worst(as_doubles(by_two), by_exact), grid_rms = rms(as_doubles(by_two), by_exact);
    const std::vector<double> by_lcms = as_doubles(by_link);
    for (const auto& [reader, read] : {std::pair{"LittleCMS", &by_lcms}, std::pair{"ArgyllCMS", &by_argyll}}) {
      SCOPED_TRACE(reader);
      EXPECT_LE(worst(*read, by_exact), grid_worst + 16.0);
      EXPECT_LE(rms(*read, by_exact), grid_rms + 4.0);
    }
    if (n_in < 4) {
      EXPECT_LE(worst(by_argyll, by_link), 8.0);
    }
    for (cmsHTRANSFORM x : {via, two, exact}) cmsDeleteTransform(x);
    cmsCloseProfile(ps);
    cmsCloseProfile(pd);
  }
}

// A destination's secondary profile replaces it for the source intents 4 to 7 only; a source
// flagged to use its alternate is linked as the alternate with its own (the given CSD's)
// intent.
TEST_F(LinkProfile, SecondaryProfilesAndAlternates) {
  // The secondary profile must have the primary's colour space.
  std::string cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK), srgb = fixture(TAV_FIXTURE_SRGB),
              adobe = fixture(TAV_FIXTURE_ADOBE_RGB), secondary = env->written.cmyk_lut;
  tavtest::FileCsd dst(cmyk, 0);
  dst.desc.csd_HasSecondary = 1;
  dst.csd.cp_SecondaryProfileName = secondary.data();
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, &dst.csd, &err, &valid));
  ASSERT_TRUE(valid);
  for (uint32_t intent : {1u, 5u}) {
    SCOPED_TRACE(intent);
    const std::string out = path("secondary" + std::to_string(intent) + ".icc");
    ASSERT_TRUE(link(space(adobe, intent).csd(), &dst.csd, out.c_str())) << failure();
    LinkFile f(out);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(cmsGetHeaderRenderingIntent(f.h), INTENT_RELATIVE_COLORIMETRIC);
    // The two CMYK spaces differ by far more than the link's grid: the link is the one it
    // agrees with.
    EXPECT_LE(link_against(f.h, adobe, intent == 5 ? secondary : cmyk), 16);
    EXPECT_GT(link_against(f.h, adobe, intent == 5 ? cmyk : secondary), 1000);
  }

  tavtest::FileCsd src("/nonexistent/source.icc", 0);
  src.desc.csd_DefaultIntent = 3;
  src.desc.csd_HasAlternate = 1;
  src.desc.csd_NumBaseChans = 255;  // not known: any alternate's count will do
  src.csd.cp_Alternate = space(srgb, 0).csd();
  ASSERT_TRUE(tav_validate_csd(inst, &src.csd, &err, &valid));
  ASSERT_TRUE(valid && (src.csd.cp_Format & TAV_CSD_USE_ALTERNATE));
  const std::string out = path("alternate.icc");
  ASSERT_TRUE(link(&src.csd, space(cmyk).csd(), out.c_str())) << failure();
  LinkFile f(out);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(cmsGetHeaderRenderingIntent(f.h), INTENT_ABSOLUTE_COLORIMETRIC);
  EXPECT_EQ(f.sequence(), (std::vector<SeqEntry>{entry(srgb), entry(cmyk)}));
}

// A name of 255 characters is taken whole; what cannot be linked is refused with its record in
// the instance's error record, and every profile opened is closed once.
TEST_F(LinkProfile, RefusalsAndFailuresWithTheEngineCallsTheyMake) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK);
  CsdPointer* s = space(srgb).csd();
  CsdPointer* d = space(cmyk).csd();
  std::string name255 = env->dir + "/";
  name255 += std::string(255 - name255.size() - 4, 'n') + ".icc";
  ASSERT_EQ(name255.size(), 255u);
  ASSERT_TRUE(link(s, d, name255.c_str())) << failure();
  LinkFile f(name255);
  EXPECT_EQ(cmsGetDeviceClass(f.h), cmsSigLinkClass);

  tavtest::FileCsd missing(env->dir + "/no-such-profile.icc", 0);
  const std::string name256 = name255 + "x";
  const std::string no_dir = env->dir + "/no/such/dir/link.icc";
  struct Case {
    const char* what;
    CsdPointer* src;
    CsdPointer* dst;
    const char* name;
    const char* message;
    uint32_t code2;
    size_t opens, closes, links;
  };
  const Case cases[] = {
      {"256-character name", s, d, name256.c_str(), "File Name is too long", 3, 0, 0, 0},
      {"no source", nullptr, d, name255.c_str(), "Link profile CSD is NULL", 3, 0, 0, 0},
      {"no destination", s, nullptr, name255.c_str(), "Link profile CSD is NULL", 3, 0, 0, 0},
      {"no name", s, d, nullptr, "Link profile file name is NULL", 3, 0, 0, 0},
      {"analytical source", analytical(TAV_AN_CS_SRGB).csd(), d, name255.c_str(), "File Open fialed", 0, 0, 0, 0},
      {"missing destination", s, &missing.csd, name255.c_str(), "File Open fialed", 0, 2, 1, 0},
      {"unwritable path", s, d, no_dir.c_str(), "KCS CreateLinkProfile failed", 4, 2, 2, 1},
  };
  log_engine_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TER_error_clear(&env->err);
    TIO_test_log_clear(env->log);
    EXPECT_FALSE(link(c.src, c.dst, c.name));
    EXPECT_EQ(failure().rfind(c.message, 0), 0u) << failure();
    EXPECT_EQ(env->err.result[0], 1u);
    EXPECT_EQ(env->err.result[1], c.code2);
    EXPECT_EQ(calls("KCS_OpenProfile:"), c.opens);
    EXPECT_EQ(calls("KCS_CloseProfile:"), c.closes);
    EXPECT_EQ(calls("KCS_CreateLinkProfile:"), c.links);
  }

  // A secondary profile that cannot be used fails in the caller's record.
  tavtest::FileCsd dst(cmyk, 0);
  dst.desc.csd_HasSecondary = 1;
  dst.csd.cp_SecondaryProfileName = missing.path.data();
  TER_Instance mine;
  TER_init(&mine, nullptr, nullptr, 106, 2, "");
  TIO_test_log_clear(env->log);
  EXPECT_FALSE(link(space(srgb, 4).csd(), &dst.csd, name255.c_str(), &mine));
  EXPECT_EQ(std::string(TER_error_message(&mine)).rfind("Secondary CSD is invalid.", 0), 0u)
      << TER_error_message(&mine);
  EXPECT_EQ(calls("KCS_CreateLinkProfile:"), 0u);
}

}  // namespace
