// Serialised colour tickets and their ids on an instance assembled by the test (counting
// memory, scriptable semaphores, the engine bundle behind profile validation and named-colour
// profiles, its own memory apart).
//
// Oracles: the fixed point (a ticket that uses every setter, written, read and written again,
// gives the same bytes for each flag pair, with and without embedded profiles); a reader of the
// layout written in the test (tser::parse) for the table and the marker list with their fields;
// zlib's CRC-32 for the id.  Hostile records, truncation, bit-flip and failed-allocation sweeps
// end false with the out ticket untouched and every block given back.  Truncation and
// failed-allocation sweeps run here; bit flips on the real instance (cticket_roundtrip_test).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "cticket_fixture.h"
#include "test_profiles.h"
#include "ticket_fixture.h"

namespace {

using tser::Parsed;
using tser::serialised;

// A profile-file CSD of the driver's.
struct File {
  Csd d{};
  CsdPointer p{};
  std::string path;
  explicit File(tav_test_fixture f) : path(tav_test_fixture_path(f)) {
    d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    d.csd_DefaultIntent = 1;
    p.cp_Csd = &d;
    p.cp_ProfileName = path.data();
  }
  CsdPointer* get() { return &p; }
};

struct NamedChannels {
  Csd d{};
  CsdPointer p{};
  std::string names[2] = {"Spot A", "Spot B"};
  NamedChannels() {
    d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
    d.csd_NumNamedChans = 2;
    p.cp_Csd = &d;
    for (int i = 0; i < 2; ++i) p.cp_ChannelNames[i] = names[i].data();
  }
};

std::string temp_dir() {
  char tmpl[] = "/tmp/tav_cticket_ser_XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

class TicketSer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = temp_dir();
    named_profile = dir + "/named_cmyk.icc";
    ASSERT_TRUE(tav_test_write_named_cmyk_profile(named_profile.c_str()));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void SetUp() override {
    ASSERT_TRUE(in.engine) << "the engine bundle did not start";
    tkt::make_analytical(lab, TAV_AN_CS_LAB);
    tkt::make_analytical(srgb_a, TAV_AN_CS_SRGB);
    tkt::make_analytical(srgb_b, TAV_AN_CS_SRGB);
    tkt::make_tnc(device_cmyk, TAV_CSD_TNC_CMYK, 4);
    tkt::make_tnc(device_gray, TAV_CSD_TNC_GRAY, 1);
    for (CsdPointer* c : {srgb.get(), cmyk.get(), render.get(), output.get(), gray.get(), adobe.get(), &named.p,
                          lab.get(), srgb_a.get(), srgb_b.get(), device_cmyk.get(), device_gray.get()}) {
      uint8_t valid = 0;
      ASSERT_TRUE(tav_validate_csd(in.get(), c, &in.err, &valid)) << tkt::message(&in.err);
      ASSERT_TRUE(valid) << c->cp_Csd->csd_Type;
    }
  }
  void TearDown() override {
    EXPECT_EQ(in.live(), 0);
    EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  }

  tser::Csds csds() {
    tser::Csds c;
    c.rgb = srgb.get();
    c.cmyk = cmyk.get();
    c.gray = gray.get();
    c.named = &named.p;
    c.render = render.get();
    c.output = output.get();
    c.override_sim = lab.get();
    c.rgb_sim = adobe.get();
    c.cmyk_sim = device_cmyk.get();
    c.post_sim = srgb_a.get();
    c.gray_preserve_render = device_gray.get();
    c.device_rgb = srgb_b.get();
    c.named_profile = named_profile;
    return c;
  }
  tav_cticket* full_ticket() { return tser::full_ticket(in.get(), in.mem, &in.err, csds()); }
  tav_cticket* read(std::vector<uint8_t>& bytes, size_t length = SIZE_MAX) {
    return tser::read_ticket(in.get(), bytes, in.mem, &in.err, length);
  }
  // A read that must fail: nothing is left allocated, the reason is in the caller's record.
  void expect_refused(std::vector<uint8_t> bytes, const char* what) {
    SCOPED_TRACE(what);
    const int64_t before = in.live();
    TER_error_clear(&in.err);
    tav_cticket* t = read(bytes);
    EXPECT_EQ(t, nullptr);
    if (t) tav_cticket_release(t);
    EXPECT_EQ(in.live(), before);
    EXPECT_NE(TER_error_code(&in.err), 0u);
  }
  // A read that must succeed and give back `want` when written again.
  void expect_reads_as(std::vector<uint8_t> bytes, const std::vector<uint8_t>& want, const char* what) {
    SCOPED_TRACE(what);
    tav_cticket* t = read(bytes);
    ASSERT_NE(t, nullptr) << tkt::message(&in.err);
    EXPECT_EQ(serialised(t, 1, 0), want);
    EXPECT_TRUE(tav_cticket_release(t));
  }

  static inline std::string dir, named_profile;
  tkt::Instance in{true, true};
  File srgb{TAV_FIXTURE_SRGB}, cmyk{TAV_FIXTURE_DEFAULT_CMYK}, render{TAV_FIXTURE_DEFAULT_CMYK},
      output{TAV_FIXTURE_DEFAULT_CMYK}, gray{TAV_FIXTURE_GRAY}, adobe{TAV_FIXTURE_ADOBE_RGB};
  NamedChannels named;
  tkt::TestCsd lab, srgb_a, srgb_b, device_cmyk, device_gray;
};

// ---------------------------------------------------------------------------------------
// The fixed point.

TEST_F(TicketSer, WrittenReadAndWrittenAgainGivesTheSameBytesForEveryFlagPair) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  for (uint8_t full : {0, 1}) {
    for (uint8_t embed : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "full " << int(full) << " embed " << int(embed));
      std::vector<uint8_t> first = serialised(t, full, embed);
      const Parsed p = tser::parse(first);
      ASSERT_TRUE(p.ok) << p.why;
      // Embedded, no profile goes by its path.
      const bool by_path =
          std::any_of(p.table.begin(), p.table.end(), [](const tser::Entry& e) { return e.type == 0; });
      EXPECT_EQ(by_path, embed == 0);
      const int64_t before = in.live();
      tav_cticket* back = read(first);
      ASSERT_NE(back, nullptr) << tkt::message(&in.err);
      EXPECT_EQ(serialised(back, full, embed), first);
      // Read from the full form, the ticket is the same ticket: every other form agrees too.
      if (full) {
        EXPECT_EQ(serialised(back, 0, embed), serialised(t, 0, embed));
      }
      // Not carried: the allow-complex switch reads back as a new ticket has it.
      EXPECT_EQ(back->allow_complex_render_space, 0);
      EXPECT_EQ(back->ref_count, 1);
      EXPECT_TRUE(tav_cticket_release(back));
      EXPECT_EQ(in.live(), before);
    }
  }
  EXPECT_TRUE(tav_cticket_release(t));
}

