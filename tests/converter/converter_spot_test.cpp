// Spot colour tables and attribute-mapping sets over the real engine bundle.
//
// The replacement colours of Lab and XYZ tables equal LittleCMS from its built-in Lab D50 and
// XYZ D50 profiles to the render profile, with the intent of the object type's input space, at
// the render depth; RGB and CMYK tables equal the non-colorimetric reference model (a table in
// the render format is a depth change).  The colour road replaces exactly the table's colours
// of the key depth; the setters' edge cases; clones, render-space changes and destroys on
// counting memory, with fail-the-k-th-allocation sweeps; attribute-mapping sets whose four
// transforms each convert with their own intent, on their own and on a bitmap whose attribute
// plane switches object type every few pixels; such a bitmap, with table colours, gray
// preservation and pure black among its pixels, converts on both layouts as each object type's
// own converter converts its pixels.
#include <cstring>
#include <functional>

#include "conv_fixture.h"
#include "planes_fixture.h"
#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tnc_reference.h"
#include "tuvo/testing/tos_test.h"

namespace cvt {
namespace {

constexpr uint32_t kAll = 0xF;

// A table: its entries as 16-bit values (key, then four values a row).
struct Table {
  uint32_t type = TAV_SPOT_TYPE_RGB;
  uint32_t space = TAV_SPOT_SPACE_LAB;
  uint32_t key_bits = 16;
  std::vector<uint16_t> v;
  uint32_t per() const { return type == TAV_SPOT_TYPE_RGB ? 7u : 8u; }
  uint32_t count() const { return uint32_t(v.size() / per()); }
  const uint16_t* key(uint32_t i) const { return &v[i * per()]; }
  const uint16_t* colour(uint32_t i) const { return key(i) + (type == TAV_SPOT_TYPE_RGB ? 3 : 4); }
  int keys() const { return type == TAV_SPOT_TYPE_RGB ? 3 : 4; }
  int colours() const { return space == TAV_SPOT_SPACE_CMYK ? 4 : 3; }
};

bool set_table(tav_cticket* t, const Table& k, uint32_t mask, uint32_t pcs = 1) {
  auto set = k.type == TAV_SPOT_TYPE_RGB ? tav_cticket_set_rgb_spot_processing : tav_cticket_set_cmyk_spot_processing;
  return set(t, mask, 11, 22, 33, k.space, pcs, k.key_bits, k.count(), k.v.data());
}

// Keys below 256, so that an 8-bit colour of the same codes exists and must not match.  The
// second entry's key comes again in the last entry with another colour: the first wins.
Table rgb_keyed(uint32_t space) {
  Table k{TAV_SPOT_TYPE_RGB, space, 16, {}};
  const uint16_t colours[3][4] = {
      {0xC000, 0x9000, 0x6000, 0x3000}, {0x4000, 0x8080, 0x8080, 0x1000}, {0x2000, 0x5000, 0x7000, 0xF000}};
  const uint16_t keys[4][3] = {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {200, 100, 50}};
  for (int i = 0; i < 4; ++i) {
    k.v.insert(k.v.end(), keys[i], keys[i] + 3);
    const uint16_t* c = colours[i < 3 ? i : 0];
    k.v.insert(k.v.end(), c, c + 4);
  }
  return k;
}
Table cmyk_keyed(uint32_t space) {
  Table k = rgb_keyed(space);
  Table c{TAV_SPOT_TYPE_CMYK, space, 16, {}};
  for (uint32_t i = 0; i < k.count(); ++i) {
    c.v.insert(c.v.end(), k.key(i), k.key(i) + 3);
    c.v.push_back(uint16_t(i == 3 ? 7 : 7 * i));  // the last entry repeats the second's key
    c.v.insert(c.v.end(), k.colour(i), k.colour(i) + 4);
  }
  return c;
}

// What the replacement colour of entry i must be for a transform of object type index `obj`.
using Oracle = std::function<std::vector<uint32_t>(const Table&, uint32_t entry, uint32_t intent)>;

// LittleCMS from its own Lab D50 (v4 coding) or XYZ profile to the render profile, at 16 bits,
// narrowed to 8 by dropping the low byte as the engine does for single colours.  The engine
// documents chains from its PCS identity images as unoptimised, with black point compensation
// from their zero black as LittleCMS gives it with its own identities.  The library's XYZ codes have
// 1.0 at 65535; the engine's, LittleCMS's TYPE_XYZ_16, at 32768 (rounded to nearest).
Oracle lcms_pcs(const std::string& render, int bits) {
  return [render, bits](const Table& k, uint32_t i, uint32_t intent) {
    const bool lab = k.space == TAV_SPOT_SPACE_LAB;
    uint16_t in[3];
    for (int j = 0; j < 3; ++j)
      in[j] = lab ? k.colour(i)[j] : uint16_t(32768.0f * (float(k.colour(i)[j]) / 65535.0f) + 0.5f);
    cmsHPROFILE src = lab ? cmsCreateLab4Profile(nullptr) : cmsCreateXYZProfile();
    cmsHPROFILE dst = cht::open_file(render);
    const cmsUInt32Number out_fmt = cmsFormatterForColorspaceOfProfile(dst, 2, FALSE);
    cmsHTRANSFORM x =
        cmsCreateTransform(src, lab ? TYPE_Lab_16 : TYPE_XYZ_16, dst, out_fmt, cotest::lcms_intent(intent),
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_BLACKPOINTCOMPENSATION);
    uint16_t out[16] = {};
    EXPECT_NE(x, nullptr);
    if (x) cmsDoTransform(x, in, out, 1);
    const int n = int(T_CHANNELS(out_fmt));
    if (x) cmsDeleteTransform(x);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    std::vector<uint32_t> v(out, out + n);
    if (bits == 8)
      for (uint32_t& c : v) c >>= 8;
    return v;
  };
}

// The reference model of the non-colorimetric core from the table's device format into a
// device format at the render depth (UCR level 0: the library's tav_ucr).
Oracle nc_model(int to_format, int bits) {
  return [to_format, bits](const Table& k, uint32_t i, uint32_t) {
    tncr::ColorArgs a;
    a.src_format = k.space == TAV_SPOT_SPACE_CMYK ? 3 : 0;
    a.dst_format = to_format;
    a.dst_bits = bits;
    static const tncr::Ucr none;
    a.ucr = &none;
    tncr::Color in, out;
    in.count = k.colours();
    in.bits = 16;
    for (int j = 0; j < k.colours(); ++j) in.s[1 + j] = k.colour(i)[j];
    EXPECT_TRUE(tncr::convert_color(a, in, &out));
    return std::vector<uint32_t>(out.s + 1, out.s + 1 + out.count);
  };
}

class SpotTest : public ConvTest {
 protected:
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string dcmyk() const { return fixture(TAV_FIXTURE_DEFAULT_CMYK); }
  std::string lut() const { return env->written.cmyk_lut; }

  // A ticket whose RGB and CMYK input spaces have intent 1, but 0 for text objects: the spot
  // transforms of text and of the other types differ.
  tav_cticket* two_intents(CsdPointer* render, uint32_t bits, uint8_t alpha = 0) {
    if (!inputs[0]) {
      inputs[0] = &space(srgb(), 1);
      inputs[1] = &space(dcmyk(), 1);
      inputs[2] = &space(srgb(), 0);
      inputs[3] = &space(dcmyk(), 0);
    }
    tav_cticket* t = ticket({.rgb = inputs[0]->csd(),
                             .cmyk = inputs[1]->csd(),
                             .render = render,
                             .render_bits = bits,
                             .render_alpha = alpha});
    if (!t) return nullptr;
    input_space_defn text_rgb = {inputs[2]->csd(), 0, 0}, text_cmyk = {inputs[3]->csd(), 0, 0};
    EXPECT_TRUE(tav_cticket_change_input_space(t, 1, TAV_OBJECT_TEXT, &text_rgb)) << message(t);
    EXPECT_TRUE(tav_cticket_change_input_space(t, 2, TAV_OBJECT_TEXT, &text_cmyk)) << message(t);
    return t;
  }
  Profile* inputs[4] = {};
  static uint32_t intent_of(uint32_t obj_index) { return obj_index == 0 ? 0u : 1u; }

