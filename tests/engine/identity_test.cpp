// The library's identity images: XYZ relative to the white in the private record, Lab as
// LittleCMS's Lab identity, black point compensation as LittleCMS gives it with its own
// identities; XYZ and Lab inputs run unoptimised (the loss is measured here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "oracle.h"

using namespace kvt;

namespace {

// Owns a malloc'ed profile image and releases it with std::free, which accepts the null left when
// no image was made. It must not be copied: both copies would free the same bytes.
struct Image {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  ~Image() { std::free(bytes); }
};

// Takes the descriptors by const reference so that callers can pass temporaries, and hands the
// engine addresses of local copies. A failure is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value. The caller disposes of the transform on the same engine.
unsigned char* make_xform_mem(Engine& e, const kcsProfileDescriptor& src, const kcsProfileDescriptor& dst,
                              unsigned hints, unsigned short rendering) {
  kcsProfileDescriptor s = src, d = dst;
  unsigned char* x = nullptr;
  EXPECT_EQ(e.a().KCS_CreateColorMatchingXform(e.ctx(), &s, &d, nullptr, &x, nullptr, 0, hints, rendering), kcsSuccess);
  return x;
}

// The library's Lab image: Lab data and PCS, carrying the private record.
std::vector<unsigned char> lab_image() {
  // A null white point makes LittleCMS use D50. This is the version 2 Lab profile, while the tests
  // below compare against the version 4 one, so agreement also shows that the two Lab encodings
  // are not mixed up.
  cmsHPROFILE img = cmsCreateLab2Profile(nullptr);
  // The bytes after the eight listed ones are zero, as aggregate initialisation leaves them.
  unsigned char rec[256] = {'k', 'v', 'p', 'i', 1, 5, 0, 0};
  // The raw write stores the record as it is, so LittleCMS needs no type handler for the private
  // tag. It has to happen before the profile is saved below.
  cmsWriteRawTag(img, static_cast<cmsTagSignature>(KCS_PRIVATE_INFO_TAG), rec, sizeof rec);
  cmsUInt32Number n = 0;
  // With no buffer the call only reports the size needed in n; the second call fills a buffer of
  // that size.
  cmsSaveProfileToMem(img, nullptr, &n);
  std::vector<unsigned char> bytes(n);
  cmsSaveProfileToMem(img, bytes.data(), &n);
  cmsCloseProfile(img);
  return bytes;
}

// Checks a D65 image approximately in both directions, then a D50 image code for code against
// LittleCMS. Only D50, the white of the profile connection space, allows the exact comparison with
// LittleCMS's own XYZ profile.
TEST(EngineIdentity, XyzImageCarriesItsPatchedWhite) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  Image d65;
  d65.bytes = tav_test_make_xyz_private_image(0.9505, 1.0, 1.089, &d65.size);
  ASSERT_NE(d65.bytes, nullptr);
  Engine e;
  // sRGB white comes out as the image's white (XYZ16: 1.0 = 0x8000); black point compensation
  // towards the identity space changes nothing, sRGB's black being zero too.
  unsigned char* to = make_xform_mem(e, path_descriptor(srgb), memory_descriptor(d65.bytes, d65.size), 0x500, 3);
  unsigned char* from = make_xform_mem(e, memory_descriptor(d65.bytes, d65.size), path_descriptor(srgb), 0x500, 3);
  ASSERT_NE(to, nullptr);
  ASSERT_NE(from, nullptr);
  // White and black are converted in place, the same record being source and destination. The
  // fourth channel is unused by three-channel colours.
  kcsColor16 white = {{65535, 65535, 65535, 0}}, black = {};
  ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), to, &white, &white, 1), kcsSuccess);
  ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), to, &black, &black, 1), kcsSuccess);
  // 0.9505 corresponds to about code 31146 of 32768, and the tolerance of 2e-3 allows about 65
  // codes either way.
  EXPECT_NEAR(white.ch[0] / 32768.0, 0.9505, 2e-3);
  EXPECT_NEAR(white.ch[1] / 32768.0, 1.0, 2e-3);
  EXPECT_NEAR(white.ch[2] / 32768.0, 1.089, 2e-3);
  EXPECT_LE(black.ch[1], 8);
  // And back to sRGB.
  ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), from, &white, &white, 1), kcsSuccess);
  // The input was the XYZ result of the first conversion, not an ideal white, so the round trip
  // may lose up to 300 codes: 65235 still passes.
  for (int i = 0; i < 3; ++i) EXPECT_GE(white.ch[i], 65535 - 300) << i;
  e.a().KCS_DisposeXform(e.ctx(), to);
  e.a().KCS_DisposeXform(e.ctx(), from);

  // With a D50 white the image is LittleCMS's exact XYZ identity.
  Image d50;
  d50.bytes = tav_test_make_xyz_private_image(0.9642, 1.0, 0.8249, &d50.size);
  unsigned char* x = make_xform_mem(e, memory_descriptor(d50.bytes, d50.size), path_descriptor(srgb), 0x500, 3);
  cmsHPROFILE xyz = cmsCreateXYZProfile(), out = cmsOpenProfileFromFile(srgb, "r");
  cmsHTRANSFORM t =
      cmsCreateTransform(xyz, TYPE_XYZ_16, out, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  // The three largest codes are the image's white.
  const std::vector<uint16_t> in = samples16(3, 200);
  // w50 holds the codes image_white gives for this white. It uses the same three numbers as the
  // image above; change them together.
  uint16_t w50[3];
  image_white(0.9642, 1.0, 0.8249, w50);
  std::vector<uint16_t> want(600);
  // Only LittleCMS gets the samples as with_white returns them. The engine gets the plain samples
  // in the loop below, so equal results require it to treat the largest codes as the image's white
  // by itself.
  cmsDoTransform(t, with_white(in, w50).data(), want.data(), 200);
  for (int i = 0; i < 200; ++i) {
    kcsColor16 c = {{in[i * 3], in[i * 3 + 1], in[i * 3 + 2], 0}};
    ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), x, &c, &c, 1), kcsSuccess);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(c.ch[k], want[i * 3 + k]) << i;
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(xyz);
  cmsCloseProfile(out);
  e.a().KCS_DisposeXform(e.ctx(), x);
}

