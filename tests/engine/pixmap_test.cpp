// Pixmap layouts: every layout gives exactly the pixels of packed samples, bytes between
// channels stay untouched, in-place conversions work, and bad records are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "oracle.h"

using namespace kvt;

namespace {

constexpr uint32_t kW = 37, kH = 5, kN = kW * kH;

class PixmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e.xform(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, &x), kcsSuccess);
    in8 = samples8(3, kN, 7);
    in16 = samples16(3, kN, 7);
    cmsHTRANSFORM t8 = oracle(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, TYPE_RGB_8, TYPE_CMYK_8);
    cmsHTRANSFORM t16 = oracle(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, TYPE_RGB_16, TYPE_CMYK_16);
    want8.resize(kN * 4);
    want16.resize(kN * 4);
    cmsDoTransform(t8, in8.data(), want8.data(), kN);
    cmsDoTransform(t16, in16.data(), want16.data(), kN);
    cmsDeleteTransform(t8);
    cmsDeleteTransform(t16);
  }
  void TearDown() override { e.a().KCS_DisposeXform(e.ctx(), x); }
  kcsStatus match(kcsPixmap* s, kcsPixmap* d) { return e.a().KCS_MatchPixmap(e.ctx(), x, s, d, nullptr, 0); }

  Engine e;
  unsigned char* x = nullptr;
  std::vector<uint8_t> in8, want8;
  std::vector<uint16_t> in16, want16;
};

// How one side's samples lie in memory.
struct Layout {
  const char* label;
  int before = 0;          // extra samples before the channels in each pixel
  int after = 0;           // extra samples after them
  bool reversed = false;   // channels in reverse order
  bool scattered = false;  // channels in a rotated order with gaps between them
  bool planar = false;     // one plane per channel
  int row_pad = 0;         // bytes after each row
  bool odd = false;        // every sample at an odd address (16-bit samples unaligned)
  bool bottom_up = false;  // rows walked upwards (negative row stride)
};

const Layout kLayouts[] = {
    {"packed"},
    {"padded rows", 0, 0, false, false, false, 13},
    {"extra after", 0, 1},
    {"extras before", 2, 0},
    {"reversed", 0, 0, true},
    {"reversed with extras after", 0, 1, true},
    {"reversed with an extra before", 1, 0, true},
    {"scattered", 0, 0, false, true},
    {"planar", 0, 0, false, false, true},
    {"planar, padded rows", 0, 0, false, false, true, 6},
    {"odd addresses", 0, 0, false, false, false, 0, true},
    {"bottom-up rows", 0, 1, false, false, false, 5, false, true},
};

// A buffer laid out as a Layout, for n channels of `bits` over kW x kH pixels.
struct Placed {
  std::vector<uint8_t> buf;
  std::vector<int64_t> first;  // byte offset of channel c of pixel (0, 0)
  int64_t step = 0, row = 0;
  int size = 0;
  uint8_t* at(int c, uint32_t px) { return buf.data() + first[c] + (px / kW) * row + (px % kW) * step; }
  template <class R>
  R record(int n) {
    R r;
    std::memset(&r, 0, sizeof r);
    r.channels = static_cast<uint16_t>(n);
    for (int c = 0; c < n; ++c) {
      r.chan[c] = buf.data() + first[c];
      r.bits[c] = static_cast<uint16_t>(size * 8);
    }
    r.pixelCount = kN;
    r.bytesPerPixel = static_cast<uint16_t>(step);
    r.rowBytes = static_cast<int32_t>(row);
    r.width = kW;
    r.height = kH;
    return r;
  }
};

Placed place(const Layout& l, int n, int bits, uint8_t fill) {
  Placed p;
  p.size = bits / 8;
  const int s = p.size;
  const int lead = l.odd ? 1 : 0;
  p.first.resize(n);
  int64_t plane = 0;
  if (l.planar) {
    p.step = s;
    p.row = int64_t{kW} * s + l.row_pad;
    plane = p.row * kH + 8;
    for (int c = 0; c < n; ++c) p.first[c] = lead + c * plane;
  } else if (l.scattered) {
    // Channels in a rotated order (c at place c + 1), one sample apart, in a step of 2n + 1.
    p.step = (2 * n + 1) * s;
    p.row = p.step * kW + l.row_pad;
    for (int c = 0; c < n; ++c) p.first[c] = lead + 2 * ((c + 1) % n) * s;
  } else {
    p.step = (l.before + n + l.after) * s + (l.odd ? 2 : 0);
    p.row = p.step * kW + l.row_pad;
    for (int c = 0; c < n; ++c) p.first[c] = lead + (l.before + (l.reversed ? n - 1 - c : c)) * s;
  }
  const int64_t total = l.planar ? plane * n + lead : p.row * kH + lead;
  p.buf.assign(static_cast<size_t>(total) + 16, fill);
  if (l.bottom_up) {
    // Row 0 is the last one in memory.
    for (int64_t& f : p.first) f += (kH - 1) * p.row;
    p.row = -p.row;
  }
  return p;
}