// ---------------------------------------------------------------------------------------
// The layout, read by the test's own reader.

TEST_F(TicketSer, TheLayoutAsAnIndependentReaderFindsIt) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  const Parsed p = tser::parse(serialised(t, 1, 0));
  ASSERT_TRUE(p.ok) << p.why;

  // Fixed block: the constructor's flags, the output gray-balance place 0, quality, performance.
  const std::vector<uint8_t> flags = {1, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(p.fixed.begin(), p.fixed.begin() + 8), flags);
  EXPECT_EQ(tser::le32(&p.fixed[8]), 3u);
  EXPECT_EQ(tser::le32(&p.fixed[12]), 7u);

  // The distinct CSDs in index order: sRGB (the RGB family, the line simulation), the CMYK
  // profile (the CMYK family, render and output), Gray, the named channels, Lab (override),
  // Adobe RGB, the device CMYK simulation, analytical sRGB (post-render and RGB-to-gray), the
  // device gray.
  ASSERT_EQ(p.table.size(), 9u);
  const uint32_t types[9] = {0, 0, 0, 6, 3, 0, 4, 3, 4};
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(p.table[i].index, i + 1);
    EXPECT_EQ(p.table[i].type, types[i]) << "entry " << i + 1;
  }

  const std::vector<uint32_t> order = {1,  11, 2,  3,  4,  5,  12, 13, 9,  10, 8,  6,  7,  16, 17,
                                       35, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 32, 33, 34};
  EXPECT_EQ(p.markers(), order);
  for (const tser::Record& r : p.records) {
    if (const uint32_t n = tser::fixed_length(r.marker)) {
      EXPECT_EQ(r.payload.size(), n) << "marker " << r.marker;
    }
  }

  const tser::Record* m = p.find(1);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->word(4 * i), i);
  EXPECT_EQ(m->word(16), 8u);
  EXPECT_EQ(m->payload[20], 0);
  EXPECT_EQ(m->payload[21], 0);
  EXPECT_EQ(m->word(22), 2u);
  m = p.find(11);
  EXPECT_EQ(m->payload[0], 1);
  EXPECT_EQ(m->real(1), 0.02f);
  EXPECT_EQ(m->real(5), 0.03f);
  m = p.find(2);  // gray-preserve and auxiliary bytes by object type, then the CSD indices
  EXPECT_EQ(std::vector<uint8_t>(m->payload.begin(), m->payload.begin() + 8),
            (std::vector<uint8_t>{0, 0, 1, 1, 0, 7, 1, 3}));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->word(8 + 4 * i), 1u);
  m = p.find(5);
  EXPECT_EQ(m->word(8), 4u);
  EXPECT_EQ(m->word(12), 4u);
  EXPECT_EQ(m->word(16), 0u);
  m = p.find(12);
  EXPECT_EQ(m->word(0), 6u);
  EXPECT_EQ(m->word(4), 1u);
  EXPECT_EQ(m->word(8), 0u);
  EXPECT_EQ(m->word(12), 6u);
  EXPECT_EQ(p.find(13)->word(8), 7u);
  EXPECT_EQ(p.find(8)->word(0), 5u);
  m = p.find(6);
  EXPECT_EQ(m->word(0), 16u);
  EXPECT_EQ(m->payload[4], 1);
  EXPECT_EQ(m->word(6), 2u);
  EXPECT_EQ(p.find(7)->word(0), 8u);
  EXPECT_EQ(p.find(20)->word(0), 9u);
  EXPECT_EQ(p.find(34)->word(0), 8u);

  // Spot tables: enables, the first value, the third, the second, space, pcs, key depth, count,
  // the entries as 16-bit values.
  m = p.find(9);
  ASSERT_EQ(m->payload.size(), 32u + 14u * 3u);
  EXPECT_EQ(std::vector<uint8_t>(m->payload.begin(), m->payload.begin() + 4), (std::vector<uint8_t>{1, 1, 0, 1}));
  const uint32_t header[7] = {11, 33, 22, TAV_SPOT_SPACE_CMYK, 0, 8, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m->word(4 + 4 * size_t(i)), header[i]) << "spot word " << i;
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(m->payload[32 + 2 * size_t(i)] | m->payload[33 + 2 * size_t(i)] << 8, tser::kRgbSpots[i]);
  m = p.find(10);
  ASSERT_EQ(m->payload.size(), 32u + 16u * 2u);
  EXPECT_EQ(m->word(4), 44u);
  EXPECT_EQ(m->word(8), 66u);
  EXPECT_EQ(m->word(12), 55u);

  // Named-colour profiles: the count, the use-device bytes, the paths with their 0 bytes.
  m = p.find(16);
  std::vector<uint8_t> want;
  tser::append_le32(want, 2);
  want.push_back(1);
  want.push_back(0);
  for (int i = 0; i < 2; ++i)
    want.insert(want.end(), named_profile.c_str(), named_profile.c_str() + named_profile.size() + 1);
  EXPECT_EQ(m->payload, want);

  // The illuminant's white point, then its restriction list (not all 1).
  m = p.find(17);
  EXPECT_EQ(m->payload[0], 1);
  EXPECT_EQ(m->word(1), 2u);
  EXPECT_EQ(m->real(5), 0.9505f);
  EXPECT_EQ(m->real(13), 1.089f);
  EXPECT_EQ(p.find(35)->payload, std::vector<uint8_t>(tser::kRestrictions, tser::kRestrictions + 9));

  EXPECT_EQ(p.find(22)->payload, (std::vector<uint8_t>{1, 0, 0, 1, 0, 1, 1, 0}));
  m = p.find(25);
  const uint32_t modes[4] = {0, 1, 2, 1};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->word(4 * i), modes[i]);
  // Plug-in sets 0 and 2: each name with its 0 byte, an absent one as the empty name.
  const char set0[] = "dmp0\0\0g1\0\0";
  EXPECT_EQ(p.find(28)->payload, std::vector<uint8_t>(set0, set0 + sizeof set0));
  const char set2[] = "x\0\0\0\0";
  EXPECT_EQ(p.find(30)->payload, std::vector<uint8_t>(set2, set2 + sizeof set2));
  m = p.find(32);
  EXPECT_EQ(m->payload[0], 1);
  EXPECT_EQ(m->payload[1], 0);
  EXPECT_EQ(m->real(2), 1.8f);
  EXPECT_EQ(m->real(14), 1.0f);
  m = p.find(33);
  EXPECT_EQ(m->payload[0], 1);
  EXPECT_EQ(m->word(1), 3u);
  EXPECT_EQ(m->word(13), 0u);

  // Without the full flag: the render side and the options; five table slots at most.
  const Parsed q = tser::parse(serialised(t, 0, 0));
  ASSERT_TRUE(q.ok) << q.why;
  EXPECT_EQ(q.markers(),
            (std::vector<uint32_t>{1, 11, 6, 7, 16, 17, 35, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 32, 33, 34}));
  // Render and output (1), the analytical sRGB of post-render and RGB-to-gray (2), device gray.
  ASSERT_EQ(q.table.size(), 3u);
  EXPECT_EQ(q.find(1)->word(22), 1u);
  EXPECT_EQ(q.find(6)->word(6), 1u);
  EXPECT_EQ(q.find(7)->word(0), 2u);
  EXPECT_EQ(q.find(20)->word(0), 3u);
  EXPECT_EQ(q.find(34)->word(0), 2u);
  EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, ARenderAndOutputTicketWithoutTheFullFlag) {
  const uint32_t intents[4] = {1, 1, 1, 1};
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, nullptr, nullptr, nullptr, nullptr, render.get(), intents, 0,
                              0, 8, 0, 0, output.get(), 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t));
  std::vector<uint8_t> bytes = serialised(t, 0, 0);
  const Parsed p = tser::parse(bytes);
  ASSERT_TRUE(p.ok) << p.why;
  ASSERT_EQ(p.table.size(), 1u);  // the same profile twice is written once
  EXPECT_EQ(p.table[0].index, 1u);
  EXPECT_EQ(p.markers(), (std::vector<uint32_t>{1, 11, 6, 19, 21, 22, 23, 24, 25, 26, 27, 32, 33, 34}));
  EXPECT_EQ(p.find(34)->word(0), 0u);
  // A default ticket carries no restriction list, and its bytes read back as they are.
  expect_reads_as(bytes, serialised(t, 1, 0), "render and output");
  EXPECT_TRUE(tav_cticket_release(t));
}

