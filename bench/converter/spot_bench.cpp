// Spot colour tables and attribute planes on the by-scanline road: a pre-render converter from
// sRGB.icc to default_cmyk.icc on the 16 Mpixel 8-bit page, with a 16-entry Lab spot table
// (one pixel in a hundred is a key) and an attribute plane of four object types that switch
// every 48 pixels, against the same converter without the table and the plane (target: at
// most 1.3 times its time).  Both test for gray, so both take the by-scanline road; every
// object type has the ticket's one intent, as the plain converter has.  Two more pairs for
// information: the same against the whole-bitmap road (no gray test), and four intents for the
// four object types, where every 48 pixels the road changes engine transform and the engine
// its grid.  Each pair is timed in the same iterations, the two alternating (medians of five
// runs).  The seeded page spreads every run of pixels over the whole grid; the photo pairs
// convert a photograph tiled over the page instead, as a driver's pages hold colours that lie
// together, with the same keys and attribute plane.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_pair.h"
#include "engine_bench_instance.h"
#include "page_bench.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-cticket/tav_cticket_ops.h"

namespace {

constexpr int kW = tavbench::kPageW, kH = tavbench::kPageH;
constexpr int kEntries = 16;
// Pixels of one object type in a row before the next type: text, line art and graphics come
// in runs of a few dozen pixels between image areas.
constexpr int kRun = 48;

// Tickets alike but for the spot table: sRGB.icc for RGB objects with intent 0, or intents 0 to
// 3 by object type, default_cmyk.icc as the 8-bit render space, quality 1 and performance 2.
tav_cticket* ticket(bool spot, bool four_intents) {
  static tav_cticket* tickets[2][2] = {};
  tav_cticket*& t = tickets[spot][four_intents];
  if (t) return t;
  tavtest::StartedInstance& e = tavbench::engine();
  input_family_defn rgb{};
  for (int i = 0; i < 4; ++i) {
    tavtest::FileCsd* in = tavbench::file_csd(tavbench::srgb_path());
    in->desc.csd_DefaultIntent = four_intents ? uint32_t(i) : 0u;
    rgb.defn[i] = {&in->csd, 0, 0};
  }
  tavtest::FileCsd* render = tavbench::file_csd(tavbench::cmyk_path());
  const uint32_t post[4] = {};
  if (!tav_cticket_new(e.inst, e.mem, &e.err, &rgb, nullptr, nullptr, nullptr, &render->csd, post, 0, 0, 8, 0, 0,
                       nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t)) {
    std::fprintf(stderr, "%s\n", TER_error_message(&e.err));
    std::exit(1);
  }
  if (spot) {
    // Keys spread over the code range, Lab replacement colours.
    std::vector<uint16_t> entries;
    for (int i = 0; i < kEntries; ++i) {
      const uint16_t key[3] = {uint16_t(i * 16 + 3), uint16_t(250 - i * 15), uint16_t(i * 7 + 100)};
      const uint16_t lab[4] = {uint16_t(i * 4000 + 2000), uint16_t(0x8080 + i * 300), uint16_t(0x8080 - i * 200), 0};
      entries.insert(entries.end(), key, key + 3);
      entries.insert(entries.end(), lab, lab + 4);
    }
    if (!tav_cticket_set_rgb_spot_processing(t, 0xF, 0, 0, 0, 2, 1, 8, kEntries, entries.data())) {
      std::fprintf(stderr, "%s\n", TER_error_message(t->err));
      std::exit(1);
    }
  }
  return t;
}

// libjxl-testdata's flower (2268 x 1512, 8-bit binary PPM) tiled over the page.
std::vector<uint8_t> photo_page() {
  const char* path = "/usr/share/libjxl-testdata/jxl/flower/flower.pnm";
  FILE* f = std::fopen(path, "rb");
  int w = 0, h = 0, max = 0;
  if (!f || std::fscanf(f, "P6 %d %d %d", &w, &h, &max) != 3 || w <= 0 || h <= 0 || max != 255 ||
      std::fgetc(f) == EOF) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<uint8_t> img(size_t(w) * h * 3);
  const bool read = std::fread(img.data(), 1, img.size(), f) == img.size();
  std::fclose(f);
  if (!read) {
    std::fprintf(stderr, "%s is short\n", path);
    std::exit(1);
  }
  std::vector<uint8_t> p(size_t{kW} * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) p[(size_t(y) * kW + x) * 3 + c] = img[(size_t(y % h) * w + x % w) * 3 + c];
  return p;
}

// The page (seeded or the photograph) with one pixel in a hundred replaced by a key of the table.
const std::vector<uint8_t>& page(bool photo) {
  static std::vector<uint8_t> pages[2];
  std::vector<uint8_t>& v = pages[photo];
  if (v.empty()) {
    std::vector<uint8_t> p = photo ? photo_page() : tavbench::page_rgb();
    for (size_t i = 37, k = 0; i < size_t{kW} * kH; i += 100, ++k) {
      const int e = int(k % kEntries);
      p[i * 3] = uint8_t(e * 16 + 3);
      p[i * 3 + 1] = uint8_t(250 - e * 15);
      p[i * 3 + 2] = uint8_t(e * 7 + 100);
    }
    v = std::move(p);
  }
  return v;
}

// Attribute values 0..3 name text, line, graphics and image; each row shifts the pattern.
const std::vector<uint8_t>& attribute_plane() {
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> a(size_t{kW} * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) a[size_t(y) * kW + x] = uint8_t(((x + y * 5) / kRun) % 4);
    return a;
  }();
  return v;
}

