// The caller tables as the driver uses them: after start-up with the real engine module
// (which this process's first start-up selects by module path, and later ones find held),
// every built operation sits in its word and a call through each word reaches it (read back
// through the getters' words); starred words run through their call-logging wrappers, and the
// words of operations not built yet keep what the driver put there.  Each scenario starts its
// own instance and ends it without a block or semaphore left.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "instance_support.h"
#include "kcs/kcs_api.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-de/tav_data_extraction_utilities.h"
#include "tav-de/tav_de.h"
#include "tav-de/tav_de_cticket.h"
#include "tuvo/tbc.h"

using namespace tav_test;

namespace {

// A word as the operation whose type `op` has (a wrapper has its operation's type).
template <typename Op>
Op word(tav_fn w, Op) {
  // The second parameter serves only to deduce the type `Op`; its value is never used. Nothing
  // checks that the word and the operation belong together: pairing `d.get.release` with the type
  // of another operation would still compile, and the call would then be undefined. Name the same
  // operation in both arguments.
  return reinterpret_cast<Op>(w);
}

// Reads word `i` of a table as raw bytes, so a test can walk a table by index without naming its
// members. It relies on the table being pointer-sized words with no gaps, and it does no range
// check: the caller keeps `i` below the table's word count.
template <class T>
void* word_at(const T& table, size_t i) {
  // Copying the bytes avoids reading a function pointer member through a `void*` lvalue, which the
  // aliasing rules don't allow.
  void* w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&table) + i * sizeof w, sizeof w);
  return w;
}

using tavtest::FileCsd;

// The lines a call wrote, split into the call trace of the caller tables' wrappers (every
// such line starts with the name of a library operation) and everything else.
struct Trace {
  // Borrowed from the driver and never closed here.
  TIO_stream* log;
  size_t mark = 0;
  // Remembers how many lines the log holds now, so that later checks see only what was written
  // after this point. Call it just before the call under test.
  void start() { mark = TIO_test_log_count(log); }
  std::vector<std::string> wrapper_lines() const {
    std::vector<std::string> out;
    const std::vector<std::string> all = TIO_test_log_lines(log);
    for (size_t i = mark; i < all.size(); ++i)
      if (starts_with(all[i], "tav_")) out.push_back(all[i]);
    return out;
  }
  // A starred word's wrapper wrote its lines, headed by the operation's name; a plain word
  // wrote none.
  void expect(const char* op, bool starred) const {
    // Logging has to be on before this is used: with no log lines written, the starred case fails
    // and the plain case would pass without showing anything.
    const std::vector<std::string> lines = wrapper_lines();
    if (starred) {
      // The assertion guards `lines[0]` below. Being fatal, it returns from `expect` only, and the
      // calling test goes on. Just the first wrapper line is compared, since an operation may
      // write several.
      ASSERT_FALSE(lines.empty()) << op;
      EXPECT_TRUE(starts_with(lines[0], std::string(op) + ": ")) << lines[0];
    } else {
      // `lines[0]` is evaluated only when the expectation fails, which means there is at least one
      // line, so the empty list is never indexed.
      EXPECT_TRUE(lines.empty()) << op << ": " << lines[0];
    }
  }
};

