// Streams: files, buffers, logs, log accessors and formatting.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/tio.h"

namespace {

// Tests the stream layer, in which a stream is a record with a handle, flags and a table of
// operations, backed by a file, a caller's bytes, a callback or a log. Tests open a stream, use it
// through the table or the TIO functions, and close it, which returns its memory to the context it
// was opened with. The fixtures check that no block is left, so a forgotten close fails the test.
// Files are prepared and checked with the standard library, apart from the code under test. The
// log tests follow a line from formatting through level and module filters to a callback or sink.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is truncated first, and closed when out leaves scope, so the bytes are in place before
// a stream opens it.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives each test an empty directory and a counting memory context.
struct Files : ::testing::Test {
  std::string dir;
  TMM_context* mem = TMM_test_context_create();
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tuvo_stream_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The count has to be read before the context is destroyed. Streams opened on it must be
    // closed by the end of the test body.
    EXPECT_EQ(TMM_test_live_blocks(mem), 0);
    TMM_test_context_destroy(mem);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
};

TEST_F(Files, EveryModeReadsAndWritesAsItsStdioMode) {
  struct Case {
    int mode;
    const char* name;
    bool writes;
    const char* after;  // content after writing "XY" at the opening position
  };
  // Each case starts from "abc". Write modes empty the file, append modes add at the end, and
  // read-update overwrites from position 0, which leaves "XYc".
  const Case cases[] = {
      {TIO_MODE_READ, "rb", false, "abc"},        {TIO_MODE_WRITE, "wb", true, "XY"},
      {TIO_MODE_APPEND, "ab", true, "abcXY"},     {TIO_MODE_READ_UPDATE, "r+b", true, "XYc"},
      {TIO_MODE_WRITE_UPDATE, "w+b", true, "XY"}, {TIO_MODE_APPEND_UPDATE, "a+b", true, "abcXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("f");
    spit(p, "abc");
    TIO_stream* s = nullptr;
    ASSERT_EQ(TIO_open_file(p.c_str(), c.mode, 0, mem, &s), TIO_OK);
    EXPECT_FALSE(TIO_is_forward_only(s));
    // On a read-only stream the write stores no element and reports 0; the file must still hold
    // "abc" afterwards.
    EXPECT_EQ(s->ops->write("XY", 1, 2, s->handle), c.writes ? 2u : 0u);
    // Close before reading the file back, so that written bytes are no longer held by the stream.
    EXPECT_EQ(s->ops->close(s->handle), 0);
    EXPECT_EQ(slurp(p), c.after);
  }
}

TEST_F(Files, ReadSeekTellSizeAndShortReads) {
  std::string p = path("data");
  spit(p, "0123456789");
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_file(p.c_str(), TIO_MODE_READ, 0, mem, &s), TIO_OK);
  EXPECT_EQ(TMM_test_live_blocks(mem), 1);  // the record comes from the given context
  TIO_ops* o = s->ops;
  EXPECT_EQ(o->size(s->handle), 10);
  char buf[16] = {};
  // Results count whole elements, not bytes: one element of four bytes gives 1.
  EXPECT_EQ(o->read(buf, 4, 1, s->handle), 1u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(o->tell(s->handle), 4);
  // Moves from 4 to 6, leaving "6789" for the read that asks for 16.
  EXPECT_EQ(o->seek(s->handle, 2, TIO_SEEK_CUR), 0);
  EXPECT_EQ(o->read(buf, 1, 16, s->handle), 4u);  // short: only 4 bytes left
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(o->read(buf, 1, 1, s->handle), 0u);
  EXPECT_EQ(o->seek(s->handle, -3, TIO_SEEK_END), 0);
  // Three bytes remain after seeking to 7, enough for one element of two bytes but not for a
  // second.
  EXPECT_EQ(o->read(buf, 2, 2, s->handle), 1u);  // one whole element of two
  EXPECT_EQ(o->seek(s->handle, 0, TIO_SEEK_SET), 0);
  EXPECT_EQ(o->tell(s->handle), 0);
  // 7 is not a seek origin, and the next line aims before the start; both must answer non-zero.
  EXPECT_NE(o->seek(s->handle, 0, 7), 0);
  EXPECT_NE(o->seek(s->handle, -1, TIO_SEEK_SET), 0);
  EXPECT_EQ(TIO_close(s), 0);
}

TEST_F(Files, RefusesWhatIsNoRegularFile) {
  // Failed opens must leave the output pointer alone, so it starts at a value that no open would
  // return.
  TIO_stream* untouched = reinterpret_cast<TIO_stream*>(0x1);
  TIO_stream* s = untouched;
  EXPECT_EQ(TIO_open_file(path("missing").c_str(), TIO_MODE_READ, 0, mem, &s), TIO_ERR_OPEN);
  EXPECT_EQ(TIO_open_file(dir.c_str(), TIO_MODE_READ, 0, mem, &s), TIO_ERR_NOT_FILE);
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TIO_open_file(fifo.c_str(), TIO_MODE_READ, 0, mem, &s), TIO_ERR_NOT_FILE);  // and does not block
  EXPECT_EQ(TIO_open_file(path("x").c_str(), 6, 0, mem, &s), TIO_ERR_ARGUMENT);
  EXPECT_EQ(TIO_open_file(path("x").c_str(), TIO_MODE_WRITE, 1, mem, &s), TIO_ERR_ARGUMENT);
  EXPECT_EQ(TIO_open_file(nullptr, TIO_MODE_READ, 0, mem, &s), TIO_ERR_ARGUMENT);
  EXPECT_EQ(s, untouched);

  spit(path("f"), "abc");
  // Makes the next allocation fail although the file itself can be opened, so the failure must
  // come back as a memory error.
  TMM_test_fail_nth(mem, 1);
  EXPECT_EQ(TIO_open_file(path("f").c_str(), TIO_MODE_READ, 0, mem, &s), TIO_ERR_MEMORY);
  EXPECT_EQ(s, untouched);
}

TEST_F(Files, DeleteAnswersZeroWhenTheFileIsGone) {
  std::string p = path("doomed");
  spit(p, "x");
  EXPECT_EQ(TIO_disk_file_delete(p.c_str()), 0);
  EXPECT_NE(access(p.c_str(), F_OK), 0);
  // Deleting twice gives the same answer, so cleanup code need not check whether the file exists.
  EXPECT_EQ(TIO_disk_file_delete(p.c_str()), 0);    // already gone
  EXPECT_NE(TIO_disk_file_delete(dir.c_str()), 0);  // a directory is not removed
  EXPECT_NE(TIO_disk_file_delete(nullptr), 0);
}

// The same leak check as for files, made in the destructor as these tests need no directory.
struct Buffers : ::testing::Test {
  TMM_context* mem = TMM_test_context_create();
  ~Buffers() override {
    EXPECT_EQ(TMM_test_live_blocks(mem), 0);
    TMM_test_context_destroy(mem);
  }
};

TEST_F(Buffers, ReadsWritesAndSeeksStayInsideTheBytes) {
  char bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_buffer(bytes, sizeof bytes, mem, &s), TIO_OK);
  TIO_ops* o = s->ops;
  EXPECT_EQ(o->size(s->handle), 8);
  char out[16] = {};
  EXPECT_EQ(o->read(out, 3, 2, s->handle), 2u);
  EXPECT_EQ(std::string(out, 6), "abcdef");
  // The two leftover bytes yield no whole element, yet the position still moves to the end, as the
  // tell below shows.
  EXPECT_EQ(o->read(out, 3, 1, s->handle), 0u);  // 2 bytes left: no whole element
  EXPECT_EQ(o->tell(s->handle), 8);
  EXPECT_EQ(o->read(out, 1, 1, s->handle), 0u);

