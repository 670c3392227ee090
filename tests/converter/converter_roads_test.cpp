// The conversion roads of converters over the real engine bundle: single colours and
// pixel-interleaved bitmaps convert as LittleCMS does on the same profiles, intent and flags
// (8 and 16 bits; widths around the 2048-pixel chunk; padded, negative and in-place strides,
// with rows that grow or shrink); the colour road, the simple bitmap road and the by-scanline
// road agree; the per-pixel gray tests and adjustments; gray preservation of neutral sources;
// pure black of text; and the size and stride checks of the bitmap operation.
#include <algorithm>
#include <cstring>

#include "conv_fixture.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_gray.h"

namespace cvt {
namespace {

// Bytes of 8- or 16-bit samples; 16-bit samples in host order.
std::vector<uint8_t> sample_bytes(size_t n, int bits, uint32_t seed) {
  const std::vector<uint16_t> v = cotest::samples(n, bits, seed);
  std::vector<uint8_t> out(n * (bits / 8));
  for (size_t i = 0; i < n; ++i) cotest::put(out.data() + i * (bits / 8), bits, v[i]);
  return out;
}
using cotest::get;

// Where the rows of a bitmap lie.
enum class Layout { tight, padded, negative, in_place, in_place_own_strides };
const char* name(Layout l) {
  switch (l) {
    case Layout::tight:
      return "tight";
    case Layout::padded:
      return "padded";
    case Layout::negative:
      return "negative strides";
    case Layout::in_place:
      return "in place, one stride";
    default:
      return "in place, a stride a side";
  }
}

// Converts the tight rows `in` (rows of in_row bytes) laid out as `l` and gives the destination
// back as tight rows of out_row bytes.  Out of place, the destination bytes outside its rows
// must stay as they were.
bool convert_laid_out(tav_converter* c, const std::vector<uint8_t>& in, int32_t w, int32_t h, int32_t in_row,
                      int32_t out_row, Layout l, std::vector<uint8_t>& out, int32_t* gray) {
  int32_t ss = in_row, ds = out_row;
  if (l == Layout::padded) ss += 5, ds += 11;
  if (l == Layout::negative) ss = -(in_row + 3), ds = -(out_row + 6);
  if (l == Layout::in_place) ss = ds = std::max(in_row, out_row) + 4;
  const bool in_place = l == Layout::in_place || l == Layout::in_place_own_strides;
  auto size = [&](int32_t s) { return size_t(std::abs(s)) * size_t(h); };
  // Row y of a bitmap of stride s: the rows of a negative stride go upwards from the last.
  auto at = [&](int32_t s, int32_t y) { return size_t(s > 0 ? int64_t(y) * s : int64_t(h - 1 - y) * -s); };
  std::vector<uint8_t> sbuf(std::max(size(ss), in_place ? size(ds) : 0), 0x5A), dbuf(in_place ? 0 : size(ds), 0xA5);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&sbuf[at(ss, y)], &in[size_t(y) * in_row], size_t(in_row));
  uint8_t* d = in_place ? sbuf.data() : dbuf.data();
  const bool ok = tav_convert_bitmap(c, sbuf.data() + at(ss, 0), in_place ? nullptr : d + at(ds, 0), ss, ds, nullptr, 0,
                                     0, w, h, gray);
  out.assign(size_t(out_row) * h, 0);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * out_row], d + at(ds, y), size_t(out_row));
  if (!in_place) {
    std::vector<uint8_t> rows(dbuf.size(), 0);
    for (int32_t y = 0; y < h; ++y) std::fill_n(rows.begin() + int64_t(at(ds, y)), out_row, 1);
    for (size_t i = 0; i < dbuf.size(); ++i)
      if (!rows[i] && dbuf[i] != 0xA5) {
        ADD_FAILURE() << "byte " << i << " outside the destination rows written";
        break;
      }
  }
  return ok;
}

// The first differing sample of two sample arrays, or -1.
int64_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bits) {
  const size_t step = size_t(bits / 8);
  for (size_t i = 0; i < a.size() && i < b.size(); i += step)
    if (get(&a[i], bits) != get(&b[i], bits)) return int64_t(i / step);
  return a.size() == b.size() ? -1 : int64_t(std::min(a.size(), b.size()) / step);
}

// LittleCMS's codes for single colours of `bits` (8 or 16) bits, as the engine converts
// colours: at 16 bits (8-bit codes widened by x 257), the results narrowed back to 8 bits by
// dropping their low 8 bits.  LittleCMS's own 8-bit bitmaps round instead, and its
// matrix-shaper transforms take an 8-bit fixed-point road: at 8 bits a colour and the same
// pixel of a bitmap may differ by a few codes.
std::vector<uint32_t> colour_oracle(const std::string& src, const std::string& dst, uint32_t intent,
                                    const std::vector<uint8_t>& px, size_t n, int in_chans, int out_chans, int bits) {
  cht::Lcms lc(cht::open_file(src), cht::open_file(dst), cotest::lcms_intent(intent), cotest::kLcmsFlags, 2, 2);
  EXPECT_NE(lc.t, nullptr);
  std::vector<uint16_t> in(n * in_chans), out(n * out_chans);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(get(&px[i * (bits / 8)], bits) * (bits == 8 ? 257 : 1));
  if (lc.t) cmsDoTransform(lc.t, in.data(), out.data(), cmsUInt32Number(n));
  std::vector<uint32_t> codes(out.begin(), out.end());
  if (bits == 8)
    for (uint32_t& v : codes) v >>= 8;
  return codes;
}

