// Serialised CSD records: the writer with its file and stream embedding, the two readers
// (the ticket's, which builds library-owned validated CSDs, and the public one, which builds
// the caller's) and the public reader's free.

#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-de/tav_de.h"
#include "tav-de/tav_de_le.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_error.h"

#define DE_PATH "tav-kv/tav-de/tav-serialisation"

namespace {

using tav_de::In;
using tav_de::Memory;
using tav_de::Out;

constexpr size_t kNameCapacity = TAV_DE_STAGE_BYTES;  // characters and the 0 byte

bool default_lab_range(const tav_an_cs& a) {
  return a.a_min == -128.0f && a.a_max == 127.0f && a.b_min == -128.0f && a.b_max == 127.0f;
}

bool profile_size_ok(uint64_t size) { return size >= TAV_DE_MIN_PROFILE_BYTES && size <= TAV_DE_MAX_PROFILE_BYTES; }

bool string_ok(const char* s) { return s && strnlen(s, kNameCapacity) < kNameCapacity; }

// Name loops stop at the record's eight name slots whatever a type-8 count says.
unsigned name_slots(const Csd* d) {
  return d->csd_NumNamedChans < TAV_CSD_MAX_NAMED_CHANS ? d->csd_NumNamedChans : TAV_CSD_MAX_NAMED_CHANS;
}

// ---------------------------------------------------------------------------------------
// Writing.

// Why a CSD (and its alternate) cannot be written so that a reader takes it back, or NULL.
// Checked before the first byte goes out; what only the file or the stream can tell (its
// size, its bytes) is checked as it is read.
const char* unwritable(const CsdPointer* csd, bool alternate, uint8_t embed) {
  if (!csd || !csd->cp_Csd) return "the CSD has no descriptor";
  const Csd* d = csd->cp_Csd;
  if (d->csd_Type > TAV_CSD_TYPE_INPUT_FAMILY) return "the CSD type is unknown";
  if (d->csd_Type == TAV_CSD_TYPE_INPUT_FAMILY) return nullptr;  // head and blocks only
  if (d->csd_NumNamedChans > TAV_CSD_MAX_NAMED_CHANS) return "the CSD has more than 8 named channels";
  if (tav_csd_is_devicen(csd)) return "DeviceN CSDs cannot be serialised";
  for (unsigned i = 0; i < d->csd_NumNamedChans; ++i)
    if (!string_ok(csd->cp_ChannelNames[i])) return "a channel name is missing or has 2048 characters or more";
  switch (d->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      if (!string_ok(csd->cp_ProfileName)) return "the profile path is missing or has 2048 characters or more";
      if (!embed && d->csd_HasSecondary && !string_ok(csd->cp_SecondaryProfileName))
        return "the secondary profile path is missing or has 2048 characters or more";
      break;
    case TAV_CSD_TYPE_PROFILE_STREAM:
      if (!csd->cp_Stream) return "the profile stream is missing";
      if (!profile_size_ok(d->csd_ProfileSize)) return "the profile size is outside 128 bytes to 256 MiB";
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      if (!csd->cp_ProfileBuffer) return "the profile buffer is missing";
      if (!profile_size_ok(d->csd_ProfileSize)) return "the profile size is outside 128 bytes to 256 MiB";
      break;
    case TAV_CSD_TYPE_CIELUTS:
      if (tav_cielut_data_problem(d->csd_CieLutsFamily, csd->Icp_CieLutsPointer)) return "the CIE LUT set is invalid";
      break;
    case TAV_CSD_TYPE_RESERVED: {
      // Without a grid table the record has no grid block, as a reader takes it.
      uint64_t bytes = 0;
      if (csd->cp_GridTable &&
          (!csd->cp_GridTable->samples || !tav_csd_grid_table_bytes(csd->cp_GridTable, d->csd_NumBaseChans, &bytes)))
        return "the grid table is invalid";
      break;
    }
    default:
      break;
  }
  if (d->csd_HasAlternate) {
    if (alternate) return "an alternate CSD has an alternate of its own";
    if (!csd->cp_Alternate || csd->cp_Alternate == csd) return "the alternate CSD is missing";
    return unwritable(csd->cp_Alternate, true, embed);
  }
  return nullptr;
}

// A profile file opened for reading under the allocator semaphore (its record comes from the
// instance's memory), or NULL.
TIO_stream* open_profile_file(tav_instance* inst, const char* path) {
  TIO_stream* s = nullptr;
  int opened = TIO_ERR_OPEN;
  const tav_sem_call sem = tav_under_alloc_sem(inst->os, inst->allocator.alloc_sem, [&] {
    opened = TIO_open_file(path, TIO_MODE_READ, 0, inst->allocator.memory, &s);
  });
  if (sem == tav_sem_call::not_taken || opened != TIO_OK) return nullptr;
  if (sem == tav_sem_call::not_given) {
    tav_alloc_sem_scope scope(inst->os, inst->allocator.alloc_sem);
    TIO_close(s);
    return nullptr;
  }
  return s;
}

// Closes it under the semaphore; closed also when the semaphore cannot be had, and false then.
bool close_profile_file(tav_instance* inst, TIO_stream* s) {
  tav_alloc_sem_scope scope(inst->os, inst->allocator.alloc_sem);
  const bool closed = TIO_close(s) == 0;
  const bool given = scope.give();
  return closed && given;
}

// The size a file CSD's embedded bytes will have: the file's, within the record's bounds.
bool probe_profile_file(tav_instance* inst, const char* path, uint32_t* size) {
  TIO_stream* s = open_profile_file(inst, path);
  if (!s) return false;
  const int64_t n = TIO_size(s);
  const bool closed = close_profile_file(inst, s);
  if (!closed || !profile_size_ok(uint64_t(n < 0 ? 0 : n))) return false;
  *size = uint32_t(n);
  return true;
}

}  // namespace

