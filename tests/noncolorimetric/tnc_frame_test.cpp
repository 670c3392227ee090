// The frame: walk direction in place, row strides, packed read-modify-write, planar
// addressing, empty rectangles and offsets beyond 32 bits.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "packed_samples.h"
#include "tnc_test_util.h"

namespace {

using namespace tnctest;

TEST(TncFrame, InPlaceWideningWalksBackwards) {
  // GRAY 8 to RGBA 8 in place: rows of 4 gray bytes padded to 16, each becomes 4 RGBA pixels.
  const int w = 4, h = 3;
  std::vector<uint8_t> buf(16 * h), want(16 * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      buf[r * 16 + x] = static_cast<uint8_t>(10 * r + x);
      for (int c = 0; c < 3; ++c) want[r * 16 + 4 * x + c] = static_cast<uint8_t>(10 * r + x);
      want[r * 16 + 4 * x + 3] = 255;
    }
  Pix{.ac = TNC_AC_ADD, .fc = TNC_FC_GRAY_TO_3, .srb = 16, .drb = 16}.run(buf.data(), nullptr, w, h);
  EXPECT_EQ(buf, want);

  // 16 to float in place over 8-bit-per-row data: wider samples, same walk rule.
  std::vector<uint8_t> wide(4 * 300);
  for (int i = 0; i < 300; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 200);
    std::memcpy(&wide[2 * i], &v, 2);
  }
  Pix{.sd = D16, .dd = DF}.run(wide.data(), nullptr, 300);
  for (int i = 0; i < 300; ++i) {
    float f;
    std::memcpy(&f, &wide[4 * i], 4);
    ASSERT_EQ(f, static_cast<float>(i * 200) / 65535.0f) << i;
  }

  // 1-bit gray to 4-bit gray in place, over more than one chunk.
  const int n = 600;
  std::vector<uint8_t> bits((n * 4 + 7) / 8, 0);
  for (int i = 0; i < n; ++i)
    if (i % 3 == 0) tavtest::put_sample(bits.data(), i, 1, 1);
  std::vector<uint8_t> bytes(n);
  std::copy(bits.begin(), bits.begin() + (n + 7) / 8, bytes.begin());
  Pix{.sd = D1, .dd = D4}.run(bits.data(), nullptr, n);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(tavtest::get_sample(bits.data(), int64_t(i) * 4, 4), i % 3 == 0 ? 15u : 0u) << i;
  // The same samples to 8 bits in place.
  Pix{.sd = D1, .dd = D8}.run(bytes.data(), nullptr, n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(bytes[i], i % 3 == 0 ? 255 : 0) << i;
  // 2-bit rows starting at bit 6 of their first byte, to 8 bits: the start moves per row.
  const uint8_t two[2][3] = {{0x03, 0x6C, 0xFF}, {0x02, 0x1B, 0x00}};  // samples 3,1,2,3,0 / 2,0,1,2,3
  uint8_t eight[2][5];
  Pix{.sd = D2, .soff = 6, .srb = 3, .drb = 5}.run(two, eight, 5, 2);
  EXPECT_EQ((std::vector<uint8_t>(eight[0], eight[0] + 5)), (std::vector<uint8_t>{255, 85, 170, 255, 0}));
  EXPECT_EQ((std::vector<uint8_t>(eight[1], eight[1] + 5)), (std::vector<uint8_t>{170, 0, 85, 170, 255}));
}

TEST(TncFrame, BottomUpInPlaceWideningWalksBackwards) {
  // Gray to RGB in place over a bottom-up bitmap: row 0 is the last row in memory and the
  // stride is negative. The last pixel of the last row then lies below the target's
  // first byte, yet each row's target still covers its own unread source.
  const int w = 300, h = 3;
  std::vector<uint8_t> buf(900 * h), want(900 * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const int row = (h - 1 - r) * 900;
      buf[row + x] = static_cast<uint8_t>(r * 7 + x);
      for (int c = 0; c < 3; ++c) want[row + 3 * x + c] = static_cast<uint8_t>(r * 7 + x);
    }
  Pix{.fc = TNC_FC_GRAY_TO_3, .srb = -900, .drb = -900}.run(buf.data() + 900 * (h - 1), nullptr, w, h);
  EXPECT_EQ(buf, want);

  // The same for planes: gray to RGB with the target step twice the source step.
  std::vector<uint8_t> plane(600 * h), planes_want(600 * h);
  std::vector<uint8_t> g(600 * h), b(600 * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      plane[(h - 1 - r) * 600 + x] = static_cast<uint8_t>(r + 3 * x);
      planes_want[(h - 1 - r) * 600 + 2 * x] = static_cast<uint8_t>(r + 3 * x);
    }
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) planes_want[(h - 1 - r) * 600 + 2 * x + 1] = plane[(h - 1 - r) * 600 + 2 * x + 1];
  uint8_t* sp[5] = {plane.data() + 600 * (h - 1), g.data() + 600 * (h - 1), b.data() + 600 * (h - 1)};
  Pla{.fc = TNC_FC_GRAY_TO_3, .srb = -600, .drb = -600, .sstep = 8, .dstep = 16}.run(sp, nullptr, w, h);
  EXPECT_EQ(plane, planes_want);
}

