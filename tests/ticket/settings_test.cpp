// Colour ticket settings: every setter on a fresh ticket (read back through its getter, the
// ticket id and the converter cache invalidated where they must be), on a shared ticket and
// with bad arguments (refused, nothing changed); the getters; the render and output space
// changes; the render space's colourant names; and a fail-the-k-th-allocation sweep over the
// setters that allocate.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "ticket_fixture.h"
#include "written_profiles.h"

using tkt::Instance;
using tkt::message;
using tkt::TestCsd;

namespace {

// Being arrays with one fixed address, these names let the plug-in check tell a copy from a stored
// pointer: the ticket must show equal text at a different address.
char kDmp[] = "dmp-plug-in";
char kGmmp[] = "gmmp-plug-in";

// The tests judge the converter cache by this one slot: the fixture fills it, and a setter counts
// as having emptied the cache when the slot is null afterwards.
constexpr int kSlot = 17;

using tkt::written;

// A ticket on an instance with the engine, a cached converter in one slot and a valid id.
struct Fx {
  // Declared first, so it is built before the spaces and CSDs and destroyed after them. The
  // destructor body runs before any member goes, so the ticket is released while the instance and
  // the CSDs it points at still exist.
  Instance in{true, true};
  tkt::Spaces s;
  TestCsd lab, cmyk, gray;  // driver-owned CSDs a setter may be given
  tav_cticket* t = nullptr;
  // Set only by the gamma table case of the allocation sweep. In the other tests it stays null,
  // and the destructor still hands it to tav_release_gamma_table.
  gamma_table* extra = nullptr;  // a table the test holds besides the ticket
  int64_t engine_blocks = 0;     // the engine context's own, freed with the instance
  Fx() {
    EXPECT_TRUE(in.engine) << "the engine bundle is part of the build";
    // The baseline is taken after the engine exists and before the ticket does. Taken after
    // make_ticket it would include the ticket's own blocks, and the comparison in the destructor
    // would no longer hold.
    engine_blocks = in.live();
    tkt::make_analytical(lab, TAV_AN_CS_LAB);
    tkt::make_tnc(cmyk, TAV_CSD_TNC_CMYK, 4);
    tkt::make_tnc(gray, TAV_CSD_TNC_GRAY, 1);
    EXPECT_TRUE(tkt::make_ticket(in, s, &t));
    cache_one();
    // The id is marked valid by hand so that a setter which must invalidate it has something to
    // clear. Without this, the id_valid check would also pass for a setter that never touches the
    // id.
    t->id = 77;
    t->id_valid = 1;
    // The nonzero mark gives the change_input_space row something to see reset: its check expects
    // 0 here after the gray graphics entry has been replaced.
    t->csd_identification[4] = 2;  // gray graphics: found equal to the render space
  }
  // Teardown is also the leak test of each fixture. Surplus references go first, then what the
  // test itself holds, and the ticket last, because the calls before it read the allocator through
  // t. Afterwards the live count must be back at the engine's own blocks, with no bad free
  // recorded.
  ~Fx() {
    // If make_ticket left no ticket there is nothing to release, and the block counts below are
    // not checked.
    if (!t) return;
    while (t->ref_count > 1) tav_cticket_release(t);
    tav_release_gamma_table(in.get(), t->allocator, extra);
    for (CsdPointer* c : copies) tav_csd_destroy(in.get(), t->allocator, nullptr, c);
    tav_cticket_release(t);
    EXPECT_EQ(in.live(), engine_blocks);
    EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  }
  // A copied fixture would hold the same ticket, table and CSD copies and release them a second
  // time.
  Fx(const Fx&) = delete;
  // A cached pre-render converter without transforms in kSlot, made when the slot is empty; the
  // cache holds its only reference.
  tav_converter* cached = nullptr;
  // Called by the constructor, and again by the allocation sweep after its arrange step, which may
  // have emptied the slot. It returns void because ASSERT_NE needs that; if the allocation fails,
  // cached keeps its old value and the caller carries on.
  void cache_one() {
    if (t->converter_cache[kSlot]) return;
    // Taken from the ticket's allocator, so the converter counts in live() like the ticket's other
    // blocks. The zeroed memory leaves every field not set below at zero, which is what makes it a
    // converter without transforms.
    auto* c =
        static_cast<tav_converter*>(tav_memory_calloc(t->allocator, in.os, nullptr, in.log, sizeof(tav_converter)));
    ASSERT_NE(c, nullptr);
    c->ticket = t;
    c->instance = in.get();
    c->in_cache = 1;
    c->ref_count = 1;
    t->converter_cache[kSlot] = cached = c;
  }
  // A library-owned copy of a CSD.  A setter that copies CSDs copies it again and the test's
  // copy goes at the end; one that stores CSDs as given takes it into the ticket's care.
  std::vector<CsdPointer*> copies;
  // The flag decides who frees the copy. With false the destructor destroys it, with true the
  // ticket has to. A wrong choice shows up in the destructor as a changed live count or a bad
  // free. If the copy fails, the test is marked failed but null may still be returned.
  CsdPointer* owned(TestCsd& c, bool stored_as_given = false) {
    CsdPointer* p = nullptr;
    EXPECT_TRUE(tav_csd_copy(in.get(), t->allocator, nullptr, 1, c.get(), &p));
    if (!stored_as_given) copies.push_back(p);
    return p;
  }
};

// Every byte of the ticket record: a refused change leaves each field and pointer as it was.
std::vector<unsigned char> bytes_of(const tav_cticket* t) {
  // Pointers are compared by value and what they point at is not looked at. A refused call may
  // therefore write the error record behind t->err without upsetting the comparison, and callers
  // compare live() as well to notice blocks left behind. The reference count is part of these
  // bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(t);
  return std::vector<unsigned char>(b, b + sizeof *t);
}

using Call = std::function<bool(Fx&)>;

// One row describes one setter and feeds three tests: success on a fresh ticket, refusal on a
// shared one, and refusal of bad arguments. A new setter gets all three by adding a row.
struct SetterCase {
  const char* name;
  // With true, the slot must be null after a successful call; with false, it must still hold the
  // fixture's converter. The flag is independent of clears_id: set_recombine_separations drops the
  // id but keeps the converter.
  bool empties_cache;
  // With true, id_valid must be 0 after a successful call; with false it must still be 1.
  bool clears_id;
  Call set;                                  // a value a fresh ticket does not hold
  std::function<void(Fx&)> check;            // that value, read back through the getter
  // Each call here must fail on an unshared ticket and leave it as it was. An empty list means
  // that the bad-argument test has nothing to run for the setter.
  std::vector<std::pair<const char*, Call>>  // refused with codes 1, 3
      bad;
};

// The lambdas capture nothing and get their fixture as an argument, so the same row can run
// against a new ticket each time. The list is built anew by each test that asks for it.
std::vector<SetterCase> setter_cases() {
  std::vector<SetterCase> c;
  c.push_back({"change_input_space",
               true,
               true,
               [](Fx& f) {
                 // The entry is a local that is gone when the check runs, so the ticket has to
                 // take over its contents. The two ones come back as gray_preserve and aux_flag.
                 input_space_defn e{f.gray.get(), 1, 1};
                 return tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_GRAY, TAV_OBJECT_GRAPHICS, &e);
               },
               [](Fx& f) {
                 input_family_defn *rgb = nullptr, *cmyk = nullptr, *gray = nullptr;
                 ASSERT_TRUE(tav_cticket_get_input_csd_pointers(f.t, &rgb, &cmyk, &gray));
                 // The getter hands out the address of the family inside the ticket, not a copy,
                 // so the pointer is good for as long as the ticket is.
                 ASSERT_EQ(gray, &f.t->gray_family);
                 // Graphics objects land in entry 2; other tests here show text in entry 0, line
                 // in 1 and image in 3. The CSD is driver-owned, so the same address comes back.
                 EXPECT_EQ(gray->defn[2].csd, f.gray.get());
                 EXPECT_EQ(gray->defn[2].gray_preserve, 1);
                 EXPECT_EQ(gray->defn[2].aux_flag, 1);
                 EXPECT_EQ(f.t->csd_identification[4], 0);
               },
               {{"no entry", [](Fx& f) { return tav_cticket_change_input_space(f.t, 0, 1, nullptr); }},
                {"no CSD",
                 [](Fx& f) {
                   // The entry pointer is valid but its CSD is null, so testing the entry alone
                   // would not be enough to refuse this.
                   input_space_defn e{};
                   return tav_cticket_change_input_space(f.t, 0, 1, &e);
                 }},
                {"family 4",
                 [](Fx& f) {
                   // Families run from 0 to 3, so 4 is the first value past the end.
                   input_space_defn e{f.gray.get(), 0, 0};
                   return tav_cticket_change_input_space(f.t, 4, 1, &e);
                 }},
                {"family -1",
                 [](Fx& f) {
                   // As an unsigned value this is 4294967295. A range check done on a signed
                   // number would see -1, find it below 4 and let it through.
                   input_space_defn e{f.gray.get(), 0, 0};
                   return tav_cticket_change_input_space(f.t, uint32_t(-1), 1, &e);
                 }},
                {"CMYK CSD for RGB",
                 [](Fx& f) {
                   // The family and object type are fine here; what is refused is a four-channel
                   // CSD offered for a three-channel family.
                   input_space_defn e{f.cmyk.get(), 0, 0};
                   return tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_RGB, 1, &e);
                 }},
                {"object type 3", [](Fx& f) {
                   // Object types are not entry indexes: the sweep at the end passes 4 and finds
                   // its CSD in entry 2. So 3 does not stand for the last entry, and it is
                   // refused.
                   input_space_defn e{f.gray.get(), 0, 0};
                   return tav_cticket_change_input_space(f.t, 0, 3, &e);
                 }}}});
  c.push_back({"set_named_color_profiles",
               true,
               true,
               [](Fx& f) {
                 // The cast is there for the char** parameter. The check later compares addresses
                 // to see that the ticket keeps its own copy of the path.
                 char* paths[] = {const_cast<char*>(written().named_cmyk)};
                 uint8_t use[] = {1};
                 return tav_cticket_set_named_color_profiles(f.t, 1, paths, use);
               },
               [](Fx& f) {
                 uint32_t n = 0;
                 char** paths = nullptr;
                 uint8_t* use = nullptr;
                 ASSERT_TRUE(tav_cticket_get_named_color_profiles(f.t, &n, &paths, &use));
                 ASSERT_EQ(n, 1u);
                 EXPECT_STREQ(paths[0], written().named_cmyk);
                 EXPECT_NE(paths[0], written().named_cmyk) << "a copy";
                 EXPECT_EQ(use[0], 1);
                 // The prefix is not among the arguments, so the setter must have taken it from
                 // the profile at that path and not merely stored the name.
                 EXPECT_STREQ(f.t->named_profile_info[0].prefix, "Alpha");
               },
               {{"no paths",
                 [](Fx& f) {
                   uint8_t use[] = {0};
                   return tav_cticket_set_named_color_profiles(f.t, 1, nullptr, use);
                 }},
                {"no use-device flags",
                 [](Fx& f) {
                   char* paths[] = {const_cast<char*>(written().named_cmyk)};
                   return tav_cticket_set_named_color_profiles(f.t, 1, paths, nullptr);
                 }},
                {"a NULL path",
                 [](Fx& f) {
                   // The first path is good and the second is not, so a setter that copies the
                   // paths one by one has to give the first copy back. The live count in the
                   // bad-argument test shows whether it did.
                   char* paths[] = {const_cast<char*>(written().named_cmyk), nullptr};
                   uint8_t use[] = {0, 0};
                   return tav_cticket_set_named_color_profiles(f.t, 2, paths, use);
                 }},
                {"a path of 256 characters", [](Fx& f) {
                   // With its terminator this path needs 257 bytes. It has to be refused as a
                   // whole and not cut to fit.
                   std::string p(256, 'p');
                   char* paths[] = {p.data()};
                   uint8_t use[] = {0};
                   return tav_cticket_set_named_color_profiles(f.t, 1, paths, use);
                 }}}});
  // The only row with both flags false: this setting leaves the cached converter and the ticket id
  // alone.
  c.push_back({"set_allow_complex_render_space",
               false,
               false,
               [](Fx& f) { return tav_cticket_set_allow_complex_render_space(f.t, 1); },
               [](Fx& f) {
                 uint8_t v = 0;
                 ASSERT_TRUE(tav_cticket_get_allow_complex_render_space(f.t, &v));
                 EXPECT_EQ(v, 1);
               },
               {}});
  // The first argument picks one of the plug-in sets, 0 to 3, and five names follow for its slots.
  // The row uses the last set that exists, and its refused calls start at 4.
  c.push_back(
      {"set_profile_plugins",
       true,
       true,
       [](Fx& f) { return tav_cticket_set_profile_plugins(f.t, 3, kDmp, nullptr, kGmmp, nullptr, kGmmp); },
       [](Fx& f) {  // plug-ins have no getter
         EXPECT_STREQ(f.t->profile_plugins[3][0], kDmp);
         EXPECT_NE(f.t->profile_plugins[3][0], kDmp) << "a copy";
         // A null name leaves its slot null; the names on either side keep their positions and do
         // not move up.
         EXPECT_EQ(f.t->profile_plugins[3][1], nullptr);
         EXPECT_STREQ(f.t->profile_plugins[3][4], kGmmp);
       },
       {{"set 4", [](Fx& f) { return tav_cticket_set_profile_plugins(f.t, 4, kDmp, kGmmp, 0, 0, 0); }},
        {"set -1", [](Fx& f) { return tav_cticket_set_profile_plugins(f.t, uint32_t(-1), kDmp, kGmmp, 0, 0, 0); }}}});
  // The last argument is a mode: 2 is accepted here and comes back in m[3], while 3 is refused.
  c.push_back({"set_rgb_to_mono_params",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_rgb_to_mono_params(f.t, f.gray.get(), 1, 2, 0, 2); },
               [](Fx& f) {
                 CsdPointer* csd = nullptr;
                 uint32_t m[4] = {};
                 ASSERT_TRUE(tav_cticket_get_rgb_to_mono_params(f.t, &csd, &m[0], &m[1], &m[2], &m[3]));
                 EXPECT_EQ(csd, f.gray.get());
                 EXPECT_EQ(m[0], 1u);
                 EXPECT_EQ(m[3], 2u);
               },
               {{"a CSD without its descriptor",
                 [](Fx& f) {
                   // The pointer is not null but the structure behind it is all zero, so it has no
                   // descriptor. Null itself is a valid argument of this setter and clears the
                   // space, as CsdsStoredAsGiven shows.
                   CsdPointer bare{};
                   return tav_cticket_set_rgb_to_mono_params(f.t, &bare, 1, 2, 0, 2);
                 }},
                {"a mode without weights (3)",
                 [](Fx& f) { return tav_cticket_set_rgb_to_mono_params(f.t, f.gray.get(), 0, 1, 2, 3); }}}});
  c.push_back({"set_recombine_separations",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_recombine_separations(f.t, 1); },
               [](Fx& f) {
                 uint8_t v = 0;
                 ASSERT_TRUE(tav_cticket_get_recombine_separations(f.t, &v));
                 EXPECT_EQ(v, 1);
               },
               {}});
  c.push_back({"set_pure_black_process",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_pure_black_process(f.t, 1, 0, 1, 0, 0, 1, 0, 1); },
               [](Fx& f) {
                 uint8_t v[8] = {};
                 ASSERT_TRUE(
                     tav_cticket_get_pure_black_process(f.t, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]));
                 // Neighbouring flags differ except for the fourth and fifth, so mixing up almost
                 // any two adjacent parameters in the setter or the getter changes these bytes.
                 const uint8_t want[8] = {1, 0, 1, 0, 0, 1, 0, 1};
                 EXPECT_EQ(std::memcmp(v, want, 8), 0);
               },
               {}});
  c.push_back({"set_pure_black_preserve",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_pure_black_preserve(f.t, 0, 1, 1, 1); },
               [](Fx& f) {
                 // Starting from 9 matters because the first flag is expected to be 0. From a
                 // zeroed array that check would pass even if the getter wrote nothing.
                 uint8_t v[4] = {9, 9, 9, 9};
                 ASSERT_TRUE(tav_cticket_get_pure_black_preserve(f.t, &v[0], &v[1], &v[2], &v[3]));
                 EXPECT_EQ(v[0], 0);
                 EXPECT_EQ(v[3], 1);
               },
               {}});
  c.push_back({"set_named_color_lookup_disable",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_named_color_lookup_disable(f.t, 1, 1, 0, 1); },
               [](Fx& f) {
                 uint8_t v[4] = {};
                 ASSERT_TRUE(tav_cticket_get_named_color_lookup_disable(f.t, &v[0], &v[1], &v[2], &v[3]));
                 EXPECT_EQ(v[1], 1);
                 EXPECT_EQ(v[2], 0);
               },
               {}});
  c.push_back({"set_input_device_rgb",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_input_device_rgb(f.t, 1); },
               [](Fx& f) {
                 uint8_t v = 0;
                 ASSERT_TRUE(tav_cticket_get_input_in_device_rgb(f.t, &v));
                 EXPECT_EQ(v, 1);
               },
               {}});
  c.push_back({"set_ignore_colorimetric_data",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_ignore_colorimetric_data(f.t, 1); },
               [](Fx& f) {
                 uint8_t v = 0;
                 ASSERT_TRUE(tav_cticket_get_ignore_colorimetric_data(f.t, &v));
                 EXPECT_EQ(v, 1);
               },
               {}});
  c.push_back({"set_gray_preserve_render_csd",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_gray_preserve_render_csd(f.t, f.gray.get()); },
               [](Fx& f) {
                 CsdPointer* csd = nullptr;
                 ASSERT_TRUE(tav_cticket_get_gray_preserve_render_csd(f.t, &csd));
                 // The same address comes back, so this setter stores a driver-owned CSD as given
                 // and does not copy it.
                 EXPECT_EQ(csd, f.gray.get());
               },
               {{"a CSD without its descriptor", [](Fx& f) {
                   CsdPointer bare{};
                   return tav_cticket_set_gray_preserve_render_csd(f.t, &bare);
                 }}}});
  c.push_back({"set_gray_preserve_pre_override",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_gray_preserve_pre_override(f.t, 0, 0, 1, 0); },
               [](Fx& f) {
                 uint8_t v[4] = {};
                 ASSERT_TRUE(tav_cticket_get_gray_preserve_pre_override(f.t, &v[0], &v[1], &v[2], &v[3]));
                 EXPECT_EQ(v[0], 0);
                 EXPECT_EQ(v[2], 1);
               },
               {}});
  c.push_back({"set_render_space_illum",
               true,
               true,
               [](Fx& f) {
                 // After the nine flags come mode 2, lamp 1 and the white point switch set to 1,
                 // then the white point, a temperature and a luminance. With the switch on, the
                 // 6500 must not reach the ticket; with it off, a later test sees its 5000 stored.
                 const uint8_t r[9] = {0, 1, 0, 1, 0, 1, 0, 1, 1};
                 return tav_cticket_set_render_space_illum(f.t, r, 2, 1, 1, 0.95f, 1.0f, 1.09f, 6500, 80.0f);
               },
               [](Fx& f) {
                 uint8_t set = 0, mode = 0, white = 0;
                 uint8_t* restrict_intent = nullptr;
                 kcsLampGroup lamp = 0;
                 float x = 0, y = 0, z = 0, lum = 0;
                 uint32_t temp = 0;
                 ASSERT_TRUE(tav_cticket_get_render_space_illum(f.t, &set, &restrict_intent, &mode, &lamp, &white, &x,
                                                                &y, &z, &temp, &lum));
                 EXPECT_EQ(set, 1);
                 // The getter returns the ticket's own array, so a caller reads live settings and
                 // must not free the pointer.
                 EXPECT_EQ(restrict_intent, f.t->settings.restrict_intent);
                 EXPECT_EQ(restrict_intent[3], 1);
                 EXPECT_EQ(restrict_intent[4], 0);
                 EXPECT_EQ(mode, 2);
                 EXPECT_EQ(lamp, 1);
                 EXPECT_EQ(white, 1);
                 EXPECT_FLOAT_EQ(z, 1.09f);
                 EXPECT_EQ(temp, 0u) << "the temperature is not given with a white point";
               },
               {}});
  c.push_back({"set_std_override_render_intents",
               false,
               true,
               [](Fx& f) {
                 // The array ends with this call, so the ticket must copy the four intents. The
                 // check reads the first of them from the settings afterwards.
                 const uint32_t intents[4] = {3, 2, 1, 0};
                 return tav_cticket_set_std_override_render_intents(f.t, 1, intents);
               },
               [](Fx& f) {  // no getter
                 EXPECT_EQ(f.t->settings.override_intents_enable, 1);
                 EXPECT_EQ(f.t->settings.override_intents[0], 3u);
               },
               {}});
  c.push_back(
      {"set_pre_rgb_gamma_adjustment",
       true,
       true,
       [](Fx& f) { return tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 1, 0, 2.2f, 1.0f, 0.0f, 1.8f); },
       [](Fx& f) {
         uint8_t pre = 0, over = 9;
         float g[4] = {};
         ASSERT_TRUE(tav_cticket_get_pre_rgb_gamma_adjustment(f.t, &pre, &over, &g[0], &g[1], &g[2], &g[3]));
         EXPECT_EQ(pre, 1);
         EXPECT_EQ(over, 0);
         EXPECT_FLOAT_EQ(g[0], 2.2f);
         EXPECT_FLOAT_EQ(g[3], 1.8f);
         // A gamma of 0 means no table. The values set were 2.2, 1.0, 0.0 and 1.8, so both kinds
         // of table exist at 0, 1 and 3 and neither at 2. A gamma of 1.0 still gets its tables.
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(f.t->srgb_gamma_tables[i] != nullptr, i != 2) << i;
           EXPECT_EQ(f.t->power_gamma_tables[i] != nullptr, i != 2) << i;
         }
       },
       {{"not a number",
         [](Fx& f) {
           // Each ordered comparison with NaN is false, so a plain test for values below zero
           // would not catch it.
           const float nan = std::numeric_limits<float>::quiet_NaN();
           return tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 1, 1, 1, nan, 1, 1);
         }},
        {"infinite",
         [](Fx& f) {
           const float inf = std::numeric_limits<float>::infinity();
           return tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 1, 1, 1, 1, 1, inf);
         }},
        {"negative", [](Fx& f) { return tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 1, 1, 2.2f, 1, -1.0f, 1); }}}});
  c.push_back({"set_grayscale_detect_mode",
               true,
               true,
               [](Fx& f) { return tav_cticket_set_grayscale_detect_mode(f.t, 1, 0.125f, 0.25f); },
               [](Fx& f) {
                 uint8_t mode = 0;
                 float rgb = 0, cmy = 0;
                 ASSERT_TRUE(tav_cticket_get_grayscale_detect_mode(f.t, &mode, &rgb, &cmy));
                 EXPECT_EQ(mode, 1);
                 EXPECT_FLOAT_EQ(rgb, 0.125f);
                 EXPECT_FLOAT_EQ(cmy, 0.25f);
               },
               {}});
  c.push_back({"set_override_simulation",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_override_simulation(f.t, f.lab.get()); },
               [](Fx& f) {  // no getter
                 EXPECT_EQ(f.t->override_sim_csd, f.lab.get()) << "a driver-owned CSD is referenced";
                 // The intent is not an argument of the setter; after a CSD has been set, the
                 // ticket is expected to hold 2.
                 EXPECT_EQ(f.t->settings.override_sim_intent, 2u);
               },
               {{"a CSD without its descriptor", [](Fx& f) {
                   CsdPointer bare{};
                   return tav_cticket_set_override_simulation(f.t, &bare);
                 }}}});
  c.push_back({"set_post_simulation",
               false,
               true,
               [](Fx& f) { return tav_cticket_set_post_simulation(f.t, f.lab.get()); },
               [](Fx& f) {
                 CsdPointer* sim = nullptr;
                 // The getter takes null for outputs the caller does not want, so just the
                 // simulation is asked for.
                 ASSERT_TRUE(tav_cticket_get_csd_pointers(f.t, nullptr, &sim, nullptr));
                 EXPECT_EQ(sim, f.lab.get()) << "a driver-owned CSD is referenced";
                 EXPECT_EQ(f.t->settings.post_sim_intent, 2u);
               },
               {{"a CSD without its descriptor", [](Fx& f) {
                   CsdPointer bare{};
                   return tav_cticket_set_post_simulation(f.t, &bare);
                 }}}});
  // The refused calls cover setting and removing. Family -1 is tried with a null CSD, so removal
  // has to check the range too. Object type 16 hits a family that has no block yet, and the live
  // count shows whether a new block was left behind.
  c.push_back(
      {"set_pre_simulation",
       true,
       true,
       [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, TAV_CSD_FAMILY_CMYK, TAV_OBJECT_IMAGE, f.lab.get()); },
       [](Fx& f) {  // no getter
         // On a fresh ticket the family has no block until a simulation is set, and the lines
         // below read through this pointer, hence ASSERT and not EXPECT.
         ASSERT_NE(f.t->simulation_families[2], nullptr);
         EXPECT_EQ(f.t->simulation_families[2]->defn[3].csd, f.lab.get());
         EXPECT_EQ(f.t->simulation_families[2]->defn[3].intent, 2u);
         // The other entries of a newly made block start empty.
         EXPECT_EQ(f.t->simulation_families[2]->defn[0].csd, nullptr);
       },
       {{"family 4", [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, 4, 1, f.lab.get()); }},
        {"family -1", [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, uint32_t(-1), 1, nullptr); }},
        {"object type 16 for a new family",
         [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, 1, 16, f.lab.get()); }},
        {"removal for object type 3", [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, 1, 3, nullptr); }},
        {"a CSD without its descriptor", [](Fx& f) {
           CsdPointer bare{};
           return tav_cticket_set_pre_simulation(f.t, 1, 1, &bare);
         }}}});
  return c;
}

