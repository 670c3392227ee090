/*
 * Runs the engine for the tests from its loaded bundle, with a host side that can count, refuse
 * and distort what the engine asks for. The entry points are resolved once per process, and each
 * Engine opens its context through them, handing over the callbacks of a Host when it is given
 * one. Those callbacks get the Host back as their user pointer, so it must outlive the Engine.
 * When an Engine ends, its grid build counts are added to process-wide totals before the context
 * is terminated. The temporary folder and the test profiles are also made on first use and then
 * shared by all tests.
 */
#include "engine_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace kvt {

std::string bundle_executable() { return std::string(TAV_TEST_ENGINE_BUNDLE) + "/Contents/MacOS/KolvexCMMC"; }

// The static initializer runs once, even when several threads make the first call. Failing to load
// aborts the process, since no test can run without the bundle.
const Api& api() {
  static Api a = [] {
    Api r;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the bundle's symbols from being used to resolve libraries loaded later.
    r.module = dlopen(bundle_executable().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!r.module) {
      std::fprintf(stderr, "cannot load the engine: %s\n", dlerror());
      std::abort();
    }
    r.KCS_Initialize = reinterpret_cast<decltype(r.KCS_Initialize)>(dlsym(r.module, "KCS_Initialize"));
    r.KCS_Terminate = reinterpret_cast<decltype(r.KCS_Terminate)>(dlsym(r.module, "KCS_Terminate"));
#define KVT_LOAD(name, ...) r.name = reinterpret_cast<decltype(r.name)>(dlsym(r.module, #name));
    // Expands to one dlsym a table entry, with the field's name as the symbol's name, so an entry
    // added to KVT_ENTRIES is declared and loaded together. A name the bundle does not export
    // leaves its field null.
    KVT_ENTRIES(KVT_LOAD)
    KVT_LOAD(KVGridSelectKernels)
    KVT_LOAD(KVGridGetReport)
#undef KVT_LOAD
    if (!r.KVGridSelectKernels || !r.KVGridGetReport) {
      std::fprintf(stderr, "the engine lacks its diagnostic calls\n");
      std::abort();
    }
    return r;
  }();
  return a;
}

namespace {
Options g_options;
// Atomic because Engines may end on several threads; indexed by KV_GRID_KERNELS_*.
std::atomic<uint64_t> g_builds_by[KV_GRID_KERNELS_COUNT];
}  // namespace

const Options& options() { return g_options; }

bool parse_option(const char* arg) {
  const std::string a = arg;
  if (a == "--kernels=scalar") {
    g_options.kernels = KV_GRID_KERNELS_SCALAR;
  } else if (a == "--kernels=lcms") {
    g_options.kernels = KV_GRID_KERNELS_LCMS;
  } else if (a == "--sweep") {
    g_options.sweep = true;
  } else {
    return false;
  }
  return true;
}

// A number outside the table counts as no builds and does not index the array.
uint64_t grid_builds_by(uint32_t kernels) { return kernels < KV_GRID_KERNELS_COUNT ? g_builds_by[kernels].load() : 0; }