  // A pre-render converter of the family that matches the table, for an object type.
  bool pre(Held& h, tav_cticket* t, const Table& k, uint32_t obj, int32_t bits, uint8_t alpha = 0,
           uint8_t gray_test = 0) {
    h.t = t;
    return tav_converter_init_pre_render(t, obj, k.type == TAV_SPOT_TYPE_RGB ? 1 : 2, nullptr, bits, alpha, 0, 0,
                                         gray_test, nullptr, &h.identical, &h.c);
  }
};

std::vector<uint32_t> channels(const tbc_color& c) {
  return std::vector<uint32_t>(c.v + 1, c.v + 1 + (c.count - c.has_alpha));
}

// Each table space into each kind of render space, at 8 and 16 bits: every object type's
// transform gives the oracle's colour for every entry with that type's intent, and the colour
// road of a pre-render converter replaces a key's colour with the first entry's colour of that
// key, through its object type's transform.
TEST_F(SpotTest, ReplacementColoursEqualTheOracles) {
  MemCsd& nc_cmyk = device(TNC_CMYK);
  MemCsd& nc_rgb = device(TNC_RGB);
  struct Case {
    const char* what;
    Table table;
    std::function<CsdPointer*()> render;
    std::function<Oracle(int)> oracle;
    bool depth_change = false;
  };
  const Case cases[] = {
      {"Lab table, CMYK profile", rgb_keyed(TAV_SPOT_SPACE_LAB), [&] { return space(dcmyk()).csd(); },
       [&](int b) { return lcms_pcs(dcmyk(), b); }},
      {"Lab table, sRGB profile", rgb_keyed(TAV_SPOT_SPACE_LAB), [&] { return space(srgb()).csd(); },
       [&](int b) { return lcms_pcs(srgb(), b); }},
      {"XYZ table, CMYK LUT profile", rgb_keyed(TAV_SPOT_SPACE_XYZ), [&] { return space(lut()).csd(); },
       [&](int b) { return lcms_pcs(lut(), b); }},
      {"XYZ table keyed by CMYK, sRGB profile", cmyk_keyed(TAV_SPOT_SPACE_XYZ), [&] { return space(srgb()).csd(); },
       [&](int b) { return lcms_pcs(srgb(), b); }},
      {"RGB table, device CMYK", rgb_keyed(TAV_SPOT_SPACE_RGB), [&] { return nc_cmyk.csd(); },
       [&](int b) { return nc_model(3, b); }},
      {"CMYK table keyed by CMYK, device RGB", cmyk_keyed(TAV_SPOT_SPACE_CMYK), [&] { return nc_rgb.csd(); },
       [&](int b) { return nc_model(0, b); }},
      {"RGB table, sRGB profile: a depth change", rgb_keyed(TAV_SPOT_SPACE_RGB), [&] { return space(srgb()).csd(); },
       [&](int b) { return nc_model(0, b); }, true},
      {"CMYK table, CMYK profile: a depth change", cmyk_keyed(TAV_SPOT_SPACE_CMYK),
       [&] { return space(dcmyk()).csd(); }, [&](int b) { return nc_model(3, b); }, true},
  };
  for (const Case& c : cases) {
    for (int bits : {8, 16}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bits) + " bits");
      tav_cticket* t = two_intents(c.render(), uint32_t(bits));
      ASSERT_NE(t, nullptr);
      const Table& k = c.table;
      ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
      const spot_color_defn* d = t->spot_color_defn[k.type];
      ASSERT_NE(d, nullptr);
      const Oracle want = c.oracle(bits);
      const bool device_table = k.space <= TAV_SPOT_SPACE_CMYK;
      for (uint32_t obj = 0; obj < 4; ++obj) {
        ASSERT_NE(d->transforms[obj], nullptr);
        // A device table in the render format needs no chain: one non-colorimetric component.
        if (c.depth_change) {
          EXPECT_EQ(d->transforms[obj]->num_comps, 1) << "a depth change";
        }
        for (uint32_t i = 0; i < k.count(); ++i) {
          tbc_color out{};
          ASSERT_TRUE(tav_spot_replace(d, obj, d->entries + i * k.per(), 0, &out)) << message(t);
          EXPECT_EQ(out.bits, bits);
          EXPECT_EQ(channels(out), want(k, i, device_table ? 0 : intent_of(obj))) << "entry " << i << ", type " << obj;
        }
      }

      // The colour road: a key of the key depth becomes its first entry's colour, through the
      // converter's own transforms; a colour of the same codes at 8 bits is no table colour.
      for (uint32_t obj : {uint32_t(TAV_OBJECT_TEXT), uint32_t(TAV_OBJECT_IMAGE)}) {
        const uint32_t index = obj == TAV_OBJECT_TEXT ? 0 : 3;
        Held h16, h8;
        ASSERT_TRUE(pre(h16, t, k, obj, 16)) << message(t);
        ASSERT_TRUE(pre(h8, t, k, obj, 8)) << message(t);
        ASSERT_NE(h16.c->spot_defn, nullptr);
        EXPECT_NE(h16.c->spot_defn, d) << "the converter's own copy";
        for (uint32_t i = 0; i < k.count(); ++i) {
          tbc_color src{}, got{}, plain{};
          src.count = uint16_t(k.keys());
          src.bits = 16;
          for (int j = 0; j < k.keys(); ++j) src.v[1 + j] = k.key(i)[j];
          ASSERT_TRUE(tav_convert_color(h16.c, &src, &got, nullptr)) << message(t);
          const uint32_t first = i == 3 ? 1 : i;
          EXPECT_EQ(channels(got), want(k, first, device_table ? 0 : intent_of(index))) << "entry " << i;
          src.bits = 8;
          ASSERT_TRUE(tav_convert_color(h8.c, &src, &got, nullptr)) << message(t);
          ASSERT_TRUE(tav_transform_color(h8.c->base_transform, &src, &plain)) << message(t);
          EXPECT_EQ(channels(got), channels(plain)) << "an 8-bit colour is converted as any other";
        }
      }
    }
  }
}

// Source colours other than the keys convert as LittleCMS does; a float source matches keys of
// depth 32 as 16-bit codes; the alpha of a replaced colour is the source's; a tested
// replacement reports its own grayness.
TEST_F(SpotTest, TheColourRoadReplacesOnlyTableColours) {
  Profile& render = space(dcmyk());
  tav_cticket* t = two_intents(render.csd(), 16, 1);
  ASSERT_NE(t, nullptr);
  Table k = rgb_keyed(TAV_SPOT_SPACE_LAB);
  ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
  const Oracle want = lcms_pcs(dcmyk(), 16);
  Held h;
  ASSERT_TRUE(pre(h, t, k, TAV_OBJECT_IMAGE, 16, 1, 1)) << message(t);
  cht::Lcms lc(cht::open_file(srgb()), cht::open_file(dcmyk()), cotest::lcms_intent(1), cotest::kLcmsFlags, 2, 2);
  ASSERT_NE(lc.t, nullptr);
  const std::vector<uint16_t> px = cotest::samples(300 * 3, 16, 4);
  for (int i = 0; i < 100; ++i) {
    tbc_color src{}, got{};
    src.count = 4;
    src.bits = 16;
    src.has_alpha = 1;
    src.v[0] = uint16_t(1000 * i);
    for (int j = 0; j < 3; ++j) src.v[1 + j] = px[size_t(i) * 3 + j];
    int32_t gray = 0;
    ASSERT_TRUE(tav_convert_color(h.c, &src, &got, &gray)) << message(t);
    uint16_t w[4];
    cmsDoTransform(lc.t, &src.v[1], w, 1);
    EXPECT_EQ(channels(got), std::vector<uint32_t>(w, w + 4)) << "colour " << i;
    EXPECT_EQ(got.v[0], src.v[0]);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    tbc_color src{}, got{};
    src.count = 4;
    src.bits = 16;
    src.has_alpha = 1;
    src.v[0] = uint16_t(0x1234 * (i + 1));
    for (int j = 0; j < 3; ++j) src.v[1 + j] = k.key(i)[j];
    int32_t gray = 0;
    ASSERT_TRUE(tav_convert_color(h.c, &src, &got, &gray)) << message(t);
    EXPECT_EQ(channels(got), want(k, i, 1)) << "entry " << i;
    EXPECT_EQ(got.v[0], src.v[0]) << "the source's alpha";
    // The road tests what it wrote, as it tests any converted colour.
    uint8_t detect = 0;
    float rgb_t = 0, cmy_t = 0;
    ASSERT_TRUE(tav_cticket_get_grayscale_detect_mode(t, &detect, &rgb_t, &cmy_t));
    const uint32_t limit = uint32_t(cmy_t * 65535.0f);
    const bool colour = got.v[1] > limit || got.v[2] > limit || got.v[3] > limit;
    EXPECT_EQ(gray, colour ? 2 : 1) << "entry " << i;
  }

  // Float sources: a table of key depth 32 takes their samples as 16-bit codes.
  k.key_bits = 32;
  ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
  Held f;
  ASSERT_TRUE(pre(f, t, k, TAV_OBJECT_IMAGE, 32)) << message(t);
  for (uint32_t i = 0; i < 3; ++i) {
    tbc_color src{}, got{};
    src.count = 3;
    src.bits = 32;
    for (int j = 0; j < 3; ++j) src.f[1 + j] = float(k.key(i)[j]) / 65535.0f;
    ASSERT_TRUE(tav_convert_color(f.c, &src, &got, nullptr)) << message(t);
    ASSERT_EQ(got.bits, 16);
    EXPECT_EQ(channels(got), want(k, i, 1)) << "entry " << i;
  }
}

