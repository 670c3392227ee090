// Writers for the test profiles (see test_profiles.h).  Everything runs on a private
// LittleCMS context so that the tests' own contexts and plug-ins are never touched.
#include "test_profiles.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed directly by tav_test_fixture, so the order here must match the enum: TAV_FIXTURE_GRAY is
// 1 and picks Gray.icc. A new fixture needs its path at the same position as its enumerator,
// before TAV_FIXTURE_COUNT.
const char* const kFixturePaths[TAV_FIXTURE_COUNT] = {
    "/usr/share/color/icc/sRGB.icc",
    "/usr/share/color/icc/Gray.icc",
    "/usr/share/color/icc/colord/sRGB.icc",
    "/usr/share/color/icc/colord/AdobeRGB1998.icc",
    "/usr/share/color/icc/colord/Crayons.icc",
    "/usr/share/color/icc/colord/x11-colors.icc",
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
};

// The naive device model behind the generated CMYK and 6-channel profiles: sRGB codes
// from CMYK by r = (1-c)(1-k), and back with full grey component replacement.
struct Model {
  // Both handles start null so that free_model can run on a model that was only partly built.
  cmsHTRANSFORM lab_to_rgb = nullptr;  // Lab16 (v4) -> RGB16
  cmsHTRANSFORM rgb_to_lab = nullptr;  // RGB16 -> Lab16 (v4)
  int out_channels = 4;                // device channels written by the reverse sampler
};

// On false one of the two transforms may still exist, so the caller runs free_model whatever the
// result. The Lab profile is v4, which makes Lab16 here use the v4 encoding, where L* 100 is
// 65535.
bool make_model(cmsContext ctx, Model* m) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(ctx);
  cmsHPROFILE lab = cmsCreateLab4ProfileTHR(ctx, nullptr);
  if (srgb && lab) {
    m->lab_to_rgb =
        cmsCreateTransformTHR(ctx, lab, TYPE_Lab_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    m->rgb_to_lab =
        cmsCreateTransformTHR(ctx, srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  }
  // A transform keeps what it needs from its profiles, so both can be closed as soon as the
  // transforms are built.
  if (srgb) cmsCloseProfile(srgb);
  if (lab) cmsCloseProfile(lab);
  return m->lab_to_rgb && m->rgb_to_lab;
}

void free_model(Model* m) {
  if (m->lab_to_rgb) cmsDeleteTransform(m->lab_to_rgb);
  if (m->rgb_to_lab) cmsDeleteTransform(m->rgb_to_lab);
}

// Device (first four channels CMYK, others ignored) -> Lab16.
int forward_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const Model* m = static_cast<const Model*>(cargo);
  const double k = in[3] / 65535.0;
  cmsUInt16Number rgb[3];
  for (int i = 0; i < 3; ++i) {
    const double v = (1.0 - in[i] / 65535.0) * (1.0 - k);
    rgb[i] = static_cast<cmsUInt16Number>(std::lround(v * 65535.0));
  }
  cmsDoTransform(m->rgb_to_lab, rgb, out, 1);
  return TRUE;
}

// Lab16 -> CMYK with full grey component replacement, then zeros for further channels.
int reverse_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const Model* m = static_cast<const Model*>(cargo);
  cmsUInt16Number rgb[3];
  cmsDoTransform(m->lab_to_rgb, in, rgb, 1);
  double c[3];
  for (int i = 0; i < 3; ++i) c[i] = 1.0 - rgb[i] / 65535.0;
  const double k = std::fmin(c[0], std::fmin(c[1], c[2]));
  for (int i = 0; i < 3; ++i) {
    // Pure black has k = 1 and would divide by zero; it is written as black ink alone, (0, 0, 0,
    // 65535).
    const double v = k >= 1.0 ? 0.0 : (c[i] - k) / (1.0 - k);
    out[i] = static_cast<cmsUInt16Number>(std::lround(v * 65535.0));
  }
  out[3] = static_cast<cmsUInt16Number>(std::lround(k * 65535.0));
  for (int i = 4; i < m->out_channels; ++i) out[i] = 0;
  return TRUE;
}