namespace {

// An open file of the host: exactly one of the two pointers is set, and the callbacks branch on
// it. The stream belongs to the test and is not freed with this.
struct HostFile {
  FILE* f = nullptr;
  MemStream* s = nullptr;
};

// Numbers the request and says whether it is refused.
bool refused(Host* h) {
  const long i = h->requests++;
  const long from = h->refuse_from.load();
  // Compares i - from with the count, because from + count would overflow with the default count
  // of LONG_MAX. With refuse(3, 2), requests 3 and 4 fail and request 5 succeeds again.
  return from >= 0 && i >= from && i - from < h->refuse_count.load();
}

void* h_alloc(void* user, size_t n) {
  Host* h = static_cast<Host*>(user);
  // The hook runs before the request is numbered, so it can still change whether this very request
  // is refused.
  if (h->on_alloc) h->on_alloc();
  if (refused(h)) return nullptr;
  void* p = std::malloc(n);
  if (p) {
    ++h->allocs;
    ++h->live;
  }
  return p;
}
void* h_realloc(void* user, void* block, uint32_t n) {
  Host* h = static_cast<Host*>(user);
  // As with a failed realloc, a refusal leaves the old block valid and counted as live.
  if (refused(h)) return nullptr;
  void* p = std::realloc(block, n);
  // Only a reallocation of null makes a new block; resizing an existing one leaves the live count
  // as it is.
  if (p && !block) {
    ++h->allocs;
    ++h->live;
  }
  return p;
}
void h_free(void* user, void* block) {
  Host* h = static_cast<Host*>(user);
  // A free of null is not counted, so frees and live stay in step with real blocks.
  if (!block) return;
  ++h->frees;
  --h->live;
  std::free(block);
}

void* f_open(void*, void* user, kcsProfileDescriptor* pd, const char* mode) {
  Host* h = static_cast<Host*>(user);
  // Recorded before the open is tried, so modes also holds the opens that fail, while the opens
  // counter takes only those that succeed.
  h->modes.push_back(mode);
  HostFile* hf = new HostFile;
  if (pd->kind == kcsProfileLocationPath) {
    hf->f = std::fopen(pd->location.path, mode);
    if (!hf->f) {
      delete hf;
      return nullptr;
    }
  } else if (pd->kind == kcsProfileLocationStream) {
    hf->s = static_cast<MemStream*>(pd->location.ptr);
    // Opening for writing empties the stream, as fopen does with a file; other modes keep the
    // bytes and start at the beginning.
    if (mode[0] == 'w') hf->s->bytes.clear();
    hf->s->pos = 0;
  } else {
    delete hf;
    return nullptr;
  }
  ++h->opens;
  return hf;
}
int f_close(void*, void* user, void* fh) {
  Host* h = static_cast<Host*>(user);
  HostFile* hf = static_cast<HostFile*>(fh);
  int r = 0;
  if (hf->f) r = std::fclose(hf->f) == 0 ? 0 : -1;
  // Only the position is reset: the bytes stay, so that a test can examine or reopen what was
  // written.
  if (hf->s) hf->s->pos = 0;
  delete hf;
  ++h->closes;
  return r;
}
int f_remove(void*, void*, kcsProfileDescriptor*) { return 1; }
size_t f_read(void*, void* user, void* buf, size_t size, size_t count, void* fh) {
  Host* h = static_cast<Host*>(user);
  ++h->reads;
  HostFile* hf = static_cast<HostFile*>(fh);
  if (hf->f) return std::fread(buf, size, count, hf->f);
  MemStream* s = hf->s;
  // Keeps the divisions below from dividing by zero.
  if (size == 0) return 0;
  // Whole elements only: with 10 bytes, position 4 and elements of 4 bytes, one element is
  // available and the last 2 bytes stay unread.
  const size_t avail = (s->bytes.size() - s->pos) / size;
  size_t n = count < avail ? count : avail;
  if (n > s->max_read / size) n = s->max_read / size;
  std::memcpy(buf, s->bytes.data() + s->pos, n * size);
  s->pos += n * size;
  // Only the reported count is false in this and the next return; the buffer and the position have
  // already been settled with the true n.
  if (n == 0 && count > 0 && s->lie_at_end) return 1;
  return n + s->over_report;
}
size_t f_write(void*, void*, const void* buf, size_t size, size_t count, void* fh) {
  HostFile* hf = static_cast<HostFile*>(fh);
  if (hf->f) return std::fwrite(buf, size, count, hf->f);
  MemStream* s = hf->s;
  // Refused before anything changes, so the bytes and the position keep their values.
  if (s->fail_writes) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  s->bytes.insert(s->bytes.begin() + static_cast<long>(s->pos), p, p + size * count);
  s->pos += size * count;
  return count;
}
int f_seek(void*, void*, void* fh, long off, int origin) {
  HostFile* hf = static_cast<HostFile*>(fh);
  if (hf->f) return std::fseek(hf->f, off, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  MemStream* s = hf->s;
  const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(s->pos) : static_cast<long>(s->bytes.size());
  // The end itself is a valid position: in a stream of 100 bytes, 100 is accepted and 101 refused.
  // A refused seek leaves the position unchanged.
  if (base + off < 0 || base + off > static_cast<long>(s->bytes.size())) return -1;
  s->pos = static_cast<size_t>(base + off);
  return 0;
}
long f_tell(void*, void*, void* fh) {
  HostFile* hf = static_cast<HostFile*>(fh);
  return hf->f ? std::ftell(hf->f) : static_cast<long>(hf->s->pos);
}

}  // namespace

kcsUserContext Host::context(bool files) {
  // Zeroed first, so with files false every file callback stays null and the engine gets the
  // memory callbacks alone.
  kcsUserContext u = {};
  u.memUser = this;
  u.memAlloc = h_alloc;
  u.memRealloc = h_realloc;
  u.memFree = h_free;
  if (files) {
    u.fileUser = this;
    u.fileOpen = f_open;
    u.fileClose = f_close;
    u.fileRemove = f_remove;
    u.fileRead = f_read;
    u.fileWrite = f_write;
    u.fileSeek = f_seek;
    u.fileTell = f_tell;
  }
  return u;
}

namespace {
kcsProfileDescriptor blank_descriptor(uint32_t kind) {
  kcsProfileDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.version = KCS_PROFILE_DESCRIPTOR_VERSION;
  d.kind = kind;
  d.apiVersion = KCS_API_VERSION;
  return d;
}
}  // namespace

kcsProfileDescriptor path_descriptor(const std::string& path) {
  kcsProfileDescriptor d = blank_descriptor(kcsProfileLocationPath);
  // Cuts a path longer than the field and still ends it with a null.
  std::snprintf(d.location.path, sizeof d.location.path, "%s", path.c_str());
  return d;
}
kcsProfileDescriptor memory_descriptor(const void* bytes, size_t size) {
  kcsProfileDescriptor d = blank_descriptor(kcsProfileLocationMemory);
  // The descriptor holds only the pointer, so the caller's bytes must stay alive while it is in
  // use; the cast is needed because the field is not const.
  d.location.ptr = const_cast<void*>(bytes);
  d.memSize = size;
  return d;
}
kcsProfileDescriptor stream_descriptor(MemStream* s) {
  kcsProfileDescriptor d = blank_descriptor(kcsProfileLocationStream);
  d.location.ptr = s;
  return d;
}

Engine::Engine(Host* host, bool files) {
  kcsInitInfo info = {};
  info.apiVersion = KCS_API_VERSION;
  unsigned int* c = nullptr;
  if (host) {
    kcsUserContext u = host->context(files);
    init_ = api().KCS_Initialize(&info, &u, &c);
  } else {
    init_ = api().KCS_Initialize(&info, nullptr, &c);
  }
  ctx_ = c;
  // The selection needs a context, so it is skipped when initialization failed; such a test reads
  // init_status().
  if (ctx_ && options().kernels != KV_GRID_KERNELS_AUTO) {
    EXPECT_EQ(api().KVGridSelectKernels(ctx_, options().kernels), kcsSuccess);
  }
}
Engine::~Engine() {
  if (!ctx_) return;
  // The report must be read while the context still exists. Contexts that chose their own kernels
  // are left out, so the totals speak only for the harness's selection.
  if (!own_kernels_) {
    const kvGridReport r = grid_report();
    for (uint32_t k = 0; k < KV_GRID_KERNELS_COUNT; ++k) g_builds_by[k] += r.byKernels[k];
  }
  api().KCS_Terminate(ctx_);
}

kcsStatus Engine::select_kernels(uint32_t kernels) {
  // Set whatever the call returns, so even a failed selection takes this context out of the
  // totals.
  own_kernels_ = true;
  return api().KVGridSelectKernels(ctx_, kernels);
}

kvGridReport Engine::grid_report() const {
  kvGridReport r = {};
  EXPECT_EQ(api().KVGridGetReport(ctx_, &r), kcsSuccess);
  return r;
}

kcsStatus Engine::open(const kcsProfileDescriptor& pd, void** h) {
  // The entry point takes a pointer to a non-const descriptor, so it gets a copy and the caller's
  // stays untouched.
  kcsProfileDescriptor d = pd;
  return api().KCS_OpenProfile(ctx_, &d, h, 1);
}
void* Engine::open_path(const std::string& path) {
  void* h = nullptr;
  return open(path_descriptor(path), &h) == kcsSuccess ? h : nullptr;
}
kcsStatus Engine::xform(const std::string& src, const std::string& dst, const std::string& sim, unsigned hints,
                        unsigned short rendering, unsigned char** x) {
  // An empty dst or sim goes to the engine as a null pointer; src is passed as a descriptor even
  // when empty.
  kcsProfileDescriptor s = path_descriptor(src), d = path_descriptor(dst), m = path_descriptor(sim);
  return api().KCS_CreateColorMatchingXform(ctx_, &s, dst.empty() ? nullptr : &d, sim.empty() ? nullptr : &m, x,
                                            nullptr, 0, hints, rendering);
}

std::string temp_dir() {
  static std::string dir = [] {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char tmpl[] = "/tmp/tav_engine_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) {
      std::fprintf(stderr, "cannot make a temporary folder\n");
      std::abort();
    }
    // The folder and the profiles written into it go when the test binary ends (the path is
    // kept in plain storage: the handler runs after this string is destroyed).
    static char path[sizeof tmpl];
    std::memcpy(path, d, sizeof tmpl);
    std::atexit([] {
      std::error_code ec;
      // The overload with an error code reports a failure without throwing, which at exit would
      // end the process.
      std::filesystem::remove_all(path, ec);
    });
    return std::string(d);
  }();
  return dir;
}

const tav_test_profile_set& written_profiles() {
  static tav_test_profile_set set = [] {
    tav_test_profile_set s;
    // The call to temp_dir() creates the folder first if no test has asked for it yet.
    if (!tav_test_write_profiles(temp_dir().c_str(), &s)) {
      std::fprintf(stderr, "cannot write the test profiles\n");
      std::abort();
    }
    return s;
  }();
  return set;
}

}  // namespace kvt
