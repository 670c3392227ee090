// Engine transforms against a scripted engine table: the calls, their order and arguments,
// and what every failure leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "test_instance.h"

namespace {

// ----------------------------------------------------------------------------------------
// The scripted engine.
// ----------------------------------------------------------------------------------------

struct Profile {
  std::string name;  // file name of the descriptor's path
};

// Shared by the f_ entries below. Each entry logs itself through call, and the counters rise and
// fall with opens, closes, creations and disposals, so a test can compare both the order of calls
// and what is left over.
struct FakeEngine {
  // Guards the log and the counters, because the concurrency test enters the engine from several
  // threads at once.
  std::mutex mu;
  std::vector<std::string> calls;
  std::map<std::string, kcsStatus> script;  // entry -> status answered (once the entry runs)
  int open_profiles = 0;
  int live_xforms = 0;
  uint32_t last_hints = 0;
  unsigned last_rendering = 0;
  unsigned last_cache_mode = 99;
  // The concurrency test turns this off so the log does not grow. The script and the counters keep
  // working without it.
  bool record = true;

  // Logs the entry with its detail, then answers from the script. The lookup uses the entry name
  // alone, so one scripted status applies to every call of that entry, whatever its arguments. The
  // lock is gone on return, which lets callers take mu again for the counters; holding it across
  // the return would deadlock them.
  kcsStatus call(const std::string& entry, const std::string& detail = "") {
    std::lock_guard<std::mutex> lock(mu);
    if (record) calls.push_back(detail.empty() ? entry : entry + " " + detail);
    // An entry missing from the script succeeds. Using find rather than the index operator keeps
    // the lookup from adding entries.
    auto it = script.find(entry);
    return it == script.end() ? kcsSuccess : it->second;
  }
  // Takes no lock, so call it only while no other thread is inside the engine.
  std::string joined() {
    std::string s;
    for (auto& c : calls) s += (s.empty() ? "" : " | ") + c;
    return s;
  }
};

// The engine entries are plain functions with no argument for test state, so they reach the
// current fixture's engine through this pointer. SetUp sets it and TearDown clears it.
FakeEngine* g_engine = nullptr;

// Gives the last path component, so "/profiles/src.icc" is logged as "src.icc". A null descriptor
// becomes "none", which lets a test see that a profile was deliberately left out.
std::string desc_name(const kcsProfileDescriptor* d) {
  if (!d) return "none";
  const char* p = strrchr(d->location.path, '/');
  return p ? p + 1 : d->location.path;
}
// Valid only for handles that f_open made and f_close has not yet deleted.
std::string handle_name(void* h) { return h ? static_cast<Profile*>(h)->name : "null"; }

// An open mode other than 1 adds " mode?" to the log entry, so it shows up as a mismatch in the
// expected call string. On a scripted failure the handle is left unwritten and nothing is counted.
kcsStatus f_open(tav_instance*, kcsProfileDescriptor* d, void** h, unsigned mode) {
  kcsStatus s = g_engine->call("open", desc_name(d) + (mode == 1 ? "" : " mode?"));
  if (s == kcsSuccess) {
    *h = new Profile{desc_name(d)};
    std::lock_guard<std::mutex> lock(g_engine->mu);
    g_engine->open_profiles++;
  }
  return s;
}
// The name is logged before the delete because it is read from the handle. Closing always reports
// success, so a scripted status for "close" has no effect.
kcsStatus f_close(tav_instance*, void* h) {
  g_engine->call("close", handle_name(h));
  delete static_cast<Profile*>(h);
  std::lock_guard<std::mutex> lock(g_engine->mu);
  g_engine->open_profiles--;
  return kcsSuccess;
}
// The transform is a heap int behind a byte pointer. Its value is never read; it gives each
// creation a separate allocation that f_dispose must delete as an int. The hints and rendering
// value are kept for the tests to compare.
kcsStatus make_xform(unsigned char** xf, unsigned hints, unsigned short rendering) {
  std::lock_guard<std::mutex> lock(g_engine->mu);
  *xf = reinterpret_cast<unsigned char*>(new int(7));
  g_engine->live_xforms++;
  g_engine->last_hints = hints;
  g_engine->last_rendering = rendering;
  return kcsSuccess;
}
// Creation is expected to pass neither a progress callback nor its reference value; either one
// adds " progress?" and breaks the expected string. A scripted failure returns before a transform
// is made, so live_xforms stays balanced.
kcsStatus f_create(tav_instance*, kcsProfileDescriptor* s, kcsProfileDescriptor* d, kcsProfileDescriptor* m,
                   unsigned char** xf, kcsProgressProcPtr proc, unsigned ref, unsigned hints, unsigned short r) {
  kcsStatus st = g_engine->call(
      "create", desc_name(s) + " " + desc_name(d) + " " + desc_name(m) + (proc || ref ? " progress?" : ""));
  return st == kcsSuccess ? make_xform(xf, hints, r) : st;
}
// Same contract as f_create, but the profiles arrive as open handles. The separate entry name
// shows which of the two creation routes was taken.
kcsStatus f_create_handles(tav_instance*, void* s, void* d, void* m, unsigned char** xf, kcsProgressProcPtr proc,
                           unsigned ref, unsigned hints, unsigned short r) {
  kcsStatus st = g_engine->call("create_handles", handle_name(s) + " " + handle_name(d) + " " + handle_name(m) +
                                                      (proc || ref ? " progress?" : ""));
  return st == kcsSuccess ? make_xform(xf, hints, r) : st;
}
kcsStatus f_enable_cache(tav_instance*, unsigned char*, unsigned mode) {
  g_engine->call("enable_cache", std::to_string(mode));
  std::lock_guard<std::mutex> lock(g_engine->mu);
  g_engine->last_cache_mode = mode;
  return kcsSuccess;
}
kcsStatus f_disable_cache(tav_instance*, unsigned char*) { return g_engine->call("disable_cache"); }
// Casts back to int before deleting, to match the allocation in make_xform.
kcsStatus f_dispose(tav_instance*, unsigned char* xf) {
  g_engine->call("dispose");
  delete reinterpret_cast<int*>(xf);
  std::lock_guard<std::mutex> lock(g_engine->mu);
  g_engine->live_xforms--;
  return kcsSuccess;
}
// Formats the arguments with fixed precision so that float input compares as text: a white X of
// 0.95f is logged as 0.9500.
kcsStatus f_illum_white(tav_instance*, void* h, kcsXYZfColor w, kcsLampGroup lamp, int enable) {
  char b[96];
  snprintf(b, sizeof b, "%s %.4f %.4f %.4f lamp %d %d", handle_name(h).c_str(), w.X, w.Y, w.Z, lamp, enable);
  return g_engine->call("illum_white", b);
}
kcsStatus f_illum_temp(tav_instance*, void* h, unsigned temp, float lum, kcsLampGroup lamp, int enable) {
  char b[96];
  snprintf(b, sizeof b, "%s %u %.1f lamp %d %d", handle_name(h).c_str(), temp, lum, lamp, enable);
  return g_engine->call("illum_temp", b);
}
kcsStatus f_predicted(tav_instance*, void* h) { return g_engine->call("predicted", handle_name(h)); }
kcsStatus f_black_point(tav_instance*, void* s, void* d) {
  return g_engine->call("black_point", handle_name(s) + " " + handle_name(d));
}
// The flags and both float pointers are expected to be zero and null; anything else adds " args?"
// to the log.
kcsStatus f_partial(tav_instance*, void* s, void* d, unsigned flags, float* a, float* b) {
  return g_engine->call("partial", handle_name(s) + " " + handle_name(d) + (flags || a || b ? " args?" : ""));
}
// A null plug-in name is logged as "-", so the position of each name stays visible: "-,g0B,-,-,-"
// means only the second of the five was set.
kcsStatus f_plugins(tav_instance*, void* h, char* a, char* b, char* c, char* d, char* e) {
  auto n = [](char* x) { return std::string(x ? x : "-"); };
  return g_engine->call("plugins", handle_name(h) + " " + n(a) + "," + n(b) + "," + n(c) + "," + n(d) + "," + n(e));
}

// ----------------------------------------------------------------------------------------
// Fixture: an instance whose engine table is the scripted engine.
// ----------------------------------------------------------------------------------------

struct TestCsd {
  // csd points at desc and into path, both inside the same object. A copied or moved TestCsd would
  // still point into its source, so the fixture builds each one in place.
  Csd desc{};
  CsdPointer csd{};
  std::string path;
  TestCsd(const char* file, uint32_t id) : path(std::string("/profiles/") + file) {
    desc.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    // Any value but 0 would do as the default here: the tests that want predicted measurements and
    // the black point adjustment set 0 themselves.
    desc.csd_DefaultIntent = 8;
    csd.cp_Csd = &desc;
    csd.cp_ProfileName = path.data();
    csd.cp_Id = id;
  }
};

// The arguments of one creation, with the ticket's values.
struct Args {
  // Only the first byte of each id is set and the rest are zero, which is enough for a test to
  // tell the three ids apart.
  uint8_t src_id[16] = {1}, dst_id[16] = {2}, sim_id_bytes[16] = {3};
  // Governs the simulation profile and its id together, so create passes both or neither.
  bool with_sim = false;
  uint32_t intent = 0;
  int32_t sim_intent = 1;
  uint32_t quality = 1, performance = 2;
  uint8_t use_illum = 0, extra_hints = 0;
  int32_t lamp_group = 1;
  uint8_t use_white = 1;
  float white[3] = {0.95f, 1.0f, 1.09f};
  uint32_t temp = 6500;
  float luminance = 120.0f;
  // When false, create passes a null slot, and the transform is built from descriptors even if the
  // source asks for the illuminant.
  bool slot = false;
  uint32_t hints = 0x512;