// Builds curves, CLUT, curves, with the table filled by running sampler over grid^nin nodes. The
// v4 LUT tags hold a CLUT only between two sets of curves, hence the identity curves at both ends.
// Returns null on failure; otherwise the caller frees the pipeline. The model is used only during
// this call.
cmsPipeline* clut_pipeline(cmsContext ctx, unsigned grid, unsigned nin, unsigned nout, cmsSAMPLER16 sampler, Model* m) {
  cmsPipeline* p = cmsPipelineAlloc(ctx, nin, nout);
  cmsStage* clut = cmsStageAllocCLut16bit(ctx, grid, nin, nout, nullptr);
  cmsToneCurve* lin = cmsBuildGamma(ctx, 1.0);
  // Sampling comes last in the chain, so it runs only when all three allocations succeeded.
  bool ok = p && clut && lin && cmsStageSampleCLut16bit(clut, sampler, m, 0);
  if (ok) {
    // Sixteen entries bound nin and nout. Each entry can point to the same curve because the stage
    // allocator duplicates the curves it is given, which also lets lin be freed below.
    cmsToneCurve* in_curves[16];
    cmsToneCurve* out_curves[16];
    for (unsigned i = 0; i < 16; ++i) in_curves[i] = out_curves[i] = lin;
    ok = cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(ctx, nin, in_curves)) &&
         cmsPipelineInsertStage(p, cmsAT_END, clut) &&
         cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(ctx, nout, out_curves));
    // An inserted stage belongs to the pipeline and is freed with it; clearing the pointer keeps
    // the cmsStageFree below from releasing it a second time.
    clut = nullptr;
  }
  if (lin) cmsFreeToneCurve(lin);
  if (clut) cmsStageFree(clut);
  if (!ok && p) {
    cmsPipelineFree(p);
    p = nullptr;
  }
  return p;
}

// cmsWriteTag stores its own copy of the text, so the MLU is freed here on success and failure
// alike.
bool set_description(cmsHPROFILE h, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(cmsGetProfileContextID(h), 1);
  bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  if (mlu) cmsMLUfree(mlu);
  return ok;
}

// Both directions share one Model: forward_sampler fills AToB0 and reverse_sampler fills BToA0.
// The forward table has forward_grid^channels nodes, so its grid must shrink as channels grow: 9^4
// is 6561 nodes and 5^6 is 15625. The reverse table has three inputs in each case and stays at
// 17^3 = 4913.
bool write_lut_profile(const char* path, cmsColorSpaceSignature space, unsigned channels, unsigned forward_grid,
                       const char* desc) {
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  if (!ctx) return false;
  Model m;
  // Tells reverse_sampler how many outputs each node has; with six channels it zeroes indexes 4
  // and 5.
  m.out_channels = static_cast<int>(channels);
  bool ok = make_model(ctx, &m);
  cmsHPROFILE h = ok ? cmsCreateProfilePlaceholder(ctx) : nullptr;
  cmsPipeline* a2b = nullptr;
  cmsPipeline* b2a = nullptr;
  if (h) {
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, space);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    a2b = clut_pipeline(ctx, forward_grid, channels, 3, forward_sampler, &m);
    b2a = clut_pipeline(ctx, 17, 3, channels, reverse_sampler, &m);
    // The order matters: the profile ID is a digest of the contents, so it is computed after the
    // last tag is written and before the file is saved. The first failure skips the rest.
    ok = a2b && b2a && set_description(h, desc) && cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
         cmsWriteTag(h, cmsSigAToB0Tag, a2b) && cmsWriteTag(h, cmsSigBToA0Tag, b2a) && cmsMD5computeID(h) &&
         cmsSaveProfileToFile(h, path);
  } else {
    ok = false;
  }
  // The profile holds its own copies of the written tags, so the pipelines are still ours to free.
  // All objects made in ctx must go before the context itself.
  if (a2b) cmsPipelineFree(a2b);
  if (b2a) cmsPipelineFree(b2a);
  if (h) cmsCloseProfile(h);
  free_model(&m);
  cmsDeleteContext(ctx);
  return ok;
}

// One colour ready for writing: Lab as floating-point values, device values as 16-bit codes. Six
// device slots are the limit for ndev in write_named_profile.
struct NamedSpec {
  const char* name;
  double L, a, b;
  cmsUInt16Number dev[6];
};

