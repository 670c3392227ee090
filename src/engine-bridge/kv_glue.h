/*
 * KVGlue: the one object of the process that finds and loads the engine bundle
 * and forwards each engine entry point, by name, to the function of the same name
 * inside it.
 *
 * The held bundle is read and written atomically; module selection (and any
 * load) is serialised by one process-wide mutex; forwarding takes no lock. Once a
 * bundle is held nothing replaces or drops it until process exit, when the glue
 * first marks itself without a bundle (late calls answer 1250) and only then
 * unloads it.
 */
#ifndef ENGINE_BRIDGE_KV_GLUE_H
#define ENGINE_BRIDGE_KV_GLUE_H

#include <atomic>
#include <cstdint>

#include "cf/cf_bundle.h"
#include "kcs/kcs_api.h"

/* The bundle directory name and its default places, in search order. The fourth
 * place is $HOME immediately followed by the third (no separator added). */
#define KV_GLUE_BUNDLE_NAME "KolvexCMMC.cmm"
#define KV_GLUE_PLACE_CWD "./KolvexCMMC.cmm"
#define KV_GLUE_PLACE_SYSTEM "/System/Library/ColorSync/CMMs/KolvexCMMC.cmm"
#define KV_GLUE_PLACE_LOCAL "/Library/ColorSync/CMMs/KolvexCMMC.cmm"

class TAV_EXPORT KVGlue {
 public:
  /* The process-wide glue, constructed by the first call with that call's path
   * (NULL: the default search); later paths are ignored. Never NULL. */
  static KVGlue* GetInstance(const char* path);

  explicit KVGlue(const char* path);
  ~KVGlue();
  KVGlue(const KVGlue&) = delete;
  KVGlue& operator=(const KVGlue&) = delete;

  /* A new bundle for the directory at path with its executable loaded, owned by
   * the caller, or NULL. Does not touch the held bundle. */
  CFBundleRef createBundle(const char* path);
  /* Loads and holds the bundle at path when none is held: all bits set when this
   * call stored a bundle, 0 otherwise (a bundle already held stays held). */
  uint32_t loadBundle(const char* path);
  /* All bits set while a bundle is held, 0 otherwise. */
  uint32_t isLoaded();

  /* Module selection behind KCSGSetKLVXSModule, serialised with every load. */
  static kcsStatus selectModule(const char* modulePath);

#define KV_GLUE_DECLARE_MEMBER_(N, P, A, L) kcsStatus N P;
  KCS_FOR_EACH_ENTRY(KV_GLUE_DECLARE_MEMBER_)
#undef KV_GLUE_DECLARE_MEMBER_

 private:
  /* The function the held bundle exports under name, or NULL when there is no
   * bundle, no such name, or the name resolves back into this library. */
  void* resolve(CFStringRef name, const void* own);
  uint32_t loadBundleLocked(const char* path);

  std::atomic<CFBundleRef> bundle;
};

#endif
