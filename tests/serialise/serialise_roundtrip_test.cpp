// CSDs of every kind that can be written, through a record and back, on the real engine
// bundle: profiles by buffer, by file (by path and embedded), by stream and by forward-only
// stream; analytical spaces, with and without the whole Lab range; CIE LUT sets sampled from
// LittleCMS transforms; device spaces; an invalid CSD that its alternate stands in for.  Each
// CSD read back, by the ticket's reader and by the public one, converts colours exactly as
// the original through a converter to a CMYK printer profile.
#include <lcms2.h>

#include "cielut/cl_lcms.h"
#include "conv_fixture.h"
#include "driver_stream.h"
#include "serialise_fixture.h"

namespace {

using cvt::ConvTest;
using cvt::Held;

class SerialiseRoundTrip : public ConvTest {
 protected:
  void SetUp() override {
    ConvTest::SetUp();
    caller = TMM_context_create();
    target = &space(fixture(TAV_FIXTURE_DEFAULT_CMYK));
    cvt::Spaces s;
    s.render = s.output = target->csd();
    t = ticket(s);
  }
  void TearDown() override {
    ConvTest::TearDown();
    TMM_context_destroy(caller);
  }

  // 16-bit colours of the CSD's base channels through a converter to the printer profile (or
  // another target); a conversion found to be none gives the colours as they are.
  std::vector<uint16_t> convert(CsdPointer* src, int chans, CsdPointer* to = nullptr) {
    Held h;
    h.t = t;
    EXPECT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, src, 16, 0, 0, to ? to : target->csd(), 16, 0, 0, 0,
                                        nullptr, &h.identical, &h.c))
        << message(t);
    const int n = 200;
    const std::vector<uint16_t> in = cotest::samples(size_t(n) * chans, 16, 11);
    if (h.identical) return in;
    if (!h.c) return {};
    std::vector<uint16_t> out;
    for (int i = 0; i < n; ++i) {
      tbc_color col{}, res{};
      col.count = uint16_t(chans);
      col.bits = 16;
      for (int c = 0; c < chans; ++c) col.v[1 + c] = in[size_t(i) * chans + c];
      EXPECT_TRUE(tav_convert_color(h.c, &col, &res, nullptr)) << message(t);
      for (int c = 0; c < res.count; ++c) out.push_back(res.v[1 + c]);
    }
    return out;
  }

  // Writes the driver's CSD (embedded or not), reads it with both readers and converts the
  // same colours through each; the public reader's CSD is validated by the caller, as a driver
  // does before use.
  void expect_converts_alike(const char* what, CsdPointer* original, uint8_t embed = 0, CsdPointer* to = nullptr) {
    SCOPED_TRACE(what);
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(inst, original, &err, &valid));
    ASSERT_TRUE(valid);
    const int chans = tav_resolve_csd(original, 0)->cp_Csd->csd_NumBaseChans;
    const std::vector<uint16_t> want = convert(original, chans, to);
    ASSERT_FALSE(want.empty());

    ser::Sink sink;
    ASSERT_TRUE(tav_serialise_csd(inst, original, sink.stream(), embed)) << TER_error_message(inst->err);
    ser::Source a(sink.bytes), b(sink.bytes);
    CsdPointer* owned = nullptr;
    ASSERT_TRUE(tav_csd_deserialise_for_cticket(inst, &owned, a.s, &inst->allocator)) << TER_error_message(inst->err);
    EXPECT_EQ(convert(owned, chans, to), want);
    EXPECT_EQ(owned->cp_Format & ~TAV_CSD_LIBRARY_OWNED, original->cp_Format);
    tav_csd_destroy(inst, &inst->allocator, inst->err, owned);

    CsdPointer* theirs = nullptr;
    ASSERT_TRUE(tav_csd_deserialise(inst, &theirs, b.s, caller)) << TER_error_message(inst->err);
    ASSERT_TRUE(tav_validate_csd(inst, theirs, &err, &valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(convert(theirs, chans, to), want);
    tav_deserialise_free_csd(theirs, caller, 0);
    EXPECT_EQ(TMM_context_live_blocks(caller), 0);
  }

  TMM_context* caller = nullptr;
  cotest::Profile* target = nullptr;
  tav_cticket* t = nullptr;
};

TEST_F(SerialiseRoundTrip, ProfilesByBufferFileAndStream) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB);
  expect_converts_alike("file by path", space(srgb).csd(), 0);
  expect_converts_alike("file embedded", space(srgb).csd(), 1);

  auto adobe = cht::buffer_csd(inst, tav_test_file_bytes(fixture(TAV_FIXTURE_ADOBE_RGB).c_str()));
  expect_converts_alike("buffer", adobe->csd());

  std::vector<uint8_t> gray_bytes = tav_test_file_bytes(fixture(TAV_FIXTURE_GRAY).c_str());
  ser::Source gray_stream(gray_bytes);
  ser::Built gray;
  gray.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
  gray.d.csd_ProfileSize = uint32_t(gray_bytes.size());
  gray.p.cp_Stream = gray_stream.s;
  expect_converts_alike("stream", gray.csd());

  tav_test::DriverStream forward(tav_test_file_bytes(fixture(TAV_FIXTURE_COLORD_SRGB).c_str()), true);
  forward.set_chunk(100);
  ser::Built fwd;
  fwd.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
  fwd.d.csd_ProfileSize = uint32_t(tav_test_file_bytes(fixture(TAV_FIXTURE_COLORD_SRGB).c_str()).size());
  fwd.p.cp_Stream = forward.stream();
  expect_converts_alike("forward-only stream", fwd.csd());

  // A driver's CMYK LUT profile from the test's own set.
  expect_converts_alike("CMYK LUT file embedded", space(env->written.cmyk_lut).csd(), 1);
}