class RoadsTest : public ConvTest {
 protected:
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string adobe() const { return fixture(TAV_FIXTURE_ADOBE_RGB); }
  std::string gray() const { return fixture(TAV_FIXTURE_GRAY); }
  std::string dcmyk() const { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }

  // A pre-render converter of a family and object type at `bits` on both sides.
  bool pre(Held& h, tav_cticket* t, uint32_t family, int32_t bits, uint8_t gray_test, uint32_t obj = TAV_OBJECT_IMAGE) {
    h.t = t;
    return tav_converter_init_pre_render(t, obj, family, nullptr, bits, 0, 0, bits, gray_test, nullptr, &h.identical,
                                         &h.c);
  }
};

struct ProfileCase {
  const char* what;
  std::string src, dst;
  uint32_t family, intent;
  int in_chans, out_chans;
};

// Every pre-render converter, on the simple road (no gray test) and on the by-scanline road
// (gray test), gives LittleCMS's codes for single colours and bitmaps; the colour road, the
// simple road and the by-scanline road agree with one another pixel for pixel.
TEST_F(RoadsTest, ProfileConvertersConvertAsLittleCms) {
  const ProfileCase cases[] = {
      {"sRGB to default CMYK (pixels grow), perceptual", srgb(), dcmyk(), TAV_CSD_FAMILY_RGB, 0, 3, 4},
      {"default CMYK to sRGB (pixels shrink), relative", dcmyk(), srgb(), TAV_CSD_FAMILY_CMYK, 1, 4, 3},
      {"gray to sRGB (pixels treble), relative", gray(), srgb(), TAV_CSD_FAMILY_GRAY, 1, 1, 3},
      {"sRGB to Adobe RGB, perceptual", srgb(), adobe(), TAV_CSD_FAMILY_RGB, 0, 3, 3},
  };
  const int32_t widths[] = {1, 7, 2047, 2048, 2049, 4097};
  const Layout layouts[] = {Layout::tight, Layout::padded, Layout::negative, Layout::in_place,
                            Layout::in_place_own_strides};
  for (const ProfileCase& k : cases) {
    Profile& in = space(k.src, k.intent);
    Profile& render = space(k.dst);
    Spaces s{.render = render.csd()};
    (k.family == TAV_CSD_FAMILY_RGB ? s.rgb : k.family == TAV_CSD_FAMILY_CMYK ? s.cmyk : s.gray) = in.csd();
    tav_cticket* t = ticket(s);
    ASSERT_NE(t, nullptr);
    uint8_t detect = 0;
    float rgb_threshold = 0, cmy_threshold = 0;
    ASSERT_TRUE(tav_cticket_get_grayscale_detect_mode(t, &detect, &rgb_threshold, &cmy_threshold));
    const float threshold = k.out_chans == 3 ? rgb_threshold : cmy_threshold;
    for (int bits : {8, 16}) {
      SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(bits) + " bits");
      Held simple, scan;
      ASSERT_TRUE(pre(simple, t, k.family, bits, 0)) << message(t);
      ASSERT_TRUE(pre(scan, t, k.family, bits, 1)) << message(t);
      ASSERT_EQ(simple.c->pixseq_bitmap_conv, &tav_converter_pixseq_bitmap_simple);
      ASSERT_EQ(scan.c->pixseq_bitmap_conv, &tav_convert_pixseq_bitmap_by_scanline);
      const int bytes = bits / 8;
      cht::Lcms lc(cht::open_file(k.src), cht::open_file(k.dst), cotest::lcms_intent(k.intent), cotest::kLcmsFlags,
                   bytes, bytes);
      ASSERT_NE(lc.t, nullptr);

      // Single colours through the colour road of both converters, against the engine's colour
      // oracle; at 16 bits the same pixel as a one-pixel bitmap gives the same codes, and the
      // by-scanline road's gray result for it is the colour road's.
      const int n = 300;
      const std::vector<uint8_t> px = sample_bytes(size_t(n) * k.in_chans, bits, 11);
      const std::vector<uint32_t> want = colour_oracle(k.src, k.dst, k.intent, px, n, k.in_chans, k.out_chans, bits);
      std::vector<uint8_t> want_bitmap(size_t(n) * k.out_chans * bytes);
      cmsDoTransform(lc.t, px.data(), want_bitmap.data(), cmsUInt32Number(n));
      int bad = 0;
      for (int i = 0; i < n && bad < 3; ++i) {
        tbc_color col{}, a{}, b{};
        col.count = uint16_t(k.in_chans);
        col.bits = uint8_t(bits);
        for (int ch = 0; ch < k.in_chans; ++ch)
          col.v[1 + ch] = uint16_t(get(&px[(size_t(i) * k.in_chans + ch) * bytes], bits));
        int32_t colour_gray = 0, bitmap_gray = 0;
        ASSERT_TRUE(tav_convert_color(simple.c, &col, &a, nullptr)) << message(t);
        ASSERT_TRUE(tav_convert_color(scan.c, &col, &b, &colour_gray)) << message(t);
        uint8_t one[8];
        ASSERT_TRUE(tav_convert_bitmap(scan.c, const_cast<uint8_t*>(&px[size_t(i) * k.in_chans * bytes]), one,
                                       k.in_chans * bytes, k.out_chans * bytes, nullptr, 0, 0, 1, 1, &bitmap_gray));
        if (bits == 16) {
          EXPECT_EQ(colour_gray, bitmap_gray) << "colour " << i;
        }
        ASSERT_EQ(a.count, k.out_chans);
        ASSERT_EQ(a.bits, bits);
        for (int ch = 0; ch < k.out_chans; ++ch) {
          const uint32_t w = want[size_t(i) * k.out_chans + ch];
          const uint32_t wb = get(&want_bitmap[(size_t(i) * k.out_chans + ch) * bytes], bits);
          const uint32_t got = get(one + ch * bytes, bits);
          if (a.v[1 + ch] != w || b.v[1 + ch] != w || got != wb || (bits == 16 && got != a.v[1 + ch])) {
            ADD_FAILURE() << "colour " << i << " channel " << ch << ": " << a.v[1 + ch] << ", " << b.v[1 + ch]
                          << " (LittleCMS " << w << "), bitmap " << got << " (LittleCMS " << wb << ")";
            ++bad;
          }
        }
      }

      // Bitmaps in every layout through both roads.
      for (int32_t w : widths)
        for (int32_t h : {1, 3}) {
          const int32_t in_row = w * k.in_chans * bytes, out_row = w * k.out_chans * bytes;
          const std::vector<uint8_t> src = sample_bytes(size_t(w) * h * k.in_chans, bits, uint32_t(w + h));
          std::vector<uint8_t> expect(size_t(out_row) * h);
          cmsDoTransformLineStride(lc.t, src.data(), expect.data(), cmsUInt32Number(w), cmsUInt32Number(h),
                                   cmsUInt32Number(in_row), cmsUInt32Number(out_row), 0, 0);
          const int32_t gray_want = any_colour(expect, k.out_chans, bits, threshold) ? 2 : 1;
          for (Layout l : layouts) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + name(l));
            std::vector<uint8_t> a, b;
            int32_t g = 0;
            ASSERT_TRUE(convert_laid_out(simple.c, src, w, h, in_row, out_row, l, a, nullptr)) << message(t);
            ASSERT_TRUE(convert_laid_out(scan.c, src, w, h, in_row, out_row, l, b, &g)) << message(t);
            EXPECT_EQ(first_difference(a, expect, bits), -1) << "simple road";
            EXPECT_EQ(first_difference(b, expect, bits), -1) << "by-scanline road";
            EXPECT_EQ(g, gray_want);
          }
        }
    }
  }
}