  EXPECT_EQ(o->seek(s->handle, 0, TIO_SEEK_END), 0);
  EXPECT_NE(o->seek(s->handle, 1, TIO_SEEK_CUR), 0);   // past the end
  EXPECT_NE(o->seek(s->handle, -9, TIO_SEEK_END), 0);  // before the start
  // Adding INT64_MAX to the current position 8 would overflow, so such offsets must be refused
  // without first computing a wrapped target.
  EXPECT_NE(o->seek(s->handle, INT64_MIN, TIO_SEEK_CUR), 0);
  EXPECT_NE(o->seek(s->handle, INT64_MAX, TIO_SEEK_CUR), 0);
  EXPECT_EQ(o->tell(s->handle), 8);  // failed seeks do not move
  EXPECT_EQ(o->seek(s->handle, -2, TIO_SEEK_CUR), 0);
  // The position is 6, so two of the three bytes fit and the third is dropped.
  EXPECT_EQ(o->write("XYZ", 1, 3, s->handle), 2u);  // short: the buffer never grows
  EXPECT_EQ(std::string(bytes, 8), "abcdefXY");
  EXPECT_EQ(o->seek(s->handle, 1, TIO_SEEK_SET), 0);
  EXPECT_EQ(o->write("12", 2, 1, s->handle), 1u);
  EXPECT_EQ(std::string(bytes, 8), "a12defXY");
  EXPECT_EQ(o->read(nullptr, 1, 1, s->handle), 0u);
  // SIZE_MAX times 2 does not fit in size_t; the request must be refused rather than reduced to a
  // wrapped byte count.
  EXPECT_EQ(o->read(out, SIZE_MAX, 2, s->handle), 0u);  // overflowing request
  // A single block backs the whole stream, operation table included, so there is one thing to
  // release on close.
  EXPECT_EQ(TMM_test_live_blocks(mem), 1);
  EXPECT_EQ(o->close(s->handle), 0);
  EXPECT_EQ(std::string(bytes, 8), "a12defXY");  // the bytes stay the caller's
}