TEST_F(SerialiseRoundTrip, AnalyticalSpacesKeepTheirRangeAndBlackPoint) {
  const tav_an_cs bodies[] = {
      {TAV_AN_CS_LAB, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127},
      // A narrower a*/b* range limits the chroma of a Lab source: it must survive.
      {TAV_AN_CS_LAB, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -40, 30, -20, 50},
      {TAV_AN_CS_SRGB, {0.9505f, 1.0f, 1.089f}, {0.002f, 0.002f, 0.002f}, -128, 127, -128, 127},
      {TAV_AN_CS_XYZ, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -100, 100, -100, 100},
      {TAV_AN_CS_ADOBE_RGB, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127},
  };
  // To the printer profile, and to an analytical sRGB space, where a Lab source's range limits
  // its a* and b*.
  auto srgb = cht::analytical_csd(inst, bodies[2]);
  for (const tav_an_cs& body : bodies) {
    auto csd = cht::analytical_csd(inst, body);
    const std::string what = "analytical type " + std::to_string(body.tav_an_cs_type);
    expect_converts_alike(what.c_str(), csd->csd());
    expect_converts_alike((what + " to analytical sRGB").c_str(), csd->csd(), 0, srgb->csd());
  }
  // The narrower range makes a difference, which a reader that lost it would miss.
  auto narrow = cht::analytical_csd(inst, bodies[1]);
  auto whole = cht::analytical_csd(inst, bodies[0]);
  EXPECT_NE(convert(narrow->csd(), 3, srgb->csd()), convert(whole->csd(), 3, srgb->csd()));
}

TEST_F(SerialiseRoundTrip, CieLutSetsSampledFromLittleCms) {
  struct Case {
    const char* what;
    tav_test_fixture profile;
    bool cmyk;
    int points;
  } cases[] = {{"sRGB on 17 points", TAV_FIXTURE_SRGB, false, 17},
               {"CMYK on 9 points", TAV_FIXTURE_DEFAULT_CMYK, true, 9}};
  for (const Case& c : cases) {
    clt::LcmsToXyz x(fixture(c.profile).c_str(), c.cmyk);
    ASSERT_NE(x.t, nullptr);
    clt::LutSet set(c.cmyk ? TAV_CIELUTS_GRID4 : TAV_CIELUTS_GRID3, 10, c.points);
    set.fill_grid([&](const double* v, double* o) { x.eval(v, o); });
    for (int t = 6; t < (c.cmyk ? 10 : 9); ++t) set.set_curve(t, [](double v) { return v * v; });
    auto csd = cht::cielut_csd(inst, set);
    expect_converts_alike(c.what, csd->csd());
  }
  cht::RgbSet rgb;
  auto csd = cht::cielut_csd(inst, rgb);
  expect_converts_alike("RGB curves and matrix", csd->csd());
}

TEST_F(SerialiseRoundTrip, DeviceSpacesAndAnAlternateThatStandsIn) {
  for (uint32_t tnc : {TAV_CSD_TNC_RGB, TAV_CSD_TNC_CMYK, TAV_CSD_TNC_GRAY}) {
    auto csd = device(tnc).csd();
    expect_converts_alike(("device format " + std::to_string(tnc)).c_str(), csd);
  }
  // A profile that is not where the record says, with an analytical sRGB alternate: the
  // alternate converts for it, before and after.
  ser::Built missing;
  missing.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  missing.d.csd_NumBaseChans = 3;
  missing.path = "/nonexistent/profile.icc";
  missing.p.cp_ProfileName = missing.path.data();
  const float black[3] = {0, 0, 0};
  missing.set_alternate(ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black));
  expect_converts_alike("invalid file with an alternate", missing.csd());
  EXPECT_TRUE(missing.p.cp_Format & TAV_CSD_USE_ALTERNATE);
}

// Named channels have no converter yet (their transforms come with the named-colour work), so
// these read back checked as records: the same names, validated to the same format word and
// channel counts, and identical to the original for the ticket's de-duplication.
TEST_F(SerialiseRoundTrip, NamedChannelsReadBackAsTheyWere) {
  cvt::NamedChannels only({"PANTONE 185 C", "Gold", "Varnish"});
  auto cmyk_with_names = std::make_unique<ser::Built>();
  cmyk_with_names->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  cmyk_with_names->d.csd_TncFormat = TAV_CSD_TNC_CMYK;
  cmyk_with_names->set_names({"Orange", "Green"});
  for (CsdPointer* original : {only.csd(), cmyk_with_names->csd()}) {
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(inst, original, &err, &valid));
    ASSERT_TRUE(valid);
    ser::Sink sink;
    ASSERT_TRUE(tav_csd_serialise(inst, original, sink.stream()));
    ser::Source src(sink.bytes);
    CsdPointer* owned = nullptr;
    ASSERT_TRUE(tav_csd_deserialise_for_cticket(inst, &owned, src.s, &inst->allocator)) << TER_error_message(inst->err);
    ser::expect_carried(original, owned);
    EXPECT_EQ(owned->cp_Format & ~TAV_CSD_LIBRARY_OWNED, original->cp_Format);
    EXPECT_TRUE(tav_csd_named_chans_identical(original, owned));
    uint8_t identical = 0;
    ASSERT_TRUE(tav_csd_is_identical(inst, original, owned, nullptr, nullptr, nullptr, nullptr, 0, &identical));
    EXPECT_EQ(identical, 1);
    tav_csd_destroy(inst, &inst->allocator, inst->err, owned);
  }
}

}  // namespace