// Colours are appended in array order, which becomes the profile order. The prefix and suffix are
// stored once for the whole list, so each entry carries only its root name. ndev must not exceed
// 6, the size of NamedSpec::dev.
bool write_named_profile(const char* path, cmsColorSpaceSignature space, unsigned ndev, const char* prefix,
                         const char* suffix, const NamedSpec* colors, size_t count) {
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  if (!ctx) return false;
  cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
  cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(ctx, static_cast<cmsUInt32Number>(count), ndev, prefix, suffix);
  bool ok = h && list;
  if (ok) {
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigNamedColorClass);
    cmsSetColorSpace(h, space);
    cmsSetPCS(h, cmsSigLabData);
    for (size_t i = 0; ok && i < count; ++i) {
      const cmsCIELab lab = {colors[i].L, colors[i].a, colors[i].b};
      cmsUInt16Number pcs[3];
      // The v2 encoding puts L* 100 at 65280 and a* or b* 0 at 32768, so Paper (100, 0, 0) is
      // stored as (65280, 32768, 32768). The v4 encoding would use 65535 and 32896 instead.
      cmsFloat2LabEncodedV2(pcs, &lab);
      cmsUInt16Number dev[cmsMAXCHANNELS] = {0};
      for (unsigned c = 0; c < ndev; ++c) dev[c] = colors[i].dev[c];
      ok = cmsAppendNamedColor(list, colors[i].name, pcs, dev);
    }
    ok = ok && set_description(h, "tav test named colours") && cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
         cmsWriteTag(h, cmsSigNamedColor2Tag, list) && cmsMD5computeID(h) && cmsSaveProfileToFile(h, path);
  }
  if (list) cmsFreeNamedColorList(list);
  if (h) cmsCloseProfile(h);
  cmsDeleteContext(ctx);
  return ok;
}

// A named-colour profile of listed colours: their first `ndev` device values from `cmyk`, or
// all six from `six` when given.
bool write_colours(const char* path, cmsColorSpaceSignature space, unsigned ndev, const char* prefix,
                   const char* suffix, const tav_test_named_color* colours, size_t count,
                   const unsigned short (*six)[6] = nullptr) {
  NamedSpec specs[16];
  // specs is a fixed array on the stack, so a longer list is refused before anything is written.
  if (count > 16) return false;
  for (size_t i = 0; i < count; ++i) {
    const tav_test_named_color& c = colours[i];
    specs[i] = {c.root, c.L, c.a, c.b, {}};
    // A six-value row replaces cmyk entirely when given. Without it channels 0 to 3 come from cmyk
    // and any further ones are 0.
    for (unsigned k = 0; k < ndev && k < 6; ++k) specs[i].dev[k] = six ? six[i][k] : k < 4 ? c.cmyk[k] : 0;
  }
  return write_named_profile(path, space, ndev, prefix, suffix, specs, count);
}

// out must hold 512 bytes, like the path fields of tav_test_profile_set. snprintf returns the
// length it wanted to write, so 511 characters fit, while 512 or more mean a truncated path and
// give false.
bool join(char* out, const char* dir, const char* name) {
  const int n = std::snprintf(out, 512, "%s/%s", dir, name);
  return n > 0 && n < 512;
}

}  // namespace