TEST(TicketSetters, TakeEffectOnAFreshTicket) {
  for (const SetterCase& c : setter_cases()) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fixture, so what one setter changes cannot reach the next.
    Fx f;
    ASSERT_TRUE(c.set(f)) << message(f.t->err);
    c.check(f);
    EXPECT_EQ(f.t->id_valid, c.clears_id ? 0 : 1);
    // The old converter may already have been freed at this point, so its address is compared and
    // never followed.
    EXPECT_EQ(f.t->converter_cache[kSlot], c.empties_cache ? nullptr : f.cached);
    // No semaphore may still be held once the setter has returned. One left taken would block the
    // next call on the ticket.
    EXPECT_EQ(TOS_test_held(f.in.os), 0);
  }
}

TEST(TicketSetters, RefuseASharedTicketAndChangeNothing) {
  for (const SetterCase& c : setter_cases()) {
    SCOPED_TRACE(c.name);
    Fx f;
    // The second reference raises the count to 2, and the setters want exactly 1.
    ASSERT_TRUE(tav_cticket_keep(f.t));
    // Taken after the extra reference, because the reference count is among the compared bytes.
    const auto before = bytes_of(f.t);
    const int64_t live = f.in.live();
    EXPECT_FALSE(c.set(f));
    EXPECT_EQ(TER_error_code(f.t->err), 1u);
    // The second code tells the refusals apart: 2 stands for a shared ticket, while bad arguments
    // give 3.
    EXPECT_EQ(f.t->err->result[1], 2u);
    // The match ends at "L:", before the line number, so moving code about in the library does not
    // break the test.
    EXPECT_NE(message(f.t->err).find("Could not access colour ticket (Reference Count > 1):"
                                     "tav-kv/tav-cticket/tav-cticket-init v? L:"),
              std::string::npos)
        << message(f.t->err);
    EXPECT_EQ(bytes_of(f.t), before);
    EXPECT_EQ(f.in.live(), live);
    EXPECT_EQ(TOS_test_held(f.in.os), 0);
    // The same call goes through once the ticket is not shared any more.
    ASSERT_TRUE(tav_cticket_release(f.t));
    EXPECT_TRUE(c.set(f)) << message(f.t->err);
    c.check(f);
  }
}