// ---------------------------------------------------------------------------------------
// What the reader refuses and what it passes over.

TEST_F(TicketSer, UnknownMarkersAreSkippedByTheirLength) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> bytes = serialised(t, 1, 0);
  const Parsed p = tser::parse(bytes);
  ASSERT_TRUE(p.ok);
  const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  expect_reads_as(tser::with_record(bytes, p, 2, tser::record_bytes(40, seven), true), bytes, "marker 40 of 7 bytes");
  expect_reads_as(tser::with_record(bytes, p, 0, tser::record_bytes(0x7FFFFFFF, {}), true), bytes, "an empty one");
  // Its bytes missing: the stream ends inside it.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 4);
  const std::vector<uint8_t> r = tser::record_bytes(40, seven);
  cut.insert(cut.end(), r.begin(), r.begin() + 11);
  expect_refused(cut, "marker 40 whose bytes are missing");
  EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, MalformedAndHostileRecordsAreRefused) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> bytes = serialised(t, 1, 0);
  const Parsed p = tser::parse(bytes);
  ASSERT_TRUE(p.ok);
  const auto at = [&](uint32_t marker) {
    for (size_t i = 0; i < p.records.size(); ++i)
      if (p.records[i].marker == marker) return i;
    ADD_FAILURE() << "no marker " << marker;
    return size_t(0);
  };
  // The record of a marker with its payload changed by `edit`.
  const auto edited = [&](uint32_t marker, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> payload = p.records[at(marker)].payload;
    edit(payload);
    return tser::with_record(bytes, p, at(marker), tser::record_bytes(marker, payload));
  };
  const auto word = [](size_t o, uint32_t v) { return [=](std::vector<uint8_t>& b) { tser::put_le32(b, o, v); }; };
  const auto length = [](size_t n) { return [=](std::vector<uint8_t>& b) { b.resize(n); }; };
  const uint32_t entries = uint32_t(p.table.size());

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"a known record shorter than its fields", edited(11, length(5))},
      {"a staged record above 2048 bytes", edited(19, length(2049))},
      {"an index the table does not hold", edited(1, word(22, entries + 1))},
      {"an input family naming no entry", edited(3, word(8, 0xFFFFFFFFu))},
      {"a record before the render space",
       tser::with_record(bytes, p, at(1), tser::record_bytes(11, p.records[at(11)].payload), true)},
      {"a render space of none", edited(1, word(22, 0))},
      {"a spot count above what the length holds", edited(9, word(28, 4))},
      // 32 + 14 x 0x80000003 is the record's length in 32 bits.
      {"a spot count whose size wraps 32 bits", edited(9, word(28, 0x80000003u))},
      {"a spot length of part of an entry", edited(9, length(32 + 14 * 3 + 5))},
      {"more than 2048 named profiles", edited(16, word(0, 3000))},
      {"a named profile path past its record", edited(16, length(p.records[at(16)].payload.size() - 2))},
      {"a plug-in name past its record", edited(28, length(p.records[at(28)].payload.size() - 1))},
      {"marker 17 of 18 bytes", edited(17, length(18))},
      {"marker 17 of 16 bytes", edited(17, length(16))},
      {"an RGB-to-gray mode the setter refuses (its CSD's copy goes)", edited(25, word(4, 7))},
      {"a gamma the setter refuses", edited(32, word(2, 0x7FC00000u))},
  };
  for (const auto& c : refused) expect_refused(c.bytes, c.what);
  // A spot count above the cap whose length matches: refused before anything is allocated.
  for (const uint32_t count : {TAV_SPOT_MAX_ENTRIES, TAV_SPOT_MAX_ENTRIES + 1}) {
    std::vector<uint8_t> b = edited(9, word(28, count));
    tser::put_le32(b, p.records[at(9)].at + 4, 32 + count * 14);
    expect_refused(b, "a spot table longer than the stream");
    b.resize(b.size() + size_t(count) * 14);  // the stream holds it all
    if (count > TAV_SPOT_MAX_ENTRIES) expect_refused(b, "a spot table above the cap");
  }
  // Only the records of the table and the end: no render space.
  {
    std::vector<uint8_t> b(bytes.begin(), bytes.begin() + long(p.records[0].at));
    tser::append_le32(b, 0);
    expect_refused(b, "a ticket without a render space");
  }
  // A profile path of the table that names no profile: the CSD is validated as it is read.
  {
    std::vector<uint8_t> b = bytes;
    const std::string path = tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB);
    const auto found = std::search(b.begin(), b.end(), path.begin(), path.end());
    ASSERT_NE(found, b.end());
    found[long(path.size()) - 5] = 'X';
    expect_refused(b, "a CSD of the table that validation refuses");
  }

  // Longer records than their fields are read within their length, the rest passed over.
  const auto longer = [](size_t n) { return [=](std::vector<uint8_t>& b) { b.resize(b.size() + n, 0xAB); }; };
  expect_reads_as(edited(16, longer(5)), bytes, "named profiles with bytes after the paths");
  expect_reads_as(edited(28, longer(3)), bytes, "plug-in names with bytes after them");
  expect_reads_as(edited(11, longer(9)), bytes, "gray detection with bytes after its fields");
  // Marker 17's long form: a word for the default mode, true when not 0.
  expect_reads_as(edited(17,
                         [](std::vector<uint8_t>& b) {
                           std::vector<uint8_t> wide(20);
                           tser::put_le32(wide, 0, 2);
                           std::copy(b.begin() + 1, b.end(), wide.begin() + 4);
                           b = wide;
                         }),
                  bytes, "marker 17 of 20 bytes");

  // A spot table whose transforms cannot be built (Lab colours without pcs_enable) is left out,
  // as its setter leaves it; the rest of the ticket stands.
  {
    std::vector<uint8_t> b = edited(9, word(16, TAV_SPOT_SPACE_LAB));
    tav_cticket* back = read(b);
    ASSERT_NE(back, nullptr) << tkt::message(&in.err);
    EXPECT_EQ(back->spot_color_defn[TAV_SPOT_TYPE_RGB], nullptr);
    EXPECT_NE(back->spot_color_defn[TAV_SPOT_TYPE_CMYK], nullptr);
    EXPECT_TRUE(in.logged("Spot colour table of a serialised ticket not set"));
    EXPECT_TRUE(tav_cticket_release(back));
  }
  EXPECT_TRUE(tav_cticket_release(t));
}

