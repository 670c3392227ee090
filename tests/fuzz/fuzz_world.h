// What the converter-layer harnesses share: an instance started over the real engine bundle on
// a memory context that counts its blocks, validated CSDs of every kind (profiles from the
// Debian fixture packages and a written CMYK LUT profile, analytical, device and CIE LUT
// spaces), colour tickets made from them, and a reader of the input's bytes.
#ifndef FUZZ_WORLD_H
#define FUZZ_WORLD_H

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav/tav_if.h"
#include "test_profiles.h"
#include "tuvo/tuvo.h"

namespace tav_fuzz {

// The input read front to back; past its end every read gives 0.
struct Bytes {
  const uint8_t* p;
  size_t n, i = 0;
  Bytes(const uint8_t* data, size_t size) : p(data), n(size) {}
  uint8_t u8() { return i < n ? p[i++] : 0; }
  uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
  uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
  float f32() { return std::bit_cast<float>(u32()); }
  bool flag() { return u8() & 1; }
  // 0 .. count - 1.
  uint32_t pick(uint32_t count) { return count ? u8() % count : 0; }
  size_t left() const { return n - i; }
};

// A CSD record on the harness's storage.
struct Space {
  Csd d{};
  CsdPointer p{};
  std::string path;
  Space() { p.cp_Csd = &d; }
  CsdPointer* csd() { return &p; }
};

// A CIE LUT set of family GRID3: identity curves of 2^8 entries, unity matrices, white D50 and a
// grid of 5 points a side whose nodes hold a mild non-linear map of their inputs.
struct CieSet {
  tav_cielut_header header{};
  std::vector<float> curve[9];
  std::vector<uint8_t> grid;
  tav_cielut_data data{};
  CieSet() {
    header.k = 8;
    const float white[3] = {0.9642f, 1.0f, 0.82491f};
    std::memcpy(header.white, white, sizeof white);
    for (int i = 0; i < 9; i += 4) header.matrix_a[i] = header.matrix_b[i] = 1.0f;
    for (int i = 0; i < 3; ++i) {
      header.grid_points[i] = 5;
      header.grid_ranges[2 * i + 1] = 1.0f;
    }
    for (auto& c : curve) {
      c.resize(256);
      for (int j = 0; j < 256; ++j) c[j] = float(j) / 255.0f;
    }
    grid.resize(5 * 5 * 5 * 3);
    for (int n = 0; n < 125; ++n) {
      const int r = n / 25, g = n / 5 % 5, b = n % 5;
      grid[3 * n + 0] = uint8_t(r * 60 + g * 3);
      grid[3 * n + 1] = uint8_t(g * 63 - b * 2 + 8);
      grid[3 * n + 2] = uint8_t(b * 55 + r * 5);
    }
    data.header = &header;
    for (int i = 0; i < 3; ++i) data.curve_a[i] = curve[i].data(), data.curve_b[i] = curve[3 + i].data();
    for (int i = 0; i < 3; ++i) data.curve_c[i] = curve[6 + i].data();
    data.grid = grid.data();
  }
};

struct World {
  TMM_context* mem = TMM_context_create();
  TER_Instance err{};
  tav_instance* inst = nullptr;
  std::string dir;
  tav_test_profile_set written{};
  // Profiles: sRGB, Gray, ghostscript's default CMYK, the written CMYK LUT profile.
  Space srgb, gray, cmyk, cmyk_lut;
  // Analytical sRGB, Lab D50, XYZ D50; device RGB, CMYK, gray, BGR, K; the CIE LUT space.
  Space an_srgb, an_lab, an_xyz, dev_rgb, dev_cmyk, dev_gray, dev_bgr, dev_k, cie;
  CieSet cie_set;

  World() {
    inst = start_instance(mem, &err);
    char tmpl[] = "/tmp/tav_fuzz_XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "no folder for the written profiles");
    dir = tmpl;
    check(tav_test_write_profiles(dir.c_str(), &written) != 0, "the written profiles");
    profile(srgb, tav_test_fixture_path(TAV_FIXTURE_SRGB));
    profile(gray, tav_test_fixture_path(TAV_FIXTURE_GRAY));
    profile(cmyk, tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK));
    profile(cmyk_lut, written.cmyk_lut);
    analytical(an_srgb, TAV_AN_CS_SRGB);
    analytical(an_lab, TAV_AN_CS_LAB);
    analytical(an_xyz, TAV_AN_CS_XYZ);
    device(dev_rgb, TAV_CSD_TNC_RGB);
    device(dev_cmyk, TAV_CSD_TNC_CMYK);
    device(dev_gray, TAV_CSD_TNC_GRAY);
    device(dev_bgr, TAV_CSD_TNC_BGR);
    device(dev_k, TAV_CSD_TNC_K);
    cie.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
    cie.d.csd_CieLutsFamily = TAV_CIELUTS_GRID3;
    cie.p.Icp_CieLutsPointer = &cie_set.data;
    validated(cie);
  }

  void validated(Space& s) {
    uint8_t valid = 0;
    check(tav_validate_csd(inst, s.csd(), &err, &valid) && valid, "a harness CSD does not validate");
  }
  void profile(Space& s, const std::string& path) {
    s.path = path;
    s.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    s.p.cp_ProfileName = s.path.data();
    validated(s);
  }
  void analytical(Space& s, int32_t type) {
    s.d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
    s.d.csd_AnalyticalCs = tav_an_cs{type, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127};
    validated(s);
  }
  void device(Space& s, uint32_t tnc) {
    s.d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
    s.d.csd_TncFormat = tnc;
    validated(s);
  }

  int64_t live() const { return TMM_context_live_blocks(mem); }

  // A ticket with the given input spaces (null: none) and render space, quality 1 and
  // performance 2.
  tav_cticket* ticket(CsdPointer* rgb_in, CsdPointer* cmyk_in, CsdPointer* gray_in, CsdPointer* render,
                      uint32_t render_bits, uint8_t render_alpha = 0) {
    input_family_defn f[3] = {};
    CsdPointer* in[3] = {rgb_in, cmyk_in, gray_in};
    for (int i = 0; i < 3; ++i)
      for (auto& d : f[i].defn) d = {in[i], 0, 0};
    const uint32_t intents[4] = {};
    tav_cticket* t = nullptr;
    if (!tav_cticket_new(inst, mem, &err, rgb_in ? &f[0] : nullptr, cmyk_in ? &f[1] : nullptr,
                         gray_in ? &f[2] : nullptr, nullptr, render, intents, 0, 0, render_bits, render_alpha, 0,
                         nullptr, render_bits, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t))
      return nullptr;
    return t;
  }
};

inline World& world() {
  static World* w = new World;
  return *w;
}

// Bits of a pixel and bytes of a row of one side of a converter.
inline int64_t src_pixel_bits(const tav_converter* c) {
  return int64_t{c->src_chans + c->src_extra_chans} * c->src_bits;
}
inline int64_t dst_pixel_bits(const tav_converter* c) {
  return int64_t{c->dst_chans + c->dst_extra_chans} * c->dst_bits;
}
inline int64_t row_bytes(int64_t pixel_bits, int64_t width) { return (pixel_bits * width + 7) / 8; }

}  // namespace tav_fuzz

#endif
