/* Compiled as C: every platform header must stand in a C translation unit,
 * with the record layouts that C code fills field by field. */
#include <stddef.h>

#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"
#include "tuvo/tuvo.h"

/* Pins record layouts at compile time and shows that the platform headers can be used from C. A
   field that moves breaks the build here instead of corrupting a record that C code fills by hand.
   The fixed offsets assume 8-byte pointers, while the operation tables are measured in
   pointer-sized slots. The function at the end depends on the pinned error record: it skips
   TER_init and writes each field itself. */
_Static_assert(offsetof(TER_Instance, memory) == 0, "TER memory");
_Static_assert(offsetof(TER_Instance, log) == 8, "TER log");
_Static_assert(offsetof(TER_Instance, log_module) == 16, "TER module");
_Static_assert(offsetof(TER_Instance, log_level) == 20, "TER level");
_Static_assert(offsetof(TER_Instance, aux) == 24, "TER aux");
_Static_assert(offsetof(TER_Instance, prefix_length) == 32, "TER prefix length");
_Static_assert(offsetof(TER_Instance, result) == 36, "TER result words");
/* With result at 36, this leaves 12 bytes for the three result words. */
_Static_assert(offsetof(TER_Instance, text) == 48, "TER text");
_Static_assert(offsetof(TIO_stream, handle) == 0 && offsetof(TIO_stream, flags) == 8 && offsetof(TIO_stream, ops) == 16,
               "TIO stream words");
/* Slots 4 to 17, between tell and size, are not pinned here. */
_Static_assert(offsetof(TIO_ops, read) == 0 * sizeof(void*) && offsetof(TIO_ops, write) == 1 * sizeof(void*) &&
                   offsetof(TIO_ops, seek) == 2 * sizeof(void*) && offsetof(TIO_ops, tell) == 3 * sizeof(void*) &&
                   offsetof(TIO_ops, size) == 18 * sizeof(void*) && offsetof(TIO_ops, close) == 19 * sizeof(void*),
               "TIO operation positions");
/* The message counts entries from 1, so slot index 6 is entry 7. */
_Static_assert(offsetof(TOS_services_ops, sem_create) == 6 * sizeof(void*) &&
                   offsetof(TOS_services_ops, sem_destroy) == 7 * sizeof(void*) &&
                   offsetof(TOS_services_ops, sem_signal) == 9 * sizeof(void*) &&
                   offsetof(TOS_services_ops, sem_wait) == 10 * sizeof(void*),
               "services object: create, destroy, signal, wait are entries 7, 8, 10, 11");
_Static_assert(offsetof(TOS_services, ops) == 0, "services object: first word is the table");
/* v and f both start at byte 8: they are two views of the same storage, and a writer of one
   overwrites the other. */
_Static_assert(sizeof(tbc_color) == 32 && offsetof(tbc_color, count) == 0 && offsetof(tbc_color, bits) == 2 &&
                   offsetof(tbc_color, has_alpha) == 3 && offsetof(tbc_color, reserved) == 4 &&
                   offsetof(tbc_color, v) == 8 && offsetof(tbc_color, f) == 8,
               "tbc_color layout");
_Static_assert(sizeof(TUT_map_node) == 56 && offsetof(TUT_map_node, key) == 0 && offsetof(TUT_map_node, value) == 8,
               "map node: key, value, 40 bytes of the map");

/* Fills a record the way C callers do and records into it. */
int tuvo_c_record_error(TER_Instance* rec) {
  rec->memory = TMM_default_context();
  rec->log = NULL;
  rec->log_module = 106;
  rec->log_level = 2;
  rec->aux = 255;
  /* Must equal the number of characters stored in text before the terminator, because the message
     is written and read from this offset. */
  rec->prefix_length = 6;
  rec->result[0] = rec->result[1] = rec->result[2] = 0;
  rec->text[0] = 'T';
  rec->text[1] = 'A';
  rec->text[2] = 'V';
  rec->text[3] = ' ';
  rec->text[4] = '-';
  rec->text[5] = ' ';
  rec->text[6] = '\0';
  /* Formats to "Bad argument: c/path v? L:77 " behind the prefix; the caller expects 1 back. */
  return TER_error_set(rec, 1, 3, 77, "%s: %s v? L:%d ", "Bad argument", "c/path", 77);
}
