// Serialised CSD records and CIE LUT data against golden records written from the layout by
// make_golden.py: the writer writes exactly those bytes, both readers read them back, and
// the readers refuse hostile records, every truncation and failed allocation without leaving
// a block behind or touching the caller's record; the writer refuses what they refuse.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "driver_stream.h"
#include "serialise_fixture.h"
#include "ticket_fixture.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"

using ser::Built;
using ser::golden;
using ser::golden_csd;
using ser::Sink;
using ser::Source;
using tkt::Instance;

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

std::vector<uint8_t> written(Instance& in, CsdPointer* csd, uint8_t embed = 0) {
  Sink sink;
  EXPECT_TRUE(tav_serialise_csd(in.get(), csd, sink.stream(), embed)) << TER_error_message(&in.err);
  return sink.bytes;
}

// The public reader's memory, counted apart from the instance's.
struct Caller {
  TMM_context* mem = TMM_test_context_create();
  ~Caller() {
    EXPECT_EQ(TMM_test_bad_frees(mem), 0u);
    TMM_test_context_destroy(mem);
  }
  Caller() = default;
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  int64_t live() const { return TMM_test_live_blocks(mem); }
  void free(CsdPointer* c, uint32_t keep = 0) { tav_deserialise_free_csd(c, mem, keep); }
};

// Reads one record with each reader and checks the failure contract: false leaves the out
// pointer as it was and every block given back.  Answers what the reader answered; a CSD
// read is freed before returning unless the caller takes it.
struct Reads {
  bool pub = false, ticket = false;
};
Reads read_both(Instance& in, Caller& caller, std::vector<uint8_t>& bytes, size_t length = SIZE_MAX,
                CsdPointer** keep_public = nullptr) {
  Reads r;
  const int64_t before = in.live();
  {
    Source src(bytes, length);
    CsdPointer* out = nullptr;
    r.pub = tav_csd_deserialise(in.get(), &out, src.s, caller.mem);
    if (!r.pub) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(caller.live(), 0);
    } else if (keep_public) {
      *keep_public = out;
    } else {
      caller.free(out);
      EXPECT_EQ(caller.live(), 0);
    }
  }
  {
    Source src(bytes, length);
    CsdPointer* out = nullptr;
    r.ticket = tav_csd_deserialise_for_cticket(in.get(), &out, src.s, in.alloc());
    if (!r.ticket) {
      EXPECT_EQ(out, nullptr);
    }
    tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
  }
  EXPECT_EQ(in.live(), before);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  return r;
}

// ---------------------------------------------------------------------------------------
// The golden records.

TEST(CsdRecord, WritesTheGoldenRecordsByteForByte) {
  Instance in;
  for (const char* name : ser::kSingleRecords) {
    SCOPED_TRACE(name);
    auto b = golden_csd(name);
    EXPECT_EQ(written(in, b->csd()), golden(name));
  }
  // Two records one after the other in one stream.
  auto gray = golden_csd("gray.bin"), device = golden_csd("device.bin");
  Sink sink;
  ASSERT_TRUE(tav_serialise_csd(in.get(), gray->csd(), sink.stream(), 0));
  ASSERT_TRUE(tav_serialise_csd(in.get(), device->csd(), sink.stream(), 1));
  EXPECT_EQ(sink.bytes, golden("gray_device.bin"));

  // The sizes the layout gives: an input family 38 bytes, an analytical space with the whole
  // Lab range 70, a family-0 set of k = 8 a body of 6,284 bytes (after the 16 head bytes,
  // before blocks 71, 74 and the end mark), a 17^3 byte grid of 3 channels a block of 14,742.
  EXPECT_EQ(golden("input_family.bin").size(), 38u);
  EXPECT_EQ(golden("analytical.bin").size(), 70u);
  EXPECT_EQ(golden("cie_matrix2.bin").size(), 16u + 6284u + 22u);
  const std::vector<uint8_t> grid = golden("grid.bin");
  ASSERT_GE(grid.size(), 38u);
  EXPECT_EQ(get32(grid, 30), 80u);
  EXPECT_EQ(get32(grid, 34), 14742u);
  EXPECT_EQ(in.live(), 0);
}

