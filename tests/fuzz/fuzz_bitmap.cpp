// libFuzzer harness over the bitmap road (tav_convert_bitmap) through converters of every kind
// over the real engine bundle: profile to profile, gamma and gray detection, analytical, device
// and CIE LUT spaces, at every depth their spaces allow, with alpha and premultiplied alpha.
// The input picks the converter, the size, the strides (padded, negative), in place or apart,
// and the pixels.  Every buffer is allocated at the exact size its layout needs, so a read or a
// write beyond it is caught, and the bytes outside the destination rows (and, apart, the whole
// source) are guard bytes that must come back as they were.  Each call must give what the same
// converter gives apart into tight rows: the answer, the gray result and every bit of every
// row.  A second identical call leaves the instance's memory where the first left it
// (converters, made once a kind and kept, and the engine's transforms stay for later inputs).
#include <map>
#include <tuple>

#include "fuzz_world.h"

using tav_fuzz::Bytes;
using tav_fuzz::check;
using tav_fuzz::World;
using tav_fuzz::world;

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr int32_t kMaxWidth = 4200, kMaxHeight = 6;
constexpr int64_t kMaxBytes = int64_t{2} << 20;

// A converter kind: a pre-render converter of a ticket's input family, or a misc converter
// between two spaces, with the depths each side allows.
struct Setup {
  int ticket;  // pre-render: index into tickets(); -1: misc converter from src to dst
  uint32_t family, obj_type;
  CsdPointer *src, *dst;
  std::vector<int32_t> src_depths, dst_depths;
};

std::vector<tav_cticket*>& tickets() {
  static std::vector<tav_cticket*>* t = [] {
    World& w = world();
    auto* v = new std::vector<tav_cticket*>;
    v->push_back(w.ticket(w.srgb.csd(), w.cmyk.csd(), w.gray.csd(), w.cmyk.csd(), 8));
    v->push_back(w.ticket(w.srgb.csd(), nullptr, w.gray.csd(), w.srgb.csd(), 16));
    v->push_back(w.ticket(w.an_srgb.csd(), nullptr, nullptr, w.an_srgb.csd(), 8));
    v->push_back(w.ticket(w.dev_rgb.csd(), nullptr, nullptr, w.dev_cmyk.csd(), 8));
    for (tav_cticket* t : *v) check(t != nullptr, "a harness ticket");
    // Gamma before rendering and gray detection on the analytical ticket.
    check(tav_cticket_set_pre_rgb_gamma_adjustment((*v)[2], 1, 0, 2.0f, 1.8f, 2.2f, 2.0f), "gamma");
    check(tav_cticket_set_grayscale_detect_mode((*v)[2], 1, 0.125f, 0.25f), "gray detection");
    return v;
  }();
  return *t;
}

const std::vector<Setup>& setups() {
  static const std::vector<Setup>* s = [] {
    World& w = world();
    const std::vector<int32_t> engine = {8, 16}, all = {1, 2, 4, 8, 16, 32}, bytes = {8, 16, 32};
    return new std::vector<Setup>{
        {0, TAV_CSD_FAMILY_RGB, TAV_OBJECT_IMAGE, nullptr, nullptr, engine, engine},
        {0, TAV_CSD_FAMILY_CMYK, TAV_OBJECT_GRAPHICS, nullptr, nullptr, engine, engine},
        {0, TAV_CSD_FAMILY_GRAY, TAV_OBJECT_TEXT, nullptr, nullptr, engine, engine},
        {1, TAV_CSD_FAMILY_GRAY, TAV_OBJECT_IMAGE, nullptr, nullptr, engine, engine},
        {1, TAV_CSD_FAMILY_RGB, TAV_OBJECT_LINE, nullptr, nullptr, engine, engine},
        {2, TAV_CSD_FAMILY_RGB, TAV_OBJECT_IMAGE, nullptr, nullptr, all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.an_srgb.csd(), w.an_lab.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.an_srgb.csd(), w.dev_cmyk.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.dev_cmyk.csd(), w.an_lab.csd(), all, bytes},
        {-1, 0, TAV_OBJECT_IMAGE, w.an_xyz.csd(), w.an_srgb.csd(), bytes, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.dev_rgb.csd(), w.dev_cmyk.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.dev_gray.csd(), w.dev_bgr.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.dev_k.csd(), w.dev_rgb.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.cie.csd(), w.an_lab.csd(), all, bytes},
        {-1, 0, TAV_OBJECT_IMAGE, w.cie.csd(), w.dev_cmyk.csd(), all, all},
        {-1, 0, TAV_OBJECT_IMAGE, w.srgb.csd(), w.an_lab.csd(), engine, bytes},
    };
  }();
  return *s;
}