// A pre-render simulation family whose every entry was removed is written as one never set, so
// that a ticket read back writes the same bytes (the setters make no family of removals).
TEST_F(TicketSer, AnEmptiedSimulationFamilyIsWrittenAsNoneAtAll) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> before = serialised(t, 1, 0);
  ASSERT_TRUE(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_GRAY, TAV_OBJECT_LINE, adobe.get()));
  EXPECT_NE(tser::parse(serialised(t, 1, 0)).find(14), nullptr);
  ASSERT_TRUE(tav_cticket_set_pre_simulation(t, TAV_CSD_FAMILY_GRAY, TAV_OBJECT_LINE, nullptr));
  ASSERT_NE(t->simulation_families[TAV_CSD_FAMILY_GRAY], nullptr);  // the family stays, empty
  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  EXPECT_EQ(bytes, before);
  expect_reads_as(bytes, bytes, "an emptied simulation family");
  EXPECT_TRUE(tav_cticket_release(t));
}

// Identical CSDs share an index, whichever record holds them; a CSD with an alternate never
// shares one with the same CSD without it.
TEST_F(TicketSer, TheTableSharesIdenticalCsdsButNotAcrossAlternates) {
  File plain(TAV_FIXTURE_SRGB), plain2(TAV_FIXTURE_SRGB), alt(TAV_FIXTURE_SRGB), alt2(TAV_FIXTURE_SRGB);
  tkt::TestCsd a, a2;
  tkt::make_analytical(a, TAV_AN_CS_SRGB);
  tkt::make_analytical(a2, TAV_AN_CS_SRGB);
  alt.d.csd_HasAlternate = alt2.d.csd_HasAlternate = 1;
  alt.p.cp_Alternate = a.get();
  alt2.p.cp_Alternate = a2.get();
  for (CsdPointer* c : {plain.get(), plain2.get(), alt.get(), alt2.get()}) {
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(in.get(), c, &in.err, &valid) && valid);
  }
  input_family_defn rgb{};
  CsdPointer* entries[4] = {plain.get(), alt.get(), plain2.get(), alt2.get()};
  for (int i = 0; i < 4; ++i) rgb.defn[i].csd = entries[i];
  const uint32_t intents[4] = {};
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, &rgb, nullptr, nullptr, nullptr, render.get(), intents, 0, 0,
                              8, 0, 0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t));
  // The render space's copy and the gray-preserve render space given as it is: one entry.
  ASSERT_TRUE(tav_cticket_set_gray_preserve_render_csd(t, cmyk.get()));
  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  const Parsed p = tser::parse(bytes);
  ASSERT_TRUE(p.ok) << p.why;
  ASSERT_EQ(p.table.size(), 3u);
  // The second carries its alternate's record: an analytical space (70 bytes) whose a*/b* range
  // of -100..100 adds its block (24).
  EXPECT_EQ(p.table[1].bytes, p.table[0].bytes + 94u);
  const tser::Record* m = p.find(2);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->word(8 + 4 * i), i % 2 ? 2u : 1u) << i;
  EXPECT_EQ(p.find(1)->word(22), 3u);
  EXPECT_EQ(p.find(20)->word(0), 3u);
  expect_reads_as(bytes, bytes, "shared entries");
  EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, TheTableHoldsAtMost38Csds) {
  // 38 references, all different: analytical spaces of different whites for the RGB family and
  // the simulations, device spaces of different default intents for the CMYK and gray
  // families, named channels of different names.
  std::vector<std::unique_ptr<tkt::TestCsd>> made;
  std::vector<std::unique_ptr<NamedChannels>> names;
  float white = 0.90f;
  const auto analytical = [&] {
    made.push_back(std::make_unique<tkt::TestCsd>());
    tkt::make_analytical(*made.back(), TAV_AN_CS_SRGB, white += 0.001f);
    return made.back()->get();
  };
  const auto device = [&](uint32_t tnc, uint8_t chans, uint32_t intent) {
    made.push_back(std::make_unique<tkt::TestCsd>());
    tkt::make_tnc(*made.back(), tnc, chans);
    made.back()->d.csd_DefaultIntent = intent;
    return made.back()->get();
  };
  input_family_defn rgb{}, cmyk{}, gray{}, named_family{};
  for (uint32_t i = 0; i < 4; ++i) {
    rgb.defn[i].csd = analytical();
    cmyk.defn[i].csd = device(TAV_CSD_TNC_CMYK, 4, i);
    gray.defn[i].csd = device(TAV_CSD_TNC_GRAY, 1, i);
    names.push_back(std::make_unique<NamedChannels>());
    names.back()->names[0] += char('0' + i);
    names.back()->p.cp_ChannelNames[0] = names.back()->names[0].data();
    named_family.defn[i].csd = &names.back()->p;
  }
  const uint32_t intents[4] = {};
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, &rgb, &cmyk, &gray, &named_family,
                              device(TAV_CSD_TNC_CMYK, 4, 4), intents, 0, 0, 8, 0, 0, device(TAV_CSD_TNC_CMYK, 4, 5), 8,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t))
      << tkt::message(&in.err);
  ASSERT_TRUE(tav_cticket_set_override_simulation(t, device(TAV_CSD_TNC_CMYK, 4, 6)));
  ASSERT_TRUE(tav_cticket_set_post_simulation(t, device(TAV_CSD_TNC_CMYK, 4, 7)));
  for (uint32_t family : {TAV_CSD_FAMILY_GRAY, TAV_CSD_FAMILY_RGB, TAV_CSD_FAMILY_CMYK, TAV_CSD_FAMILY_NAMED})
    for (uint32_t bit : {1u, 2u, 4u, 8u}) ASSERT_TRUE(tav_cticket_set_pre_simulation(t, family, bit, analytical()));
  ASSERT_TRUE(tav_cticket_set_gray_preserve_render_csd(t, device(TAV_CSD_TNC_GRAY, 1, 4)));
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(t, analytical(), 0, 0, 0, 0));

  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  const Parsed p = tser::parse(bytes);
  ASSERT_TRUE(p.ok) << p.why;
  ASSERT_EQ(p.table.size(), 38u);
  for (uint32_t i = 0; i < 38; ++i) EXPECT_EQ(p.table[i].index, i + 1);
  expect_reads_as(bytes, bytes, "38 entries");

  // A 39th entry: the first one again under index 39.
  const size_t first = 16 + 4, end = p.records[0].at - 4;
  std::vector<uint8_t> b(bytes.begin(), bytes.begin() + long(end));
  tser::append_le32(b, 39);
  b.insert(b.end(), bytes.begin() + long(first), bytes.begin() + long(first + p.table[0].bytes));
  b.insert(b.end(), bytes.begin() + long(end), bytes.end());
  expect_refused(b, "39 entries");
  EXPECT_TRUE(tav_cticket_release(t));
}