TEST(CsdRecord, ReadsTheGoldenRecordsBackAsTheyWereBuilt) {
  Instance in;
  Caller caller;
  for (const char* name : ser::kSingleRecords) {
    SCOPED_TRACE(name);
    auto want = golden_csd(name);
    std::vector<uint8_t> bytes = golden(name);
    for (const bool forward_only : {false, true}) {
      // A driver's forward-only stream that delivers a few bytes a read: no seek is needed.
      tav_test::DriverStream s(bytes, forward_only);
      if (forward_only) s.set_chunk(7);
      CsdPointer* got = nullptr;
      ASSERT_TRUE(tav_csd_deserialise(in.get(), &got, s.stream(), caller.mem)) << TER_error_message(&in.err);
      EXPECT_EQ(s.position(), bytes.size());
      ser::expect_carried(want->csd(), got);
      EXPECT_EQ(got->cp_Format, TAV_CSD_FORMAT_SET);
      if (got->cp_Alternate) {
        EXPECT_EQ(got->cp_Alternate->cp_Format, TAV_CSD_FORMAT_SET);
      }
      // The caller's CSD: tav_csd_destroy leaves it alone, and it is written back as it was read.
      const int64_t held = caller.live();
      tav_csd_destroy(in.get(), in.alloc(), &in.err, got);
      EXPECT_EQ(caller.live(), held);
      EXPECT_EQ(written(in, got), bytes);
      caller.free(got);
      EXPECT_EQ(caller.live(), 0);
    }
  }
  EXPECT_EQ(in.live(), 0);
}

TEST(CsdRecord, UnknownBlocksAreSkippedByTheirLength) {
  Instance in;
  Caller caller;
  std::vector<uint8_t> bytes = golden("gray_device_unknown.bin");
  auto gray = golden_csd("gray.bin"), device = golden_csd("device.bin");
  Source src(bytes);
  CsdPointer *a = nullptr, *b = nullptr;
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &a, src.s, caller.mem)) << TER_error_message(&in.err);
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &b, src.s, caller.mem)) << TER_error_message(&in.err);
  EXPECT_EQ(src.position(), int64_t(bytes.size()));
  ser::expect_carried(gray->csd(), a);
  ser::expect_carried(device->csd(), b);
  Sink sink;
  ASSERT_TRUE(tav_serialise_csd(in.get(), a, sink.stream(), 0));
  ASSERT_TRUE(tav_serialise_csd(in.get(), b, sink.stream(), 0));
  EXPECT_EQ(sink.bytes, golden("gray_device.bin"));
  caller.free(a);
  caller.free(b);
  EXPECT_EQ(caller.live(), 0);
}

