/* Symbol export for the shared library: everything is hidden unless marked. */
#ifndef TAV_EXPORT_H
#define TAV_EXPORT_H

#define TAV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define TAV_EXTERN_C_BEGIN extern "C" {
#define TAV_EXTERN_C_END }
#else
#define TAV_EXTERN_C_BEGIN
#define TAV_EXTERN_C_END
#endif

#endif