// RGB-to-gray modes and CSD come in two records; either order works, and modes set without a
// CSD are kept.
TEST_F(TicketSer, RgbToGrayModesAndCsdInEitherOrderAndWithoutACsd) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> bytes = serialised(t, 1, 0);
  // 34 before 25: the CSD record moved ahead of the modes.
  expect_reads_as(tser::moved_before(bytes, 34, 25), bytes, "34 before 25");

  // Modes without a CSD.
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(t, nullptr, 2, 1, 0, 2));
  std::vector<uint8_t> none = serialised(t, 1, 0);
  EXPECT_EQ(tser::parse(none).find(34)->word(0), 0u);
  tav_cticket* back = read(none);
  ASSERT_NE(back, nullptr) << tkt::message(&in.err);
  EXPECT_EQ(back->device_rgb, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(back->settings.rgb_to_mono, back->settings.rgb_to_mono + 4),
            (std::vector<uint32_t>{2, 1, 0, 2}));
  EXPECT_EQ(serialised(back, 1, 0), none);
  EXPECT_TRUE(tav_cticket_release(back));
  EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, TheIlluminantRestrictionListTravelsOnlyWhenNotAllOne) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  tav_cticket* back = read(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(back->settings.restrict_intent, back->settings.restrict_intent + 9),
            std::vector<uint8_t>(tser::kRestrictions, tser::kRestrictions + 9));
  EXPECT_EQ(back->illum_set, 1);
  EXPECT_TRUE(tav_cticket_release(back));

  // The list ahead of the illuminant it completes.
  expect_reads_as(tser::moved_before(bytes, 35, 17), bytes, "35 before 17");

  // All 1 (the setter's list for none): no marker 35, and the list reads back all 1.
  ASSERT_TRUE(tav_cticket_set_render_space_illum(t, nullptr, 0, 1, 0, 0, 0, 0, 5000, 80.0f));
  bytes = serialised(t, 1, 0);
  const Parsed q = tser::parse(bytes);
  EXPECT_EQ(q.find(35), nullptr);
  ASSERT_NE(q.find(18), nullptr);
  EXPECT_EQ(q.find(18)->word(5), 5000u);
  back = read(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(back->settings.restrict_intent, back->settings.restrict_intent + 9),
            std::vector<uint8_t>(9, 1));
  EXPECT_EQ(back->settings.temp, 5000u);
  EXPECT_EQ(back->settings.luminance, 80.0f);
  EXPECT_EQ(back->settings.use_white, 0);
  EXPECT_TRUE(tav_cticket_release(back));
  EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, PlugInNamesReadBackAsEmptyStringsNotAbsent) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  tav_cticket* back = read(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->profile_plugins[2][0], "x");
  for (int n = 1; n < TAV_PLUGIN_NAMES; ++n) {
    ASSERT_NE(back->profile_plugins[2][n], nullptr);
    EXPECT_STREQ(back->profile_plugins[2][n], "");
  }
  for (char* name : back->profile_plugins[1]) EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(tav_cticket_release(back));
  // A name the reader would refuse is refused by the writer before its first byte.
  const std::string long_name(4096, 'n');
  ASSERT_TRUE(
      tav_cticket_set_profile_plugins(t, 3, const_cast<char*>(long_name.c_str()), nullptr, nullptr, nullptr, nullptr));
  ser::Sink sink;
  EXPECT_FALSE(tav_cticket_serialise(t, sink.stream(), 1, 0));
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_NE(tkt::message(t->err).find("Serialisation of profile plug ins failed"), std::string::npos);
  EXPECT_TRUE(tav_cticket_release(t));
}

