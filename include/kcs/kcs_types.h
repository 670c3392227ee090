/*
 * Records and scalar types of the colour-matching engine interface.
 *
 * The library and the engine module both compile against this header, so every
 * layout here is a contract between two separately built binaries: sizes and
 * offsets are pinned by static assertions below, and a change to any of them is a
 * change of the engine interface. All integers are in host byte order
 * (little-endian x86-64) unless a field says otherwise; pointers are 8 bytes.
 *
 * Record tags equal their typedef names (`struct kcsExColor16`): C++ symbols that
 * take these records encode the tag, so the tag is part of the exported ABI.
 *
 * Usable from C (C11) and C++.
 */
#ifndef KCS_KCS_TYPES_H
#define KCS_KCS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KCS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KCS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Status codes. Every entry point returns a 32-bit status, 0 for success.    */
/* ------------------------------------------------------------------------- */

typedef int32_t kcsStatus;

enum {
  kcsSuccess = 0,
  /* Engine failures proper: CSD validation reports these three as engine
   * errors; every other non-zero answer there means an invalid profile. */
  kcsErrMemory = 1025,          /* an allocation through the host callbacks failed */
  kcsErrIO = 1027,              /* a host file callback failed while writing */
  kcsErrInternal = 1680,        /* bad engine context or impossible state */
  kcsErrProfileNotFound = 1100, /* the open callback gave no file */
  kcsErrProfileInvalid = 1101,  /* the bytes are not a usable profile */
  kcsErrBadParameter = 1120,    /* NULL record, stale handle, value out of range */
  kcsErrBadFormat = 1121,       /* pixmap or colour record does not fit the transform */
  kcsErrNoTransform = 1122,     /* the profiles cannot be chained */
  /* Transform creation: tolerated warnings that still fail the creation. */
  kcsWarnXformTolerated1 = 1130,
  kcsWarnXformTolerated2 = 1140,
  kcsErrNotPresent = 1160,    /* no private data, tag absent, nothing to adjust */
  kcsErrColorNotFound = 1550, /* the colour name is not in this named-colour profile */
  /* Returned by the library's engine glue only, never by an engine: no engine
   * bundle is loaded, the bundle lacks the entry, or module selection failed. */
  kcsErrEngineUnavailable = 1250
};

/* ------------------------------------------------------------------------- */
/* Scalars passed by value and opaque handles.                               */
/* ------------------------------------------------------------------------- */

/* The engine context: created by KCS_Initialize, passed first to every other
 * context-form entry, never looked into by the library. */
typedef unsigned int* kcsEngineCtx;

typedef int32_t kcsLogLevel;       /* 32-bit, by value */
typedef uint32_t kcsColorDataType; /* 32-bit, by value */
typedef int32_t kcsLampGroup;      /* 32-bit, by value; the library passes 0, 1 or 2 */

enum {
  /* kcsColorDataType: the colour records hold kcsExColor16 16-bit codes. The only
   * value the library passes. */
  kcsColorData16 = 1
};

/* Progress callback of the matching entries (the library always passes NULL, 0). */
typedef int (*kcsProgressProcPtr)(int, unsigned int);
/* Out-parameter type of KCS_CreateXformExt. */
typedef int (*kcsXformProcPtr)(void*, void*, unsigned int);

/* Rendering value of the transform-creation entries travels as a 16-bit number. */
typedef unsigned short kcsRendering;

/* White point and illuminant, passed by value: three 32-bit floats. Both sides must
 * use this exact record so that the calling convention passes it the same way. */
typedef struct kcsXYZfColor {
  float X;
  float Y;
  float Z;
} kcsXYZfColor;

/* ------------------------------------------------------------------------- */
/* Transform hints, cache modes and rendering values as the engine reads them  */
/* (engine/README.md has the full account).                                   */
/* ------------------------------------------------------------------------- */