struct LayoutChain {
  const char* label;
  std::string src, dst, sim;
  unsigned hints;
  unsigned rendering;
  int n_in, n_out;
  cmsUInt32Number pt_in, pt_out;
};

std::string colord(const char* name) {
  const std::string p = std::string("/usr/share/color/icc/colord/") + name;
  EXPECT_TRUE(std::filesystem::exists(p)) << p << " (colord-data) is missing";
  return p;
}

cmsUInt32Number packed_format(cmsUInt32Number pt, int n, int bits) {
  return COLORSPACE_SH(pt) | CHANNELS_SH(n) | BYTES_SH(bits / 8);
}

// Every layout, at every pair of depths, gives exactly the pixels of LittleCMS's own
// transform over packed samples on the same chain: on matrix chains, whose 8-bit
// transforms LittleCMS evaluates its own way, as on LUT chains, and through simulations.
// Bytes that are not channel samples stay as they were.
TEST(PixmapLayouts, EveryLayoutGivesThePackedResult) {
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  ASSERT_NE(cmyk, nullptr) << "default_cmyk.icc (libgs-common) is missing";
  const std::string eci = colord("ECI-RGBv2.icc"), beta = colord("BetaRGB.icc");
  const std::string lut = written_profiles().cmyk_lut;
  const LayoutChain chains[] = {
      {"matrix: ECI-RGBv2 to BetaRGB", eci, beta, "", 0, 1, 3, 3, PT_RGB, PT_RGB},
      {"matrix, proofing default_cmyk, BPC", eci, beta, cmyk, 0x500, 1, 3, 3, PT_RGB, PT_RGB},
      {"LUT: sRGB to CMYK LUT", lcms_srgb_path(), lut, "", 0x500, 1, 3, 4, PT_RGB, PT_CMYK},
      {"LUT, proofing default_cmyk", lcms_srgb_path(), lut, cmyk, 0x500, 3, 3, 4, PT_RGB, PT_CMYK},
  };
  const int depths[][2] = {{8, 8}, {16, 16}, {8, 16}, {16, 8}};
  Engine e;
  for (const LayoutChain& ch : chains) {
    unsigned char* x = nullptr;
    ASSERT_EQ(e.xform(ch.src, ch.dst, ch.sim, ch.hints, static_cast<unsigned short>(ch.rendering), &x), kcsSuccess)
        << ch.label;
    for (const auto& dp : depths) {
      const int sb = dp[0], db = dp[1];
      // Mixed depths only on the LUT chain: they take the same code path everywhere.
      if (sb != db && ch.n_out != 4) continue;
      cmsHTRANSFORM t = oracle(ch.src, ch.dst, ch.sim, ch.hints, ch.rendering, packed_format(ch.pt_in, ch.n_in, sb),
                               packed_format(ch.pt_out, ch.n_out, db));
      ASSERT_NE(t, nullptr);
      const std::vector<uint16_t> in16 = samples16(ch.n_in, kN, 11);
      const std::vector<uint8_t> in8 = samples8(ch.n_in, kN, 11);
      const void* in = sb == 8 ? static_cast<const void*>(in8.data()) : in16.data();
      std::vector<uint8_t> want(kN * ch.n_out * db / 8);
      cmsDoTransform(t, in, want.data(), kN);
      cmsDeleteTransform(t);
      // Each layout at both ends, and each against packed samples at the other end.
      for (const Layout& ls : kLayouts)
        for (const Layout& ld : kLayouts) {
          if (&ls != &ld && &ls != &kLayouts[0] && &ld != &kLayouts[0]) continue;
          if ((ls.odd && sb == 8) || (ld.odd && db == 8)) continue;
          SCOPED_TRACE(std::string(ch.label) + ", " + std::to_string(sb) + " to " + std::to_string(db) + " bits, " +
                       ls.label + " to " + ld.label);
          Placed a = place(ls, ch.n_in, sb, 0xA5), b = place(ld, ch.n_out, db, 0x5A);
          for (uint32_t px = 0; px < kN; ++px)
            for (int c = 0; c < ch.n_in; ++c)
              std::memcpy(a.at(c, px), static_cast<const uint8_t*>(in) + (px * ch.n_in + c) * a.size, a.size);
          const std::vector<uint8_t> dst_before = b.buf;
          kcsPixmap ra = a.record<kcsPixmap>(ch.n_in), rb = b.record<kcsPixmap>(ch.n_out);
          ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &ra, &rb, nullptr, 0), kcsSuccess);
          std::vector<bool> written(b.buf.size(), false);
          int wrong = 0;
          for (uint32_t px = 0; px < kN; ++px)
            for (int c = 0; c < ch.n_out; ++c) {
              uint8_t* q = b.at(c, px);
              for (int k = 0; k < b.size; ++k) written[q - b.buf.data() + k] = true;
              wrong += std::memcmp(q, want.data() + (px * ch.n_out + c) * b.size, b.size) != 0;
            }
          EXPECT_EQ(wrong, 0) << "samples differ from the packed result";
          for (size_t i = 0; i < b.buf.size(); ++i) {
            if (!written[i]) {
              ASSERT_EQ(b.buf[i], dst_before[i]) << "byte " << i << " changed";
            }
          }
        }
    }
    EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
  }
}

