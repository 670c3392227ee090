// The analytical tests' instance (the instance helper's hand-built one), and helpers to build
// analytical components and bodies for the tests.
#ifndef AN_FIXTURE_H
#define AN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "noncolorimetric/tnc.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "test_instance.h"
#include "tuvo/tbc.h"
#include "tuvo/tuvo.h"

namespace ant {

// A hand-built instance on counting memory and scriptable semaphores; its own error record and
// the caller's both log to the capturing log.
using Instance = tavtest::BuiltInstance;

inline tav_an_cs body(int type, const float* white = tav_an_white_d65, float a_min = -128, float a_max = 127) {
  tav_an_cs cs{};
  cs.tav_an_cs_type = type;
  std::memcpy(cs.white, white, sizeof cs.white);
  cs.a_min = cs.b_min = a_min;
  cs.a_max = cs.b_max = a_max;
  return cs;
}

// The bodies the tests convert between.
inline const tav_an_cs kXyz = tav_analytical_xyz_d50;
inline const tav_an_cs kSrgb = body(TAV_AN_CS_SRGB);
inline const tav_an_cs kAdobe = body(TAV_AN_CS_ADOBE_RGB);
inline const tav_an_cs kQlx = body(TAV_AN_CS_QLX_RGB);
inline const tav_an_cs kLinear = body(TAV_AN_CS_LINEAR_SRGB);
inline const tav_an_cs kScrgb = body(TAV_AN_CS_SCRGB);
inline const tav_an_cs kScrgb16 = body(TAV_AN_CS_SCRGB16);

// The in-built Lab D50 body with another a*, b* range (the whole integer range by default).
inline tav_an_cs lab_body(float lo = -128, float hi = 127) {
  tav_an_cs l = tav_analytical_lab_d50;
  l.a_min = l.b_min = lo;
  l.a_max = l.b_max = hi;
  return l;
}
inline const tav_an_cs kLab = lab_body();

// A colour of integer codes: the channels, and an alpha when one is given.
inline tbc_color codes(int bits, std::initializer_list<int> ch, int alpha = -1) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  int i = 1;
  for (int v : ch) c.v[i++] = static_cast<uint16_t>(v);
  c.has_alpha = alpha >= 0;
  if (alpha >= 0) c.v[0] = static_cast<uint16_t>(alpha);
  c.count = static_cast<uint16_t>(ch.size() + (alpha >= 0 ? 1 : 0));
  return c;
}

// One side of a component: a body (or a device format), depth and alpha mode.
struct SideSpec {
  const tav_an_cs* cs;
  int device;
  int depth;
  bool half = false;
  bool alpha = false;
  bool premul = false;
};

// A component that destroys itself.
struct Comp {
  Instance& in;
  tav_transform_comp_analytical* c = nullptr;
  Comp(Instance& inst, const SideSpec& s, const SideSpec& d) : in(inst) {
    EXPECT_TRUE(tav_transform_comp_analytical_create(in.get(), s.cs, s.device, s.depth, s.half, s.alpha, s.premul, d.cs,
                                                     d.device, d.depth, d.half, d.alpha, d.premul, &in.err, &c))
        << TER_error_message(&in.err);
  }
  ~Comp() {
    if (c) c->head.destroy(in.get(), &c->head);
  }
  Comp(const Comp&) = delete;
  Comp& operator=(const Comp&) = delete;
  tav_transform_comp_analytical* operator->() const { return c; }
  tav_transform_comp* head() const { return &c->head; }
};

}  // namespace ant

#endif
