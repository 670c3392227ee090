// A seeded sweep through tav_convert_bitmap: for each converter set-up, many calls with
// pseudo-random widths (around the 2048-pixel chunk too), heights, depths where the set-up
// allows them, padded and negative strides, in place with one stride or a stride a side, and
// sub-byte pixels that start inside a byte.  Each call's whole destination memory (rows and
// padding), its answer and its gray result fold into one checksum per set-up, compared with the
// checksums the same sweep gave before the conversion roads were reshaped; any change in what
// the roads write, where they write it or what they answer shows here.
//
// To record the checksums anew (after a deliberate change of behaviour), run the test with
// TAV_SWEEP_PRINT=1: it prints each set-up's checksum.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "conv_fixture.h"

namespace cvt {
namespace {

// A small seeded generator (xorshift64*), the same on every machine.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  int32_t below(int32_t n) { return int32_t(next() % uint64_t(n)); }
};

// FNV-1a over bytes and values.
struct Fold {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  }
  void value(int64_t v) { bytes(reinterpret_cast<const uint8_t*>(&v), sizeof v); }
};

// One call: the source bytes are seeded, the destination memory is filled with a seeded byte;
// the layout picks strides and in place.  Folds the destination memory, the answer and the
// gray result.
bool sweep_call(tav_converter* c, Rng& r, Fold& f) {
  const int32_t widths[] = {1, 2, 3, 7, 64, 2047, 2048, 2049};
  const int32_t w = r.below(3) == 0 ? 1 + r.below(2600) : widths[r.below(8)];
  const int32_t h = 1 + r.below(4);
  const int64_t src_bits = int64_t{c->src_chans + c->src_extra_chans} * c->src_bits;
  const int64_t dst_bits = int64_t{c->dst_chans + c->dst_extra_chans} * c->dst_bits;
  const int32_t in_row = int32_t((src_bits * w + 7) / 8), out_row = int32_t((dst_bits * w + 7) / 8);
  const int layout = r.below(6);  // tight, padded, negative, in place one stride, a stride a side, negative in place
  int32_t ss = in_row, ds = out_row;
  if (layout == 1) ss += 1 + r.below(9), ds += 1 + r.below(13);
  if (layout == 2) ss = -(in_row + r.below(5)), ds = -(out_row + r.below(7));
  if (layout == 3) ss = ds = std::max(in_row, out_row) + r.below(3);
  if (layout == 4) ss += r.below(4), ds += r.below(4);
  if (layout == 5) ss = ds = -(std::max(in_row, out_row) + r.below(3));
  const bool in_place = layout >= 3;
  auto span = [&](int32_t s) { return size_t(std::abs(s)) * size_t(h); };
  // Row 0 of a negative stride is the last in memory.
  auto first = [&](int32_t s) { return s > 0 ? size_t(0) : size_t(int64_t(h - 1) * -s); };
  const size_t sbytes = in_place ? std::max(span(ss), span(ds)) : span(ss);
  std::vector<uint8_t> sbuf(sbytes), dbuf(in_place ? 0 : span(ds), uint8_t(r.next()));
  for (uint8_t& b : sbuf) b = uint8_t(r.next() >> 24);
  // Some neutral pixels for the gray tests: every third pixel of 8-bit RGB repeats its first sample.
  if (c->src_bits == 8 && c->src_chans == 3 && !c->src_alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; x += 3) {
        uint8_t* p = &sbuf[first(ss) + int64_t(y) * ss + size_t(x) * 3];
        p[1] = p[2] = p[0];
      }
  int32_t gray = -1;
  uint8_t* src = sbuf.data() + first(ss);
  uint8_t* dst = in_place ? (r.below(2) ? nullptr : src) : dbuf.data() + first(ds);
  const bool ok = tav_convert_bitmap(c, src, dst, ss, ds, nullptr, 0, 0, w, h, &gray);
  f.value(w), f.value(h), f.value(layout), f.value(ok), f.value(gray);
  f.bytes(sbuf.data(), sbuf.size());
  f.bytes(dbuf.data(), dbuf.size());
  return ok;
}