// The setters: what a table keeps, which object types get transforms, and the refusals that
// leave the ticket as it was.
TEST_F(SpotTest, SettersKeepTheTableAndRefuseWhatTheyCannotHold) {
  Profile& render = space(dcmyk());
  tav_cticket* t = two_intents(render.csd(), 16);
  ASSERT_NE(t, nullptr);
  const Table rgb = rgb_keyed(TAV_SPOT_SPACE_LAB), cmyk = cmyk_keyed(TAV_SPOT_SPACE_CMYK);

  // The entries are copied whole into the block behind the 80-byte header.
  ASSERT_TRUE(set_table(t, rgb, 5)) << message(t);
  const spot_color_defn* d = t->spot_color_defn[0];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(d->entries), reinterpret_cast<const uint8_t*>(d) + TAV_SPOT_HEADER_BYTES);
  EXPECT_EQ(std::memcmp(d->entries, rgb.v.data(), 4 * 14), 0);
  EXPECT_EQ(d->count, 4u);
  EXPECT_EQ(d->spot_value_1 + d->spot_value_2 + d->spot_value_3, 66u);
  EXPECT_EQ(d->key_bit_depth, 16u);
  // Mask 5: text and graphics.
  EXPECT_NE(d->transforms[0], nullptr);
  EXPECT_EQ(d->transforms[1], nullptr);
  EXPECT_NE(d->transforms[2], nullptr);
  EXPECT_EQ(d->transforms[3], nullptr);
  ASSERT_TRUE(set_table(t, cmyk, 16)) << message(t);
  const spot_color_defn* e = t->spot_color_defn[1];
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::memcmp(e->entries, cmyk.v.data(), 4 * 16), 0);
  for (tav_transform* x : e->transforms) EXPECT_EQ(x, nullptr) << "mask 16 applies to no object type";
  EXPECT_EQ(t->spot_color_defn[0], d) << "the RGB table stays";

  // Every refusal leaves both tables, the cache and the id as they were.
  struct Refusal {
    const char* what;
    std::function<bool()> call;
    uint32_t code1, code2;
    const char* text;
  };
  const uint16_t one[8] = {};
  const Refusal refusals[] = {
      {"a Lab table without pcs_enable", [&] { return set_table(t, rgb, kAll, 0); }, 1, 4,
       "Creation of spot color transform failed"},
      {"an unknown table space", [&] { return tav_cticket_set_rgb_spot_processing(t, 1, 0, 0, 0, 7, 1, 16, 1, one); },
       1, 4, "Creation of spot color transform failed"},
      {"entries missing", [&] { return tav_cticket_set_rgb_spot_processing(t, 1, 0, 0, 0, 0, 0, 16, 3, nullptr); }, 1,
       3, "Spot color entries are NULL."},
      {"too many entries",
       [&] { return tav_cticket_set_cmyk_spot_processing(t, 1, 0, 0, 0, 0, 0, 16, TAV_SPOT_MAX_ENTRIES + 1, one); }, 1,
       3, "Spot color table has too many entries."},
      {"type 2",
       [&] {
         const uint16_t* p = one;
         return tav_cticket_set_spot_processing(t, 1, 0, 0, 0, 0, 0, 16, 1, &p, 2);
       },
       1, 4, "Incorrect spot color type."},
      {"a shared ticket",
       [&] {
         tav_cticket_keep(t);
         const bool ok = set_table(t, rgb, kAll);
         tav_cticket_release(t);
         return ok;
       },
       1, 2, "Could not access colour ticket (Reference Count > 1)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    t->id = 5, t->id_valid = 1;
    TER_error_clear(t->err);
    env->trim_cache();
    const int64_t before = live();
    const unsigned waits = TOS_test_calls(env->os, TOS_TEST_WAIT);
    EXPECT_FALSE(r.call());
    if (std::strcmp(r.what, "type 2") == 0) {
      EXPECT_EQ(TOS_test_calls(env->os, TOS_TEST_WAIT), waits) << "no lock";
    }
    EXPECT_EQ(TER_error_code(t->err), r.code1);
    EXPECT_EQ(t->err->result[1], r.code2);
    EXPECT_NE(message(t).find(r.text), std::string::npos) << message(t);
    EXPECT_EQ(t->spot_color_defn[0], d);
    EXPECT_EQ(t->spot_color_defn[1], e);
    EXPECT_EQ(t->id_valid, 1);
    env->trim_cache();
    EXPECT_EQ(live(), before);
  }

  // Mask 0 removes a table, also one the ticket does not hold; the cached converters and the id
  // go either way.
  for (int pass = 0; pass < 2; ++pass) {
    Held h;
    ASSERT_TRUE(pre(h, t, rgb, TAV_OBJECT_TEXT, 16)) << message(t);
    EXPECT_TRUE(h.c->in_cache);
    t->id_valid = 1;
    ASSERT_TRUE(tav_cticket_set_rgb_spot_processing(t, 0, 0, 0, 0, 0, 0, 0, 0, nullptr)) << message(t);
    EXPECT_EQ(t->spot_color_defn[0], nullptr);
    EXPECT_FALSE(h.c->in_cache);
    EXPECT_EQ(t->id_valid, 0);
  }
  EXPECT_EQ(t->spot_color_defn[1], e);
}