TEST(TicketSetters, RefuseBadArgumentsAndChangeNothing) {
  for (const SetterCase& c : setter_cases()) {
    for (const auto& [what, call] : c.bad) {
      SCOPED_TRACE(std::string(c.name) + ": " + what);
      Fx f;
      const auto before = bytes_of(f.t);
      const int64_t live = f.in.live();
      EXPECT_FALSE(call(f));
      EXPECT_EQ(TER_error_code(f.t->err), 1u) << message(f.t->err);
      EXPECT_EQ(f.t->err->result[1], 3u) << message(f.t->err);
      EXPECT_EQ(bytes_of(f.t), before);
      // Byte equality alone would miss a block that was allocated and then dropped without being
      // stored; the count catches that.
      EXPECT_EQ(f.in.live(), live);
      EXPECT_EQ(TOS_test_held(f.in.os), 0);
    }
  }
}

TEST(TicketSetters, ProtocolFailures) {
  Fx f;
  const auto before = bytes_of(f.t);
  // The wait for the ticket's semaphore is made to report a timeout, so the setter never gets
  // access and must return without writing a setting.
  TOS_test_script(f.in.os, TOS_TEST_WAIT, "", 1, TOS_SEM_RES_TIMEOUT, 0);
  EXPECT_FALSE(tav_cticket_set_recombine_separations(f.t, 1));
  EXPECT_NE(message(f.t->err).find("Could not access colour ticket due to TOS_SEM_RES_ERROR or TOS_SEM_RES_TIMEOUT"),
            std::string::npos);
  EXPECT_EQ(bytes_of(f.t), before);
  // A failed signal: the change is made, the answer is false.
  TOS_test_script(f.in.os, TOS_TEST_SIGNAL, "", 1, TOS_SEM_RES_ERROR, 0);
  EXPECT_FALSE(tav_cticket_set_recombine_separations(f.t, 1));
  EXPECT_EQ(TER_error_code(f.t->err), 3u);
  EXPECT_NE(message(f.t->err).find("Color ticket invalid: Could not signal colour ticket semaphore."),
            std::string::npos);
  // The signal comes after the setting has been written, so false does not always mean unchanged:
  // after this kind of failure a caller finds the new value in the ticket.
  EXPECT_EQ(f.t->settings.recombine_separations, 1);
  // The scripted signal did not give the semaphore back, so the test does it before the fixture
  // releases the ticket.
  TOS_sem_signal(f.in.os, f.t->sem);
}