// The library writes half-scale XYZ at its white as three largest codes: a source pixel of
// three 0xFFFF codes is the source's white W (round(W x 32768) a channel), for colours and
// for pixmaps in every layout, and the caller's source stays as it was. One or two largest
// codes are read as they are. Sources: the XYZ image with a D50 and with a patched D65 white
// in its record, and a plain XYZ profile, whose white is the PCS white D50.
TEST(XyzSourceWhite, ThreeLargestCodesAreTheSourceWhite) {
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  ASSERT_NE(cmyk, nullptr) << "default_cmyk.icc (libgs-common) is missing";
  ASSERT_NE(srgb, nullptr) << "the sRGB fixture (icc-profiles-free) is missing";
  auto write = [](const std::string& name, const void* bytes, size_t n) {
    const std::string p = temp_dir() + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_TRUE(f && std::fwrite(bytes, 1, n, f) == n && std::fclose(f) == 0) << p;
    return p;
  };
  auto image = [&write](const std::string& name, double X, double Y, double Z) {
    size_t n = 0;
    unsigned char* b = tav_test_make_xyz_private_image(X, Y, Z, &n);
    EXPECT_NE(b, nullptr);
    const std::string p = write(name, b, n);
    std::free(b);
    return p;
  };
  cmsHPROFILE plain = cmsCreateXYZProfile();
  cmsUInt32Number plain_size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(plain, nullptr, &plain_size));
  std::vector<unsigned char> plain_bytes(plain_size);
  ASSERT_TRUE(cmsSaveProfileToMem(plain, plain_bytes.data(), &plain_size));
  cmsCloseProfile(plain);
  struct Source {
    const char* label;
    std::string path;
    uint16_t white[3];
    bool lcms_exact;  // LittleCMS's XYZ identity on the same codes is the oracle
  } sources[] = {
      {"XYZ image, D50", image("snap_d50.icc", 0.9642, 1.0, 0.8249), {}, true},
      {"XYZ image, D65", image("snap_d65.icc", 0.9505, 1.0, 1.089), {}, false},
      {"plain XYZ profile",
       write("snap_plain.icc", plain_bytes.data(), plain_bytes.size()),
       {half_scale(cmsD50_XYZ()->X), half_scale(cmsD50_XYZ()->Y), half_scale(cmsD50_XYZ()->Z)},
       true},
  };
  image_white(0.9642, 1.0, 0.8249, sources[0].white);
  image_white(0.9505, 1.0, 1.089, sources[1].white);
  struct Target {
    std::string path;
    int n;
    cmsUInt32Number pt;
  } targets[] = {{srgb, 3, PT_RGB}, {cmyk, 4, PT_CMYK}};

  Engine e;
  for (const Source& src : sources) {
    // Three largest codes in every ninth pixel (so in every row), beside their neighbours.
    std::vector<uint16_t> in = samples16(3, kN, 5);
    const uint16_t edge[][3] = {{65535, 65535, 65535}, {src.white[0], src.white[1], src.white[2]},
                                {65535, 32768, 24576}, {32768, 65535, 65535},
                                {65535, 65535, 4096},  {65534, 65535, 65535}};
    for (size_t i = 0; i < std::size(edge); ++i) std::copy(edge[i], edge[i] + 3, &in[3 * i]);
    for (uint32_t px = 9; px < kN; px += 9) std::fill_n(&in[3 * px], 3, 65535);
    const std::vector<uint16_t> read = with_white(in, src.white);
    for (const Target& dst : targets) {
      unsigned char* x = nullptr;
      ASSERT_EQ(e.xform(src.path, dst.path, "", 0, 3, &x), kcsSuccess) << src.label;
      for (int db : {16, 8}) {
        SCOPED_TRACE(std::string(src.label) + " to " + dst.path + " at " + std::to_string(db) + " bits");
        // The reference: packed codes with the white written out, which contain no three largest codes.
        const size_t out_bytes = size_t{kN} * dst.n * db / 8;
        std::vector<uint8_t> want(out_bytes);
        kcsPixmap ra = interleaved<kcsPixmap>(const_cast<uint16_t*>(read.data()), 3, 16, 0, kW, kH, kW * 6);
        kcsPixmap rb = interleaved<kcsPixmap>(want.data(), dst.n, db, 0, kW, kH, kW * dst.n * db / 8);
        ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &ra, &rb, nullptr, 0), kcsSuccess);
        if (src.lcms_exact) {
          cmsHTRANSFORM t = oracle(src.path, dst.path, "", 0, 3, TYPE_XYZ_16, packed_format(dst.pt, dst.n, db));
          ASSERT_NE(t, nullptr);
          std::vector<uint8_t> lc(out_bytes);
          cmsDoTransform(t, read.data(), lc.data(), kN);
          cmsDeleteTransform(t);
          EXPECT_EQ(want, lc) << "the reference is not LittleCMS's";
        }
        if (db == 16) {
          // Colours, in both record sizes, the 10-code record matched in place.
          std::vector<kcsColor16> c4(kN);
          std::vector<kcsExColor16> c10(kN), c10x(kN);
          for (uint32_t i = 0; i < kN; ++i) {
            std::copy_n(&in[3 * i], 3, c4[i].ch);
            std::copy_n(&in[3 * i], 3, c10[i].ch);
            std::copy_n(&in[3 * i], 3, c10x[i].ch);
          }
          ASSERT_EQ(e.a().KCS_MatchColors(e.ctx(), x, c4.data(), c4.data(), kN), kcsSuccess);
          ASSERT_EQ(e.a().KCS_MatchColorsExt(e.ctx(), x, c10.data(), c10.data(), kN), kcsSuccess);
          ASSERT_EQ(e.a().KCS_MatchExColors(e.ctx(), x, 1, c10x.data(), 1, c10x.data(), kN), kcsSuccess);
          int wrong = 0;
          for (uint32_t i = 0; i < kN; ++i)
            for (int c = 0; c < dst.n; ++c) {
              uint16_t w;
              std::memcpy(&w, &want[(i * dst.n + c) * 2], 2);
              wrong += (c4[i].ch[c] != w) + (c10[i].ch[c] != w) + (c10x[i].ch[c] != w);
            }
          EXPECT_EQ(wrong, 0) << "colours differ from the reference";
        }
        // Every source layout (the packed one included) into packed samples; every other one
        // through the 10-channel record.
        for (const Layout& ls : kLayouts) {
          SCOPED_TRACE(ls.label);
          Placed a = place(ls, 3, 16, 0xA5);
          for (uint32_t px = 0; px < kN; ++px)
            for (int c = 0; c < 3; ++c) std::memcpy(a.at(c, px), &in[px * 3 + c], 2);
          const std::vector<uint8_t> src_before = a.buf;
          std::vector<uint8_t> got(out_bytes);
          const int32_t row = static_cast<int32_t>(kW * dst.n * db / 8);
          if ((&ls - kLayouts) & 1) {
            kcsExPixmap sa = a.record<kcsExPixmap>(3),
                        sb = interleaved<kcsExPixmap>(got.data(), dst.n, db, 0, kW, kH, row);
            ASSERT_EQ(e.a().KCS_MatchPixmapExt(e.ctx(), x, &sa, &sb, nullptr, 0), kcsSuccess);
          } else {
            kcsPixmap sa = a.record<kcsPixmap>(3), sb = interleaved<kcsPixmap>(got.data(), dst.n, db, 0, kW, kH, row);
            ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &sa, &sb, nullptr, 0), kcsSuccess);
          }
          EXPECT_EQ(got, want);
          EXPECT_EQ(a.buf, src_before) << "the source was written";
        }
      }
      // In place, packed XYZ16 becoming RGB16 in the same bytes.
      if (dst.n == 3) {
        std::vector<uint16_t> buf = in, want16(3 * kN);
        kcsPixmap ra = interleaved<kcsPixmap>(const_cast<uint16_t*>(read.data()), 3, 16, 0, kW, kH, kW * 6);
        kcsPixmap rb = interleaved<kcsPixmap>(want16.data(), 3, 16, 0, kW, kH, kW * 6);
        ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &ra, &rb, nullptr, 0), kcsSuccess);
        ra = interleaved<kcsPixmap>(buf.data(), 3, 16, 0, kW, kH, kW * 6);
        ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &ra, &ra, nullptr, 0), kcsSuccess);
        EXPECT_EQ(buf, want16) << src.label << " in place";
      }
      EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
    }
  }
}