TEST(CsdRecord, TicketReaderBuildsLibraryOwnedValidatedCsds) {
  Instance in;
  for (const char* name : {"analytical.bin", "cie_matrix2.bin", "cie_grid4.bin", "input_family.bin"}) {
    SCOPED_TRACE(name);
    auto want = golden_csd(name);
    std::vector<uint8_t> bytes = golden(name);
    Source src(bytes);
    CsdPointer* got = nullptr;
    ASSERT_TRUE(tav_csd_deserialise_for_cticket(in.get(), &got, src.s, in.alloc())) << TER_error_message(&in.err);
    ser::expect_carried(want->csd(), got);
    const uint32_t f = got->cp_Format;
    EXPECT_TRUE(f & TAV_CSD_LIBRARY_OWNED);
    EXPECT_TRUE((f & TAV_CSD_FORMAT_SET) && (f & TAV_CSD_VALIDATED)) << std::hex << f;
    // As a copy is laid out: the record and its descriptor in one block.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(got->cp_Csd), reinterpret_cast<unsigned char*>(got) + sizeof *got);
    EXPECT_TRUE(TMM_test_owns(in.mem, got));
    tav_csd_destroy(in.get(), in.alloc(), &in.err, got);
    EXPECT_EQ(in.live(), 0);
  }
  // What validation refuses is not handed out: the reserved type is never valid, and a file
  // CSD whose profile is not there with an incompatible alternate.
  for (const char* name : {"grid.bin", "file_alternate.bin"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = golden(name);
    Source src(bytes);
    CsdPointer* got = nullptr;
    EXPECT_FALSE(tav_csd_deserialise_for_cticket(in.get(), &got, src.s, in.alloc()));
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(std::string(TER_error_message(&in.err)).find("the CSD read is invalid"), std::string::npos)
        << TER_error_message(&in.err);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(CsdRecord, AnAlternateIsValidatedWithItsPrimary) {
  Instance in;
  const float black[3] = {0, 0, 0};
  // A valid primary is not refused for an alternate that is not valid where it is read.
  auto lab = ser::analytical(TAV_AN_CS_LAB, ser::kD50, black);
  auto missing = std::make_unique<Built>();
  missing->d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  missing->path = "/nonexistent/alternate.icc";
  missing->p.cp_ProfileName = missing->path.data();
  lab->set_alternate(std::move(missing));
  // An invalid primary (a device format out of range) whose alternate is valid and compatible
  // reads back as using its alternate.
  auto device = std::make_unique<Built>();
  device->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  device->d.csd_TncFormat = 9;
  device->d.csd_NumBaseChans = 3;
  device->set_alternate(ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black));
  const struct {
    Built* csd;
    bool use_alternate;
  } cases[] = {{lab.get(), false}, {device.get(), true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = written(in, c.csd->csd());
    Source src(bytes);
    CsdPointer* got = nullptr;
    ASSERT_TRUE(tav_csd_deserialise_for_cticket(in.get(), &got, src.s, in.alloc())) << TER_error_message(&in.err);
    EXPECT_EQ(bool(got->cp_Format & TAV_CSD_USE_ALTERNATE), c.use_alternate);
    ASSERT_NE(got->cp_Alternate, nullptr);
    EXPECT_TRUE(got->cp_Alternate->cp_Format & TAV_CSD_LIBRARY_OWNED);
    EXPECT_TRUE(got->cp_Alternate->cp_Format & TAV_CSD_FORMAT_SET);
    tav_csd_destroy(in.get(), in.alloc(), &in.err, got);
    EXPECT_EQ(in.live(), 0);
  }
}

TEST(CsdRecord, PublicReaderFillsTheCallersRecordAndItsHangingAlternate) {
  Instance in;
  Caller caller;
  std::vector<uint8_t> bytes = golden("file_alternate.bin");
  auto want = golden_csd("file_alternate.bin");

  CsdPointer mine{}, hanging{};
  mine.cp_Id = 99;
  mine.cp_Alternate = &hanging;
  CsdPointer* p = &mine;
  {
    // A failure anywhere, the alternate included, leaves both records as they were.
    const CsdPointer mine_before = mine, hanging_before = hanging;
    for (size_t cut : {size_t(12), size_t(100), bytes.size() - 1}) {
      Source src(bytes, cut);
      EXPECT_FALSE(tav_csd_deserialise(in.get(), &p, src.s, caller.mem));
      EXPECT_EQ(p, &mine);
      EXPECT_EQ(std::memcmp(&mine, &mine_before, sizeof mine), 0);
      EXPECT_EQ(std::memcmp(&hanging, &hanging_before, sizeof hanging), 0);
      EXPECT_EQ(caller.live(), 0);
    }
  }
  Source src(bytes);
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &p, src.s, caller.mem)) << TER_error_message(&in.err);
  EXPECT_EQ(p, &mine);
  EXPECT_EQ(mine.cp_Alternate, &hanging);
  EXPECT_EQ(mine.cp_Id, 0u);  // not part of the record
  ser::expect_carried(want->csd(), &mine);
  caller.free(&mine, TAV_CSD_FREE_KEEP_RECORD | TAV_CSD_FREE_KEEP_ALTERNATE_RECORD);
  EXPECT_EQ(caller.live(), 0);

  // Without a hanging record the alternate gets a block of its own.
  CsdPointer alone{};
  p = &alone;
  Source again(bytes);
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &p, again.s, caller.mem));
  ASSERT_NE(alone.cp_Alternate, nullptr);
  EXPECT_TRUE(TMM_test_owns(caller.mem, alone.cp_Alternate));
  caller.free(&alone, TAV_CSD_FREE_KEEP_RECORD);
  EXPECT_EQ(caller.live(), 0);
}

// ---------------------------------------------------------------------------------------
// Hostile records.

struct Hostile {
  const char* what;
  std::function<std::vector<uint8_t>()> bytes;
  const char* reason;  // NULL: the record is read
};

std::vector<uint8_t> with_byte(const char* name, size_t at, uint8_t v) {
  std::vector<uint8_t> b = golden(name);
  b[at] = v;
  return b;
}
std::vector<uint8_t> with_word(const char* name, size_t at, uint32_t v) {
  std::vector<uint8_t> b = golden(name);
  put32(b, at, v);
  return b;
}
// The record of an input family followed by a block inserted before its end mark.
std::vector<uint8_t> input_family_with_block(uint32_t tag, std::vector<uint8_t> data, uint32_t length) {
  std::vector<uint8_t> b = golden("input_family.bin");
  b.resize(b.size() - 4);
  append32(b, tag);
  append32(b, length);
  b.insert(b.end(), data.begin(), data.end());
  append32(b, 0);
  return b;
}

// Offsets in the golden records: the CIE header follows the 16 head bytes; the grid block's
// length is at 34 and its dims, points and bits at 38; the file record's alternate begins
// after its 12 head bytes, two names, two paths and its blocks.
constexpr size_t kCie = 16;
constexpr size_t kAlternate = 12 + 5 + 7 + 22 + 28 + 22;