TEST(TncFrame, PackedSamplesRunOnAcrossBytesAtAnyBitOffset) {
  // 1-bit to 2-bit at target bit offset 5: the second sample fills bit 7 of the first byte
  // and bit 0 of the next; the bits around the samples keep their values.
  const uint8_t one = 0xD6;  // 1, 1, 0, 1, 0, 1, 1
  uint8_t two[3] = {0x5A, 0x5A, 0x5A};
  Pix{.sd = D1, .dd = D2, .doff = 5}.run(&one, two, 7);
  EXPECT_EQ((std::vector<uint8_t>(two, two + 3)), (std::vector<uint8_t>{0x5F, 0x99, 0xFA}));
  // Read back from the same bit offset, and as a plane with that offset and step.
  uint8_t eight[7];
  Pix{.sd = D2, .soff = 5}.run(two, eight, 7);
  EXPECT_EQ((std::vector<uint8_t>(eight, eight + 7)), (std::vector<uint8_t>{255, 255, 0, 255, 0, 255, 255}));
  uint8_t back[3] = {0x5A, 0x5A, 0x5A};
  uint8_t *sp[5] = {eight}, *dp[5] = {back};
  Pla p{.dd = D2, .sstep = 8, .dstep = 2};
  p.doffs[0] = 5;
  p.run(sp, dp, 7);
  EXPECT_EQ((std::vector<uint8_t>(back, back + 3)), (std::vector<uint8_t>{0x5F, 0x99, 0xFA}));
}

TEST(TncFrame, NarrowingInPlaceWalksForwardsAndKeepsTheRestOfEachRow) {
  std::vector<uint8_t> buf = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3,   // row 0, then 3 bytes of padding
                              90, 91, 92, 93, 94, 95, 96, 97, 4, 5, 6};  // row 1
  const float heavy_green[3] = {0.0f, 1.0f, 0.0f};
  Pix{.ac = TNC_AC_DROP, .fc = TNC_FC_RGB_TO_GRAY, .srb = 11, .drb = 11, .weights = heavy_green}.run(buf.data(),
                                                                                                     nullptr, 2, 2);
  EXPECT_EQ(buf,
            (std::vector<uint8_t>{20, 60, 30, 40, 50, 60, 70, 80, 1, 2, 3, 91, 95, 92, 93, 94, 95, 96, 97, 4, 5, 6}));
  // RGBA to CMYK with the alpha dropped, in place: equal pixel sizes walk forwards.
  std::vector<uint8_t> px = {0, 0, 0, 9, 255, 255, 255, 9};
  Pix{.ac = TNC_AC_DROP, .fc = TNC_FC_RGB_TO_CMYK}.run(px.data(), nullptr, 2);
  EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 0}));
}

TEST(TncFrame, StridePaddingAndForeignBitsAreKept) {
  // 8-bit gray to 4-bit gray at bit offset 4, width 3, two rows of 3 bytes.
  std::vector<uint8_t> src = {0xF0, 0x10, 0xA0, 0xEE, 0x30, 0x40, 0x50, 0xEE};
  std::vector<uint8_t> dst = {0xC3, 0x55, 0x77, 0xC3, 0x55, 0x77};
  Pix{.dd = D4, .doff = 4, .srb = 4, .drb = 3}.run(src.data(), dst.data(), 3, 2);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xCF, 0x1A, 0x77, 0xC3, 0x45, 0x77}));
  EXPECT_EQ(src[3], 0xEE);
  // A 4-bit target at offset 0 keeps the other half of its byte.
  const uint8_t g = 0x90;
  uint8_t b = 0x0C;
  Pix{.dd = D4}.run(&g, &b, 1);
  EXPECT_EQ(b, 0x9C);
}