  tav_kolvex_settings settings() const {
    return tavtest::kolvex_settings(intent, sim_intent, quality, performance, use_illum, extra_hints, lamp_group,
                                    use_white, white, temp, luminance, hints);
  }
};

class KolvexTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_engine = &engine;
    ASSERT_NE(inst.allocator.alloc_sem, nullptr);
    inst.per_xform_illuminant = 1;
    inst.kv.open_profile = f_open;
    inst.kv.close_profile = f_close;
    inst.kv.create_color_matching_xform = f_create;
    inst.kv.create_color_matching_xform_from_profile_handles = f_create_handles;
    inst.kv.enable_cache = f_enable_cache;
    inst.kv.disable_cache = f_disable_cache;
    inst.kv.dispose_xform = f_dispose;
    inst.kv.set_private_illuminant_info = f_illum_white;
    inst.kv.set_private_illuminant_info_with_color_temp = f_illum_temp;
    inst.kv.activate_predicted_measurements = f_predicted;
    inst.kv.adjust_black_point = f_black_point;
    inst.kv.activate_partial_adapted_viewing_conditions = f_partial;
    inst.kv.override_plug_ins = f_plugins;
    // The array has no initialiser, so it must be cleared before the few names below are filled
    // in.
    for (int s = 0; s < 4; s++)
      for (int n = 0; n < 5; n++) plugins[s][n] = nullptr;
    // Row 0 is expected to reach the source profile and row 1 the destination. The name in row 2
    // must not appear in any logged call, although a simulation profile is opened too.
    plugins[0][0] = const_cast<char*>("dmpA");
    plugins[0][2] = const_cast<char*>("g1A");
    plugins[1][1] = const_cast<char*>("g0B");
    plugins[2][0] = const_cast<char*>("never");
  }

  // The cache goes first, since deleting it destroys the records it still holds through the
  // engine. Only then can the counters be expected to be zero, and only after that may g_engine be
  // cleared.
  void TearDown() override {
    if (inst.tc) TAV_TC_delete(inst.tc);
    EXPECT_EQ(engine.open_profiles, 0) << engine.joined();
    EXPECT_EQ(engine.live_xforms, 0);
    EXPECT_EQ(TMM_test_live_blocks(mem), 0);
    g_engine = nullptr;
  }

  // Clears the log first, so joined shows this creation alone. The error instance is not cleared;
  // tests that loop over failures do that themselves.
  int create(const Args& a, tav_kolvex_transform** out) {
    engine.calls.clear();
    const tav_kolvex_settings set = a.settings();
    return tav_kolvex_transform_create(&inst, &src.csd, &dst.csd, a.with_sim ? &sim.csd : nullptr, a.src_id, a.dst_id,
                                       a.with_sim ? a.sim_id_bytes : nullptr, &set, a.slot ? &slot : nullptr, plugins,
                                       out, &err);
  }

  std::string message() const { return TER_error_message(&err); }

  FakeEngine engine;
  // A hand-built instance without a log; the engine entries are the scripted engine's.
  tavtest::BuiltInstance in{tavtest::BuiltOptions{.log = false}};
  // These references bind to members of in, so in has to stay declared above them.
  tav_instance& inst = in.inst;
  TMM_context* const mem = in.mem;
  TOS_services* const os = in.os;
  TER_Instance& ierr = in.inst_err;
  TER_Instance& err = in.err;
  TestCsd src{"src.icc", 11}, dst{"dst.icc", 12}, sim{"sim.icc", 13};
  char* plugins[4][5];
  // A marker address that is compared but never dereferenced. Any write to the slot would replace
  // it.
  void* const kSlotMark = reinterpret_cast<void*>(0x5107);
  void* slot = kSlotMark;  // the ticket's slot: must never be written
};

