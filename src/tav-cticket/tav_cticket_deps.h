// Operations of the transform and converter layers that the ticket's lifecycle calls on
// records it holds (gamma tables, spot definitions, cached converters).  Until those layers
// are linked in, a ticket never holds such a record, and the references stay unresolved
// (weak): every caller checks for the operation before it needs it.
#ifndef TAV_CTICKET_DEPS_H
#define TAV_CTICKET_DEPS_H

#include "tav-cticket/tav_cticket.h"

extern "C" {
bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out)
    __attribute__((weak));
void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table) __attribute__((weak));
bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* ticket) __attribute__((weak));
void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn) __attribute__((weak));
bool tav_converter_destroy(tav_cticket* ticket, tav_converter* converter) __attribute__((weak));
}

// Bytes of a gamma table that a clone copies (the 8-bit and 16-bit tables, not the count).
constexpr size_t kGammaTableDataBytes = 8448;

#endif
