/* Symbol export for the shared library: everything is hidden unless marked. */
#ifndef TAV_TAV_EXPORT_H
#define TAV_TAV_EXPORT_H

#define TAV_EXPORT __attribute__((visibility("default")))

#endif