// One pixel of a gray-test case: the samples, packed at `bits` from bit `offset` of the
// first byte (floats as they are).
struct GrayCase {
  int32_t format, bits;
  std::vector<double> s;  // colour samples then extra samples
  int32_t extra;
  float threshold;
  bool colour;
  int32_t offset = 0;
};

std::vector<uint8_t> pack(const std::vector<double>& s, int bits, int offset) {
  std::vector<uint8_t> p(4 * s.size() + 2, 0);
  int64_t pos = offset;
  for (double v : s) {
    if (bits == 32) {
      const float f = float(v);
      std::memcpy(&p[size_t(pos / 8)], &f, 4);
    } else if (bits > 8) {  // 16 bits, and the 12 of a depth never tested
      const uint16_t u = uint16_t(v);
      std::memcpy(&p[size_t(pos / 8)], &u, 2);
    } else if (bits == 8) {
      p[size_t(pos / 8)] = uint8_t(v);
    } else {
      p[size_t(pos / 8)] |= uint8_t(uint32_t(v) << (8 - bits - pos % 8));
    }
    pos += bits;
  }
  return p;
}

// The gray test of one pixel, interleaved and planar, against the rules written out: pairwise
// differences for RGB and CMY, inks for CMYK, a* and b* about the library's neutral Lab code
// (128, 0x8080, 128/255, and 8, 2, 1 below 8 bits), extras, thresholds on the code scale.
TEST(GrayDetection, OnePixelIsTestedByFormatDepthAndThreshold) {
  constexpr double kNeutral = 128.0 / 255.0;
  // clang-format off
  const GrayCase cases[] = {
      {1, 8, {200, 201, 199}, 0, 0.01f, false},  // T = trunc(0.01 x 255) = 2
      {1, 8, {200, 201, 199}, 0, 0.0f, true},
      {1, 8, {200, 202, 199}, 0, 0.01f, true},   // 202 - 199 = 3 > 2
      {3, 8, {9, 9, 9}, 0, 0.0f, false},
      {1, 16, {1000, 1000, 1001}, 0, 0.0f, true},
      {1, 16, {1000, 1000, 1001}, 0, 2.0f / 65535.0f, false},
      {1, 32, {0.25, 0.25, 0.2501}, 0, 0.0001f, false},
      {1, 32, {0.25, 0.25, 0.2502}, 0, 0.0001f, true},
      {1, 2, {1, 1, 1}, 0, 0.0f, false, 4},      // packed across a byte boundary
      {1, 2, {1, 2, 1}, 0, 0.0f, true, 4},
      {2, 8, {0, 0, 0, 255}, 0, 0.0f, false},    // black never counts
      {2, 8, {1, 0, 0, 255}, 0, 0.0f, true},
      {8, 8, {0, 0, 3, 0}, 0, 0.01f, true},      // CMY as CMYK tests as CMYK
      {2, 8, {0, 2, 0, 9}, 0, 0.01f, false},
      {2, 32, {0.0, 0.0, 1e-6, 1.0}, 0, 0.0f, true},
      {4, 8, {50, 128, 128}, 0, 0.0f, false},
      {4, 8, {50, 127, 128}, 0, 0.0f, true},     // the 127 of 7-bit halves is a colour
      {4, 16, {4000, 0x8080, 0x8080}, 0, 0.0f, false},
      {4, 16, {4000, 32767, 32768}, 0, 0.0f, true},
      {4, 16, {4000, 0x8080, 0x8081}, 0, 1.0f / 65535.0f, false},
      {4, 32, {0.5, kNeutral, kNeutral}, 0, 0.0f, false},
      {4, 32, {0.5, 0.5, 0.5}, 0, 0.0f, true},
      {4, 4, {3, 8, 8}, 0, 0.0f, false},
      {4, 4, {3, 7, 8}, 0, 0.0f, true},
      {4, 2, {3, 2, 2}, 0, 0.0f, false},
      {4, 1, {0, 1, 1}, 0, 0.0f, false},
      {0, 8, {77, 0}, 1, 1.0f, false},           // gray: only the extras count
      {0, 8, {77, 1}, 1, 1.0f, true},
      {6, 16, {9, 0, 0}, 2, 0.0f, false},
      {0, 32, {0.3, 1e-5}, 1, 0.0f, false},      // float extras count from 1.53e-5
      {0, 32, {0.3, 1e-4}, 1, 0.0f, true},
      {1, 8, {5, 5, 5, 0, 3}, 2, 1.0f, true},    // an extra after the colour samples
      {0, 4, {9, 0, 1}, 2, 0.0f, true, 4},
      {5, 8, {10, 200, 30}, 0, 0.0f, false},     // XYZ and other formats are never tested
      {7, 8, {10, 200, 30}, 0, 0.0f, false},
      {1, 12, {1, 2, 3}, 0, 0.0f, false},        // nor other depths
  };
  // clang-format on
  for (const GrayCase& k : cases) {
    SCOPED_TRACE("format " + std::to_string(k.format) + ", " + std::to_string(k.bits) + " bits, case " +
                 std::to_string(&k - cases));
    const std::vector<uint8_t> p = pack(k.s, k.bits, k.offset);
    for (int32_t start : {0, 1}) {  // a pixel already found colour stays colour
      int32_t r = start == 0 ? 0 : 2;
      tav_pixseq_pixel_gray_detect(p.data(), k.offset, k.extra, k.format, k.bits, &r, k.threshold);
      EXPECT_EQ(r, start == 1 ? 2 : k.colour ? 2 : 0);
    }
    // Planar: one plane a sample, each at its own bit offset.
    std::vector<std::vector<uint8_t>> planes;
    std::vector<const uint8_t*> ptrs;
    std::vector<int32_t> offsets;
    for (size_t j = 0; j < k.s.size(); ++j) {
      const int32_t o = k.bits < 8 ? int32_t(j * 2) % (8 - k.bits + 1) : 0;
      planes.push_back(pack({k.s[j]}, k.bits, o));
      offsets.push_back(o);
    }
    for (auto& pl : planes) ptrs.push_back(pl.data());
    int32_t r = 0;
    tav_planar_pixel_gray_detect(ptrs.data(), offsets.data(), k.extra, k.format, k.bits, &r, k.threshold);
    EXPECT_EQ(r, k.colour ? 2 : 0) << "planar";
  }
}

