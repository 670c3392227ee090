// Pixmap layouts over one transform: every layout gives the pixels of the plain packed
// layout, bytes between channels stay untouched, and bad records are refused.
#include <gtest/gtest.h>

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

// Sample (px, c) of a layout described by per-channel byte offsets, a step and a row stride.
struct Layout {
  const char* label;
  int bits;
  int src_off[3];
  int src_step;
  int src_row;  // 0 = packed rows
  int dst_off[4];
  int dst_step;
  int dst_row;
  bool planar;  // offsets are plane numbers
  bool direct;  // a LittleCMS formatter describes it: 8-bit results are LittleCMS's 8-bit ones
};

TEST_F(PixmapTest, LayoutsGiveThePackedPixelsAndLeaveOtherBytesAlone) {
  const Layout layouts[] = {
      {"RGB8 to CMYK8 packed", 8, {0, 1, 2}, 3, 0, {0, 1, 2, 3}, 4, 0, false, true},
      {"RGBA8 to CMYKA8", 8, {0, 1, 2}, 4, 0, {0, 1, 2, 3}, 5, 0, false, true},
      {"ARGB8 to ACMYK8", 8, {1, 2, 3}, 4, 0, {1, 2, 3, 4}, 5, 0, false, true},
      {"BGR8 to KYMC8", 8, {2, 1, 0}, 3, 0, {3, 2, 1, 0}, 4, 0, false, true},
      {"BGRA8 to KYMCA8", 8, {2, 1, 0}, 4, 0, {3, 2, 1, 0}, 5, 0, false, true},
      {"ABGR8 to AKYMC8", 8, {3, 2, 1}, 4, 0, {4, 3, 2, 1}, 5, 0, false, true},
      {"padded rows 8", 8, {0, 1, 2}, 3, 3 * kW + 13, {0, 1, 2, 3}, 4, 4 * kW + 7, false, true},
      {"scattered channels 8", 8, {2, 0, 4}, 6, 0, {1, 3, 0, 5}, 7, 0, false, false},
      {"planar 8", 8, {0, 1, 2}, 1, 0, {0, 1, 2, 3}, 1, 0, true, true},
      {"RGB16 to CMYK16 packed", 16, {0, 2, 4}, 6, 0, {0, 2, 4, 6}, 8, 0, false, true},
      {"RGBA16 to ACMYK16", 16, {0, 2, 4}, 8, 0, {2, 4, 6, 8}, 10, 0, false, true},
      {"padded rows 16", 16, {0, 2, 4}, 6, 6 * kW + 10, {0, 2, 4, 6}, 8, 8 * kW + 2, false, true},
      {"planar 16", 16, {0, 1, 2}, 2, 0, {0, 1, 2, 3}, 2, 0, true, true},
      {"odd addresses 16", 16, {1, 3, 5}, 7, 0, {1, 3, 5, 7}, 9, 0, false, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.label);
    const int s = l.bits / 8;
    const int64_t srow = l.src_row ? l.src_row : l.planar ? kW * s : l.src_step * kW;
    const int64_t drow = l.dst_row ? l.dst_row : l.planar ? kW * s : l.dst_step * kW;
    const int64_t splane = srow * kH + 8, dplane = drow * kH + 6;
    std::vector<uint8_t> src(static_cast<size_t>(l.planar ? splane * 3 : srow * kH) + 16, 0xA5);
    std::vector<uint8_t> dst(static_cast<size_t>(l.planar ? dplane * 4 : drow * kH) + 16, 0x5A);
    auto at = [&](std::vector<uint8_t>& b, const int* off, int c, int step, int64_t row, int64_t plane, uint32_t px) {
      const uint32_t xx = px % kW, yy = px / kW;
      return b.data() + (l.planar ? off[c] * plane : off[c]) + yy * row + xx * static_cast<int64_t>(step);
    };
    for (uint32_t px = 0; px < kN; ++px)
      for (int c = 0; c < 3; ++c) {
        uint8_t* p = at(src, l.src_off, c, l.src_step, srow, splane, px);
        if (s == 1)
          *p = in8[px * 3 + c];
        else
          std::memcpy(p, &in16[px * 3 + c], 2);
      }
    const std::vector<uint8_t> dst_before = dst;
    kcsPixmap a = {}, b = {};
    a.channels = 3;
    b.channels = 4;
    for (int c = 0; c < 4; ++c) {
      if (c < 3) {
        a.chan[c] = at(src, l.src_off, c, l.src_step, srow, splane, 0);
        a.bits[c] = static_cast<uint16_t>(l.bits);
      }
      b.chan[c] = at(dst, l.dst_off, c, l.dst_step, drow, dplane, 0);
      b.bits[c] = static_cast<uint16_t>(l.bits);
    }
    a.pixelCount = b.pixelCount = kN;
    a.bytesPerPixel = static_cast<uint16_t>(l.src_step);
    b.bytesPerPixel = static_cast<uint16_t>(l.dst_step);
    a.rowBytes = static_cast<int32_t>(srow);
    b.rowBytes = static_cast<int32_t>(drow);
    a.width = b.width = kW;
    a.height = b.height = kH;
    ASSERT_EQ(match(&a, &b), kcsSuccess);
    std::vector<bool> written(dst.size(), false);
    int worst = 0;
    for (uint32_t px = 0; px < kN; ++px)
      for (int c = 0; c < 4; ++c) {
        uint8_t* p = at(dst, l.dst_off, c, l.dst_step, drow, dplane, px);
        for (int k = 0; k < s; ++k) written[p - dst.data() + k] = true;
        if (s == 1) {
          worst = std::max(worst, std::abs(*p - want8[px * 4 + c]));
        } else {
          uint16_t v;
          std::memcpy(&v, p, 2);
          EXPECT_EQ(v, want16[px * 4 + c]) << px << "," << c;
        }
      }
    EXPECT_LE(worst, l.direct ? 0 : 1);
    for (size_t i = 0; i < dst.size(); ++i)
      if (!written[i]) {
        ASSERT_EQ(dst[i], dst_before[i]) << "byte " << i << " changed";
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
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_LE(std::abs(buf[i] - want8[i]), 1) << i;

  // In place to a wider pixel: packed RGB8 at the start of a buffer that then holds CMYK8.
  std::vector<uint8_t> wide(kN * 4, 0);
  std::memcpy(wide.data(), in8.data(), in8.size());
  a = interleaved<kcsPixmap>(wide.data(), 3, 8, 0, kW, kH, kW * 3);
  b = interleaved<kcsPixmap>(wide.data(), 4, 8, 0, kW, kH, kW * 4);
  ASSERT_EQ(match(&a, &b), kcsSuccess);
  for (size_t i = 0; i < wide.size(); ++i) ASSERT_LE(std::abs(wide[i] - want8[i]), 1) << i;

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
      {"mixed depths", [](kcsPixmap& a, kcsPixmap&) { a.bits[1] = 16; }, kcsErrBadFormat},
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
