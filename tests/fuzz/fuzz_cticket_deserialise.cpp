// libFuzzer harness over the colour ticket reader through a real instance and the real engine
// bundle: the bytes read as a ticket from a buffer stream and from a forward-only stream that
// delivers a few bytes a read, every CSD of its table validated (profile bytes reach the
// engine) and every record applied through the ticket's setters (spot tables build their
// transforms).  The two reads agree; a ticket read is written back (full, profiles by path),
// reads back and writes the same bytes again, and its id is zlib's CRC-32 of those bytes.
// After every input the instance's memory, which the engine allocates from too, is where it
// started once the transform cache has let go of what no ticket holds.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "driver_stream.h"
#include "fuzz_support.h"
#include "tav-cache/tav_tc.h"
#include "tav-de/tav_de_cticket.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

using tav_fuzz::check;

namespace {

using Engine = tav_fuzz::Started;

Engine& engine() {
  static Engine* e = new Engine;
  return *e;
}

tav_cticket* read_ticket(TIO_stream* s) {
  Engine& e = engine();
  tav_cticket* sentinel = reinterpret_cast<tav_cticket*>(uintptr_t(0x5EED));
  tav_cticket* t = sentinel;
  if (!tav_cticket_deserialise(e.inst, &t, s, e.mem, &e.err)) {
    check(t == sentinel, "a refused ticket leaves the out ticket alone");
    return nullptr;
  }
  check(t != nullptr && t != sentinel && t->ref_count == 1 && t->render_csd != nullptr,
        "a ticket read is held once and has a render space");
  return t;
}

std::vector<uint8_t> written(tav_cticket* t) {
  std::vector<uint8_t> out;
  TIO_stream* sink = nullptr;
  check(TIO_open_sink(tav_fuzz::append_to, &out, nullptr, &sink) == 0, "a sink stream");
  check(tav_cticket_serialise(t, sink, 1, 0), "a ticket the reader made is written back");
  TIO_close(sink);
  return out;
}

tav_cticket* read_bytes(std::vector<uint8_t>& bytes) {
  TIO_stream* s = nullptr;
  check(TIO_open_buffer(bytes.data(), bytes.size(), nullptr, &s) == 0, "a buffer stream");
  tav_cticket* t = read_ticket(s);
  TIO_close(s);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& e = engine();
  const int64_t before = TMM_context_live_blocks(e.mem);
  std::vector<uint8_t> bytes(data, data + size);

  tav_cticket* t = read_bytes(bytes);
  tav_test::DriverStream forward(bytes, true);
  forward.set_chunk(1 + size % 61);
  tav_cticket* f = read_ticket(forward.stream());
  check((t != nullptr) == (f != nullptr), "a seekable and a forward-only stream of the same bytes read alike");

  if (t) {
    std::vector<uint8_t> out = written(t);
    check(written(f) == out, "both reads make the same ticket");
    tav_cticket* back = read_bytes(out);
    check(back != nullptr, "what is written reads back");
    check(written(back) == out, "and writes the same bytes again");
    uint32_t id = 0;
    check(tav_cticket_get_id(back, &id), "a ticket read has an id");
    check(id == (uint32_t(crc32(0L, out.data(), uInt(out.size()))) ^ 0xFFFFFFFFu),
          "the id is the CRC-32 of the ticket's bytes");
    check(tav_cticket_release(back), "release");
  }
  if (t) check(tav_cticket_release(t), "release");
  if (f) check(tav_cticket_release(f), "release");
  {
    tav_alloc_sem_scope held(e.inst->os, e.inst->allocator.alloc_sem, 0);
    check(held.held(), "the allocator semaphore");
    tav_tc_free_components(e.inst->tc, 0);
  }
  TER_error_clear(&e.err);
  TER_error_clear(e.inst->err);
  tav_fuzz::drop_stream_copies(e.inst);
  check(TMM_context_live_blocks(e.mem) == before, "the instance's memory is not back where it was");
  return 0;
}