// The adjustment of one pixel to its nearest neutral; packed samples keep their neighbours.
TEST(GrayDetection, AdjustmentWritesTheNearestNeutral) {
  struct Case {
    int32_t format, bits, offset;
    std::vector<double> in, out;  // the samples of the bytes, neighbours included
  };
  constexpr double kNeutral = 128.0 / 255.0;
  const double mean = (0.0f + 0.1f + 0.2f + 0.4f) / 3.0f;
  // clang-format off
  const Case cases[] = {
      {1, 8, 0, {10, 20, 31}, {20, 20, 20}},
      {3, 16, 0, {1, 2, 65535}, {21846, 21846, 21846}},
      {1, 32, 0, {0.1, 0.2, 0.4}, {mean, mean, mean}},
      {2, 2, 0, {3, 2, 1, 3}, {0, 0, 0, 3}},
      {2, 2, 2, {3, 3, 2, 1, 3, 2, 1, 1}, {3, 0, 0, 0, 3, 2, 1, 1}},  // one pixel from bit 2
      {4, 4, 4, {15, 9, 1, 4, 15, 15}, {15, 9, 8, 8, 15, 15}},        // from bit 4: L 9, a 1, b 4
      {4, 1, 0, {1, 0, 0, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {4, 8, 0, {90, 3, 250}, {90, 128, 128}},
      {4, 16, 0, {9, 3, 250}, {9, 0x8080, 0x8080}},
      {4, 32, 0, {0.5, 0.1, 0.9}, {0.5, kNeutral, kNeutral}},
      {0, 8, 0, {33, 44}, {33, 44}},
      {6, 8, 0, {33, 44}, {33, 44}},
      {5, 8, 0, {1, 2, 3}, {1, 2, 3}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE("case " + std::to_string(&k - cases));
    std::vector<uint8_t> p = pack(k.in, k.bits, 0);
    tav_pixseq_pixel_gray_adj(p.data(), k.offset, k.format, k.bits);
    EXPECT_EQ(p, pack(k.out, k.bits, 0));
  }
}

// The size and stride checks of the bitmap operation, and a bitmap of no pixels.
TEST_F(RoadsTest, BitmapSizesAndStridesAreChecked) {
  Profile& in = space(srgb());
  Profile& render = space(dcmyk());
  tav_cticket* t = ticket({.rgb = in.csd(), .render = render.csd()});
  Held h;
  ASSERT_TRUE(pre(h, t, TAV_CSD_FAMILY_RGB, 8, 1)) << message(t);
  struct Case {
    const char* what;
    int32_t w, h, ss, ds;
    bool in_place, ok;
  };
  const Case cases[] = {
      {"negative width", -1, 1, 12, 16, false, false},
      {"negative height", 4, -1, 12, 16, false, false},
      {"source stride under a row", 4, 2, 11, 16, false, false},
      {"destination stride under a row", 4, 2, 12, 15, false, false},
      {"negative source stride under a row", 4, 2, -11, 16, false, false},
      {"in place, stride under the destination row", 4, 2, 12, 12, true, false},
      {"negative strides of whole rows", 4, 2, -12, -16, false, true},
      {"width 0", 0, 5, 0, 0, false, true},
      {"height 0", 5, 0, 0, 0, false, true},
      {"width 0 in place", 0, 3, 0, 0, true, true},
  };
  std::vector<uint8_t> buf(64, 0x40), dst(64, 0xA5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TER_error_clear(t->err);
    int32_t g = 7;
    uint8_t* s = buf.data() + (k.ss < 0 ? 12 : 0);
    uint8_t* d = k.in_place ? nullptr : dst.data() + (k.ds < 0 ? 16 : 0);
    EXPECT_EQ(tav_convert_bitmap(h.c, s, d, k.ss, k.ds, nullptr, 0, 0, k.w, k.h, &g), k.ok) << message(t);
    if (k.ok) {
      EXPECT_EQ(g, k.w * k.h == 0 ? 1 : 2);
    } else {
      EXPECT_EQ(t->err->result[0], 1u);
      EXPECT_EQ(t->err->result[1], 3u);
      EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xA5), 64) << "nothing written";
    }
  }
  // The gray result may be left out only without a gray test.
  TER_error_clear(t->err);
  EXPECT_FALSE(tav_convert_bitmap(h.c, buf.data(), dst.data(), 12, 16, nullptr, 0, 0, 4, 1, nullptr));
  EXPECT_EQ(message(t).rfind("Grayscale testing parameter should not be NULL", 0), 0u) << message(t);
}

// Gray preservation: a neutral source pixel comes out exactly neutral (the mean of the three
// channels LittleCMS gives it), every other pixel as LittleCMS gives it, on both roads and in
// place, through the chunks of a row; a neutral image is reported gray.
TEST_F(RoadsTest, GrayPreservationMakesNeutralSourcesNeutral) {
  const ProfileCase cases[] = {
      {"sRGB to Adobe RGB", srgb(), adobe(), TAV_CSD_FAMILY_RGB, 0, 3, 3},
      {"gray to sRGB (pixels treble in place)", gray(), srgb(), TAV_CSD_FAMILY_GRAY, 1, 1, 3},
  };
  for (const ProfileCase& k : cases) {
    Profile& in = space(k.src, k.intent);
    Profile& render = space(k.dst);
    Spaces s{.render = render.csd(), .gray_preserve = 1};
    (k.family == TAV_CSD_FAMILY_RGB ? s.rgb : s.gray) = in.csd();
    tav_cticket* t = ticket(s);
    ASSERT_NE(t, nullptr);
    for (int bits : {8, 16}) {
      SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(bits) + " bits");
      Held h;
      ASSERT_TRUE(pre(h, t, k.family, bits, 1)) << message(t);
      ASSERT_EQ(h.c->gray_preserve, 1);
      const int bytes = bits / 8;
      cht::Lcms lc(cht::open_file(k.src), cht::open_file(k.dst), cotest::lcms_intent(k.intent), cotest::kLcmsFlags,
                   bytes, bytes);
      ASSERT_NE(lc.t, nullptr);
      const int32_t w = 4097, rows = 3, in_row = w * k.in_chans * bytes, out_row = w * k.out_chans * bytes;
      for (bool all_neutral : {false, true}) {
        std::vector<uint8_t> src = sample_bytes(size_t(w) * rows * k.in_chans, bits, 5);
        const size_t pixels = size_t(w) * rows;
        std::vector<bool> neutral(pixels, k.in_chans == 1);
        if (k.in_chans == 3)
          for (size_t i = 0; i < pixels; ++i) {
            uint8_t* p = &src[i * 3 * bytes];
            if (all_neutral || i % 3 == 0) {
              std::memcpy(p + bytes, p, size_t(bytes));
              std::memcpy(p + 2 * bytes, p, size_t(bytes));
            }
            neutral[i] = get(p, bits) == get(p + bytes, bits) && get(p, bits) == get(p + 2 * bytes, bits);
          }
        std::vector<uint8_t> expect(size_t(out_row) * rows);
        cmsDoTransform(lc.t, src.data(), expect.data(), cmsUInt32Number(pixels));
        bool colour = false;
        for (size_t i = 0; i < pixels; ++i) {
          uint8_t* q = &expect[i * 3 * bytes];
          uint32_t v[3] = {get(q, bits), get(q + bytes, bits), get(q + 2 * bytes, bits)};
          if (neutral[i]) {
            const uint32_t m = (v[0] + v[1] + v[2]) / 3;
            for (int j = 0; j < 3; ++j) cotest::put(q + j * bytes, bits, m);
          } else {
            colour = colour || v[0] != v[1] || v[1] != v[2];
          }
        }
        for (Layout l : {Layout::tight, Layout::in_place, Layout::in_place_own_strides}) {
          SCOPED_TRACE(std::string(name(l)) + (all_neutral ? ", neutral image" : ""));
          std::vector<uint8_t> got;
          int32_t g = 0;
          ASSERT_TRUE(convert_laid_out(h.c, src, w, rows, in_row, out_row, l, got, &g)) << message(t);
          EXPECT_EQ(first_difference(got, expect, bits), -1);
          EXPECT_EQ(g, colour ? 2 : 1);
        }
        // The colour road on the first pixels, against the engine's colour oracle.
        std::vector<uint32_t> want = colour_oracle(k.src, k.dst, k.intent, src, 40, k.in_chans, 3, bits);
        for (size_t i = 0; i < 40; ++i)
          if (neutral[i]) std::fill_n(&want[i * 3], 3, (want[i * 3] + want[i * 3 + 1] + want[i * 3 + 2]) / 3);
        for (size_t i = 0; i < 40; ++i) {
          tbc_color col{}, out{};
          col.count = uint16_t(k.in_chans);
          col.bits = uint8_t(bits);
          for (int ch = 0; ch < k.in_chans; ++ch)
            col.v[1 + ch] = uint16_t(get(&src[(i * k.in_chans + ch) * bytes], bits));
          int32_t g = 0;
          ASSERT_TRUE(tav_convert_color(h.c, &col, &out, &g)) << message(t);
          for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.v[1 + ch], want[i * 3 + ch]) << i;
          if (neutral[i]) {
            EXPECT_EQ(g, 1) << i;
          }
        }
      }
    }
  }
}

