// Every pixel kernel of the catalogue against the reference model, over seeded random
// rectangles: pixel-interleaved and planar, packed bit offsets 0..7 (also those where a
// sample runs on into the next byte), in place and into separate buffers, top-down and
// bottom-up rows (negative row strides), byte-swapped 16-bit samples, odd widths, padded
// row strides, random and edge sample values (NaN, negative and above-1 floats included).
//
// Each run lays the source and target out in one arena with guard bytes around every
// region and fills all of it with random bytes; kernel and model each get a copy, and
// the two arenas must end equal byte for byte. That also checks that nothing outside
// the written samples changes: padding, bits of packed bytes around the samples, the
// guards, the source of an out-of-place run. The one allowance: a float target sample
// that is NaN on both sides counts as equal whatever its payload bits.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_catalogue.h"
#include "noncolorimetric/tnc_kernel.h"
#include "tnc_reference.h"
#include "tuvo/tbc.h"

namespace {

using tncr::Codes;
using namespace tncr;  // alpha code names

// Kernels with a known, reported fault: their mismatches are printed but do not fail
// the test. Keep this list to named kernels; never a whole family.
const std::set<std::string> kKnownFailures = {};

constexpr int kRunsGeneric = 600;  // per kernel that reads its codes from its arguments
constexpr int kRunsFixed = 60;     // per kernel whose codes are fixed

// ---- ucr functions: pure, with call counting -----------------------------------

struct FnLog {
  long removal = 0, black = 0;
  bool black_before_removal = false;
  std::vector<std::pair<char, float>> calls;  // 'u' or 'k' and the argument, in call order
};
FnLog g_log;

template <int kId>
float removal_fn(float f) {
  ++g_log.removal;
  g_log.calls.push_back({'u', f});
  switch (kId) {
    case 0:
      return f * 0.5f;
    case 1:
      return f;
    case 2:
      return f * 1.5f;  // removes more than the smallest ink
    case 3:
      return std::numeric_limits<float>::quiet_NaN();
    default:
      return -0.25f + f * 0.25f;
  }
}
template <int kId>
float black_fn(float f) {
  ++g_log.black;
  g_log.calls.push_back({'k', f});
  if (g_log.black > g_log.removal) g_log.black_before_removal = true;
  switch (kId) {
    case 0:
      return f;
    case 1:
      return f * 0.75f;
    case 2:
      return 1e30f;
    case 3:
      return -1.0f;
    default:
      return f * f;
  }
}
float (*const kRemoval[])(float) = {removal_fn<0>, removal_fn<1>, removal_fn<2>, removal_fn<3>, removal_fn<4>};
float (*const kBlack[])(float) = {black_fn<0>, black_fn<1>, black_fn<2>, black_fn<3>, black_fn<4>};

// ---- random inputs --------------------------------------------------------------

struct Tables {
  std::vector<uint8_t> byte_random, byte_sane;
  std::vector<uint16_t> word_random, word_sane;
  Tables() {
    std::mt19937 rng(12345);
    byte_random.resize(512);
    byte_sane.resize(512);
    word_random.resize(131072);
    word_sane.resize(131072);
    for (int i = 0; i < 256; ++i) {
      byte_random[2 * i] = static_cast<uint8_t>(rng());
      byte_random[2 * i + 1] = static_cast<uint8_t>(rng());
      byte_sane[2 * i] = static_cast<uint8_t>(i * 3 / 4);
      byte_sane[2 * i + 1] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 65536; ++i) {
      word_random[2 * i] = static_cast<uint16_t>(rng());
      word_random[2 * i + 1] = static_cast<uint16_t>(rng());
      word_sane[2 * i] = static_cast<uint16_t>(i / 2);
      word_sane[2 * i + 1] = static_cast<uint16_t>(i);
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t seed) : g(seed) {}
  int below(int n) { return static_cast<int>(g() % static_cast<uint64_t>(n)); }
  bool chance(int one_in) { return below(one_in) == 0; }
  float unit() { return static_cast<float>(g() >> 40) / static_cast<float>(1 << 24); }
};

// How wild float samples may be. Under-colour removal by tables or functions takes the
// largest of three colour values, and what that means next to a NaN is not fixed; the
// functions' results are not limited either, so there infinities stay out as well.
enum FloatRange { kAnyFloat, kNoNaN, kFinite };

// A float sample: mostly in 0..1, often an edge value.
float random_float(Rng& r, FloatRange range) {
  static const float edges[] = {0.0f, 1.0f, 0.5f, -0.25f, 1.5f, 1e-31f, -0.0f, 0.999f, 2.0f, -1.0f};
  static const float wild[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e10f,
                               -1e10f, std::numeric_limits<float>::quiet_NaN()};
  const int pick = r.below(16);
  if (pick < 9) return r.unit();
  if (pick < 14 || range == kFinite) return edges[r.below(10)];
  return wild[r.below(range == kNoNaN ? 4 : 5)];
}

// Writes random sample values over every sample of one side; the bytes between them
// stay as the arena's random fill. `place(i, x, y)` gives (byte pointer, bit) of sample i.
template <class Place>
void fill_samples(Rng& r, int bits, int samples, int width, int height, FloatRange range, Place place) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < samples; ++i) {
        auto [p, bit] = place(i, x, y);
        (void)bit;
        if (bits == 32) {
          const float f = random_float(r, range);
          std::memcpy(p, &f, 4);
        } else if (bits == 16 && r.chance(3)) {
          static const uint16_t edges[] = {0, 0xFFFF, 0x8000, 0x00FF, 0xFF00, 0x7FFF, 0x0001};
          std::memcpy(p, &edges[r.below(7)], 2);
        } else if (bits == 8 && r.chance(4)) {
          *p = r.chance(2) ? 0 : 255;
        }
        // Other samples keep the random fill, which covers every code.
      }
}

// ---- one run --------------------------------------------------------------------

struct Run {
  const tnc_catalogue_entry* e = nullptr;
  uint64_t seed = 0;
  Codes codes;
  tncr::Ucr ucr;
  tav_ucr_t lib_ucr{};
  float weights[3] = {0.3f, 0.59f, 0.11f};
  int width = 0, height = 0;
  bool in_place = false;   // target on the source's memory
  bool dst_given = false;  // ... with the target pointer passed rather than null
  int shift = 0;           // ... starting this many bytes after the source
  bool bottom_up = false;  // a side's rows run from the end of its memory backwards
  int32_t alpha_arg = 0;   // the alpha code an n-channel kernel is handed and must ignore
};

bool is_nchan(const tnc_catalogue_entry& e) {
  return e.layout == TNC_CAT_NCHAN_PIXSEQ || e.layout == TNC_CAT_NCHAN_PLANAR;
}

int depth_for(int fixed, int cls, Rng& r) {
  if (fixed != TNC_CAT_ANY) return fixed;
  switch (cls) {
    case TNC_DEPTH_SUB:
      return r.below(3);
    case TNC_DEPTH_8:
      return TNC_DEPTH_INDEX_8;
    case TNC_DEPTH_16:
      return TNC_DEPTH_INDEX_16;
    default:
      return TNC_DEPTH_INDEX_FLOAT;
  }
}

int code_for(int fixed, int n, Rng& r) { return fixed != TNC_CAT_ANY ? fixed : r.below(n); }

