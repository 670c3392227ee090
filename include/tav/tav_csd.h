/* Colour space definitions (CSDs): the record the driver builds and hands to colour tickets,
 * converters and the data functions, its format word, and the in-built PCS CSDs.
 *
 * Ownership: a CSD that the driver built (TAV_CSD_LIBRARY_OWNED clear) stays the driver's;
 * the library only keeps its address, so the driver keeps it alive for as long as any ticket,
 * clone or converter refers to it.  A library-owned CSD is one block holding the CsdPointer
 * followed by its Csd, with separate blocks for each string, the profile bytes, each CIE LUT
 * table and its own alternate.  The stream of a stream CSD, the process CSD and the DeviceN
 * callbacks and user data are never owned by the library.
 *
 * Layouts are part of the C interface: offsets are pinned by the static assertions below.
 * Usable from C (C11) and C++. */
#ifndef TAV_TAV_CSD_H
#define TAV_TAV_CSD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
#define TAV_CSD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAV_CSD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct TIO_stream;
struct TMM_context;
struct tbc_color;

/* ------------------------------------------------------------------------- */
/* CSD types (csd_Type).                                                     */
/* ------------------------------------------------------------------------- */

#define TAV_CSD_TYPE_PROFILE_FILE 0u    /* cp_ProfileName */
#define TAV_CSD_TYPE_PROFILE_STREAM 1u  /* cp_Stream, csd_ProfileSize */
#define TAV_CSD_TYPE_PROFILE_BUFFER 2u  /* cp_ProfileBuffer, csd_ProfileSize */
#define TAV_CSD_TYPE_ANALYTICAL 3u      /* csd_AnalyticalCs */
#define TAV_CSD_TYPE_NONCOLORIMETRIC 4u /* csd_TncFormat */
#define TAV_CSD_TYPE_CIELUTS 5u         /* Icp_CieLutsPointer, csd_CieLutsFamily */
#define TAV_CSD_TYPE_NAMED_CHANNELS 6u  /* cp_ChannelNames only, no base channels */
#define TAV_CSD_TYPE_RESERVED 7u        /* cp_GridTable; never valid */
#define TAV_CSD_TYPE_INPUT_FAMILY 8u    /* csd_InputFamily: the ticket's family entry */

/* ------------------------------------------------------------------------- */
/* Format word (cp_Format).                                                  */
/* ------------------------------------------------------------------------- */

#define TAV_CS_FORMAT_GRAY 0u
#define TAV_CS_FORMAT_RGB 1u
#define TAV_CS_FORMAT_CMYK 2u
#define TAV_CS_FORMAT_CMY 3u
#define TAV_CS_FORMAT_LAB 4u
#define TAV_CS_FORMAT_XYZ 5u
#define TAV_CS_FORMAT_K 6u
#define TAV_CS_FORMAT_OTHER 7u
/* CMY handled as CMYK: produced for the converters only, never stored in a format word. */
#define TAV_CS_FORMAT_ALTERNATE 8u

#define TAV_CS_FORMAT_MASK 0x0000000Fu /* bits 0 to 3 */
#define TAV_CSD_VALIDATED (1u << 26)
#define TAV_CSD_USE_ALTERNATE (1u << 27) /* readers use cp_Alternate in its place */
#define TAV_CSD_LINK_CLASS (1u << 28)
#define TAV_CSD_NAMED_CLASS (1u << 29)
#define TAV_CSD_LIBRARY_OWNED (1u << 30)
#define TAV_CSD_FORMAT_SET (1u << 31)

/* Non-colorimetric formats (csd_TncFormat): the TNC formats of the non-colorimetric core. */
#define TAV_CSD_TNC_RGB 0u
#define TAV_CSD_TNC_BGR 1u
#define TAV_CSD_TNC_GRAY 2u
#define TAV_CSD_TNC_CMYK 3u
#define TAV_CSD_TNC_YMCK 4u
#define TAV_CSD_TNC_K 5u
#define TAV_CSD_TNC_NONE 6u