// GoogleTest builds a new fixture object for each test, so every test gets its own driver,
// instance, profiles and ticket pointer. Only the static start-up flag is carried from one test to
// the next.
class CallerTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the first test to run in the process passes the module path; later ones pass null.
    // Which test that is depends on filters and shuffling, so no test may assume it is the first.
    inst = d.start(first_start_up_ ? TAV_TEST_ENGINE_BUNDLE : nullptr);
    // Cleared before the assertion, so a failed first start-up still counts as the first. A fatal
    // failure here skips the test body, but `TearDown` still runs.
    first_start_up_ = false;
    ASSERT_NE(inst, nullptr) << error_text(d.err);
  }
  void TearDown() override {
    // `t` is still set only when a test left early, before `release_ticket`. The ticket has to go
    // before the instance is stopped, and before the leftover count below is taken.
    if (t) {
      EXPECT_TRUE(tav_cticket_release(t));
    }
    // The logging test has already stopped the driver by the time it gets here, and a failed
    // `SetUp` leads here too, so `stop` must accept a second call and a start-up that did not
    // succeed.
    d.stop();
    EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
  }

  // Logging through the extension table's word.
  void log_calls() { ASSERT_TRUE(word(d.ext.enable_logging, &tav_enable_logging)(inst, d.log)); }
  // The three profiles validated through the get table's word (a plain word).
  void validate() {
    uint8_t valid = 0;
    for (FileCsd* c : {&srgb, &cmyk, &gray}) {
      // The mark is moved for each profile, so a wrapper line is blamed on the profile whose call
      // wrote it.
      trace.start();
      ASSERT_TRUE(word(d.get.validate_csd, &tav_validate_csd)(inst, &c->csd, &d.err, &valid));
      EXPECT_EQ(valid, 1) << c->path;
      trace.expect("tav_validate_csd", false);
    }
  }
  // A ticket with an sRGB render space and a CMYK output space, made through the set table's
  // word (a starred one).
  void make_ticket() {
    trace.start();
    // The ticket lands in the fixture's `t` and not in a local, so `TearDown` can release it if a
    // later assertion ends the test early.
    ASSERT_TRUE(word(d.set.cticket_new, &tav_cticket_new)(inst, d.mem, &d.err, nullptr, nullptr, nullptr, nullptr,
                                                          &srgb.csd, intents, 0, 0, 8, 0, 0, &cmyk.csd, 8, 0, 0, 0, 1,
                                                          0, 1, 1, 0, 0, 0, &t))
        << error_text(d.err);
    trace.expect("tav_cticket_new", true);
  }
  // Logging on, the profiles validated and the ticket made.
  void ticket_set_up() {
    // A fatal assertion inside a helper returns from that helper only. The wrapper macro turns it
    // into a return here as well, so no ticket is made from profiles that failed to validate.
    // Tests wrap their call to this function for the same reason.
    ASSERT_NO_FATAL_FAILURE(log_calls());
    ASSERT_NO_FATAL_FAILURE(validate());
    make_ticket();
  }
  // The ticket released through the get table's word.
  void release_ticket() {
    // A non-fatal check, so that `t` is cleared whatever the result and `TearDown` does not
    // release the same ticket again.
    EXPECT_TRUE(word(d.get.release, &tav_cticket_release)(t));
    t = nullptr;
  }

  // Static because the fixture object is rebuilt for each test; as an ordinary member it would be
  // true every time.
  static inline bool first_start_up_ = true;
  // Must stay declared before `trace`: members are initialised in declaration order, and `trace`
  // copies `d.log`.
  Driver d;
  tav_instance* inst = nullptr;
  Trace trace{d.log};
  // Members and not locals because a ticket can hand back the very address it was given: the
  // gray-preserve and RGB-to-mono getters below are expected to return `&gray.csd` and
  // `&srgb.csd`. The profiles therefore have to outlive the ticket, which is gone by the end of
  // `TearDown`.
  FileCsd srgb{tav_test_fixture_path(TAV_FIXTURE_SRGB), 0, 1},
      cmyk{tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK), 0, 1}, gray{tav_test_fixture_path(TAV_FIXTURE_GRAY), 0, 1};
  const uint32_t intents[4] = {1, 2, 3, 4};
  tav_cticket* t = nullptr;
};

TEST_F(CallerTables, WordZeroIsTheInstanceAndUnbuiltWordsKeepTheDriversValue) {
  // Word 0 of each table is the instance; the words no operation belongs to, and those of
  // operations not built yet, keep the driver's value.
  void* fill;
  // Builds a pointer-sized word with every byte equal to the driver's fill byte, for comparison
  // with whole table words. A word still equal to it was not written by start-up.
  std::memset(&fill, Driver::kFill, sizeof fill);
  const struct {
    const char* table;
    void* const word0;
    // Indexes of the words expected to hold the fill value. When an operation is added to a table,
    // its index has to leave this list, or the test fails on that word.
    std::vector<size_t> kept;
    // The five tables have different types, so each gets a function from index to word, which lets
    // one loop handle them all.
    std::function<void*(size_t)> at;
    // Counts word 0 too: for `set`, 24 means that words 1 to 23 are walked.
    size_t words;
  } tables[] = {
      {"ext", d.ext.instance, {1}, [&](size_t i) { return word_at(d.ext, i); }, 4},
      {"set", d.set.instance, {}, [&](size_t i) { return word_at(d.set, i); }, 24},
      {"get", d.get.instance, {16}, [&](size_t i) { return word_at(d.get, i); }, 35},
      {"conv", d.conv.instance, {}, [&](size_t i) { return word_at(d.conv, i); }, 11},
      {"data", d.data.instance, {}, [&](size_t i) { return word_at(d.data, i); }, 10},
  };
  // This `t` hides the fixture's ticket pointer, which is null throughout this test.
  for (const auto& t : tables) {
    EXPECT_EQ(t.word0, inst) << t.table;
    for (size_t i = 1; i < t.words; ++i) {
      const bool kept = std::find(t.kept.begin(), t.kept.end(), i) != t.kept.end();
      // Checks both directions at once: a listed word must still be the fill, and any other must
      // not be. For `get`, word 16 has to match the fill and the remaining 33 of words 1 to 34
      // have to differ from it.
      EXPECT_EQ(t.at(i) == fill, kept) << t.table << " word " << i;
    }
  }
}