TEST(CsdRecord, ReadersRefuseHostileRecords) {
  const Hostile cases[] = {
      {"type 1 (never written)", [] { return with_word("input_family.bin", 0, 1); }, "record type"},
      {"type 9", [] { return with_word("input_family.bin", 0, 9); }, "record type"},
      {"9 named channels", [] { return with_byte("buffer.bin", 5, 9); }, "more than 8 named channels"},
      {"type 8 with 200 named channels", [] { return with_byte("input_family.bin", 5, 200); }, nullptr},
      {"a profile of 127 bytes", [] { return with_word("buffer.bin", 12, 127); }, "profile size"},
      {"a profile of 256 MiB and a byte", [] { return with_word("buffer.bin", 12, (256u << 20) + 1); }, "profile size"},
      {"a profile of 4 GiB", [] { return with_word("buffer.bin", 12, 0xFFFFFFFFu); }, "profile size"},
      {"a profile beyond the stream", [] { return with_word("buffer.bin", 12, 1000); }, "beyond the stream"},
      {"an alternate with an alternate", [] { return with_byte("file_alternate.bin", kAlternate + 7, 1); },
       "alternate of its own"},
      {"an unterminated name",
       [] {
         std::vector<uint8_t> b = golden("file_alternate.bin");
         b.resize(12);
         b.insert(b.end(), 3000, 'x');
         return b;
       },
       "2048 characters"},
      {"block 71 of 2 bytes", [] { return with_word("input_family.bin", 20, 2); }, "wrong length"},
      {"block 74 of no bytes", [] { return with_word("input_family.bin", 29, 0); }, "wrong length"},
      {"a black point block of 16 bytes", [] { return with_word("analytical.bin", 50, 16); }, "wrong length"},
      {"an unknown block of 70,000 bytes",
       [] { return input_family_with_block(4242, std::vector<uint8_t>(70000, 7), 70000); }, nullptr},
      {"an unknown block longer than the stream",
       [] {
         return input_family_with_block(4242, {1, 2, 3}, 0xFFFFFFF0u);
       },
       "ends inside"},
      {"a grid block one byte too long", [] { return with_word("grid.bin", 34, 14743); }, "grid block"},
      {"a grid block shorter than its header", [] { return with_word("grid.bin", 34, 2); }, "shorter"},
      {"12-bit grid samples", [] { return with_byte("grid.bin", 40, 12); }, "grid block"},
      {"a grid of 255^8 nodes",
       [] {
         std::vector<uint8_t> b = with_byte("grid.bin", 38, 8);
         b[39] = 255;
         return b;
       },
       "grid block"},
      {"two grid blocks",
       [] {
         std::vector<uint8_t> b = golden("grid.bin");
         b.resize(b.size() - 4);
         append32(b, 80);
         append32(b, 6);
         b.insert(b.end(), {1, 1, 8, 9, 9, 9});
         append32(b, 0);
         return b;
       },
       "two grid blocks"},
      {"a grid block on a type without a grid",
       [] {
         return input_family_with_block(80, {3, 17, 8}, 3);
       },
       nullptr},
      {"CIE family 6", [] { return with_word("cie_matrix2.bin", 12, 6); }, "family"},
      {"CIE curves of 2^0 values", [] { return with_word("cie_matrix2.bin", kCie, 0); }, "CIE LUT header"},
      {"CIE curves of 2^17 values", [] { return with_word("cie_matrix2.bin", kCie, 17); }, "CIE LUT header"},
      {"CIE curves of 2^31 values", [] { return with_word("cie_matrix2.bin", kCie, 31); }, "CIE LUT header"},
      {"a CIE grid input without points", [] { return with_byte("cie_grid4.bin", kCie + 101, 0); }, "CIE LUT header"},
      {"a CIE grid of 255^4 nodes",
       [] {
         std::vector<uint8_t> b = golden("cie_grid4.bin");
         for (int i = 0; i < 4; ++i) b[kCie + 100 + i] = 255;
         return b;
       },
       "CIE LUT header"},
      {"an end mark cut short",
       [] {
         std::vector<uint8_t> b = golden("analytical.bin");
         b.resize(b.size() - 2);
         return b;
       },
       "ends inside"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    Instance in;
    Caller caller;
    std::vector<uint8_t> bytes = c.bytes();
    TER_error_clear(&in.err);
    const uint64_t attempts = TMM_test_attempts(caller.mem);
    const Reads r = read_both(in, caller, bytes);
    EXPECT_EQ(r.pub, c.reason == nullptr);
    if (c.reason) {
      EXPECT_FALSE(r.ticket);
      EXPECT_NE(std::string(TER_error_message(&in.err)).find(c.reason), std::string::npos)
          << TER_error_message(&in.err);
      // A refused count costs no more than the record's small blocks.
      EXPECT_LT(TMM_test_attempts(caller.mem) - attempts, 16u);
    }
  }
}

TEST(CsdRecord, EightNamedChannelsAndNamesOf2047CharactersAreRead) {
  Instance in;
  Caller caller;
  auto b = std::make_unique<Built>();
  b->d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
  const std::string longest(2047, 'n');
  b->set_names({"1", "2", "3", "4", "5", "6", "7", longest.c_str()});
  std::vector<uint8_t> bytes = written(in, b->csd());
  const Reads r = read_both(in, caller, bytes);
  EXPECT_TRUE(r.pub);
  EXPECT_TRUE(r.ticket) << TER_error_message(&in.err);
  Source src(bytes);
  CsdPointer* got = nullptr;
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &got, src.s, caller.mem));
  ser::expect_carried(b->csd(), got);
  caller.free(got);
}