TEST(TncFrame, PlanarAddressingAndInPlaceWidening) {
  // GRAYA planes to RGB with the alpha dropped: the alpha plane is never touched.
  uint8_t gray[3] = {1, 2, 3}, r[3], g[3], bl[3];
  uint8_t* sp[5] = {gray, nullptr, nullptr, nullptr, nullptr};
  uint8_t* dp[5] = {r, g, bl, nullptr, nullptr};
  Pla{.ac = TNC_AC_DROP, .fc = TNC_FC_GRAY_TO_3}.run(sp, dp, 3);
  EXPECT_EQ((std::vector<uint8_t>(bl, bl + 3)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<uint8_t>(g, g + 3)), (std::vector<uint8_t>{1, 2, 3}));

  // In place with a wider target step (8 to 16 bits per sample step): walks backwards.
  for (int b : {0, 6}) {
    std::vector<uint8_t> plane(2 * 300), sep(2 * 300);
    for (int i = 0; i < 300; ++i) plane[i] = static_cast<uint8_t>(i * 7);
    uint8_t* p[5] = {plane.data(), nullptr, nullptr, nullptr, nullptr};
    uint8_t* s[5] = {sep.data(), nullptr, nullptr, nullptr, nullptr};
    const std::vector<uint8_t> orig = plane;
    uint8_t* o[5] = {const_cast<uint8_t*>(orig.data()), nullptr, nullptr, nullptr, nullptr};
    const int dd = b == 6 ? D16 : D8;
    Pla{.dd = dd, .sstep = 8, .dstep = 16}.run(o, s, 300);
    Pla{.dd = dd, .sstep = 8, .dstep = 16}.run(p, nullptr, 300);
    // Bytes between 8-bit samples of the in-place target keep what they held.
    for (int i = 0; i < 300; ++i)
      for (int k = 0; k < (dd == D16 ? 2 : 1); ++k) ASSERT_EQ(plane[2 * i + k], sep[2 * i + k]) << dd << " " << i;
  }

  // Packed planes: 1-bit gray plane to a 2-bit plane at offset 2, step 4 bits.
  const uint8_t one = 0xA0;  // 1, 0, 1
  uint8_t two[2] = {0xFF, 0xFF};
  uint8_t *p1[5] = {const_cast<uint8_t*>(&one)}, *p2[5] = {two};
  Pla q{.sd = D1, .dd = D2, .sstep = 1, .dstep = 4};
  q.doffs[0] = 2;
  q.run(p1, p2, 3);
  EXPECT_EQ(two[0], 0xFC);  // 3 at bit 2, 0 at bit 6

  EXPECT_EQ(two[1], 0xFF);
}

TEST(TncFrame, EmptyRectanglesTouchNothing) {
  // Null buffers, records and planes: any access would fault.
  for (int i = 0; i < 14336; i += 7)
    for (int wh : {0, 1}) {
      tnc_pixseq_lut[i](nullptr, nullptr, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, nullptr, nullptr, wh ? 5 : 0, wh ? 0 : 5);
      tnc_planar_lut[i](nullptr, nullptr, 0, 0, nullptr, nullptr, 8, 8, 3, 3, 0, 0, 0, 0, nullptr, nullptr, wh ? 5 : 0,
                        wh ? 0 : 5);
    }
}

TEST(TncFrame, RowOffsetsBeyondThirtyTwoBits) {
  // Three rows 1.5 GiB apart: the last row starts 3 GiB in. Only the rows' first pages are
  // touched; the reservation is never backed.
  const int64_t rb = int64_t(3) << 29;
  const size_t size = static_cast<size_t>(3 * rb);
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) GTEST_SKIP() << "no address space for the test";
  uint8_t* base = static_cast<uint8_t*>(m);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 8; ++x) base[r * rb + x] = static_cast<uint8_t>(r * 8 + x);
  // In place 8 to 16 bits: wider target, the walk is backwards from the last row.
  Pix{.dd = D16, .srb = static_cast<int32_t>(rb), .drb = static_cast<int32_t>(rb)}.run(base, nullptr, 8, 3);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 8; ++x) {
      uint16_t v;
      std::memcpy(&v, base + r * rb + 2 * x, 2);
      EXPECT_EQ(v, (r * 8 + x) * 257) << r << "," << x;
    }
  munmap(m, size);
}

}  // namespace
