// Profile ids of real profiles, checked against an MD5 computed here with libmd over a copy
// of the profile with the flags, rendering intent and id fields zeroed.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "driver_stream.h"
#include "icc_md5.h"
#include "test_profiles.h"
#include "ticket_fixture.h"

using tkt::be32;
using tkt::icc_id;
using tkt::Instance;
using tkt::TestCsd;

namespace {

std::vector<uint32_t> words(const uint32_t* w) { return std::vector<uint32_t>(w, w + 4); }

std::string temp_path(const char* name) { return std::string(TAV_TEST_BINARY_DIR) + "/tkt_" + name; }

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ProfileId, RealProfilesAsFileStreamAndBufferMatchTheIccDefinition) {
  int tested = 0;
  for (int f = 0; f < TAV_FIXTURE_COUNT; ++f) {
    const char* path = tav_test_fixture_path(tav_test_fixture(f));
    SCOPED_TRACE(path);
    std::vector<unsigned char> bytes = tav_test_file_bytes(path);
    ASSERT_GE(bytes.size(), 128u);
    // Profiles that carry an id are hashed with it zeroed, so the route below is tested too.
    std::memset(bytes.data() + 84, 0, 16);
    const std::vector<uint32_t> want = icc_id(bytes);
    const std::string copy = temp_path("fixture.icc");
    write_file(copy, bytes);

    Instance in;
    TestCsd file, stream, buf;
    file.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    file.p.cp_ProfileName = const_cast<char*>(copy.c_str());
    uint32_t out[4] = {};
    ASSERT_TRUE(tav_get_profile_id(in.get(), file.get(), out));
    EXPECT_EQ(words(out), want);
    EXPECT_EQ(TOS_test_held(in.os), 0);

    TIO_stream* s = nullptr;
    ASSERT_EQ(TIO_open_buffer(bytes.data(), bytes.size(), in.mem, &s), 0);
    stream.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    stream.p.cp_Stream = s;
    ASSERT_TRUE(tav_get_profile_id(in.get(), stream.get(), out));
    EXPECT_EQ(words(out), want);
    EXPECT_EQ(TIO_tell(s), 0);
    TIO_close(s);

    // The buffer lies on read-only pages: the digest must not write into it.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t len = (bytes.size() + page - 1) / page * page;
    void* ro = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(ro, MAP_FAILED);
    std::memcpy(ro, bytes.data(), bytes.size());
    ASSERT_EQ(mprotect(ro, len, PROT_READ), 0);
    buf.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    buf.d.csd_ProfileSize = uint32_t(bytes.size());
    buf.p.cp_ProfileBuffer = static_cast<unsigned char*>(ro);
    ASSERT_TRUE(tav_get_profile_id(in.get(), buf.get(), out));
    EXPECT_EQ(words(out), want);
    munmap(ro, len);

    // Cached: the file is gone, the id stays.
    std::remove(copy.c_str());
    uint32_t again[4] = {};
    ASSERT_TRUE(tav_get_profile_id(in.get(), file.get(), again));
    EXPECT_EQ(words(again), want);
    ++tested;
  }
  EXPECT_EQ(tested, TAV_FIXTURE_COUNT);
}

struct Bytes {
  std::vector<unsigned char> v;
  explicit Bytes(size_t n, uint32_t declared) : v(n) {
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + 7);
    v[0] = uint8_t(declared >> 24), v[1] = uint8_t(declared >> 16), v[2] = uint8_t(declared >> 8),
    v[3] = uint8_t(declared);
    std::memset(v.data() + 84, 0, 16);
  }
};