// Head: the record type the reader builds, counts, flags, intent and the per-type data.  A
// file CSD written with the embed flag takes the file's size now; its body must then be
// exactly that long.
static bool tav_serialise_cp_csd(tav_instance* inst, Out& out, const CsdPointer* csd, uint8_t embed,
                                 uint32_t* embedded_size) {
  const Csd* d = csd->cp_Csd;
  uint32_t type = d->csd_Type;
  uint32_t word = d->csd_ProfileSize;  // the per-type word of types 1, 2, 4, 5 and 8 (one union slot)
  if (type == TAV_CSD_TYPE_PROFILE_STREAM) type = TAV_CSD_TYPE_PROFILE_BUFFER;
  if (type == TAV_CSD_TYPE_PROFILE_FILE && embed) {
    if (!probe_profile_file(inst, csd->cp_ProfileName, embedded_size)) return false;
    type = TAV_CSD_TYPE_PROFILE_BUFFER;
    word = *embedded_size;
  }
  out.u32(type);
  out.u8(d->csd_NumBaseChans);
  out.u8(d->csd_NumNamedChans);
  out.u8(d->csd_HasSecondary);
  out.u8(d->csd_HasAlternate);
  out.u32(d->csd_DefaultIntent);
  switch (type) {
    case TAV_CSD_TYPE_ANALYTICAL:
      out.u32(uint32_t(d->csd_AnalyticalCs.tav_an_cs_type));
      for (float w : d->csd_AnalyticalCs.white) out.f32(w);
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
    case TAV_CSD_TYPE_CIELUTS:
    case TAV_CSD_TYPE_INPUT_FAMILY:
      out.u32(word);
      break;
    default:
      break;
  }
  return out.flush();
}

static bool tav_serialise_named_chans(Out& out, const CsdPointer* csd) {
  for (unsigned i = 0; i < csd->cp_Csd->csd_NumNamedChans; ++i)
    if (!out.string(csd->cp_ChannelNames[i])) return false;
  return true;
}

static bool tav_serialise_csd_filename(Out& out, const CsdPointer* csd) {
  if (!out.string(csd->cp_ProfileName)) return false;
  return !csd->cp_Csd->csd_HasSecondary || out.string(csd->cp_SecondaryProfileName);
}

// `size` bytes from the stream's position to the writer, a chunk at a time.
static bool copy_bytes(Out& out, TIO_stream* s, uint32_t size) {
  uint8_t chunk[TAV_DE_STAGE_BYTES];
  for (uint64_t done = 0; done < size;) {
    const size_t n = size_t(size - done < sizeof chunk ? size - done : sizeof chunk);
    if (!tav_stream_read_fully(s, chunk, n) || !out.write(chunk, n)) return false;
    done += n;
  }
  return true;
}