extern "C" {

// Tests compare against these tables and the writers read the same ones, so an edit changes both
// sides together. The extern declarations in the header give these const arrays external linkage,
// which C++ would otherwise deny them.
const tav_test_named_color tav_test_named_colors[] = {
    {"Warm Red", 52.0, 70.0, 48.0, {0, 60000, 55000, 0}},
    {"Process Blue", 42.5, -8.0, -51.0, {65535, 12000, 0, 3000}},
    {"Rich Black", 8.0, 0.5, -1.5, {40000, 30000, 30000, 65535}},
    {"Paper", 100.0, 0.0, 0.0, {0, 0, 0, 0}},
};
// Counted here because the header declares the array without a size, so users of the header cannot
// apply sizeof to it.
const size_t tav_test_named_color_count = sizeof tav_test_named_colors / sizeof tav_test_named_colors[0];

const tav_test_named_color tav_test_named_colors_more[] = {
    {"Cool Grey", 61.0, -1.0, -4.0, {20000, 14000, 12000, 9000}},
    {"Warm Red", 50.0, 66.0, 45.0, {1000, 59000, 52000, 2000}},
    {"Deep Violet", 28.0, 40.0, -55.0, {40000, 62000, 0, 4000}},
};
const size_t tav_test_named_color_more_count = sizeof tav_test_named_colors_more / sizeof tav_test_named_colors_more[0];

// Device values are RGB, so Paper is 65535 in the three used channels, where the CMYK table has 0
// for no ink. The fourth value is never written, as the profile has three channels.
const tav_test_named_color tav_test_named_colors_rgb[] = {
    {"Sky", 72.0, -6.0, -30.0, {30000, 46000, 62000, 0}},
    {"Grass Green", 55.0, -50.0, 45.0, {12000, 40000, 8000, 0}},
    {"Paper", 100.0, 0.0, 0.0, {65535, 65535, 65535, 0}},
};
const size_t tav_test_named_color_rgb_count = sizeof tav_test_named_colors_rgb / sizeof tav_test_named_colors_rgb[0];

// Row i belongs to entry i of tav_test_named_colors_6clr, and its first four values repeat that
// entry's cmyk. Both tables must keep the same length and order, since the count is taken from the
// colour table alone.
const unsigned short tav_test_named_6clr_devices[][6] = {
    {2000, 30000, 62000, 500, 40000, 12},
    {52000, 1000, 47000, 3000, 0, 65535},
};
const tav_test_named_color tav_test_named_colors_6clr[] = {
    {"Hex Orange", 66.0, 45.0, 70.0, {2000, 30000, 62000, 500}},
    {"Hex Green", 48.0, -60.0, 20.0, {52000, 1000, 47000, 3000}},
};
const size_t tav_test_named_color_6clr_count = sizeof tav_test_named_colors_6clr / sizeof tav_test_named_colors_6clr[0];

const char* tav_test_fixture_path(tav_test_fixture f) {
  if (f < 0 || f >= TAV_FIXTURE_COUNT) return nullptr;
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted; a directory or a
  // dangling link counts as missing.
  if (stat(kFixturePaths[f], &st) == 0 && S_ISREG(st.st_mode)) return kFixturePaths[f];
  // make test installs the fixture packages: a missing fixture is a broken set-up, and the
  // test that needs it fails rather than passing over what it checks.
  std::fprintf(stderr, "tav test fixture missing: %s (scripts/install-deps.sh installs it)\n", kFixturePaths[f]);
  std::abort();
}

int tav_test_write_cmyk_lut_profile(const char* path) {
  return write_lut_profile(path, cmsSigCmykData, 4, 9, "tav test CMYK LUT");
}

int tav_test_write_six_channel_profile(const char* path) {
  return write_lut_profile(path, cmsSigMCH6Data, 6, 5, "tav test six channel");
}

int tav_test_write_named_cmyk_profile(const char* path) {
  return write_colours(path, cmsSigCmykData, 4, "Alpha", "CV", tav_test_named_colors, tav_test_named_color_count);
}

int tav_test_write_named_6clr_profile(const char* path) {
  static const NamedSpec specs[] = {
      {"Six A", 60.0, 20.0, -10.0, {1000, 2000, 3000, 4000, 5000, 6000}},
      {"Six B", 30.0, -5.0, 25.0, {65535, 0, 32768, 0, 65535, 1}},
  };
  // The literal count must follow the number of entries in specs.
  return write_named_profile(path, cmsSigMCH6Data, 6, "Beta", "", specs, 2);
}

int tav_test_write_named_cmyk_more_profile(const char* path) {
  return write_colours(path, cmsSigCmykData, 4, "Alpha", "CV", tav_test_named_colors_more,
                       tav_test_named_color_more_count);
}

int tav_test_write_named_rgb_profile(const char* path) {
  return write_colours(path, cmsSigRgbData, 3, "Delta", "Screen", tav_test_named_colors_rgb,
                       tav_test_named_color_rgb_count);
}

int tav_test_write_named_6clr_suffix_profile(const char* path) {
  return write_colours(path, cmsSig6colorData, 6, "Gamma", "Hex", tav_test_named_colors_6clr,
                       tav_test_named_color_6clr_count, tav_test_named_6clr_devices);
}

// All seven paths are joined before the first file is written, so a dir that is too long leaves
// nothing on disk. A later failure stops the chain but leaves the profiles already written. *out
// is filled only on full success, and out may be null.
int tav_test_write_profiles(const char* dir, tav_test_profile_set* out) {
  tav_test_profile_set s;
  std::memset(&s, 0, sizeof s);
  const bool ok =
      join(s.cmyk_lut, dir, "cmyk_lut.icc") && join(s.six_channel, dir, "six_channel.icc") &&
      join(s.named_cmyk, dir, "named_cmyk.icc") && join(s.named_6clr, dir, "named_6clr.icc") &&
      join(s.named_cmyk_more, dir, "named_cmyk_more.icc") && join(s.named_rgb, dir, "named_rgb.icc") &&
      join(s.named_6clr_suffix, dir, "named_6clr_suffix.icc") && tav_test_write_cmyk_lut_profile(s.cmyk_lut) &&
      tav_test_write_six_channel_profile(s.six_channel) && tav_test_write_named_cmyk_profile(s.named_cmyk) &&
      tav_test_write_named_6clr_profile(s.named_6clr) && tav_test_write_named_cmyk_more_profile(s.named_cmyk_more) &&
      tav_test_write_named_rgb_profile(s.named_rgb) && tav_test_write_named_6clr_suffix_profile(s.named_6clr_suffix);
  if (ok && out) *out = s;
  return ok;
}

// Returns null on failure and then leaves *size alone; size may be null. X, Y and Z must fit
// s15Fixed16, from -32768 up to but not including 32768.
unsigned char* tav_test_make_xyz_private_image(double X, double Y, double Z, size_t* size) {
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  if (!ctx) return nullptr;
  cmsHPROFILE h = cmsCreateXYZProfileTHR(ctx);
  unsigned char* block = nullptr;
  if (h) {
    unsigned char tag[256] = {0};
    // Stores v most significant byte first, whatever the byte order of the host.
    auto put = [&tag](size_t at, uint32_t v) {
      tag[at] = static_cast<unsigned char>(v >> 24);
      tag[at + 1] = static_cast<unsigned char>(v >> 16);
      tag[at + 2] = static_cast<unsigned char>(v >> 8);
      tag[at + 3] = static_cast<unsigned char>(v);
    };
    put(0, 0x6B767069u);
    put(4, 0x01050000u);
    // The cast drops the fraction: 0.9642 * 65536 = 63189.8 becomes 63189. Going through int32_t
    // keeps negative values in two's complement, so -1.0 is stored as 0xFFFF0000. The three words
    // start at 256 - 12 = 244 and fill the tag to its end.
    put(244, static_cast<uint32_t>(static_cast<int32_t>(X * 65536.0)));
    put(248, static_cast<uint32_t>(static_cast<int32_t>(Y * 65536.0)));
    put(252, static_cast<uint32_t>(static_cast<int32_t>(Z * 65536.0)));
    cmsUInt32Number n = 0;
    // A raw tag is stored byte for byte, including its type signature. Its 256 bytes are a
    // multiple of four, so no alignment padding is needed after the white point. Saving to a null
    // block only reports the size needed in n.
    if (cmsWriteRawTag(h, static_cast<cmsTagSignature>(0x6B767069u), tag, sizeof tag) &&
        cmsSaveProfileToMem(h, nullptr, &n) && n > 0) {
      block = static_cast<unsigned char*>(std::malloc(n));
      // The second save fills the block, with n passed in as its capacity.
      if (block && !cmsSaveProfileToMem(h, block, &n)) {
        std::free(block);
        block = nullptr;
      }
      if (block && size) *size = n;
    }
    cmsCloseProfile(h);
  }
  cmsDeleteContext(ctx);
  return block;
}

// Null means failure, and *size is then left unchanged. An empty file is a success: a non-null
// block with size 0.
unsigned char* tav_test_read_file(const char* path, size_t* size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char* block = nullptr;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long n = std::ftell(f);
    if (n >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      // malloc(0) may return null, which would look like a failure, so an empty file still gets
      // one byte.
      block = static_cast<unsigned char*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
      // A short read discards the block, so callers never see a partly filled one.
      if (block && std::fread(block, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
        std::free(block);
        block = nullptr;
      }
      if (block && size) *size = static_cast<size_t>(n);
    }
  }
  std::fclose(f);
  return block;
}

}  // extern "C"