// Reports the elements as written without storing anything; like fwrite, it answers 0 for a zero
// element size.
size_t counting_write(const void*, size_t size, size_t count, void*) { return size ? count : 0; }

TEST_F(Buffers, EachStreamHasItsOwnOperationTable) {
  char a[4] = {}, b[4] = {};
  TIO_stream *s1 = nullptr, *s2 = nullptr;
  ASSERT_EQ(TIO_open_buffer(a, 4, mem, &s1), TIO_OK);
  ASSERT_EQ(TIO_open_buffer(b, 4, mem, &s2), TIO_OK);
  EXPECT_NE(s1->ops, s2->ops);
  // Callers may replace an operation on one stream. With a shared table this line would also
  // silence s2, and b[0] would stay 0.
  s1->ops->write = counting_write;  // a write that swallows what it is given
  EXPECT_EQ(s1->ops->write("zz", 1, 2, s1->handle), 2u);
  EXPECT_EQ(s2->ops->write("zz", 1, 2, s2->handle), 2u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b[0], 'z');
  EXPECT_EQ(TIO_close(s1), 0);
  EXPECT_EQ(TIO_close(s2), 0);
}

TEST_F(Buffers, OptionsForwardOnlyAndReadOnly) {
  char bytes[6] = {'0', '1', '2', '3', '4', '5'};
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_buffer_ex(bytes, 6, TIO_BUFFER_FORWARD_ONLY | TIO_BUFFER_READ_ONLY, mem, &s), TIO_OK);
  EXPECT_TRUE(TIO_is_forward_only(s));
  // The low byte of flags holds the forward-only mark; the mask keeps higher bits out of the
  // comparison.
  EXPECT_EQ(s->flags & 0xFF, TIO_FLAG_FORWARD_ONLY);
  char out[2];
  EXPECT_EQ(TIO_read(s, out, 1, 2), 2u);
  // From position 2 to 3. The seeks after it would go backwards and are refused, so tell still
  // answers 3.
  EXPECT_EQ(TIO_seek(s, 1, TIO_SEEK_CUR), 0);  // skipping ahead is reading forward
  EXPECT_NE(TIO_seek(s, 0, TIO_SEEK_SET), 0);
  EXPECT_NE(TIO_seek(s, -1, TIO_SEEK_CUR), 0);
  EXPECT_EQ(TIO_tell(s), 3);
  // Position 3 is inside the buffer, so the 0 comes from the read-only option and not from a lack
  // of room.
  EXPECT_EQ(TIO_write(s, "x", 1, 1), 0u);
  EXPECT_EQ(bytes[3], '3');
  EXPECT_EQ(TIO_close(s), 0);

  // Null bytes are accepted with length 0; with length 4, below, they are an argument error.
  EXPECT_EQ(TIO_open_buffer(nullptr, 0, mem, &s), TIO_OK);  // an empty stream
  EXPECT_EQ(TIO_size(s), 0);
  EXPECT_EQ(TIO_close(s), 0);
  TIO_stream* untouched = nullptr;
  EXPECT_EQ(TIO_open_buffer(nullptr, 4, mem, &untouched), TIO_ERR_ARGUMENT);
  // 0x80 is not an accepted option, and unknown bits are refused rather than ignored.
  EXPECT_EQ(TIO_open_buffer_ex(bytes, 6, 0x80, mem, &untouched), TIO_ERR_ARGUMENT);
  TMM_test_fail_nth(mem, 1);
  EXPECT_EQ(TIO_open_buffer(bytes, 6, mem, &untouched), TIO_ERR_MEMORY);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(TIO_close(nullptr), TIO_ERR_ARGUMENT);
}

