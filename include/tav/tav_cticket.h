/* Colour ticket records that the driver builds and passes in: the input space definitions
 * of a colour family, one per object type.
 *
 * Object types are the bits 1 text, 2 line, 4 graphics, 8 image; records hold them as the
 * indices 0 to 3 in that order.  Colour families: 0 gray, 1 RGB, 2 CMYK, 3 named colours and
 * separations.  Usable from C (C11) and C++. */
#ifndef TAV_TAV_CTICKET_H
#define TAV_TAV_CTICKET_H

#include <stdint.h>

#include "tav/tav_csd.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAV_OBJECT_TEXT 1u
#define TAV_OBJECT_LINE 2u
#define TAV_OBJECT_GRAPHICS 4u
#define TAV_OBJECT_IMAGE 8u
#define TAV_OBJECT_COUNT 4

typedef struct input_space_defn {
  CsdPointer* csd; /* NULL: no space for this object type */
  uint8_t gray_preserve;
  uint8_t aux_flag; /* carried and serialised; a clone clears it */
} input_space_defn;

/* Text, line, graphics, image. */
typedef struct input_family_defn {
  input_space_defn defn[TAV_OBJECT_COUNT];
} input_family_defn;

typedef struct simulation_space_defn {
  CsdPointer* csd;
  uint32_t intent; /* taken from the CSD's default intent when the entry is set */
} simulation_space_defn;

typedef struct simulation_family_defn {
  simulation_space_defn defn[TAV_OBJECT_COUNT];
} simulation_family_defn;

/* The process colourant names of a render space, by its colour space format, each name
 * followed by a zero byte (the sizes count every zero). */
TAV_EXPORT extern const char TAV_GRAY_COLORANT_NAMES[5];  /* "Gray" */
TAV_EXPORT extern const char TAV_RGB_COLORANT_NAMES[15];  /* "Red", "Green", "Blue" */
TAV_EXPORT extern const char TAV_CMYK_COLORANT_NAMES[26]; /* "Cyan", "Magenta", "Yellow", "Black" */
TAV_EXPORT extern const char TAV_LAB_COLORANT_NAMES[9];   /* "L*", "a*", "b*" */
TAV_EXPORT extern const char TAV_XYZ_COLORANT_NAMES[6];   /* "X", "Y", "Z" */
TAV_EXPORT extern const char TAV_BLACK_COLORANT_NAMES[6]; /* "Black" */

#ifdef __cplusplus
}
#endif

#endif