// An n-channel run keeps the channel count already in its codes.
void choose_codes(Run& run, Rng& r) {
  const tnc_catalogue_entry& e = *run.e;
  Codes& k = run.codes;
  k.src_depth = depth_for(e.src_depth, e.bit_depth_conv / 4, r);
  k.dst_depth = depth_for(e.dst_depth, e.bit_depth_conv % 4, r);
  k.tables = {tbc_alpha_div_8, tbc_inverse, tbc_inverse_frac};
  if (is_nchan(e)) {
    k.alpha_conv = e.alpha_conv;
    run.alpha_arg = r.chance(2) ? e.alpha_conv : r.below(8);
    return;
  }
  k.alpha_conv = code_for(e.alpha_conv, 8, r);
  k.format_conv = code_for(e.format_conv, 28, r);
  k.src_byte_swap = code_for(e.src_byte_swap, 2, r);
  k.dst_byte_swap = code_for(e.dst_byte_swap, 2, r);

  const bool float_work = k.src_depth == TNC_DEPTH_INDEX_FLOAT || k.dst_depth == TNC_DEPTH_INDEX_FLOAT;
  const int fc = k.format_conv;
  if (fc == 6 || fc == 7) {
    if (r.chance(2)) {
      for (float& w : run.weights) w = -0.5f + 2.0f * r.unit();
      if (r.chance(8)) run.weights[r.below(3)] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  tncr::Ucr& u = run.ucr;
  tav_ucr_t& lu = run.lib_ucr;
  const Tables& t = tables();
  if (fc == 12 || fc == 13) {
    static const float levels[] = {0.0f, 1.0f, 0.5f, -0.5f, 1.5f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    u.method = TNC_UCR_LEVEL;
    u.level = r.chance(2) ? r.unit() : levels[r.below(7)];
    lu.ucr_method = TNC_UCR_LEVEL;
    lu.level = u.level;
  } else if (fc == 14 || fc == 15) {
    u.method = TNC_UCR_TABLE8;
    u.byte_table = r.chance(2) ? t.byte_random.data() : t.byte_sane.data();
    lu.ucr_method = TNC_UCR_TABLE8;
    lu.byte_table = u.byte_table;
  } else if (fc == 16 || fc == 17) {
    u.method = TNC_UCR_TABLE16;
    u.word_table = r.chance(2) ? t.word_random.data() : t.word_sane.data();
    lu.ucr_method = TNC_UCR_TABLE16;
    lu.word_table = u.word_table;
  } else if (fc == 18 || fc == 19) {
    // Float work takes the functions' results as they are; keep those finite there.
    const int a = float_work ? r.below(3) : r.below(5);
    const int b = float_work ? (r.chance(2) ? 0 : 1) : r.below(5);
    u.method = TNC_UCR_FUNC;
    u.ucr_fn = kRemoval[a];
    u.black_fn = kBlack[b];
    lu.ucr_method = TNC_UCR_FUNC;
    lu.ucr_fn = u.ucr_fn;
    lu.black_fn = u.black_fn;
  }
  k.ucr = &u;
  k.weights = run.weights;
}

// The float samples a conversion is given (see FloatRange). An infinity meets a zero or
// another infinity in the alpha step, giving a NaN, so it keeps to codes without one.
FloatRange float_range(const Codes& k) {
  if (k.format_conv >= 18 && k.format_conv <= 19) return kFinite;
  if (k.format_conv >= 14 && k.format_conv <= 17) return k.alpha_conv >= kAcPremulDrop ? kFinite : kNoNaN;
  return kAnyFloat;
}

// Ignored on whole-byte sides: any value. On packed sides mostly a whole number of
// samples, sometimes any bit, so that samples straddle bytes.
int pick_offset(Rng& r, int bits) {
  if (bits >= 8 || r.chance(3)) return r.below(8);
  return r.below(8 / bits) * bits;
}

// Rows top-down (stride > 0) or bottom-up: row 0 last in memory, the stride negative.
struct Rows {
  size_t at = 0;  // the side's first byte in the arena
  int32_t rb = 0;
  bool bottom_up = false;
  int count = 1;
  size_t row(int y) const { return at + size_t(bottom_up ? count - 1 - y : y) * size_t(rb); }
  int32_t stride() const { return bottom_up ? -rb : rb; }
};

// Row bytes that cover `bits` bits, padded; with `align4` a multiple of 4 so that 16-bit
// and float samples lie naturally aligned (otherwise they need not).
int32_t row_bytes_for(Rng& r, int64_t bits, bool align4) {
  int64_t b = (bits + 7) / 8 + (r.chance(3) ? 0 : r.below(6));
  if (align4) b = (b + 3) / 4 * 4;
  return static_cast<int32_t>(std::max<int64_t>(b, align4 ? 4 : 1));
}

constexpr int kGuard = 16;

// Entries of the plane and offset arrays handed to planar kernels: one a value of a pixel.
constexpr int kPlaneSlots = tncr::kMaxValues;

struct Arena {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> regions;  // [start, size)
  size_t add(size_t size) {
    size_t start = (bytes.size() + kGuard + 3) / 4 * 4;
    bytes.resize(start + size);
    regions.push_back({start, size});
    return start;
  }
  void close(Rng& r) {
    bytes.resize(bytes.size() + kGuard);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(r.g());
  }
};

std::string describe(const Run& run) {
  const Codes& k = run.codes;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "kernel %s seed %llu: depths %d->%d alpha %d format %d swap %d/%d %dx%d %s%s ucr method %d level %g "
                "weights %g %g %g",
                run.e->name, static_cast<unsigned long long>(run.seed), k.src_depth, k.dst_depth, k.alpha_conv,
                k.format_conv, k.src_byte_swap, k.dst_byte_swap, run.width, run.height,
                run.in_place ? (run.shift       ? ("overlapping +" + std::to_string(run.shift)).c_str()
                                : run.dst_given ? "in place, target given"
                                                : "in place")
                             : "separate",
                run.bottom_up ? " bottom-up" : "", run.ucr.method,
                run.ucr.method == TNC_UCR_LEVEL ? run.ucr.level : 0.0, run.weights[0], run.weights[1], run.weights[2]);
  if (k.channel_count >= 0)
    return std::string(buf) + " channels " + std::to_string(k.channel_count) + " alpha argument " +
           std::to_string(run.alpha_arg);
  return buf;
}

// A target sample's first byte, for the NaN allowance and for naming a differing pixel.
struct TargetSample {
  size_t at;
  int row, pixel, sample;  // sample 4 = alpha
};

bool is_nan_at(const std::vector<uint8_t>& v, size_t at) {
  float f;
  std::memcpy(&f, v.data() + at, 4);
  return std::isnan(f);
}

// Compares the arenas; describes the first real difference, or returns "".
std::string compare(const Run& run, const std::vector<uint8_t>& want, std::vector<uint8_t> got,
                    const std::vector<TargetSample>& targets, int dst_bits) {
  if (dst_bits == 32)
    for (const TargetSample& t : targets)
      if (is_nan_at(want, t.at) && is_nan_at(got, t.at)) std::memcpy(got.data() + t.at, want.data() + t.at, 4);
  if (got == want) return "";
  size_t first = 0;
  while (got[first] == want[first]) ++first;
  std::string where = "outside every target sample";
  for (const TargetSample& t : targets) {
    const size_t size = dst_bits >= 8 ? static_cast<size_t>(dst_bits / 8) : 1;
    if (first >= t.at && first < t.at + size) {
      where = "row " + std::to_string(t.row) + " pixel " + std::to_string(t.pixel) + " sample " +
              (t.sample == 4 ? std::string("alpha") : std::to_string(t.sample));
      break;
    }
  }
  std::string bytes_want, bytes_got;
  char hex[8];
  for (size_t i = first; i < std::min(first + 8, got.size()); ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", want[i]);
    bytes_want += hex;
    std::snprintf(hex, sizeof hex, "%02x ", got[i]);
    bytes_got += hex;
  }
  return describe(run) + "\n  first difference at arena byte " + std::to_string(first) + " (" + where +
         ")\n  model:  " + bytes_want + "\n  kernel: " + bytes_got;
}

// Calls the run's kernel, standard or n-channel, on the run's rectangle, with the codes
// and offsets as passed (possibly scrambled where the kernel must not read them).
void call_pix(const Run& run, const Codes& k, uint8_t* src, uint8_t* dst, int32_t src_rb, int32_t dst_rb, int32_t soff,
              int32_t doff) {
  if (is_nchan(*run.e))
    run.e->nchan_pixseq(k.channel_count, src, dst, src_rb, dst_rb, soff, doff, k.src_depth, k.dst_depth, run.alpha_arg,
                        run.width, run.height);
  else
    run.e->pixseq(src, dst, src_rb, dst_rb, soff, doff, k.src_depth, k.dst_depth, k.format_conv, k.alpha_conv,
                  k.src_byte_swap, k.dst_byte_swap, &run.lib_ucr, run.weights, run.width, run.height);
}

void call_pla(const Run& run, const Codes& k, uint8_t* const* sp, uint8_t* const* dp, int32_t src_rb, int32_t dst_rb,
              const int32_t* soffs, const int32_t* doffs, int32_t sstep, int32_t dstep) {
  if (is_nchan(*run.e))
    run.e->nchan_planar(k.channel_count, sp, dp, src_rb, dst_rb, soffs, doffs, sstep, dstep, k.src_depth, k.dst_depth,
                        run.alpha_arg, run.width, run.height);
  else
    run.e->planar(sp, dp, src_rb, dst_rb, soffs, doffs, sstep, dstep, k.src_depth, k.dst_depth, k.format_conv,
                  k.alpha_conv, k.src_byte_swap, k.dst_byte_swap, &run.lib_ucr, run.weights, run.width, run.height);
}

// The specialised 8-bit kernels call the functions pixel by pixel in walk order, as the
// model does; the others may run the pixels of a chunk in any order.
bool calls_in_walk_order(const tnc_catalogue_entry& e) {
  return e.bit_depth_conv == 5 && (e.alpha_conv == TNC_AC_NONE || e.alpha_conv == TNC_AC_COPY);
}

// The removal and black functions run once each per pixel, the removal first; in walk
// order, the same calls with the same arguments as the model's.
std::string check_function_calls(const Run& run, const FnLog& model) {
  if (run.codes.format_conv != 18 && run.codes.format_conv != 19) return "";
  const long pixels = long{run.width} * run.height;
  const bool order = !calls_in_walk_order(*run.e) || g_log.calls == model.calls;
  if (g_log.removal == pixels && g_log.black == pixels && !g_log.black_before_removal && order) return "";
  return describe(run) + "\n  removal function called " + std::to_string(g_log.removal) + " times, black " +
         std::to_string(g_log.black) + (g_log.black_before_removal ? ", black before removal" : "") + " for " +
         std::to_string(pixels) + " pixels" + (order ? "" : ", not in the model's order");
}

// Arguments the kernel must not read, when `scramble` is set: any value in place of each
// code that the catalogue entry fixes, and of the bit offset of a whole-byte side.
struct Passed {
  Codes codes;
  int32_t soff, doff;
};
Passed scramble(const Run& run, Rng& r, bool on, int32_t soff, int32_t doff) {
  Passed p{run.codes, soff, doff};
  if (!on) return p;
  const tnc_catalogue_entry& e = *run.e;
  auto any = [&] { return static_cast<int32_t>(r.g()); };
  if (e.src_depth != TNC_CAT_ANY) p.codes.src_depth = any();
  if (e.dst_depth != TNC_CAT_ANY) p.codes.dst_depth = any();
  if (e.alpha_conv != TNC_CAT_ANY) p.codes.alpha_conv = any();
  if (e.format_conv != TNC_CAT_ANY) p.codes.format_conv = any();
  if (e.src_byte_swap != TNC_CAT_ANY) p.codes.src_byte_swap = any();
  if (e.dst_byte_swap != TNC_CAT_ANY) p.codes.dst_byte_swap = any();
  if (tncr::depth_bits(run.codes.src_depth) >= 8) p.soff = any();
  if (tncr::depth_bits(run.codes.dst_depth) >= 8) p.doff = any();
  return p;
}

// Mostly small rectangles; some rows long enough to cross the chunks of 256 pixels a
// fast kernel works in, and some rectangles taller than its 16-row blocks.
void pick_size(Run& run, Rng& r, bool small) {
  const int shape = small ? 3 + r.below(10) : r.below(16);
  run.width = shape == 0 ? 0 : (shape <= 2 ? 14 + r.below(600) : 1 + r.below(13));
  run.height = shape == 15 ? 0 : (shape >= 13 ? 17 + r.below(24) : 1 + r.below(4));
  if (r.chance(4)) run.width |= 1;
}

// ---- pixel-interleaved ------------------------------------------------------------

// `count`: the colour channels of an n-channel kernel's run.
std::string run_pix_case(const tnc_catalogue_entry& e, uint64_t seed, bool small = false, bool scrambled = false,
                         int count = -1) {
  Rng r(seed);
  Run run;
  run.e = &e;
  run.seed = seed;
  run.codes.channel_count = count;
  choose_codes(run, r);
  pick_size(run, r, small);
  const Codes& k = run.codes;
  const int sb = tncr::depth_bits(k.src_depth), tb = tncr::depth_bits(k.dst_depth);
  const int ns = tncr::src_samples(k), nd = tncr::dst_samples(k);
  const bool align4 = (sb >= 16 || tb >= 16) && r.chance(2);
  run.in_place = r.chance(3);
  // In place on two packed sides starts the target where the source starts.
  const bool same_start = run.in_place && sb < 8 && tb < 8;
  const int32_t soff = pick_offset(r, same_start ? std::max(sb, tb) : sb);
  const int32_t doff = same_start ? soff : pick_offset(r, tb);
  const int64_t spx = int64_t{sb} * ns, dpx = int64_t{tb} * nd;
  const int64_t soff_eff = sb < 8 ? soff : 0;

  const int64_t doff_eff = tb < 8 ? doff : 0;
  int32_t src_rb = row_bytes_for(r, soff_eff + run.width * spx, align4);
  int32_t dst_rb = row_bytes_for(r, doff_eff + run.width * dpx, align4);
  if (run.in_place) {
    // A wider target may also start later in the source's memory, up to the source's
    // last pixel, as long as each target row stays within its row stride.
    if (dpx > spx && run.width > 0 && run.height > 0 && r.chance(3)) {
      run.shift = r.below(int(((run.width - 1) * spx + soff_eff) / 8) + 1);
      if (align4) run.shift &= ~3;
    }
    run.dst_given = run.shift > 0 || r.chance(2);
    src_rb = dst_rb = std::max(src_rb, run.shift + dst_rb);
  }

  Arena arena;
  const int rows = std::max(run.height, 1);
  Rows src{0, src_rb, r.chance(4), rows}, dst{0, dst_rb, run.in_place ? src.bottom_up : r.chance(4), rows};
  src.at = arena.add(size_t(rows) * static_cast<size_t>(src_rb) + size_t(run.shift));
  dst.at = run.in_place ? src.at + size_t(run.shift) : arena.add(size_t(rows) * static_cast<size_t>(dst_rb));
  run.bottom_up = src.bottom_up || dst.bottom_up;
  arena.close(r);
  const size_t src_at = src.row(0), dst_at = dst.row(0);
  auto src_place = [&](int i, int x, int y) {
    const int64_t bit = soff_eff + x * spx + int64_t{i} * sb;
    return std::pair<uint8_t*, int>{arena.bytes.data() + src.row(y) + bit / 8, int(bit % 8)};
  };
  fill_samples(r, sb, ns, run.width, run.height, float_range(k), src_place);

  std::vector<TargetSample> targets;
  for (int y = 0; y < run.height; ++y)
    for (int x = 0; x < run.width; ++x)
      for (int i = 0; i < nd; ++i) {
        const int64_t bit = doff_eff + x * dpx + int64_t{i} * tb;
        const bool alpha = tncr::dst_has_alpha(k.alpha_conv) && i == nd - 1;
        targets.push_back({dst.row(y) + size_t(bit / 8), y, x, alpha ? 4 : i});
      }

  std::vector<uint8_t> model = arena.bytes, kernel = arena.bytes;
  const bool null_dst = run.in_place && !run.dst_given;
  src_rb = src.stride();
  dst_rb = dst.stride();
  g_log = FnLog{};
  tncr::run_pix(model.data() + src_at, null_dst ? nullptr : model.data() + dst_at, src_rb, dst_rb, soff, doff, k,
                run.width, run.height);
  const FnLog model_log = g_log;
  if (run.in_place) {
    // Only the in-place layouts the frame promises are compared: those where walking in
    // place gives what a separate target would.
    std::vector<uint8_t> pristine = arena.bytes, separate = arena.bytes;
    tncr::run_pix(pristine.data() + src_at, separate.data() + dst_at, src_rb, dst_rb, soff, doff, k, run.width,
                  run.height);
    if (separate != model) return "";
  }
  const Passed a = scramble(run, r, scrambled, soff, doff);
  g_log = FnLog{};
  call_pix(run, a.codes, kernel.data() + src_at, null_dst ? nullptr : kernel.data() + dst_at, src_rb, dst_rb, a.soff,
           a.doff);
  const std::string calls = check_function_calls(run, model_log);
  if (!calls.empty()) return calls;
  return compare(run, model, kernel, targets, tb);
}

// ---- planar -------------------------------------------------------------------------

std::string run_pla_case(const tnc_catalogue_entry& e, uint64_t seed, bool small = false, bool scrambled = false,
                         int count = -1) {
  Rng r(seed);
  Run run;
  run.e = &e;
  run.seed = seed;
  run.codes.channel_count = count;
  choose_codes(run, r);
  pick_size(run, r, small);
  const Codes& k = run.codes;
  const int sb = tncr::depth_bits(k.src_depth), tb = tncr::depth_bits(k.dst_depth);
  const int ns = tncr::src_samples(k), nd = tncr::dst_samples(k);
  const bool align4 = (sb >= 16 || tb >= 16) && r.chance(2);
  // Steps are whole samples apart for byte sides; on packed sides at least a sample,
  // sometimes a few bits more, so that samples straddle bytes.
  auto pick_step = [&](int bits) {
    const int32_t step = bits * (1 + (r.chance(2) ? 0 : r.below(3)));
    return bits < 8 && r.chance(4) ? step + r.below(8) : step;
  };
  const int32_t sstep = pick_step(sb);
  const int32_t dstep = pick_step(tb);
  run.in_place = r.chance(3);
  run.dst_given = run.in_place && r.chance(2);  // the source's plane array passed again
  const int planes = run.in_place ? std::max(ns, nd) : 0;

  int32_t soffs[kPlaneSlots], doffs[kPlaneSlots];
  const bool same_start = run.in_place && sb < 8 && tb < 8;
  for (int i = 0; i < kPlaneSlots; ++i) {
    soffs[i] = pick_offset(r, same_start ? std::max(sb, tb) : sb);
    doffs[i] = same_start ? soffs[i] : pick_offset(r, tb);
  }
  auto need = [&](int bits, int32_t off, int32_t step) {
    return int64_t{bits < 8 ? off : 0} + int64_t{std::max(run.width - 1, 0)} * step + bits;
  };
  int64_t sbits = 0, dbits = 0;
  for (int i = 0; i < kPlaneSlots; ++i) {
    sbits = std::max(sbits, need(sb, soffs[i], sstep));
    dbits = std::max(dbits, need(tb, doffs[i], dstep));
  }
  int32_t src_rb = row_bytes_for(r, sbits, align4), dst_rb = row_bytes_for(r, dbits, align4);
  if (run.in_place) src_rb = dst_rb = std::max(src_rb, dst_rb);

  Arena arena;
  const int rows = std::max(run.height, 1);
  Rows src_planes[kPlaneSlots], dst_planes[kPlaneSlots];
  const bool src_up = r.chance(4), dst_up = run.in_place ? src_up : r.chance(4);
  run.bottom_up = src_up || dst_up;
  if (run.in_place) {
    for (int i = 0; i < planes; ++i) {
      src_planes[i] = dst_planes[i] = Rows{arena.add(size_t(rows) * size_t(src_rb)), src_rb, src_up, rows};
    }
  } else {
    for (int i = 0; i < ns; ++i) src_planes[i] = Rows{arena.add(size_t(rows) * size_t(src_rb)), src_rb, src_up, rows};
    for (int i = 0; i < nd; ++i) dst_planes[i] = Rows{arena.add(size_t(rows) * size_t(dst_rb)), dst_rb, dst_up, rows};
  }
  arena.close(r);
  size_t src_at[kPlaneSlots] = {}, dst_at[kPlaneSlots] = {};
  for (int i = 0; i < kPlaneSlots; ++i) {
    src_at[i] = src_planes[i].row(0);
    dst_at[i] = dst_planes[i].row(0);
  }
  auto sample = [&](std::vector<uint8_t>& mem, const Rows& plane, int bits, int32_t off, int32_t step, int x, int y) {
    const int64_t bit = int64_t{bits < 8 ? off : 0} + int64_t{x} * step;
    return std::pair<uint8_t*, int>{mem.data() + plane.row(y) + bit / 8, int(bit % 8)};
  };
  fill_samples(r, sb, ns, run.width, run.height, float_range(k),
               [&](int i, int x, int y) { return sample(arena.bytes, src_planes[i], sb, soffs[i], sstep, x, y); });
  std::vector<TargetSample> targets;
  for (int y = 0; y < run.height; ++y)
    for (int x = 0; x < run.width; ++x)
      for (int i = 0; i < nd; ++i) {
        const int64_t bit = int64_t{tb < 8 ? doffs[i] : 0} + int64_t{x} * dstep;
        const bool alpha = tncr::dst_has_alpha(k.alpha_conv) && i == nd - 1;
        targets.push_back({dst_planes[i].row(y) + size_t(bit / 8), y, x, alpha ? 4 : i});
      }
  src_rb = src_up ? -src_rb : src_rb;
  dst_rb = dst_up ? -dst_rb : dst_rb;

  // Plane arrays with room for every plane a kernel can address; unused entries null.
  auto planes_of = [&](std::vector<uint8_t>& mem, const size_t* at, int n) {
    std::vector<uint8_t*> p(kPlaneSlots, nullptr);
    for (int i = 0; i < n; ++i) p[i] = mem.data() + at[i];
    return p;
  };
  std::vector<uint8_t> model = arena.bytes, kernel = arena.bytes;
  g_log = FnLog{};
  {
    auto sp = planes_of(model, src_at, run.in_place ? planes : ns);
    auto dp = planes_of(model, dst_at, nd);
    uint8_t* const* target = run.in_place ? (run.dst_given ? sp.data() : nullptr) : dp.data();
    tncr::run_pla(sp.data(), target, src_rb, dst_rb, soffs, doffs, sstep, dstep, k, run.width, run.height);
  }
  const FnLog model_log = g_log;
  if (run.in_place) {
    std::vector<uint8_t> pristine = arena.bytes, separate = arena.bytes;
    auto sp = planes_of(pristine, src_at, planes);
    auto dp = planes_of(separate, dst_at, planes);
    tncr::run_pla(sp.data(), dp.data(), src_rb, dst_rb, soffs, doffs, sstep, dstep, k, run.width, run.height);
    if (separate != model) return "";
  }
  auto sp = planes_of(kernel, src_at, run.in_place ? planes : ns);
  auto dp = planes_of(kernel, dst_at, nd);
  int32_t passed_soffs[kPlaneSlots], passed_doffs[kPlaneSlots];
  Passed a = scramble(run, r, scrambled, 0, 0);
  for (int i = 0; i < kPlaneSlots; ++i) {
    passed_soffs[i] = scramble(run, r, scrambled, soffs[i], doffs[i]).soff;
    passed_doffs[i] = scramble(run, r, scrambled, soffs[i], doffs[i]).doff;
  }
  g_log = FnLog{};
  uint8_t* const* target = run.in_place ? (run.dst_given ? sp.data() : nullptr) : dp.data();
  call_pla(run, a.codes, sp.data(), target, src_rb, dst_rb, passed_soffs, passed_doffs, sstep, dstep);
  const std::string calls = check_function_calls(run, model_log);
  if (!calls.empty()) return calls;
  return compare(run, model, kernel, targets, tb);
}

bool reads_codes(const tnc_catalogue_entry& e) { return e.alpha_conv == TNC_CAT_ANY || e.format_conv == TNC_CAT_ANY; }

// Each kernel with the arguments it must not read scrambled; the 8-bit kernels also with
// the vector paths off, so that their scalar twins meet the model too.
TEST(TncDifferential, EveryKernelMatchesTheModel) {
  ASSERT_GT(tnc_catalogue_count, 0);
  for (bool vector : {true, false})
    for (int32_t n = 0; n < tnc_catalogue_count; ++n) {
      const tnc_catalogue_entry& e = tnc_catalogue[n];
      if (e.layout != TNC_CAT_PIXSEQ && e.layout != TNC_CAT_PLANAR) continue;
      if (!vector && e.bit_depth_conv != 5) continue;
      tnc::set_vector_paths(vector);
      const bool known = kKnownFailures.count(e.name) != 0;
      const int runs = reads_codes(e) ? kRunsGeneric : kRunsFixed;
      int failures = 0;
      for (int i = 0; i < runs && failures < 3; ++i) {
        // One seed per run: a reported seed reproduces its run alone.
        const uint64_t seed = (uint64_t(n) << 32) ^ (0x9E3779B97F4A7C15ull * uint64_t(i + 1)) ^ (vector ? 0 : 1);
        const std::string error =
            e.layout == TNC_CAT_PIXSEQ ? run_pix_case(e, seed, false, true) : run_pla_case(e, seed, false, true);
        if (error.empty()) continue;
        ++failures;
        const std::string what = (vector ? "" : "scalar twin: ") + error;
        if (known)
          std::printf("known failure: %s\n", what.c_str());
        else
          ADD_FAILURE() << what;
      }
      if (known && failures == 0) std::printf("listed as a known failure but passed: %s\n", e.name);
    }
  tnc::set_vector_paths(true);
}

// Every slot of the two dispatch tables holds a kernel that honours the slot's codes:
// one small run per slot, with the slot's byte-swap, depth class, alpha and format codes.
TEST(TncDifferential, EveryDispatchSlotHonoursItsCodes) {
  ASSERT_GT(tnc_catalogue_count, 0);
  static const int kDepthOfClass[4] = {TNC_CAT_ANY, TNC_DEPTH_INDEX_8, TNC_DEPTH_INDEX_16, TNC_DEPTH_INDEX_FLOAT};
  int failures = 0;
  for (int layout = 0; layout < 2 && failures < 10; ++layout)
    for (int idx = 0; idx < TNC_LUT_SIZE && failures < 10; ++idx) {
      tnc_catalogue_entry e{};
      const void* fn = layout ? reinterpret_cast<const void*>(tnc_planar_lut[idx])
                              : reinterpret_cast<const void*>(tnc_pixseq_lut[idx]);
      std::string kernel = "a kernel outside the catalogue";
      for (int32_t n = 0; n < tnc_catalogue_count; ++n) {
        const tnc_catalogue_entry& c = tnc_catalogue[n];
        if (fn == reinterpret_cast<const void*>(c.pixseq) || fn == reinterpret_cast<const void*>(c.planar))
          kernel = c.name;
      }
      const std::string name =
          std::string(layout ? "tnc_planar_lut[" : "tnc_pixseq_lut[") + std::to_string(idx) + "] = " + kernel;
      e.name = name.c_str();
      e.layout = layout ? TNC_CAT_PLANAR : TNC_CAT_PIXSEQ;
      e.src_byte_swap = idx / 7168;
      e.bit_depth_conv = idx / 448 % 16;
      e.alpha_conv = idx / 56 % 8;
      e.format_conv = idx / 2 % 28;
      e.dst_byte_swap = idx % 2;
      e.src_depth = kDepthOfClass[e.bit_depth_conv / 4];
      e.dst_depth = kDepthOfClass[e.bit_depth_conv % 4];
      if (layout)
        e.planar = tnc_planar_lut[idx];
      else
        e.pixseq = tnc_pixseq_lut[idx];
      if (!e.planar && !e.pixseq) {
        ADD_FAILURE() << name << " is empty";
        ++failures;
        continue;
      }
      const uint64_t seed = 0x5107ull << 32 | uint64_t(layout * TNC_LUT_SIZE + idx);
      const std::string error = layout ? run_pla_case(e, seed, true) : run_pix_case(e, seed, true);
      if (error.empty()) continue;
      if (kKnownFailures.count(kernel)) {
        std::printf("known failure: %s\n", error.c_str());
        continue;
      }
      ADD_FAILURE() << error;
      ++failures;
    }
}

// The 8-bit planar kernel that drops the alpha never reads the alpha plane: a null
// pointer in its place must do.
TEST(TncDifferential, EightBitPlanarDropLeavesTheAlphaPlaneUnread) {
  const tnc_catalogue_entry* e = nullptr;
  for (int32_t n = 0; n < tnc_catalogue_count; ++n)
    if (std::string(tnc_catalogue[n].name) == "tnc_pla_x_5_2_x_x") e = &tnc_catalogue[n];
  ASSERT_NE(e, nullptr) << "no tnc_pla_x_5_2_x_x in the catalogue";
  for (int fc = 0; fc < 28; ++fc) {
    if (fc >= 14 && fc <= 19) continue;  // tables and functions: covered by the runs above
    const int ns = tncr::src_channels(fc), nd = tncr::dst_channels(fc);
    std::vector<uint8_t> src(4 * 8), kdst(4 * 8, 0x5A), mdst(4 * 8, 0x5A);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + fc);
    uint8_t *sp[5] = {}, *kp[5] = {}, *mp[5] = {};
    for (int c = 0; c < ns; ++c) sp[c] = src.data() + 8 * c;
    for (int c = 0; c < nd; ++c) {
      kp[c] = kdst.data() + 8 * c;
      mp[c] = mdst.data() + 8 * c;
    }
    const int32_t offs[5] = {};
    const Ucr u;
    const tav_ucr_t lu{};
    const float w[3] = {0.3f, 0.59f, 0.11f};
    Codes k;
    k.format_conv = fc;
    k.alpha_conv = kAcDrop;
    k.ucr = &u;
    k.weights = w;
    tncr::run_pla(sp, mp, 4, 4, offs, offs, 8, 8, k, 4, 2);
    e->planar(sp, kp, 4, 4, offs, offs, 8, 8, TNC_DEPTH_INDEX_8, TNC_DEPTH_INDEX_8, fc, TNC_AC_DROP, 0, 0, &lu, w, 4,
              2);
    EXPECT_EQ(kdst, mdst) << "format " << fc;
  }
}

// Targets above 16 MiB, where a fast kernel may switch to stores that bypass the cache:
// plain depth changes and 8-bit fused stages over odd widths and odd row strides, so that
// rows start at every alignment. Pixel-interleaved, and planar with each plane's samples
// contiguous.
TEST(TncDifferential, LargeTargets) {
  struct Case {
    const char* kernel;
    int fc, ac, src_swap, dst_swap;
  };
  const Case cases[] = {
      {"tnc_pix_x_6_x_x_x", TNC_FC_COPY_3, TNC_AC_NONE, 0, 1},
      {"tnc_pla_x_14_x_x_x", TNC_FC_COPY_1, TNC_AC_COPY, 0, 1},
      // 8-bit fused stages: a copy, a vector byte move and the vector level method.
      {"tnc_pix_0_5_3_10_0", TNC_FC_COPY_3, TNC_AC_COPY, 0, 0},
      {"tnc_pix_x_5_1_x_x", TNC_FC_SWAP_3, TNC_AC_ADD, 0, 0},
      {"tnc_pix_1_5_0_12_1", TNC_FC_RGB_TO_CMYK, TNC_AC_NONE, 1, 1},
  };
  constexpr int64_t kTarget = int64_t(17) << 20;
  for (const Case& c : cases) {
    const tnc_catalogue_entry* e = nullptr;
    for (int32_t n = 0; n < tnc_catalogue_count; ++n)
      if (std::string(tnc_catalogue[n].name) == c.kernel) e = &tnc_catalogue[n];
    if (!e) continue;
    Rng r(0x1A56Eull + uint64_t(c.fc * 8 + c.ac));
    ::Run run;
    run.e = e;
    run.seed = 0;
    Codes& k = run.codes;
    k.src_depth = e->src_depth;
    k.dst_depth = e->dst_depth;
    k.format_conv = c.fc;
    k.alpha_conv = c.ac;
    k.src_byte_swap = c.src_swap;
    k.dst_byte_swap = c.dst_swap;
    k.ucr = &run.ucr;
    k.weights = run.weights;
    k.tables = {tbc_alpha_div_8, tbc_inverse, tbc_inverse_frac};
    const int sbytes = tncr::depth_bits(k.src_depth) / 8, dbytes = tncr::depth_bits(k.dst_depth) / 8;
    const int ns = tncr::src_channels(c.fc) + (tncr::src_has_alpha(c.ac) ? 1 : 0);
    const int nd = tncr::dst_channels(c.fc) + (tncr::dst_has_alpha(c.ac) ? 1 : 0);
    const bool planar = e->layout == TNC_CAT_PLANAR;
    run.width = 4099;
    // Planar sides are one plane after another, each `rows` bytes apart.
    const int32_t src_rb = (planar ? sbytes : sbytes * ns) * run.width + 3;
    const int32_t dst_rb = (planar ? dbytes : dbytes * nd) * run.width + 5;
    run.height = static_cast<int>(kTarget / (int64_t{dst_rb} * (planar ? nd : 1))) + 1;
    const size_t rows = size_t(run.height);
    Arena arena;
    size_t src_at[5] = {}, dst_at[5] = {};
    for (int i = 0; i < (planar ? ns : 1); ++i) src_at[i] = arena.add(rows * size_t(src_rb));
    for (int i = 0; i < (planar ? nd : 1); ++i) dst_at[i] = arena.add(rows * size_t(dst_rb));
    arena.close(r);
    fill_samples(r, 8 * sbytes, ns, run.width, run.height, kAnyFloat, [&](int i, int x, int y) {
      const size_t at = planar ? src_at[i] + size_t(x) * sbytes : src_at[0] + size_t(x * ns + i) * sbytes;
      return std::pair<uint8_t*, int>{arena.bytes.data() + at + size_t(y) * src_rb, 0};
    });
    const std::vector<TargetSample> targets;  // no float targets here
    std::vector<uint8_t> model = arena.bytes, kernel = arena.bytes;
    const int32_t offs[5] = {};
    if (planar) {
      uint8_t *msp[5] = {}, *mdp[5] = {}, *ksp[5] = {}, *kdp[5] = {};
      for (int i = 0; i < ns; ++i) {
        msp[i] = model.data() + src_at[i];
        ksp[i] = kernel.data() + src_at[i];
      }
      for (int i = 0; i < nd; ++i) {
        mdp[i] = model.data() + dst_at[i];
        kdp[i] = kernel.data() + dst_at[i];
      }
      tncr::run_pla(msp, mdp, src_rb, dst_rb, offs, offs, 8 * sbytes, 8 * dbytes, k, run.width, run.height);
      e->planar(ksp, kdp, src_rb, dst_rb, offs, offs, 8 * sbytes, 8 * dbytes, k.src_depth, k.dst_depth, c.fc, c.ac,
                c.src_swap, c.dst_swap, &run.lib_ucr, run.weights, run.width, run.height);
    } else {
      tncr::run_pix(model.data() + src_at[0], model.data() + dst_at[0], src_rb, dst_rb, 0, 0, k, run.width, run.height);
      e->pixseq(kernel.data() + src_at[0], kernel.data() + dst_at[0], src_rb, dst_rb, 0, 0, k.src_depth, k.dst_depth,
                c.fc, c.ac, c.src_swap, c.dst_swap, &run.lib_ucr, run.weights, run.width, run.height);
    }
    const std::string error = compare(run, model, kernel, targets, 8 * dbytes);
    if (!error.empty() && !kKnownFailures.count(e->name)) ADD_FAILURE() << error;
  }
}

// Rows 2^30 + 4096 bytes apart, three of them: the last row lies beyond 2^31 bytes, so
// a row offset formed in 32 bits goes wrong. Only a window at each row start is touched;
// the mappings reserve no memory for the rest.
TEST(TncDifferential, RowsBeyondTwoGigabytes) {
  ASSERT_GT(tnc_catalogue_count, 0);
  const int32_t stride = (1 << 30) + 4096;
  const int32_t height = 3;
  const size_t window = 4096, span = size_t(stride) * (height - 1) + window;
  auto map = [&] {
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  };
  uint8_t* kmem = map();
  uint8_t* mmem = map();
  if (!kmem || !mmem) GTEST_SKIP() << "cannot reserve address space";
  for (int32_t n = 0; n < tnc_catalogue_count; ++n) {
    const tnc_catalogue_entry& e = tnc_catalogue[n];
    if (e.layout != TNC_CAT_PIXSEQ && e.layout != TNC_CAT_PLANAR) continue;
    for (int i = 0; i < 4; ++i) {
      const uint64_t seed = 0xB16B00B5ull * uint64_t(n + 1) + uint64_t(i);
      Rng r(seed);
      ::Run run;
      run.e = &e;
      run.seed = seed;
      choose_codes(run, r);
      run.width = 1 + r.below(7);
      run.height = height;
      run.in_place = i >= 2;
      const Codes& k = run.codes;
      const int sb = tncr::depth_bits(k.src_depth), tb = tncr::depth_bits(k.dst_depth);
      const int ns = tncr::src_channels(k.format_conv) + (tncr::src_has_alpha(k.alpha_conv) ? 1 : 0);
      const int nd = tncr::dst_channels(k.format_conv) + (tncr::dst_has_alpha(k.alpha_conv) ? 1 : 0);
      for (int32_t y = 0; y < height; ++y)
        for (size_t b = 0; b < window; ++b) kmem[size_t(y) * stride + b] = uint8_t(r.g());
      const int64_t spx = int64_t{sb} * ns;
      fill_samples(r, sb, ns, run.width, height, float_range(k), [&](int c, int x, int y) {
        const int64_t bit =
            e.layout == TNC_CAT_PIXSEQ ? x * spx + int64_t{c} * sb : int64_t{c} * 2048 + x * int64_t{sb};
        return std::pair<uint8_t*, int>{kmem + size_t(y) * stride + bit / 8, int(bit % 8)};
      });
      for (int32_t y = 0; y < height; ++y) std::memcpy(mmem + size_t(y) * stride, kmem + size_t(y) * stride, window);
      // Sources from byte 0 of each row window (planes 256 bytes apart), separate targets
      // from byte 2048. Packed offsets 0 keep an in-place target where its source starts.
      const size_t dst_at = run.in_place ? 0 : 2048;
      const int32_t offs[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      std::vector<TargetSample> targets;
      const int64_t dpx = int64_t{tb} * nd;
      for (int32_t y = 0; y < height; ++y)
        for (int x = 0; x < run.width; ++x)
          for (int c = 0; c < nd; ++c) {
            const size_t at = e.layout == TNC_CAT_PIXSEQ ? size_t((x * dpx + int64_t{c} * tb) / 8)
                                                         : size_t(c) * 256 + size_t(x * int64_t{tb} / 8);
            const bool alpha = tncr::dst_has_alpha(k.alpha_conv) && c == nd - 1;
            targets.push_back({size_t(y) * window + dst_at + at, y, x, alpha ? 4 : c});
          }
      if (e.layout == TNC_CAT_PIXSEQ) {
        tncr::run_pix(mmem, run.in_place ? nullptr : mmem + dst_at, stride, stride, 0, 0, k, run.width, height);
        e.pixseq(kmem, run.in_place ? nullptr : kmem + dst_at, stride, stride, 0, 0, k.src_depth, k.dst_depth,
                 k.format_conv, k.alpha_conv, k.src_byte_swap, k.dst_byte_swap, &run.lib_ucr, run.weights, run.width,
                 height);
      } else {
        uint8_t *msp[5] = {}, *mdp[5] = {}, *ksp[5] = {}, *kdp[5] = {};
        for (int c = 0; c < std::max(ns, nd); ++c) {
          msp[c] = mmem + c * 256;
          ksp[c] = kmem + c * 256;
          mdp[c] = mmem + dst_at + c * 256;
          kdp[c] = kmem + dst_at + c * 256;
        }
        tncr::run_pla(msp, run.in_place ? nullptr : mdp, stride, stride, offs, offs, sb, tb, k, run.width, height);
        e.planar(ksp, run.in_place ? nullptr : kdp, stride, stride, offs, offs, sb, tb, k.src_depth, k.dst_depth,
                 k.format_conv, k.alpha_conv, k.src_byte_swap, k.dst_byte_swap, &run.lib_ucr, run.weights, run.width,
                 height);
      }
      std::vector<uint8_t> want, got;
      for (int32_t y = 0; y < height; ++y) {
        want.insert(want.end(), mmem + size_t(y) * stride, mmem + size_t(y) * stride + window);
        got.insert(got.end(), kmem + size_t(y) * stride, kmem + size_t(y) * stride + window);
      }
      const std::string error = compare(run, want, got, targets, tb);
      if (!error.empty() && !kKnownFailures.count(e.name)) ADD_FAILURE() << error;
    }
  }
  munmap(kmem, span);
  munmap(mmem, span);
}

// An empty rectangle returns before touching memory: every pointer may be null.
TEST(TncDifferential, EmptyRectangleTouchesNothing) {
  ASSERT_GT(tnc_catalogue_count, 0);
  const int sizes[3][2] = {{0, 0}, {0, 5}, {7, 0}};
  for (int32_t n = 0; n < tnc_catalogue_count; ++n) {
    const tnc_catalogue_entry& e = tnc_catalogue[n];
    for (const auto& wh : sizes) {
      const int32_t sd = e.src_depth == TNC_CAT_ANY ? 0 : e.src_depth;
      const int32_t dd = e.dst_depth == TNC_CAT_ANY ? 0 : e.dst_depth;
      const int32_t ac = e.alpha_conv == TNC_CAT_ANY ? TNC_AC_UNPREMUL : e.alpha_conv;
      const int32_t fc = e.format_conv == TNC_CAT_ANY ? TNC_FC_RGB_TO_CMYK_FUNC : e.format_conv;
      SCOPED_TRACE(e.name);
      if (e.layout == TNC_CAT_PIXSEQ)
        e.pixseq(nullptr, nullptr, 1 << 30, 1 << 30, 3, 5, sd, dd, fc, ac, 1, 1, nullptr, nullptr, wh[0], wh[1]);
      else if (e.layout == TNC_CAT_PLANAR)
        e.planar(nullptr, nullptr, 1 << 30, 1 << 30, nullptr, nullptr, 64, 8, sd, dd, fc, ac, 1, 1, nullptr, nullptr,
                 wh[0], wh[1]);
      else if (e.layout == TNC_CAT_NCHAN_PIXSEQ)
        e.nchan_pixseq(15, nullptr, nullptr, 1 << 30, 1 << 30, 3, 5, sd, dd, ac, wh[0], wh[1]);
      else
        e.nchan_planar(15, nullptr, nullptr, 1 << 30, 1 << 30, nullptr, nullptr, 64, 8, sd, dd, ac, wh[0], wh[1]);
    }
  }
}

// The harness itself: a kernel that is the model passes every run, in place included,
// and one that also writes a byte of padding is caught.
tncr::Ucr model_ucr(const tav_ucr_t* u, int fc) {
  tncr::Ucr m;
  m.method = u->ucr_method;
  if (fc == 12 || fc == 13) m.level = u->level;
  if (fc == 14 || fc == 15) m.byte_table = u->byte_table;
  if (fc == 16 || fc == 17) m.word_table = u->word_table;
  if (fc == 18 || fc == 19) {
    m.ucr_fn = u->ucr_fn;
    m.black_fn = u->black_fn;
  }
  return m;
}

// The model's codes for a kernel call's arguments, over the platform's own tables.
Codes model_codes(int32_t sd, int32_t dd, int32_t fc, int32_t ac, int32_t ss, int32_t ds, const tncr::Ucr* m,
                  const float* w) {
  Codes k;
  k.src_depth = sd;
  k.dst_depth = dd;
  k.format_conv = fc;
  k.alpha_conv = ac;
  k.src_byte_swap = ss;
  k.dst_byte_swap = ds;
  k.ucr = m;
  k.weights = w;
  k.tables = {tbc_alpha_div_8, tbc_inverse, tbc_inverse_frac};
  return k;
}

template <bool kPadding>
void model_pix(uint8_t* src, uint8_t* dst, int32_t src_rb, int32_t dst_rb, int32_t soff, int32_t doff, int32_t sd,
               int32_t dd, int32_t fc, int32_t ac, int32_t ss, int32_t ds, const tav_ucr_t* ucr, const float* w,
               int32_t width, int32_t height) {
  const tncr::Ucr m = model_ucr(ucr, fc);
  const Codes k = model_codes(sd, dd, fc, ac, ss, ds, &m, w);
  tncr::run_pix(src, dst, src_rb, dst_rb, soff, doff, k, width, height);
  if (kPadding && width > 0 && height > 0) {
    const int64_t bits =
        int64_t{tncr::depth_bits(dd)} * width * (tncr::dst_channels(fc) + (tncr::dst_has_alpha(ac) ? 1 : 0)) +
        (tncr::depth_bits(dd) < 8 ? doff : 0);
    if ((bits + 7) / 8 < dst_rb) (dst ? dst : src)[dst_rb - 1] ^= 0x01;
  }
}

void model_pla(uint8_t* const* sp, uint8_t* const* dp, int32_t src_rb, int32_t dst_rb, const int32_t* soffs,
               const int32_t* doffs, int32_t sstep, int32_t dstep, int32_t sd, int32_t dd, int32_t fc, int32_t ac,
               int32_t ss, int32_t ds, const tav_ucr_t* ucr, const float* w, int32_t width, int32_t height) {
  const tncr::Ucr m = model_ucr(ucr, fc);
  const Codes k = model_codes(sd, dd, fc, ac, ss, ds, &m, w);
  tncr::run_pla(sp, dp, src_rb, dst_rb, soffs, doffs, sstep, dstep, k, width, height);
}

TEST(TncDifferential, HarnessCatchesAPlantedFault) {
  tnc_catalogue_entry e{};
  e.layout = TNC_CAT_PIXSEQ;
  e.src_depth = e.dst_depth = e.alpha_conv = e.format_conv = TNC_CAT_ANY;
  e.src_byte_swap = e.dst_byte_swap = TNC_CAT_ANY;
  int caught = 0;
  for (int b = 0; b < 16; ++b) {
    e.bit_depth_conv = b;
    e.name = "model";
    e.pixseq = model_pix<false>;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(run_pix_case(e, 1000 * b + i), "");
    e.name = "model writing padding";
    e.pixseq = model_pix<true>;
    for (int i = 0; i < 60; ++i) caught += run_pix_case(e, 1000 * b + i).empty() ? 0 : 1;
  }
  EXPECT_GT(caught, 0);
  e.layout = TNC_CAT_PLANAR;
  e.name = "planar model";
  e.pixseq = nullptr;
  e.planar = model_pla;
  for (int b = 0; b < 16; ++b) {
    e.bit_depth_conv = b;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(run_pla_case(e, 1000 * b + i), "");
  }
}

// The exported tables the kernels index, against the formulas they stand for.
TEST(TncDifferential, LibraryTablesMatchTheirFormulas) {
  for (int n = 0; n <= 8; ++n)
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(tnc_bitmasks[n][p], tncr::bitmask(n, p)) << n << " " << p;
      EXPECT_EQ(tnc_inv_bitmasks[n][p], 255 - tncr::bitmask(n, p)) << n << " " << p;
    }
  const int bits[5] = {1, 2, 4, 8, 16};
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t < 5; ++t)
      for (int v = 0; v < 16; ++v)
        EXPECT_EQ(tnc_bit_scale[s][t][v], v < (1 << bits[s]) ? tncr::bit_scale(bits[s], bits[t], v) : -1)
            << s << " " << t << " " << v;
    const int max = (1 << bits[s]) - 1;
    for (int a = 0; a < 16; ++a)
      for (int v = 0; v < 16; ++v) {
        const bool in = a <= max && v <= max;
        EXPECT_EQ(tnc_bit_premul[s][a][v], in ? tncr::bit_premul(bits[s], a, v) : -1) << s << " " << a << " " << v;
        EXPECT_EQ(tnc_bit_unpremul[s][a][v], in ? tncr::bit_unpremul(bits[s], a, v) : -1) << s << " " << a << " " << v;
      }
  }
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 6; ++t) EXPECT_EQ(tnc_bit_depth_conv[s][t], tncr::bit_depth_code(s, t));
  for (int fc = 0; fc < 28; ++fc) {
    EXPECT_EQ(tnc_num_format_chans_from_conv[fc][0], tncr::src_channels(fc));
    EXPECT_EQ(tnc_num_format_chans_from_conv[fc][1], tncr::dst_channels(fc));
  }
  for (int ac = 0; ac < 8; ++ac) {
    EXPECT_EQ(tnc_has_alpha_from_conv[ac][0], tncr::src_has_alpha(ac) ? 1 : 0);
    EXPECT_EQ(tnc_has_alpha_from_conv[ac][1], tncr::dst_has_alpha(ac) ? 1 : 0);
  }
  // The platform's unpremultiply tables, which kernel and model both read, follow the
  // rule the other depths use.
  const tncr::PlatformTables& t = tncr::model_platform_tables();
  EXPECT_EQ(std::memcmp(tbc_alpha_div_8, t.alpha_div_8, 65536), 0);
  EXPECT_EQ(std::memcmp(tbc_inverse + 1, t.inverse + 1, 65535 * sizeof(uint32_t)), 0);
  EXPECT_EQ(std::memcmp(tbc_inverse_frac + 1, t.inverse_frac + 1, 65535 * sizeof(uint16_t)), 0);
}

