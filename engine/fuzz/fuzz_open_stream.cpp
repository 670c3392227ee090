// libFuzzer harness over the engine's profile open from a driver stream (descriptor kind 6)
// through the host's file callbacks, then every query a profile handle answers and
// transforms to and from sRGB. The first four bytes of an input steer the host:
//   byte 0  the most bytes one read delivers (0: all it is asked for);
//   byte 1  bit 0: the stream stands at byte (byte 1 >> 2) when opened; bit 1: seeks fail;
//           bit 2: a short read reports one element more than it delivered; bit 3: close
//           fails;
//   bytes 2, 3  the host memory request refused during the input (little-endian; 0xFFFF:
//           none);
// and the rest is what the stream holds. After every input each opened file handle has been
// closed and the host's memory is back where it started.
#include <algorithm>

#include "fuzz_host.h"

namespace {

struct Stream {
  const uint8_t* bytes = nullptr;
  size_t size = 0, pos = 0;
  size_t max_read = 0;
  bool seek_fails = false, lies = false, close_fails = false;
  int open_handles = 0;
};

void* s_open(void*, void*, kcsProfileDescriptor* pd, const char* mode) {
  if (pd->kind != kcsProfileLocationStream || std::strcmp(mode, "rb") != 0) return nullptr;
  Stream* s = static_cast<Stream*>(pd->location.ptr);
  ++s->open_handles;
  return s;
}
int s_close(void*, void*, void* fh) {
  Stream* s = static_cast<Stream*>(fh);
  --s->open_handles;
  s->pos = 0;
  return s->close_fails ? -1 : 0;
}
int s_remove(void*, void*, kcsProfileDescriptor*) { return 1; }
size_t s_read(void*, void*, void* buf, size_t size, size_t count, void* fh) {
  Stream* s = static_cast<Stream*>(fh);
  if (size == 0) return 0;
  size_t n = (s->size - s->pos) / size;
  if (n > count) n = count;
  if (s->max_read && n > s->max_read / size) n = s->max_read / size;
  std::memcpy(buf, s->bytes + s->pos, n * size);
  s->pos += n * size;
  return s->lies && n < count ? n + 1 : n;
}
size_t s_write(void*, void*, const void*, size_t, size_t, void*) { return 0; }
int s_seek(void*, void*, void* fh, long offset, int origin) {
  Stream* s = static_cast<Stream*>(fh);
  const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(s->pos) : static_cast<long>(s->size);
  if (s->seek_fails || base + offset < 0 || base + offset > static_cast<long>(s->size)) return -1;
  s->pos = static_cast<size_t>(base + offset);
  return 0;
}
long s_tell(void*, void*, void* fh) { return static_cast<long>(static_cast<Stream*>(fh)->pos); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kcsEngineCtx ctx = [] {
    kcsUserContext files = {};
    files.fileOpen = s_open;
    files.fileClose = s_close;
    files.fileRemove = s_remove;
    files.fileRead = s_read;
    files.fileWrite = s_write;
    files.fileSeek = s_seek;
    files.fileTell = s_tell;
    return fuzz::make_engine(files);
  }();
  if (size < 4) return 0;
  const long live = fuzz::g_memory.live;
  const unsigned refuse = data[2] | unsigned{data[3]} << 8;
  fuzz::begin_input(refuse == 0xFFFF ? -1 : static_cast<long>(refuse));
  // The stream's bytes live in an exact-size heap block so that any read beyond them is caught.
  Stream s;
  s.size = size - 4;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(s.size ? s.size : 1));
  std::memcpy(copy, data + 4, s.size);
  s.bytes = copy;
  s.max_read = data[0];
  s.pos = data[1] & 1 ? std::min<size_t>(data[1] >> 2, s.size) : 0;
  s.seek_fails = data[1] & 2;
  s.lies = data[1] & 4;
  s.close_fails = data[1] & 8;
  kcsProfileDescriptor pd = {};
  pd.kind = kcsProfileLocationStream;
  pd.location.ptr = &s;
  void* h = nullptr;
  if (fuzz::checked(KCS_OpenProfile(ctx, &pd, &h, KCS_OPEN_MODE_READ)) == kcsSuccess) {
    fuzz::exercise(ctx, h);
    KCS_CloseProfile(ctx, h);
  }
  if (s.open_handles != 0) fuzz::fail("file handles left open", s.open_handles);
  std::free(copy);
  fuzz::end_input(live);
  return 0;
}