/* Input families (csd_InputFamily) and colour families. */
#define TAV_CSD_FAMILY_GRAY 0u
#define TAV_CSD_FAMILY_RGB 1u
#define TAV_CSD_FAMILY_CMYK 2u
#define TAV_CSD_FAMILY_NAMED 3u

#define TAV_CSD_MAX_NAMED_CHANS 8
#define TAV_CSD_MAX_INTENT 8u

/* ------------------------------------------------------------------------- */
/* Analytical body (type 3).                                                 */
/* ------------------------------------------------------------------------- */

#define TAV_AN_CS_XYZ 0
#define TAV_AN_CS_LAB 1
#define TAV_AN_CS_ADOBE_RGB 2
#define TAV_AN_CS_LINEAR_SRGB 3
#define TAV_AN_CS_SRGB 4
#define TAV_AN_CS_SCRGB 5
#define TAV_AN_CS_SCRGB16 6
#define TAV_AN_CS_QLX_RGB 7

typedef struct tav_an_cs {
  int32_t tav_an_cs_type; /* TAV_AN_CS_* */
  float white[3];         /* X, Y, Z */
  float black[3];         /* X, Y, Z */
  float a_min, a_max;     /* a* range of a Lab space */
  float b_min, b_max;     /* b* range of a Lab space */
} tav_an_cs;
TAV_CSD_STATIC_ASSERT(sizeof(tav_an_cs) == 44, "tav_an_cs is 44 bytes");

/* ------------------------------------------------------------------------- */
/* CIE LUT sets (type 5).                                                    */
/* ------------------------------------------------------------------------- */

#define TAV_CIELUTS_MATRIX2 0u     /* A1..A3, matrix A, B1..B3, matrix B: 3 channels, other */
#define TAV_CIELUTS_GRAY_CURVES 1u /* A1, matrix A[0..2], B1..B3, matrix B: 1 channel, other */
#define TAV_CIELUTS_GRID3 2u       /* C1..C3, 3-d grid, then family 0: 3 channels, other */
#define TAV_CIELUTS_GRID4 3u       /* C1..C4, 4-d grid, then family 0: 4 channels, other */
#define TAV_CIELUTS_RGB_MATRIX 4u  /* A1..A3, matrix A: 3 channels, RGB */
#define TAV_CIELUTS_GRAY 5u        /* A1, matrix A[0..2]: 1 channel, gray */

/* 136 bytes.  Every curve of the set holds 2^k floats. */
typedef struct tav_cielut_header {
  uint32_t k; /* curve length exponent */
  float white[3];
  float black[3];
  float matrix_a[9];
  float matrix_b[9];
  uint8_t grid_points[4]; /* grid points of each grid dimension */
  float grid_ranges[8];   /* a pair per grid input (families 2 and 3 use 6 and 8) */
} tav_cielut_header;
TAV_CSD_STATIC_ASSERT(sizeof(tav_cielut_header) == 136, "CIE LUT header is 136 bytes");

/* Twelve pointer slots; a library copy keeps the header in the same block, behind them. */
typedef struct tav_cielut_data {
  tav_cielut_header* header; /* slot 0 */
  float* curve_a[3];         /* slots 1..3, tables 0..2 */
  float* curve_b[3];         /* slots 4..6, tables 3..5 */
  float* curve_c[4];         /* slots 7..10, tables 6..9: grid input curves */
  uint8_t* grid;             /* slot 11: 3 bytes a node, last dimension fastest */
} tav_cielut_data;
TAV_CSD_STATIC_ASSERT(sizeof(tav_cielut_data) == 96, "twelve slots");

/* Grid table of the reserved type: carried by the serialised form only.  It holds
 * points^dimensions nodes of csd_NumBaseChans samples each; a library-owned CSD owns the
 * record and the samples, each in a block of its own. */
typedef struct tav_csd_grid_table {
  uint8_t dimensions;
  uint8_t points;      /* grid points per dimension */
  uint8_t sample_bits; /* 8: byte samples; 16: 16-bit samples; no other width is read or written */
  void* samples;
} tav_csd_grid_table;