enum {
  /* Hint bits of the transform-creation entries. */
  kcsHintBlackPointCompensation = 0x0400, /* black point compensation (not applied on a
                                             chain through an in-built identity image) */
  kcsHintPrecalcSpeed = 0x0800,           /* favour speed when precalculating (low resolution) */
  kcsHintPrecalcAccuracy = 0x0010,        /* favour accuracy (high resolution); 0x0800 wins */
  kcsHintPureBlackKOnly = 0x1000,         /* CMYK to CMYK, two profiles, not absolute: keep
                                             K-only colours K-only; wins over 0x2000 */
  kcsHintPureBlackKPlane = 0x2000,        /* same conditions: keep the whole K plane */
  /* Every other bit is accepted and recorded and changes nothing. */

  /* KCS_EnableCache modes: 0, 1 and 2 are recorded and change no result (a transform
   * keeps its precalculated tables from creation to disposal); any other is 1120. */
  kcsCacheModeNone = 0,
  kcsCacheModeSome = 1,
  kcsCacheModeFull = 2,

  /* Rendering values: 1 perceptual, 2 absolute colorimetric, 3 relative colorimetric,
   * 4 saturation; 5 to 8 are the same four with the ticket's illuminant, which the
   * engine records and does not apply. */
  kcsRenderPerceptual = 1,
  kcsRenderAbsolute = 2,
  kcsRenderRelative = 3,
  kcsRenderSaturation = 4,
  kcsRenderWithIlluminant = 4 /* added to 1..4 */
};

/* Entries the engine accepts and only records (status 0): the illuminant, white
 * point, lamp, predicted-measurement, partial-adaptation and plug-in entries. The black-point
 * adjustment answers 1160 (not present: black point compensation follows the
 * hints), and the library then skips partial adaptation; the gamut-checking and
 * transform-info entries answer 1160 too. */

/* ------------------------------------------------------------------------- */
/* Version words.                                                            */
/* ------------------------------------------------------------------------- */

#define KCS_API_VERSION 0x03010000u                /* kcsInitInfo word 0; descriptor word at 272 */
#define KCS_PROFILE_DESCRIPTOR_VERSION 0x02000000u /* descriptor word 0 (0 is accepted too) */

/* ------------------------------------------------------------------------- */
/* kcsInitInfo: 44 bytes, handed to KCS_Initialize, valid for that call only. */
/* ------------------------------------------------------------------------- */

typedef struct kcsInitInfo {
  uint32_t apiVersion;   /* KCS_API_VERSION; an engine accepts any value whose top byte is 0x03 */
  uint32_t reserved[10]; /* zero */
} kcsInitInfo;

/* ------------------------------------------------------------------------- */
/* kcsProfileDescriptor: 352 bytes, the engine's profile locator.            */
/* ------------------------------------------------------------------------- */

enum {
  kcsProfileLocationPath = 0,   /* `location.path`: NUL-terminated, at most 255 characters */
  kcsProfileLocationMemory = 4, /* `location.ptr`: the profile bytes; `memSize` their count */
  kcsProfileLocationStream = 6  /* `location.ptr`: the caller's TIO stream */
};

#define KCS_PROFILE_PATH_SIZE 256

typedef struct kcsProfileDescriptor {
  uint32_t version;    /* 0:   KCS_PROFILE_DESCRIPTOR_VERSION (0 in some path descriptors; engines ignore it) */
  uint32_t kind;       /* 4:   kcsProfileLocation* */
  uint32_t zero8;      /* 8:   0 */
  uint32_t reserved12; /* 12:  0 */
  union {              /* 16:  256 bytes */
    char path[KCS_PROFILE_PATH_SIZE];
    void* ptr; /* kinds 4 and 6: the first 8 bytes; the rest stays 0 */
  } location;
  uint32_t apiVersion;  /* 272: KCS_API_VERSION */
  uint32_t reserved276; /* 276: 0 */
  /* 280: byte count of the profile bytes behind a memory descriptor (kind 4).
   * The profile's own header also states a size, but that is data from the
   * profile, not a bound: an engine reads at most min(memSize, header size)
   * bytes and refuses a memory descriptor whose memSize is 0 or smaller than
   * the header's size (kcsErrBadParameter / kcsErrProfileInvalid). The library
   * fills it from the CSD's buffer size; for kinds 0 and 6 it stays 0. */
  uint64_t memSize;
  uint8_t reserved288[64]; /* 288..351: 0 */
} kcsProfileDescriptor;