TEST(TicketSetters, InputSpaceCopiesOwnedCsdsAndFreesTheOldOnes) {
  Fx f;
  // Family 3 takes any CSD; a library-owned one is copied, and the copy replaced later goes.
  CsdPointer* lab = f.owned(f.lab);
  input_space_defn e{lab, 0, 0};
  ASSERT_TRUE(tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_NAMED, TAV_OBJECT_TEXT, &e));
  CsdPointer* held = f.t->named_family.defn[0].csd;
  // The ticket made its own copy of the library-owned CSD. The test's copy stays with the fixture,
  // which destroys it at the end.
  EXPECT_NE(held, lab);
  EXPECT_TRUE(held->cp_Format & TAV_CSD_LIBRARY_OWNED);
  // Measured with the ticket's copy in place. The next call stores a driver-owned CSD by reference
  // and adds no copy, so freeing the old one shows up as a lower count.
  const int64_t live = f.in.live();
  input_space_defn g{f.gray.get(), 0, 0};
  ASSERT_TRUE(tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_NAMED, TAV_OBJECT_TEXT, &g));
  EXPECT_EQ(f.t->named_family.defn[0].csd, f.gray.get());
  EXPECT_LT(f.in.live(), live) << "the old copy is freed";
  // The texts of the refusals.
  input_space_defn cmyk{f.cmyk.get(), 0, 0};
  EXPECT_FALSE(tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_RGB, TAV_OBJECT_LINE, &cmyk));
  EXPECT_NE(message(f.t->err).find("The CSD has invalid csd_NumBaseChansl"), std::string::npos);
  // The CSD fits the family here, so the object type is the sole reason to refuse; in the next
  // call it is the family number.
  EXPECT_FALSE(tav_cticket_change_input_space(f.t, TAV_CSD_FAMILY_CMYK, 3, &cmyk));
  EXPECT_NE(message(f.t->err).find("Input space was invalid"), std::string::npos);
  EXPECT_FALSE(tav_cticket_change_input_space(f.t, 4, 1, &cmyk));
  EXPECT_NE(message(f.t->err).find("Input family was invalid"), std::string::npos);
}

