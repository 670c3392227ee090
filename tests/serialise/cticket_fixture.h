// The serialised-ticket tests' own pieces: the ticket that uses every setter (cticket_full.h),
// written and read back; and a reader of the serialised form written here from its layout (the fixed block,
// the table of CSDs with each record walked by its head, the marker records), which knows
// nothing of the library's reader.
#ifndef CTICKET_FIXTURE_H
#define CTICKET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cticket_full.h"
#include "serialise_fixture.h"
#include "tav-de/tav_de_cticket.h"

namespace tser {

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline float lef(const uint8_t* p) {
  const uint32_t v = le32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void append_le32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put_le32(b, b.size() - 4, v);
}

// What tav_cticket_serialise writes.
inline std::vector<uint8_t> serialised(tav_cticket* t, uint8_t full, uint8_t embed) {
  ser::Sink sink;
  EXPECT_TRUE(tav_cticket_serialise(t, sink.stream(), full, embed)) << TER_error_message(t->err);
  return sink.bytes;
}

// A ticket read from the first `length` bytes, or none; a failed read leaves *out alone.
inline tav_cticket* read_ticket(tav_instance* inst, std::vector<uint8_t>& bytes, TMM_context* mem, TER_Instance* err,
                                size_t length = SIZE_MAX) {
  ser::Source src(bytes, length);
  tav_cticket* sentinel = reinterpret_cast<tav_cticket*>(uintptr_t(0x5EED));
  tav_cticket* out = sentinel;
  if (!tav_cticket_deserialise(inst, &out, src.s, mem, err)) {
    EXPECT_EQ(out, sentinel) << "a failed read leaves the out ticket alone";
    return nullptr;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The independent reader.

struct Record {
  uint32_t marker = 0;
  size_t at = 0;  // offset of the marker word
  std::vector<uint8_t> payload;
  uint32_t word(size_t o) const { return le32(payload.data() + o); }
  float real(size_t o) const { return lef(payload.data() + o); }
};
struct Entry {
  uint32_t index = 0;
  uint32_t type = 0;  // the record type of the CSD
  size_t bytes = 0;   // the record's bytes, alternate included
};
struct Parsed {
  bool ok = false;
  std::string why;
  std::vector<uint8_t> fixed;
  std::vector<Entry> table;
  std::vector<Record> records;
  std::vector<uint32_t> markers() const {
    std::vector<uint32_t> m;
    for (const Record& r : records) m.push_back(r.marker);
    return m;
  }
  const Record* find(uint32_t marker) const {
    for (const Record& r : records)
      if (r.marker == marker) return &r;
    return nullptr;
  }
};

// Walks one CSD record from its head: the per-type word or words, the names, the body
// (paths, profile bytes), the tagged blocks and the alternate.  CIE LUT bodies are not walked
// (the tickets here hold none).
inline bool walk_csd(const std::vector<uint8_t>& b, size_t& at, uint32_t* type, std::string* why) {
  auto need = [&](size_t n) { return b.size() - at >= n || (*why = "short CSD record", false); };
  if (!need(12)) return false;
  *type = le32(&b[at]);
  const uint8_t named = b[at + 5], secondary = b[at + 6], alternate = b[at + 7];
  at += 12;
  uint32_t size = 0;
  if (*type == 3) {
    if (!need(16)) return false;
    at += 16;
  } else if (*type == 1 || *type == 2 || *type == 4 || *type == 5 || *type == 8) {
    if (!need(4)) return false;
    size = le32(&b[at]);
    at += 4;
  }
  auto string = [&] {
    while (at < b.size() && b[at] != 0) ++at;
    return need(1) && (++at, true);
  };
  if (*type != 8) {
    for (int i = 0; i < named; ++i)
      if (!string()) return false;
    if (*type == 0 && (!string() || (secondary && !string()))) return false;
    if (*type == 2) {
      if (!need(size)) return false;
      at += size;
    }
    if (*type == 5) return *why = "CIE LUT body", false;
  }
  for (;;) {
    if (!need(4)) return false;
    const uint32_t tag = le32(&b[at]);
    at += 4;
    if (tag == 0) break;
    if (!need(4)) return false;
    const uint32_t length = le32(&b[at]);
    at += 4;
    if (!need(length)) return false;
    at += length;
  }
  uint32_t alt_type = 0;
  return *type == 8 || !alternate || walk_csd(b, at, &alt_type, why);
}

inline Parsed parse(const std::vector<uint8_t>& b) {
  Parsed p;
  if (b.size() < 16) return p.why = "no fixed block", p;
  p.fixed.assign(b.begin(), b.begin() + 16);
  size_t at = 16;
  for (;;) {
    if (b.size() - at < 4) return p.why = "the table has no end", p;
    const uint32_t index = le32(&b[at]);
    at += 4;
    if (index == 0xFFFFFFFFu) break;
    Entry e;
    e.index = index;
    const size_t start = at;
    if (!walk_csd(b, at, &e.type, &p.why)) return p;
    e.bytes = at - start;
    p.table.push_back(e);
  }
  for (;;) {
    if (b.size() - at < 4) return p.why = "no end marker", p;
    Record r;
    r.at = at;
    r.marker = le32(&b[at]);
    at += 4;
    if (r.marker == 0) break;
    if (b.size() - at < 4) return p.why = "no length", p;
    const uint32_t length = le32(&b[at]);
    at += 4;
    if (b.size() - at < length) return p.why = "a record runs past the end", p;
    r.payload.assign(b.begin() + long(at), b.begin() + long(at + length));
    at += length;
    p.records.push_back(std::move(r));
  }
  if (at != b.size()) return p.why = "bytes after the end marker", p;
  p.ok = true;
  return p;
}

// The payload length the layout gives a marker (0 for the variable ones).
inline uint32_t fixed_length(uint32_t marker) {
  static const std::map<uint32_t, uint32_t> k = {{1, 26},  {2, 24}, {3, 24},  {4, 24},  {5, 24},  {6, 10},  {7, 4},
                                                 {8, 4},   {11, 9}, {12, 16}, {13, 16}, {14, 16}, {15, 16}, {17, 17},
                                                 {18, 13}, {19, 4}, {20, 4},  {21, 4},  {22, 8},  {23, 1},  {24, 4},
                                                 {25, 16}, {26, 1}, {27, 1},  {32, 18}, {33, 17}, {34, 4},  {35, 9}};
  const auto i = k.find(marker);
  return i == k.end() ? 0u : i->second;
}

// The record bytes of a marker: its word, length and payload.
inline std::vector<uint8_t> record_bytes(uint32_t marker, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> r;
  append_le32(r, marker);
  append_le32(r, uint32_t(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// Bytes with record `replacement` in place of the record at parsed index i (or inserted before
// it when insert is set).
inline std::vector<uint8_t> with_record(const std::vector<uint8_t>& bytes, const Parsed& p, size_t i,
                                        const std::vector<uint8_t>& replacement, bool insert = false) {
  const size_t at = p.records[i].at;
  const size_t end = insert ? at : at + 8 + p.records[i].payload.size();
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(at));
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), bytes.begin() + long(end), bytes.end());
  return out;
}

// Bytes with the record of marker `moved` taken out and put back before the record of marker
// `before`.
inline std::vector<uint8_t> moved_before(const std::vector<uint8_t>& bytes, uint32_t moved, uint32_t before) {
  const Parsed p = parse(bytes);
  const Record* m = p.find(moved);
  const Record* b = p.find(before);
  EXPECT_TRUE(m && b && b->at < m->at) << moved << " is not after " << before;
  if (!m || !b || b->at >= m->at) return bytes;
  const size_t end = m->at + 8 + m->payload.size();
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(b->at));
  out.insert(out.end(), bytes.begin() + long(m->at), bytes.begin() + long(end));
  out.insert(out.end(), bytes.begin() + long(b->at), bytes.begin() + long(m->at));
  out.insert(out.end(), bytes.begin() + long(end), bytes.end());
  return out;
}

// The ticket of tser::make_full_ticket, every step expected to succeed.
inline tav_cticket* full_ticket(tav_instance* inst, TMM_context* mem, TER_Instance* err, const Csds& c,
                                uint8_t ignore_colorimetric = 1) {
  std::string failed;
  tav_cticket* t = make_full_ticket(inst, mem, err, c, ignore_colorimetric, &failed);
  EXPECT_NE(t, nullptr) << failed;
  EXPECT_TRUE(failed.empty()) << failed;
  return t;
}

}  // namespace tser

#endif