// The file's bytes, exactly as many as the head said: a file that changed size since the head
// was written is refused (it would make a record whose body and head disagree).
static bool tav_serialise_filename_csd_as_buffer_csd(tav_instance* inst, Out& out, const char* path, uint32_t size) {
  TIO_stream* s = open_profile_file(inst, path);
  if (!s) return false;
  uint8_t after = 0;
  const bool ok = TIO_size(s) == int64_t(size) && copy_bytes(out, s, size) && TIO_read(s, &after, 1, 1) == 0;
  return close_profile_file(inst, s) && ok;
}

// A stream CSD's csd_ProfileSize bytes from the profile's start, wherever the driver left the
// stream, which is put back there afterwards.  A forward-only stream is read once per
// instance: its bytes come from the instance's copy, which the engine's opens read too.
static bool tav_serialise_callback_csd_as_buffer_csd(tav_instance* inst, Out& out, const CsdPointer* csd) {
  TIO_stream* s = csd->cp_Stream;
  const uint32_t size = csd->cp_Csd->csd_ProfileSize;
  if (TIO_is_forward_only(s)) {
    const unsigned char* bytes = nullptr;
    uint32_t have = 0;
    return tav_forward_only_profile(inst, s, &bytes, &have) && have >= size && out.large(bytes, size, TAV_DE_KIND_BYTE);
  }
  const int64_t at = TIO_tell(s);
  if (TIO_seek(s, 0, TIO_SEEK_SET) != 0) return false;
  const bool ok = copy_bytes(out, s, size);
  return TIO_seek(s, at > 0 ? at : 0, TIO_SEEK_SET) == 0 && ok;
}

static bool tav_serialise_csd_extension_blocks(Out& out, const CsdPointer* csd) {
  const Csd* d = csd->cp_Csd;
  out.u32(TAV_DE_TAG_USE_ILLUM);
  out.u32(1);
  out.u8(d->use_illum);
  if (!out.flush()) return false;
  out.u32(TAV_DE_TAG_LINK);
  out.u32(1);
  out.u8(d->csd_Link);
  if (!out.flush()) return false;
  if (d->csd_Type == TAV_CSD_TYPE_ANALYTICAL) {
    const tav_an_cs& a = d->csd_AnalyticalCs;
    out.u32(TAV_DE_TAG_BLACK);
    out.u32(12);
    for (float b : a.black) out.f32(b);
    if (!out.flush()) return false;
    if (!default_lab_range(a)) {
      out.u32(TAV_DE_TAG_LAB_RANGE);
      out.u32(16);
      out.f32(a.a_min);
      out.f32(a.a_max);
      out.f32(a.b_min);
      out.f32(a.b_max);
      if (!out.flush()) return false;
    }
  }
  if (d->csd_Type == TAV_CSD_TYPE_RESERVED && csd->cp_GridTable) {
    const tav_csd_grid_table* g = csd->cp_GridTable;
    uint64_t n = 0;
    tav_csd_grid_table_bytes(g, d->csd_NumBaseChans, &n);  // checked before the record began
    out.u32(TAV_DE_TAG_GRID);
    out.u32(uint32_t(3 + n));
    out.u8(g->dimensions);
    out.u8(g->points);
    out.u8(g->sample_bits);
    if (!out.large(g->samples, n, g->sample_bits == 8 ? TAV_DE_KIND_BYTE : TAV_DE_KIND_WORD16)) return false;
  }
  out.u32(TAV_DE_TAG_END);
  return out.flush();
}

static bool serialise_record(tav_instance* inst, Out& out, const CsdPointer* csd, uint8_t embed) {
  const Csd* d = csd->cp_Csd;
  uint32_t embedded_size = 0;
  if (!tav_serialise_cp_csd(inst, out, csd, embed, &embedded_size)) return false;
  if (d->csd_Type == TAV_CSD_TYPE_INPUT_FAMILY) return tav_serialise_csd_extension_blocks(out, csd);
  if (!tav_serialise_named_chans(out, csd)) return false;
  bool body = true;
  switch (d->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      body = embed ? tav_serialise_filename_csd_as_buffer_csd(inst, out, csd->cp_ProfileName, embedded_size)
                   : tav_serialise_csd_filename(out, csd);
      break;
    case TAV_CSD_TYPE_PROFILE_STREAM:
      body = tav_serialise_callback_csd_as_buffer_csd(inst, out, csd);
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      body = out.write(csd->cp_ProfileBuffer, d->csd_ProfileSize);
      break;
    case TAV_CSD_TYPE_CIELUTS:
      body = tav_serialise_cie_luts_pointer(out, d->csd_CieLutsFamily, csd->Icp_CieLutsPointer) &&
             tav_serialise_cie_luts_extension_blocks(out, d->csd_CieLutsFamily);
      break;
    default:
      break;
  }
  if (!body || !tav_serialise_csd_extension_blocks(out, csd)) return false;
  return !d->csd_HasAlternate || serialise_record(inst, out, csd->cp_Alternate, embed);
}

