// libFuzzer harness over input-chosen sequences of operations on one colour ticket, over the
// real engine bundle: every setter with arguments of any value (CSDs from a small set that
// holds a CSD without a descriptor and a null one), input space and render space changes,
// keep and release (a shared ticket refuses setters), clones, and pre-render converters made,
// used and destroyed between them.  Now and then the harness checks the converter cache against
// a fresh build: the converter a request gets from the ticket converts a bitmap exactly as the
// converter the same request builds on a clone made at that moment (a clone copies the settings
// and starts with an empty cache), so a cached converter that a setter should have dropped
// shows.  After every input (tickets, clones and converters gone) the instance's memory is where
// it was at the input's start.
#include "fuzz_world.h"

using tav_fuzz::Bytes;
using tav_fuzz::check;
using tav_fuzz::World;
using tav_fuzz::world;

namespace {

constexpr int kMaxOps = 48, kMaxHeld = 6;
const uint32_t kTypes[4] = {TAV_OBJECT_TEXT, TAV_OBJECT_LINE, TAV_OBJECT_GRAPHICS, TAV_OBJECT_IMAGE};

// A CSD without a descriptor, which every setter must refuse or pass over.
CsdPointer* no_descriptor() {
  static CsdPointer p{};
  return &p;
}

CsdPointer* space(Bytes& in) {
  World& w = world();
  CsdPointer* all[] = {nullptr,          w.srgb.csd(),     w.gray.csd(),    w.cmyk.csd(),
                       w.cmyk_lut.csd(), w.an_srgb.csd(),  w.an_lab.csd(),  w.dev_rgb.csd(),
                       w.dev_cmyk.csd(), w.dev_gray.csd(), no_descriptor(), w.cie.csd()};
  return all[in.pick(uint32_t(std::size(all)))];
}

// Floats: mostly plain values, now and then any bits.
float value(Bytes& in) { return in.flag() ? in.f32() : float(in.u8()) / 64.0f; }

struct Held {
  tav_converter* c;
  uint32_t type, family;
  int32_t src_bits, dst_bits;
  uint8_t alpha;
};

bool pre_render(tav_cticket* t, const Held& h, tav_converter** out) {
  uint8_t identical = 0;
  *out = nullptr;
  const bool ok = tav_converter_init_pre_render(t, h.type, h.family, nullptr, h.src_bits, h.alpha, 0, h.dst_bits, 0,
                                                nullptr, &identical, out);
  TER_error_clear(t->err);
  return ok;
}

// A bitmap of 37 x 2 pixels of the request's source through a converter (empty on failure).
std::vector<uint8_t> convert(tav_converter* c, const std::vector<uint8_t>& pixels) {
  const int32_t w = 37;
  const int64_t srow = tav_fuzz::row_bytes(tav_fuzz::src_pixel_bits(c), w);
  const int64_t drow = tav_fuzz::row_bytes(tav_fuzz::dst_pixel_bits(c), w);
  std::vector<uint8_t> src(size_t(srow * 2)), dst(size_t(drow * 2), 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = pixels[i % pixels.size()];
  int32_t gray = 0;
  if (!tav_convert_bitmap(c, src.data(), dst.data(), int32_t(srow), int32_t(drow), nullptr, 0, 0, w, 2, &gray))
    dst.clear();
  return dst;
}

// The cache against a fresh build on a clone (see the top of the file).
void check_cache(tav_cticket* t, const Held& h, Bytes& in) {
  if (t->illum_set) return;  // a clone starts without the illuminant switch
  tav_cticket* clone = nullptr;
  if (!tav_cticket_clone(t, &world().err, 0, &clone)) {
    TER_error_clear(&world().err);
    return;
  }
  tav_converter *a = nullptr, *b = nullptr;
  const bool ok_a = pre_render(t, h, &a), ok_b = pre_render(clone, h, &b);
  check(ok_a == ok_b, "a request answers differently on the ticket and on its clone");
  if (a && b) {
    std::vector<uint8_t> pixels(64);
    for (uint8_t& p : pixels) p = in.u8();
    check(convert(a, pixels) == convert(b, pixels),
          "the converter a request gets from the ticket is not the one it builds on a clone");
  }
  if (a) check(tav_converter_destroy(t, a), "a converter does not go");
  if (b) check(tav_converter_destroy(clone, b), "a converter does not go");
  check(tav_cticket_release(clone), "a clone does not go");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const int64_t before = w.live();
  Bytes in(data, size);
  tav_cticket* t = w.ticket(w.srgb.csd(), w.cmyk.csd(), w.gray.csd(), in.flag() ? w.cmyk.csd() : w.an_srgb.csd(),
                            in.flag() ? 16 : 8);
  check(t != nullptr, "the ticket");
  int extra_refs = 0;
  std::vector<tav_cticket*> clones;
  std::vector<Held> held;
  for (int op = 0; op < kMaxOps && in.left() > 0; ++op) {
    const uint8_t code = in.u8() % 26;
    uint8_t b[9];
    for (uint8_t& x : b) x = in.u8() % 4;  // small switch values, now and then out of range
    switch (code) {
      case 0:
        (void)tav_cticket_set_ignore_colorimetric_data(t, b[0] & 1);
        break;
      case 1:
        (void)tav_cticket_set_pure_black_process(t, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        break;
      case 2:
        (void)tav_cticket_set_pure_black_preserve(t, b[0], b[1], b[2], b[3]);
        break;
      case 3:
        (void)tav_cticket_set_grayscale_detect_mode(t, b[0] & 1, value(in), value(in));
        break;
      case 4:
        (void)tav_cticket_set_pre_rgb_gamma_adjustment(t, b[0] & 1, b[1] & 1, value(in), value(in), value(in),
                                                       value(in));
        break;
      case 5: {
        uint8_t restrict_intent[TAV_RENDER_INTENT_COUNT];
        for (uint8_t& r : restrict_intent) r = in.u8() & 1;
        (void)tav_cticket_set_render_space_illum(t, in.flag() ? restrict_intent : nullptr, b[0], kcsLampGroup(b[1]),
                                                 b[2] & 1, value(in), value(in), value(in), in.u16(), value(in));
        break;
      }
      case 6: {
        const uint32_t intents[4] = {in.u8() % 10u, in.u8() % 10u, in.u8() % 10u, in.u8() % 10u};
        (void)tav_cticket_set_std_override_render_intents(t, b[0] & 1, in.flag() ? intents : nullptr);
        break;
      }
      case 7:
        (void)tav_cticket_set_rgb_to_mono_params(t, space(in), b[0], b[1], b[2], in.u8() % 8);
        break;
      case 8:
        (void)tav_cticket_set_gray_preserve_render_csd(t, space(in));
        break;
      case 9:
        (void)tav_cticket_set_recombine_separations(t, b[0] & 1);
        (void)tav_cticket_set_named_color_lookup_disable(t, b[1], b[2], b[3], b[4]);
        (void)tav_cticket_set_input_device_rgb(t, b[5] & 1);
        break;
      case 10:
        (void)tav_cticket_set_gray_preserve_pre_override(t, b[0] & 1, b[1] & 1, b[2] & 1, b[3] & 1);
        break;
      case 11: {
        input_space_defn e{space(in), uint8_t(b[0] & 1), uint8_t(in.u8() & 1)};
        (void)tav_cticket_change_input_space(t, in.u8() % 5, in.flag() ? kTypes[b[1]] : in.u8(), &e);
        break;
      }
      case 12:
        (void)tav_cticket_set_pre_simulation(t, in.u8() % 5, kTypes[b[0]], space(in));
        break;
      case 13:
        (void)tav_cticket_set_override_simulation(t, space(in));
        break;
      case 14:
        (void)tav_cticket_set_post_simulation(t, space(in));
        break;
      case 15: {
        const uint32_t intents[4] = {b[0], b[1], b[2], b[3]};
        const uint32_t depths[] = {8, 16, 1, 32};
        (void)tav_cticket_change_render_space(t, space(in), intents, depths[b[4]], b[5] & 1, b[6] & b[5] & 1);
        break;
      }
      case 16:
        (void)tav_cticket_set_allow_complex_render_space(t, b[0] & 1);
        break;
      case 17:
      case 18:
      case 19: {  // a pre-render converter, kept
        if (held.size() >= kMaxHeld) break;
        const int32_t depths[] = {8, 16, 32, 4};
        Held h{nullptr,          kTypes[b[0]],     uint32_t(b[1] % 3), depths[b[2] % 2 + (b[3] == 3 ? 2 : 0)],
               depths[b[4] % 2], uint8_t(b[5] & 1)};
        if (pre_render(t, h, &h.c) && h.c) held.push_back(h);
        break;
      }
      case 20:
        if (!held.empty()) {
          std::vector<uint8_t> pixels(16);
          for (uint8_t& p : pixels) p = in.u8();
          (void)convert(held[in.pick(uint32_t(held.size()))].c, pixels);
        }
        break;
      case 21:
        if (!held.empty()) {
          const size_t i = in.pick(uint32_t(held.size()));
          check(tav_converter_destroy(t, held[i].c), "a converter does not go");
          held.erase(held.begin() + long(i));
        }
        break;
      case 22:  // shared: the setters refuse until it is released
        if (extra_refs < 2 && tav_cticket_keep(t)) ++extra_refs;
        break;
      case 23:
        if (extra_refs > 0 && tav_cticket_release(t)) --extra_refs;
        break;
      case 24:
        if (clones.size() < 3) {
          tav_cticket* c = nullptr;
          if (tav_cticket_clone(t, &w.err, b[0] & 1, &c)) clones.push_back(c);
          TER_error_clear(&w.err);
        }
        break;
      case 25:
        if (!held.empty()) check_cache(t, held[in.pick(uint32_t(held.size()))], in);
        break;
    }
    TER_error_clear(t->err);
    TER_error_clear(&w.err);
  }
  for (const Held& h : held) check(tav_converter_destroy(t, h.c), "a converter does not go");
  for (tav_cticket* c : clones) check(tav_cticket_release(c), "a clone does not go");
  for (; extra_refs > 0; --extra_refs) check(tav_cticket_release(t), "a reference does not go");
  check(tav_cticket_release(t), "the ticket does not go");
  TER_error_clear(&w.err);
  check(w.live() == before, "the instance's memory is not back where it was");
  return 0;
}