/* ------------------------------------------------------------------------- */
/* kcsProfileInfo: 128 bytes, filled by KCS_GetProfileInfo.                  */
/* The ICC profile header, each field converted from big-endian to host      */
/* order; the profile ID and the reserved bytes are copied raw.              */
/* ------------------------------------------------------------------------- */

typedef struct kcsProfileInfo {
  uint32_t size;            /* 0 */
  uint32_t cmmType;         /* 4 */
  uint32_t version;         /* 8 */
  uint32_t deviceClass;     /* 12: e.g. 'nmcl' = 0x6E6D636C */
  uint32_t dataColorSpace;  /* 16: 'RGB ' = 0x52474220 */
  uint32_t pcs;             /* 20 */
  uint16_t date[6];         /* 24: year, month, day, hours, minutes, seconds */
  uint32_t magic;           /* 36: 'acsp' */
  uint32_t platform;        /* 40 */
  uint32_t flags;           /* 44 */
  uint32_t manufacturer;    /* 48 */
  uint32_t model;           /* 52 */
  uint64_t attributes;      /* 56 */
  uint32_t renderingIntent; /* 64 */
  int32_t illuminant[3];    /* 68, 72, 76: X, Y, Z as s15Fixed16Number */
  uint32_t creator;         /* 80 */
  uint8_t profileID[16];    /* 84: raw */
  uint8_t reserved[28];     /* 100: raw */
} kcsProfileInfo;

/* ------------------------------------------------------------------------- */
/* kcsUserContext: 96 bytes, twelve pointer words; the host's memory and     */
/* file services. Handed to KCS_Initialize; the engine copies what it keeps. */
/* ------------------------------------------------------------------------- */

/* Memory: the first argument is `memUser` of the record. */
typedef void* (*kcsMemAllocProc)(void* memUser, size_t size);
/* NULL leaves the old block untouched and owned by the caller. */
typedef void* (*kcsMemReallocProc)(void* memUser, void* block, uint32_t newSize);
typedef void (*kcsMemFreeProc)(void* memUser, void* block);

/* Files: the first argument is the engine's own (its context; the host does not
 * use it), the second `fileUser` of the record. The file handle is the host's. */
/* mode: "rb", "wb", "ab", "r+b", "w+b" or "a+b"; NULL on failure. */
typedef void* (*kcsFileOpenProc)(void* engine, void* fileUser, kcsProfileDescriptor* desc, const char* mode);
/* 0, or -1 on failure. */
typedef int (*kcsFileCloseProc)(void* engine, void* fileUser, void* file);
/* 0 when the file was deleted, non-zero otherwise (always non-zero for non-path kinds). */
typedef int (*kcsFileRemoveProc)(void* engine, void* fileUser, kcsProfileDescriptor* desc);
/* Elements moved. */
typedef size_t (*kcsFileReadProc)(void* engine, void* fileUser, void* buf, size_t size, size_t count, void* file);
typedef size_t (*kcsFileWriteProc)(void* engine, void* fileUser, const void* buf, size_t size, size_t count,
                                   void* file);
/* origin 0, 1, 2: from the start, the current position, the end; 0 on success. */
typedef int (*kcsFileSeekProc)(void* engine, void* fileUser, void* file, long offset, int origin);
typedef long (*kcsFileTellProc)(void* engine, void* fileUser, void* file);

