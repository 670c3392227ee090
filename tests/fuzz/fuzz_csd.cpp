// libFuzzer harness over the validation of CIE LUT and analytical CSDs whose every field the
// input writes (header, tables and their presence, analytical body; floats of any bits, NaN and
// infinities included), and over what a valid one is then used for: a CIE LUT component at the
// input's depths, alpha and premultiplication converting colours (codes above the largest
// included) and bitmaps at bit offsets, and a converter from the CSD to device CMYK and to
// analytical Lab converting colours and a bitmap.  Tables are allocated at exactly the size the
// header declares, so a read beyond one is caught.  Nothing may crash or read out of bounds, a
// refused CSD must not say it is validated, and after every input the instance's memory is
// where it started.
#include "fuzz_world.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_cieluts.h"

using tav_fuzz::Bytes;
using tav_fuzz::check;
using tav_fuzz::World;
using tav_fuzz::world;

namespace {

// Tables of a CIE LUT family: curve slots (0-2 A, 3-5 B, 6-9 C) and whether it has a grid.
struct Family {
  uint16_t curves;  // bit per slot
  bool grid;
};
constexpr Family kFamilies[6] = {{0x03F, false}, {0x039, false}, {0x1FF, true},
                                 {0x3FF, true},  {0x007, false}, {0x001, false}};

// A CIE LUT set whose tables the harness owns, each of the size the header declares (or of one
// float where the declared size is not one the library may read).
struct Set {
  tav_cielut_header header{};
  std::vector<float> curves[10];
  std::vector<uint8_t> grid;
  tav_cielut_data data{};
};

void fill_set(Bytes& in, uint32_t family, Set& s) {
  uint8_t raw[sizeof s.header];
  for (uint8_t& b : raw) b = in.u8();
  std::memcpy(&s.header, raw, sizeof raw);
  // Mostly small, readable sets: the curve bits and grid points come from a byte each, with
  // the raw value now and then.
  if (!in.flag()) s.header.k = 1 + in.u8() % 10;
  if (!in.flag())
    for (uint8_t& p : s.header.grid_points) p = uint8_t(1 + in.u8() % 9);
  const uint16_t present = in.flag() ? in.u16() : 0xFFFF;
  const uint16_t wanted = family < 6 ? kFamilies[family].curves : 0x3FF;
  const bool k_ok = s.header.k >= TAV_CIELUT_MIN_CURVE_BITS && s.header.k <= TAV_CIELUT_MAX_CURVE_BITS;
  const size_t entries = k_ok ? size_t(1) << s.header.k : 1;
  const bool raw_floats = in.flag();
  for (int t = 0; t < 10; ++t) {
    if (!((wanted >> t) & 1) || !((present >> t) & 1)) continue;
    s.curves[t].resize(entries);
    for (size_t j = 0; j < entries; ++j)
      s.curves[t][j] = raw_floats && in.left() >= 4 ? in.f32() : float(in.u8()) / 255.0f;
  }
  // A grid the library may read (up to its limit) is allocated at its declared size; the
  // harness keeps its grids to a megabyte by shrinking the points of a larger one.
  uint64_t grid_bytes = tav_cielut_grid_bytes(family, &s.header);
  if (grid_bytes > (uint64_t{1} << 20) && grid_bytes <= TAV_CIELUT_MAX_GRID_BYTES) {
    for (uint8_t& p : s.header.grid_points) p = uint8_t(1 + p % 9);
    grid_bytes = tav_cielut_grid_bytes(family, &s.header);
  }
  if ((family == TAV_CIELUTS_GRID3 || family == TAV_CIELUTS_GRID4) && ((present >> 10) & 1)) {
    s.grid.resize(grid_bytes > 0 && grid_bytes <= (uint64_t{1} << 20) ? size_t(grid_bytes) : 1);
    for (uint8_t& b : s.grid) b = in.u8();
  }
  s.data.header = (present >> 11) & 1 ? &s.header : nullptr;
  for (int i = 0; i < 3; ++i) {
    s.data.curve_a[i] = s.curves[i].empty() ? nullptr : s.curves[i].data();
    s.data.curve_b[i] = s.curves[3 + i].empty() ? nullptr : s.curves[3 + i].data();
  }
  for (int i = 0; i < 4; ++i) s.data.curve_c[i] = s.curves[6 + i].empty() ? nullptr : s.curves[6 + i].data();
  s.data.grid = s.grid.empty() ? nullptr : s.grid.data();
}

const int32_t kDepths[] = {1, 2, 4, 8, 16, 32};

// A colour of `count` values at `bits` (codes from the input, of any 16-bit value; floats of
// any bits), with or without alpha.
tbc_color colour(Bytes& in, int bits, int count, bool alpha) {
  tbc_color c{};
  c.bits = uint8_t(bits);
  c.has_alpha = alpha;
  c.count = uint16_t(count + (alpha ? 1 : 0));
  for (int j = 0; j <= count; ++j) {
    if (bits == 32)
      c.f[j] = in.flag() ? in.f32() : float(in.u8()) / 255.0f;
    else
      c.v[j] = in.flag() ? in.u16() : uint16_t(in.u8() % (1u << std::min(bits, 8)));
  }
  return c;
}

// The component made from a valid CIE LUT CSD, converting colours and bitmaps.
void use_component(Bytes& in, const CsdPointer* csd) {
  World& w = world();
  const int32_t sd = kDepths[in.pick(6)], dd = kDepths[in.pick(6)];
  const uint8_t alpha = in.flag(), premul = alpha && in.flag(), pcs = in.flag();
  tav_transform_comp_cieluts* comp = nullptr;
  if (!tav_transform_comp_cieluts_create(w.inst, int32_t(csd->cp_Csd->csd_CieLutsFamily), csd->Icp_CieLutsPointer, sd,
                                         alpha, premul, 0.9642f, 1.0f, 0.82491f, dd, pcs, 1, &w.err, &comp)) {
    TER_error_clear(&w.err);
    return;
  }
  const int inputs = csd->cp_Csd->csd_NumBaseChans;
  for (int k = 0; k < 4; ++k) {
    tbc_color a = colour(in, sd, inputs, alpha), out{};
    (void)comp->head.convert_color(&comp->head, &a, &out);
  }
  // A bitmap of a few rows at bit offsets, apart and in place.
  const int32_t width = int32_t(1 + in.u8() % 80), height = int32_t(1 + in.u8() % 3);
  const int32_t soff = sd < 8 ? int32_t(in.u8() % 8) / sd * sd : 0, doff = dd < 8 ? int32_t(in.u8() % 8) / dd * dd : 0;
  const int64_t sbits = int64_t{sd} * (inputs + alpha), dbits = int64_t{dd} * (3 + alpha);
  const int32_t sstride = int32_t((soff + sbits * width + 7) / 8), dstride = int32_t((doff + dbits * width + 7) / 8);
  const int32_t stride = std::max(sstride, dstride);
  std::vector<uint8_t> src(size_t(stride) * height), dst(size_t(dstride) * height);
  for (uint8_t& b : src) b = in.u8();
  (void)comp->head.convert_pixseq_bitmap(&comp->head, src.data(), soff, dst.data(), doff, nullptr, sstride, dstride,
                                         width, height);
  (void)comp->head.convert_pixseq_bitmap(&comp->head, src.data(), soff, nullptr, doff, nullptr, stride, stride, width,
                                         height);
  comp->head.destroy(w.inst, &comp->head);
  TER_error_clear(&w.err);
}

// Converters from the CSD to device CMYK and to analytical Lab, converting colours and a bitmap.
void use_converters(Bytes& in, CsdPointer* csd, tav_cticket* t) {
  World& w = world();
  CsdPointer* targets[2] = {w.dev_cmyk.csd(), w.an_lab.csd()};
  for (CsdPointer* to : targets) {
    const int32_t sb = kDepths[in.pick(6)], db = kDepths[3 + in.pick(3)];
    const uint8_t alpha = in.flag();
    uint8_t identical = 0;
    tav_converter* c = nullptr;
    if (!tav_converter_init_misc(t, TAV_OBJECT_IMAGE, csd, sb, alpha, 0, to, db, alpha, 0, 0, nullptr, &identical,
                                 &c) ||
        !c) {
      TER_error_clear(t->err);
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      tbc_color a = colour(in, sb, csd->cp_Csd->csd_NumBaseChans, alpha), out{};
      (void)tav_convert_color(c, &a, &out, nullptr);
    }
    const int32_t width = int32_t(1 + in.u8() % 300);
    const int64_t srow = tav_fuzz::row_bytes(tav_fuzz::src_pixel_bits(c), width);
    const int64_t drow = tav_fuzz::row_bytes(tav_fuzz::dst_pixel_bits(c), width);
    std::vector<uint8_t> src(size_t(srow * 2)), dst(size_t(drow * 2));
    for (uint8_t& b : src) b = in.u8();
    (void)tav_convert_bitmap(c, src.data(), dst.data(), int32_t(srow), int32_t(drow), nullptr, 0, 0, width, 2, nullptr);
    check(tav_converter_destroy(t, c), "a converter does not go");
    TER_error_clear(t->err);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  static tav_cticket* t = [] {
    tav_cticket* k = world().ticket(world().dev_rgb.csd(), nullptr, nullptr, world().dev_cmyk.csd(), 8);
    check(k != nullptr, "the harness ticket");
    return k;
  }();
  const int64_t before = w.live();
  Bytes in(data, size);
  const bool cie = in.flag();
  Set set;
  tav_fuzz::Csd1 c(cie ? TAV_CSD_TYPE_CIELUTS : TAV_CSD_TYPE_ANALYTICAL);
  c.d.csd_DefaultIntent = in.u8() % 10;
  if (cie) {
    c.d.csd_CieLutsFamily = in.flag() ? in.u32() : in.u8() % 6;
    fill_set(in, c.d.csd_CieLutsFamily, set);
    c.p.Icp_CieLutsPointer = in.u8() % 16 ? &set.data : nullptr;
  } else {
    tav_an_cs& b = c.d.csd_AnalyticalCs;
    b.tav_an_cs_type = in.flag() ? int32_t(in.u32()) : int32_t(in.u8() % 8);
    const bool raw = in.flag();
    float* fields[] = {&b.white[0], &b.white[1], &b.white[2], &b.black[0], &b.black[1],
                       &b.black[2], &b.a_min,    &b.a_max,    &b.b_min,    &b.b_max};
    const float plain[] = {0.9642f, 1.0f, 0.82491f, 0, 0, 0, -128, 127, -128, 127};
    for (int i = 0; i < 10; ++i) *fields[i] = raw ? in.f32() : plain[i] * float(in.u8()) / 128.0f;
  }
  c.p.cp_Format = in.flag() ? TAV_CSD_FORMAT_SET | TAV_CSD_VALIDATED | TAV_CS_FORMAT_RGB : 0;
  uint8_t valid = 9;
  check(tav_validate_csd(w.inst, &c.p, &w.err, &valid), "validation of a CIE LUT or analytical CSD failed");
  TER_error_clear(&w.err);
  check(valid == 0 || valid == 1, "validation answers neither valid nor invalid");
  check(valid || !(c.p.cp_Format & TAV_CSD_VALIDATED), "an invalid CSD says it is validated");
  if (valid) {
    if (cie) use_component(in, &c.p);
    use_converters(in, &c.p, t);
  }
  check(w.live() == before, "the instance's memory is not back where it was");
  return 0;
}
