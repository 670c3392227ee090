/* Test profiles shared by the test suites.
 *
 * Profiles the Debian packages lack are written with LittleCMS into a folder chosen by the
 * test; the Debian fixture profiles are only referenced by path, never copied.  Every
 * function returns 1 on success and 0 on failure (nothing is thrown). */
#ifndef TEST_PROFILES_H
#define TEST_PROFILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Debian fixture profiles. */
typedef enum tav_test_fixture {
  TAV_FIXTURE_SRGB = 0,     /* icc-profiles-free sRGB.icc: mntr RGB/XYZ v2, wtpt not D50 */
  TAV_FIXTURE_GRAY,         /* icc-profiles-free Gray.icc: mntr GRAY/XYZ */
  TAV_FIXTURE_COLORD_SRGB,  /* colord-data sRGB.icc: mntr RGB/XYZ v4 */
  TAV_FIXTURE_ADOBE_RGB,    /* colord-data AdobeRGB1998.icc */
  TAV_FIXTURE_CRAYONS,      /* colord-data Crayons.icc: nmcl, Lab device, 24 colours */
  TAV_FIXTURE_X11_COLORS,   /* colord-data x11-colors.icc: nmcl, Lab device */
  TAV_FIXTURE_DEFAULT_CMYK, /* libgs-common ghostscript/default_cmyk.icc: prtr CMYK/Lab v2 */
  TAV_FIXTURE_COUNT
} tav_test_fixture;

/* The fixture's absolute path (NULL for a value outside the list).  A fixture whose package is
 * not installed ends the test process with a message naming the file. */
const char* tav_test_fixture_path(tav_test_fixture f);

/* Paths of the written profiles, each inside the folder given to tav_test_write_profiles. */
typedef struct tav_test_profile_set {
  /* prtr, CMYK data, Lab PCS, v4: AToB0 4-to-3 and BToA0 3-to-4 CLUTs built from a naive
   * CMYK model over sRGB (full grey component replacement).  "cmyk_lut.icc" */
  char cmyk_lut[512];
  /* prtr, '6CLR' data, Lab PCS, v4: channels 1-4 act as the CMYK model above, channels 5
   * and 6 are ignored by AToB0 and written as 0 by BToA0.  "six_channel.icc" */
  char six_channel[512];
  /* nmcl, CMYK data, Lab PCS, v2: prefix "Alpha", suffix "CV", the colours of
   * tav_test_named_colors with their legacy-encoded Lab and CMYK device values.
   * "named_cmyk.icc" */
  char named_cmyk[512];
  /* nmcl, 'MCH6' data (LittleCMS's six-channel signature), Lab PCS, v2: prefix "Beta", suffix
   * "" (empty), two colours with six device values each ("Six A", "Six B").  "named_6clr.icc" */
  char named_6clr[512];
  /* nmcl, CMYK data, Lab PCS, v2: prefix "Alpha", suffix "CV" as named_cmyk.icc, with the
   * colours of tav_test_named_colors_more: another "Warm Red" and roots named_cmyk.icc lacks.
   * "named_cmyk_more.icc" */
  char named_cmyk_more[512];
  /* nmcl, RGB data, Lab PCS, v2: prefix "Delta", suffix "Screen", the colours of
   * tav_test_named_colors_rgb with RGB device values.  "named_rgb.icc" */
  char named_rgb[512];
  /* nmcl, '6CLR' data (the ICC signature, where named_6clr.icc carries LittleCMS's 'MCH6'),
   * Lab PCS, v2: prefix "Gamma", suffix "Hex", the colours of tav_test_named_colors_6clr.
   * "named_6clr_suffix.icc" */
  char named_6clr_suffix[512];
} tav_test_profile_set;

/* Writes every profile above into dir (which must exist) and fills *out. */
int tav_test_write_profiles(const char* dir, tav_test_profile_set* out);

/* The individual writers (the folder-wide call uses these). */
int tav_test_write_cmyk_lut_profile(const char* path);
int tav_test_write_six_channel_profile(const char* path);
int tav_test_write_named_cmyk_profile(const char* path);
int tav_test_write_named_6clr_profile(const char* path);
int tav_test_write_named_cmyk_more_profile(const char* path);
int tav_test_write_named_rgb_profile(const char* path);
int tav_test_write_named_6clr_suffix_profile(const char* path);

/* The colours of named_cmyk.icc, in profile order. */
typedef struct tav_test_named_color {
  const char* root;       /* e.g. "Warm Red": the full name is "Alpha Warm Red CV" */
  double L, a, b;         /* PCS value as written (stored in the legacy 16-bit encoding) */
  unsigned short cmyk[4]; /* device values */
} tav_test_named_color;
extern const tav_test_named_color tav_test_named_colors[];
extern const size_t tav_test_named_color_count;
/* The colours of named_cmyk_more.icc, named_rgb.icc (device values in cmyk[0..2]) and
 * named_6clr_suffix.icc (the first four device values in cmyk, all six in
 * tav_test_named_6clr_devices), in profile order. */
extern const tav_test_named_color tav_test_named_colors_more[];
extern const size_t tav_test_named_color_more_count;
extern const tav_test_named_color tav_test_named_colors_rgb[];
extern const size_t tav_test_named_color_rgb_count;
extern const tav_test_named_color tav_test_named_colors_6clr[];
extern const unsigned short tav_test_named_6clr_devices[][6];
extern const size_t tav_test_named_color_6clr_count;

/* An XYZ identity profile (abstract class, XYZ data and PCS) that carries a private 'kvpi'
 * tag of 256 bytes: big-endian words 'kvpi', version 0x01050000, flags 0, zero, and the
 * white X, Y, Z as s15Fixed16 in the last 12 bytes.  The profile is saved with that tag
 * last, so its final 12 bytes are the white point.  *size receives the byte count; the
 * block is malloc'ed and belongs to the caller (free). */
unsigned char* tav_test_make_xyz_private_image(double X, double Y, double Z, size_t* size);

/* Reads a whole file into a malloc'ed block (NULL on failure). */
unsigned char* tav_test_read_file(const char* path, size_t* size);

#ifdef __cplusplus
}

#include <cstdlib>
#include <vector>

/* The whole file as bytes; empty when it cannot be read. */
inline std::vector<unsigned char> tav_test_file_bytes(const char* path) {
  size_t n = 0;
  unsigned char* b = tav_test_read_file(path, &n);
  std::vector<unsigned char> v(b, b + (b ? n : 0));
  std::free(b);
  return v;
}
#endif

#endif