// Converters made so far, kept for later inputs (made once a key).
using Key = std::tuple<size_t, int32_t, int32_t, int>;
std::map<Key, tav_converter*>& made() {
  static auto* m = new std::map<Key, tav_converter*>;
  return *m;
}

tav_converter* converter(size_t setup, int32_t sb, int32_t db, int flags) {
  auto& m = made();
  const Key key{setup, sb, db, flags};
  if (auto it = m.find(key); it != m.end()) return it->second;
  const Setup& s = setups()[setup];
  const uint8_t alpha = flags & 1, premul = (flags >> 1) & alpha, gray_test = (flags >> 2) & 1;
  uint8_t identical = 0;
  tav_converter* c = nullptr;
  bool ok;
  if (s.ticket >= 0) {
    ok = tav_converter_init_pre_render(tickets()[s.ticket], s.obj_type, s.family, nullptr, sb, alpha, premul, db,
                                       gray_test, nullptr, &identical, &c);
  } else {
    const uint8_t dst_alpha = alpha && ((flags >> 3) & 1);
    ok = tav_converter_init_misc(tickets()[3], s.obj_type, s.src, sb, alpha, premul, s.dst, db, dst_alpha,
                                 premul && dst_alpha, gray_test, nullptr, &identical, &c);
  }
  if (!ok) c = nullptr;
  m[key] = c;
  return c;
}

// One side of a call in its buffer: row r at first + r * stride.
struct Layout {
  int64_t stride, first, row;
  int64_t at(int64_t r) const { return first + r * stride; }
};
Layout lay(int64_t row, int64_t pad, bool negative, int32_t h) {
  const int64_t stride = row + pad;
  return negative ? Layout{-stride, (h - 1) * stride, row} : Layout{stride, 0, row};
}
int64_t span(const Layout& l, int32_t h) { return (h - 1) * (l.stride < 0 ? -l.stride : l.stride) + l.row; }

// Bits [0, bits) of two rows agree.
bool same_bits(const uint8_t* a, const uint8_t* b, int64_t bits) {
  const int64_t whole = bits / 8;
  if (std::memcmp(a, b, size_t(whole)) != 0) return false;
  const int rest = int(bits % 8);
  if (rest == 0) return true;
  const uint8_t mask = uint8_t(0xFF00 >> rest);  // samples fill a byte from its high bit
  return ((a[whole] ^ b[whole]) & mask) == 0;
}