// ----------------------------------------------------------------------------------------
// Values.
// ----------------------------------------------------------------------------------------

TEST(KolvexValues, HintsFollowQualityPerformanceAndDepth) {
  struct Row {
    uint32_t q, p, depth, hints;
  };
  // Depth matters only in some rows: quality 1 with performance 3 gives 0x832 at depth 16 but
  // 0x822 at depth 8, a difference of 0x10. Out-of-range input is covered as well: performance 77
  // with quality 1 and quality 99 both give 0.
  const Row rows[] = {
      {0, 0, 16, 0x802}, {0, 1, 8, 0x802},  {0, 2, 16, 0x812}, {0, 9, 16, 0x812}, {0, 2, 8, 0x802}, {1, 0, 16, 0x12},
      {1, 2, 8, 0x12},   {1, 3, 16, 0x832}, {1, 4, 16, 0x832}, {1, 3, 8, 0x822},  {1, 4, 1, 0x822}, {1, 5, 16, 0},
      {1, 77, 8, 0},     {2, 0, 8, 0x32},   {2, 9, 16, 0x32},  {3, 4, 16, 0x10},  {4, 0, 16, 0},    {99, 3, 8, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tav_determine_kolvex_hints(r.q, r.p, 0, r.depth), r.hints) << r.q << " " << r.p << " " << r.depth;
    // The extra bits are added on top of whatever the row yields, so 0x802 becomes 0x3802 and a
    // row of 0 becomes 0x3000.
    EXPECT_EQ(tav_determine_kolvex_hints(r.q, r.p, 1, r.depth), r.hints | 0x3000u) << "extra hints";
  }
}

