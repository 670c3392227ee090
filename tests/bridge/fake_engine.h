/* What the fake engine bundles record of each call, shared by the bundles and the
 * tests. A call is recorded as the name the entry was asked for and the bytes of
 * its arguments, each copied with its own size, in order (a by-value float is 4
 * bytes, a kcsXYZfColor 12), so that a test can compare exactly what arrived. */
#ifndef FAKE_ENGINE_H
#define FAKE_ENGINE_H

#include <cstdint>
#include <cstring>

#include "kcs/kcs_types.h"

struct FakeRecord {
  char name[64];
  uint32_t size;
  uint32_t calls;
  unsigned char bytes[512];
};

/* Exported by every fake bundle under these plain names. */
using FakeRecordFn = FakeRecord* (*)();
using FakeSetStatusFn = void (*)(kcsStatus);
#define FAKE_RECORD_SYMBOL "fake_engine_record"
#define FAKE_SET_STATUS_SYMBOL "fake_engine_set_status"

template <class T>
inline void fake_append(FakeRecord& r, const T& v) {
  if (r.size + sizeof v <= sizeof r.bytes) {
    std::memcpy(r.bytes + r.size, &v, sizeof v);
    r.size += sizeof v;
  }
}

#endif