TEST_F(CallerTables, LoggingThroughItsWordTracesTheEngineAndTheStarredWords) {
  // The engine's logging variants come in with the log stream.
  ASSERT_NO_FATAL_FAILURE(log_calls());
  // Shows that turning logging on swaps the function pointer the instance calls. Logging has to
  // come before validation, because lines for the profile opens are written only through the
  // swapped pointer.
  EXPECT_EQ(inst->kv.open_profile, tav_kcs_open_profile_log2);
  // Validation runs through the engine, whose calls are logged.
  ASSERT_NO_FATAL_FAILURE(validate());
  const std::vector<std::string> all = TIO_test_log_lines(d.log);
  // Only the start of the line is compared, up to the return code; what follows it is left open.
  // The line may be anywhere in the log, as validation makes other engine calls too.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) {
    return starts_with(l, "KCS_OpenProfile: profile_desc=" + srgb.path + ", type=0, open_mode=1, ret=0, ");
  }));
  ASSERT_NO_FATAL_FAILURE(make_ticket());
  release_ticket();
  // Shut-down's Terminate goes through the engine's logging variant.
  d.stop();
  // The log stream belongs to the driver and can still be read after `stop`. Anything logged later
  // than the engine's terminate call would make this fail.
  EXPECT_EQ(TIO_test_log_lines(d.log).back(), "KCS_Terminate: ret=0");
}