// ---------------------------------------------------------------------------------------
// Sweeps.

TEST_F(TicketSer, TruncationAndFailedAllocationSweeps) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> bytes = serialised(t, 1, 0);
  const int64_t before = in.live();

  // Every length short of the whole fails, leaving nothing.
  for (size_t n = 0; n < bytes.size(); ++n) {
    tav_cticket* back = read(bytes, n);
    EXPECT_EQ(back, nullptr) << n;
    if (back) tav_cticket_release(back);
    ASSERT_EQ(in.live(), before) << "after " << n << " bytes";
  }

  // The k-th allocation failing: false with nothing left, until the read succeeds whole.  A
  // spot table whose transforms fail to build is left out of the ticket, as the spot setter
  // leaves it, and logged.
  for (uint64_t k = 1;; ++k) {
    TIO_test_log_clear(in.log);
    TMM_test_fail_nth(in.mem, k);
    tav_cticket* back = read(bytes);
    TMM_test_fail_nth(in.mem, 0);
    if (back) {
      if (!in.logged("Spot colour table of a serialised ticket not set")) {
        EXPECT_EQ(serialised(back, 1, 0), bytes) << k;
        EXPECT_TRUE(tav_cticket_release(back));
        break;
      }
      EXPECT_TRUE(tav_cticket_release(back));
    }
    ASSERT_EQ(in.live(), before) << "allocation " << k;
    ASSERT_LT(k, 5000u);
  }
  EXPECT_TRUE(tav_cticket_release(t));
}