TEST(KolvexValues, RenderingValueAndCacheMode) {
  // The index is the intent. Without the illuminant, intents 4 to 7 repeat the values of 0 to 3;
  // with it they get 5 to 8 of their own. Intent 8 falls back to 1 in both tables.
  const uint16_t plain[9] = {1, 3, 4, 2, 1, 3, 4, 2, 1};
  const uint16_t illum[9] = {1, 3, 4, 2, 5, 6, 7, 8, 1};
  for (uint32_t i = 0; i < 9; i++) {
    EXPECT_EQ(tav_kolvex_rendering_value(i, 0, 0), plain[i]) << i;
    EXPECT_EQ(tav_kolvex_rendering_value(i, 1, 0), illum[i]) << i;
    EXPECT_EQ(tav_kolvex_rendering_value(i, 1, 1), plain[i]) << i << " with a secondary profile";
    EXPECT_EQ(tav_kolvex_rendering_value(i, 2, 0), plain[i]) << i << " use_illum other than 1";
  }
  EXPECT_EQ(tav_kolvex_rendering_value(1000, 1, 0), 1);
  // The index is the performance setting: 2 and 3 give mode 2, 4 gives mode 1, and the others
  // tried give 0.
  const uint32_t modes[7] = {0, 0, 2, 2, 1, 0, 0};
  for (uint32_t p = 0; p < 7; p++) EXPECT_EQ(tav_kolvex_cache_mode(p), modes[p]) << p;
}

