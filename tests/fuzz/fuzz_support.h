// What the library's fuzz harnesses share: the ICC profile id of a byte string computed here
// from its definition (libmd's MD5, not the library's digest), and a check that ends the run
// with a message, so that libFuzzer keeps the input.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <md5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav-csd/tav_csd.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_instance.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

namespace tav_fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// An instance started the way the driver starts it, over the engine bundle, on `mem`; the start's
// errors go to `err`.  Ends the run when the instance does not start.
inline tav_instance* start_instance(TMM_context* mem, TER_Instance* err) {
  TER_init(err, mem, nullptr, 106, 2, "TAV - ");
  static tav_ext_fn_table ext;
  static tav_cticket_set_fn_table set;
  static tav_cticket_get_fn_table get;
  static tav_converter_fn_table conv;
  static tav_data_fn_table data;
  tav_instance* inst =
      TAV_KV_initialise(err, mem, TOS_services_default(), TAV_FUZZ_ENGINE_BUNDLE, &ext, &set, &get, &conv, &data);
  check(inst != nullptr, "the instance does not start over the engine bundle");
  return inst;
}

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The id of `size` bytes as the ICC defines it, and which readers can give it.  A buffer, a
// forward-only stream (read whole into the instance's copy) and a file need the declared size
// within the bytes there; a seekable stream stops after the header when the header carries an
// id, so it answers for a declared size beyond the bytes too.
struct ReferenceId {
  bool whole = false;   // buffer, forward-only stream
  bool stream = false;  // seekable stream
  uint32_t words[4] = {};

  ReferenceId(const uint8_t* data, size_t size) {
    if (size < 128) return;
    const uint32_t declared = be32(data);
    if (declared <= 128) return;
    bool present = false;
    for (int i = 84; i < 100; i++) present |= data[i] != 0;
    whole = declared <= size;
    stream = present || whole;
    uint8_t id[16];
    if (present) {
      std::memcpy(id, data + 84, 16);
    } else if (whole) {
      std::vector<uint8_t> bytes(data, data + declared);
      std::memset(bytes.data() + 44, 0, 4);
      std::memset(bytes.data() + 64, 0, 4);
      MD5_CTX ctx;
      MD5Init(&ctx);
      MD5Update(&ctx, bytes.data(), bytes.size());
      MD5Final(id, &ctx);
    } else {
      return;
    }
    for (int i = 0; i < 4; i++) words[i] = be32(id + 4 * i);
  }
  bool same(const uint32_t out[4]) const { return std::memcmp(out, words, sizeof words) == 0; }
};

// A CSD record on the harness's storage.
struct Csd1 {
  Csd d{};
  CsdPointer p{};
  explicit Csd1(uint32_t type) {
    d.csd_Type = type;
    d.csd_DefaultIntent = 1;
    p.cp_Csd = &d;
  }
};

// Ends every copy of a forward-only stream that the input made, as the instance's clean-up
// would, so that the instance's memory can be compared with where it started.
inline void drop_stream_copies(tav_instance* inst) {
  TUT_map_empty(&inst->seek_fwd_only_accessor_cache, tav_free_node_for_seek_fwd_only_accessor_cache, inst);
}

// A library instance started over the real engine bundle, on a plain memory context of its
// own (the engine allocates from it too), for the life of the fuzzing process.
struct Started {
  TMM_context* mem = TMM_context_create();
  TER_Instance err{};
  tav_instance* inst = nullptr;
  Started() { inst = start_instance(mem, &err); }
};

// Sink of a write-only stream that appends what it is given to a byte vector (`user`).
inline size_t append_to(void* user, const void* p, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  return n;
}

}  // namespace tav_fuzz

#endif
