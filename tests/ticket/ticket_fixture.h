// The ticket and CSD tests' instance, assembled by hand (the instance helper's): counting memory,
// scriptable semaphores, a capturing log and, on request, the real engine bundle behind the
// profile entries that validation, format detection and named colours call; CSD builders, the
// driver-owned spaces of a typical set-up and a ticket over them.
#ifndef TICKET_FIXTURE_H
#define TICKET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "test_instance.h"
#include "tuvo/tuvo.h"

namespace tkt {

using tavtest::engine_api;
using tavtest::EngineOverrides;

// The instance helper's hand-built instance with one error record and the stream map; with
// `with_engine` its profile entries reach the real engine bundle (see BuiltOptions).
struct Instance : tavtest::BuiltInstance {
  explicit Instance(bool with_engine = false, bool engine_memory_apart = false)
      : BuiltInstance(tavtest::BuiltOptions{.one_record = true,
                                            .stream_map = true,
                                            .engine_entries = true,
                                            .engine = with_engine,
                                            .engine_memory_apart = engine_memory_apart}) {}
};

// CSD builders for the tests (driver-owned records on the test's storage).
struct TestCsd {
  CsdPointer p{};
  Csd d{};
  TestCsd() { p.cp_Csd = &d; }
  TestCsd(const TestCsd&) = delete;
  CsdPointer* operator->() { return &p; }
  CsdPointer* get() { return &p; }
};

inline void make_analytical(TestCsd& c, int32_t type, float wx = 0.9642f, float wy = 1.0f, float wz = 0.82491f) {
  c.d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
  c.d.csd_NumBaseChans = 3;
  c.d.csd_DefaultIntent = 2;
  c.d.csd_AnalyticalCs = tav_an_cs{type, {wx, wy, wz}, {0, 0, 0}, -100, 100, -100, 100};
}

inline void make_tnc(TestCsd& c, uint32_t fmt, uint8_t channels) {
  c.d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  c.d.csd_TncFormat = fmt;
  c.d.csd_NumBaseChans = channels;
}

// Driver-owned spaces of a typical set-up: CMYK render and output spaces, an sRGB family of
// four CSDs, one CMYK and one gray CSD shared by their families' entries.
struct Spaces {
  TestCsd render, output, rgb[4], cmyk, gray;
  input_family_defn rgb_family{}, cmyk_family{}, gray_family{};
  Spaces() {
    make_tnc(render, TAV_CSD_TNC_CMYK, 4);
    make_tnc(output, TAV_CSD_TNC_CMYK, 4);
    for (auto& r : rgb) make_analytical(r, TAV_AN_CS_SRGB);
    make_tnc(cmyk, TAV_CSD_TNC_CMYK, 4);
    make_tnc(gray, TAV_CSD_TNC_GRAY, 1);
    for (int i = 0; i < 4; ++i) {
      rgb_family.defn[i] = {rgb[i].get(), uint8_t(i & 1), 1};
      cmyk_family.defn[i] = {cmyk.get(), 0, 0};
      gray_family.defn[i] = {gray.get(), 1, 0};
    }
  }
};

inline const uint32_t kIntents[4] = {0, 1, 2, 3};

// A ticket over those spaces: render 8 bits with alpha, output 16 bits, pure-black text 1,
// xform quality 3 and performance 7.
inline bool make_ticket(Instance& in, Spaces& s, tav_cticket** out, bool families = true, bool output = true) {
  return tav_cticket_new(in.get(), in.mem, &in.err, families ? &s.rgb_family : nullptr,
                         families ? &s.cmyk_family : nullptr, families ? &s.gray_family : nullptr, nullptr,
                         s.render.get(), kIntents, 1, 0, 8, 1, 0, output ? s.output.get() : nullptr, 16, 0, 0, 1, 2, 0,
                         3, 4, 5, 3, 7, out);
}

inline std::string message(const TER_Instance* e) { return TER_error_message(e); }

// A ticket from make_ticket on a counting instance without the engine; releasing it at the
// end of the test must leave no block behind and free none badly.
struct Ticket {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  Ticket() { EXPECT_TRUE(make_ticket(in, s, &t)); }
  ~Ticket() {
    EXPECT_TRUE(tav_cticket_release(t));
    EXPECT_EQ(in.live(), 0);
    EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
};

}  // namespace tkt

#endif