// ----------------------------------------------------------------------------------------
// Creation.
// ----------------------------------------------------------------------------------------

TEST_F(KolvexTransformTest, DescriptorCreationCarriesTheKeyAndDestroys) {
  Args a;
  a.with_sim = true;
  a.intent = 5;
  a.performance = 4;
  src.desc.use_illum = 1;  // but no slot: built from descriptors
  tav_kolvex_transform* t = nullptr;
  ASSERT_EQ(create(a, &t), 1) << message();
  EXPECT_EQ(engine.joined(), "create src.icc dst.icc sim.icc | enable_cache 1");
  EXPECT_EQ(engine.last_hints, 0x512u);
  // Intent 5 with the illuminant maps to 6. The rendering value follows the source's use_illum
  // even though this transform is built from descriptors.
  EXPECT_EQ(engine.last_rendering, 6u);
  EXPECT_EQ(t->ref_count, 1);
  EXPECT_EQ(t->in_cache, 0);
  EXPECT_EQ(t->src_csd_id, 11u);
  EXPECT_EQ(t->dst_csd_id, 12u);
  EXPECT_EQ(t->sim_csd_id, 13u);
  EXPECT_EQ(t->settings.sim_intent, 1);
  ASSERT_NE(t->sim_id, nullptr);
  EXPECT_EQ(t->sim_id[0], 3);
  EXPECT_EQ(t->src_id[0], 1);
  EXPECT_EQ(t->dst_id[0], 2);
  // The settings passed in were a local of create and are gone by now, so the record must hold its
  // own copy.
  EXPECT_EQ(t->settings.intent, 5u);
  EXPECT_EQ(t->settings.hints, 0x512u);
  EXPECT_EQ(t->settings.lamp_group, 1);
  EXPECT_FLOAT_EQ(t->settings.white[2], 1.09f);
  EXPECT_EQ(t->settings.temp, 6500u);
  EXPECT_FLOAT_EQ(t->settings.luminance, 120.0f);
  EXPECT_EQ(t->sem, nullptr);

  engine.calls.clear();
  EXPECT_EQ(tav_kolvex_transform_release(&inst, t), 0) << "an uncached record is destroyed";
  EXPECT_EQ(engine.joined(), "disable_cache | dispose");
}

TEST_F(KolvexTransformTest, SecondaryProfileKeepsThePlainRendering) {
  Args a;
  a.intent = 5;
  src.desc.use_illum = 1;
  // The secondary profile switches intent 5 back from rendering value 6 to the plain 3.
  src.desc.csd_HasSecondary = 1;
  tav_kolvex_transform* t = nullptr;
  ASSERT_EQ(create(a, &t), 1) << message();
  EXPECT_EQ(engine.last_rendering, 3u);
  tav_kolvex_transform_destroy(&inst, t);
}

TEST_F(KolvexTransformTest, DeviceLinkSourceReachesTheEngineAlone) {
  Args a;
  a.with_sim = true;
  // For a device link the destination and simulation are withheld from the engine, although the
  // caller supplied both.
  src.csd.cp_Format |= TAV_CSD_LINK_CLASS;
  dst.csd.cp_ProfileName = nullptr;  // not even looked at
  tav_kolvex_transform* t = nullptr;
  ASSERT_EQ(create(a, &t), 1) << message();
  EXPECT_EQ(engine.joined(), "create src.icc none none | enable_cache 2");
  tav_kolvex_transform_destroy(&inst, t);
}