TEST(TicketSetters, CsdsStoredAsGiven) {
  Fx f;
  // A library-owned CSD passes into the ticket's care; giving the same one again keeps it.
  CsdPointer* gray = f.owned(f.gray, true);
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(f.t, gray, 0, 0, 0, 0));
  // Setting the pointer already held is the risky case: a setter that frees the old value before
  // storing the new one would keep a pointer to freed memory.
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(f.t, gray, 1, 1, 1, 1));
  EXPECT_TRUE(TMM_test_owns(f.in.mem, gray));
  EXPECT_EQ(f.t->device_rgb, gray);
  // Another one frees it.
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(f.t, nullptr, 1, 1, 1, 1));
  EXPECT_FALSE(TMM_test_owns(f.in.mem, gray));
  // The same for the gray-preserve render space.
  CsdPointer* gp = f.owned(f.gray, true);
  ASSERT_TRUE(tav_cticket_set_gray_preserve_render_csd(f.t, gp));
  // Nothing replaces this one afterwards, so it is freed with the ticket. A missed free would show
  // in the fixture's block count.
  ASSERT_TRUE(tav_cticket_set_gray_preserve_render_csd(f.t, gp));
  EXPECT_TRUE(TMM_test_owns(f.in.mem, gp));
}

TEST(TicketSetters, IlluminantAndOverrideIntentsKeepWhatIsNotGiven) {
  Fx f;
  // Written directly with a value unlike the 0.9 passed next, so that an overwritten white point
  // can be seen.
  f.t->settings.white[0] = 0.5f;
  ASSERT_TRUE(tav_cticket_set_render_space_illum(f.t, nullptr, 1, 2, 0, 0.9f, 0.9f, 0.9f, 5000, 100.0f));
  // Null in place of the flag array does not keep the old flags: all of them become 1.
  for (uint8_t r : f.t->settings.restrict_intent) EXPECT_EQ(r, 1);
  EXPECT_FLOAT_EQ(f.t->settings.white[0], 0.5f) << "without use_white the white point stays";
  EXPECT_EQ(f.t->settings.temp, 5000u);
  EXPECT_FLOAT_EQ(f.t->settings.luminance, 100.0f);
  const uint32_t intents[4] = {1, 2, 3, 4};
  ASSERT_TRUE(tav_cticket_set_std_override_render_intents(f.t, 1, intents));
  // Switching the override off needs no intents. The four given before stay in the settings, so
  // the last one still reads 4.
  ASSERT_TRUE(tav_cticket_set_std_override_render_intents(f.t, 0, nullptr));
  EXPECT_EQ(f.t->settings.override_intents_enable, 0);
  EXPECT_EQ(f.t->settings.override_intents[3], 4u);
}

TEST(TicketSetters, PluginNamesReplaceAndEmptyTheirSlots) {
  Fx f;
  ASSERT_TRUE(tav_cticket_set_profile_plugins(f.t, 0, kDmp, kGmmp, kGmmp, kGmmp, kGmmp));
  // A null name empties its slot and does not mean "keep what is there": slot 0 loses its name,
  // slot 1 goes from one name to the other, and slots 2 to 4 become null.
  ASSERT_TRUE(tav_cticket_set_profile_plugins(f.t, 0, nullptr, kDmp, nullptr, nullptr, nullptr));
  EXPECT_EQ(f.t->profile_plugins[0][0], nullptr);
  EXPECT_STREQ(f.t->profile_plugins[0][1], kDmp);
  for (int n = 2; n < 5; ++n) EXPECT_EQ(f.t->profile_plugins[0][n], nullptr);
}