typedef struct kcsUserContext {
  void* memUser;                /* word 0 */
  kcsMemAllocProc memAlloc;     /* word 1 */
  kcsMemReallocProc memRealloc; /* word 2 */
  kcsMemFreeProc memFree;       /* word 3 */
  void* fileUser;               /* word 4 */
  kcsFileOpenProc fileOpen;     /* word 5 */
  kcsFileCloseProc fileClose;   /* word 6 */
  kcsFileRemoveProc fileRemove; /* word 7 */
  kcsFileReadProc fileRead;     /* word 8 */
  kcsFileWriteProc fileWrite;   /* word 9 */
  kcsFileSeekProc fileSeek;     /* word 10 */
  kcsFileTellProc fileTell;     /* word 11 */
} kcsUserContext;

/* ------------------------------------------------------------------------- */
/* Colour records: channel codes only, no alpha. Callers zero them first; an  */
/* engine reads and writes only the channels of the transform's spaces.      */
/* ------------------------------------------------------------------------- */

#define KCS_COLOR16_CHANNELS 4
#define KCS_EXCOLOR16_CHANNELS 10

typedef struct kcsColor16 {
  uint16_t ch[KCS_COLOR16_CHANNELS];
} kcsColor16;

typedef struct kcsExColor16 {
  uint16_t ch[KCS_EXCOLOR16_CHANNELS];
} kcsExColor16;

/* ------------------------------------------------------------------------- */
/* Named colours.                                                            */
/* ------------------------------------------------------------------------- */

#define KCS_COLOR_NAME_SIZE 32

/* A NUL-terminated name of at most 31 characters, NUL-padded. */
typedef struct kcsColorName {
  char name[KCS_COLOR_NAME_SIZE];
} kcsColorName;

/* 76 bytes. The three leading words are the engine's (the library does not read
 * them); prefix and suffix are the raw 32-byte fields of the profile. */
typedef struct kcsNamedProfileInfo {
  uint32_t vendorFlag;              /* 0 */
  uint32_t colorCount;              /* 4 */
  uint32_t deviceCoordCount;        /* 8 */
  char prefix[KCS_COLOR_NAME_SIZE]; /* 12 */
  char suffix[KCS_COLOR_NAME_SIZE]; /* 44 */
} kcsNamedProfileInfo;

/* ------------------------------------------------------------------------- */
/* Pixmaps. Sample (x, y, c) lies at chan[c] + y * rowBytes + x * bytesPerPixel.*/
/* The library fills a record inside a zeroed area of 168 bytes; an engine    */
/* reads no byte of a kcsPixmap past offset 92. Bytes between channels (alpha, */
/* extra channels) are never read or written by the engine.                   */
/*                                                                            */
/* width and height are additions of this interface: 0 means "not given", and */
/* the pixmap is then one run of pixelCount pixels. When width is non-zero,   */
/* height is too and width * height == pixelCount.                            */
/* ------------------------------------------------------------------------- */

#define KCS_PIXMAP_CHANNELS 4
#define KCS_EXPIXMAP_CHANNELS 10
#define KCS_PIXMAP_AREA_SIZE 168 /* bytes the library zeroes for either record */

typedef struct kcsPixmap {
  uint16_t reserved0;                 /* 0: 0 */
  uint16_t channels;                  /* 2: base channel count of the side */
  uint32_t reserved4;                 /* 4 */
  void* chan[KCS_PIXMAP_CHANNELS];    /* 8: channel i of the first pixel */
  uint32_t pixelCount;                /* 40 */
  uint16_t bits[KCS_PIXMAP_CHANNELS]; /* 44: depth of each channel */
  uint16_t bytesPerPixel;             /* 52: step from one pixel to the next */
  uint16_t reserved54;                /* 54 */
  int32_t rowBytes;                   /* 56: signed row stride */
  uint32_t width;                     /* 60: pixels per row, 0 = not given */
  uint32_t height;                    /* 64: rows, 0 = not given */
  uint8_t reserved68[20];             /* 68 */
  uint32_t reserved88;                /* 88: 0 */
  uint32_t reserved92;                /* 92: padding, never read */
} kcsPixmap;