// The handle route needs both a slot and a source with use_illum. The destination is opened and
// given its illuminant first, then the other profiles follow. The handles are closed in reverse
// order once the transform exists, before its cache is enabled.
TEST_F(KolvexTransformTest, IlluminantPathOpensItsOwnDestinationAndLeavesTheSlot) {
  struct Case {
    const char* what;
    uint8_t use_white;
    uint32_t default_intent;
    kcsStatus black_point;
    const char* calls;
  };
  // A default intent of 0 brings in the predicted and black_point calls. A black_point answer of
  // kcsErrNotPresent is tolerated and just skips partial, while success makes partial follow.
  const Case cases[] = {
      {"white point, no predicted measurements", 1, 8, kcsErrNotPresent,
       "open dst.icc | illum_white dst.icc 0.9500 1.0000 1.0900 lamp 1 -1 | open src.icc | open sim.icc | "
       "plugins dst.icc -,g0B,-,-,- | plugins src.icc dmpA,-,g1A,-,- | create_handles src.icc dst.icc sim.icc | "
       "close sim.icc | close src.icc | close dst.icc | enable_cache 2"},
      {"temperature, default intent 0, no black point adjustment", 0, 0, kcsErrNotPresent,
       "open dst.icc | illum_temp dst.icc 6500 120.0 lamp 1 -1 | predicted dst.icc | open src.icc | open sim.icc | "
       "plugins dst.icc -,g0B,-,-,- | plugins src.icc dmpA,-,g1A,-,- | black_point src.icc dst.icc | "
       "create_handles src.icc dst.icc sim.icc | close sim.icc | close src.icc | close dst.icc | enable_cache 2"},
      {"default intent 0 with a black point adjustment", 1, 0, kcsSuccess,
       "open dst.icc | illum_white dst.icc 0.9500 1.0000 1.0900 lamp 1 -1 | predicted dst.icc | open src.icc | "
       "open sim.icc | plugins dst.icc -,g0B,-,-,- | plugins src.icc dmpA,-,g1A,-,- | "
       "black_point src.icc dst.icc | partial src.icc dst.icc | create_handles src.icc dst.icc sim.icc | "
       "close sim.icc | close src.icc | close dst.icc | enable_cache 2"},
  };
  for (const Case& c : cases) {
    Args a;
    a.with_sim = true;
    a.slot = true;
    a.intent = 6;
    a.use_white = c.use_white;
    // Differs from the default in Args, so the check below shows that the caller's hints pass
    // through unchanged.
    a.hints = 0x212;
    src.desc.use_illum = 1;
    src.desc.csd_DefaultIntent = c.default_intent;
    engine.script["black_point"] = c.black_point;
    tav_kolvex_transform* t = nullptr;
    ASSERT_EQ(create(a, &t), 1) << c.what << ": " << message();
    EXPECT_EQ(engine.joined(), c.calls) << c.what;
    EXPECT_EQ(engine.last_rendering, 7u);
    EXPECT_EQ(engine.last_hints, 0x212u);
    EXPECT_EQ(slot, kSlotMark) << "the ticket's slot was written";
    tav_kolvex_transform_destroy(&inst, t);
  }
}

// The slot alone is not enough: use_illum is not set on the source here, so the descriptor route
// is taken.
TEST_F(KolvexTransformTest, SourceWithoutTheIlluminantIgnoresTheSlot) {
  Args a;
  a.slot = true;
  tav_kolvex_transform* t = nullptr;
  ASSERT_EQ(create(a, &t), 1);
  EXPECT_EQ(engine.joined(), "create src.icc dst.icc none | enable_cache 2");
  tav_kolvex_transform_destroy(&inst, t);
}