TEST(ProfileId, HeaderIdSizesAndShortProfiles) {
  Instance in;
  uint32_t out[4] = {};
  auto buffer_id = [&](std::vector<unsigned char>& v, uint32_t size, uint32_t* o) {
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    c.d.csd_ProfileSize = size;
    c.p.cp_ProfileBuffer = v.data();
    return tav_get_profile_id(in.get(), c.get(), o);
  };
  {  // an id in the header is taken as it is, without reading the rest
    Bytes b(4000, 4000);
    for (int i = 0; i < 16; ++i) b.v[84 + i] = uint8_t(0xA0 + i);
    ASSERT_TRUE(buffer_id(b.v, 4000, out));
    EXPECT_EQ(out[0], 0xA0A1A2A3u);
    EXPECT_EQ(out[3], 0xACADAEAFu);
  }
  {  // a buffer longer than the declared size: the declared bytes only
    Bytes b(5000, 3000);
    std::vector<unsigned char> exact(b.v.begin(), b.v.begin() + 3000);
    ASSERT_TRUE(buffer_id(b.v, 5000, out));
    EXPECT_EQ(words(out), icc_id(exact));
  }
  {  // a declared size beyond the CSD's own size is refused, never read past
    Bytes b(300, 4096);
    EXPECT_FALSE(buffer_id(b.v, 300, out));
    EXPECT_TRUE(in.logged("Corrupted ICC profile."));
  }
  {  // a declared size of 128: corrupted
    TIO_test_log_clear(in.log);
    Bytes b(128, 128);
    TIO_stream* s = nullptr;
    ASSERT_EQ(TIO_open_buffer(b.v.data(), b.v.size(), in.mem, &s), 0);
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    c.p.cp_Stream = s;
    EXPECT_FALSE(tav_get_profile_id(in.get(), c.get(), out));
    EXPECT_TRUE(in.logged("Corrupted ICC profile."));
    EXPECT_EQ(c.p.cp_ProfileId[0] | c.p.cp_ProfileId[15], 0);
    TIO_close(s);
  }
  {  // a stream that ends before the declared size: logged, rewound, not cached
    TIO_test_log_clear(in.log);
    Bytes b(3000, 9000);
    TIO_stream* s = nullptr;
    ASSERT_EQ(TIO_open_buffer(b.v.data(), b.v.size(), in.mem, &s), 0);
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    c.p.cp_Stream = s;
    EXPECT_FALSE(tav_get_profile_id(in.get(), c.get(), out));
    EXPECT_TRUE(in.logged("Could not read entire ICC profile."));
    EXPECT_EQ(TIO_tell(s), 0);
    TIO_close(s);
  }
  {  // a file longer than declared, read through the 2048-byte chunks
    Bytes b(7000, 5000);
    const std::string path = temp_path("long.icc");
    write_file(path, b.v);
    TestCsd c;
    c.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    c.p.cp_ProfileName = const_cast<char*>(path.c_str());
    ASSERT_TRUE(tav_get_profile_id(in.get(), c.get(), out));
    EXPECT_EQ(words(out), icc_id(std::vector<unsigned char>(b.v.begin(), b.v.begin() + 5000)));
    std::remove(path.c_str());
    uint32_t cached[4] = {};
    EXPECT_TRUE(tav_get_profile_id(in.get(), c.get(), cached));  // from the cache, no file needed
    EXPECT_EQ(words(cached), words(out));
    TestCsd missing;
    missing.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    missing.p.cp_ProfileName = const_cast<char*>(path.c_str());
    EXPECT_FALSE(tav_get_profile_id(in.get(), missing.get(), out));
    EXPECT_TRUE(in.logged("Failed to open ICC profile file."));
  }
  {  // no profile behind the CSD: false, nothing logged
    TIO_test_log_clear(in.log);
    TestCsd an, nofile, nobuf;
    tkt::make_analytical(an, TAV_AN_CS_XYZ);
    nofile.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    nobuf.d.csd_Type = TAV_CSD_TYPE_PROFILE_BUFFER;
    EXPECT_FALSE(tav_get_profile_id(in.get(), an.get(), out));
    EXPECT_FALSE(tav_get_profile_id(in.get(), nofile.get(), out));
    EXPECT_FALSE(tav_get_profile_id(in.get(), nobuf.get(), out));
    EXPECT_EQ(TIO_test_log_count(in.log), 0u);
  }
  {  // the in-built XYZ CSD answers from its cache: the exported bytes, four at a time
    ASSERT_TRUE(tav_get_profile_id(in.get(), &tav_csd_pointer_xyz_d50, out));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], be32(tav_xyz_d50_id + 4 * i));
  }
}

