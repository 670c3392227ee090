// Error records.

#include <gtest/gtest.h>

#include <string>

#include "tuvo/ter.h"
#include "tuvo/testing/tio_test.h"

// Checks the error record, a caller-owned struct holding three result words and a text buffer that
// opens with a prefix. One test gets its record from this C function, which fills the fields by
// hand, and the others start from TER_init. TER_error_set and TER_error_clear then work on that
// same record, with its attached log left alone.
extern "C" int tuvo_c_record_error(TER_Instance* rec);

namespace {

TEST(ErrorRecord, RecordsCodesLineAndPrefixedText) {
  TER_Instance rec;
  // The record starts uninitialised, so this must stop the test on failure: the checks below read
  // what the C function wrote.
  ASSERT_EQ(tuvo_c_record_error(&rec), 1);
  EXPECT_EQ(rec.result[0], 1u);
  EXPECT_EQ(rec.result[1], 3u);
  EXPECT_EQ(rec.result[2], 77u);
  EXPECT_STREQ(rec.text, "TAV - Bad argument: c/path v? L:77 ");
  // The message is the same buffer read from behind the six prefix characters.
  EXPECT_STREQ(TER_error_message(&rec), "Bad argument: c/path v? L:77 ");
  EXPECT_EQ(TER_error_code(&rec), 1u);
  EXPECT_EQ(rec.aux, 255u);  // untouched

  // The next error replaces the last one.
  TER_error_set(&rec, 4, 2, 12, "Could not get memory sempahore to allocate memory: ./tav-util/tav-memory v? L:%d ",
                12);
  EXPECT_EQ(rec.result[0], 4u);
  EXPECT_EQ(rec.result[2], 12u);
  EXPECT_STREQ(rec.text, "TAV - Could not get memory sempahore to allocate memory: ./tav-util/tav-memory v? L:12 ");

  TER_error_clear(&rec);
  EXPECT_EQ(rec.result[0], 0u);
  EXPECT_EQ(rec.result[1], 0u);
  EXPECT_EQ(rec.result[2], 0u);
  EXPECT_STREQ(rec.text, "TAV - ");
  EXPECT_EQ(TER_error_code(&rec), 0u);
}

TEST(ErrorRecord, LongMessagesAreCutInsideTheBuffer) {
  TER_Instance rec;
  TER_init(&rec, nullptr, nullptr, 106, 2, "TAV - ");
  EXPECT_EQ(rec.prefix_length, 6u);
  EXPECT_EQ(rec.log_module, 106u);
  EXPECT_EQ(rec.log_level, 2u);
  EXPECT_EQ(rec.aux, 255u);
  std::string big(1000, 'x');
  TER_error_set(&rec, 1, 4, 1, "%s", big.c_str());
  // The 6 prefix characters and 1000 x's exceed the buffer, so the text fills it up to the last
  // byte, which holds the terminator.
  EXPECT_EQ(std::string(rec.text).size(), TER_TEXT_SIZE - 1u);
  EXPECT_EQ(std::string(rec.text).substr(0, 6), "TAV - ");

  // A prefix length beyond the buffer (filled by hand) cannot lead outside it.
  rec.prefix_length = 5000;
  TER_error_set(&rec, 1, 1, 2, "y");
  EXPECT_EQ(rec.text[TER_TEXT_SIZE - 1], '\0');
  // A null record is answered with 0, and clearing one is accepted.
  EXPECT_EQ(TER_error_set(nullptr, 1, 1, 1, "z"), 0);
  TER_error_clear(nullptr);
}

TEST(ErrorRecord, NeverWritesToItsLogStream) {
  TIO_stream* log = TIO_test_log_create();
  TER_Instance rec;
  TER_init(&rec, nullptr, log, 106, 2, "TAV - ");
  TER_error_set(&rec, 1, 1, 3, "Transform could not be allocated: p v? L:%d ", 3);
  TER_error_clear(&rec);
  EXPECT_EQ(TIO_test_log_count(log), 0u);
  TIO_close(log);
  // The record still works after its log stream is gone.
  TER_error_set(&rec, 1, 1, 4, "again");
  EXPECT_STREQ(TER_error_message(&rec), "again");
}

}  // namespace