TEST_F(PixmapTest, InPlaceNegativeStrideAndSingleRun) {
  // In place at equal pixel size: RGBX8 becomes CMYK8 in the same bytes.
  std::vector<uint8_t> buf(kN * 4);
  for (uint32_t i = 0; i < kN; ++i) {
    std::memcpy(&buf[i * 4], &in8[i * 3], 3);
    buf[i * 4 + 3] = 0x77;
  }
  kcsPixmap a = interleaved<kcsPixmap>(buf.data(), 3, 8, 1, kW, kH, kW * 4);
  kcsPixmap b = interleaved<kcsPixmap>(buf.data(), 4, 8, 0, kW, kH, kW * 4);
  ASSERT_EQ(match(&a, &b), kcsSuccess);
  EXPECT_EQ(buf, want8);

  // In place to a wider pixel: packed RGB8 at the start of a buffer that then holds CMYK8.
  std::vector<uint8_t> wide(kN * 4, 0);
  std::memcpy(wide.data(), in8.data(), in8.size());
  a = interleaved<kcsPixmap>(wide.data(), 3, 8, 0, kW, kH, kW * 3);
  b = interleaved<kcsPixmap>(wide.data(), 4, 8, 0, kW, kH, kW * 4);
  ASSERT_EQ(match(&a, &b), kcsSuccess);
  EXPECT_EQ(wide, want8);

  // Rows walked upwards with a negative stride (16 bits), and one run without geometry.
  std::vector<uint16_t> out(kN * 4, 0);
  a = interleaved<kcsPixmap>(in16.data() + (kH - 1) * kW * 3, 3, 16, 0, kW, kH, -static_cast<int32_t>(kW * 6));
  b = interleaved<kcsPixmap>(out.data() + (kH - 1) * kW * 4, 4, 16, 0, kW, kH, -static_cast<int32_t>(kW * 8));
  ASSERT_EQ(match(&a, &b), kcsSuccess);
  EXPECT_EQ(out, want16);
  std::fill(out.begin(), out.end(), 0);
  a = interleaved<kcsPixmap>(in16.data(), 3, 16, 0, 0, 0, 0);
  b = interleaved<kcsPixmap>(out.data(), 4, 16, 0, 0, 0, 0);
  a.pixelCount = b.pixelCount = kN;
  ASSERT_EQ(match(&a, &b), kcsSuccess);
  EXPECT_EQ(out, want16);
}

