/* The exported engine entry points: each hands its call, unchanged, to the glue
 * member of the same name. The first call in a process creates the glue with the
 * default search unless a module selection has created it before. */
#include "engine-bridge/kv_glue.h"

#define KCS_EXPORT_C_(N, P, A) \
  extern "C" kcsStatus N P { return KVGlue::GetInstance(nullptr)->N A; }
#define KCS_EXPORT_CXX_(N, P, A) \
  kcsStatus N P { return KVGlue::GetInstance(nullptr)->N A; }
#define KCS_EXPORT_(N, P, A, L) KCS_EXPORT_##L##_(N, P, A)

KCS_FOR_EACH_ENTRY(KCS_EXPORT_)