bool tav_serialise_csd(tav_instance* inst, Out& out, CsdPointer* csd, uint8_t embed) {
  if (!inst) return false;
  if (const char* why = unwritable(csd, false, embed)) {
    TAV_ERROR(inst->err, 1, 3, DE_PATH, "Could not serialise CSD: %s", why);
    return false;
  }
  if (serialise_record(inst, out, csd, embed)) return true;
  TAV_ERROR(inst->err, 1, 4, DE_PATH, "Could not serialise CSD: the profile could not be read or the stream written");
  return false;
}

// ---------------------------------------------------------------------------------------
// Reading.

namespace {

// One read: where its blocks come from, which layout it builds, and why it failed.
struct Reading {
  tav_instance* inst;
  In& in;
  Memory memory;
  bool owned;  // the library's layout (one block for record and descriptor), else the caller's
  const char* why = nullptr;
  int code2 = 4;

  bool refuse(const char* reason) {
    if (!why) why = reason;
    return false;
  }
  bool short_read() { return refuse("the stream ends inside the record"); }
  bool no_memory() {
    code2 = 1;
    return refuse("memory ran out");
  }
  char* copy_staged_string(size_t length) {
    auto* s = static_cast<char*>(memory.calloc(length + 1));
    if (s) std::memcpy(s, in.staged_string(), length + 1);
    return s;
  }
  // A name or path into a block of its own.
  bool string(char** into) {
    size_t length = 0;
    if (!in.string(&length)) return refuse("a name or path is unterminated or has 2048 characters or more");
    *into = copy_staged_string(length);
    return *into || no_memory();
  }
};

// Frees a record of the caller's layout and all it holds.  keep_record leaves the record
// block itself (the caller's own), keep_alternate_record that of its alternate.
void free_public(const Memory& m, CsdPointer* c, bool keep_record, bool keep_alternate_record) {
  if (!c) return;
  if (Csd* d = c->cp_Csd) {
    for (unsigned i = 0; i < name_slots(d); ++i) m.free(c->cp_ChannelNames[i]);
    if (d->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY && d->csd_HasAlternate && c->cp_Alternate != c)
      free_public(m, c->cp_Alternate, keep_alternate_record, false);
    m.free(d);
  }
  m.free(c->cp_ProfileName);
  m.free(c->cp_SecondaryProfileName);
  m.free(c->cp_ProfileBuffer);
  tav_deserialise_free_cieluts(c->Icp_CieLutsPointer, m, 0);
  if (c->cp_GridTable) {
    m.free(c->cp_GridTable->samples);
    m.free(c->cp_GridTable);
  }
  if (!keep_record) m.free(c);
}

void free_record(Reading& r, CsdPointer* c) {
  if (r.owned)
    tav_csd_destroy(r.inst, r.memory.guarded, r.inst->err, c);
  else
    free_public(r.memory, c, false, false);
}

CsdPointer* new_record(Reading& r) {
  if (r.owned) {
    auto* block = static_cast<unsigned char*>(r.memory.calloc(sizeof(CsdPointer) + sizeof(Csd)));
    if (!block) return nullptr;
    auto* c = reinterpret_cast<CsdPointer*>(block);
    c->cp_Csd = reinterpret_cast<Csd*>(block + sizeof(CsdPointer));
    // Owned from the start, so that tav_csd_destroy frees a record that fails half-read.
    c->cp_Format = TAV_CSD_LIBRARY_OWNED;
    return c;
  }
  auto* c = static_cast<CsdPointer*>(r.memory.calloc(sizeof(CsdPointer)));
  if (!c) return nullptr;
  c->cp_Csd = static_cast<Csd*>(r.memory.calloc(sizeof(Csd)));
  if (!c->cp_Csd) {
    r.memory.free(c);
    return nullptr;
  }
  return c;
}

}  // namespace