// A driver's stream may deliver a few bytes a read (every read is then taken up again) or lie
// about what it moved (the id is refused: a count beyond what was asked is never believed, so
// the digest never reads past its buffer and the remaining count never wraps).
TEST(ProfileId, StreamsThatDeliverInPiecesOrLie) {
  const uint32_t kGiB = 1u << 30;
  const std::vector<uint32_t> want = icc_id(Bytes(4500, 4500).v);
  const struct {
    const char* what;
    uint32_t declared;           // the header's size; the stream holds 5000 bytes
    size_t chunk, over, honest;  // bytes a read delivers (0: all asked), lie told, reads told true
    bool ok;
  } cases[] = {
      {"a whole profile a read", 4500, 0, 0, 0, true},
      {"100 bytes a read", 4500, 100, 0, 0, true},
      {"7 bytes a read, the header too", 4500, 7, 0, 0, true},
      {"16 bytes more than delivered, after the header", 4500, 0, 16, 1, false},
      {"a chunk more than delivered: past the buffer, and at the end for ever", 4500, 0, 4096, 1, false},
      {"one byte more than delivered, 100 at a time", 4500, 100, 1, 0, false},
      // Honest until its 5000 bytes are out (four reads), then a byte a read that never comes:
      // within what was asked, so only the stream's position shows the lie.  Believed, it would
      // be read for the gigabyte that the header declares.
      {"past its end, a byte a read that never comes", kGiB, 0, 1, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance in;
    tav_test::DriverStream s(Bytes(5000, c.declared).v, false);
    s.set_chunk(c.chunk);
    s.over_report(c.over, c.honest);
    TestCsd csd;
    csd.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    csd.p.cp_Stream = s.stream();
    uint32_t out[4] = {};
    EXPECT_EQ(tav_get_profile_id(in.get(), csd.get(), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(words(out), want);
    } else {
      EXPECT_TRUE(in.logged("Could not read")) << "a header or profile read is reported";
    }
    EXPECT_EQ(s.position(), 0u) << "the stream goes back to its start";
  }
}

// Validation copies a forward-only stream into memory for the engine (it cannot be read twice);
// the id is computed from the same copy, before or after validation, and the driver's stream is
// read once.
TEST(ProfileId, ForwardOnlyStreamsShareTheirCopyWithValidation) {
  ASSERT_NE(tkt::engine_api(), nullptr);
  const std::vector<unsigned char> bytes = tav_test_file_bytes(tav_test_fixture_path(TAV_FIXTURE_SRGB));
  std::vector<unsigned char> zeroed = bytes;
  std::memset(zeroed.data() + 84, 0, 16);
  for (bool id_first : {false, true}) {
    SCOPED_TRACE(id_first ? "id, then validation" : "validation, then id");
    Instance in(true);
    ASSERT_TRUE(in.engine);
    tav_test::DriverStream s(zeroed, true);
    s.set_chunk(100);
    TestCsd csd;
    csd.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    csd.p.cp_Stream = s.stream();
    uint32_t out[4] = {};
    uint8_t valid = 0;
    if (id_first) {
      ASSERT_TRUE(tav_get_profile_id(in.get(), csd.get(), out));
    }
    ASSERT_TRUE(tav_validate_csd(in.get(), csd.get(), &in.err, &valid));
    EXPECT_EQ(valid, 1);
    const size_t reads = s.reads();
    if (!id_first) {
      ASSERT_TRUE(tav_get_profile_id(in.get(), csd.get(), out));
    }
    EXPECT_EQ(words(out), icc_id(zeroed));
    EXPECT_EQ(s.reads(), reads) << "the driver's stream is read once";
    // A second CSD over the same stream object finds the copy too.
    TestCsd again;
    again.d.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
    again.p.cp_Stream = s.stream();
    uint32_t out2[4] = {};
    ASSERT_TRUE(tav_get_profile_id(in.get(), again.get(), out2));
    EXPECT_EQ(words(out2), icc_id(zeroed));
  }
}

TEST(ProfileId, AllocatorSemaphoreIsGivenBackOnlyAfterASuccessfulWait) {
  Bytes b(1000, 1000);
  const std::string path = temp_path("sem.icc");
  write_file(path, b.v);
  struct Case {
    unsigned failing_wait;  // 1: around the open, 2: around the close
    bool result;
    unsigned signals;
  } cases[] = {{1, false, 0}, {2, true, 1}};
  for (const Case& c : cases) {
    Instance in;
    TOS_test_script(in.os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", c.failing_wait, TOS_SEM_RES_ERROR, 0);
    TestCsd f;
    f.d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    f.p.cp_ProfileName = const_cast<char*>(path.c_str());
    uint32_t out[4] = {};
    EXPECT_EQ(tav_get_profile_id(in.get(), f.get(), out), c.result) << c.failing_wait;
    // A signal answers only a successful wait.
    EXPECT_EQ(TOS_test_calls(in.os, TOS_TEST_SIGNAL), c.signals) << c.failing_wait;
    EXPECT_EQ(TOS_test_held(in.os), 0);
    EXPECT_EQ(in.live(), 0) << "the file stream is closed on every path";
  }
  std::remove(path.c_str());
}

}  // namespace
