// libFuzzer harness over the ticket's CSD reader through a real instance and the real engine
// bundle: the record read into a library-owned CSD and validated (profile bytes reach the
// engine), as a buffer stream and as a forward-only stream that delivers a few bytes a read.
// The two agree; a CSD the ticket reader takes, the public reader takes too and validation
// finds it valid; written back (profile files by path) it reads back with the same format
// word.  After every input the instance's memory, which the engine allocates from too, is
// where it started.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_stream.h"
#include "fuzz_support.h"
#include "tav-de/tav_de.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

using tav_fuzz::check;

namespace {

// The public reader's memory apart from the instance's.
struct Engine : tav_fuzz::Started {
  TMM_context* caller = TMM_context_create();
};

Engine& engine() {
  static Engine* e = new Engine;
  return *e;
}

// Reads one record with the ticket reader; NULL when it refuses.
CsdPointer* read_owned(TIO_stream* s) {
  Engine& e = engine();
  CsdPointer* c = nullptr;
  if (!tav_csd_deserialise_for_cticket(e.inst, &c, s, &e.inst->allocator)) {
    check(c == nullptr, "a refused record hands nothing out");
    return nullptr;
  }
  check(c != nullptr && (c->cp_Format & TAV_CSD_LIBRARY_OWNED) && (c->cp_Format & TAV_CSD_FORMAT_SET),
        "a CSD the ticket reader hands out is library-owned and validated");
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& e = engine();
  const int64_t before = TMM_context_live_blocks(e.mem);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 1);
  bytes.assign(data, data + size);

  TIO_stream* s = nullptr;
  check(TIO_open_buffer(bytes.data(), bytes.size(), nullptr, &s) == 0, "a buffer stream");
  CsdPointer* c = read_owned(s);
  tav_test::DriverStream forward(bytes, true);
  forward.set_chunk(1 + size % 61);
  CsdPointer* f = read_owned(forward.stream());
  check((c != nullptr) == (f != nullptr), "a seekable and a forward-only stream of the same bytes read alike");

  if (c) {
    check(c->cp_Format == f->cp_Format, "both reads validate alike");
    // The public reader takes what the ticket reader takes, and validation agrees.
    TIO_stream* again = nullptr;
    check(TIO_open_buffer(bytes.data(), bytes.size(), nullptr, &again) == 0, "a buffer stream");
    CsdPointer* pub = nullptr;
    check(tav_csd_deserialise(e.inst, &pub, again, e.caller), "the public reader takes what the ticket reader takes");
    uint8_t valid = 0;
    check(tav_validate_csd(e.inst, pub, &e.err, &valid) && valid, "and validation finds it valid");
    tav_deserialise_free_csd(pub, e.caller, 0);
    TIO_close(again);

    // Written back, it reads back as it was validated.
    std::vector<uint8_t> out;
    TIO_stream* sink = nullptr;
    check(TIO_open_sink(tav_fuzz::append_to, &out, nullptr, &sink) == 0, "a sink stream");
    check(tav_serialise_csd(e.inst, c, sink, 0), "a CSD the reader made is written back");
    TIO_close(sink);
    TIO_stream* in = nullptr;
    check(TIO_open_buffer(out.data(), out.size(), nullptr, &in) == 0, "a buffer stream");
    CsdPointer* back = read_owned(in);
    check(back != nullptr && back->cp_Format == c->cp_Format, "what is written reads back with the same format word");
    TIO_close(in);
    tav_csd_destroy(e.inst, &e.inst->allocator, &e.err, back);
  }
  tav_csd_destroy(e.inst, &e.inst->allocator, &e.err, c);
  tav_csd_destroy(e.inst, &e.inst->allocator, &e.err, f);
  TIO_close(s);
  TER_error_clear(&e.err);
  TER_error_clear(e.inst->err);
  tav_fuzz::drop_stream_copies(e.inst);
  check(TMM_context_live_blocks(e.mem) == before, "the instance's memory is not back where it was");
  check(TMM_context_live_blocks(e.caller) == 0, "the caller's memory holds nothing after the input");
  return 0;
}