// Gray preservation and pure black of text between sides of different depths, against the same
// conversion without them: with gray preservation an 8-bit neutral source pixel comes out as the
// 16-bit neutral of the mean of the plain conversion's channels, with pure black of text a
// 16-bit black text pixel as 8-bit CMYK black; every other pixel as the plain conversion gives
// it, through the chunks of a row, as bitmaps and as colours.
TEST_F(RoadsTest, GrayPreservationAndPureBlackAcrossDepths) {
  Profile& in = space(srgb());
  Profile& rgb_render = space(adobe());
  Profile& cmyk_render = space(dcmyk());
  const struct {
    const char* what;
    Spaces with, without;
    uint32_t obj;
    int in_bits, out_bits, out_chans;
  } cases[] = {
      {"gray preservation, 8 to 16 bits",
       {.rgb = in.csd(), .render = rgb_render.csd(), .gray_preserve = 1},
       {.rgb = in.csd(), .render = rgb_render.csd()},
       TAV_OBJECT_IMAGE,
       8,
       16,
       3},
      {"pure black of text, 16 to 8 bits",
       {.rgb = in.csd(), .render = cmyk_render.csd(), .pure_black_text = 1},
       {.rgb = in.csd(), .render = cmyk_render.csd()},
       TAV_OBJECT_TEXT,
       16,
       8,
       4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tav_cticket* t = ticket(k.with);
    tav_cticket* plain_t = ticket(k.without);
    ASSERT_TRUE(t && plain_t);
    Held h, plain;
    h.t = t, plain.t = plain_t;
    ASSERT_TRUE(tav_converter_init_pre_render(t, k.obj, TAV_CSD_FAMILY_RGB, nullptr, k.in_bits, 0, 0, k.out_bits, 1,
                                              nullptr, &h.identical, &h.c))
        << message(t);
    ASSERT_TRUE(tav_converter_init_pre_render(plain_t, k.obj, TAV_CSD_FAMILY_RGB, nullptr, k.in_bits, 0, 0, k.out_bits,
                                              1, nullptr, &plain.identical, &plain.c))
        << message(plain_t);
    const int ib = k.in_bits / 8, ob = k.out_bits / 8;
    const int32_t w = 4097, in_row = w * 3 * ib, out_row = w * k.out_chans * ob;
    // Every third pixel neutral (black for the text case), the others seeded.
    std::vector<uint8_t> src = sample_bytes(size_t(w) * 3, k.in_bits, 21);
    for (int32_t i = 0; i < w; i += 3)
      for (int j = 0; j < 3; ++j)
        cotest::put(&src[(size_t(i) * 3 + j) * ib], k.in_bits,
                    k.obj == TAV_OBJECT_TEXT ? 0 : get(&src[size_t(i) * 3 * ib], k.in_bits));
    std::vector<uint8_t> got, want;
    int32_t g = 0, plain_g = 0;
    ASSERT_TRUE(convert_laid_out(h.c, src, w, 1, in_row, out_row, Layout::tight, got, &g)) << message(t);
    ASSERT_TRUE(convert_laid_out(plain.c, src, w, 1, in_row, out_row, Layout::tight, want, &plain_g))
        << message(plain_t);
    const uint32_t max = k.out_bits == 8 ? 255 : 65535;
    for (int32_t i = 0; i < w; i += 3) {
      uint8_t* q = &want[size_t(i) * k.out_chans * ob];
      if (k.obj == TAV_OBJECT_TEXT) {
        for (int j = 0; j < 4; ++j) cotest::put(q + j * ob, k.out_bits, j == 3 ? max : 0);
      } else {
        uint32_t sum = 0;
        for (int j = 0; j < 3; ++j) sum += get(q + j * ob, k.out_bits);
        for (int j = 0; j < 3; ++j) cotest::put(q + j * ob, k.out_bits, sum / 3);
      }
    }
    EXPECT_EQ(first_difference(got, want, k.out_bits), -1);
    // The colour road on the first pixels, against the plain converter's colour road.
    for (int32_t i = 0; i < 30; ++i) {
      tbc_color col{}, a{}, b{};
      col.count = 3;
      col.bits = uint8_t(k.in_bits);
      for (int j = 0; j < 3; ++j) col.v[1 + j] = uint16_t(get(&src[(size_t(i) * 3 + j) * ib], k.in_bits));
      int32_t cg = 0;
      ASSERT_TRUE(tav_convert_color(h.c, &col, &a, &cg)) << message(t);
      ASSERT_TRUE(tav_convert_color(plain.c, &col, &b, &cg)) << message(plain_t);
      if (i % 3 == 0 && k.obj == TAV_OBJECT_TEXT) {
        for (int j = 0; j < 4; ++j) b.v[1 + j] = uint16_t(j == 3 ? max : 0);
      } else if (i % 3 == 0) {
        const uint32_t mean = (uint32_t{b.v[1]} + b.v[2] + b.v[3]) / 3;
        for (int j = 0; j < 3; ++j) b.v[1 + j] = uint16_t(mean);
      }
      for (int j = 0; j < k.out_chans; ++j) EXPECT_EQ(a.v[1 + j], b.v[1 + j]) << "colour " << i;
    }
  }
}

// Pure black of text: a black RGB text pixel is written as CMYK black without the colour
// transform, in bitmaps (also in place, where the pixels grow) and single colours; every other
// pixel converts as LittleCMS does.  A source format that has no pure black is converted,
// never failed.
TEST_F(RoadsTest, PureBlackTextIsKeptAndOtherFormatsAreNotPureBlack) {
  Profile& in = space(srgb());
  Profile& render = space(dcmyk());
  tav_cticket* t = ticket({.rgb = in.csd(), .render = render.csd(), .pure_black_text = 1});
  Held h;
  ASSERT_TRUE(pre(h, t, TAV_CSD_FAMILY_RGB, 8, 0, TAV_OBJECT_TEXT)) << message(t);
  ASSERT_NE(h.c->black_preserve_transform, nullptr);
  cht::Lcms lc(cht::open_file(srgb()), cht::open_file(dcmyk()), cotest::lcms_intent(0), cotest::kLcmsFlags, 1, 1);
  ASSERT_NE(lc.t, nullptr);
  const int32_t w = 4097, rows = 3;
  std::vector<uint8_t> src = sample_bytes(size_t(w) * rows * 3, 8, 9);
  for (size_t i = 0; i < size_t(w) * rows; i += 5) std::fill_n(&src[i * 3], 3, 0);
  std::vector<uint8_t> expect(size_t(w) * rows * 4);
  cmsDoTransform(lc.t, src.data(), expect.data(), cmsUInt32Number(w * rows));
  for (size_t i = 0; i < size_t(w) * rows; ++i)
    if (src[i * 3] == 0 && src[i * 3 + 1] == 0 && src[i * 3 + 2] == 0) {
      const uint8_t black[4] = {0, 0, 0, 255};
      std::memcpy(&expect[i * 4], black, 4);
    }
  for (Layout l : {Layout::tight, Layout::negative, Layout::in_place, Layout::in_place_own_strides}) {
    SCOPED_TRACE(name(l));
    std::vector<uint8_t> got;
    ASSERT_TRUE(convert_laid_out(h.c, src, w, rows, w * 3, w * 4, l, got, nullptr)) << message(t);
    EXPECT_EQ(first_difference(got, expect, 8), -1);
  }
  tbc_color k{}, out{};
  k.count = 3;
  k.bits = 8;
  ASSERT_TRUE(tav_convert_color(h.c, &k, &out, nullptr)) << message(t);
  EXPECT_EQ(out.count, 4);
  EXPECT_EQ(std::vector<int>(out.v + 1, out.v + 5), (std::vector<int>{0, 0, 0, 255}));

  // Lab text on the same ticket: its black is converted like any other colour.
  MemCsd& lab = analytical(TAV_AN_CS_LAB);
  tav_cticket* lt = ticket({.rgb = lab.csd(), .render = render.csd(), .pure_black_text = 1});
  tav_cticket* plain = ticket({.rgb = lab.csd(), .render = render.csd()});
  Held lh, ph;
  ASSERT_TRUE(pre(lh, lt, TAV_CSD_FAMILY_RGB, 8, 0, TAV_OBJECT_TEXT)) << message(lt);
  ASSERT_TRUE(pre(ph, plain, TAV_CSD_FAMILY_RGB, 8, 0, TAV_OBJECT_TEXT)) << message(plain);
  ASSERT_EQ(lh.c->src_format, int32_t(TAV_CS_FORMAT_LAB));
  ASSERT_NE(lh.c->black_preserve_transform, nullptr);
  tbc_color lab_black{}, a{}, b{};
  lab_black.count = 3;
  lab_black.bits = 8;
  lab_black.v[2] = lab_black.v[3] = 128;
  ASSERT_TRUE(tav_convert_color(lh.c, &lab_black, &a, nullptr)) << message(lt);
  ASSERT_TRUE(tav_convert_color(ph.c, &lab_black, &b, nullptr)) << message(plain);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  uint8_t px[3] = {0, 128, 128}, qa[4], qb[4];
  ASSERT_TRUE(tav_convert_bitmap(lh.c, px, qa, 3, 4, nullptr, 0, 0, 1, 1, nullptr)) << message(lt);
  ASSERT_TRUE(tav_convert_bitmap(ph.c, px, qb, 3, 4, nullptr, 0, 0, 1, 1, nullptr)) << message(plain);
  EXPECT_EQ(std::memcmp(qa, qb, 4), 0);
  EXPECT_NE(std::vector<int>(qa, qa + 4), (std::vector<int>{0, 0, 0, 255})) << "converted, not written as black";
}

// A converter whose only step is the gamma adjustment (the RGB input space is the render space)
// tests its bitmaps as its colours: each pixel on the codes that the adjustment writes (the
// colour word's codes, which every bitmap road writes too) against the RGB threshold 0.125, a
// pairwise difference above 31 codes being colour (the CMY threshold's 63 would call the
// pixels 32 to 63 codes apart gray).  Interleaved in every layout, in place with a stride a side
// (rows one at a time) and planar, with the pixel last in the second row after mid gray.
TEST_F(RoadsTest, GammaAloneTestsBitmapsAsColours) {
  MemCsd& in = analytical(TAV_AN_CS_SRGB);
  MemCsd& render = analytical(TAV_AN_CS_SRGB);
  tav_cticket* t = ticket({.rgb = in.csd(), .render = render.csd(), .render_bits = 8});
  ASSERT_TRUE(tav_cticket_set_grayscale_detect_mode(t, 1, 0.125f, 0.25f));
  ASSERT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 0, 2.0f, 2.0f, 2.0f, 2.0f));
  Held h;
  ASSERT_TRUE(pre(h, t, TAV_CSD_FAMILY_RGB, 8, 1)) << message(t);
  ASSERT_NE(h.c, nullptr);
  ASSERT_EQ(h.c->base_transform, nullptr) << "the gamma adjustment alone";
  ASSERT_NE(h.c->gamma_step, nullptr);

  const struct {
    const char* what;
    uint8_t px[3];
    int32_t want;
  } cases[] = {
      {"gray", {128, 128, 128}, 1},
      {"white", {255, 255, 255}, 1},
      {"near gray, 31 codes apart once adjusted", {90, 126, 90}, 1},
      {"near gray, 32 codes apart once adjusted", {90, 127, 90}, 2},
      {"40 codes apart in the source, 19 once adjusted", {40, 80, 40}, 1},
      {"25 codes apart in the source, 47 once adjusted", {230, 255, 230}, 2},
      {"colour, 36 codes apart once adjusted", {0, 96, 0}, 2},
      {"colour beyond both thresholds", {60, 200, 60}, 2},
  };
  constexpr int32_t w = 3, rows = 2, row = w * 3;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tbc_color c_in{}, c_out{};
    c_in.count = 3;
    c_in.bits = 8;
    for (int j = 0; j < 3; ++j) c_in.v[1 + j] = k.px[j];
    int32_t g = 0;
    ASSERT_TRUE(tav_convert_color(h.c, &c_in, &c_out, &g)) << message(t);
    EXPECT_EQ(g, k.want) << "colour";
    std::vector<uint8_t> codes(3);
    for (int j = 0; j < 3; ++j) codes[size_t(j)] = uint8_t(c_out.v[1 + j]);
    EXPECT_EQ(any_colour(codes, 3, 8, 0.125f) ? 2 : 1, k.want) << "the rule on the adjusted codes";

    // Mid gray everywhere but the last pixel of the second row.
    std::vector<uint8_t> bitmap(size_t(row * rows), 128);
    std::memcpy(&bitmap[bitmap.size() - 3], k.px, 3);
    for (Layout l : {Layout::tight, Layout::padded, Layout::negative, Layout::in_place}) {
      SCOPED_TRACE(name(l));
      std::vector<uint8_t> out;
      g = 0;
      ASSERT_TRUE(convert_laid_out(h.c, bitmap, w, rows, row, row, l, out, &g)) << message(t);
      EXPECT_EQ(g, k.want) << "interleaved";
      EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), codes);
    }
    {
      SCOPED_TRACE("in place, destination rows further apart");
      std::vector<uint8_t> one(size_t(row + 3 + row), 0);
      std::memcpy(one.data(), bitmap.data(), bitmap.size());
      g = 0;
      ASSERT_TRUE(tav_convert_bitmap(h.c, one.data(), nullptr, row, row + 3, nullptr, 0, 0, w, rows, &g)) << message(t);
      EXPECT_EQ(g, k.want) << "interleaved";
      EXPECT_EQ(std::vector<uint8_t>(one.end() - 3, one.end()), codes);
    }
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(in_place ? "planar, in place" : "planar");
      std::vector<uint8_t> planes[3], dst[3];
      uint8_t *sp[3], *dp[3];
      const int32_t steps[3] = {8, 8, 8};
      for (int j = 0; j < 3; ++j) {
        planes[j].assign(size_t(w * rows), 128);
        planes[j].back() = k.px[j];
        dst[j].assign(size_t(w * rows), 0);
        sp[j] = planes[j].data();
        dp[j] = dst[j].data();
      }
      g = 0;
      ASSERT_TRUE(
          tav_convert_bitmap_planar(h.c, sp, in_place ? nullptr : dp, w, w, steps, steps, nullptr, 0, 0, w, rows, &g))
          << message(t);
      EXPECT_EQ(g, k.want) << "planar";
      for (int j = 0; j < 3; ++j) EXPECT_EQ((in_place ? planes : dst)[j].back(), codes[size_t(j)]) << "plane " << j;
    }
  }
}

}  // namespace
}  // namespace cvt