// Clones copy the tables with transforms of their own, a render-space change rebuilds them for
// the new space, and everything goes back to the memory context; every failed allocation in
// the setter, the clone, the change or a converter's copy leaves the ticket as it was.
TEST_F(SpotTest, ClonesSpaceChangesAndFailedAllocationsKeepTheTablesWhole) {
  Profile& render = space(dcmyk());
  Profile& srgb_render = space(srgb());
  const Table lab = rgb_keyed(TAV_SPOT_SPACE_LAB), cmyk = cmyk_keyed(TAV_SPOT_SPACE_CMYK);
  tav_cticket_release(two_intents(render.csd(), 16));  // the input spaces, made once
  tickets.clear();
  env->trim_cache();
  const int64_t empty = live();
  {
    tav_cticket* t = two_intents(render.csd(), 16);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(set_table(t, lab, kAll)) << message(t);
    ASSERT_TRUE(set_table(t, cmyk, 9)) << message(t);

    tav_cticket* clone = nullptr;
    ASSERT_TRUE(tav_cticket_clone(t, &err, 0, &clone)) << TER_error_message(&err);
    for (int i = 0; i < 2; ++i) {
      const spot_color_defn *a = t->spot_color_defn[i], *b = clone->spot_color_defn[i];
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, b);
      EXPECT_EQ(std::memcmp(a->entries, b->entries, a->count * (i ? 16 : 14)), 0);
      for (int o = 0; o < 4; ++o) EXPECT_EQ(a->transforms[o] != nullptr, b->transforms[o] != nullptr) << o;
      EXPECT_NE(b->transforms[0], a->transforms[0]);
    }
    EXPECT_TRUE(tav_cticket_release(clone));

    // The new render space at 8 bits: the Lab table's colours follow it.
    const uint32_t intents[4] = {};
    ASSERT_TRUE(tav_cticket_change_render_space(t, srgb_render.csd(), intents, 8, 0, 0)) << message(t);
    const spot_color_defn* d = t->spot_color_defn[0];
    const Oracle want = lcms_pcs(srgb(), 8);
    for (uint32_t i = 0; i < lab.count(); ++i) {
      tbc_color out{};
      ASSERT_TRUE(tav_spot_replace(d, 3, d->entries + i * 7, 0, &out));
      EXPECT_EQ(out.bits, 8);
      EXPECT_EQ(channels(out), want(lab, i, 1)) << "entry " << i;
    }
    // The CMYK table's colours are RGB now: the depth change became a chain.
    tbc_color out{};
    ASSERT_TRUE(tav_spot_replace(t->spot_color_defn[1], 0, t->spot_color_defn[1]->entries, 0, &out));
    EXPECT_EQ(out.count, 3);

    // A new render space that no table colour can reach (named channels only) refuses the
    // change whole.
    NamedChannels& inks = named_channels({"Ink"});
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(inst, inks.csd(), &err, &valid));
    const auto before = std::make_pair(t->render_csd, t->spot_color_defn[1]);
    EXPECT_FALSE(tav_cticket_change_render_space(t, inks.csd(), intents, 16, 0, 0));
    EXPECT_NE(message(t).find("Creation of spot color transform failed"), std::string::npos) << message(t);
    EXPECT_EQ(std::make_pair(t->render_csd, t->spot_color_defn[1]), before);
    EXPECT_EQ(t->spot_color_defn[0], d);
    EXPECT_EQ(t->settings.render_bit_depth, 8u);
  }
  for (tav_cticket* t : tickets) EXPECT_TRUE(tav_cticket_release(t));
  tickets.clear();
  env->trim_cache();
  EXPECT_EQ(live(), empty);

  // The sweeps: the k-th allocation from the call's start fails, for every k until one call
  // goes through without a failure.
  tav_cticket* t = two_intents(render.csd(), 16);
  ASSERT_NE(t, nullptr);
  struct Sweep {
    const char* what;
    std::function<bool()> call;
    std::function<void()> undo;
  };
  tav_cticket* clone = nullptr;
  const uint32_t intents[4] = {};
  Held h;
  const Sweep sweeps[] = {
      {"the setter", [&] { return set_table(t, lab, kAll); }, [] {}},
      {"the clone", [&] { return tav_cticket_clone(t, &err, 0, &clone); },
       [&] {
         EXPECT_TRUE(tav_cticket_release(clone));
         clone = nullptr;
       }},
      {"a render-space change", [&] { return tav_cticket_change_render_space(t, srgb_render.csd(), intents, 8, 0, 0); },
       [] {}},
      {"a converter's copy", [&] { return pre(h, t, lab, TAV_OBJECT_TEXT, 16); },
       [&] {
         EXPECT_TRUE(tav_converter_destroy(t, h.c));
         h.c = nullptr;
         tav_converter_cache_clear(t);
       }},
  };
  ASSERT_TRUE(set_table(t, cmyk, kAll)) << message(t);
  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(s.what);
    for (uint64_t k = 1;; ++k) {
      env->trim_cache();
      const int64_t before = live();
      const spot_color_defn* held[2] = {t->spot_color_defn[0], t->spot_color_defn[1]};
      CsdPointer* render_before = t->render_csd;
      const uint64_t failures = TMM_test_failures(env->mem);
      TMM_test_fail_nth(env->mem, k);
      const bool ok = s.call();
      const bool failed_one = TMM_test_failures(env->mem) > failures;
      TMM_test_fail_nth(env->mem, 0);
      if (ok && !failed_one) {
        s.undo();
        EXPECT_GT(k, 3u);
        break;
      }
      if (ok) {
        s.undo();
      } else {
        EXPECT_EQ(t->spot_color_defn[0], held[0]) << k;
        EXPECT_EQ(t->spot_color_defn[1], held[1]) << k;
        EXPECT_EQ(t->render_csd, render_before) << k;
        EXPECT_EQ(clone, nullptr);
        EXPECT_EQ(h.c, nullptr);
        env->trim_cache();
        EXPECT_EQ(live(), before) << k;
      }
      ASSERT_LT(k, 3000u);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Bitmaps.

// A tight bitmap laid out as `layout` (0 tight, 1 padded rows, 2 in place with the destination's
// stride), converted, and given back as tight destination rows.  The attribute plane, when
// given, is tight rows of one byte a pixel.
struct Laid {
  std::vector<uint8_t> out;
  int32_t gray = 0;
  bool ok = false;
};
Laid convert_laid_out(tav_converter* c, const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t in_px,
                      int32_t out_px, int layout, const std::vector<uint8_t>* attr = nullptr) {
  const int32_t in_row = w * in_px, out_row = w * out_px, pad = layout == 1 ? 7 : 0;
  const int32_t ss = layout == 2 ? std::max(in_row, out_row) : in_row + pad, ds = layout == 2 ? ss : out_row + pad + 2;
  std::vector<uint8_t> s(size_t(ss) * h, 0x33), d(size_t(ds) * h, 0x77), a;
  for (int32_t y = 0; y < h; ++y) std::memcpy(&s[size_t(y) * ss], &src[size_t(y) * in_row], size_t(in_row));
  if (attr) {
    a.assign(size_t(w + pad) * h, 0);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&a[size_t(y) * (w + pad)], &(*attr)[size_t(y) * w], size_t(w));
  }
  Laid r;
  r.ok = tav_convert_bitmap(c, s.data(), layout == 2 ? nullptr : d.data(), ss, ds, attr ? a.data() : nullptr, w + pad,
                            8, w, h, &r.gray);
  const std::vector<uint8_t>& from = layout == 2 ? s : d;
  r.out.resize(size_t(out_row) * h);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&r.out[size_t(y) * out_row], &from[size_t(y) * ds], size_t(out_row));
  return r;
}

// Sample i of a run of 8- or 16-bit samples.
uint32_t sample(const std::vector<uint8_t>& px, size_t i, int bits) {
  return tavtest::get_sample(px.data(), int64_t(i) * bits, bits);
}
void put_sample(std::vector<uint8_t>& px, size_t i, int bits, uint32_t v) {
  tavtest::put_sample(px.data(), int64_t(i) * bits, bits, v);
}