// ---------------------------------------------------------------------------------------
// The writer's failures.

// A stream whose k-th write fails.
struct FailingSink {
  size_t writes = 0, fail_at = 0;
  TIO_stream* s = nullptr;
  explicit FailingSink(size_t k) : fail_at(k) { EXPECT_EQ(TIO_open_sink(&FailingSink::take, this, nullptr, &s), 0); }
  ~FailingSink() { TIO_close(s); }
  static size_t take(void* user, const void*, size_t n) {
    auto* self = static_cast<FailingSink*>(user);
    return ++self->writes == self->fail_at ? 0 : n;
  }
};

TEST_F(TicketSer, EveryFailedWriteFailsTheWriterWithItsRecordsMessage) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  ser::Sink all;
  ASSERT_TRUE(tav_cticket_serialise(t, all.stream(), 1, 0));
  std::vector<std::string> seen;
  for (size_t k = 1; k <= all.writes.size(); ++k) {
    FailingSink sink(k);
    TER_error_clear(t->err);
    EXPECT_FALSE(tav_cticket_serialise(t, sink.s, 1, 0)) << k;
    EXPECT_EQ(TER_error_code(t->err), 1u) << k;
    EXPECT_EQ(t->err->result[1], 0u) << k;
    const std::string m = tkt::message(t->err);
    EXPECT_EQ(m.rfind("Serialisation of ", 0), 0u) << k << ": " << m;
    EXPECT_NE(m.find("tav-kv/tav-de/tav-serialisation"), std::string::npos);
    seen.push_back(m.substr(0, m.find(':')));
  }
  const char* const some[] = {"Serialisation of fixed cticket data failed",
                              "Serialisation of csds failed",
                              "Serialisation of render space marker failed",
                              "Serialisation of render colorspace data failed",
                              "Serialisation of RGB Spot colors failed",
                              "Serialisation of Named color profiles failed",
                              "Serialisation of the illuminant restriction list failed",
                              "Serialisation of the end of variable data marker failed"};
  for (const char* s : some) EXPECT_NE(std::find(seen.begin(), seen.end(), s), seen.end()) << s;
  EXPECT_TRUE(tav_cticket_release(t));
}

// ---------------------------------------------------------------------------------------
// The ticket id.

uint32_t zlib_id(const std::vector<uint8_t>& bytes) {
  return uint32_t(crc32(0L, bytes.data(), uInt(bytes.size()))) ^ 0xFFFFFFFFu;
}

TEST_F(TicketSer, TheIdIsTheCrcOfTheFullSerialisation) {
  EXPECT_EQ(TUT_crc32_prog(0xFFFFFFFFu, "123456789", 9), 0x340BC6D9u);
  tav_cticket* a = full_ticket();
  tav_cticket* b = full_ticket();
  ASSERT_TRUE(a && b);
  uint32_t ia = 0, ib = 0;
  ASSERT_TRUE(tav_cticket_get_id(a, &ia)) << tkt::message(a->err);
  ASSERT_TRUE(tav_cticket_get_id(b, &ib));
  EXPECT_EQ(ia, zlib_id(serialised(a, 1, 0)));
  EXPECT_EQ(ia, ib);  // made alike, equal ids
  EXPECT_TRUE(a->id_valid);

  // The allow-complex switch is not part of the id, and leaves it cached.
  ASSERT_TRUE(tav_cticket_set_allow_complex_render_space(a, 0));
  EXPECT_TRUE(a->id_valid);
  uint32_t again = 0;
  ASSERT_TRUE(tav_cticket_get_id(a, &again));
  EXPECT_EQ(again, ia);

  // Any other setter computes it anew.
  ASSERT_TRUE(tav_cticket_set_recombine_separations(a, 0));
  EXPECT_FALSE(a->id_valid);
  ASSERT_TRUE(tav_cticket_get_id(a, &again));
  EXPECT_NE(again, ia);
  EXPECT_EQ(again, zlib_id(serialised(a, 1, 0)));
  ASSERT_TRUE(tav_cticket_set_recombine_separations(a, 1));
  ASSERT_TRUE(tav_cticket_get_id(a, &again));
  EXPECT_EQ(again, ia);

  // A read ticket, a shared one and a clone: the same id.
  std::vector<uint8_t> bytes = serialised(a, 1, 0);
  tav_cticket* back = read(bytes);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(tav_cticket_keep(back));
  ASSERT_TRUE(tav_cticket_get_id(back, &again));
  EXPECT_EQ(again, ia);
  tav_cticket* clone = nullptr;
  ASSERT_TRUE(tav_cticket_clone(back, &in.err, 0, &clone));
  EXPECT_FALSE(clone->id_valid);
  uint32_t cloned = 0;
  ASSERT_TRUE(tav_cticket_get_id(clone, &cloned));
  EXPECT_EQ(cloned, zlib_id(serialised(clone, 1, 0)));
  for (tav_cticket* t : {back, back, clone, a, b}) EXPECT_TRUE(tav_cticket_release(t));
}