static bool tav_deserialise_cp_csd(Reading& r, CsdPointer* c, bool alternate) {
  In& in = r.in;
  Csd* d = c->cp_Csd;
  if (!in.fixed(12)) return r.short_read();
  d->csd_Type = tav_de::get_u32(in.at(0));
  d->csd_NumBaseChans = *in.at(4);
  d->csd_NumNamedChans = *in.at(5);
  d->csd_HasSecondary = *in.at(6);
  d->csd_HasAlternate = *in.at(7);
  d->csd_DefaultIntent = tav_de::get_u32(in.at(8));
  const uint32_t type = d->csd_Type;
  // Type 1 is never written (a stream cannot be rebuilt from bytes); above 8 is unknown.
  if (type == TAV_CSD_TYPE_PROFILE_STREAM || type > TAV_CSD_TYPE_INPUT_FAMILY)
    return r.refuse("the record type is not one that is written");
  if (type != TAV_CSD_TYPE_INPUT_FAMILY) {
    if (d->csd_NumNamedChans > TAV_CSD_MAX_NAMED_CHANS) return r.refuse("the record has more than 8 named channels");
    if (alternate && d->csd_HasAlternate) return r.refuse("an alternate CSD has an alternate of its own");
  }
  switch (type) {
    case TAV_CSD_TYPE_ANALYTICAL: {
      if (!in.fixed(16)) return r.short_read();
      tav_an_cs& a = d->csd_AnalyticalCs;
      a.tav_an_cs_type = int32_t(tav_de::get_u32(in.at(0)));
      for (int i = 0; i < 3; ++i) a.white[i] = tav_de::get_f32(in.at(4 + 4 * i));
      // A range block that is absent means the whole Lab range (no limiting).
      a.a_min = a.b_min = -128.0f;
      a.a_max = a.b_max = 127.0f;
      break;
    }
    case TAV_CSD_TYPE_PROFILE_BUFFER: {
      if (!in.u32(&d->csd_ProfileSize)) return r.short_read();
      const int64_t left = in.left();
      if (!profile_size_ok(d->csd_ProfileSize) || (left >= 0 && d->csd_ProfileSize > uint64_t(left)))
        return r.refuse("the profile size is outside 128 bytes to 256 MiB or beyond the stream");
      // The record carries no secondary path for a buffer: a flag without one is dropped.
      d->csd_HasSecondary = 0;
      break;
    }
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      if (!in.u32(&d->csd_TncFormat)) return r.short_read();
      break;
    case TAV_CSD_TYPE_INPUT_FAMILY:
      if (!in.u32(&d->csd_InputFamily)) return r.short_read();
      break;
    case TAV_CSD_TYPE_CIELUTS:
      if (!in.u32(&d->csd_CieLutsFamily)) return r.short_read();
      if (d->csd_CieLutsFamily > TAV_CIELUTS_GRAY) return r.refuse("the CIE LUT family is out of range");
      break;
    default:
      break;
  }
  d->use_illum = 0;
  d->csd_Link = 0;
  return true;
}

static bool tav_deserialise_named_chans(Reading& r, CsdPointer* c) {
  for (unsigned i = 0; i < c->cp_Csd->csd_NumNamedChans; ++i)
    if (!r.string(&c->cp_ChannelNames[i])) return false;
  return true;
}

static bool tav_deserialise_csd_filename(Reading& r, CsdPointer* c) {
  if (!r.string(&c->cp_ProfileName)) return false;
  return !c->cp_Csd->csd_HasSecondary || r.string(&c->cp_SecondaryProfileName);
}

static bool tav_deserialise_csd_profile_buffer(Reading& r, CsdPointer* c) {
  const uint32_t size = c->cp_Csd->csd_ProfileSize;
  c->cp_ProfileBuffer = static_cast<unsigned char*>(r.memory.calloc(size));
  if (!c->cp_ProfileBuffer) return r.no_memory();
  return r.in.large(c->cp_ProfileBuffer, size, TAV_DE_KIND_BYTE) || r.short_read();
}

