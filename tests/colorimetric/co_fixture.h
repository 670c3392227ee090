// One library instance over the real engine bundle, on a counting memory context and a
// scriptable operating-system services object, with validated profile CSDs, colorimetric
// components made from them, and LittleCMS transforms on the same profiles as the oracle.
#ifndef CO_FIXTURE_H
#define CO_FIXTURE_H

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packed_samples.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_alloc_sem.h"
#include "test_instance.h"

namespace cotest {

using tavtest::FileCsd;

// The instance started on the counting memory context and the scriptable services, with the
// test profiles written; the creators' error records log on `log`.
struct Instance : tavtest::StartedInstance {
  bool start_with_profiles() { return start() && write_profiles(); }

  // Frees every cached engine transform that no component holds, as a ticket's last release does.
  void trim_cache() {
    tav_alloc_sem_scope held(inst->os, inst->allocator.alloc_sem, 0);
    ASSERT_TRUE(held.held());
    tav_tc_free_components(inst->tc, 0);
  }
};

// A profile-file CSD as a ticket holds it: validated, with its cs format and channel count.
struct Profile {
  std::string path;
  std::unique_ptr<FileCsd> f;
  uint32_t format = 0;
  int chans = 0;
  CsdPointer* csd() { return &f->csd; }
};

inline std::unique_ptr<Profile> open_profile(tav_instance* inst, const std::string& path, uint32_t id) {
  auto p = std::make_unique<Profile>();
  p->path = path;
  p->f = std::make_unique<FileCsd>(path, id);
  TER_Instance err;
  TER_init(&err, nullptr, nullptr, 106, 2, "");
  uint8_t valid = 0;
  EXPECT_TRUE(tav_validate_csd(inst, p->csd(), &err, &valid)) << path << ": " << TER_error_message(&err);
  EXPECT_TRUE(valid) << path;
  EXPECT_TRUE(tav_determine_cs_format(inst, p->csd(), &p->format)) << path;
  p->chans = p->f->desc.csd_NumBaseChans;
  return p;
}

// Engine settings of a component; the defaults give hints 0x512 (black point compensation,
// high-resolution precalculation).
struct Settings {
  uint32_t intent = 0;
  uint32_t quality = 1, performance = 2;
  uint8_t alpha = 0, premul = 0;
  CsdPointer* sim = nullptr;
  int32_t sim_intent = 0;
};

inline const float kWhite[3] = {0.9642f, 1.0f, 0.8249f};

inline bool create(tav_instance* inst, Profile& s, Profile& d, int in_depth, int out_depth, const Settings& k,
                   TER_Instance* err, tav_transform_comp** out) {
  return tav_transform_comp_colorimetric_create(inst, s.csd(), nullptr, d.csd(), nullptr, s.format, 0.0f, d.format,
                                                in_depth, out_depth, k.intent, k.sim, k.sim_intent, k.alpha, k.premul,
                                                k.quality, k.performance, 0, 0, 0, nullptr, err, 0, 1, kWhite, 5000,
                                                nullptr, out);
}

// The LittleCMS intent and flags that the engine documents for the library's intent and the
// default settings' hints.
inline cmsUInt32Number lcms_intent(uint32_t intent) {
  static const cmsUInt32Number k[4] = {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION,
                                       INTENT_ABSOLUTE_COLORIMETRIC};
  return k[intent & 3];
}
constexpr cmsUInt32Number kLcmsFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC;

// LittleCMS transform from s to d on packed samples of the given byte depths.
// With a simulation profile, LittleCMS's proofing chain with a relative colorimetric
// reproduction leg, as the engine documents it.
struct Oracle {
  cmsHPROFILE ps = nullptr, pd = nullptr, pm = nullptr;
  cmsHTRANSFORM t = nullptr;
  Oracle(const std::string& s, const std::string& d, uint32_t intent, int in_bytes, int out_bytes,
         const std::string& sim = "") {
    ps = cmsOpenProfileFromFile(s.c_str(), "r");
    pd = cmsOpenProfileFromFile(d.c_str(), "r");
    if (!sim.empty()) pm = cmsOpenProfileFromFile(sim.c_str(), "r");
    if (!ps || !pd || (!sim.empty() && !pm)) return;
    const cmsUInt32Number in = cmsFormatterForColorspaceOfProfile(ps, in_bytes, FALSE),
                          out = cmsFormatterForColorspaceOfProfile(pd, out_bytes, FALSE);
    t = pm ? cmsCreateProofingTransform(ps, in, pd, out, pm, lcms_intent(intent), INTENT_RELATIVE_COLORIMETRIC,
                                        kLcmsFlags | cmsFLAGS_SOFTPROOFING)
           : cmsCreateTransform(ps, in, pd, out, lcms_intent(intent), kLcmsFlags);
  }
  ~Oracle() {
    if (t) cmsDeleteTransform(t);
    for (cmsHPROFILE p : {ps, pd, pm})
      if (p) cmsCloseProfile(p);
  }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;
  void run(const void* in, void* out, size_t n) const { cmsDoTransform(t, in, out, static_cast<cmsUInt32Number>(n)); }
};

// Seeded pseudo-random sample values with the extremes first.
inline std::vector<uint16_t> samples(size_t n, int depth, uint32_t seed) {
  std::vector<uint16_t> v(n);
  const uint32_t max = depth == 8 ? 255u : 65535u;
  uint32_t x = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<uint16_t>(i % 7 == 0 ? (i / 7 % 2 ? max : 0) : (x >> 8) % (max + 1));
  }
  return v;
}

