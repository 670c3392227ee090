// libFuzzer harness over the public CSD reader: the bytes as a seekable buffer stream into a
// new record, and as a forward-only stream that delivers a few bytes a read into a caller's
// record with an alternate record hanging from it.  Both reads must agree; a refused record
// leaves the caller's records as they were; an accepted one is written back, and what is
// written reads back and writes again to the same bytes.  After every input the caller's
// memory context holds nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_stream.h"
#include "fuzz_support.h"
#include "tav-de/tav_de.h"
#include "test_instance.h"
#include "tuvo/tuvo.h"

using tav_fuzz::check;

namespace {

// An instance with what the reader and the writer use: memory, the allocator semaphore, the
// stream map and an error record (the instance helper's, on plain memory); and the caller's
// memory context.
struct BareInstance : tavtest::BuiltInstance {
  TMM_context* caller = TMM_context_create();
  BareInstance()
      : BuiltInstance(
            tavtest::BuiltOptions{.platform = tavtest::Platform::kPlain, .one_record = true, .stream_map = true}) {}
};

BareInstance& bare() {
  static BareInstance* b = new BareInstance;
  return *b;
}

std::vector<uint8_t> written(CsdPointer* csd) {
  std::vector<uint8_t> out;
  TIO_stream* s = nullptr;
  check(TIO_open_sink(tav_fuzz::append_to, &out, nullptr, &s) == 0, "a sink stream");
  check(tav_csd_serialise(&bare().inst, csd, s), "a record the reader took is written back");
  TIO_close(s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BareInstance& b = bare();
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 1);  // a buffer stream wants bytes, also for an empty input
  bytes.assign(data, data + size);

  TIO_stream* seekable = nullptr;
  check(TIO_open_buffer(bytes.data(), bytes.size(), nullptr, &seekable) == 0, "a buffer stream");
  CsdPointer* fresh = nullptr;
  const bool ok = tav_csd_deserialise(&b.inst, &fresh, seekable, b.caller);

  tav_test::DriverStream forward(bytes, true);
  forward.set_chunk(1 + size % 61);
  CsdPointer mine{}, hanging{};
  mine.cp_Id = 7;
  mine.cp_Alternate = &hanging;
  const CsdPointer mine_before = mine, hanging_before = hanging;
  CsdPointer* p = &mine;
  const bool ok_forward = tav_csd_deserialise(&b.inst, &p, forward.stream(), b.caller);
  check(ok == ok_forward, "a seekable and a forward-only stream of the same bytes read alike");
  check(p == &mine, "the caller's record stays the caller's");

  if (!ok) {
    check(fresh == nullptr, "a refused record hands nothing out");
    check(std::memcmp(&mine, &mine_before, sizeof mine) == 0 &&
              std::memcmp(&hanging, &hanging_before, sizeof hanging) == 0,
          "a refused record leaves the caller's records as they were");
  } else {
    check(fresh != nullptr && fresh->cp_Format == TAV_CSD_FORMAT_SET, "the public reader's format word");
    check(TIO_tell(seekable) == int64_t(forward.position()), "both reads end at the same byte");
    const std::vector<uint8_t> once = written(fresh);
    check(written(&mine) == once, "both reads hold the same CSD");
    TIO_stream* again = nullptr;
    check(TIO_open_buffer(const_cast<uint8_t*>(once.data()), once.size(), nullptr, &again) == 0, "a buffer stream");
    CsdPointer* back = nullptr;
    check(tav_csd_deserialise(&b.inst, &back, again, b.caller), "what is written reads back");
    check(TIO_tell(again) == int64_t(once.size()), "a written record is read to its end");
    check(written(back) == once, "and writes again to the same bytes");
    TIO_close(again);
    tav_deserialise_free_csd(back, b.caller, 0);
    tav_deserialise_free_csd(fresh, b.caller, 0);
    tav_deserialise_free_csd(&mine, b.caller, TAV_CSD_FREE_KEEP_RECORD | TAV_CSD_FREE_KEEP_ALTERNATE_RECORD);
  }
  TIO_close(seekable);
  TER_error_clear(&b.err);
  check(TMM_context_live_blocks(b.caller) == 0, "the caller's memory holds nothing after the input");
  check(TMM_context_live_blocks(b.inst.allocator.memory) == 0, "the instance's memory holds nothing");
  return 0;
}