TEST(TicketSetters, SimulationsAreReplacedAndRemoved) {
  Fx f;
  ASSERT_TRUE(tav_cticket_set_pre_simulation(f.t, 1, TAV_OBJECT_LINE, f.owned(f.lab)));
  // Remembered so that the later calls can be shown to work on the same block. Replacing or
  // removing a simulation changes an entry and does not reallocate the family.
  simulation_family_defn* block = f.t->simulation_families[1];
  ASSERT_NE(block, nullptr);
  // The ticket's copy of the Lab CSD gives way to a driver-owned one here. If that copy were not
  // freed, the fixture's block count would show it.
  ASSERT_TRUE(tav_cticket_set_pre_simulation(f.t, 1, TAV_OBJECT_LINE, f.cmyk.get()));
  EXPECT_EQ(f.t->simulation_families[1], block) << "the block stays";
  EXPECT_EQ(block->defn[1].csd, f.cmyk.get());
  // The setter itself leaves 2, so a 6 written by hand shows that removal does not touch the
  // intent.
  block->defn[1].intent = 6;
  ASSERT_TRUE(tav_cticket_set_pre_simulation(f.t, 1, TAV_OBJECT_LINE, nullptr));
  EXPECT_EQ(block->defn[1].csd, nullptr);
  EXPECT_EQ(block->defn[1].intent, 6u) << "removal keeps the intent";
  // Removal from a family without a block has nothing to do.
  EXPECT_TRUE(tav_cticket_set_pre_simulation(f.t, 0, TAV_OBJECT_LINE, nullptr));
  EXPECT_EQ(f.t->simulation_families[0], nullptr);
  // The post-render simulation: removal keeps the intent too.
  ASSERT_TRUE(tav_cticket_set_post_simulation(f.t, f.owned(f.lab)));
  ASSERT_TRUE(tav_cticket_set_post_simulation(f.t, nullptr));
  EXPECT_EQ(f.t->post_sim_csd, nullptr);
  EXPECT_EQ(f.t->settings.post_sim_intent, 2u);
}

// ---------------------------------------------------------------------------------------
// Getters.

TEST(TicketGetters, SpacesAndFamilies) {
  Fx f;
  // The simulation and output pointers start out non-null because null is the expected answer; the
  // getter has to write it and not just skip them.
  CsdPointer *render = nullptr, *sim = &f.lab.p, *output = &f.lab.p;
  f.t->output_csd = nullptr;
  ASSERT_TRUE(tav_cticket_get_csd_pointers(f.t, &render, &sim, &output));
  EXPECT_EQ(render, f.s.render.get());
  EXPECT_EQ(sim, nullptr);
  EXPECT_EQ(output, nullptr);
  EXPECT_TRUE(tav_cticket_get_csd_pointers(f.t, nullptr, nullptr, nullptr));

  // The output space of a ticket without one is the render space with the render format.
  tav_cs_info info{};
  // The ticket references the fixture's render space, as the check above shows, so editing it here
  // changes what the getters see.
  f.s.render.p.cp_Format = TAV_CS_FORMAT_CMYK;
  ASSERT_TRUE(tav_cticket_get_output_space_info(f.t, &info));
  EXPECT_EQ(info.bits, 8u);
  EXPECT_EQ(info.alpha, 1);
  EXPECT_EQ(info.channel_count, 4u);
  EXPECT_EQ(info.cs_type, TAV_CS_TYPE_SUBTRACTIVE);
  f.t->output_csd = f.s.output.get();
  // With an output space present, the ticket's own output format is reported, 16 bits without
  // alpha, where the render format gave 8 bits with alpha.
  ASSERT_TRUE(tav_cticket_get_output_space_info(f.t, &info));
  EXPECT_EQ(info.bits, 16u);
  EXPECT_EQ(info.alpha, 0);

  // The render space through its alternate, with the post-render intents.
  TestCsd rgb;
  tkt::make_analytical(rgb, TAV_AN_CS_SRGB);
  rgb.p.cp_Format = TAV_CS_FORMAT_RGB;
  // The format bits still say CMYK and only the flag is added. The answer must therefore change
  // from 4 subtractive channels to the alternate's 3 additive ones.
  f.s.render.p.cp_Format |= TAV_CSD_USE_ALTERNATE;
  f.s.render.p.cp_Alternate = rgb.get();
  uint32_t intents[4] = {};
  ASSERT_TRUE(tav_cticket_get_render_space_info(f.t, &info, &intents[0], &intents[1], &intents[2], &intents[3]));
  EXPECT_EQ(info.channel_count, 3u);
  EXPECT_EQ(info.cs_type, TAV_CS_TYPE_ADDITIVE);
  EXPECT_EQ(intents[3], tkt::kIntents[3]);

  // A family whose text entry is empty is reported as absent.
  f.t->cmyk_family.defn[0].csd = nullptr;
  // The CMYK pointer starts at the real family, so the getter must overwrite it with null to
  // report the family as absent.
  input_family_defn *r = nullptr, *c = &f.t->cmyk_family, *g = nullptr;
  ASSERT_TRUE(tav_cticket_get_input_csd_pointers(f.t, &r, &c, &g));
  EXPECT_EQ(r, &f.t->rgb_family);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(g, &f.t->gray_family);

  // The PCS spaces and the carried modes.
  CsdPointer *lab = nullptr, *xyz = nullptr;
  ASSERT_TRUE(tav_cticket_get_pcs_profiles(f.t, &lab, &xyz));
  EXPECT_EQ(lab, &tav_csd_pointer_lab_d50);
  EXPECT_EQ(xyz, &tav_csd_pointer_xyz_d50);
  // The last variable starts at 9 because 0 is expected for it; the other three expect nonzero
  // values and can start at 0.
  uint8_t over = 0, pre = 0, post = 0, illum = 9;
  ASSERT_TRUE(tav_cticket_get_override_mode(f.t, &over));
  ASSERT_TRUE(tav_cticket_get_pre_conv_mode(f.t, &pre));
  ASSERT_TRUE(tav_cticket_get_post_conv_mode(f.t, &post));
  ASSERT_TRUE(tav_cticket_get_default_illum_mode(f.t, &illum));
  EXPECT_EQ(over, 3);
  EXPECT_EQ(pre, 4);
  EXPECT_EQ(post, 2);
  EXPECT_EQ(illum, 0);
}

TEST(TicketGetters, RequiredOutputsAreRefused) {
  Fx f;
  uint8_t b = 0;
  float x = 0;
  const auto before = bytes_of(f.t);
  EXPECT_FALSE(tav_cticket_get_override_mode(f.t, nullptr));
  // One missing output is enough for a refusal, even though the other two are given.
  EXPECT_FALSE(tav_cticket_get_grayscale_detect_mode(f.t, &b, &x, nullptr));
  EXPECT_FALSE(tav_cticket_get_output_space_info(f.t, nullptr));
  EXPECT_EQ(TER_error_code(f.t->err), 1u);
  EXPECT_EQ(f.t->err->result[1], 3u);
  EXPECT_EQ(bytes_of(f.t), before);
}

TEST(TicketGetters, ErrorRecordChoice) {
  Fx f;
  const struct {
    uint32_t inst_code, ticket_code;
    bool ticket;
  } cases[] = {{0, 0, true}, {0, 4, true}, {2, 2, true}, {2, 4, true}, {4, 2, false}, {3, 0, false}};
  for (const auto& c : cases) {
    f.in.err.result[0] = c.inst_code;
    f.t->err->result[0] = c.ticket_code;
    EXPECT_EQ(tav_cticket_get_error(f.t), c.ticket ? f.t->err : &f.in.err) << c.inst_code << ", " << c.ticket_code;
  }
  // Both codes were made up by the test, so they are cleared before the fixture tears the ticket
  // down.
  f.in.err.result[0] = 0;
  f.t->err->result[0] = 0;
}

// ---------------------------------------------------------------------------------------
// Render and output space changes.