// The calls run in table order on one shared ticket, so each sees the settings the earlier ones
// left. `tav_cticket_keep` has to be last among the changes, because a ticket with a second
// reference refuses them.
TEST_F(CallerTables, EverySetterAndGetterIsReachedThroughItsWord) {
  ASSERT_NO_FATAL_FAILURE(ticket_set_up());
  const tav_cticket_set_fn_table& set = d.set;
  const tav_cticket_get_fn_table& get = d.get;
  // Each setter through its word, read back through the getter's word.  `check` runs after.
  struct Call {
    const char* op;
    // Whether the word is expected to hold a call-logging wrapper; passed to `Trace::expect`.
    bool starred;
    std::function<bool()> call;
    std::function<void()> check;
  };
  // Scratch space shared by all the lambdas, which capture it by reference. Values stay from one
  // entry to the next, so a check should read only the slots its own getter has just filled.
  uint8_t b[8] = {};
  float f[4] = {};
  uint32_t u[4] = {};
  CsdPointer* csd[3] = {};
  input_family_defn* families[3] = {};
  tav_cs_info info{};
  input_space_defn entry = {&srgb.csd, 1, 0};
  const uint8_t restrict_intent[TAV_RENDER_INTENT_COUNT] = {1, 1, 0, 0, 1, 1, 0, 0, 1};
  std::string crayons = tav_test_fixture_path(TAV_FIXTURE_CRAYONS);
  // The array holds a pointer into `crayons`, so that string must not be changed or go out of
  // scope while the calls run.
  char* named_paths[] = {crayons.data()};
  uint8_t use_device[] = {1};
  char plugin[] = "plug-in";
  tav_cticket* clone = nullptr;
  const uint16_t spot_entry[7] = {10, 20, 30, 0x8000, 0x4000, 0x2000, 0};
  char names[64] = {};
  int32_t size = 0;
  const Call calls[] = {
      {"tav_cticket_change_input_space", true,
       [&] { return word(set.change_input_space, &tav_cticket_change_input_space)(t, 1, 1, &entry); },
       [&] {
         ASSERT_TRUE(word(get.get_input_csd_pointers, &tav_cticket_get_input_csd_pointers)(t, &families[0],
                                                                                           &families[1], &families[2]));
         // A fatal assertion in one of these lambdas ends that lambda only, protecting the
         // dereference after it; the loop then goes on with the next entry.
         ASSERT_NE(families[0], nullptr);
         EXPECT_EQ(families[0]->defn[0].gray_preserve, 1);
       }},
      {"tav_cticket_set_named_color_profiles", false,
       [&] {
         return word(set.set_named_color_profiles, &tav_cticket_set_named_color_profiles)(t, 1, named_paths,
                                                                                          use_device);
       },
       [&] {
         // The getter hands back pointers, which are not freed here; only the count is compared.
         char** paths = nullptr;
         uint8_t* use = nullptr;
         ASSERT_TRUE(word(get.get_named_color_profiles, &tav_cticket_get_named_color_profiles)(t, &u[0], &paths, &use));
         EXPECT_EQ(u[0], 1u);
         // The first colour of the profile's own list is found through the engine; an unknown one
         // is not.
         ASSERT_TRUE(word(get.find_named_color, &tav_cticket_find_named_color)(t, "White", &b[0], 0));
         EXPECT_EQ(b[0], 1);
         // Not finding a name is no failure: the call still returns true and reports through the
         // flag. The flag is 1 from the lookup before, so reading 0 shows that this call wrote it.
         ASSERT_TRUE(word(get.find_named_color, &tav_cticket_find_named_color)(t, "No such crayon", &b[0], 0));
         EXPECT_EQ(b[0], 0);
       }},
      {"tav_cticket_set_pre_simulation", false,
       [&] { return word(set.set_pre_simulation, &tav_cticket_set_pre_simulation)(t, 1, 2, &cmyk.csd); }, [] {}},
      {"tav_cticket_set_override_simulation", false,
       [&] { return word(set.set_override_simulation, &tav_cticket_set_override_simulation)(t, &cmyk.csd); }, [] {}},
      {"tav_cticket_set_post_simulation", false,
       [&] { return word(set.set_post_simulation, &tav_cticket_set_post_simulation)(t, &cmyk.csd); },
       [&] {
         ASSERT_TRUE(word(get.get_csd_pointers, &tav_cticket_get_csd_pointers)(t, &csd[0], &csd[1], &csd[2]));
         ASSERT_NE(csd[1], nullptr);
         // Compared by path and not by address, so the check holds whether or not the ticket keeps
         // the caller's pointer.
         EXPECT_STREQ(csd[1]->cp_ProfileName, cmyk.path.c_str());
       }},
      {"tav_cticket_set_grayscale_detect_mode", true,
       [&] { return word(set.set_grayscale_detect_mode, &tav_cticket_set_grayscale_detect_mode)(t, 1, 0.25f, 0.5f); },
       [&] {
         ASSERT_TRUE(
             word(get.get_grayscale_detect_mode, &tav_cticket_get_grayscale_detect_mode)(t, &b[0], &f[0], &f[1]));
         EXPECT_EQ(b[0], 1);
         EXPECT_EQ(f[0], 0.25f);
         EXPECT_EQ(f[1], 0.5f);
       }},
      {"tav_cticket_set_pre_rgb_gamma_adjustment", true,
       [&] {
         return word(set.set_pre_rgb_gamma_adjustment, &tav_cticket_set_pre_rgb_gamma_adjustment)(t, 1, 0, 2.2f, 1.8f,
                                                                                                  0.f, 0.f);
       },
       [&] {
         ASSERT_TRUE(word(get.get_pre_rgb_gamma_adjustment, &tav_cticket_get_pre_rgb_gamma_adjustment)(
             t, &b[0], &b[1], &f[0], &f[1], &f[2], &f[3]));
         EXPECT_EQ(b[0], 1);
         // Exact comparison is fine here: the same `float` constant is stored and read back, with
         // no arithmetic in between.
         EXPECT_EQ(f[0], 2.2f);
         EXPECT_EQ(f[1], 1.8f);
       }},
      {"tav_cticket_set_std_override_render_intents", true,
       [&] {
         return word(set.set_std_override_render_intents, &tav_cticket_set_std_override_render_intents)(t, 1, intents);
       },
       [] {}},
      {"tav_cticket_set_render_space_illum", true,
       [&] {
         return word(set.set_render_space_illum, &tav_cticket_set_render_space_illum)(t, restrict_intent, 1, 2, 0, 0.f,
                                                                                      0.f, 0.f, 5000, 120.f);
       },
       [&] {
         uint8_t* held = nullptr;
         kcsLampGroup lamp = 0;
         ASSERT_TRUE(word(get.get_render_space_illum, &tav_cticket_get_render_space_illum)(
             t, &b[0], &held, &b[1], &lamp, &b[2], &f[0], &f[1], &f[2], &u[0], &f[3]));
         EXPECT_EQ(lamp, 2);
         EXPECT_EQ(u[0], 5000u);
         // `held` points to the ticket's intent bytes and is not freed. The whole array is
         // compared by content, not by address.
         EXPECT_EQ(std::memcmp(held, restrict_intent, sizeof restrict_intent), 0);
         ASSERT_TRUE(word(get.get_default_illum_mode, &tav_cticket_get_default_illum_mode)(t, &b[3]));
         EXPECT_EQ(b[3], 1);
       }},
      {"tav_cticket_set_gray_preserve_pre_override", true,
       [&] {
         return word(set.set_gray_preserve_pre_override, &tav_cticket_set_gray_preserve_pre_override)(t, 1, 0, 0, 1);
       },
       [&] {
         ASSERT_TRUE(word(get.get_gray_preserve_pre_override, &tav_cticket_get_gray_preserve_pre_override)(
             t, &b[0], &b[1], &b[2], &b[3]));
         // Widened to `int` so that one comparison covers all four flags in order and a failure
         // prints numbers, not characters.
         EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{1, 0, 0, 1}));
       }},
      {"tav_cticket_set_gray_preserve_render_csd", true,
       [&] { return word(set.set_gray_preserve_render_csd, &tav_cticket_set_gray_preserve_render_csd)(t, &gray.csd); },
       [&] {
         ASSERT_TRUE(word(get.get_gray_preserve_render_csd, &tav_cticket_get_gray_preserve_render_csd)(t, &csd[0]));
         EXPECT_EQ(csd[0], &gray.csd);
       }},
      {"tav_cticket_set_ignore_colorimetric_data", true,
       [&] { return word(set.set_ignore_colorimetric_data, &tav_cticket_set_ignore_colorimetric_data)(t, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_ignore_colorimetric_data, &tav_cticket_get_ignore_colorimetric_data)(t, &b[0]));
         EXPECT_EQ(b[0], 1);
       }},
      {"tav_cticket_set_input_device_rgb", true,
       [&] { return word(set.set_input_device_rgb, &tav_cticket_set_input_device_rgb)(t, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_input_in_device_rgb, &tav_cticket_get_input_in_device_rgb)(t, &b[0]));
         EXPECT_EQ(b[0], 1);
       }},
      {"tav_cticket_set_named_color_lookup_disable", false,
       [&] {
         return word(set.set_named_color_lookup_disable, &tav_cticket_set_named_color_lookup_disable)(t, 0, 1, 1, 0);
       },
       [&] {
         ASSERT_TRUE(word(get.get_named_color_lookup_disable, &tav_cticket_get_named_color_lookup_disable)(
             t, &b[0], &b[1], &b[2], &b[3]));
         EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{0, 1, 1, 0}));
       }},
      {"tav_cticket_set_profile_plugins", true,
       [&] {
         return word(set.set_profile_plugins, &tav_cticket_set_profile_plugins)(t, 0, plugin, nullptr, nullptr, nullptr,
                                                                                nullptr);
       },
       [] {}},
      {"tav_cticket_set_pure_black_preserve", true,
       [&] { return word(set.set_pure_black_preserve, &tav_cticket_set_pure_black_preserve)(t, 1, 1, 0, 0); },
       [&] {
         ASSERT_TRUE(
             word(get.get_pure_black_preserve, &tav_cticket_get_pure_black_preserve)(t, &b[0], &b[1], &b[2], &b[3]));
         EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{1, 1, 0, 0}));
       }},
      {"tav_cticket_set_pure_black_process", true,
       [&] { return word(set.set_pure_black_process, &tav_cticket_set_pure_black_process)(t, 1, 0, 0, 0, 0, 0, 0, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_pure_black_process, &tav_cticket_get_pure_black_process)(
             t, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]));
         EXPECT_EQ(b[0], 1);
         EXPECT_EQ(b[7], 1);
       }},
      {"tav_cticket_set_recombine_separations", false,
       [&] { return word(set.set_recombine_separations, &tav_cticket_set_recombine_separations)(t, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_recombine_separations, &tav_cticket_get_recombine_separations)(t, &b[0]));
         EXPECT_EQ(b[0], 1);
       }},
      {"tav_cticket_set_rgb_to_mono_params", true,
       [&] { return word(set.set_rgb_to_mono_params, &tav_cticket_set_rgb_to_mono_params)(t, &srgb.csd, 0, 1, 2, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_rgb_to_mono_params, &tav_cticket_get_rgb_to_mono_params)(t, &csd[0], &u[0], &u[1],
                                                                                           &u[2], &u[3]));
         EXPECT_EQ(csd[0], &srgb.csd);
         EXPECT_EQ(u[3], 1u);
       }},
      {"tav_cticket_set_rgb_spot_processing", false,
       [&] {
         return word(set.set_rgb_spot_processing, &tav_cticket_set_rgb_spot_processing)(t, 5, 1, 2, 3, 0, 0, 8, 1,
                                                                                        spot_entry);
       },
       [&] {
         // Read straight from the ticket's structure. The results fit the call's second argument
         // taken as a bit mask: 5 is binary 101, so `transforms[0]` is made and `transforms[1]`
         // stays null.
         const spot_color_defn* s = t->spot_color_defn[TAV_SPOT_TYPE_RGB];
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->count, 1u);
         EXPECT_NE(s->transforms[0], nullptr);
         EXPECT_EQ(s->transforms[1], nullptr);
       }},
      {"tav_cticket_set_cmyk_spot_processing", false,
       [&] {
         return word(set.set_cmyk_spot_processing, &tav_cticket_set_cmyk_spot_processing)(t, 8, 0, 0, 0, 1, 0, 8, 0,
                                                                                          nullptr);
       },
       [&] {
         ASSERT_NE(t->spot_color_defn[TAV_SPOT_TYPE_CMYK], nullptr);
         // The same pattern with 8, binary 1000: `transforms[3]` is made.
         EXPECT_NE(t->spot_color_defn[TAV_SPOT_TYPE_CMYK]->transforms[3], nullptr);
       }},
      {"tav_cticket_set_allow_complex_render_space", false,
       [&] { return word(set.set_allow_complex_render_space, &tav_cticket_set_allow_complex_render_space)(t, 1); },
       [&] {
         ASSERT_TRUE(word(get.get_allow_complex_render_space, &tav_cticket_get_allow_complex_render_space)(t, &b[0]));
         EXPECT_EQ(b[0], 1);
       }},
      {"tav_cticket_change_render_space", true,
       [&] { return word(get.change_render_space, &tav_cticket_change_render_space)(t, &srgb.csd, intents, 16, 1, 1); },
       [&] {
         // The words that change the render and output spaces sit in the get table, beside clone,
         // keep and release. The ticket was made with a depth of 8 here, so 16 shows that the
         // change took effect.
         ASSERT_TRUE(
             word(get.get_render_space_info, &tav_cticket_get_render_space_info)(t, &info, &u[0], &u[1], &u[2], &u[3]));
         EXPECT_EQ(info.bits, 16u);
         EXPECT_EQ(info.channel_count, 3u);
         EXPECT_EQ(u[3], 4u);
         ASSERT_TRUE(word(get.get_process_colorant_names, &tav_cticket_get_process_colorant_names)(t, sizeof names,
                                                                                                   names, &size));
         // The names come back as one packed buffer, each ended by a zero byte: 4 + 6 + 5 = 15
         // bytes. The length is given explicitly because a string built from the literal alone
         // would stop after "Red".
         EXPECT_EQ(std::string(names, size), std::string("Red\0Green\0Blue\0", 15));
       }},
      {"tav_cticket_change_output_space", true,
       [&] { return word(get.change_output_space, &tav_cticket_change_output_space)(t, &gray.csd, 16, 0, 0); },
       [&] {
         ASSERT_TRUE(word(get.get_output_space_info, &tav_cticket_get_output_space_info)(t, &info));
         // The CMYK output the ticket was made with would give four channels; gray gives one.
         EXPECT_EQ(info.channel_count, 1u);
         EXPECT_EQ(info.bits, 16u);
       }},
      {"tav_cticket_clone", true, [&] { return word(get.clone, &tav_cticket_clone)(t, &d.err, 1, &clone); },
       [&] {
         ASSERT_NE(clone, nullptr);
         // Released here because `TearDown` knows only about `t`; a clone left over would show up
         // in its leftover count.
         EXPECT_TRUE(word(get.release, &tav_cticket_release)(clone));
       }},
      {"tav_cticket_keep", false, [&] { return word(get.keep, &tav_cticket_keep)(t); },
       [&] {
         // Shared now: a change is refused and reported in the ticket's record.
         EXPECT_FALSE(word(set.set_recombine_separations, &tav_cticket_set_recombine_separations)(t, 0));
         TER_Instance* e = word(get.get_error, &tav_cticket_get_error)(t);
         ASSERT_NE(e, nullptr);
         EXPECT_NE(error_text(*e).find("Reference Count > 1"), std::string::npos) << error_text(*e);
         // Gives back the reference that keep added. `t` stays valid for the getters after the
         // loop and for `release_ticket`.
         EXPECT_TRUE(word(get.release, &tav_cticket_release)(t));
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.op);
    trace.start();
    EXPECT_TRUE(c.call()) << error_text(*t->err);
    // Has to come before `check`, whose getters and setters go through table words as well and
    // could add wrapper lines of their own.
    trace.expect(c.op, c.starred);
    c.check();
  }

  // The getters of modes fixed at creation, and the in-built PCS spaces.
  ASSERT_TRUE(word(get.get_override_mode, &tav_cticket_get_override_mode)(t, &b[0]));
  ASSERT_TRUE(word(get.get_pre_conv_mode, &tav_cticket_get_pre_conv_mode)(t, &b[1]));
  ASSERT_TRUE(word(get.get_post_conv_mode, &tav_cticket_get_post_conv_mode)(t, &b[2]));
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2]}), (std::vector<int>{1, 1, 1}));
  ASSERT_TRUE(word(get.get_pcs_profiles, &tav_cticket_get_pcs_profiles)(t, &csd[0], &csd[1]));
  // These are the addresses of global records, so there is nothing to free.
  EXPECT_EQ(csd[0], &tav_csd_pointer_lab_d50);
  EXPECT_EQ(csd[1], &tav_csd_pointer_xyz_d50);
  release_ticket();
}