TEST(Log, LinesCarryLevelModuleAndLoseTheirLineEnd) {
  TIO_log(nullptr, 2, 106, "nothing %d", 1);  // no stream: nothing happens
  TIO_stream* log = TIO_test_log_create();
  TIO_log(log, 2, 106, "Could not seek to start of profile.");
  TIO_log(log, 0, 0, "Cannot lock allocation semaphore %s %d\n", "path", 12);
  TIO_log(log, 2, 0, "  %s(type=%d)", "render", 3);
  // Long enough to show that a log line is formatted at its full length: 3000 characters and the
  // "!" must all arrive.
  std::string big(3000, 'q');
  TIO_log(log, 2, 0, "%s!", big.c_str());
  ASSERT_EQ(TIO_test_log_count(log), 4u);
  int level = -9, module = -9;
  EXPECT_STREQ(TIO_test_log_line(log, 0, &level, &module), "Could not seek to start of profile.");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(module, 106);
  EXPECT_STREQ(TIO_test_log_line(log, 1, &level, &module), "Cannot lock allocation semaphore path 12");
  EXPECT_EQ(level, 0);
  EXPECT_EQ(module, 0);
  EXPECT_EQ(std::string(TIO_test_log_line(log, 3, nullptr, nullptr)), big + "!");
  EXPECT_EQ(TIO_test_log_find(log, "render", 0), 2);
  EXPECT_EQ(TIO_test_log_find(log, "render", 3), -1);
  EXPECT_EQ(TIO_test_log_line(log, 4, nullptr, nullptr), nullptr);
  TIO_test_log_clear(log);
  EXPECT_EQ(TIO_test_log_count(log), 0u);
  EXPECT_EQ(TIO_close_log_accessor(log), 0);
}

TEST(Log, AStreamWithoutLogOperationGetsTextAndNewline) {
  // Zero-filled, so the bytes behind the written text terminate it for the string comparison. The
  // stream is opened with a null memory context, which is accepted.
  char bytes[32] = {};
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_buffer(bytes, sizeof bytes, nullptr, &s), TIO_OK);
  TIO_log(s, 2, 106, "a=%d", 5);
  TIO_log(s, 2, 106, "b");
  EXPECT_STREQ(bytes, "a=5\nb\n");
  TIO_close(s);
}

