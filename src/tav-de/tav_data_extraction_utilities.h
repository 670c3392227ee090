/* Data extraction: a colour ticket's conversions sampled into Tessal LUTs (tav/tav_tessal.h),
 * the post-render simulation's space description, and the CSD id query.
 *
 * An extraction takes every CSD from the ticket as it stands, a CSD marked to use its
 * alternate replaced by the alternate.  For each table it checks the two spaces' channel
 * counts, asks the driver's callback for the block, builds a 16-bit transform between the
 * spaces (through the simulation, if any), runs every grid node through it into the block and
 * destroys it.  The first failure ends the extraction with false and the reason in the
 * ticket's error record; the blocks handed out so far stay the driver's, whether or not they
 * were filled.  Extractions take no ticket lock and change nothing in the ticket but its
 * error record. */
#ifndef TAV_DE_TAV_DATA_EXTRACTION_UTILITIES_H
#define TAV_DE_TAV_DATA_EXTRACTION_UTILITIES_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_tessal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Render space to output space, through the post-render simulation, for the rendering intents
 * 0 to 3 into out[0..3].  Without an output space: true, the callback never called and `out`
 * untouched. */
bool tav_cticket_extract_tessal_luts_post_render(tav_cticket* ticket, TAV_TessalLutsAllocFn alloc, void* user_data,
                                                 TAV_TessalLuts** out);
/* The source ticket's render space to this ticket's output space, no simulation, intents 0 to
 * 3 into out[0..3]; the grid from this ticket.  Without an output space on this ticket: true,
 * nothing allocated. */
bool tav_cticket_extract_tessal_luts_in_render(tav_cticket* ticket, tav_cticket* source, TAV_TessalLutsAllocFn alloc,
                                               void* user_data, TAV_TessalLuts** out);
/* Each input space to the render space into out[0..11]: text, line, graphics and image of the
 * RGB family, then of the CMYK family, then of the gray family, each through the same object
 * type's simulation of its family and with its CSD's default intent.  An entry without a CSD
 * leaves its slot untouched. */
bool tav_cticket_extract_tessal_luts_pre_render(tav_cticket* ticket, TAV_TessalLutsAllocFn alloc, void* user_data,
                                                TAV_TessalLuts** out);

/* Fills one block (format word, sample address, samples) sampled on `grid_points` points from
 * source to target.  Both spaces must be ICC profiles (their profile ids key the transform).
 * The callback and its user data are not used here. */
bool tav_create_sampled_tessal_luts(tav_cticket* ticket, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                                    TAV_TessalLutsAllocFn alloc, void* user_data, uint32_t intent, int32_t sim_intent,
                                    uint32_t grid_points, TAV_TessalLuts* block);
/* Runs the grid through the transform: T values a node into `samples`, which holds
 * T x grid_points^S values.  Channel counts other than 1, 3 and 4, and grids of fewer than 2
 * points, are refused before anything is written; a colour that fails ends the run (what was
 * written stays). */
bool tav_sample_transform(tav_cticket* ticket, const tav_transform* transform, uint32_t grid_points,
                          uint32_t src_channels, uint32_t dst_channels, uint16_t* samples);

/* The grid points of a ticket's tables: 31 for transform quality 3 and 4, else 17. */
uint32_t tav_tessal_grid_points(const tav_cticket* ticket);
/* The 16-bit code of grid node k of a grid of n points (n at least 2, k below n). */
uint16_t tav_tessal_grid_code(uint32_t n, uint32_t k);

/* The post-render simulation's space with the output format, and its intent.  A ticket
 * without a post-render simulation has no such space: false (codes 1,3). */
bool tav_cticket_get_simulation_space_info(tav_cticket* ticket, tav_cs_info* info, uint32_t* intent);

/* CSDs carry no library id of their own (cp_Id is the driver's): always 0. */
uint32_t tav_csd_get_id(void);

#ifdef __cplusplus
}
#endif

#endif
