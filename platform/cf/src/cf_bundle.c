/* Bundles over dlopen. Every object starts with the header of struct cf_string so
 * that CFRelease can tell the kinds apart. */
#define _GNU_SOURCE
#include "cf/cf_bundle.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Tags stored in the first word of each object. The functions here compare the tag before casting,
   so an object of the wrong kind is refused instead of being read as another struct. */
#define CF_TYPE_URL 0x43467572u    /* 'CFur' */
#define CF_TYPE_BUNDLE 0x43466275u /* 'CFbu' */

/* Mirrors the first four members of struct cf_string in order and type. The casts between the two
   depend on that, so change both together. */
struct cf_header {
  uint32_t type;
  uint32_t constant;
  int32_t refs;
  uint32_t reserved;
};

struct cf_url {
  struct cf_header h;
  char* path; /* absolute */
};

struct cf_bundle {
  struct cf_header h;
  char* exe;
  void* handle; /* dlopen handle while the executable is loaded */
};

static void header_init(struct cf_header* h, uint32_t type) {
  h->type = type;
  h->constant = 0;
  h->refs = 1;
  h->reserved = 0;
}

/* Joins three strings into one new block that the caller frees; NULL when memory is short. The
   last copy takes lc + 1 bytes to bring the terminator along. */
static char* concat3(const char* a, const char* b, const char* c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  char* s = malloc(la + lb + lc + 1);
  if (!s) return NULL;
  memcpy(s, a, la);
  memcpy(s + la, b, lb);
  memcpy(s + la + lb, c, lc + 1);
  return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
  (void)alloc;
  (void)encoding; /* bytes pass through unchanged */
  if (!cStr) return NULL;
  struct cf_string* s = malloc(sizeof *s);
  char* bytes = strdup(cStr);
  /* Either allocation may have failed alone; free accepts NULL, so one exit serves both cases. */
  if (!s || !bytes) {
    free(s);
    free(bytes);
    return NULL;
  }
  header_init((struct cf_header*)s, CF_TYPE_STRING);
  s->bytes = bytes;
  return s;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
  (void)alloc;
  (void)isDirectory;
  if (!filePath || filePath->type != CF_TYPE_STRING || pathStyle != kCFURLPOSIXPathStyle || !filePath->bytes[0])
    return NULL;
  char* path;
  if (filePath->bytes[0] == '/') {
    path = strdup(filePath->bytes);
  } else {
    /* Resolved now: a later chdir must not move the bundle. */
    char* cwd = getcwd(NULL, 0);
    if (!cwd) return NULL;
    /* The root directory already ends in a slash: "/" and "a.bundle" give "/a.bundle", while
       "/opt" gives "/opt/a.bundle". */
    path = concat3(cwd, strcmp(cwd, "/") == 0 ? "" : "/", filePath->bytes);
    free(cwd);
  }
  struct cf_url* u = malloc(sizeof *u);
  /* Also catches a failed strdup or concat3 from either branch above. */
  if (!path || !u) {
    free(path);
    free(u);
    return NULL;
  }
  header_init(&u->h, CF_TYPE_URL);
  u->path = path;
  return u;
}

CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL) {
  (void)alloc;
  if (!bundleURL || bundleURL->h.type != CF_TYPE_URL) return NULL;
  struct stat st;
  if (stat(bundleURL->path, &st) != 0 || !S_ISDIR(st.st_mode)) return NULL;

  /* NAME: the last path component, trailing slashes ignored, without its last extension. */
  char* dir = strdup(bundleURL->path);
  if (!dir) return NULL;
  size_t len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') dir[--len] = '\0';
  const char* slash = strrchr(dir, '/');
  const char* base = slash ? slash + 1 : dir;
  size_t name_len = strlen(base);
  const char* dot = strrchr(base, '.');
  /* "/x/cmm.v2.bundle/" yields "cmm.v2". A dot in first place does not count as an extension, so
     ".bundle" stays whole. */
  if (dot && dot != base) name_len = (size_t)(dot - base);
  /* Happens for the root directory, which has no last component. */
  if (name_len == 0) {
    free(dir);
    return NULL;
  }
  char* name = strndup(base, name_len);
  char* exe = name ? concat3(dir, "/Contents/MacOS/", name) : NULL;
  free(name);
  free(dir);
  struct cf_bundle* b = exe ? malloc(sizeof *b) : NULL;
  if (!b) {
    free(exe);
    return NULL;
  }
  header_init(&b->h, CF_TYPE_BUNDLE);
  b->exe = exe;
  b->handle = NULL;
  return b;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
  if (!bundle || bundle->h.type != CF_TYPE_BUNDLE) return 0;
  /* A repeated load succeeds without another dlopen, so the single dlclose in
     CFBundleUnloadExecutable balances it. */
  if (bundle->handle) return 1;
  struct stat st;
  if (stat(bundle->exe, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  /* The path always holds a '/', so dlopen never searches the library path. */
  bundle->handle = dlopen(bundle->exe, RTLD_NOW | RTLD_LOCAL);
  if (!bundle->handle) {
    (void)dlerror();
    return 0;
  }
  return 1;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  if (!bundle || bundle->h.type != CF_TYPE_BUNDLE || !bundle->handle || !functionName ||
      functionName->type != CF_TYPE_STRING)
    return NULL;
  (void)dlerror();
  void* p = dlsym(bundle->handle, functionName->bytes);
  (void)dlerror();
  return p;
}

/* Clearing the handle makes a second call harmless and lets the bundle be loaded again. Function
   addresses fetched earlier must not be used once the object is unmapped. */
void CFBundleUnloadExecutable(CFBundleRef bundle) {
  if (!bundle || bundle->h.type != CF_TYPE_BUNDLE || !bundle->handle) return;
  dlclose(bundle->handle);
  bundle->handle = NULL;
}

const char* cf_bundle_executable_path(CFBundleRef bundle) {
  return bundle && bundle->h.type == CF_TYPE_BUNDLE ? bundle->exe : NULL;
}

CFTypeRef CFRetain(CFTypeRef cf) {
  struct cf_header* h = (struct cf_header*)cf;
  /* Relaxed order is enough because the caller already holds a reference, so the object cannot be
     freed meanwhile. */
  if (h && !h->constant) __atomic_add_fetch(&h->refs, 1, __ATOMIC_RELAXED);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  struct cf_header* h = (struct cf_header*)cf;
  if (!h || h->constant) return;
  /* Only the call that brings the count to zero goes on. Acquire-release order makes other
     threads' earlier writes to the object visible before it is freed. */
  if (__atomic_sub_fetch(&h->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  switch (h->type) {
    case CF_TYPE_STRING:
      free((void*)((struct cf_string*)h)->bytes);
      break;
    case CF_TYPE_URL:
      free(((struct cf_url*)h)->path);
      break;
    case CF_TYPE_BUNDLE:
      /* Must come before the frees, since the handle is kept inside the object. */
      CFBundleUnloadExecutable((CFBundleRef)h);
      free(((struct cf_bundle*)h)->exe);
      break;
    default:
      return; /* not ours: leave it alone */
  }
  free(h);
}
