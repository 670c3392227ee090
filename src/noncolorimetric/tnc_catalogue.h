/* A list of every pixel kernel built in this folder, with the codes it fixes and its
 * address, so that a test can walk all of them. Not exported from the shared library. */
#ifndef NONCOLORIMETRIC_TNC_CATALOGUE_H
#define NONCOLORIMETRIC_TNC_CATALOGUE_H

#include "noncolorimetric/tnc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layout of an entry's kernel; exactly the matching pointer member is set. */
enum {
  TNC_CAT_PIXSEQ = 0,       /* 16 arguments, member pixseq */
  TNC_CAT_PLANAR = 1,       /* 18 arguments, member planar */
  TNC_CAT_NCHAN_PIXSEQ = 2, /* 12 arguments, member nchan_pixseq */
  TNC_CAT_NCHAN_PLANAR = 3  /* 14 arguments, member nchan_planar */
};

/* A code member holding TNC_CAT_ANY means that the kernel reads that code from its
 * argument (any valid value; for a depth, any packed depth index 0..2 when that side's
 * class is TNC_DEPTH_SUB). A fixed value means the kernel applies that code whatever the
 * argument says. Byte-swap flags of sides that are not 16-bit have no effect. */
#define TNC_CAT_ANY (-1)

typedef struct tnc_catalogue_entry {
  const char* name;
  int32_t layout;
  int32_t bit_depth_conv; /* B = 4 x source class + target class */
  int32_t src_depth;      /* depth index, or TNC_CAT_ANY for a packed side */
  int32_t dst_depth;
  int32_t alpha_conv;
  int32_t format_conv;
  int32_t src_byte_swap;
  int32_t dst_byte_swap;
  tnc_pixseq_fn pixseq;
  tnc_planar_fn planar;
  tnc_nchan_pixseq_fn nchan_pixseq;
  tnc_nchan_planar_fn nchan_planar;
} tnc_catalogue_entry;

extern const tnc_catalogue_entry tnc_catalogue[];
extern const int32_t tnc_catalogue_count;

#ifdef __cplusplus
}
#endif

#endif