TEST(CsdRecord, SixteenBitGridSamplesTravelLittleEndian) {
  Instance in;
  Caller caller;
  // 3^2 nodes of 2 channels at 16 bits: 36 sample bytes after the block's 3 header bytes.
  auto b = golden_csd("grid.bin");
  b->d.csd_NumBaseChans = 2;
  std::vector<uint16_t> samples(18);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(0x0102 * (i + 1));
  b->table = tav_csd_grid_table{2, 3, 16, samples.data()};
  std::vector<uint8_t> bytes = written(in, b->csd());
  ASSERT_EQ(bytes.size(), 12u + 18u + 8u + 3u + 36u + 4u);
  EXPECT_EQ(get32(bytes, 34), 39u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(bytes[41 + 2 * i], uint8_t(samples[i])) << i;
    EXPECT_EQ(bytes[42 + 2 * i], uint8_t(samples[i] >> 8)) << i;
  }
  Source src(bytes);
  CsdPointer* got = nullptr;
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &got, src.s, caller.mem));
  ser::expect_carried(b->csd(), got);
  caller.free(got);
}

// ---------------------------------------------------------------------------------------
// Sweeps over every golden record.

TEST(CsdRecord, EveryTruncationIsRefusedAndFreesAll) {
  Instance in;
  Caller caller;
  for (const char* name : ser::kSingleRecords) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = golden(name);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const Reads r = read_both(in, caller, bytes, cut);
      ASSERT_FALSE(r.pub) << "cut at " << cut;
      ASSERT_FALSE(r.ticket) << "cut at " << cut;
    }
  }
}

TEST(CsdRecord, BitFlipsAreReadOrRefusedWithoutLeavingABlock) {
  Instance in;
  Caller caller;
  for (const char* name : ser::kSingleRecords) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = golden(name);
    int refused = 0, read = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Every bit of the head, names, paths and blocks; bulk profile, curve and grid bytes
      // are plain data, so one byte in 64 of them stands for the rest.
      const bool bulk = bytes.size() > 1000 && i > 160 && i + 40 < bytes.size();
      if (bulk && i % 64 != 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        bytes[i] ^= uint8_t(1u << bit);
        const Reads r = read_both(in, caller, bytes);
        (r.pub ? read : refused)++;
        bytes[i] ^= uint8_t(1u << bit);
        if (HasFailure()) FAIL() << "byte " << i << " bit " << bit;
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
  }
}