/* ------------------------------------------------------------------------- */
/* The descriptor and the record.                                            */
/* ------------------------------------------------------------------------- */

typedef struct Csd {
  uint32_t csd_Type;         /* TAV_CSD_TYPE_* */
  uint8_t csd_NumBaseChans;  /* written by validation */
  uint8_t csd_NumNamedChans; /* at most TAV_CSD_MAX_NAMED_CHANS */
  uint8_t csd_HasSecondary;
  uint8_t csd_HasAlternate;
  uint32_t csd_DefaultIntent;   /* 0 to 8 */
  uint8_t use_illum;            /* the ticket's render-space illuminant applies */
  uint8_t csd_Link;             /* device link profile, set by validation */
  union {                       /* 44 bytes of per-type data */
    uint32_t csd_ProfileSize;   /* types 1 and 2 */
    tav_an_cs csd_AnalyticalCs; /* type 3 */
    uint32_t csd_TncFormat;     /* type 4: TAV_CSD_TNC_* */
    uint32_t csd_CieLutsFamily; /* type 5: TAV_CIELUTS_* */
    uint32_t csd_InputFamily;   /* type 8: 0 gray, 1 RGB, 2 CMYK */
  };
} Csd;

/* DeviceN client callbacks (the DeviceN transform calls them; user data first). */
typedef bool (*TAV_TintTransformColorFn)(void* user_data, struct tbc_color* in, struct tbc_color* out);
typedef bool (*TAV_TintTransformBitmapFn)(void* user_data, void** in_planes, void** out_planes, int64_t in_stride,
                                          int64_t out_stride, int32_t depth, int32_t pixel_count);

typedef struct CsdPointer CsdPointer;
struct CsdPointer {
  Csd* cp_Csd;
  char* cp_ChannelNames[TAV_CSD_MAX_NAMED_CHANS];
  char* cp_ProfileName;                /* type 0 */
  char* cp_SecondaryProfileName;       /* present exactly when csd_HasSecondary */
  struct TIO_stream* cp_Stream;        /* type 1; never owned by the library */
  unsigned char* cp_ProfileBuffer;     /* type 2: csd_ProfileSize bytes */
  tav_cielut_data* Icp_CieLutsPointer; /* type 5 */
  tav_csd_grid_table* cp_GridTable;    /* type 7 */
  uint32_t cp_Id;                      /* caller's numeric id, 0 = none */
  uint32_t cp_Format;                  /* format word */
  uint8_t cp_ProfileId[16];            /* cached profile id, ICC header byte order; all 0 = not computed */
  CsdPointer* cp_Alternate;            /* present exactly when csd_HasAlternate */
  CsdPointer* cp_ProcessCsd;           /* process space of a DeviceN CSD */
  TAV_TintTransformBitmapFn cp_TintBitmapFn;
  TAV_TintTransformColorFn cp_TintColorFn;
  void* cp_TintUserData;
};

TAV_CSD_STATIC_ASSERT(offsetof(Csd, csd_DefaultIntent) == 8, "Csd layout");
TAV_CSD_STATIC_ASSERT(offsetof(Csd, use_illum) == 12, "Csd layout");
TAV_CSD_STATIC_ASSERT(offsetof(Csd, csd_ProfileSize) == 16, "Csd layout");
TAV_CSD_STATIC_ASSERT(sizeof(Csd) == 60, "Csd layout");
TAV_CSD_STATIC_ASSERT(offsetof(CsdPointer, cp_ChannelNames) == 8, "CsdPointer layout");
TAV_CSD_STATIC_ASSERT(offsetof(CsdPointer, cp_Id) == 120, "CsdPointer layout");
TAV_CSD_STATIC_ASSERT(offsetof(CsdPointer, cp_Format) == 124, "CsdPointer layout");
TAV_CSD_STATIC_ASSERT(offsetof(CsdPointer, cp_ProfileId) == 128, "CsdPointer layout");
TAV_CSD_STATIC_ASSERT(offsetof(CsdPointer, cp_Alternate) == 144, "CsdPointer layout");
TAV_CSD_STATIC_ASSERT(sizeof(CsdPointer) == 184, "CsdPointer layout");

