/* DeviceN transforms: the first stage of a converter whose source is a DeviceN space, which
 * brings its colours into the linked process space through the driver's callbacks.
 *
 * The test that recognises a DeviceN source stands; the transform itself is not built yet. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_DEVICE_N_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_DEVICE_N_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct transform_device_n transform_device_n;

/* *is_device_n = 1 when the CSD (its alternate when its format word says so, or with
 * follow_alternate when it has one) has named channels whose first carries no name and is not
 * the ticket's input family; *callback_csd then receives that CSD when it links a process CSD,
 * and is left as it was otherwise.  A null CSD is not DeviceN. */
TAV_EXPORT void tav_transform_is_device_n(CsdPointer* csd, uint8_t follow_alternate, uint8_t* is_device_n,
                                          CsdPointer** callback_csd);
/* The DeviceN transform from the DeviceN CSD (at src_depth) to its process CSD at the unpacked
 * depth, ahead of the stage after it.  False with the reason in the ticket's error record. */
TAV_EXPORT bool tav_transform_create_device_n(tav_cticket* ticket, CsdPointer* device_n_csd, CsdPointer* process_csd,
                                              uint32_t src_depth, uint8_t src_alpha, uint8_t src_premul,
                                              uint32_t unpacked_depth, uint8_t unpacked_alpha, uint8_t unpacked_premul,
                                              CsdPointer* target_csd, uint32_t target_depth, uint8_t target_alpha,
                                              transform_device_n** out);
/* Frees the record under the allocator semaphore (it owns no buffer between runs).  Null is
 * ignored. */
TAV_EXPORT void tav_transform_destroy_device_n(tav_cticket* ticket, transform_device_n* transform);

#ifdef __cplusplus
}
#endif

#endif