static bool read_grid_block(Reading& r, CsdPointer* c, uint32_t length) {
  if (c->cp_GridTable) return r.refuse("the record has two grid blocks");
  if (length < 3) return r.refuse("the grid block is shorter than its header");
  if (!r.in.fixed(3)) return r.short_read();
  auto* g = static_cast<tav_csd_grid_table*>(r.memory.calloc(sizeof(tav_csd_grid_table)));
  if (!g) return r.no_memory();
  c->cp_GridTable = g;
  g->dimensions = *r.in.at(0);
  g->points = *r.in.at(1);
  g->sample_bits = *r.in.at(2);
  uint64_t n = 0;
  if (!tav_csd_grid_table_bytes(g, c->cp_Csd->csd_NumBaseChans, &n) || n != length - 3u)
    return r.refuse("the grid block's sample width, size or length is invalid");
  g->samples = r.memory.calloc(n);
  if (!g->samples) return r.no_memory();
  return r.in.large(g->samples, n, g->sample_bits == 8 ? TAV_DE_KIND_BYTE : TAV_DE_KIND_WORD16) || r.short_read();
}

static bool tav_deserialise_csd_extension_blocks(Reading& r, CsdPointer* c) {
  In& in = r.in;
  Csd* d = c->cp_Csd;
  const bool analytical = d->csd_Type == TAV_CSD_TYPE_ANALYTICAL;
  auto exact = [&](uint32_t length, uint32_t want) {
    return length == want || r.refuse("a block has the wrong length");
  };
  uint32_t tag = 0;
  if (!in.u32(&tag)) return r.short_read();
  while (tag != TAV_DE_TAG_END) {
    uint32_t length = 0;
    if (!in.u32(&length)) return r.short_read();
    if (tag == TAV_DE_TAG_USE_ILLUM || tag == TAV_DE_TAG_LINK) {
      if (!exact(length, 1)) return false;
      if (!in.u8(tag == TAV_DE_TAG_LINK ? &d->csd_Link : &d->use_illum)) return r.short_read();
    } else if (tag == TAV_DE_TAG_BLACK && analytical) {
      if (!exact(length, 12)) return false;
      if (!in.fixed(12)) return r.short_read();
      for (int i = 0; i < 3; ++i) d->csd_AnalyticalCs.black[i] = tav_de::get_f32(in.at(4 * i));
    } else if (tag == TAV_DE_TAG_LAB_RANGE && analytical) {
      if (!exact(length, 16)) return false;
      if (!in.fixed(16)) return r.short_read();
      tav_an_cs& a = d->csd_AnalyticalCs;
      a.a_min = tav_de::get_f32(in.at(0));
      a.a_max = tav_de::get_f32(in.at(4));
      a.b_min = tav_de::get_f32(in.at(8));
      a.b_max = tav_de::get_f32(in.at(12));
    } else if (tag == TAV_DE_TAG_GRID && d->csd_Type == TAV_CSD_TYPE_RESERVED) {
      if (!read_grid_block(r, c, length)) return false;
    } else if (!in.skip(length)) {  // a block of another type, or one this reader does not know
      return r.short_read();
    }
    if (!in.u32(&tag)) return r.short_read();
  }
  return true;
}

static bool read_record(Reading& r, CsdPointer** out, bool alternate) {
  CsdPointer* c = new_record(r);
  if (!c) return r.no_memory();
  Csd* d = c->cp_Csd;
  bool ok = tav_deserialise_cp_csd(r, c, alternate);
  if (ok && d->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY) {
    ok = tav_deserialise_named_chans(r, c);
    if (ok && d->csd_Type == TAV_CSD_TYPE_PROFILE_FILE) ok = tav_deserialise_csd_filename(r, c);
    if (ok && d->csd_Type == TAV_CSD_TYPE_PROFILE_BUFFER) ok = tav_deserialise_csd_profile_buffer(r, c);
    if (ok && d->csd_Type == TAV_CSD_TYPE_CIELUTS) {
      uint32_t kind = 0;
      ok =
          tav_deserialise_cie_luts_pointer(r.in, r.memory, d->csd_CieLutsFamily, &c->Icp_CieLutsPointer, &kind) &&
          tav_deserialise_cie_luts_extension_blocks(r.in, r.memory, d->csd_CieLutsFamily, c->Icp_CieLutsPointer, &kind);
      if (!ok && kind == TAV_DE_ERROR_MEMORY)
        r.no_memory();
      else if (!ok && kind == TAV_DE_ERROR_READ)
        r.short_read();
      else if (!ok)
        r.refuse("the CIE LUT header is outside the library's bounds");
    }
  }
  ok = ok && tav_deserialise_csd_extension_blocks(r, c);
  if (ok && d->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY && d->csd_HasAlternate)
    ok = read_record(r, &c->cp_Alternate, true);
  if (!ok) {
    free_record(r, c);
    return false;
  }
  *out = c;
  return true;
}