TEST_F(CallerTables, ConverterWordsReachTheirOperations) {
  ASSERT_NO_FATAL_FAILURE(ticket_set_up());
  // The converter words: the starred initialisers write their lines, post-render and destroy
  // none.  The results are the converters' own to test.
  const tav_converter_fn_table& conv = d.conv;
  uint8_t identical = 0;
  tav_converter* converter = nullptr;
  const struct {
    const char* op;
    bool starred;
    std::function<void()> call;
  } conv_calls[] = {
      {"tav_converter_init_pre_render", true,
       [&] {
         // The result is not looked at; the trace shows that the word was reached, and the loop
         // destroys whatever converter was made.
         word(conv.init_pre_render, &tav_converter_init_pre_render)(t, 8, 1, nullptr, 8, 0, 0, 0, 0, nullptr,
                                                                    &identical, &converter);
       }},
      {"tav_converter_init_pre_render_override", true,
       [&] {
         word(conv.init_pre_render_override, &tav_converter_init_pre_render_override)(
             t, &srgb.csd, 8, 8, 0, 0, 0, 0, 0, 0, nullptr, &identical, &converter);
       }},
      {"tav_converter_init_in_render", true,
       [&] { word(conv.init_in_render, &tav_converter_init_in_render)(t, t, 0, nullptr, &identical, &converter); }},
      {"tav_converter_init_post_render", false,
       [&] { word(conv.init_post_render, &tav_converter_init_post_render)(t, 0, nullptr, &identical, &converter); }},
      {"tav_converter_init_misc", true,
       [&] {
         word(conv.init_misc, &tav_converter_init_misc)(t, 8, &srgb.csd, 8, 0, 0, &cmyk.csd, 8, 0, 0, 0, nullptr,
                                                        &identical, &converter);
       }},
      {"tav_converter_destroy", false, [&] { EXPECT_FALSE(word(conv.destroy, &tav_converter_destroy)(t, nullptr)); }},
      // The convert words are plain: sRGB white as a colour and as a one-pixel bitmap through a
      // misc converter (into the ticket's gray-preserve space, which the setters above set).
      {"tav_convert_color", false,
       [&] {
         // Called directly and not through its starred word, so no wrapper line gets into the
         // trace and the entry can still expect none. The other convert entries do the same.
         ASSERT_TRUE(
             tav_converter_init_misc(t, 8, &srgb.csd, 8, 0, 0, &cmyk.csd, 8, 0, 0, 0, nullptr, &identical, &converter));
         tbc_color in{}, out{};
         in.count = 3;
         in.bits = 8;
         // Channel values start at index 1, so a three-channel colour uses `v[1]` to `v[3]`. That
         // is why `bitmap[0]` is compared with `out.v[1]` below.
         in.v[1] = in.v[2] = in.v[3] = 255;
         EXPECT_TRUE(word(conv.convert_color, &tav_convert_color)(converter, &in, &out, nullptr));
         // Compared with the converter's own channel count, so the test does not fix which
         // destination space was chosen.
         EXPECT_EQ(out.count, converter->dst_chans);
         uint8_t px[3] = {255, 255, 255}, bitmap[4] = {};
         EXPECT_TRUE(tav_convert_bitmap(converter, px, bitmap, 3, 4, nullptr, 0, 0, 1, 1, nullptr));
         EXPECT_EQ(bitmap[0], out.v[1]);
       }},
      {"tav_convert_named_color", false,
       [&] {
         tbc_color out{};
         uint8_t found = 1;
         // With a null converter the operation returns false, which is enough to show that the
         // word reaches it.
         EXPECT_FALSE(word(conv.convert_named_color, &tav_convert_named_color)(nullptr, "Alpha Warm Red CV", &out,
                                                                               &found, nullptr, 1.0f));
       }},
      {"tav_convert_bitmap", false,
       [&] {
         ASSERT_TRUE(
             tav_converter_init_misc(t, 8, &srgb.csd, 8, 0, 0, &cmyk.csd, 8, 0, 0, 0, nullptr, &identical, &converter));
         uint8_t px[3] = {255, 255, 255}, bitmap[4] = {}, direct[4] = {};
         EXPECT_TRUE(
             word(conv.convert_bitmap, &tav_convert_bitmap)(converter, px, bitmap, 3, 4, nullptr, 0, 0, 1, 1, nullptr));
         // The same pixel converted without the table; equal bytes show that the word leads to the
         // same operation.
         EXPECT_TRUE(tav_convert_bitmap(converter, px, direct, 3, 4, nullptr, 0, 0, 1, 1, nullptr));
         EXPECT_EQ(std::memcmp(bitmap, direct, 4), 0);
       }},
      {"tav_convert_bitmap_planar", false,
       [&] {
         ASSERT_TRUE(
             tav_converter_init_misc(t, 8, &srgb.csd, 8, 0, 0, &cmyk.csd, 8, 0, 0, 0, nullptr, &identical, &converter));
         uint8_t px[3] = {255, 255, 255}, planes[4] = {}, bitmap[4] = {};
         // Each plane is one byte of a contiguous array. For a single pixel, planar and
         // interleaved layouts are then identical, so the two results can be compared with one
         // `memcmp`. Slots beyond the planes in use are null.
         uint8_t* sp[11] = {&px[0], &px[1], &px[2]};
         uint8_t* dp[11] = {&planes[0], &planes[1], &planes[2], &planes[3]};
         const int32_t ss[11] = {8, 8, 8}, ds[11] = {8, 8, 8, 8};
         EXPECT_TRUE(word(conv.convert_bitmap_planar, &tav_convert_bitmap_planar)(converter, sp, dp, 1, 1, ss, ds,
                                                                                  nullptr, 0, 0, 1, 1, nullptr));
         EXPECT_TRUE(tav_convert_bitmap(converter, px, bitmap, 3, 4, nullptr, 0, 0, 1, 1, nullptr));
         EXPECT_EQ(std::memcmp(planes, bitmap, 4), 0);
       }},
  };
  for (const auto& c : conv_calls) {
    SCOPED_TRACE(c.op);
    trace.start();
    c.call();
    trace.expect(c.op, c.starred);
    if (converter) {
      // Destroyed after the trace check and while the ticket it is passed with is still alive.
      EXPECT_TRUE(tav_converter_destroy(t, converter));
    }
    // Cleared so that an entry which makes no converter, such as the null destroy, does not get
    // the previous one destroyed twice.
    converter = nullptr;
  }
  release_ticket();
}