typedef struct kcsExPixmap {
  uint16_t reserved0;                   /* 0: 0 */
  uint16_t channels;                    /* 2 */
  uint32_t reserved4;                   /* 4 */
  void* chan[KCS_EXPIXMAP_CHANNELS];    /* 8 */
  uint32_t pixelCount;                  /* 88 */
  uint16_t bits[KCS_EXPIXMAP_CHANNELS]; /* 92: 0 for unused channels */
  uint16_t bytesPerPixel;               /* 112 */
  uint16_t reserved114;                 /* 114 */
  int32_t rowBytes;                     /* 116 */
  uint32_t width;                       /* 120: 0 = not given */
  uint32_t height;                      /* 124: 0 = not given */
  uint8_t reserved128[32];              /* 128 */
  uint32_t reserved160;                 /* 160: 0 */
  uint32_t reserved164;                 /* 164 */
} kcsExPixmap;

/* ------------------------------------------------------------------------- */
/* Buffers of fixed layout that the library reads.                           */
/* ------------------------------------------------------------------------- */

/* KCS_GetPrivateInfo fills a 256-byte buffer of 32-bit host-order words. */
#define KCS_PRIVATE_INFO_SIZE 256
#define KCS_PRIVATE_INFO_VERSION_OFFSET 4 /* used only when above 0x0104FFFF */
#define KCS_PRIVATE_INFO_WHITE_OFFSET 244 /* X, Y, Z as s15Fixed16Number at 244, 248, 252 */
/* Signature of the profile tag an engine reads that record from (big-endian words). */
#define KCS_PRIVATE_INFO_TAG 0x6B767069u /* 'kvpi' */

/* KCS_GetProfileTag of 'wtpt': 20 bytes, X, Y, Z at 8, 12, 16 in host order. */
#define KCS_WTPT_TAG 0x77747074u /* 'wtpt' */
#define KCS_WTPT_TAG_SIZE 20

/* ------------------------------------------------------------------------- */
/* Records passed only by pointer; their contents are the engine's own.      */
/* ------------------------------------------------------------------------- */

typedef struct kcsXformInfo kcsXformInfo;
typedef struct kcsBitmap kcsBitmap;
typedef struct kcsLogInfo kcsLogInfo;
typedef struct kcsGamutBoundaryDescription kcsGamutBoundaryDescription;
typedef struct kcsSequenceTag kcsSequenceTag;
typedef struct kcsOperationTag kcsOperationTag;
typedef struct kcsInfo kcsInfo;
typedef struct kcsProfileSelector kcsProfileSelector;
typedef struct kcsViewingCondition kcsViewingCondition;

/* ------------------------------------------------------------------------- */
/* Layout checks.                                                            */
/* ------------------------------------------------------------------------- */

KCS_STATIC_ASSERT(sizeof(void*) == 8, "the engine interface is defined for 64-bit pointers");
KCS_STATIC_ASSERT(sizeof(kcsStatus) == 4 && sizeof(kcsLogLevel) == 4 && sizeof(kcsColorDataType) == 4 &&
                      sizeof(kcsLampGroup) == 4,
                  "32-bit scalars");
KCS_STATIC_ASSERT(sizeof(kcsXYZfColor) == 12, "kcsXYZfColor: three floats");
KCS_STATIC_ASSERT(offsetof(kcsXYZfColor, Z) == 8, "kcsXYZfColor.Z");

KCS_STATIC_ASSERT(sizeof(kcsInitInfo) == 44, "kcsInitInfo is 44 bytes");

KCS_STATIC_ASSERT(sizeof(kcsProfileDescriptor) == 352, "kcsProfileDescriptor is 352 bytes");
KCS_STATIC_ASSERT(offsetof(kcsProfileDescriptor, kind) == 4, "descriptor kind at 4");
KCS_STATIC_ASSERT(offsetof(kcsProfileDescriptor, zero8) == 8, "descriptor word at 8");
KCS_STATIC_ASSERT(offsetof(kcsProfileDescriptor, location) == 16, "descriptor location at 16");
KCS_STATIC_ASSERT(sizeof(((kcsProfileDescriptor*)0)->location) == 256, "descriptor location is 256 bytes");
KCS_STATIC_ASSERT(offsetof(kcsProfileDescriptor, apiVersion) == 272, "descriptor API version at 272");
KCS_STATIC_ASSERT(offsetof(kcsProfileDescriptor, memSize) == 280, "descriptor memory size at 280");