TEST(SpaceChanges, RenderSpaceOnAFreshTicket) {
  Fx f;
  // A nonzero mark that a render space change must reset to 0. The output space test sets the same
  // mark and expects it to survive.
  f.t->csd_identification[8] = 2;
  const uint32_t intents[4] = {3, 3, 2, 1};
  // Without a CSD the render space stays; intents and format change, the caches go.
  ASSERT_TRUE(tav_cticket_change_render_space(f.t, nullptr, intents, 16, 0, 1));
  EXPECT_EQ(f.t->render_csd, f.s.render.get());
  EXPECT_EQ(f.t->settings.post_render_intents[0], 3u);
  EXPECT_EQ(f.t->settings.render_bit_depth, 16u);
  EXPECT_EQ(f.t->settings.render_alpha, 0);
  EXPECT_EQ(f.t->settings.render_premul, 1);
  EXPECT_EQ(f.t->converter_cache[kSlot], nullptr);
  EXPECT_EQ(f.t->csd_identification[8], 0);
  EXPECT_EQ(f.t->id_valid, 0);
  // A driver-owned CSD is deep-copied; the copy replaced later is freed.
  ASSERT_TRUE(tav_cticket_change_render_space(f.t, f.lab.get(), intents, 8, 0, 0));
  CsdPointer* copy = f.t->render_csd;
  // A difference from the input space and simulation setters, which keep a driver-owned CSD by
  // reference: here the ticket always ends up with its own copy, so the caller's CSD need not
  // outlive the call.
  EXPECT_NE(copy, f.lab.get());
  EXPECT_TRUE(copy->cp_Format & TAV_CSD_LIBRARY_OWNED);
  ASSERT_TRUE(tav_cticket_change_render_space(f.t, f.cmyk.get(), intents, 8, 0, 0));
  // The address is looked up in the memory manager and not followed, since the copy is expected to
  // be gone.
  EXPECT_FALSE(TMM_test_owns(f.in.mem, copy));
}

TEST(SpaceChanges, OutputSpaceOnAFreshTicket) {
  Fx f;
  f.t->csd_identification[8] = 2;
  ASSERT_TRUE(tav_cticket_change_output_space(f.t, f.lab.get(), 32, 1, 1));
  EXPECT_NE(f.t->output_csd, f.lab.get());
  EXPECT_TRUE(f.t->output_csd->cp_Format & TAV_CSD_LIBRARY_OWNED);
  EXPECT_EQ(f.t->output_bit_depth, 32u);
  EXPECT_EQ(f.t->output_alpha, 1);
  EXPECT_EQ(f.t->id_valid, 0);
  // The converter cache holds pre-render converters only: it stays.
  EXPECT_EQ(f.t->converter_cache[kSlot], f.cached);
  EXPECT_EQ(f.t->csd_identification[8], 2);
  // Without a CSD only the format changes.
  CsdPointer* held = f.t->output_csd;
  ASSERT_TRUE(tav_cticket_change_output_space(f.t, nullptr, 8, 0, 0));
  EXPECT_EQ(f.t->output_csd, held);
  EXPECT_EQ(f.t->output_bit_depth, 8u);
}

TEST(SpaceChanges, RefusedWithoutChangingTheTicket) {
  const uint32_t intents[4] = {1, 1, 1, 1};
  struct Case {
    const char* what;
    // Brings the ticket into the state that should cause the refusal. It has to run before the
    // snapshot, because an added reference changes the ticket's bytes.
    std::function<void(Fx&)> arrange;
    Call call;
    uint32_t code1, code2;
    const char* text;
  };
  const Case cases[] = {
      {"render, shared", [](Fx& f) { tav_cticket_keep(f.t); },
       [&](Fx& f) { return tav_cticket_change_render_space(f.t, f.lab.get(), intents, 16, 0, 0); }, 1, 2,
       "cticket refcount is not 1:tav-kv/tav-cticket/tav-cticket-usage v? L:"},
      {"output, shared", [](Fx& f) { tav_cticket_keep(f.t); },
       [](Fx& f) { return tav_cticket_change_output_space(f.t, f.lab.get(), 16, 0, 0); }, 1, 2,
       "cticket refcount is not 1"},
      {"render, no intents", [](Fx&) {},
       [](Fx& f) { return tav_cticket_change_render_space(f.t, f.lab.get(), nullptr, 16, 0, 0); }, 1, 3,
       "post_render_intents is NULL"},
      {"render, a CSD without its descriptor", [](Fx&) {},
       [&](Fx& f) {
         CsdPointer bare{};
         return tav_cticket_change_render_space(f.t, &bare, intents, 16, 0, 0);
       },
       1, 3, "CSD has no descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f;
    c.arrange(f);
    const auto before = bytes_of(f.t);
    const int64_t live = f.in.live();
    EXPECT_FALSE(c.call(f));
    EXPECT_EQ(TER_error_code(f.t->err), c.code1);
    EXPECT_EQ(f.t->err->result[1], c.code2);
    EXPECT_NE(message(f.t->err).find(c.text), std::string::npos) << message(f.t->err);
    EXPECT_EQ(bytes_of(f.t), before);
    EXPECT_EQ(f.in.live(), live);
  }
}

// ---------------------------------------------------------------------------------------
// Colourant names.

TEST(ColorantNames, EachRenderFormatAndTheTooSmallAnswer) {
  // The byte count includes a terminator for each name. For CMYK, "Cyan", "Magenta", "Yellow" and
  // "Black" take 5 + 8 + 7 + 6 = 26.
  const struct {
    uint32_t format;
    const char* names;  // as the exported data holds them
    int32_t bytes;
  } cases[] = {{TAV_CS_FORMAT_GRAY, TAV_GRAY_COLORANT_NAMES, 5},  {TAV_CS_FORMAT_RGB, TAV_RGB_COLORANT_NAMES, 15},
               {TAV_CS_FORMAT_CMYK, TAV_CMYK_COLORANT_NAMES, 26}, {TAV_CS_FORMAT_LAB, TAV_LAB_COLORANT_NAMES, 9},
               {TAV_CS_FORMAT_XYZ, TAV_XYZ_COLORANT_NAMES, 6},    {TAV_CS_FORMAT_K, TAV_BLACK_COLORANT_NAMES, 6}};
  // The names have zero bytes between them, so they are compared with memcmp. The terminator the
  // compiler adds to each literal serves as the last counted byte.
  const char* kExpected[] = {"Gray",       "Red\0Green\0Blue", "Cyan\0Magenta\0Yellow\0Black",
                             "L*\0a*\0b*", "X\0Y\0Z",          "Black"};
  Fx f;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.format);
    EXPECT_EQ(std::memcmp(c.names, kExpected[i], size_t(c.bytes)), 0);
    // The extra flag shares the word with the format, so the format has to be masked out before it
    // can select the names.
    f.s.render.p.cp_Format = c.format | TAV_CSD_VALIDATED;
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    int32_t size = 0;
    // A buffer one byte short is not an error. The call succeeds and reports the size needed as a
    // negative number, -26 for CMYK, without writing anything.
    ASSERT_TRUE(tav_cticket_get_process_colorant_names(f.t, uint64_t(c.bytes - 1), buf, &size));
    EXPECT_EQ(size, -c.bytes);
    EXPECT_EQ(buf[0], '#') << "nothing written";
    ASSERT_TRUE(tav_cticket_get_process_colorant_names(f.t, uint64_t(c.bytes), buf, &size));
    EXPECT_EQ(size, c.bytes);
    EXPECT_EQ(std::memcmp(buf, kExpected[i], size_t(c.bytes)), 0);
    // The byte right after the last terminator must still hold the fill character, so an
    // exact-size buffer is not overrun.
    EXPECT_EQ(buf[c.bytes], '#');
  }
  // Named channels follow the process names.
  f.s.render.p.cp_Format = TAV_CS_FORMAT_CMYK;
  f.s.render.d.csd_NumNamedChans = 2;
  f.s.render.p.cp_ChannelNames[0] = const_cast<char*>("Orange");
  f.s.render.p.cp_ChannelNames[1] = const_cast<char*>("Green");
  char buf[64] = {};
  int32_t size = 0;
  ASSERT_TRUE(tav_cticket_get_process_colorant_names(f.t, sizeof buf, buf, &size));
  // The 26 bytes of the process names are followed by "Orange" with 7 and "Green" with 6, which
  // makes 39.
  EXPECT_EQ(size, 26 + 7 + 6);
  EXPECT_EQ(std::memcmp(buf + 26, "Orange\0Green", 13), 0);
  // Set back so that the formats tried below are judged without named channels.
  f.s.render.d.csd_NumNamedChans = 0;
  // CMY and formats from 7 on have no names.
  for (uint32_t format : {TAV_CS_FORMAT_CMY, TAV_CS_FORMAT_OTHER}) {
    f.s.render.p.cp_Format = format;
    EXPECT_FALSE(tav_cticket_get_process_colorant_names(f.t, sizeof buf, buf, &size));
    EXPECT_NE(message(f.t->err).find("CSD is not acceptable"), std::string::npos);
    EXPECT_EQ(TER_error_code(f.t->err), 1u);
  }
  // The alternate of a render space that says so.
  TestCsd gray;
  tkt::make_tnc(gray, TAV_CSD_TNC_GRAY, 1);
  gray.p.cp_Format = TAV_CS_FORMAT_GRAY;
  // CMY on its own was refused just above, so the names can only have come from the alternate.
  f.s.render.p.cp_Format = TAV_CS_FORMAT_CMY | TAV_CSD_USE_ALTERNATE;
  f.s.render.p.cp_Alternate = gray.get();
  ASSERT_TRUE(tav_cticket_get_process_colorant_names(f.t, sizeof buf, buf, &size));
  EXPECT_EQ(size, 5);
  EXPECT_STREQ(buf, "Gray");
}