TEST_F(KolvexTransformTest, EveryFailureClosesWhatItOpenedAndFreesEverything) {
  struct Case {
    const char* entry;
    kcsStatus status;
    uint32_t code2;
  };
  // The second error code is 4 in general but 0 when create_handles answers 1130 or 1140. The
  // creation fails in either case.
  const Case cases[] = {
      {"open", kcsErrProfileNotFound, 4},
      {"illum_white", kcsErrBadParameter, 4},
      {"predicted", 1680, 4},
      {"plugins", kcsErrBadParameter, 4},
      {"black_point", 1101, 4},
      {"partial", 1101, 4},
      {"create_handles", 1130, 0},
      {"create_handles", 1140, 0},
      {"create_handles", 1122, 4},
  };
  for (const Case& c : cases) {
    Args a;
    a.with_sim = true;
    a.slot = true;
    src.desc.use_illum = 1;
    // Default intent 0 together with a successful black point makes every entry in the table run,
    // so each one can be the point of failure.
    src.desc.csd_DefaultIntent = 0;
    engine.script.clear();
    engine.script["black_point"] = kcsSuccess;
    // Written after the black_point default so that the row for black_point itself replaces it.
    engine.script[c.entry] = c.status;
    TER_error_clear(&err);
    // Starts as a non-null junk value, to prove that a failed creation sets the output to null
    // rather than leaving it alone.
    tav_kolvex_transform* t = reinterpret_cast<tav_kolvex_transform*>(1);
    EXPECT_EQ(create(a, &t), 0) << c.entry;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(engine.open_profiles, 0) << c.entry << ": " << engine.joined();
    EXPECT_EQ(engine.live_xforms, 0);
    EXPECT_EQ(TMM_test_live_blocks(mem), 0) << c.entry;
    EXPECT_EQ(slot, kSlotMark);
    char text[80];
    snprintf(text, sizeof text, "Kolvex could not construct transform, error code = %d", c.status);
    EXPECT_NE(message().find(text), std::string::npos) << message();
    EXPECT_EQ(err.result[0], 1u);
    EXPECT_EQ(err.result[1], c.code2) << c.entry << " " << c.status;
  }
  // The descriptor path: 1130 is tolerated in the codes, but the creation still fails.
  engine.script.clear();
  engine.script["create"] = 1130;
  Args plain;
  tav_kolvex_transform* t = nullptr;
  EXPECT_EQ(create(plain, &t), 0);
  // The last row above left 4 here, so the 0 has to come from this creation.
  EXPECT_EQ(err.result[1], 0u);
}

TEST_F(KolvexTransformTest, LampGroupOutsideZeroToTwoFails) {
  // The nearest values on either side of the accepted range. The group is rejected after the
  // destination is opened but before the illuminant call, so the log holds only the open and its
  // close.
  for (int32_t lamp : {-1, 3}) {
    Args a;
    a.slot = true;
    a.lamp_group = lamp;
    src.desc.use_illum = 1;
    TER_error_clear(&err);
    tav_kolvex_transform* t = nullptr;
    EXPECT_EQ(create(a, &t), 0);
    EXPECT_EQ(engine.joined(), "open dst.icc | close dst.icc");
    EXPECT_EQ(err.result[0], 1u) << "the failure is recorded";
  }
}

TEST_F(KolvexTransformTest, AllocationFailuresAreRecorded) {
  struct Case {
    bool with_sim;
    uint64_t fail;
    const char* text;
  };
  // The number picks which allocation fails. The record comes first, then the simulation id if
  // there is one, then the transform holder, which is therefore second without a simulation and
  // third with one.
  const Case cases[] = {
      {false, 1, "Kolvex transform could not be allocated."},
      {true, 2, "Simulation profile ID could not be allocated"},
      {false, 2, "KCS XForm could not be allocated"},
      {true, 3, "KCS XForm could not be allocated"},
  };
  for (const Case& c : cases) {
    Args a;
    a.with_sim = c.with_sim;
    TER_error_clear(&err);
    TMM_test_fail_nth(mem, c.fail);
    tav_kolvex_transform* t = nullptr;
    EXPECT_EQ(create(a, &t), 0) << c.text;
    EXPECT_NE(message().find(c.text), std::string::npos) << message();
    EXPECT_EQ(err.result[0], 1u);
    EXPECT_EQ(err.result[1], 1u);
    EXPECT_EQ(engine.calls.size(), 0u) << "nothing reached the engine";
    EXPECT_EQ(TMM_test_live_blocks(mem), 0);
  }
  TMM_test_fail_nth(mem, 0);
}