KCS_STATIC_ASSERT(sizeof(kcsProfileInfo) == 128, "kcsProfileInfo is the 128-byte header");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, deviceClass) == 12, "device class at 12");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, dataColorSpace) == 16, "data colour space at 16");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, pcs) == 20, "PCS at 20");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, date) == 24, "date at 24");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, magic) == 36, "magic at 36");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, attributes) == 56, "attributes at 56");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, renderingIntent) == 64, "rendering intent at 64");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, illuminant) == 68, "illuminant at 68");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, creator) == 80, "creator at 80");
KCS_STATIC_ASSERT(offsetof(kcsProfileInfo, profileID) == 84, "profile ID at 84");

KCS_STATIC_ASSERT(sizeof(kcsUserContext) == 96, "kcsUserContext is twelve pointer words");
KCS_STATIC_ASSERT(offsetof(kcsUserContext, fileUser) == 4 * 8, "file user data is word 4");
KCS_STATIC_ASSERT(offsetof(kcsUserContext, fileTell) == 11 * 8, "tell callback is word 11");

KCS_STATIC_ASSERT(sizeof(kcsColor16) == 8, "kcsColor16: four 16-bit codes");
KCS_STATIC_ASSERT(sizeof(kcsExColor16) == 20, "kcsExColor16: ten 16-bit codes");
KCS_STATIC_ASSERT(sizeof(kcsColorName) == 32, "kcsColorName is 32 bytes");
KCS_STATIC_ASSERT(sizeof(kcsNamedProfileInfo) == 76, "kcsNamedProfileInfo is 76 bytes");
KCS_STATIC_ASSERT(offsetof(kcsNamedProfileInfo, prefix) == 12, "prefix at 12");
KCS_STATIC_ASSERT(offsetof(kcsNamedProfileInfo, suffix) == 44, "suffix at 44");

KCS_STATIC_ASSERT(offsetof(kcsPixmap, channels) == 2, "pixmap channels at 2");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, chan) == 8, "pixmap channel pointers at 8");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, pixelCount) == 40, "pixmap pixel count at 40");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, bits) == 44, "pixmap bits at 44");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, bytesPerPixel) == 52, "pixmap bytes per pixel at 52");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, rowBytes) == 56, "pixmap row bytes at 56");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, width) == 60 && offsetof(kcsPixmap, height) == 64, "pixmap geometry");
KCS_STATIC_ASSERT(offsetof(kcsPixmap, reserved88) == 88, "pixmap word at 88");
KCS_STATIC_ASSERT(sizeof(kcsPixmap) <= KCS_PIXMAP_AREA_SIZE, "kcsPixmap fits the zeroed area");

KCS_STATIC_ASSERT(offsetof(kcsExPixmap, channels) == 2, "expixmap channels at 2");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, chan) == 8, "expixmap channel pointers at 8");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, pixelCount) == 88, "expixmap pixel count at 88");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, bits) == 92, "expixmap bits at 92");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, bytesPerPixel) == 112, "expixmap bytes per pixel at 112");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, rowBytes) == 116, "expixmap row bytes at 116");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, width) == 120 && offsetof(kcsExPixmap, height) == 124, "expixmap geometry");
KCS_STATIC_ASSERT(offsetof(kcsExPixmap, reserved160) == 160, "expixmap word at 160");
KCS_STATIC_ASSERT(sizeof(kcsExPixmap) == KCS_PIXMAP_AREA_SIZE, "kcsExPixmap is 168 bytes");

#ifdef __cplusplus
}
#endif

#endif
