// The serialisation tests' own pieces: the golden records that make_golden.py wrote from the
// record layout, the CSDs they hold built in memory by the same formulas, a sink that keeps
// every write, streams over bytes, and a field-by-field comparison of two CSDs written apart
// from the library.
#ifndef SERIALISE_FIXTURE_H
#define SERIALISE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tav-de/tav_de.h"
#include "tav/tav_csd.h"
#include "tuvo/tuvo.h"

namespace ser {

// A golden record of tests/serialise/golden (a missing file fails the test).
inline std::vector<uint8_t> golden(const std::string& name) {
  const std::string path = std::string(TAV_TEST_SOURCE_DIR) + "/tests/serialise/golden/" + name;
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    // Held as an int so that EOF stays distinct from a 0xFF byte; a char here could end the read
    // early or never end it.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  // An empty file fails the same way as a missing one. The failure is non-fatal, so the caller
  // still gets the empty vector and carries on with it.
  EXPECT_FALSE(bytes.empty()) << "missing golden record " << path;
  return bytes;
}

// A write-only stream that keeps the bytes and the size of every write.
class Sink {
 public:
  // The stream is given this object's address as its user pointer, and take() casts it back, so a
  // Sink has to stay where it was built for as long as the stream is open.
  Sink() { EXPECT_EQ(TIO_open_sink(&Sink::take, this, nullptr, &s_), 0); }
  ~Sink() { TIO_close(s_); }
  // A copy would hold the same stream, which would still write into the first object and be closed
  // twice.
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  TIO_stream* stream() { return s_; }
  std::vector<uint8_t> bytes;
  // One entry per call of take(), in order, so the sizes add up to bytes.size().
  std::vector<size_t> writes;
  // Called after each write (e.g. to change a file between two reads of it).
  std::function<void()> after_write;

 private:
  // Appends the block, notes its size and returns n, which reports the whole block as taken.
  static size_t take(void* user, const void* p, size_t n) {
    auto* self = static_cast<Sink*>(user);
    self->bytes.insert(self->bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    self->writes.push_back(n);
    // Runs last, so the hook already sees this write in both vectors.
    if (self->after_write) self->after_write();
    return n;
  }
  TIO_stream* s_ = nullptr;
};

// A seekable stream that reads `bytes` (kept alive by the caller), with its own record.
struct Source {
  TIO_stream* s = nullptr;
  // A length below the size of the vector opens only that many leading bytes, which gives a
  // truncated record: 40 of 100 bytes, say. The default SIZE_MAX is never below the size, so it
  // opens the whole vector.
  explicit Source(std::vector<uint8_t>& bytes, size_t length = SIZE_MAX) {
    EXPECT_EQ(TIO_open_buffer(bytes.data(), length < bytes.size() ? length : bytes.size(), nullptr, &s), 0);
  }
  ~Source() { TIO_close(s); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  int64_t position() const { return TIO_tell(s); }
};

// A CSD on the test's storage, with what hangs from it.
struct Built {
  // The members below own the storage that p points into, and d{} and p{} start at zero, so
  // whatever a builder leaves alone reads as absent.
  Csd d{};
  CsdPointer p{};
  std::vector<std::string> names;
  std::string path, secondary;
  std::vector<uint8_t> profile;
  tav_cielut_header header{};
  std::array<std::vector<float>, 10> curves;
  std::vector<uint8_t> grid;
  tav_cielut_data cie{};
  tav_csd_grid_table table{};
  std::unique_ptr<Built> alternate;

  Built() { p.cp_Csd = &d; }
  // p holds addresses of this object's own members; a copy's pointers would still aim at the
  // original. The builders therefore pass Built around by unique_ptr, which keeps the address
  // fixed.
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  CsdPointer* csd() { return &p; }

