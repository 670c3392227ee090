// libFuzzer harness over CSD validation through a real instance and the real engine bundle:
// the bytes as a buffer CSD and as a forward-only stream CSD (which the engine reads through
// the host callbacks' copy).  Both forms must agree; a valid profile then gives its id (the one
// computed here from the definition, the same for both forms) and an engine transform to Lab
// with a few colours matched through it.  After every input the instance's memory, which the
// engine allocates from too, is where it started.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_stream.h"
#include "fuzz_support.h"
#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

using tav_fuzz::check;
using tav_fuzz::Csd1;

namespace {

struct Engine : tav_fuzz::Started {
  CsdPointer* lab = nullptr;
  uint8_t lab_id[16] = {};
  Engine() {
    uint8_t valid = 0;
    check(tav_csd_copy(inst, &inst->allocator, &err, 1, &tav_csd_pointer_lab_d50, &lab) &&
              tav_validate_csd(inst, lab, &err, &valid) && valid,
          "the in-built Lab CSD");
    uint32_t words[4];
    check(tav_get_profile_id(inst, lab, words), "the in-built Lab CSD's id");
    tav_profile_id_to_bytes(words, lab_id);
  }
};

Engine& engine() {
  static Engine* e = new Engine;
  return *e;
}

// Validates; answers {result, valid}.
std::pair<bool, uint8_t> validate(CsdPointer* c, TER_Instance* err) {
  uint8_t valid = 0;
  const bool ok = tav_validate_csd(engine().inst, c, err, &valid);
  TER_error_clear(err);
  return {ok, valid};
}

// A valid profile's id, and a transform from it to Lab with three colours through it.
void use(CsdPointer* c, const tav_fuzz::ReferenceId& ref, TER_Instance* err, uint32_t words[4]) {
  Engine& e = engine();
  const bool ok = tav_get_profile_id(e.inst, c, words);
  check(ok == ref.whole, "a valid profile's id answered against the definition");
  if (!ok) return;
  check(ref.same(words), "a valid profile's id is wrong");
  uint8_t id[16];
  tav_profile_id_to_bytes(words, id);
  const tav_kolvex_settings s = tavtest::kolvex_settings(1, tav_determine_kolvex_hints(1, 2, 0, 16) | 0x500u);
  tav_kolvex_transform* x = nullptr;
  if (tav_kolvex_transform_create(e.inst, c, e.lab, nullptr, id, e.lab_id, nullptr, &s, nullptr, nullptr, &x, err)) {
    kcsColor16 in[3] = {}, out[3] = {};
    for (int i = 0; i < 4; i++) in[1].ch[i] = 65535, in[2].ch[i] = static_cast<uint16_t>(14099 * i);
    (void)e.inst->kv.match_colors(e.inst, *x->xform, in, out, 3);
    tav_kolvex_transform_destroy(e.inst, x);
  }
  TER_error_clear(err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& e = engine();
  const int64_t before = TMM_context_live_blocks(e.mem);
  const tav_fuzz::ReferenceId ref(data, size);
  TER_Instance err;
  TER_init(&err, e.mem, nullptr, 106, 2, "");

  // A buffer, in an exact-size block so that a read beyond it is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  std::memcpy(copy, data, size);
  Csd1 buf(TAV_CSD_TYPE_PROFILE_BUFFER);
  buf.d.csd_ProfileSize = static_cast<uint32_t>(size);
  buf.p.cp_ProfileBuffer = copy;
  const auto b = validate(&buf.p, &err);
  uint32_t buf_words[4] = {};
  if (b.first && b.second) use(&buf.p, ref, &err, buf_words);

  // The same bytes from a forward-only stream, a few bytes a read.
  tav_test::DriverStream s(std::vector<unsigned char>(data, data + size), true);
  s.set_chunk(1 + size % 512);
  Csd1 fwd(TAV_CSD_TYPE_PROFILE_STREAM);
  fwd.p.cp_Stream = s.stream();
  const auto f = validate(&fwd.p, &err);
  check(f == b, "a buffer and a forward-only stream of the same bytes validate differently");
  if (f.first && f.second) {
    uint32_t words[4] = {};
    use(&fwd.p, ref, &err, words);
    check(std::memcmp(words, buf_words, sizeof words) == 0, "the two forms give different ids");
  }
  std::free(copy);
  tav_fuzz::drop_stream_copies(e.inst);
  check(TMM_context_live_blocks(e.mem) == before, "the instance's memory is not back where it was");
  return 0;
}