// ---- n-channel kernels --------------------------------------------------------------

const tnc_catalogue_entry* find_kernel(const std::string& name) {
  for (int32_t n = 0; n < tnc_catalogue_count; ++n)
    if (name == tnc_catalogue[n].name) return &tnc_catalogue[n];
  return nullptr;
}

// Every slot of the two n-channel tables holds the kernel named for its codes, and that
// kernel matches the model with 1, 3, 4, 9 and 15 colour channels, with none, and with
// other counts up to a full pixel of 16 values; with all the layouts the runs above
// draw (bit offsets, in place both ways, padded strides, the alpha argument at random).
TEST(TncDifferential, EveryNchanSlotMatchesTheModel) {
  constexpr int kRuns = 48;
  const int counts[8] = {1, 3, 4, 9, 15, 0, -1, -1};  // -1: drawn from the seed
  int failures = 0;
  for (int layout = 0; layout < 2 && failures < 10; ++layout)
    for (int slot = 0; slot < TNC_NCHAN_LUT_SIZE && failures < 10; ++slot) {
      const int b = slot / 8, c = slot % 8;
      const std::string name = (layout ? "tnc_pla_n_" : "tnc_pix_n_") + std::to_string(b) + "_" + std::to_string(c);
      const tnc_catalogue_entry* e = find_kernel(name);
      const void* held = layout ? reinterpret_cast<const void*>(tnc_planar_nchan_lut[slot])
                                : reinterpret_cast<const void*>(tnc_pixseq_nchan_lut[slot]);
      if (!e || held != (layout ? reinterpret_cast<const void*>(e->nchan_planar)
                                : reinterpret_cast<const void*>(e->nchan_pixseq))) {
        ADD_FAILURE() << "n-channel slot " << slot << (layout ? " (planar)" : "") << " does not hold " << name;
        ++failures;
        continue;
      }
      const int capacity = tncr::kMaxValues - (c == TNC_AC_NONE ? 0 : 1);
      for (int i = 0; i < kRuns && failures < 10; ++i) {
        const uint64_t seed = 0x9C4A9ull << 32 ^ uint64_t(layout * 1000000 + slot * 1000 + i);
        const int count =
            counts[i % 8] >= 0 ? counts[i % 8] : 2 + int(seed * 0x9E3779B97F4A7C15ull >> 60) % (capacity - 1);
        const std::string error =
            layout ? run_pla_case(*e, seed, false, false, count) : run_pix_case(*e, seed, false, false, count);
        if (error.empty()) continue;
        ADD_FAILURE() << error;
        ++failures;
      }
    }
}

}  // namespace