TEST(CsdRecord, EveryFailedAllocationIsRefusedAndFreesAll) {
  for (const char* name : ser::kSingleRecords) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = golden(name);
    // The public reader on the caller's context.
    {
      Instance in;
      Caller caller;
      for (uint64_t k = 1;; ++k) {
        TMM_test_fail_nth(caller.mem, k);
        Source src(bytes);
        CsdPointer* out = nullptr;
        const bool ok = tav_csd_deserialise(in.get(), &out, src.s, caller.mem);
        TMM_test_fail_nth(caller.mem, 0);
        if (ok) {
          caller.free(out);
          EXPECT_EQ(caller.live(), 0);
          break;
        }
        ASSERT_EQ(out, nullptr);
        ASSERT_EQ(caller.live(), 0) << "allocation " << k;
        EXPECT_NE(std::string(TER_error_message(&in.err)).find("memory ran out"), std::string::npos);
      }
    }
    // The ticket reader on the instance's allocator (validation allocates nothing).
    if (std::string(name) == "grid.bin" || std::string(name) == "file_alternate.bin" ||
        std::string(name) == "buffer.bin")
      continue;
    Instance in;
    for (uint64_t k = 1;; ++k) {
      TMM_test_fail_nth(in.mem, k);
      Source src(bytes);
      CsdPointer* out = nullptr;
      const bool ok = tav_csd_deserialise_for_cticket(in.get(), &out, src.s, in.alloc());
      TMM_test_fail_nth(in.mem, 0);
      if (ok) {
        tav_csd_destroy(in.get(), in.alloc(), &in.err, out);
        EXPECT_EQ(in.live(), 0);
        break;
      }
      ASSERT_EQ(out, nullptr);
      ASSERT_EQ(in.live(), 0) << "allocation " << k;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The writer.

TEST(CsdRecordWriter, RefusesWhatTheReadersRefuseBeforeWritingAByte) {
  const float black[3] = {0, 0, 0};
  struct Case {
    const char* what;
    std::function<void(Built&)> make;
    const char* reason;
  };
  const std::string long_name(2048, 'n');
  const Case cases[] = {
      {"no descriptor", [](Built& b) { b.p.cp_Csd = nullptr; }, "no descriptor"},
      {"type 9", [](Built& b) { b.d.csd_Type = 9; }, "type is unknown"},
      {"9 named channels",
       [](Built& b) {
         b.set_names({"a", "b", "c", "d", "e", "f", "g", "h"});
         b.d.csd_NumNamedChans = 9;
       },
       "more than 8"},
      {"a DeviceN CSD",
       [](Built& b) {
         b.d.csd_NumNamedChans = 2;  // inks without names
       },
       "DeviceN"},
      {"a name missing",
       [](Built& b) {
         b.set_names({"a", "b"});
         b.p.cp_ChannelNames[1] = nullptr;
       },
       "name is missing"},
      {"a name of 2048 characters",
       [&](Built& b) {
         b.set_names({"a", long_name.c_str()});
       },
       "2048 characters"},
      {"a path of 2048 characters",
       [&](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
         b.path = long_name;
         b.p.cp_ProfileName = b.path.data();
       },
       "profile path"},
      {"a secondary flag without its path",
       [&](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
         b.path = "/x.icc";
         b.p.cp_ProfileName = b.path.data();
         b.d.csd_HasSecondary = 1;
       },
       "secondary"},
      {"a buffer of 127 bytes",
       [](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
         b.profile = ser::profile_bytes(127);
         b.p.cp_ProfileBuffer = b.profile.data();
         b.d.csd_ProfileSize = 127;
       },
       "profile size"},
      {"a stream without its stream",
       [](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
         b.d.csd_ProfileSize = 1000;
       },
       "stream is missing"},
      {"CIE family 6",
       [](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
         b.d.csd_CieLutsFamily = 6;
       },
       "CIE LUT set"},
      {"CIE curves of 2^0 values",
       [](Built& b) {
         auto c = ser::cie(0, 1, {0, 0, 0, 0});
         c->header.k = 0;
         b.alternate = std::move(c);  // keeps the set alive
         b.d.csd_Type = TAV_CSD_TYPE_CIELUTS;
         b.p.Icp_CieLutsPointer = &b.alternate->cie;
       },
       "CIE LUT set"},
      {"a grid table of 12-bit samples",
       [](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_RESERVED;
         b.d.csd_NumBaseChans = 1;
         b.grid.assign(4, 0);
         b.table = tav_csd_grid_table{1, 2, 12, b.grid.data()};
         b.p.cp_GridTable = &b.table;
       },
       "grid table"},
      {"a grid table without its samples",
       [](Built& b) {
         b.d.csd_Type = TAV_CSD_TYPE_RESERVED;
         b.table = tav_csd_grid_table{1, 2, 8, nullptr};
         b.p.cp_GridTable = &b.table;
       },
       "grid table"},
      {"an alternate flag without an alternate", [](Built& b) { b.d.csd_HasAlternate = 1; },
       "alternate CSD is missing"},
      {"an alternate that is the CSD itself",
       [](Built& b) {
         b.d.csd_HasAlternate = 1;
         b.p.cp_Alternate = &b.p;
       },
       "alternate CSD is missing"},
      {"an alternate with an alternate",
       [&](Built& b) {
         Built& alt = b.set_alternate(ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black));
         alt.set_alternate(ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black));
       },
       "alternate of its own"},
      {"two alternates pointing at each other",
       [&](Built& b) {
         Built& alt = b.set_alternate(ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black));
         alt.d.csd_HasAlternate = 1;
         alt.p.cp_Alternate = &b.p;
       },
       "alternate of its own"},
  };
  Instance in;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = ser::analytical(TAV_AN_CS_SRGB, ser::kD50, black);
    b->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
    b->d.csd_TncFormat = TAV_CSD_TNC_RGB;
    c.make(*b);
    Sink sink;
    TER_error_clear(&in.err);
    EXPECT_FALSE(tav_csd_serialise(in.get(), b->csd(), sink.stream()));
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_NE(std::string(TER_error_message(&in.err)).find(c.reason), std::string::npos) << TER_error_message(&in.err);
  }
  // A reserved-type CSD without a grid table has no grid block, and reads back without one.
  auto bare = golden_csd("grid.bin");
  bare->p.cp_GridTable = nullptr;
  std::vector<uint8_t> bare_bytes = written(in, bare->csd());
  const std::vector<uint8_t> grid_record = golden("grid.bin");
  std::vector<uint8_t> want_bare(grid_record.begin(), grid_record.begin() + 30);
  append32(want_bare, 0);
  EXPECT_EQ(bare_bytes, want_bare);
  Caller caller;
  CsdPointer* got = nullptr;
  Source src(bare_bytes);
  ASSERT_TRUE(tav_csd_deserialise(in.get(), &got, src.s, caller.mem));
  EXPECT_EQ(got->cp_GridTable, nullptr);
  caller.free(got);

  // An input family carries only its head: whatever else its record holds is not written.
  auto family = golden_csd("input_family.bin");
  family->d.csd_NumNamedChans = 200;
  family->d.csd_HasAlternate = 1;
  std::vector<uint8_t> want = golden("input_family.bin");
  want[5] = 200;
  want[7] = 1;
  EXPECT_EQ(written(in, family->csd()), want);
}