// A bitmap holding the table's keys among ordinary pixels, with and without alpha, at 8 and 16
// bits, through a converter of the object type and through one with an attribute plane: every
// key pixel is its first entry's colour through its object type's transform (the source alpha
// kept), every other pixel is LittleCMS's, and the colour road gives each pixel and the gray
// answer alike.  Keys of another depth do not match.
TEST_F(SpotTest, BitmapsReplaceKeyPixelsAndConvertTheOthersAsLittleCms) {
  Profile& render = space(dcmyk());
  for (int bits : {8, 16}) {
    for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(std::to_string(bits) + " bits" + (alpha ? ", alpha" : ""));
      tav_cticket* t = two_intents(render.csd(), uint32_t(bits), alpha);
      ASSERT_NE(t, nullptr);
      Table k = rgb_keyed(TAV_SPOT_SPACE_LAB);
      k.key_bits = uint32_t(bits);
      ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
      const Oracle want = lcms_pcs(dcmyk(), bits);
      std::vector<uint8_t> map(257, TAV_OBJECT_IMAGE | 0x80);
      map[0] = 8;
      map[1] = TAV_OBJECT_TEXT | 0x80;
      Held plain, mapped;
      ASSERT_TRUE(pre(plain, t, k, TAV_OBJECT_IMAGE, bits, alpha, 1)) << message(t);
      mapped.t = t;
      ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 1, nullptr, bits, alpha, 0, 0, 1, map.data(),
                                                &mapped.identical, &mapped.c))
          << message(t);
      const int in_n = 3 + alpha, out_n = 4 + alpha, bytes = bits / 8;
      // Ordinary pixels: intent 1, text pixels through the attribute plane intent 0.
      cht::Lcms lc(cht::open_file(srgb()), cht::open_file(dcmyk()), cotest::lcms_intent(1), cotest::kLcmsFlags, bytes,
                   bytes);
      cht::Lcms lc_text(cht::open_file(srgb()), cht::open_file(dcmyk()), cotest::lcms_intent(0), cotest::kLcmsFlags,
                        bytes, bytes);
      ASSERT_NE(lc.t, nullptr);
      ASSERT_NE(lc_text.t, nullptr);
      for (int32_t w : {9, 2049}) {
        const int32_t h = 2;
        const size_t n = size_t(w) * h;
        std::vector<uint8_t> src(n * in_n * bytes);
        const std::vector<uint16_t> v = cotest::samples(n * in_n, bits, uint32_t(w + bits));
        for (size_t i = 0; i < v.size(); ++i) put_sample(src, i, bits, v[i]);
        // Every fifth pixel a key, the four entries in turn; text every third pixel.
        std::vector<uint8_t> attr(n);
        for (size_t i = 0; i < n; ++i) {
          attr[i] = i % 3 == 0 ? 0 : 1;
          if (i % 5 != 2) continue;
          for (int j = 0; j < 3; ++j) put_sample(src, i * in_n + j, bits, k.key(uint32_t(i / 5 % 4))[j]);
        }
        std::vector<uint8_t> colours(n * 3 * bytes), expect(n * out_n * bytes);
        for (size_t i = 0; i < n; ++i)
          for (int j = 0; j < 3; ++j) put_sample(colours, i * 3 + j, bits, sample(src, i * in_n + j, bits));
        std::vector<uint8_t> cmyk(n * 4 * bytes), cmyk_text(n * 4 * bytes);
        cmsDoTransform(lc.t, colours.data(), cmyk.data(), cmsUInt32Number(n));
        cmsDoTransform(lc_text.t, colours.data(), cmyk_text.data(), cmsUInt32Number(n));
        for (int mapped_pass = 0; mapped_pass < 2; ++mapped_pass) {
          tav_converter* c = mapped_pass ? mapped.c : plain.c;
          for (size_t i = 0; i < n; ++i) {
            const bool key = i % 5 == 2;
            const uint32_t e = uint32_t(i / 5 % 4) == 3 ? 1 : uint32_t(i / 5 % 4);
            const uint32_t obj = mapped_pass && attr[i] == 0 ? 0 : 3;
            const std::vector<uint32_t> r = key ? want(k, e, intent_of(obj)) : std::vector<uint32_t>();
            for (int j = 0; j < 4; ++j)
              put_sample(expect, i * out_n + j, bits,
                         key ? r[size_t(j)] : sample(obj == 0 ? cmyk_text : cmyk, i * 4 + j, bits));
            if (alpha) put_sample(expect, i * out_n + 4, bits, sample(src, i * in_n + 3, bits));
          }
          // The colour road on each pixel: the same codes at 16 bits (at 8 the engine's single
          // colours round otherwise), the same gray answer.
          int32_t colour_gray = 1;
          for (size_t i = 0; i < n && mapped_pass == 0; ++i) {
            tbc_color col{}, got{};
            col.bits = uint8_t(bits);
            col.has_alpha = alpha;
            col.count = uint16_t(in_n);
            for (int j = 0; j < 3; ++j) col.v[1 + j] = uint16_t(sample(src, i * in_n + j, bits));
            if (alpha) col.v[0] = uint16_t(sample(src, i * in_n + 3, bits));
            int32_t g = 0;
            ASSERT_TRUE(tav_convert_color(c, &col, &got, &g)) << message(t);
            colour_gray = std::max(colour_gray, g);
            if (bits == 16 || i % 5 == 2) {
              for (int j = 0; j < 4; ++j) ASSERT_EQ(got.v[1 + j], sample(expect, i * out_n + j, bits)) << i;
            }
          }
          for (int layout = 0; layout < 3; ++layout) {
            SCOPED_TRACE(std::to_string(w) + " pixels, layout " + std::to_string(layout) +
                         (mapped_pass ? ", attribute plane" : ""));
            const Laid got =
                convert_laid_out(c, src, w, h, in_n * bytes, out_n * bytes, layout, mapped_pass ? &attr : nullptr);
            ASSERT_TRUE(got.ok) << message(t);
            int bad = 0;
            for (size_t i = 0; i < n * out_n && bad < 4; ++i)
              if (sample(got.out, i, bits) != sample(expect, i, bits)) {
                ADD_FAILURE() << "pixel " << i / out_n << " sample " << i % out_n << ": " << sample(got.out, i, bits)
                              << ", want " << sample(expect, i, bits) << ((i / out_n) % 5 == 2 ? " (a key)" : "");
                ++bad;
              }
            if (mapped_pass == 0) {
              EXPECT_EQ(got.gray, colour_gray);
            }
          }
        }
        // A table of the other depth leaves every pixel to the colour transforms.
        Table other = k;
        other.key_bits = bits == 8 ? 16 : 8;
        ASSERT_TRUE(set_table(t, other, kAll)) << message(t);
        Held h_other;
        ASSERT_TRUE(pre(h_other, t, other, TAV_OBJECT_IMAGE, bits, alpha)) << message(t);
        const Laid got = convert_laid_out(h_other.c, src, w, h, in_n * bytes, out_n * bytes, 0);
        ASSERT_TRUE(got.ok) << message(t);
        for (size_t i = 0; i < n; ++i)
          for (int j = 0; j < 4; ++j)
            ASSERT_EQ(sample(got.out, i * out_n + j, bits), sample(cmyk, i * 4 + j, bits)) << "pixel " << i;
        ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
      }
    }
  }
}