TEST_F(TicketSer, IdFailuresAnswerFalseAndCacheNothing) {
  tav_cticket* t = full_ticket();
  ASSERT_NE(t, nullptr);
  uint32_t id = 0;
  EXPECT_FALSE(tav_cticket_get_id(t, nullptr));
  // The sink cannot be made.
  TMM_test_fail_nth(in.mem, 1);
  EXPECT_FALSE(tav_cticket_get_id(t, &id));
  TMM_test_fail_nth(in.mem, 0);
  EXPECT_NE(tkt::message(t->err).find("Failed in TIO_open_buffer"), std::string::npos);
  EXPECT_FALSE(t->id_valid);
  // The ticket cannot be written: a plug-in name the reader would refuse.
  const std::string long_name(5000, 'n');
  ASSERT_TRUE(
      tav_cticket_set_profile_plugins(t, 1, const_cast<char*>(long_name.c_str()), nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(tav_cticket_get_id(t, &id));
  EXPECT_NE(tkt::message(t->err).find("Failed in tav_cticket_test"), std::string::npos);
  EXPECT_FALSE(t->id_valid);
  ASSERT_TRUE(tav_cticket_set_profile_plugins(t, 1, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The ticket semaphore fails when the id is cached: the id is answered, not cached.
  TOS_test_script(in.os, TOS_TEST_WAIT, "", 1, TOS_SEM_RES_TIMEOUT, 0);
  ASSERT_TRUE(tav_cticket_get_id(t, &id));
  TOS_test_script_clear(in.os);
  EXPECT_FALSE(t->id_valid);
  EXPECT_NE(tkt::message(t->err).find("Could not access colour ticket"), std::string::npos);
  EXPECT_EQ(id, zlib_id(serialised(t, 1, 0)));
  EXPECT_TRUE(tav_cticket_release(t));
}

// A stream CSD whose reads make a change of the ticket while its id is being computed (the id
// takes no lock while it serialises): the id of what was written is answered, never cached.
struct ChangingStream {
  std::vector<uint8_t> bytes;
  TIO_stream* s = nullptr;
  TIO_read_fn read = nullptr;
  tav_cticket* ticket = nullptr;
  bool changed = false;
  static inline ChangingStream* self = nullptr;
  explicit ChangingStream(std::vector<uint8_t> b) : bytes(std::move(b)) {
    EXPECT_EQ(TIO_open_buffer(bytes.data(), bytes.size(), nullptr, &s), 0);
    read = s->ops->read;
    s->ops->read = &ChangingStream::read_and_change;
    self = this;
  }
  ~ChangingStream() { TIO_close(s); }
  static size_t read_and_change(void* buffer, size_t size, size_t count, void* handle) {
    if (self->ticket && !self->changed) {
      self->changed = true;
      EXPECT_TRUE(tav_cticket_set_input_device_rgb(self->ticket, 0));
    }
    return self->read(buffer, size, count, handle);
  }
};

TEST_F(TicketSer, AChangeWhileTheIdIsComputedIsNeverCached) {
  unsigned char* raw = nullptr;
  size_t size = 0;
  raw = tav_test_read_file(tav_test_fixture_path(TAV_FIXTURE_SRGB), &size);
  ASSERT_NE(raw, nullptr);
  ChangingStream stream(std::vector<uint8_t>(raw, raw + size));
  std::free(raw);
  tkt::TestCsd streamed;
  streamed.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
  streamed.d.csd_ProfileSize = uint32_t(size);
  streamed.p.cp_Stream = stream.s;
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(in.get(), streamed.get(), &in.err, &valid));
  ASSERT_TRUE(valid);
  tser::Csds c = csds();
  c.rgb = streamed.get();
  tav_cticket* t = tser::full_ticket(in.get(), in.mem, &in.err, c);
  ASSERT_NE(t, nullptr);
  stream.ticket = t;
  uint32_t first = 0;
  ASSERT_TRUE(tav_cticket_get_id(t, &first));
  ASSERT_TRUE(stream.changed);
  EXPECT_FALSE(t->id_valid);
  stream.ticket = nullptr;
  uint32_t second = 0;
  ASSERT_TRUE(tav_cticket_get_id(t, &second));
  EXPECT_EQ(second, zlib_id(serialised(t, 1, 0)));
  EXPECT_TRUE(t->id_valid);
  EXPECT_TRUE(tav_cticket_release(t));
}

}  // namespace