TEST(CsdRecordWriter, LargeObjectsMoveInChunksOf2048Bytes) {
  Instance in;
  // Family 2 with curves of 2^10 values: each curve two writes of 2,048 bytes, the second
  // holding values 512 to 1,023.
  auto grid3 = ser::cie(TAV_CIELUTS_GRID3, 10, {2, 2, 2, 0});
  Sink sink;
  ASSERT_TRUE(tav_serialise_csd(in.get(), grid3->csd(), sink.stream(), 0));
  // Head (16), header (136), then 9 curves of two chunks, the grid (24), end mark, blocks.
  ASSERT_GE(sink.writes.size(), 2u + 18u);
  for (size_t i = 2; i < 20; ++i) EXPECT_EQ(sink.writes[i], 2048u) << "write " << i;
  float second[512];
  std::memcpy(second, sink.bytes.data() + 16 + 136 + 2048, sizeof second);
  for (int j = 0; j < 512; ++j) ASSERT_EQ(second[j], ser::curve_value(512 + j, 0)) << j;

  // Family 3 with 9 points on each of four inputs: grid samples of 19,683 bytes in ten writes,
  // the last of 1,251.
  auto grid4 = ser::cie(TAV_CIELUTS_GRID4, 1, {9, 9, 9, 9});
  Sink sink4;
  ASSERT_TRUE(tav_serialise_csd(in.get(), grid4->csd(), sink4.stream(), 0));
  const std::vector<size_t> want = {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 1251};
  ASSERT_GE(sink4.writes.size(), 2u + 10u + want.size());
  EXPECT_EQ(std::vector<size_t>(sink4.writes.begin() + 12, sink4.writes.begin() + 22), want);
}

TEST(CsdRecordStaging, ElementsTravelLittleEndianAndBoundsHold) {
  Sink sink;
  uint8_t staging[TAV_DE_STAGE_BYTES];
  const uint16_t w16[2] = {0x0102, 0xA0B0};
  const uint64_t w64 = 0x0102030405060708u;
  ASSERT_TRUE(tav_serialise_large_object(sink.stream(), 4, w16, staging, 2048, TAV_DE_KIND_WORD16));
  ASSERT_TRUE(tav_serialise_large_object(sink.stream(), 8, &w64, staging, 2048, TAV_DE_KIND_WORD64));
  EXPECT_FALSE(tav_serialise_large_object(sink.stream(), 8, &w64, staging, 2048, 10));
  EXPECT_FALSE(tav_serialise_large_object(sink.stream(), 3, w16, staging, 2048, TAV_DE_KIND_WORD16));
  EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{0x02, 0x01, 0xB0, 0xA0, 8, 7, 6, 5, 4, 3, 2, 1}));

  // Booleans read back as 0 or 1; a bounded read stops at its bound and leave() skips the rest.
  std::vector<uint8_t> bytes = {1, 2, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 9};
  Source src(bytes);
  uint8_t flags[4];
  ASSERT_TRUE(tav_deserialise_large_object(src.s, 4, flags, staging, 2048, TAV_DE_KIND_BOOL));
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 4), (std::vector<uint8_t>{1, 0, 0, 1}));
  tav_de::In in(src.s);
  uint64_t outer = 0;
  ASSERT_TRUE(in.enter(3, &outer));
  uint32_t word = 0;
  EXPECT_FALSE(in.u32(&word));  // 4 bytes within a bound of 3
  uint8_t byte = 0;
  ASSERT_TRUE(in.u8(&byte));
  EXPECT_EQ(byte, 0xAA);
  uint64_t inner = 0;
  EXPECT_FALSE(in.enter(3, &inner));  // more than is left of the bound
  ASSERT_TRUE(in.leave(outer));
  ASSERT_TRUE(in.u8(&byte));
  EXPECT_EQ(byte, 0xDD);
  EXPECT_EQ(in.bound(), UINT64_MAX);
}