// ---------------------------------------------------------------------------------------
// Allocation failures.

TEST(TicketSetters, FailingTheKthAllocationKeepsTheOldValue) {
  const uint32_t intents[4] = {2, 2, 2, 2};
  struct Case {
    const char* what;
    // An old value makes the sweep stricter: the failing call must keep that value intact and not
    // merely leave an empty field empty.
    std::function<bool(Fx&)> arrange;  // gives the ticket an old value of what the call sets
    Call call;
  };
  const Case cases[] = {
      {"input space",
       [](Fx& f) {
         input_space_defn e{f.owned(f.cmyk), 0, 0};
         return tav_cticket_change_input_space(f.t, 2, 1, &e);
       },
       [](Fx& f) {
         // The ticket is handed its own CSD. The setter has to finish its copy before it frees the
         // old one, or it would read freed memory; the simulation cases do the same.
         input_space_defn e{f.t->cmyk_family.defn[0].csd, 1, 0};
         return tav_cticket_change_input_space(f.t, 2, 1, &e);
       }},
      {"named profiles",
       [](Fx& f) {
         char* p[] = {const_cast<char*>(written().named_cmyk)};
         uint8_t u[] = {0};
         return tav_cticket_set_named_color_profiles(f.t, 1, p, u);
       },
       [](Fx& f) {
         // Growing from one profile to two makes the setter build a longer list while the old one
         // is still in use by the ticket.
         char* p[] = {const_cast<char*>(written().named_6clr), const_cast<char*>(written().named_cmyk)};
         uint8_t u[] = {1, 1};
         return tav_cticket_set_named_color_profiles(f.t, 2, p, u);
       }},
      {"plug-ins", [](Fx& f) { return tav_cticket_set_profile_plugins(f.t, 1, kDmp, kDmp, kDmp, kDmp, kDmp); },
       [](Fx& f) { return tav_cticket_set_profile_plugins(f.t, 1, kGmmp, kGmmp, kGmmp, kGmmp, kGmmp); }},
      {"gamma tables",
       [](Fx& f) {
         if (!tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 1, 1, 2.2f, 2.2f, 0, 0)) return false;
         f.extra = f.t->srgb_gamma_tables[1];  // held by a gamma transform as well
         // A second holder for the table: when the ticket replaces its tables it may drop its own
         // reference but not free this one, which the fixture releases at the end.
         tav_keep_gamma_table(f.extra);
         return true;
       },
       [](Fx& f) { return tav_cticket_set_pre_rgb_gamma_adjustment(f.t, 0, 0, 1.8f, 1.8f, 1.8f, 1.8f); }},
      {"override simulation", [](Fx& f) { return tav_cticket_set_override_simulation(f.t, f.owned(f.lab)); },
       [](Fx& f) { return tav_cticket_set_override_simulation(f.t, f.t->override_sim_csd); }},
      {"post simulation", [](Fx& f) { return tav_cticket_set_post_simulation(f.t, f.owned(f.lab)); },
       [](Fx& f) { return tav_cticket_set_post_simulation(f.t, f.t->post_sim_csd); }},
      {"pre simulation", [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, 0, 4, f.owned(f.lab)); },
       [](Fx& f) { return tav_cticket_set_pre_simulation(f.t, 1, 4, f.t->simulation_families[0]->defn[2].csd); }},
      {"render space", [](Fx& f) { return tav_cticket_change_render_space(f.t, f.lab.get(), tkt::kIntents, 8, 0, 0); },
       [&](Fx& f) { return tav_cticket_change_render_space(f.t, f.cmyk.get(), intents, 16, 1, 0); }},
      {"output space", [](Fx& f) { return tav_cticket_change_output_space(f.t, f.lab.get(), 8, 0, 0); },
       [](Fx& f) { return tav_cticket_change_output_space(f.t, f.cmyk.get(), 16, 1, 0); }},
  };
  for (const Case& c : cases) {
    // Declared outside the loop because the check after it needs the final value. A call that
    // makes three allocations fails for k = 1, 2 and 3 and succeeds at 4, where no allocation is
    // left to fail.
    unsigned k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k));
      Fx f;
      ASSERT_TRUE(c.arrange(f)) << message(f.t->err);
      // The arrange step may have emptied the cache and cleared the id. Both are put back so that
      // a failed call can be seen to keep them.
      f.cache_one();
      f.t->id_valid = 1;
      const auto before = bytes_of(f.t);
      const int64_t live = f.in.live();
      // Armed after the arrange step, so k counts the allocations of the tested call alone.
      TMM_test_fail_nth(f.in.mem, k);
      const bool ok = c.call(f);
      // The failure count is read before the next line disarms the injection.
      const bool failed_one = TMM_test_failures(f.in.mem) > 0;
      TMM_test_fail_nth(f.in.mem, 0);
      if (ok) {
        // Success is acceptable only when no allocation failed. A setter that answers true after a
        // failed allocation has lost an error on the way.
        EXPECT_FALSE(failed_one) << "a failed allocation went unnoticed";
        break;
      }
      EXPECT_NE(TER_error_code(f.t->err), 0u);
      // Equal bytes mean that the pointers to the old value are still in place, along with the
      // cached converter and the valid id.
      EXPECT_EQ(bytes_of(f.t), before);
      EXPECT_EQ(f.in.live(), live);
      EXPECT_EQ(TOS_test_held(f.in.os), 0);
    }
    // A call that allocates nothing would succeed at k = 1, and the sweep would have tested no
    // failure at all.
    EXPECT_GT(k, 1u) << c.what << " allocates";
  }
}

}  // namespace