// Runs one set of random codes through both directions, read as Lab in the first and as RGB in the
// second, and expects LittleCMS's output bit for bit.
TEST(EngineIdentity, LabImageIsLittleCMSLabIdentity) {
  const std::vector<unsigned char> bytes = lab_image();
  Engine e;
  unsigned char* x =
      make_xform_mem(e, memory_descriptor(bytes.data(), bytes.size()), path_descriptor(lcms_srgb_path()), 0x500, 3);
  unsigned char* back =
      make_xform_mem(e, path_descriptor(lcms_srgb_path()), memory_descriptor(bytes.data(), bytes.size()), 0x500, 3);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(back, nullptr);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), srgb = cmsOpenProfileFromFile(lcms_srgb_path().c_str(), "r");
  cmsHTRANSFORM t =
      cmsCreateTransform(lab, TYPE_Lab_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  // RGB input keeps LittleCMS's default optimisation, hence flags 0, whereas the Lab input above
  // needs cmsFLAGS_NOOPTIMIZE. An exact comparison depends on the reference using the same choice
  // as the engine.
  cmsHTRANSFORM u = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::vector<uint16_t> in = samples16(3, 300);
  std::vector<uint16_t> want(900), want_back(900), got(900), got_back(900);
  cmsDoTransform(t, in.data(), want.data(), 300);
  cmsDoTransform(u, in.data(), want_back.data(), 300);
  // The row is 300 pixels of three 16-bit samples, 1800 bytes.
  kcsPixmap a = interleaved<kcsPixmap>(const_cast<uint16_t*>(in.data()), 3, 16, 0, 300, 1, 1800);
  kcsPixmap b = interleaved<kcsPixmap>(got.data(), 3, 16, 0, 300, 1, 1800);
  ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), kcsSuccess);
  // Only the destination moves to got_back; depth, size and row bytes stay valid because this
  // output also has three 16-bit channels.
  b.chan[0] = got_back.data();
  b.chan[1] = got_back.data() + 1;
  b.chan[2] = got_back.data() + 2;
  ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), back, &a, &b, nullptr, 0), kcsSuccess);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got_back, want_back);
  cmsDeleteTransform(t);
  cmsDeleteTransform(u);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  e.a().KCS_DisposeXform(e.ctx(), x);
  e.a().KCS_DisposeXform(e.ctx(), back);
}