TEST(CsdRecordWriter, StreamCsdsAreCopiedFromTheirStartAndPutBack) {
  Instance in;
  Caller caller;
  std::vector<uint8_t> profile = ser::profile_bytes(300);
  auto b = std::make_unique<Built>();
  b->d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
  b->d.csd_NumBaseChans = 3;
  b->d.csd_ProfileSize = 200;  // the stream holds more: exactly this many bytes go
  Source src(profile);
  b->p.cp_Stream = src.s;
  ASSERT_EQ(TIO_seek(src.s, 50, TIO_SEEK_SET), 0);
  const std::vector<uint8_t> first = written(in, b->csd());
  EXPECT_EQ(src.position(), 50);
  EXPECT_EQ(written(in, b->csd()), first);
  // As a buffer CSD of the profile's first 200 bytes.
  auto want = std::make_unique<Built>();
  want->d = b->d;
  want->d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
  want->p.cp_ProfileBuffer = profile.data();
  EXPECT_EQ(written(in, want->csd()), first);

  // A stream that ends before the size fails the write and is still put back.
  b->d.csd_ProfileSize = 301;
  Sink sink;
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), sink.stream(), 0));
  EXPECT_EQ(src.position(), 50);

  // A forward-only stream is read once, into the instance's copy, which every write uses.
  tav_test::DriverStream fwd(profile, true);
  fwd.set_chunk(64);
  b->d.csd_ProfileSize = 200;
  b->p.cp_Stream = fwd.stream();
  // The copy holds what the profile's header declares (300 bytes).
  EXPECT_EQ(written(in, b->csd()), first);
  EXPECT_EQ(written(in, b->csd()), first);
  b->d.csd_ProfileSize = 301;
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), sink.stream(), 0));
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/tav_serialise_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path = name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
  void append(uint8_t v) const {
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fputc(v, f);
    std::fclose(f);
  }
};

TEST(CsdRecordWriter, EmbeddedFilesCarryTheBytesTheHeadAnnounced) {
  Instance in;
  Caller caller;
  const std::vector<uint8_t> profile = ser::profile_bytes(300);
  TempFile file(profile);
  auto b = std::make_unique<Built>();
  b->d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  b->d.csd_NumBaseChans = 3;
  b->d.csd_HasSecondary = 1;  // no place for it in a buffer record: it reads back clear
  b->path = file.path;
  b->secondary = "/nonexistent/secondary.icc";
  b->p.cp_ProfileName = b->path.data();
  b->p.cp_SecondaryProfileName = b->secondary.data();

  // Embedded: a buffer record of the file's bytes.  By path: the paths.
  for (const uint8_t embed : {1, 0}) {
    SCOPED_TRACE(int(embed));
    std::vector<uint8_t> bytes = written(in, b->csd(), embed);
    Source src(bytes);
    CsdPointer* got = nullptr;
    ASSERT_TRUE(tav_csd_deserialise(in.get(), &got, src.s, caller.mem));
    if (embed) {
      auto want = std::make_unique<Built>();
      want->d = b->d;
      want->d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
      want->d.csd_ProfileSize = 300;
      want->profile = profile;
      want->p.cp_ProfileBuffer = want->profile.data();
      ser::expect_carried(want->csd(), got);
    } else {
      ser::expect_carried(b->csd(), got);
    }
    caller.free(got);
  }

  // A file that grows between the head and its bytes is refused.
  Sink sink;
  sink.after_write = [&] {
    if (sink.writes.size() == 1) file.append(1);
  };
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), sink.stream(), 1));
  EXPECT_EQ(sink.writes.size(), 1u);  // the head went out, the body never

  // A file of fewer than 128 bytes, a missing file, and the allocator semaphore failing.
  TempFile small(ser::profile_bytes(127));
  b->path = small.path;
  b->p.cp_ProfileName = b->path.data();
  Sink s2;
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), s2.stream(), 1));
  b->path = "/nonexistent/profile.icc";
  b->p.cp_ProfileName = b->path.data();
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), s2.stream(), 1));
  b->path = file.path;
  b->p.cp_ProfileName = b->path.data();
  TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 2, 0, 0);  // the wait before the close
  EXPECT_FALSE(tav_serialise_csd(in.get(), b->csd(), s2.stream(), 1));
  TOS_test_script_clear(in.os);
  EXPECT_TRUE(s2.bytes.empty());
  EXPECT_EQ(TOS_test_held(in.os), 0);
  EXPECT_EQ(in.live(), 0);
}

}  // namespace