class SweepTest : public ConvTest {
 protected:
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string adobe() const { return fixture(TAV_FIXTURE_ADOBE_RGB); }
  std::string gray() const { return fixture(TAV_FIXTURE_GRAY); }
  std::string dcmyk() const { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }
};

// A converter set-up: builds the converter for a depth pair drawn from the sweep.
struct SweepCase {
  const char* what;
  uint64_t checksum;  // recorded from the roads as they were
  std::function<bool(Held&, Rng&)> make;
};

TEST_F(SweepTest, SeededBitmapCallsWriteWhatTheyWroteBefore) {
  const RoadTickets road = road_tickets();
  MemCsd &lab = road.lab, &an_srgb = road.an_srgb, &dev_rgb = road.dev_rgb, &dev_cmyk = road.dev_cmyk,
         &dev_gray = road.dev_gray, &dev_bgr = road.dev_bgr;
  tav_cticket *to_cmyk = road.to_cmyk, *to_rgb = road.to_rgb, *gamma = road.gamma, *mono = road.mono,
              *black = road.black, *lab_t = road.lab_t, *an_t = road.an_t, *misc = road.misc;
  ASSERT_FALSE(HasFailure());
  for (tav_cticket* t : {to_cmyk, to_rgb, gamma, mono, black, lab_t, an_t, misc}) ASSERT_NE(t, nullptr);

  auto pre = [](Held& h, tav_cticket* t, uint32_t obj, uint32_t family, int32_t sb, uint8_t alpha, int32_t db,
                uint8_t gray_test) {
    h.t = t;
    return tav_converter_init_pre_render(t, obj, family, nullptr, sb, alpha, 0, db, gray_test, nullptr, &h.identical,
                                         &h.c);
  };
  auto misc_conv = [&](Held& h, CsdPointer* s, int32_t sb, uint8_t sa, uint8_t sp, CsdPointer* d, int32_t db,
                       uint8_t da, uint8_t gray_test) {
    h.t = misc;
    return tav_converter_init_misc(misc, TAV_OBJECT_IMAGE, s, sb, sa, sp, d, db, da, 0, gray_test, nullptr,
                                   &h.identical, &h.c);
  };
  auto depth = [](Rng& r, std::initializer_list<int32_t> l) { return l.begin()[r.below(int32_t(l.size()))]; };
  // Each set-up draws its values one statement at a time, from the last argument to the first
  // (the order the checksums were recorded in): the order in which a compiler evaluates the
  // arguments of one call is its own.
  const SweepCase setups[] = {
      {"sRGB to CMYK through the engine, simple and by scanline", 0xb42871527c45f6d8ull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, to_cmyk, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb, 0, db, gray_test);
       }},
      {"sRGB with alpha to CMYK", 0xc687dbdddc7a1cf6ull,
       [&](Held& h, Rng& r) {
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, to_cmyk, TAV_OBJECT_GRAPHICS, TAV_CSD_FAMILY_RGB, sb, 1, db, 0);
       }},
      {"CMYK to CMYK, pixels shrink and grow by depth", 0x58d071d61d6504beull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, to_cmyk, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_CMYK, sb, 0, db, gray_test);
       }},
      {"gray to RGB with gray preservation, pixels grow", 0xfefe9ffea1871c14ull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, to_rgb, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_GRAY, sb, 0, db, gray_test);
       }},
      {"RGB to RGB with gray preservation and gray test", 0x4a81a4f9753d5e5bull,
       [&](Held& h, Rng& r) {
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, to_rgb, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb, 0, db, 1);
       }},
      {"RGB gamma adjustment then the engine", 0x9b2996d4e96b0691ull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16});
         const uint8_t alpha = uint8_t(r.below(2));
         const int32_t sb = depth(r, {8, 16});
         const uint32_t obj = uint32_t(depth(r, {TAV_OBJECT_TEXT, TAV_OBJECT_LINE}));
         return pre(h, gamma, obj, TAV_CSD_FAMILY_RGB, sb, alpha, db, gray_test);
       }},
      {"RGB to gray through an RGB stage", 0x3609490a65c688d9ull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, mono, TAV_OBJECT_LINE, TAV_CSD_FAMILY_RGB, sb, 0, db, gray_test);
       }},
      {"pure black of text", 0x33a1e33e401372bcull,
       [&](Held& h, Rng& r) {
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16});
         return pre(h, black, TAV_OBJECT_TEXT, TAV_CSD_FAMILY_RGB, sb, 0, db, 0);
       }},
      // recorded anew when the engine began to compensate the black point from the Lab side's
      // zero black to the printer's, as LittleCMS does with its own Lab profile
      {"analytical Lab to CMYK", 0x781f20b1248f0489ull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16}), sb = depth(r, {8, 16, 32});
         return pre(h, lab_t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb, 0, db, gray_test);
       }},
      // Re-recorded once the analytical kernels walked bottom-up bitmaps converted in place to a
      // wider pixel backwards (three calls of the sweep wrote over samples still to be read).
      {"analytical sRGB with gamma and gray test, every depth", 0xe498e00c2a8c027dull,
       [&](Held& h, Rng& r) {
         const uint8_t gray_test = uint8_t(r.below(2));
         const int32_t db = depth(r, {1, 2, 4, 8, 16, 32});
         const uint8_t alpha = uint8_t(r.below(2));
         const int32_t sb = depth(r, {1, 2, 4, 8, 16, 32});
         return pre(h, an_t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, sb, alpha, db, gray_test);
       }},
      {"device spaces at every depth, alpha and premultiplied", 0x8283440e3b0f5262ull,
       [&](Held& h, Rng& r) {
         CsdPointer* spaces[] = {dev_rgb.csd(), dev_cmyk.csd(), dev_gray.csd(), dev_bgr.csd()};
         const uint8_t sa = uint8_t(r.below(2));
         const uint8_t gray_test = uint8_t(r.below(2)), da = uint8_t(r.below(2));
         const int32_t db = depth(r, {1, 2, 4, 8, 16, 32});
         CsdPointer* d = spaces[r.below(4)];
         const uint8_t sp = uint8_t(sa && r.below(2));
         const int32_t sb = depth(r, {1, 2, 4, 8, 16, 32});
         CsdPointer* s = spaces[r.below(4)];
         return misc_conv(h, s, sb, sa, sp, d, db, da, gray_test);
       }},
      {"analytical to device and back", 0x960dd14d22c9c1eaull,
       [&](Held& h, Rng& r) {
         const bool forward = r.below(2);
         CsdPointer* a = forward ? an_srgb.csd() : dev_cmyk.csd();
         CsdPointer* b = forward ? dev_cmyk.csd() : lab.csd();
         const uint8_t gray_test = uint8_t(r.below(2)), da = uint8_t(r.below(2));
         const int32_t db = depth(r, {8, 16, 32});
         const uint8_t sa = uint8_t(r.below(2));
         const int32_t sb = depth(r, {4, 8, 16, 32});
         return misc_conv(h, a, sb, sa, 0, b, db, da, gray_test);
       }},
  };
  const bool print = std::getenv("TAV_SWEEP_PRINT") != nullptr;
  for (const SweepCase& s : setups) {
    SCOPED_TRACE(s.what);
    Fold seed;
    seed.bytes(reinterpret_cast<const uint8_t*>(s.what), std::strlen(s.what));
    Rng r(seed.h);
    Fold f;
    int made_count = 0, ok_count = 0;
    for (int converter = 0; converter < 6; ++converter) {
      Held h;
      const bool made = s.make(h, r);
      f.value(made);
      if (!made || !h.c) continue;
      ++made_count;
      for (int call = 0; call < 12; ++call) ok_count += sweep_call(h.c, r, f);
    }
    // Most converters are made and most calls succeed: a sweep of failures would check little.
    EXPECT_GE(made_count, 3);  // equal spaces and depths make no converter
    EXPECT_GE(ok_count, made_count * 12 * 3 / 4);
    if (print)
      std::printf("      {\"%s\", 0x%016llxull,  // %d converters, %d calls converted\n", s.what,
                  static_cast<unsigned long long>(f.h), made_count, ok_count);
    else
      EXPECT_EQ(f.h, s.checksum);
  }
}

}  // namespace
}  // namespace cvt