// One row converted in place to a narrower pixel, its two row strides different: negative (a
// bottom-up bitmap converted a scanline at a time, each side's stride its own row size) or
// positive with the target's the larger (the rows of a wider final target, converted first to
// a narrower stage).  The row stride of a single row decides nothing, so the chunks go
// forwards, and every pixel is LittleCMS's on packed samples.  Several chunks of the gathered
// walk, the last one partial.
TEST(PixmapInPlace, OneRowToANarrowerPixelWithEitherStrideSign) {
  const std::string gray = tav_test_fixture_path(TAV_FIXTURE_GRAY);
  const struct Case {
    const char* label;
    std::string src, dst;
    int n_in, n_out, bits;
    cmsUInt32Number in_fmt, out_fmt;
    uint32_t width;
  } cases[] = {
      {"CMYK 16 to sRGB 16", written_profiles().cmyk_lut, lcms_srgb_path(), 4, 3, 16, TYPE_CMYK_16, TYPE_RGB_16, 2578},
      {"sRGB 8 to gray 8", lcms_srgb_path(), gray, 3, 1, 8, TYPE_RGB_8, TYPE_GRAY_8, 1000},
  };
  Engine e;
  for (const Case& k : cases) {
    unsigned char* x = nullptr;
    ASSERT_EQ(e.xform(k.src, k.dst, "", 0x500, 1, &x), kcsSuccess) << k.label;
    const int size = k.bits / 8;
    const size_t in_bytes = size_t{k.width} * k.n_in * size;
    std::vector<uint8_t> in(in_bytes);
    if (size == 2) {
      const std::vector<uint16_t> v = samples16(k.n_in, k.width, 11);
      std::memcpy(in.data(), v.data(), in_bytes);
    } else {
      in = samples8(k.n_in, k.width, 11);
    }
    std::vector<uint8_t> want(size_t{k.width} * k.n_out * size);
    cmsHTRANSFORM t = oracle(k.src, k.dst, "", 0x500, 1, k.in_fmt, k.out_fmt);
    ASSERT_NE(t, nullptr);
    cmsDoTransform(t, in.data(), want.data(), k.width);
    cmsDeleteTransform(t);
    const int32_t in_row = static_cast<int32_t>(in_bytes), out_row = static_cast<int32_t>(want.size());
    for (const bool up : {true, false}) {
      SCOPED_TRACE(std::string(k.label) + (up ? ", negative strides" : ", positive strides"));
      std::vector<uint8_t> buf = in;
      kcsPixmap a = interleaved<kcsPixmap>(buf.data(), k.n_in, k.bits, 0, k.width, 1, up ? -in_row : in_row);
      kcsPixmap b = interleaved<kcsPixmap>(buf.data(), k.n_out, k.bits, 0, k.width, 1, up ? -out_row : 2 * in_row);
      ASSERT_EQ(e.a().KCS_MatchPixmap(e.ctx(), x, &a, &b, nullptr, 0), kcsSuccess);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
    }
    EXPECT_EQ(e.a().KCS_DisposeXform(e.ctx(), x), kcsSuccess);
  }
}