// Collects what the log callback receives. The vectors have no lock of their own and rely on the
// accessor to deliver one line at a time; inside and overlaps record whether it does.
struct Received {
  std::vector<std::string> texts;
  std::vector<int> levels, modules;
  TIO_stream* sink = nullptr;
  void* user = nullptr;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
};

int on_message(void* user, TIO_stream* sink, int level, int module, size_t length, const char* text) {
  auto* r = static_cast<Received*>(user);
  // A value other than 0 before the addition means another call is still between here and the
  // matching fetch_sub.
  if (r->inside.fetch_add(1) != 0) r->overlaps.fetch_add(1);
  r->user = user;
  r->sink = sink;
  // Takes exactly length characters, so a wrong length from the accessor shows up in the compared
  // text.
  r->texts.emplace_back(text, length);
  r->levels.push_back(level);
  r->modules.push_back(module);
  r->inside.fetch_sub(1);
  return 0;
}

TEST(LogAccessor, HandsEachLineToTheCallbackVerbatim) {
  Received r;
  TIO_stream* log = nullptr;
  ASSERT_EQ(TIO_open_log_accessor(tio_stdout, 0, 0, 0, on_message, &r, &log), TIO_OK);
  // The percent signs arrive through an argument. A second round of formatting on the way to the
  // callback would consume the %d, so the text must come out unchanged.
  TIO_log(log, 2, 0, "%s", "100% sure %d");
  TIO_log(log, 2, 106, "KCS_Terminate: ret=%d", 0);
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0], "100% sure %d");
  EXPECT_EQ(r.texts[1], "KCS_Terminate: ret=0");
  EXPECT_EQ(r.levels[1], 2);
  EXPECT_EQ(r.modules[1], 106);
  // With a callback set, the sink is passed along for the callback to use.
  EXPECT_EQ(r.sink, tio_stdout);
  EXPECT_EQ(r.user, &r);
  EXPECT_EQ(TIO_close_log_accessor(log), 0);
  EXPECT_NE(TIO_open_log_accessor(tio_stdout, 0, 0, 1, on_message, &r, &log), TIO_OK);  // flags must be 0
}

TEST(LogAccessor, SettingsFilterByLevelAndModule) {
  struct Case {
    int max_level, module;
    std::vector<std::string> expected;
  };
  // A 0 switches the filter off: no level limit, or any module. With limit 1, e0 at level 0 passes
  // and the level 2 lines are dropped. With 2 and 106, the level admits all three lines but the
  // module keeps just m2.
  const Case cases[] = {
      {0, 0, {"e0", "m2", "t2"}},
      {1, 0, {"e0"}},
      {0, 106, {"m2"}},
      {2, 106, {"m2"}},
  };
  for (const Case& c : cases) {
    Received r;
    TIO_stream* log = nullptr;
    ASSERT_EQ(TIO_open_log_accessor(tio_stdout, c.max_level, c.module, 0, on_message, &r, &log), TIO_OK);
    TIO_log(log, 0, 0, "e0");
    TIO_log(log, 2, 106, "m2");
    TIO_log(log, 2, 0, "t2");
    EXPECT_EQ(r.texts, c.expected) << c.max_level << "/" << c.module;
    TIO_close_log_accessor(log);
  }
}

TEST(LogAccessor, WithoutCallbackLinesGoToTheSink) {
  TIO_stream* capture = TIO_test_log_create();
  TIO_stream* log = nullptr;
  ASSERT_EQ(TIO_open_log_accessor(capture, 0, 0, 0, nullptr, nullptr, &log), TIO_OK);
  TIO_log(log, 2, 106, "to the sink %d", 7);
  // Closing the accessor leaves its sink open; the capture is read and closed separately below.
  TIO_close_log_accessor(log);
  ASSERT_EQ(TIO_test_log_count(capture), 1u);
  EXPECT_STREQ(TIO_test_log_line(capture, 0, nullptr, nullptr), "to the sink 7");
  TIO_close(capture);

  testing::internal::CaptureStdout();
  ASSERT_EQ(TIO_open_log_accessor(tio_stdout, 0, 0, 0, nullptr, nullptr, &log), TIO_OK);
  TIO_log(log, 2, 106, "on stdout %s", "ok");
  TIO_close_log_accessor(log);
  // Standard output also works as a log without an accessor, and gets the same text and newline.
  TIO_log(tio_stdout, 2, 0, "direct");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "on stdout ok\ndirect\n");
}

