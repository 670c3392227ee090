// The call-logging wrappers of the caller tables: their lines for a run of calls compared
// with the expected text, and every wrapper with a NULL ticket and NULL array and CSD
// arguments, with and without a log stream, answering as its operation does.

#include <functional>
#include <string>
#include <vector>

#include "tav-cticket/tav_cticket_ops.h"
#include "tav-if/tav_call_log.h"
#include "ticket_fixture.h"

using tkt::Instance;
using tkt::TestCsd;

namespace {

// The call-trace lines (level 2, module 0) written since `from`.
std::vector<std::string> trace_lines(TIO_stream* log, size_t from = 0) {
  std::vector<std::string> out;
  // `from` is an index into the whole log, where lines of other levels and modules count too. The
  // size of a vector returned from here is therefore not a valid `from`; take it from
  // TIO_test_log_count.
  for (size_t i = from, n = TIO_test_log_count(log); i < n; ++i) {
    int level = 0, module = 0;
    const char* text = TIO_test_log_line(log, i, &level, &module);
    if (level == 2 && module == 0) out.emplace_back(text);
  }
  return out;
}

// A writable array, because the plugin arguments are plain char pointers, which a string literal
// does not convert to.
char kDmp[] = "dmp.so";

// One ticket goes through a run of wrappers, and only then is the whole log compared. The order of
// the calls is thus the order of the blocks in the expected text, and a call added here needs its
// lines at the same place there.
TEST(CallLog, EachWrapperWritesItsLinesAfterTheCall) {
  Instance in;
  tkt::Spaces s;
  // A profile CSD shows its path and, having one, its secondary profile.
  TestCsd render;
  char render_path[] = "/profiles/press.icc";
  char secondary_path[] = "/profiles/press-proof.icc";
  render.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  render.d.csd_NumBaseChans = 4;
  render.d.csd_DefaultIntent = 3;
  render.d.use_illum = 1;
  // The flag and the secondary path are set together. The output CSD has neither, so its line
  // shows an empty secondary field.
  render.d.csd_HasSecondary = 1;
  render.p.cp_ProfileName = render_path;
  render.p.cp_SecondaryProfileName = secondary_path;

  tav_cticket* t = nullptr;
  // Neighbouring numbers mostly differ, so that swapped arguments show up in the text: 1, 2, 0, 3,
  // 4, 5, 3, 7 must come out as pure_black_text=1, post_conv=2, output_gbd=0, override=3,
  // pre_conv=4, pre_conv_image=5, xform_quality=3, xform_performance=7. The two NULL families give
  // no lines: render follows cmyk_image directly.
  ASSERT_TRUE(tav_cticket_new_log2(in.get(), in.mem, &in.err, &s.rgb_family, &s.cmyk_family, nullptr, nullptr,
                                   render.get(), tkt::kIntents, 1, 0, 8, 1, 0, s.output.get(), 16, 0, 0, 1, 2, 0, 3, 4,
                                   5, 3, 7, &t));
  input_space_defn entry = {s.rgb[2].get(), 5, 0};
  EXPECT_TRUE(tav_cticket_change_input_space_log2(t, 1, 2, &entry));
  // The log shows this array by its address and not by its contents, so it needs a name whose
  // address can be put into the expected text.
  const uint8_t restrict_intent[TAV_RENDER_INTENT_COUNT] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_TRUE(tav_cticket_set_render_space_illum_log2(t, restrict_intent, 1, 2, 1, 0.5f, 1.0f, 0.25f, 6500, 80.0f));
  // Plugin names that are NULL are expected as empty text after the equals sign, while the NULL
  // intent array of the next call is expected as -1 in each place.
  EXPECT_TRUE(tav_cticket_set_profile_plugins_log2(t, 1, kDmp, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(tav_cticket_set_std_override_render_intents_log2(t, 1, nullptr));
  EXPECT_TRUE(tav_cticket_change_render_space_log2(t, nullptr, tkt::kIntents, 16, 0, 1));
  // 0.125 and 0.5 are exact in binary, so their six printed decimals carry no rounding error.
  EXPECT_TRUE(tav_cticket_set_grayscale_detect_mode_log2(t, 1, 0.125f, 0.5f));
  // A shared ticket refuses the change: the lines are written all the same.
  ASSERT_TRUE(tav_cticket_keep(t));
  // The second reference taken just above is what makes this fail, so the keep has to stay after
  // the changes that are expected to succeed. The first four flags are logged as RGB and the last
  // four as CMYK. The clone that follows still succeeds on the shared ticket.
  EXPECT_FALSE(tav_cticket_set_pure_black_process_log2(t, 1, 0, 1, 0, 0, 1, 0, 1));
  tav_cticket* clone = nullptr;
  EXPECT_TRUE(tav_cticket_clone_log2(t, &in.err, 1, &clone));

  // The address changes from run to run, so its text is made here, in decimal as the wrapper
  // prints it.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(restrict_intent));
  // Each block starts with the line that carries the result, and its indented detail lines follow.
  // The one-line clone entry puts output_space before ret.
  const std::vector<std::string> want = {
      "tav_cticket_new: ret=1",
      "  rgb_text(type=3, name=, channels=3, secondary=, intent=2, use_illum=0, gray_preserve=0)",
      "  rgb_line(type=3, name=, channels=3, secondary=, intent=2, use_illum=0, gray_preserve=1)",
      "  rgb_graphics(type=3, name=, channels=3, secondary=, intent=2, use_illum=0, gray_preserve=0)",
      "  rgb_image(type=3, name=, channels=3, secondary=, intent=2, use_illum=0, gray_preserve=1)",
      "  cmyk_text(type=4, name=, channels=4, secondary=, intent=0, use_illum=0, gray_preserve=0)",
      "  cmyk_line(type=4, name=, channels=4, secondary=, intent=0, use_illum=0, gray_preserve=0)",
      "  cmyk_graphics(type=4, name=, channels=4, secondary=, intent=0, use_illum=0, gray_preserve=0)",
      "  cmyk_image(type=4, name=, channels=4, secondary=, intent=0, use_illum=0, gray_preserve=0)",
      "  render(type=0, name=/profiles/press.icc, channels=4, secondary=/profiles/press-proof.icc, intent=3, "
      "use_illum=1)",
      "  output(type=4, name=, channels=4, secondary=, intent=0, use_illum=0)",
      "  post_render_intents(text=0, line=1, graphics=2, image=3)",
      "  gray_preserve(pre=1, post=0), render(bit_depth=8, alpha=1, premul=0)",
      "  output(bit_depth=16, alpha=0, premul=0), pure_black_text=1, post_conv=2, output_gbd=0",
      "  override=3, pre_conv=4, pre_conv_image=5, xform_quality=3, xform_performance=7",
      "tav_cticket_change_input_space: ret=1",
      "  csd(type=3, name=, channels=3, secondary=, intent=2, use_illum=0, gray_preserve=1)",
      "  family=1, type=2",
      "tav_cticket_set_render_space_illum: ret=1",
      "  restrict_intent=" + address + ", default_mode=1, lamp_group=2, use_white",
      "  white(x=0.500000, y=1.000000, z=0.250000), temp=6500, luminance=80.000000",
      "tav_cticket_set_profile_plugins: ret=1",
      "  type=1, dmp=dmp.so, gmmp0=, gmmp1=, gmmp2=, gmmp3=",
      "tav_cticket_set_std_override_render_intents: ret=1",
      "  enable=1, intent(text-1, line=-1, graphics=-1, image=-1)",
      "tav_cticket_change_render_space: ret=1",
      "  intent(text0, line=1, graphics=2, image=3), bits=16, alpha=0, premul=1",
      "tav_cticket_set_grayscale_detect_mode: ret=1",
      "  grayscale_detect=1, rgb_threshold=0.125000, cmy_threshold=0.500000",
      "tav_cticket_set_pure_black_process: ret=0",
      "  pure_black_process_rgb(text1, line=0, graphics=1, image=0)",
      "  pure_black_process_cmyk(text0, line=1, graphics=0, image=1)",
      "tav_cticket_clone: output_space=1, ret=1",
  };
  // Comparing whole vectors checks order and number as well as wording: an extra trace line from
  // any of the calls would fail here too.
  EXPECT_EQ(trace_lines(in.log), want);

  // With logging off the wrappers write nothing.
  in.inst.log = nullptr;
  // Only the instance's pointer to the stream was cleared. The fixture still holds the stream in
  // in.log, so the lines can be counted while logging is off.
  EXPECT_TRUE(tav_cticket_set_input_device_rgb_log2(clone, 1));
  EXPECT_TRUE(tav_cticket_set_ignore_colorimetric_data_log2(clone, 1));
  // The count must still be that of the expected text, which the log was just shown to equal.
  EXPECT_EQ(trace_lines(in.log).size(), want.size());
  in.inst.log = in.log;
  EXPECT_TRUE(tav_cticket_set_input_device_rgb_log2(clone, 0));
  // Starting at the last line of the whole log picks out the line of the call just made, and
  // leaves the earlier text out of the comparison.
  EXPECT_EQ(trace_lines(in.log, TIO_test_log_count(in.log) - 1),
            std::vector<std::string>{"tav_cticket_set_input_device_rgb: device_rgb=0, ret=1"});

  EXPECT_TRUE(tav_cticket_release(clone));
  // Two releases for this ticket: one for the reference from its creation, one for the keep. The
  // clone has a single reference of its own.
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(tav_cticket_release(t));
}

// Each wrapper beside its operation, both given the same arguments: `null_args` passes NULL
// for every array and CSD argument (and the out-argument), `on` is the ticket (NULL or a
// real one).
struct Pair {
  // The operation's name without its tav_cticket_ prefix. It is more than a label: the expected
  // start of the log line is built from it, so it must match what the wrapper writes.
  const char* name;
  // Runs the wrapper when `logged` is true and the bare operation otherwise, with the same
  // arguments.
  std::function<bool(tav_cticket*, bool logged)> call;
};

// Everything is captured by value, since the returned function is called long after the parameters
// are gone. For a pointer such as &in.err only the pointer is copied, so what it points to must
// outlive the table and is shared by both calls.
template <typename Op, typename Wrapper, typename... A>
std::function<bool(tav_cticket*, bool)> pair(Op op, Wrapper wrapper, A... args) {
  return [=](tav_cticket* t, bool logged) { return logged ? wrapper(t, args...) : op(t, args...); };
}

TEST(CallLog, NullTicketsArraysAndCsdsAnswerAsTheOperationDoes) {
  Instance in;
  tkt::Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tkt::make_ticket(in, s, &t));
  // All rows work on the one ticket, and the changes they make stay in place for the rows after
  // them. Each row runs its operation and then its wrapper on that ticket, in both passes, so a
  // new row must give the same answer when it is repeated.
  const Pair pairs[] = {
      {"new",
       [&](tav_cticket* on, bool logged) {
         // The ticket stands for the instance argument: NULL for NULL.
         tav_instance* inst = on != nullptr ? in.get() : nullptr;
         // The choice yields one function pointer because the wrapper and the operation have the
         // same signature.
         auto* fn = logged ? tav_cticket_new_log2 : tav_cticket_new;
         return fn(inst, in.mem, &in.err, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 0, 0, nullptr,
                   8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
       }},
      {"change_input_space", pair(tav_cticket_change_input_space, tav_cticket_change_input_space_log2, 1u, 1u,
                                  static_cast<input_space_defn*>(nullptr))},
      {"set_grayscale_detect_mode",
       pair(tav_cticket_set_grayscale_detect_mode, tav_cticket_set_grayscale_detect_mode_log2, 1, 0.1f, 0.2f)},
      {"set_pre_rgb_gamma_adjustment", pair(tav_cticket_set_pre_rgb_gamma_adjustment,
                                            tav_cticket_set_pre_rgb_gamma_adjustment_log2, 1, 0, 0.f, 0.f, 0.f, 0.f)},
      {"set_std_override_render_intents",
       pair(tav_cticket_set_std_override_render_intents, tav_cticket_set_std_override_render_intents_log2, 1,
            static_cast<const uint32_t*>(nullptr))},
      {"set_render_space_illum", pair(tav_cticket_set_render_space_illum, tav_cticket_set_render_space_illum_log2,
                                      static_cast<const uint8_t*>(nullptr), 0, 0, 0, 0.f, 0.f, 0.f, 5000u, 1.f)},
      {"set_gray_preserve_pre_override",
       pair(tav_cticket_set_gray_preserve_pre_override, tav_cticket_set_gray_preserve_pre_override_log2, 1, 0, 1, 0)},
      {"set_gray_preserve_render_csd",
       pair(tav_cticket_set_gray_preserve_render_csd, tav_cticket_set_gray_preserve_render_csd_log2,
            static_cast<CsdPointer*>(nullptr))},
      {"set_ignore_colorimetric_data",
       pair(tav_cticket_set_ignore_colorimetric_data, tav_cticket_set_ignore_colorimetric_data_log2, 0)},
      {"set_input_device_rgb", pair(tav_cticket_set_input_device_rgb, tav_cticket_set_input_device_rgb_log2, 0)},
      {"set_profile_plugins",
       pair(tav_cticket_set_profile_plugins, tav_cticket_set_profile_plugins_log2, 0u, static_cast<char*>(nullptr),
            static_cast<char*>(nullptr), static_cast<char*>(nullptr), static_cast<char*>(nullptr),
            static_cast<char*>(nullptr))},
      {"set_pure_black_preserve",
       pair(tav_cticket_set_pure_black_preserve, tav_cticket_set_pure_black_preserve_log2, 1, 1, 1, 1)},
      {"set_pure_black_process",
       pair(tav_cticket_set_pure_black_process, tav_cticket_set_pure_black_process_log2, 1, 1, 1, 1, 0, 0, 0, 0)},
      {"set_rgb_to_mono_params", pair(tav_cticket_set_rgb_to_mono_params, tav_cticket_set_rgb_to_mono_params_log2,
                                      static_cast<CsdPointer*>(nullptr), 0u, 1u, 2u, 1u)},
      {"clone", pair(tav_cticket_clone, tav_cticket_clone_log2, &in.err, 0, static_cast<tav_cticket**>(nullptr))},
      {"change_render_space", pair(tav_cticket_change_render_space, tav_cticket_change_render_space_log2,
                                   static_cast<CsdPointer*>(nullptr), static_cast<const uint32_t*>(nullptr), 8u, 0, 0)},
      {"change_output_space", pair(tav_cticket_change_output_space, tav_cticket_change_output_space_log2,
                                   static_cast<CsdPointer*>(nullptr), 8u, 0, 0)},
  };
  for (bool with_log : {true, false}) {
    // The second pass takes the stream away from the instance only; the counts below still read it
    // through in.log.
    in.inst.log = with_log ? in.log : nullptr;
    for (const Pair& p : pairs) {
      SCOPED_TRACE(::testing::Message() << p.name << (with_log ? " with" : " without") << " a log stream");
      // A NULL ticket (or instance) is refused by the operation, and no line is written.
      size_t before = TIO_test_log_count(in.log);
      EXPECT_EQ(p.call(nullptr, true), p.call(nullptr, false));
      // This compares the raw count, so neither call may have written a line of any level.
      EXPECT_EQ(TIO_test_log_count(in.log), before);
      // NULL arrays and CSDs on a real ticket: the same answer, and lines only with a log stream.
      const bool plain = p.call(t, false);
      // From here `before` counts trace lines and no longer the whole log, because it serves as an
      // index into `lines`. If 40 trace lines exist now, lines[40] is the first one the wrapper
      // adds.
      before = trace_lines(in.log).size();
      // The bare operation has already run with these arguments, so the wrapper is compared on a
      // second, identical call.
      EXPECT_EQ(p.call(t, true), plain);
      const std::vector<std::string> lines = trace_lines(in.log);
      if (with_log) {
        // Stops the test here if nothing was added, since the next check reads lines[before].
        ASSERT_GT(lines.size(), before);
        // rfind with position 0 can match only at the start. The colon and space close the name,
        // so a longer operation name with the same beginning would not pass.
        EXPECT_EQ(lines[before].rfind(std::string("tav_cticket_") + p.name + ": ", 0), 0u) << lines[before];
      } else {
        EXPECT_EQ(lines.size(), before);
      }
    }
  }
  // One of those lines: the values of a NULL array show as -1 and a NULL CSD has no line.
  in.inst.log = in.log;
  // The last pass ended with logging off, hence the stream is put back first. Clearing it lets the
  // comparison below name the complete trace.
  TIO_test_log_clear(in.log);
  // A NULL CSD alone was accepted in the first test, where real intents were given. Here the
  // intents are NULL as well and the call is refused, yet both lines are written, with ret=0.
  EXPECT_FALSE(tav_cticket_change_render_space_log2(t, nullptr, nullptr, 8, 0, 0));
  EXPECT_EQ(trace_lines(in.log), (std::vector<std::string>{
                                     "tav_cticket_change_render_space: ret=0",
                                     "  intent(text-1, line=-1, graphics=-1, image=-1), bits=8, alpha=0, premul=0",
                                 }));
  EXPECT_TRUE(tav_cticket_release(t));
}

}  // namespace