// Black point compensation follows the hint through the identity images too: from their zero
// black to the printer's, and from the printer's black to theirs, exactly as LittleCMS matches
// its own Lab and XYZ identity profiles with and without compensation.
TEST(EngineIdentity, BlackPointCompensationFollowsTheHintAsWithLittleCmsIdentities) {
  Image xyz;
  xyz.bytes = tav_test_make_xyz_private_image(0.9642, 1.0, 0.8249, &xyz.size);
  ASSERT_NE(xyz.bytes, nullptr);
  std::vector<unsigned char> lab = lab_image();
  // Pairs an image given to the engine with the LittleCMS profile that should behave alike and its
  // 16-bit format. The lambdas capture nothing, so they convert to the plain function pointer.
  struct Identity {
    const char* name;
    kcsProfileDescriptor image;
    cmsHPROFILE (*lcms)();
    cmsUInt32Number fmt;
  } ids[] = {
      {"XYZ", memory_descriptor(xyz.bytes, xyz.size), [] { return cmsCreateXYZProfile(); }, TYPE_XYZ_16},
      {"Lab", memory_descriptor(lab.data(), lab.size()), [] { return cmsCreateLab4Profile(nullptr); }, TYPE_Lab_16}};
  uint16_t w50[3];
  image_white(0.9642, 1.0, 0.8249, w50);
  Engine e;
  // Two printers, two identities, two hints, two renderings and two directions make 32
  // combinations, all on one engine, each disposing of its transform before the next.
  for (const std::string& printer :
       {std::string(tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK)), std::string(written_profiles().cmyk_lut)})
    for (const Identity& id : ids)
      for (unsigned hints : {0x500u, 0x100u})
        for (unsigned short rendering : {1, 3})
          for (bool from_identity : {true, false}) {
            SCOPED_TRACE(std::string(id.name) + (from_identity ? " to " : " from ") + printer + ", hints " +
                         std::to_string(hints) + ", rendering " + std::to_string(rendering));
            const kcsProfileDescriptor p = path_descriptor(printer);
            unsigned char* x = from_identity ? make_xform_mem(e, id.image, p, hints, rendering)
                                             : make_xform_mem(e, p, id.image, hints, rendering);
            ASSERT_NE(x, nullptr);
            cmsHPROFILE a = id.lcms(), b = cmsOpenProfileFromFile(printer.c_str(), "r");
            // Bit 0x400 of the hints asks for compensation: 0x500 has it, 0x100 does not.
            // Optimisation is turned off only when the identity is the input, as the engine does
            // for XYZ and Lab sources.
            const cmsUInt32Number flags =
                (hints & 0x400 ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | (from_identity ? cmsFLAGS_NOOPTIMIZE : 0);
            cmsHTRANSFORM t = from_identity
                                  ? cmsCreateTransform(a, id.fmt, b, TYPE_CMYK_16, intent_of(rendering), flags)
                                  : cmsCreateTransform(b, TYPE_CMYK_16, a, id.fmt, intent_of(rendering), flags);
            // A LittleCMS transform does not need its profiles once created, so they are closed
            // before the assertion that could leave the test.
            cmsCloseProfile(a);
            cmsCloseProfile(b);
            ASSERT_NE(t, nullptr);
            const int n_in = from_identity ? 3 : 4, n_out = from_identity ? 4 : 3;
            const uint32_t count = 400;
            const std::vector<uint16_t> in = samples16(n_in, count);
            // Only XYZ input needs its largest codes replaced for the reference; Lab codes and
            // printer input go in unchanged.
            const bool snap = from_identity && std::string(id.name) == "XYZ";
            std::vector<uint16_t> want(size_t{count} * n_out), got(want.size());
            // The conditional yields a temporary vector that lives until the end of this
            // statement, long enough for the call to read its data.
            cmsDoTransform(t, (snap ? with_white(in, w50) : in).data(), want.data(), count);
            cmsDeleteTransform(t);
            kcsPixmap ps = interleaved<kcsPixmap>(const_cast<uint16_t*>(in.data()), n_in, 16, 0, count, 1,
                                                  static_cast<int32_t>(count * n_in * 2));
            kcsPixmap pd =
                interleaved<kcsPixmap>(got.data(), n_out, 16, 0, count, 1, static_cast<int32_t>(count * n_out * 2));
            ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &ps, &pd, nullptr, 0), kcsSuccess);
            EXPECT_EQ(got, want);
            e.a().KCS_DisposeXform(e.ctx(), x);
          }
}