TEST_F(PixmapTest, RecordsThatDoNotFitAreRefused) {
  std::vector<uint8_t> out(kN * 4);
  const kcsPixmap good_a = interleaved<kcsPixmap>(in8.data(), 3, 8, 0, kW, kH, kW * 3);
  const kcsPixmap good_b = interleaved<kcsPixmap>(out.data(), 4, 8, 0, kW, kH, kW * 4);
  struct Case {
    const char* label;
    void (*edit)(kcsPixmap& a, kcsPixmap& b);
    kcsStatus want;
  } cases[] = {
      {"geometry disagrees with the count", [](kcsPixmap& a, kcsPixmap&) { a.pixelCount += 1; }, kcsErrBadParameter},
      {"width without height", [](kcsPixmap& a, kcsPixmap&) { a.height = 0; }, kcsErrBadParameter},
      {"destination geometry differs", [](kcsPixmap&, kcsPixmap& b) { b.width = 1; }, kcsErrBadParameter},
      {"source channel count",
       [](kcsPixmap& a, kcsPixmap&) {
         a.channels = 4;
         a.chan[3] = a.chan[2];
         a.bits[3] = 8;
       },
       kcsErrBadFormat},
      {"destination channel count", [](kcsPixmap&, kcsPixmap& b) { b.channels = 3; }, kcsErrBadFormat},
      {"channels of one side at two depths", [](kcsPixmap& a, kcsPixmap&) { a.bits[1] = 16; }, kcsErrBadFormat},
      {"unsupported depth",
       [](kcsPixmap&, kcsPixmap& b) {
         for (auto& v : b.bits) v = 32;
       },
       kcsErrBadFormat},
      {"missing channel pointer", [](kcsPixmap& a, kcsPixmap&) { a.chan[1] = nullptr; }, kcsErrBadParameter},
  };
  for (const Case& c : cases) {
    kcsPixmap a = good_a, b = good_b;
    c.edit(a, b);
    EXPECT_EQ(match(&a, &b), c.want) << c.label;
  }
  kcsPixmap a = good_a, b = good_b;
  EXPECT_EQ(match(nullptr, &b), kcsErrBadParameter);
  a.pixelCount = b.pixelCount = 0;
  a.width = b.width = 0;
  a.chan[0] = nullptr;  // nothing is read for an empty pixmap
  EXPECT_EQ(match(&a, &b), kcsSuccess);
  kcsExPixmap ea = {}, eb = {};
  ea.channels = 3;
  EXPECT_EQ(e.a().KCS_MatchPixmapExt(e.ctx(), x, &ea, &eb, nullptr, 0), kcsSuccess) << "empty";
}

}  // namespace