TEST_F(CallerTables, DataWordsWriteAndReadCsdsAndTickets) {
  ASSERT_NO_FATAL_FAILURE(ticket_set_up());
  const tav_cticket_get_fn_table& get = d.get;
  // Called directly, as set-up only: the simulation query further down needs a CMYK simulation to
  // report four channels.
  ASSERT_TRUE(tav_cticket_set_post_simulation(t, &cmyk.csd));
  tav_cs_info info{};
  // The CSD words: a record written and read back through the data table (plain words).
  const tav_data_fn_table& data = d.data;
  unsigned char record[256] = {};
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_buffer(record, sizeof record, d.mem, &s), 0);
  trace.start();
  EXPECT_TRUE(word(data.csd_serialise, &tav_csd_serialise)(inst, &srgb.csd, s));
  trace.expect("tav_csd_serialise", false);
  // Writing left the position after the record; reading has to begin at its start.
  ASSERT_EQ(TIO_seek(s, 0, TIO_SEEK_SET), 0);
  CsdPointer* back = nullptr;
  EXPECT_TRUE(word(data.csd_deserialise, &tav_csd_deserialise)(inst, &back, s, d.mem));
  // The mark was not moved after the write, so this covers both calls.
  trace.expect("tav_csd_deserialise", false);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->cp_ProfileName, srgb.path.c_str());
  // The record read back is a separate object allocated from `d.mem`, and it is freed with that
  // same allocator.
  tav_deserialise_free_csd(back, d.mem, 0);
  TIO_close(s);
  // The data words are plain; the post-render simulation is CMYK.
  trace.start();
  // Starts at a value other than the expected 1, so a call that did not write it would be noticed.
  uint32_t sim_intent = 9;
  ASSERT_TRUE(word(data.get_simulation_space_info, &tav_cticket_get_simulation_space_info)(t, &info, &sim_intent));
  EXPECT_EQ(info.channel_count, 4u);
  EXPECT_EQ(sim_intent, 1u);
  EXPECT_EQ(word(data.csd_get_id, &tav_csd_get_id)(), 0u);
  trace.expect("tav_cticket_get_simulation_space_info", false);

  // The ticket words: written, read back and written again alike, the ids equal (plain words).
  std::vector<uint8_t> written[2];
  uint32_t ids[2] = {};
  tav_cticket* read_back = nullptr;
  // Pass 0 writes `t` and reads the bytes back into a new ticket; pass 1 writes that new ticket.
  // Comparing the two outputs avoids having to compare tickets field by field.
  for (int i = 0; i < 2; ++i) {
    tav_cticket* from = i == 0 ? t : read_back;
    trace.start();
    TIO_stream* sink = nullptr;
    ASSERT_EQ(TIO_open_sink(
                  [](void* u, const void* p, size_t n) {
                    // The lambda captures nothing, so that it converts to a plain function
                    // pointer; the target vector arrives through the user pointer. Returning `n`
                    // reports the whole chunk as taken.
                    auto* v = static_cast<std::vector<uint8_t>*>(u);
                    v->insert(v->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
                    return n;
                  },
                  &written[i], d.mem, &sink),
              0);
    EXPECT_TRUE(word(data.cticket_serialise, &tav_cticket_serialise)(from, sink, 1, 0));
    TIO_close(sink);
    EXPECT_TRUE(word(get.get_id, &tav_cticket_get_id)(from, &ids[i]));
    if (i == 0) {
      // The vector's storage can move while it grows, so its address is taken only after the sink
      // is closed and the bytes are complete.
      ASSERT_EQ(TIO_open_buffer(written[0].data(), written[0].size(), d.mem, &s), 0);
      EXPECT_TRUE(word(data.cticket_deserialise, &tav_cticket_deserialise)(inst, &read_back, s, d.mem, &d.err))
          << error_text(d.err);
      TIO_close(s);
      ASSERT_NE(read_back, nullptr);
    }
    trace.expect("tav_cticket_serialise", false);
  }
  // Equal bytes mean that everything the format writes survived being read back.
  EXPECT_EQ(written[1], written[0]);
  EXPECT_EQ(ids[1], ids[0]);
  // A ticket of its own, unknown to `TearDown`, so it needs its own release.
  EXPECT_TRUE(word(get.release, &tav_cticket_release)(read_back));
  release_ticket();
}

}  // namespace