static void record_failure(tav_instance* inst, const Reading& r) {
  if (inst)
    TAV_ERROR(inst->err, 1, r.code2, DE_PATH, "Could not read serialised CSD: %s",
              r.why ? r.why : "the stream ends inside the record");
}

bool tav_csd_deserialise_for_cticket(tav_instance* inst, CsdPointer** out, In& in, tav_allocator* alloc) {
  if (!inst || !out || !alloc) return false;
  Reading r{inst, in, Memory{inst, alloc, nullptr}, true};
  CsdPointer* c = nullptr;
  if (!read_record(r, &c, false)) {
    record_failure(inst, r);
    return false;
  }
  // One validation covers the alternate too: it is validated with its primary, and a valid
  // primary does not depend on it.
  uint8_t valid = 0;
  const bool checked = tav_validate_csd(inst, c, inst->err, &valid);  // an engine failure records its own error
  if (!checked || !valid) {
    tav_csd_destroy(inst, alloc, inst->err, c);
    if (checked) TAV_ERROR(inst->err, 1, 4, DE_PATH, "Could not read serialised CSD: the CSD read is invalid");
    return false;
  }
  *out = c;
  return true;
}

extern "C" {

bool tav_serialise_csd(tav_instance* inst, CsdPointer* csd, TIO_stream* stream, uint8_t embed) {
  Out out(stream);
  return tav_serialise_csd(inst, out, csd, embed);
}

bool tav_csd_serialise(tav_instance* inst, CsdPointer* csd, TIO_stream* stream) {
  return tav_serialise_csd(inst, csd, stream, 0);
}

bool tav_csd_deserialise_for_cticket(tav_instance* inst, CsdPointer** out, TIO_stream* stream, tav_allocator* alloc) {
  In in(stream);
  return tav_csd_deserialise_for_cticket(inst, out, in, alloc);
}

bool tav_csd_deserialise(tav_instance* inst, CsdPointer** csd, TIO_stream* stream, TMM_context* memory) {
  if (!inst || !csd || !stream || !memory) return false;
  In in(stream);
  Reading r{inst, in, Memory{inst, nullptr, memory}, false};
  CsdPointer* c = nullptr;
  if (!read_record(r, &c, false)) {
    record_failure(inst, r);
    return false;
  }
  const bool has_alternate = c->cp_Csd->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY && c->cp_Csd->csd_HasAlternate;
  c->cp_Format = TAV_CSD_FORMAT_SET;
  if (has_alternate) c->cp_Alternate->cp_Format = TAV_CSD_FORMAT_SET;
  CsdPointer* mine = *csd;
  if (!mine) {
    *csd = c;
    return true;
  }
  // The caller's record takes what was read; an alternate record hanging from it takes the
  // alternate, whose block read here then goes.
  CsdPointer* hanging = mine->cp_Alternate != mine ? mine->cp_Alternate : nullptr;
  CsdPointer* alt = c->cp_Alternate;
  if (has_alternate && hanging) {
    *hanging = *alt;
    TMM_free(memory, alt);
    alt = hanging;
  }
  *mine = *c;
  mine->cp_Alternate = has_alternate ? alt : hanging;
  TMM_free(memory, c);
  return true;
}

TAV_EXPORT void tav_deserialise_free_csd(CsdPointer* csd, TMM_context* memory, uint32_t keep) {
  if (!csd || !memory || (csd->cp_Format & TAV_CSD_LIBRARY_OWNED)) return;
  free_public(Memory{nullptr, nullptr, memory}, csd, keep & TAV_CSD_FREE_KEEP_RECORD,
              keep & TAV_CSD_FREE_KEEP_ALTERNATE_RECORD);
}

}  // extern "C"
