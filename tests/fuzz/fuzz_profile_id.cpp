// libFuzzer harness over profile ids: the same bytes as a buffer CSD, as a seekable stream that
// delivers them in pieces, as a forward-only stream and as a stream that lies about its reads.
// Every reader that answers must give the id computed here from the definition, the stream is
// back at its start, and after every input the instance's memory is where it started.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_stream.h"
#include "fuzz_support.h"
#include "test_instance.h"
#include "tuvo/tuvo.h"

using tav_fuzz::check;
using tav_fuzz::Csd1;

namespace {

// An instance with what profile ids use: memory, the allocator semaphore and the stream map (the
// instance helper's, on plain memory).
struct BareInstance : tavtest::BuiltInstance {
  BareInstance() : BuiltInstance(tavtest::BuiltOptions{.platform = tavtest::Platform::kPlain, .stream_map = true}) {}
};

tav_instance* instance() {
  static BareInstance* b = new BareInstance;
  return &b->inst;
}

bool id_of(CsdPointer* csd, uint32_t out[4]) { return tav_get_profile_id(instance(), csd, out); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav_instance* inst = instance();
  const int64_t before = TMM_context_live_blocks(inst->allocator.memory);
  const tav_fuzz::ReferenceId ref(data, size);
  const std::vector<unsigned char> bytes(data, data + size);
  uint32_t pick = 0;
  for (size_t i = 0; i < size; i++) pick = pick * 31 + data[i];
  static const size_t kChunks[] = {0, 1, 7, 100, 2047, 2049};
  const size_t chunk = kChunks[pick % 6];
  uint32_t out[4];

  {  // a buffer, in an exact-size block so that a read beyond it is caught
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(copy, data, size);
    Csd1 c(TAV_CSD_TYPE_PROFILE_BUFFER);
    c.d.csd_ProfileSize = static_cast<uint32_t>(size);
    c.p.cp_ProfileBuffer = copy;
    const bool ok = id_of(&c.p, out);
    check(ok == ref.whole, "buffer: answered against the definition");
    check(!ok || ref.same(out), "buffer: wrong id");
    std::free(copy);
  }
  {  // a seekable stream delivering a few bytes a read
    tav_test::DriverStream s(bytes, false);
    s.set_chunk(chunk);
    Csd1 c(TAV_CSD_TYPE_PROFILE_STREAM);
    c.p.cp_Stream = s.stream();
    const bool ok = id_of(&c.p, out);
    check(ok == ref.stream, "stream: answered against the definition");
    check(!ok || ref.same(out), "stream: wrong id");
    check(s.position() == 0, "stream: not back at its start");
  }
  {  // a forward-only stream: read once, into the instance's copy
    tav_test::DriverStream s(bytes, true);
    s.set_chunk(chunk);
    Csd1 c(TAV_CSD_TYPE_PROFILE_STREAM), again(TAV_CSD_TYPE_PROFILE_STREAM);
    c.p.cp_Stream = again.p.cp_Stream = s.stream();
    const bool ok = id_of(&c.p, out);
    check(ok == ref.whole, "forward-only: answered against the definition");
    check(!ok || ref.same(out), "forward-only: wrong id");
    const size_t reads = s.reads();
    if (ok) check(id_of(&again.p, out) && ref.same(out) && s.reads() == reads, "forward-only: the copy is not reused");
  }
  {  // a stream that, after a few honest reads, answers more than it moved.  While the bytes
     // last every read delivers all it is asked for, so each lie answers more than was asked
     // and must be refused: an id comes only from honest reads.  (Past the end a lie within
     // what was asked cannot be told from a short read.)
    tav_test::DriverStream s(bytes, false);
    s.over_report(1 + (pick >> 8) % 4096, (pick >> 20) % 4);
    Csd1 c(TAV_CSD_TYPE_PROFILE_STREAM);
    c.p.cp_Stream = s.stream();
    const bool ok = id_of(&c.p, out);
    if (ref.whole) check(!ok || ref.same(out), "lying stream: an id that is not the profile's");
  }
  tav_fuzz::drop_stream_copies(inst);
  check(TMM_context_live_blocks(inst->allocator.memory) == before, "the instance's memory is not back where it was");
  return 0;
}