  void set_names(std::initializer_list<const char*> list) {
    // All the strings are in place before any pointer is taken: a short string can keep its
    // characters inside the string object, so a vector that grew later would leave the earlier
    // pointers dangling. The list must fit in cp_ChannelNames, which is filled without a bounds
    // check.
    names.assign(list.begin(), list.end());
    d.csd_NumNamedChans = uint8_t(names.size());
    for (size_t i = 0; i < names.size(); ++i) p.cp_ChannelNames[i] = names[i].data();
  }
  // Takes ownership and returns the alternate, not this object, so a chained assignment changes
  // the alternate.
  Built& set_alternate(std::unique_ptr<Built> alt) {
    alternate = std::move(alt);
    d.csd_HasAlternate = 1;
    p.cp_Alternate = alternate->csd();
    return *alternate;
  }
};

inline const float kD50[3] = {0.9642f, 1.0f, 0.8249f};

// The formulas of make_golden.py.
inline uint8_t grid_byte(size_t i) { return uint8_t((7 * i + 3) % 256); }
// The division is done in double and rounded to float once. Table t is table 0 shifted by t
// entries: entry 3 of table 2 is 5/300, the same as entry 5 of table 0.
inline float curve_value(size_t j, int table) { return float(double(j + table) / 300.0); }
// The size comes first, in four big-endian bytes, then a pattern that starts 1, 6, 11. For 132 the
// first four bytes are 0, 0, 0, 132. The size must be at least 4, as those bytes are written
// unconditionally.
inline std::vector<uint8_t> profile_bytes(uint32_t size) {
  std::vector<uint8_t> b(size);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(size >> (24 - 8 * i));
  for (uint32_t i = 0; i + 4 < size; ++i) b[4 + i] = uint8_t((5 * i + 1) % 256);
  return b;
}
// The curves a CIE LUT family carries, by table number, in the order they travel.
inline const std::vector<int>& family_curves(uint32_t family) {
  // Indexed by the family's number. Tables 0 to 2 go to curve_a, 3 to 5 to curve_b and 6 to 9 to
  // curve_c, so family 1 has one A curve and three B curves.
  static const std::vector<int> kCurves[6] = {
      {0, 1, 2, 3, 4, 5}, {0, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2}, {0}};
  // Numbers above 5 share the last entry, which has table 0 alone.
  return kCurves[family < 6 ? family : 5];
}

// The defaults give a* and b* the range -128 to 127; a caller that wants a narrower one passes all
// four limits up to the last it changes.
inline std::unique_ptr<Built> analytical(int32_t type, const float white[3], const float black[3], float a_min = -128,
                                         float a_max = 127, float b_min = -128, float b_max = 127) {
  auto b = std::make_unique<Built>();
  b->d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
  b->d.csd_NumBaseChans = 3;
  b->d.csd_AnalyticalCs =
      tav_an_cs{type, {white[0], white[1], white[2]}, {black[0], black[1], black[2]}, a_min, a_max, b_min, b_max};
  return b;
}

// A CIE LUT set as make_golden.py writes it: k, the family's curves by the formula, matrix A
// an sRGB-like matrix, matrix B unity, grid bytes by the formula.
inline std::unique_ptr<Built> cie(uint32_t family, uint32_t k, std::array<uint8_t, 4> points) {
  // The base channel count and the intent are left at zero here; golden_csd() sets them for each
  // record.
  auto b = std::make_unique<Built>();
  b->d.csd_Type = TAV_CSD_TYPE_CIELUTS;
  b->d.csd_CieLutsFamily = family;
  tav_cielut_header& h = b->header;
  h.k = k;
  std::memcpy(h.white, kD50, sizeof h.white);
  const float black[3] = {0.001f, 0.002f, 0.003f};
  std::memcpy(h.black, black, sizeof black);
  const float a[9] = {0.4361f, 0.2225f, 0.0139f, 0.3851f, 0.7169f, 0.0971f, 0.1431f, 0.0606f, 0.7141f};
  std::memcpy(h.matrix_a, a, sizeof a);
  // i % 4 == 0 picks elements 0, 4 and 8, the diagonal of the 3 by 3 matrix.
  for (int i = 0; i < 9; ++i) h.matrix_b[i] = float(i % 4 == 0);
  std::memcpy(h.grid_points, points.data(), 4);
  for (int i = 0; i < 8; ++i) h.grid_ranges[i] = float(i % 2);
  b->cie.header = &h;
  for (int t : family_curves(family)) {
    // Each curve has 2^k entries: 256 for k = 8, 4 for k = 2. The vector gets its final size
    // before its data pointer is stored, and tables outside the family keep null pointers, which
    // expect_carried() checks.
    b->curves[t].resize(size_t(1) << k);
    for (size_t j = 0; j < b->curves[t].size(); ++j) b->curves[t][j] = curve_value(j, t);
    float* data = b->curves[t].data();
    if (t < 3)
      b->cie.curve_a[t] = data;
    else if (t < 6)
      b->cie.curve_b[t - 3] = data;
    else
      b->cie.curve_c[t - 6] = data;
  }
  if (family == 2 || family == 3) {
    // Three bytes for each grid node. Family 2 multiplies the first three point counts and ignores
    // the fourth; family 3 uses all four, so points 3, 2, 2, 3 give 3 * 36 = 108 bytes.
    size_t n = 3;
    for (int i = 0; i < (family == 2 ? 3 : 4); ++i) n *= points[i];
    b->grid.resize(n);
    for (size_t i = 0; i < n; ++i) b->grid[i] = grid_byte(i);
    b->cie.grid = b->grid.data();
  }
  b->p.Icp_CieLutsPointer = &b->cie;
  return b;
}

// The CSDs of the golden records, by file name.
inline std::unique_ptr<Built> golden_csd(const std::string& name) {
  // Stays null for a name that no branch matches; the check at the end then fails without stopping
  // the test, and the caller receives the null pointer.
  std::unique_ptr<Built> b;
  if (name == "input_family.bin") {
    b = std::make_unique<Built>();
    b->d.csd_Type = TAV_CSD_TYPE_INPUT_FAMILY;
    b->d.csd_InputFamily = TAV_CSD_FAMILY_RGB;
    b->d.csd_DefaultIntent = 2;
    b->d.use_illum = 1;
  } else if (name == "analytical.bin") {
    const float black[3] = {0.0034f, 0.0035f, 0.0029f};
    b = analytical(TAV_AN_CS_LAB, kD50, black);
    b->d.csd_DefaultIntent = 1;
  } else if (name == "cie_matrix2.bin") {
    b = cie(TAV_CIELUTS_MATRIX2, 8, {0, 0, 0, 0});
    b->d.csd_NumBaseChans = 3;
  } else if (name == "cie_grid4.bin") {
    b = cie(TAV_CIELUTS_GRID4, 2, {3, 2, 2, 3});
    b->d.csd_NumBaseChans = 4;
    b->d.csd_DefaultIntent = 3;
    b->d.use_illum = 1;
  } else if (name == "grid.bin") {
    b = std::make_unique<Built>();
    b->d.csd_Type = TAV_CSD_TYPE_RESERVED;
    b->d.csd_NumBaseChans = 3;
    // 17 points on each of three axes with three one-byte samples a node, 14739 bytes; the table
    // below must describe the same shape, since expect_carried() works out the length from it.
    b->grid.resize(17 * 17 * 17 * 3);
    for (size_t i = 0; i < b->grid.size(); ++i) b->grid[i] = grid_byte(i);
    b->table = tav_csd_grid_table{3, 17, 8, b->grid.data()};
    b->p.cp_GridTable = &b->table;
  } else if (name == "file_alternate.bin") {
    b = std::make_unique<Built>();
    b->d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    b->d.csd_NumBaseChans = 4;
    b->d.csd_DefaultIntent = 3;
    b->d.use_illum = 1;
    b->set_names({"Cyan", "Orange"});
    // The strings are stored in the Built before their data pointers are taken, so the pointers
    // last as long as the CSD does.
    b->path = "/profiles/printer.icc";
    b->secondary = "/profiles/printer-proof.icc";
    b->p.cp_ProfileName = b->path.data();
    b->d.csd_HasSecondary = 1;
    b->p.cp_SecondaryProfileName = b->secondary.data();
    const float white[3] = {0.9505f, 1.0f, 1.089f}, black[3] = {0, 0, 0};
    // The intent set at the end of this line belongs to the alternate, since set_alternate()
    // returns it; the outer CSD keeps intent 3.
    b->set_alternate(analytical(TAV_AN_CS_SRGB, white, black, -100, 100, -90, 95)).d.csd_DefaultIntent = 2;
  } else if (name == "buffer.bin") {
    b = std::make_unique<Built>();
    b->d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    b->d.csd_NumBaseChans = 3;
    b->d.csd_Link = 1;
    b->set_names({"Spot"});
    b->profile = profile_bytes(132);
    // Must match the length of the profile vector, because the comparison reads this many bytes
    // from it.
    b->d.csd_ProfileSize = 132;
    b->p.cp_ProfileBuffer = b->profile.data();
  } else if (name == "gray.bin") {  // the first record of gray_device.bin
    b = cie(TAV_CIELUTS_GRAY, 3, {0, 0, 0, 0});
    b->d.csd_NumBaseChans = 1;
  } else if (name == "device.bin") {  // the second
    b = std::make_unique<Built>();
    b->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
    b->d.csd_TncFormat = TAV_CSD_TNC_CMYK;
    b->d.csd_NumBaseChans = 4;
    b->d.csd_DefaultIntent = 1;
    b->d.use_illum = 1;
  }
  EXPECT_NE(b, nullptr) << name;
  return b;
}

// The golden records of one CSD each.
inline const char* const kSingleRecords[] = {"input_family.bin", "analytical.bin", "cie_matrix2.bin",
                                             "cie_grid4.bin",    "grid.bin",       "file_alternate.bin",
                                             "buffer.bin"};

// Two null pointers match, but null and an empty string do not.
inline bool same_string(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

// Whether `got` carries everything the record carries of `want`, field by field (the
// format word, numeric id and cached profile id are not part of the record; a buffer
// record's secondary flag reads back clear).
inline void expect_carried(const CsdPointer* want, const CsdPointer* got) {
  // A failed ASSERT returns from this function only, not from the test that called it; it is used
  // where going on would dereference null or compare with a wrong size.
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got->cp_Csd, nullptr);
  const Csd& w = *want->cp_Csd;
  const Csd& g = *got->cp_Csd;
  // A profile given as a stream is expected back as a buffer, so the type is mapped first and the
  // rest of the function switches on the mapped one.
  const uint32_t type = w.csd_Type == TAV_CSD_TYPE_PROFILE_STREAM ? TAV_CSD_TYPE_PROFILE_BUFFER : w.csd_Type;
  EXPECT_EQ(g.csd_Type, type);
  EXPECT_EQ(g.csd_NumBaseChans, w.csd_NumBaseChans);
  EXPECT_EQ(g.csd_NumNamedChans, w.csd_NumNamedChans);
  EXPECT_EQ(g.csd_HasSecondary, type == TAV_CSD_TYPE_PROFILE_BUFFER ? 0 : w.csd_HasSecondary);
  EXPECT_EQ(g.csd_HasAlternate, w.csd_HasAlternate);
  EXPECT_EQ(g.csd_DefaultIntent, w.csd_DefaultIntent);
  EXPECT_EQ(g.use_illum, w.use_illum);
  EXPECT_EQ(g.csd_Link, w.csd_Link);
  if (type != TAV_CSD_TYPE_INPUT_FAMILY) {
    // Bounded by the array as well as the count, so a CSD whose count is too large does not send
    // the comparison past the names.
    for (int i = 0; i < w.csd_NumNamedChans && i < TAV_CSD_MAX_NAMED_CHANS; ++i)
      EXPECT_TRUE(same_string(want->cp_ChannelNames[i], got->cp_ChannelNames[i])) << "name " << i;
  }
  switch (type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      EXPECT_TRUE(same_string(want->cp_ProfileName, got->cp_ProfileName));
      if (w.csd_HasSecondary) {
        EXPECT_TRUE(same_string(want->cp_SecondaryProfileName, got->cp_SecondaryProfileName));
      }
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      ASSERT_EQ(g.csd_ProfileSize, w.csd_ProfileSize);
      // With no buffer in the original there are no bytes to compare with, and only the size is
      // checked.
      if (want->cp_ProfileBuffer) {
        ASSERT_NE(got->cp_ProfileBuffer, nullptr);
        EXPECT_EQ(std::memcmp(got->cp_ProfileBuffer, want->cp_ProfileBuffer, w.csd_ProfileSize), 0);
      }
      break;
    case TAV_CSD_TYPE_ANALYTICAL:
      // Compared as bytes, so the floats must come back bit for bit, with no tolerance.
      EXPECT_EQ(std::memcmp(&g.csd_AnalyticalCs, &w.csd_AnalyticalCs, sizeof(tav_an_cs)), 0);
      break;
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      EXPECT_EQ(g.csd_TncFormat, w.csd_TncFormat);
      break;
    case TAV_CSD_TYPE_INPUT_FAMILY:
      EXPECT_EQ(g.csd_InputFamily, w.csd_InputFamily);
      break;
    case TAV_CSD_TYPE_CIELUTS: {
      ASSERT_EQ(g.csd_CieLutsFamily, w.csd_CieLutsFamily);
      const tav_cielut_data* a = want->Icp_CieLutsPointer;
      const tav_cielut_data* b = got->Icp_CieLutsPointer;
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(std::memcmp(a->header, b->header, sizeof(tav_cielut_header)), 0);
      // Bytes in one curve, 2^k floats: 1024 for k = 8 with four-byte floats.
      const size_t curve = (size_t(1) << a->header->k) * sizeof(float);
      // Both lists follow the table numbers of family_curves(), so the number in a failure message
      // names the same table there.
      const float* const wa[10] = {a->curve_a[0], a->curve_a[1], a->curve_a[2], a->curve_b[0], a->curve_b[1],
                                   a->curve_b[2], a->curve_c[0], a->curve_c[1], a->curve_c[2], a->curve_c[3]};
      const float* const ga[10] = {b->curve_a[0], b->curve_a[1], b->curve_a[2], b->curve_b[0], b->curve_b[1],
                                   b->curve_b[2], b->curve_c[0], b->curve_c[1], b->curve_c[2], b->curve_c[3]};
      for (int t = 0; t < 10; ++t) {
        // Presence must agree both ways: a curve that was lost fails, and so does one that the
        // original did not have.
        EXPECT_EQ(ga[t] != nullptr, wa[t] != nullptr) << "curve " << t;
        if (wa[t] && ga[t]) {
          EXPECT_EQ(std::memcmp(wa[t], ga[t], curve), 0) << "curve " << t;
        }
      }
      // Stays 0 for families without a grid, and the check below then requires the read CSD's grid
      // pointer to be null.
      size_t grid = 0;
      if (g.csd_CieLutsFamily == 2 || g.csd_CieLutsFamily == 3) {
        grid = 3;
        for (int i = 0; i < (g.csd_CieLutsFamily == 2 ? 3 : 4); ++i) grid *= a->header->grid_points[i];
      }
      EXPECT_EQ(b->grid != nullptr, grid != 0);
      if (grid && b->grid) {
        EXPECT_EQ(std::memcmp(a->grid, b->grid, grid), 0);
      }
      break;
    }
    case TAV_CSD_TYPE_RESERVED: {
      const tav_csd_grid_table* a = want->cp_GridTable;
      const tav_csd_grid_table* b = got->cp_GridTable;
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->dimensions, a->dimensions);
      EXPECT_EQ(b->points, a->points);
      EXPECT_EQ(b->sample_bits, a->sample_bits);
      // Channels times bytes per sample, then times the points once per dimension: 3 * 1 * 17 * 17
      // * 17 = 14739 for grid.bin.
      size_t n = size_t(w.csd_NumBaseChans) * (a->sample_bits / 8);
      for (int i = 0; i < a->dimensions; ++i) n *= a->points;
      EXPECT_EQ(std::memcmp(a->samples, b->samples, n), 0);
      break;
    }
    default:
      break;
  }
  // The alternate goes through the same comparison, including any alternate of its own. For an
  // input family only the flag is compared, as with the names.
  if (type != TAV_CSD_TYPE_INPUT_FAMILY && w.csd_HasAlternate) {
    ASSERT_NE(got->cp_Alternate, nullptr);
    expect_carried(want->cp_Alternate, got->cp_Alternate);
  }
}

}  // namespace ser

#endif