// Packed destinations: a key pixel's samples go through the bit masks, its neighbours' bits in
// the same bytes stay those of their own conversion.
TEST_F(SpotTest, PackedDestinationsKeepTheirNeighbours) {
  MemCsd& nc_cmyk = device(TNC_CMYK);
  Profile& rgb = space(srgb(), 1);
  for (uint32_t bits : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit destination");
    tav_cticket* with = ticket({.rgb = rgb.csd(), .render = nc_cmyk.csd(), .render_bits = bits});
    tav_cticket* without = ticket({.rgb = rgb.csd(), .render = nc_cmyk.csd(), .render_bits = bits});
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    Table k = rgb_keyed(TAV_SPOT_SPACE_RGB);
    k.key_bits = 8;
    ASSERT_TRUE(set_table(with, k, kAll)) << message(with);
    Held a, b;
    ASSERT_TRUE(pre(a, with, k, TAV_OBJECT_GRAPHICS, 8)) << message(with);
    ASSERT_TRUE(pre(b, without, k, TAV_OBJECT_GRAPHICS, 8)) << message(without);
    const int32_t w = 37, h = 3;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    const std::vector<uint16_t> v = cotest::samples(src.size(), 8, 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(v[i]);
    for (size_t i = 1; i < size_t(w) * h; i += 4) std::memcpy(&src[i * 3], std::vector<uint8_t>{10, 20, 30}.data(), 3);
    const int32_t out_row = int32_t((w * 4 * bits + 7) / 8);
    std::vector<uint8_t> got(size_t(out_row) * h, 0), plain(size_t(out_row) * h, 0);
    ASSERT_TRUE(tav_convert_bitmap(a.c, src.data(), got.data(), w * 3, out_row, nullptr, 0, 0, w, h, nullptr))
        << message(with);
    ASSERT_TRUE(tav_convert_bitmap(b.c, src.data(), plain.data(), w * 3, out_row, nullptr, 0, 0, w, h, nullptr))
        << message(without);
    const std::vector<uint32_t> key = nc_model(3, int(bits))(k, 0, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int j = 0; j < 4; ++j) {
          const int64_t pos = int64_t(x * 4 + j) * bits;
          auto at = [&](const std::vector<uint8_t>& p) {
            return (p[size_t(y) * out_row + size_t(pos / 8)] >> (8 - bits - pos % 8)) & ((1u << bits) - 1);
          };
          const bool is_key = (y * w + x) % 4 == 1;
          ASSERT_EQ(at(got), is_key ? key[size_t(j)] : at(plain)) << "pixel " << x << ", row " << y << ", ink " << j;
        }
  }
}

// The cutter's other ways with table colours, each pixel of a bitmap against the colour road
// at 16 bits: beside gray preservation and pure-black text (a key that is also pure black is a
// table colour), into a premultiplied target, and with a table too large to convert once.
TEST_F(SpotTest, TableColoursBesideGrayPreservationPureBlackAndPremultipliedTargets) {
  // Gray preservation needs a target that is no CMYK profile: Adobe RGB there.
  const std::string adobe = fixture(TAV_FIXTURE_ADOBE_RGB);
  Profile& render = space(dcmyk());
  Profile& adobe_render = space(adobe);
  Profile& rgb = space(srgb(), 1);
  struct Case {
    const char* what;
    Spaces spaces;
    std::string render;
    uint8_t alpha;
    uint32_t extra_entries;  // beyond the four keys of rgb_keyed
    bool converted_once;
  };
  const Case cases[] = {
      {"gray preservation and pure-black text",
       {.rgb = rgb.csd(), .render = adobe_render.csd(), .gray_preserve = 1, .pure_black_text = 1},
       adobe,
       0,
       0,
       true},
      {"a premultiplied target",
       {.rgb = rgb.csd(), .render = render.csd(), .render_alpha = 1, .render_premul = 1},
       dcmyk(),
       1,
       0,
       false},
      {"a table of 4100 entries", {.rgb = rgb.csd(), .render = render.csd()}, dcmyk(), 0, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tav_cticket* t = ticket(c.spaces);
    ASSERT_NE(t, nullptr);
    Table k = rgb_keyed(TAV_SPOT_SPACE_LAB);
    for (uint32_t i = 0; i < c.extra_entries; ++i) {
      const uint16_t e[7] = {uint16_t(1000 + i), 7, 7, uint16_t(i * 13), 0x8080, 0x8080, 0};
      k.v.insert(k.v.end(), e, e + 7);
    }
    ASSERT_TRUE(set_table(t, k, kAll)) << message(t);
    Held h;
    ASSERT_TRUE(pre(h, t, k, TAV_OBJECT_TEXT, 16, c.alpha, 1)) << message(t);
    EXPECT_EQ(h.c->spot_colours != nullptr, c.converted_once);
    if (c.spaces.gray_preserve) {
      ASSERT_EQ(h.c->gray_preserve, 1) << "the cutter's way with a gray mask";
      ASSERT_NE(h.c->black_preserve_transform, nullptr);
    }
    const int base = c.render == adobe ? 3 : 4;
    const int in_n = 3 + c.alpha, out_n = base + c.alpha;
    const int32_t w = 300, rows = 2;
    const size_t n = size_t(w) * rows;
    std::vector<uint8_t> src(n * in_n * 2);
    const std::vector<uint16_t> v = cotest::samples(n * in_n, 16, 8);
    for (size_t i = 0; i < v.size(); ++i) put_sample(src, i, 16, v[i]);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t* key = i % 6 == 1 ? k.key(uint32_t(i / 6 % 4)) : nullptr;
      const uint16_t gray = uint16_t(i * 211);
      for (int j = 0; j < 3; ++j)
        if (key || i % 6 == 3) put_sample(src, i * in_n + j, 16, key ? key[j] : gray);  // neutral
      if (i % 6 == 5)
        for (int j = 0; j < 3; ++j) put_sample(src, i * in_n + j, 16, 0);  // pure black and a key
    }
    const Laid got = convert_laid_out(h.c, src, w, rows, in_n * 2, out_n * 2, 0);
    ASSERT_TRUE(got.ok) << message(t);
    const Oracle want = lcms_pcs(c.render, 16);
    int32_t colour_gray = 1;
    int bad = 0;
    for (size_t i = 0; i < n && bad < 3; ++i) {
      tbc_color col{}, out{};
      col.bits = 16;
      col.has_alpha = c.alpha;
      col.count = uint16_t(in_n);
      for (int j = 0; j < 3; ++j) col.v[1 + j] = uint16_t(sample(src, i * in_n + j, 16));
      if (c.alpha) col.v[0] = uint16_t(sample(src, i * in_n + 3, 16));
      int32_t g = 0;
      ASSERT_TRUE(tav_convert_color(h.c, &col, &out, &g)) << message(t);
      colour_gray = std::max(colour_gray, g);
      for (int j = 0; j < out_n; ++j) {
        const uint32_t road = j < base ? out.v[1 + j] : out.v[0];
        if (sample(got.out, i * out_n + j, 16) != road) {
          ADD_FAILURE() << "pixel " << i << " sample " << j << ": " << sample(got.out, i * out_n + j, 16)
                        << ", colour road " << road;
          ++bad;
        }
      }
      // Table colours are the table's, whatever else the pixel would have been.
      if (!c.alpha && (i % 6 == 1 || i % 6 == 5)) {
        const uint32_t e = i % 6 == 5 ? 2 : i / 6 % 4 == 3 ? 1 : uint32_t(i / 6 % 4);
        EXPECT_EQ(channels(out), want(k, e, 1)) << "pixel " << i;
      }
      if (c.alpha) {
        EXPECT_LE(out.v[1], out.v[0]) << "premultiplied";
      }
    }
    EXPECT_EQ(got.gray, colour_gray);
  }
}

// The clears of extra channels that nothing feeds, on bytes written out by hand: 16-bit pixels
// of three colour channels, two extra channels and an alpha, the first extra channel fed by a
// named channel; and 4-bit pixels of four colour channels and two extras, packed from the most
// significant bit, whose other samples keep their bits; the planar twin on two extra planes.
TEST(SpotClears, OnlyTheExtraChannelsNothingFeedsBecomeZero) {
  const uint8_t fed[12] = {1};
  // 16 bits: R, G, B, E0, E1, A a pixel.
  std::vector<uint16_t> px(3 * 6);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(0x1111 * (i % 6 + 1));
  std::vector<uint16_t> want = px;
  for (int p = 0; p < 3; ++p) want[size_t(p) * 6 + 4] = 0;
  EXPECT_TRUE(tav_transform_spot_pixseq_buffer(reinterpret_cast<uint8_t*>(px.data()), 0, 3, 4, 2, 16, 1, fed));
  EXPECT_EQ(px, want);
  // 4 bits: C, M, Y, K, E0, E1 a pixel (24 bits), from bit 4 of the first byte; nothing fed.
  std::vector<uint8_t> nib(10, 0xFF), nib_want = nib;
  for (int p = 0; p < 3; ++p)
    for (int e = 4; e < 6; ++e) {
      const int64_t bit = 4 + (int64_t(p) * 6 + e) * 4;
      nib_want[size_t(bit / 8)] &= uint8_t(~(0xF0 >> (bit % 8)));
    }
  EXPECT_TRUE(tav_transform_spot_pixseq_buffer(nib.data(), 4, 3, 4, 2, 4, 0, nullptr));
  EXPECT_EQ(nib, nib_want);
  // Planar, 8 bits: planes R, G, B, E0, E1, A with a step of two bytes; E0 fed.
  std::vector<uint8_t> planes[6];
  uint8_t* ptr[TAV_TC_MAX_PLANES] = {};
  int32_t offsets[TAV_TC_MAX_PLANES] = {}, steps[TAV_TC_MAX_PLANES] = {};
  for (int c = 0; c < 6; ++c) {
    planes[c].assign(8, uint8_t(0x10 + c));
    ptr[c] = planes[c].data();
    steps[c] = 16;
  }
  EXPECT_TRUE(tav_transform_spot_planar_buffer(ptr, offsets, steps, 4, 4, 2, 8, 1, fed));
  for (int c = 0; c < 6; ++c)
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(planes[c][i], c == 4 && i % 2 == 0 ? 0 : 0x10 + c) << "plane " << c << " byte " << i;
}

// ---------------------------------------------------------------------------------------
// Attribute-mapping sets.

TEST_F(SpotTest, AttributeMappingSetsBuildFourTransformsOrNothing) {
  Profile& s0 = space(srgb(), 0);
  Profile& s1 = space(srgb(), 1);
  Profile& s2 = space(srgb(), 2);
  Profile& render = space(dcmyk());
  tav_cticket* t = ticket({.rgb = s0.csd(), .render = render.csd()});
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> map(257, 4);
  map[0] = 8;
  const tav_attr_source_record sources[4] = {{s0.csd(), 0, nullptr, 0, 0},
                                             {s1.csd(), 1, nullptr, 0, 0},
                                             {s2.csd(), 2, nullptr, 0, 0},
                                             {s1.csd(), 3, nullptr, 0, 0}};
  env->trim_cache();
  const int64_t before = live();
  tav_attr_mapping_set* set = nullptr;
  int32_t status = -1;
  ASSERT_TRUE(tav_transform_attr_mapping_create(t, map.data(), sources, 16, 0, 0, render.csd(), int32_t(render.format),
                                                16, 0, 0, 0, 1, 1, &set, &status))
      << message(t);
  EXPECT_EQ(status, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(std::memcmp(set->map, map.data(), 257), 0) << "copied as 257 bytes";
  EXPECT_TRUE(TMM_test_owns(env->mem, set->map));
  // Each transform is the source record's intent into the common target.
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    tav_converter view{};
    view.base_transform = set->transforms[i];
    EXPECT_EQ(lcms_differences(&view, srgb(), dcmyk(), i, 3, 4, 100), 0);
  }
  tav_transform_attr_mapping_destroy(t, set);
  env->trim_cache();
  EXPECT_EQ(live(), before);

  // Refused maps and a graphics source that builds no transform leave nothing behind.
  NamedChannels& ink = named_channels({"Ink"});
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, ink.csd(), &err, &valid));
  tav_attr_source_record bad[4] = {sources[0], sources[1], {ink.csd(), 0, nullptr, 0, 0}, sources[3]};
  uint8_t wide[2] = {17, 0};
  const struct {
    const char* what;
    const uint8_t* map;
    const tav_attr_source_record* sources;
    int32_t status;
  } refusals[] = {
      {"17 bits a value", wide, sources, 3}, {"no map", nullptr, sources, 3}, {"graphics fails", map.data(), bad, 4}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    set = nullptr;
    EXPECT_FALSE(tav_transform_attr_mapping_create(t, r.map, r.sources, 16, 0, 0, render.csd(), int32_t(render.format),
                                                   16, 0, 0, 0, 1, 1, &set, &status));
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(set, nullptr);
    env->trim_cache();
    EXPECT_EQ(live(), before);
  }
  uint8_t* copy = nullptr;
  EXPECT_FALSE(tav_attr_mapping_copy(t, wide, &copy));
  EXPECT_EQ(TER_error_code(t->err), 1u);
  EXPECT_EQ(t->err->result[1], 3u);
}

