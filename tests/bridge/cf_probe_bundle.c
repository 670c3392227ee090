/* The executable of a small test bundle. */
#define CF_EXPORT __attribute__((visibility("default")))

#ifdef CF_PROBE_UNRESOLVED
/* Defined nowhere: loading with immediate binding must fail. */
extern int cf_probe_missing_dependency(void);
CF_EXPORT int cf_probe_answer(void) { return cf_probe_missing_dependency(); }
#else
CF_EXPORT int cf_probe_answer(void) { return 42; }
#endif