TEST_F(KolvexTransformTest, CachedRecordsGoBackToTheCache) {
  // The cache gets the real destroy function as its release callback, so dropping a record reaches
  // the scripted engine.
  inst.tc = TAV_TC_new(&inst, mem, mem, inst.allocator.alloc_sem, nullptr, os, &ierr, tav_kolvex_transform_destroy);
  ASSERT_NE(inst.tc, nullptr);
  Args a;
  tav_kolvex_transform *t = nullptr, *existing = nullptr;
  ASSERT_EQ(create(a, &t), 1);
  ASSERT_EQ(TAV_TC_add_xform_comp(inst.tc, t, &existing, &err), 1);
  // No equal record was cached before, so the cache took this one and t stays the record in use.
  EXPECT_EQ(existing, nullptr);
  engine.calls.clear();
  EXPECT_EQ(tav_kolvex_transform_release(&inst, t), 0);
  // Reading t after the release is valid only because the cache still owns it.
  EXPECT_EQ(t->ref_count, 0);
  EXPECT_TRUE(engine.calls.empty()) << "a cached record stays alive";
  // The cache's lock fails: the holder hears 4.
  TOS_test_script(os, TOS_TEST_TASK_ID, nullptr, 1, 0, 0);
  // The first release took the count to 0, so the reference is put back to give the failing
  // release something to drop.
  t->ref_count = 1;
  EXPECT_EQ(tav_kolvex_transform_release(&inst, t), 4);
  // The lock has to work again before the cache is deleted.
  TOS_test_script_clear(os);
  // Shut-down destroys it through the engine.
  TAV_TC_delete(inst.tc);
  // Keeps TearDown from deleting the cache a second time.
  inst.tc = nullptr;
  // The log was cleared before the first release, so exactly one disposal shows that neither
  // release destroyed the record and the deletion did.
  EXPECT_EQ(engine.joined(), "disable_cache | dispose");
}

// Two converters built at once on one ticket: each creation keeps the destination profile it
// opened to itself.  Under ThreadSanitizer a shared slot shows as a race; without it as
// profiles closed twice or left open.
TEST_F(KolvexTransformTest, ConcurrentCreationsOnOneTicketKeepTheirOwnProfiles) {
  // Set before any thread starts, as are the source's fields; the threads only read them.
  engine.record = false;
  src.desc.use_illum = 1;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&] {
      TER_Instance mine;
      // Each thread reports into its own error instance, while the instance, profiles, plug-in
      // names and slot are shared by all 400 creations.
      TER_init(&mine, mem, nullptr, 106, 2, "");
      for (int i = 0; i < 50; i++) {
        Args a;
        a.use_illum = 1;
        a.sim_intent = 0;
        const tav_kolvex_settings set = a.settings();
        tav_kolvex_transform* x = nullptr;
        if (!tav_kolvex_transform_create(&inst, &src.csd, &dst.csd, nullptr, a.src_id, a.dst_id, nullptr, &set, &slot,
                                         plugins, &x, &mine)) {
          // Counted in an atomic and checked on the main thread. A failed creation leaves no
          // transform to destroy, so the loop moves on.
          failures++;
          continue;
        }
        tav_kolvex_transform_destroy(&inst, x);
      }
    });
  }
  // The threads capture locals by reference, so they must finish before those go out of scope and
  // before the counts are read. TearDown then checks that opens and closes balanced.
  for (auto& th : ts) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(slot, kSlotMark);
}

}  // namespace