struct Pair {
  uint8_t gray_test;
  bool four_intents;
  bool photo = false;
};

tav_converter* converter(bool spot, Pair p) {
  static uint8_t map[1 + 256] = {8, 1 | 0x80, 2 | 0x80, 4 | 0x80, 8 | 0x80};
  tav_cticket* t = ticket(spot, p.four_intents);
  tav_converter* c = nullptr;
  uint8_t identical = 0;
  if (!tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, nullptr, 8, 0, 0, 8, p.gray_test,
                                     spot ? map : nullptr, &identical, &c) ||
      !c) {
    std::fprintf(stderr, "%s\n", TER_error_message(t->err));
    std::exit(1);
  }
  return c;
}

void BM_pair(benchmark::State& state, Pair p) {
  tav_converter* with = converter(true, p);
  tav_converter* without = converter(false, p);
  if (with->pixseq_bitmap_conv != &tav_convert_pixseq_bitmap_by_scanline ||
      (without->pixseq_bitmap_conv == &tav_convert_pixseq_bitmap_by_scanline) != (p.gray_test != 0))
    std::abort();  // the roads the pair is named after
  uint8_t* in = const_cast<uint8_t*>(page(p.photo).data());
  uint8_t* attr = const_cast<uint8_t*>(attribute_plane().data());
  uint8_t* out = tavbench::page_cmyk().data();
  int32_t gray = 0;
  // The peer (raw_ms) is the converter without the table and the plane.
  tavbench::time_pair(
      state, "spot_attr",
      [&] {
        if (!tav_convert_bitmap(without, in, out, kW * 3, kW * 4, nullptr, 0, 0, kW, kH, &gray)) std::abort();
        benchmark::DoNotOptimize(out);
      },
      [&] {
        if (!tav_convert_bitmap(with, in, out, kW * 3, kW * 4, attr, kW, 8, kW, kH, &gray)) std::abort();
        benchmark::DoNotOptimize(out);
      });
  tav_converter_destroy(with->ticket, with);
  tav_converter_destroy(without->ticket, without);
}

using tavbench::runs;

BENCHMARK_CAPTURE(BM_pair, by_scanline_both_gray_test, Pair{1, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, against_whole_bitmap, Pair{0, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, four_intents_by_scanline_both_gray_test, Pair{1, true})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, photo_by_scanline_both_gray_test, Pair{1, false, true})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, photo_four_intents_by_scanline_both_gray_test, Pair{1, true, true})->Apply(runs);

}  // namespace

BENCHMARK_MAIN();
