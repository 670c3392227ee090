/*
 * Loadable bundles: the few CoreFoundation calls the engine glue uses, over dlopen.
 *
 * A bundle is a directory NAME.ext whose executable is the shared object
 * NAME.ext/Contents/MacOS/NAME (NAME: the directory's base name without its last
 * extension). Nothing else of the directory is read.
 *
 * Objects (strings, URLs, bundles) are reference counted; every Create call
 * returns one reference that the caller drops with CFRelease. Strings made with
 * CFSTR are constant and ignore CFRetain/CFRelease. Reference counts are atomic;
 * loading and unloading one bundle from several threads at once is the caller's
 * to serialise.
 *
 * Paths are byte strings: no encoding is applied, whatever the encoding argument
 * says, so a UTF-8 path reaches the file system exactly as given.
 */
#ifndef CF_CF_BUNDLE_H
#define CF_CF_BUNDLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef const void* CFTypeRef;
typedef const struct cf_allocator* CFAllocatorRef;
typedef const struct cf_string* CFStringRef;
typedef const struct cf_url* CFURLRef;
typedef struct cf_bundle* CFBundleRef;
typedef uint32_t CFStringEncoding;
typedef int32_t CFURLPathStyle;

#define kCFAllocatorDefault ((CFAllocatorRef)0)
enum { kCFStringEncodingMacRoman = 0, kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFURLPOSIXPathStyle = 0 };

/* A string object; the layout is public only so that CFSTR can build constants. */
struct cf_string {
  uint32_t type;     /* CF_TYPE_STRING */
  uint32_t constant; /* 1: static storage, never freed */
  int32_t refs;      /* unused for constants */
  uint32_t reserved;
  const char* bytes; /* NUL-terminated */
};
#define CF_TYPE_STRING 0x43467374u /* 'CFst' */

#ifdef __cplusplus
/* One static constant per use site. */
#define CFSTR(literal)                                                                  \
  ([]() -> CFStringRef {                                                                \
    static const struct cf_string cf_constant_ = {CF_TYPE_STRING, 1, 0, 0, "" literal}; \
    return &cf_constant_;                                                               \
  }())
#else
#define CFSTR(literal) ((CFStringRef) & (const struct cf_string){CF_TYPE_STRING, 1, 0, 0, "" literal})
#endif

/* A new string holding a copy of cStr's bytes; NULL for a NULL cStr or when memory is short. */
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);

/* A URL for the path in filePath. A relative path is taken relative to the current
 * directory at the time of this call. NULL for a NULL or empty path, a style other
 * than POSIX, or when memory is short. isDirectory is recorded only. */
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);

/* A bundle for the directory at bundleURL; NULL when there is no directory there.
 * The executable is not looked at yet. */
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);

/* Loads the executable (dlopen with RTLD_NOW | RTLD_LOCAL: a shared object with
 * unresolved symbols fails here, and its symbols stay out of the global scope).
 * True once loaded; false when there is no executable or it does not load. */
Boolean CFBundleLoadExecutable(CFBundleRef bundle);

/* The address the loaded executable (or one of its dependencies) exports under
 * exactly functionName; NULL when none, or when the executable is not loaded. */
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

/* Unloads the executable; nothing happens when it is not loaded. */
void CFBundleUnloadExecutable(CFBundleRef bundle);

/* Drops one reference; the last one frees the object (and unloads a bundle's
 * executable if it is still loaded). NULL is ignored. */
void CFRelease(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);

/* Not CoreFoundation: the path of the bundle's executable as it is (or would be)
 * loaded, for diagnostics and tests. Valid while the bundle lives. */
const char* cf_bundle_executable_path(CFBundleRef bundle);

#ifdef __cplusplus
}
#endif

#endif