// Largest 16-bit error of a transform against LittleCMS's floating-point evaluation.
int worst_error(cmsHPROFILE in, cmsUInt32Number in16, cmsUInt32Number inflt, cmsHPROFILE out, cmsUInt32Number flags,
                const std::vector<double>& samples) {
  // t is the transform under test, f the double-precision reference, and enc turns each sample
  // into the 16-bit code t reads. The reference sees the unrounded sample, so rounding the input
  // counts towards the error too.
  cmsHTRANSFORM t = cmsCreateTransform(in, in16, out, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, flags);
  cmsHTRANSFORM f = cmsCreateTransform(in, inflt, out, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM enc = cmsCreateTransform(in, inflt, in, in16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  int worst = 0;
  for (size_t i = 0; i + 3 <= samples.size(); i += 3) {
    uint16_t code[3], got[3];
    double ref[3];
    cmsDoTransform(enc, &samples[i], code, 1);
    cmsDoTransform(t, code, got, 1);
    cmsDoTransform(f, &samples[i], ref, 1);
    for (int k = 0; k < 3; ++k) {
      // Floating-point output can leave 0 to 1 while 16-bit output cannot, so the reference is
      // clamped first: 1.01 counts as 65535, not as an error of 655 codes.
      const double r = std::fmin(1.0, std::fmax(0.0, ref[k])) * 65535.0;
      worst = std::max(worst, static_cast<int>(std::lround(std::fabs(r - got[k]))));
    }
  }
  cmsDeleteTransform(t);
  cmsDeleteTransform(f);
  cmsDeleteTransform(enc);
  return worst;
}

TEST(EngineIdentity, OptimisationLossOnPcsInputIsMeasured) {
  // In-gamut colours of sRGB, expressed as XYZ and as Lab.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE xyz = cmsCreateXYZProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_xyz =
      cmsCreateTransform(srgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM to_lab =
      cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  std::vector<double> rgb, xs, ls;
  // Nine levels per channel, from 0.02 to 0.98, give 729 colours that avoid the ends of the range.
  for (int r = 0; r <= 8; ++r)
    for (int g = 0; g <= 8; ++g)
      for (int b = 0; b <= 8; ++b) rgb.insert(rgb.end(), {0.02 + r * 0.12, 0.02 + g * 0.12, 0.02 + b * 0.12});
  xs.resize(rgb.size());
  ls.resize(rgb.size());
  cmsDoTransform(to_xyz, rgb.data(), xs.data(), rgb.size() / 3);
  cmsDoTransform(to_lab, rgb.data(), ls.data(), rgb.size() / 3);
  const int xyz_opt = worst_error(xyz, TYPE_XYZ_16, TYPE_XYZ_DBL, srgb, 0, xs);
  const int xyz_raw = worst_error(xyz, TYPE_XYZ_16, TYPE_XYZ_DBL, srgb, cmsFLAGS_NOOPTIMIZE, xs);
  const int lab_opt = worst_error(lab, TYPE_Lab_16, TYPE_Lab_DBL, srgb, 0, ls);
  const int lab_raw = worst_error(lab, TYPE_Lab_16, TYPE_Lab_DBL, srgb, cmsFLAGS_NOOPTIMIZE, ls);
  // The figures are printed even when the test passes, so a drift within the limits can be
  // noticed.
  std::printf("worst 16-bit error, XYZ to sRGB: optimised %d, unoptimised %d\n", xyz_opt, xyz_raw);
  std::printf("worst 16-bit error, Lab to sRGB: optimised %d, unoptimised %d\n", lab_opt, lab_raw);
  // The engine's choice (unoptimised) is the accurate one by a wide margin.
  EXPECT_LT(xyz_raw * 4, xyz_opt);
  // An unoptimised error of 100 codes would require an optimised one above 400.
  EXPECT_LT(lab_raw * 4, lab_opt);
  EXPECT_LE(xyz_raw, 200);
  EXPECT_LE(lab_raw, 200);
  cmsDeleteTransform(to_xyz);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(xyz);
  cmsCloseProfile(lab);
}

// Lab at 16 bits into a printer at 8 bits, the job of a Lab source: LittleCMS's optimisation
// with its high-resolution precalculation is about nine times faster but strays several codes
// from the double-precision result, while the unoptimised chain the engine runs stays within one
// code (it is exact here), so Lab-fed chains stay unoptimised.
TEST(EngineIdentity, LabToPrinterOptimisedStraysBeyondOneCode) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE printer = cmsOpenProfileFromFile(tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK), "r");
  ASSERT_NE(printer, nullptr);
  const cmsUInt32Number bpc = cmsFLAGS_BLACKPOINTCOMPENSATION;
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  // The reference uses the same compensation and intent as the two transforms it judges, so only
  // precision and optimisation differ.
  cmsHTRANSFORM exact = cmsCreateTransform(lab, TYPE_Lab_DBL, printer, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           bpc | cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM opt = cmsCreateTransform(lab, TYPE_Lab_16, printer, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                         bpc | cmsFLAGS_HIGHRESPRECALC);
  cmsHTRANSFORM raw = cmsCreateTransform(lab, TYPE_Lab_16, printer, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                         bpc | cmsFLAGS_NOOPTIMIZE);
  // Lab of sRGB colours: what a Lab source carries.
  const uint32_t n = 20000;
  const std::vector<uint16_t> rgb = samples16(3, n);
  std::vector<uint16_t> in(3 * n);
  cmsDoTransform(to_lab, rgb.data(), in.data(), n);
  std::vector<cmsCIELab> lab_d(n);
  // The reference starts from the decoded 16-bit codes rather than the original colours. Unlike in
  // worst_error, rounding the input therefore adds nothing to the measured error.
  for (uint32_t i = 0; i < n; ++i) cmsLabEncoded2Float(&lab_d[i], &in[3 * i]);
  std::vector<double> want(4 * n);
  cmsDoTransform(exact, lab_d.data(), want.data(), n);
  // Double CMYK output is ink in percent, so it is clamped to 0 to 100 and multiplied by 2.55 to
  // reach 8-bit codes: 40 percent becomes 102.
  auto worst = [&](cmsHTRANSFORM t) {
    std::vector<uint8_t> got(4 * n);
    cmsDoTransform(t, in.data(), got.data(), n);
    int w = 0;
    for (size_t i = 0; i < got.size(); ++i)
      w = std::max(w, std::abs(got[i] - static_cast<int>(std::lround(std::clamp(want[i], 0.0, 100.0) * 2.55))));
    return w;
  };
  const int opt_worst = worst(opt), raw_worst = worst(raw);
  std::printf("worst 8-bit error, Lab 16 to default_cmyk.icc: optimised (high resolution) %d, unoptimised %d\n",
              opt_worst, raw_worst);
  // This bound fails if the optimised transform comes within one code, which would remove the
  // accuracy reason for running Lab sources unoptimised.
  EXPECT_GT(opt_worst, 1);
  EXPECT_LE(raw_worst, 1);
  for (cmsHTRANSFORM t : {to_lab, exact, opt, raw}) cmsDeleteTransform(t);
  for (cmsHPROFILE p : {srgb, lab, printer}) cmsCloseProfile(p);
}

}  // namespace