inline int size_of(int depth) { return depth / 8; }

// One 8- or 16-bit sample at p.
inline void put(uint8_t* p, int depth, uint32_t v) { tavtest::put_sample(p, 0, depth, v); }
inline uint32_t get(const uint8_t* p, int depth) { return tavtest::get_sample(p, 0, depth); }

// Packed pixels of n samples at a depth.
struct Pixels {
  int n = 0, depth = 0;
  std::vector<uint8_t> bytes;
  uint32_t at(size_t px, int c) const { return get(bytes.data() + (px * n + c) * size_of(depth), depth); }
  void set(size_t px, int c, uint32_t v) { put(bytes.data() + (px * n + c) * size_of(depth), depth, v); }
  size_t count() const { return bytes.size() / (n * size_of(depth)); }
};

inline Pixels make_pixels(int n, int depth, size_t count, uint32_t seed) {
  Pixels p{n, depth, std::vector<uint8_t>(count * n * size_of(depth))};
  const std::vector<uint16_t> v = samples(count * n, depth, seed);
  for (size_t i = 0; i < v.size(); ++i) put(p.bytes.data() + i * size_of(depth), depth, v[i]);
  return p;
}

// What LittleCMS makes of packed pixels from profile s to profile d.
inline Pixels lcms_pixels(const std::string& s, const std::string& d, uint32_t intent, const Pixels& in, int out_n,
                          int out_depth) {
  Oracle o(s, d, intent, size_of(in.depth), size_of(out_depth));
  EXPECT_NE(o.t, nullptr) << s << " to " << d;
  Pixels out{out_n, out_depth, std::vector<uint8_t>(in.count() * out_n * size_of(out_depth))};
  if (o.t) o.run(in.bytes.data(), out.bytes.data(), in.count());
  return out;
}

// One instance for the whole test binary, started before the first test and ended after the
// last.
class CoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    instance = new Instance;
    ok = instance->start_with_profiles();
  }
  void TearDown() override {
    delete instance;
    instance = nullptr;
  }
  static inline Instance* instance = nullptr;
  static inline bool ok = false;
};
inline ::testing::Environment* const co_environment = ::testing::AddGlobalTestEnvironment(new CoEnvironment);

class CoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CoEnvironment::ok) << TER_error_message(&env->err);
    inst = env->inst;
    TER_init(&err, env->mem, env->log, 106, 2, "ticket: ");
    TIO_test_log_clear(env->log);
  }
  std::unique_ptr<Profile> profile(const std::string& path, uint32_t id = 0) { return open_profile(inst, path, id); }
  static std::string fixture(tav_test_fixture f) { return tav_test_fixture_path(f); }

  Instance* const env = CoEnvironment::instance;
  tav_instance* inst = nullptr;
  TER_Instance err{};
};

}  // namespace cotest

#endif