/* ------------------------------------------------------------------------- */
/* The in-built CSDs.  None is library-owned and nothing frees them.  The    */
/* profile CSDs carry their profile id already; validation may rewrite their */
/* format word (to the same value), nothing else writes them.                */
/* ------------------------------------------------------------------------- */

/* ICC v2 abstract identity profiles; each buffer holds one zero byte behind its image, and
 * each CSD's csd_ProfileSize counts it. */
#define TAV_LAB_D50_IMAGE_SIZE 17112u
#define TAV_XYZ_D50_IMAGE_SIZE 17072u
/* In the XYZ image: the profile's white point, three big-endian s15Fixed16Number values.  A
 * copy of the image gets another white point by rewriting exactly these bytes. */
#define TAV_XYZ_D50_WHITE_OFFSET 17060u

TAV_EXPORT extern const unsigned char tav_lab_d50_buffer[TAV_LAB_D50_IMAGE_SIZE + 1];
TAV_EXPORT extern const unsigned char tav_xyz_d50_buffer[TAV_XYZ_D50_IMAGE_SIZE + 1];
/* Profile ids of the two images, ICC byte order (as in cp_ProfileId). */
TAV_EXPORT extern const unsigned char tav_lab_d50_id[16];
TAV_EXPORT extern const unsigned char tav_xyz_d50_id[16];

TAV_EXPORT extern Csd tav_csd_lab_d50;
TAV_EXPORT extern CsdPointer tav_csd_pointer_lab_d50;
TAV_EXPORT extern Csd tav_csd_xyz_d50;
TAV_EXPORT extern CsdPointer tav_csd_pointer_xyz_d50;
TAV_EXPORT extern Csd tav_analytical_csd_xyz_d50;
TAV_EXPORT extern CsdPointer tav_analytical_csd_pointer_xyz_d50;
/* XYZ and Lab bodies with white 0.9642, 1.0, 0.82491, black 0, and a*, b* from -100 to 100. */
TAV_EXPORT extern const tav_an_cs tav_analytical_xyz_d50;
TAV_EXPORT extern const tav_an_cs tav_analytical_lab_d50;

/* Frees a CSD that the public CSD reader (the data table's csd_deserialise word) made from
 * `memory`, the context it was given, with everything hanging from it: descriptor, names,
 * paths, profile bytes, CIE LUT data, grid table and alternate.  `keep` holds
 * TAV_CSD_FREE_KEEP_RECORD when the record itself is the caller's (it was passed in to be
 * filled), TAV_CSD_FREE_KEEP_ALTERNATE_RECORD when the alternate's record is (it hung from the
 * caller's record).  A library-owned CSD is left alone (tav_csd_destroy is its free). */
#define TAV_CSD_FREE_KEEP_RECORD 1u
#define TAV_CSD_FREE_KEEP_ALTERNATE_RECORD 2u
TAV_EXPORT void tav_deserialise_free_csd(CsdPointer* csd, struct TMM_context* memory, uint32_t keep);

/* ------------------------------------------------------------------------- */
/* A colour space as the ticket's space queries describe it.                */
/* ------------------------------------------------------------------------- */

#define TAV_CS_TYPE_ADDITIVE 0u
#define TAV_CS_TYPE_SUBTRACTIVE 1u
#define TAV_CS_TYPE_OTHER 2u

typedef struct tav_cs_info {
  uint32_t bits; /* the space's depth a sample */
  uint8_t alpha;
  uint8_t premultiplied;
  uint32_t channel_count; /* base plus named */
  uint32_t cs_type;       /* TAV_CS_TYPE_* */
} tav_cs_info;

/* True when both CSDs have the same named-channel count and every name is equal byte by
 * byte; an absent name equals only an absent name. */
TAV_EXPORT bool tav_csd_named_chans_identical(const CsdPointer* a, const CsdPointer* b);

#ifdef __cplusplus
}
#endif

#endif