TEST(LogAccessor, LinesFromManyThreadsArriveOneAtATime) {
  Received r;
  TIO_stream* log = nullptr;
  ASSERT_EQ(TIO_open_log_accessor(tio_stdout, 0, 0, 0, on_message, &r, &log), TIO_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) TIO_log(log, 2, 0, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  // 4 threads times 200 lines. The threads are joined first, so reading the vectors here races
  // with no callback.
  EXPECT_EQ(r.texts.size(), 800u);
  EXPECT_EQ(r.overlaps.load(), 0);
  TIO_close_log_accessor(log);

  TIO_stream* capture = TIO_test_log_create();
  // Drops the joined threads; joining them a second time in the loop below would throw.
  threads.clear();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([capture] {
      for (int i = 0; i < 200; ++i) TIO_log(capture, 2, 0, "x");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(TIO_test_log_count(capture), 800u);
  TIO_close(capture);
}

TEST(Snprintf, AnswersWhatWasStored) {
  char buf[8];
  EXPECT_EQ(TIO_snprintf(buf, sizeof buf, "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buf, "42-ab");
  // "TAV_TC_" alone takes the 7 characters that fit, so the pointer is cut off. The C snprintf
  // would answer the full untruncated length here; this one answers the 7 stored.
  EXPECT_EQ(TIO_snprintf(buf, sizeof buf, "TAV_TC_%p_Semaphore", static_cast<void*>(buf)), 7);
  EXPECT_EQ(std::strlen(buf), 7u);
  // One byte has room for the terminator only, so 0 characters are stored.
  EXPECT_EQ(TIO_snprintf(buf, 1, "abc"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(TIO_snprintf(nullptr, 0, "abc"), 0);
}

}  // namespace

namespace {

// Appends the bytes to the string passed as user; returning length tells the stream that
// everything was accepted.
size_t collect_bytes(void* user, const void* bytes, size_t length) {
  auto* acc = static_cast<std::string*>(user);
  acc->append(static_cast<const char*>(bytes), length);
  return length;
}

// Accepts half of what it is offered, to provoke a short write.
size_t take_half(void*, const void*, size_t length) { return length / 2; }

TEST_F(Buffers, SinkStreamHandsWritesToItsCallback) {
  std::string seen;
  TIO_stream* s = nullptr;
  ASSERT_EQ(TIO_open_sink(collect_bytes, &seen, mem, &s), TIO_OK);
  EXPECT_TRUE(TIO_is_forward_only(s));
  EXPECT_EQ(TIO_write(s, "abcd", 2, 2), 2u);
  EXPECT_EQ(TIO_write(s, "e", 1, 1), 1u);
  EXPECT_EQ(seen, "abcde");
  // With no storage behind it, a sink has position and size both equal to the bytes its callback
  // accepted: 4 plus 1.
  EXPECT_EQ(TIO_tell(s), 5);
  EXPECT_EQ(TIO_size(s), 5);
  char c;
  EXPECT_EQ(TIO_read(s, &c, 1, 1), 0u);
  EXPECT_NE(TIO_seek(s, 0, TIO_SEEK_SET), 0);
  EXPECT_EQ(TIO_close(s), 0);

  ASSERT_EQ(TIO_open_sink(take_half, nullptr, mem, &s), TIO_OK);
  EXPECT_EQ(TIO_write(s, "abcdef", 3, 2), 1u);  // 3 of 6 bytes: one whole element
  EXPECT_EQ(TIO_close(s), 0);
  EXPECT_EQ(TIO_open_sink(nullptr, nullptr, mem, &s), TIO_ERR_ARGUMENT);
}

}  // namespace