// Marks the bytes of a side's rows (whole bytes touched) in `mine`.
void mark(std::vector<uint8_t>& mine, const Layout& l, int32_t h) {
  for (int32_t r = 0; r < h && l.row > 0; ++r) std::memset(mine.data() + l.at(r), 1, size_t(l.row));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  (void)tickets();
  Bytes in(data, size);
  const size_t setup = in.pick(uint32_t(setups().size()));
  const Setup& s = setups()[setup];
  const int32_t sb = s.src_depths[in.pick(uint32_t(s.src_depths.size()))];
  const int32_t db = s.dst_depths[in.pick(uint32_t(s.dst_depths.size()))];
  const uint8_t flags = in.u8(), mode = in.u8();
  const int32_t width = int32_t(in.u16() % (kMaxWidth + 1)), height = int32_t(in.u8() % (kMaxHeight + 1));
  const int64_t spad = in.u8() % 32, dpad = in.u8() % 32;

  tav_converter* c = converter(setup, sb, db, flags & 15);
  if (!c) return 0;
  const int64_t sbits = tav_fuzz::src_pixel_bits(c), dbits = tav_fuzz::dst_pixel_bits(c);
  const int64_t srow = tav_fuzz::row_bytes(sbits, width), drow = tav_fuzz::row_bytes(dbits, width);
  if ((srow + drow + 64) * (height + 1) > kMaxBytes) return 0;

  // The call and its checks, twice: the engine makes some of its transforms on a converter's
  // first use of a layout and keeps them, so memory is compared after the second call.
  const auto one_call = [&] {
    // The source pixels: the rest of the input, repeated.
    std::vector<uint8_t> pixels(size_t(srow * height));
    const size_t left = in.left();
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = left ? data[in.i + i % left] : uint8_t(i * 37);

    // The reference: apart, into tight rows.
    auto* ref_src = static_cast<uint8_t*>(std::malloc(size_t(pixels.size()) + 1));
    auto* ref_dst = static_cast<uint8_t*>(std::malloc(size_t(drow * height) + 1));
    if (!pixels.empty()) std::memcpy(ref_src, pixels.data(), pixels.size());
    std::memset(ref_dst, kGuard, size_t(drow * height));
    int32_t ref_gray = -1;
    const bool ref_ok =
        tav_convert_bitmap(c, ref_src, ref_dst, int32_t(srow), int32_t(drow), nullptr, 0, 0, width, height, &ref_gray);
    check(pixels.empty() || std::memcmp(ref_src, pixels.data(), pixels.size()) == 0,
          "a conversion apart changed its source");
    TER_error_clear(w.inst->err);

    // The call under test.  Mode: bit 0 negative strides, bits 1-2 apart / in place with a null
    // destination / in place with the source as destination, bit 3 one stride for both sides.
    const bool negative = mode & 1, in_place = ((mode >> 1) & 3) != 0, null_dst = ((mode >> 1) & 3) == 1;
    const bool one_stride = in_place && ((mode >> 3) & 1);
    Layout sl = lay(srow, spad, negative, height), dl = lay(drow, dpad, negative, height);
    if (one_stride) {
      const int64_t row = std::max(srow, drow) + std::min(spad, dpad);
      sl = lay(srow, row - srow, negative, height);
      dl = lay(drow, row - drow, negative, height);
    }
    // In place, row 0 of both sides is the same address.
    if (in_place && negative) sl.first = dl.first = std::max(sl.first, dl.first);
    // The source buffer (in place, the one buffer): from the lowest to the highest byte a side
    // touches.
    int64_t lo = 0, hi = 0;
    for (const Layout* l : {&sl, &dl}) {
      if (!in_place && l == &dl) continue;
      for (int32_t r = 0; r < height; r += std::max(1, height - 1)) {
        lo = std::min(lo, l->at(r));
        hi = std::max(hi, l->at(r) + l->row);
      }
    }
    if (height == 0) hi = std::max(srow, drow);
    const size_t sbuf_bytes = size_t(hi - lo);
    for (Layout* l : {&sl, &dl}) l->first -= lo;
    auto* sbuf = static_cast<uint8_t*>(std::malloc(sbuf_bytes + 1));
    std::memset(sbuf, kGuard, sbuf_bytes);
    for (int32_t r = 0; r < height && srow > 0; ++r)
      std::memcpy(sbuf + sl.at(r), pixels.data() + r * srow, size_t(srow));
    uint8_t* dbuf = nullptr;
    size_t dbuf_bytes = 0;
    if (!in_place) {
      dl = lay(drow, dpad, negative, height);
      dbuf_bytes = size_t(height ? span(dl, height) : drow);
      dbuf = static_cast<uint8_t*>(std::malloc(dbuf_bytes + 1));
      std::memset(dbuf, kGuard, dbuf_bytes);
    }
    const std::vector<uint8_t> sbefore(sbuf, sbuf + sbuf_bytes);
    int32_t gray = -1;
    uint8_t* src = sbuf + sl.first;
    uint8_t* dst = in_place ? (null_dst ? nullptr : src) : dbuf + dl.first;
    const bool ok =
        tav_convert_bitmap(c, src, dst, int32_t(sl.stride), int32_t(dl.stride), nullptr, 0, 0, width, height, &gray);
    TER_error_clear(w.inst->err);
    check(ok == ref_ok, "a layout changes the answer");
    if (ok) {
      check(gray == ref_gray, "a layout changes the gray result");
      uint8_t* out = in_place ? sbuf : dbuf;
      for (int32_t r = 0; r < height; ++r)
        check(same_bits(out + dl.at(r), ref_dst + r * drow, dbits * width), "a layout changes the pixels");
    }
    // Guard bytes: apart, the whole source and the destination outside its rows; in place, the
    // buffer outside both sides' rows.
    if (!in_place) {
      check(sbefore.empty() || std::memcmp(sbuf, sbefore.data(), sbuf_bytes) == 0,
            "a conversion apart changed its source");
      std::vector<uint8_t> mine(dbuf_bytes, 0);
      mark(mine, dl, height);
      for (size_t i = 0; i < dbuf_bytes; ++i)
        check(mine[i] || dbuf[i] == kGuard, "a byte outside the destination rows was written");
    } else {
      std::vector<uint8_t> mine(sbuf_bytes, 0);
      mark(mine, sl, height);
      mark(mine, dl, height);
      for (size_t i = 0; i < sbuf_bytes; ++i)
        check(mine[i] || sbuf[i] == kGuard, "a byte outside both sides' rows was written in place");
    }
    std::free(ref_src);
    std::free(ref_dst);
    std::free(sbuf);
    std::free(dbuf);
  };
  one_call();
  const int64_t first = w.live();
  one_call();
  check(w.live() == first, "a second identical call left memory behind");
  return 0;
}