// A bitmap whose attribute plane switches object type every few pixels, on a converter whose
// four object types have four intents (and, a second time, two intents for the four types,
// whose pixels then share runs): each pixel is LittleCMS's with its type's intent, in tight,
// padded and in-place layouts, across chunk edges, with attribute values of 8 and of 4 bits.
TEST_F(SpotTest, AnAttributePlanePicksEachPixelsIntent) {
  Profile& render = space(dcmyk());
  std::vector<std::unique_ptr<cht::Lcms>> lc;
  for (uint32_t i = 0; i < 4; ++i)
    lc.push_back(std::make_unique<cht::Lcms>(cht::open_file(srgb()), cht::open_file(dcmyk()), cotest::lcms_intent(i),
                                             cotest::kLcmsFlags, 1, 1));
  struct Setup {
    uint32_t intents[4];
    uint8_t same_as[4];
  };
  for (const Setup& u : {Setup{{0, 1, 2, 3}, {0, 1, 2, 3}}, Setup{{1, 3, 1, 3}, {0, 1, 0, 1}}}) {
    SCOPED_TRACE("intents " + std::to_string(u.intents[0]) + std::to_string(u.intents[1]) +
                 std::to_string(u.intents[2]) + std::to_string(u.intents[3]));
    tav_cticket* t = ticket({.rgb = space(srgb(), u.intents[3]).csd(), .render = render.csd(), .render_bits = 8});
    ASSERT_NE(t, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      input_space_defn e = {space(srgb(), u.intents[i]).csd(), 0, 0};
      ASSERT_TRUE(tav_cticket_change_input_space(t, 1, 1u << i, &e)) << message(t);
    }
    for (int32_t attr_bits : {8, 4}) {
      // Values 0..3 name text, line, graphics and image; the others image.
      std::vector<uint8_t> map(1 + 256, TAV_OBJECT_IMAGE | 0x80);
      map[0] = uint8_t(attr_bits);
      for (int v = 0; v < 4; ++v) map[1 + v] = uint8_t((1 << v) | 0x80);
      Held h;
      h.t = t;
      ASSERT_TRUE(
          tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 1, nullptr, 8, 0, 0, 8, 0, map.data(), &h.identical, &h.c))
          << message(t);
      ASSERT_NE(h.c->attr_mapping, nullptr);
      ASSERT_EQ(h.c->pixseq_bitmap_conv, &tav_convert_pixseq_bitmap_by_scanline);
      EXPECT_EQ(std::memcmp(h.c->attr_mapping->same_as, u.same_as, 4), 0);
      for (int32_t w : {5, 2049, 4100}) {
        const int32_t h_rows = 3;
        const std::vector<uint16_t> v = cotest::samples(size_t(w) * h_rows * 3, 8, uint32_t(w));
        std::vector<uint8_t> src(v.begin(), v.end());
        std::vector<uint8_t> attr(size_t(w) * h_rows);
        for (size_t i = 0; i < attr.size(); ++i) attr[i] = uint8_t((i / 3 + i / 7) % 4);  // runs of 1 to 3 pixels
        std::vector<uint8_t> want(size_t(w) * h_rows * 4);
        for (size_t i = 0; i < attr.size(); ++i)
          cmsDoTransform(lc[u.intents[attr[i]]]->t, &src[i * 3], &want[i * 4], 1);
        for (int layout = 0; layout < 3; ++layout) {
          SCOPED_TRACE(std::to_string(w) +
                       (layout == 0   ? " tight"
                        : layout == 1 ? " padded"
                                      : " in place") +
                       ", " + std::to_string(attr_bits) + "-bit attributes");
          const int32_t pad = layout == 1 ? 9 : 0;
          const int32_t in_row = w * 3 + pad, out_row = layout == 2 ? w * 4 : w * 4 + pad + 3;
          const int32_t attr_row = (w * attr_bits + 7) / 8 + pad;
          std::vector<uint8_t> s(size_t(std::max(in_row, out_row)) * h_rows, 0x33), d(size_t(out_row) * h_rows, 0x77);
          std::vector<uint8_t> a(size_t(attr_row) * h_rows, 0);
          for (int32_t y = 0; y < h_rows; ++y) {
            std::memcpy(&s[size_t(y) * (layout == 2 ? out_row : in_row)], &src[size_t(y) * w * 3], size_t(w) * 3);
            for (int32_t x = 0; x < w; ++x) {
              const uint8_t value = attr[size_t(y) * w + x];
              if (attr_bits == 8)
                a[size_t(y) * attr_row + x] = value;
              else
                a[size_t(y) * attr_row + x / 2] |= uint8_t(value << (x % 2 ? 0 : 4));
            }
          }
          const int32_t s_row = layout == 2 ? out_row : in_row;
          uint8_t* out = layout == 2 ? s.data() : d.data();
          ASSERT_TRUE(tav_convert_bitmap(h.c, s.data(), layout == 2 ? nullptr : d.data(), s_row, out_row, a.data(),
                                         attr_row, attr_bits, w, h_rows, nullptr))
              << message(t);
          int bad = 0;
          for (int32_t y = 0; y < h_rows && bad < 3; ++y)
            for (int32_t x = 0; x < w && bad < 3; ++x)
              if (std::memcmp(out + size_t(y) * out_row + size_t(x) * 4, &want[(size_t(y) * w + x) * 4], 4) != 0) {
                ADD_FAILURE() << "pixel " << x << ", row " << y << ", type " << int(attr[size_t(y) * w + x]);
                ++bad;
              }
        }
      }
    }
  }
}

// Pages whose object type changes every 1 to 60 pixels, with four intents for the four types,
// table colours every 37th pixel and (in one set-up) neutral and black pixels under gray
// preservation: every pixel, on both layouts, tight, with odd strides
// and in place, is what a converter of its object type alone makes of the whole page.  Rows
// cross a chunk edge; at 16 bits a chunk's pixels do not all fit one gathering window.
TEST_F(SpotTest, ShortRunsOfFourTypesConvertAsEachTypesOwnConverter) {
  struct Setup {
    const char* what;
    uint32_t family;  // 1 RGB (sRGB), 2 CMYK (the CMYK LUT profile)
    int bits;
    uint8_t preserve;  // gray preservation
  };
  const Setup setups[] = {{"8-bit RGB", 1, 8, 0}, {"16-bit RGB, gray kept", 1, 16, 1}, {"8-bit CMYK", 2, 8, 0}};
  Profile& render = space(dcmyk());
  const int32_t w = 2053, h = 3;
  for (const Setup& u : setups) {
    SCOPED_TRACE(u.what);
    const bool rgb = u.family == 1;
    const std::string in = rgb ? srgb() : lut();
    Spaces o{.render = render.csd(), .render_bits = uint32_t(u.bits)};
    (rgb ? o.rgb : o.cmyk) = space(in, 3).csd();
    o.gray_preserve = u.preserve;
    tav_cticket* t = ticket(o);
    ASSERT_NE(t, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      input_space_defn e = {space(in, i).csd(), u.preserve, 0};
      ASSERT_TRUE(tav_cticket_change_input_space(t, u.family, 1u << i, &e)) << message(t);
    }
    // The table without its black key, so that black pixels stay black pixels.
    Table k = rgb ? rgb_keyed(TAV_SPOT_SPACE_LAB) : cmyk_keyed(TAV_SPOT_SPACE_LAB);
    k.v.erase(k.v.begin() + 2 * k.per(), k.v.begin() + 3 * k.per());
    k.key_bits = uint32_t(u.bits);
    ASSERT_TRUE(set_table(t, k, kAll)) << message(t);

    const int sn = rgb ? 3 : 4, dn = 4;
    std::vector<uint8_t> src = tight_source(sn, u.bits, w, h, 33);
    std::vector<uint8_t> attr(size_t(w) * h);
    uint32_t x = 12345;
    for (size_t i = 0; i < attr.size();) {
      x = x * 1664525u + 1013904223u;
      const size_t len = 1 + (x >> 8) % 60;
      for (size_t j = i; j < i + len && j < attr.size(); ++j) attr[j] = uint8_t((x >> 20) % 4);
      i += len;
    }
    for (size_t i = 0; i < attr.size(); ++i) {
      const int64_t at = int64_t(i) * sn;
      if (i % 37 == 5) {
        const uint16_t* key = k.key(uint32_t(i / 37 % k.count()));
        for (int j = 0; j < sn; ++j) set_sample(src.data(), (at + j) * u.bits, u.bits, key[j]);
      } else if (u.preserve && i % 5 == 1) {
        // Neutral, or (every third) black.
        const uint32_t v = i % 15 == 1 ? 0 : sample_at(src.data(), at, u.bits);
        for (int j = 0; j < sn; ++j) set_sample(src.data(), (at + j) * u.bits, u.bits, rgb || j == 3 ? v : 0);
      }
    }

    // What each type's own converter makes of the page, pixel by pixel by the page's types.
    const int64_t out_row = (int64_t{w} * dn * u.bits + 7) / 8, in_row = (int64_t{w} * sn * u.bits + 7) / 8;
    std::vector<uint8_t> want(size_t(out_row) * h);
    int32_t gray = 0;  // asked for with gray preservation
    for (uint32_t type = 0; type < 4; ++type) {
      Held one;
      one.t = t;
      ASSERT_TRUE(tav_converter_init_pre_render(t, 1u << type, u.family, nullptr, u.bits, 0, 0, 0, u.preserve, nullptr,
                                                &one.identical, &one.c))
          << message(t);
      std::vector<uint8_t> s = src, d(want.size());
      ASSERT_TRUE(
          tav_convert_bitmap(one.c, s.data(), d.data(), int32_t(in_row), int32_t(out_row), nullptr, 0, 0, w, h, &gray))
          << message(t);
      for (size_t i = 0; i < attr.size(); ++i)
        if (attr[i] == type) std::memcpy(&want[i * dn * u.bits / 8], &d[i * dn * u.bits / 8], size_t(dn * u.bits / 8));
    }
    std::vector<uint8_t> map(1 + 256, TAV_OBJECT_IMAGE | 0x80);
    map[0] = 8;
    for (int v = 0; v < 4; ++v) map[1 + v] = uint8_t((1 << v) | 0x80);
    Held mapped;
    mapped.t = t;
    ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, u.family, nullptr, u.bits, 0, 0, 0, u.preserve,
                                              map.data(), &mapped.identical, &mapped.c))
        << message(t);
    ASSERT_EQ(mapped.c->pixseq_bitmap_conv, &tav_convert_pixseq_bitmap_by_scanline);
    auto expect = [&](const std::vector<uint8_t>& got, const std::string& what) {
      SCOPED_TRACE(what);
      int bad = 0;
      for (size_t i = 0; i < attr.size() && bad < 4; ++i)
        for (int j = 0; j < dn && bad < 4; ++j) {
          const uint32_t a = sample_at(got.data(), int64_t(i) * dn + j, u.bits);
          const uint32_t b = sample_at(want.data(), int64_t(i) * dn + j, u.bits);
          if (a != b && bad++ < 4)
            ADD_FAILURE() << "pixel " << i % w << ", row " << i / w << ", type " << int(attr[i]) << ", sample " << j
                          << ": " << a << ", its type's converter " << b;
        }
    };

    // Interleaved: tight, odd strides (rows and attribute rows padded by 7 bytes), in place.
    for (int layout = 0; layout < 3; ++layout) {
      const Laid r = convert_laid_out(mapped.c, src, w, h, sn * u.bits / 8, dn * u.bits / 8, layout, &attr);
      ASSERT_TRUE(r.ok) << message(t);
      expect(r.out, layout == 0   ? "interleaved, tight"
                    : layout == 1 ? "interleaved, odd strides"
                                  : "interleaved, in place");
    }
    // Planes: tight, padded, bottom-up, of different steps, and in place where a pixel keeps
    // its size.
    for (Planes l :
         {Planes::even, Planes::padded, Planes::bottom_up, Planes::mixed, Planes::in_place, Planes::in_place_rows}) {
      if (in_place(l) && sn != dn) continue;
      PlanarBitmap p(l, sn, u.bits, dn, u.bits, w, h, src);
      const int32_t pad = l == Planes::padded ? 7 : 0;
      std::vector<uint8_t> a(size_t(w + pad) * h, 0);
      for (int32_t y = 0; y < h; ++y) std::memcpy(&a[size_t(y) * (w + pad)], &attr[size_t(y) * w], size_t(w));
      ASSERT_TRUE(p.convert(mapped.c, &gray, a.data(), w + pad, 8)) << message(t);
      expect(p.result(), name(l));
    }
  }
}

}  // namespace
}  // namespace cvt
