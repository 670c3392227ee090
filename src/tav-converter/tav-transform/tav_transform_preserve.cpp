// Gray-preserve and black-preserve records and the pure-black processing switches.
#include "tav-converter/tav-transform/tav_transform_preserve.h"

#include <cstring>

#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_error.h"

// Builds and frees the two preserve records and picks the four pure-black switches for a source
// and destination format. Both create functions work alike: they check the ticket and output
// pointer, obtain a record of their own kind, fill it from the arguments and only then publish it
// through the output. The switch selection makes no record; it copies four bytes from the ticket's
// build settings or leaves them zero.
#define GRAY_PRESERVE_PATH "tav-kv/tav-converter/tav-transform/tav-transform-gray-preserve"
#define BLACK_PRESERVE_PATH "tav-kv/tav-converter/tav-transform/tav-transform-black-preserve"

using tav_special::free_record;

namespace {

// The second stage's layout, shared by both records.
template <typename R>
void store_layout(R* r, int32_t src_format, int32_t dst_format, int32_t src_bits, int32_t dst_bits, int32_t dst_chans,
                  int32_t dst_extra_chans) {
  // Fields are matched by name, so both record types work here without a common base; a field
  // added here must exist in each of them.
  r->src_format = src_format;
  r->dst_format = dst_format;
  r->src_bits = src_bits;
  r->dst_bits = dst_bits;
  r->dst_chans = dst_chans;
  r->dst_extra_chans = dst_extra_chans;
}

}  // namespace

extern "C" {

// Stores the gray settings and threshold as given, with no range check. On false, *out keeps its
// earlier value, so a caller must test the result before using it.
bool tav_transform_create_gray_preserve(tav_cticket* ticket, int32_t src_format, int32_t dst_format, int32_t src_bits,
                                        int32_t dst_bits, int32_t dst_chans, int32_t dst_extra_chans,
                                        uint8_t gray_preserve, uint8_t gray_test, float gray_threshold,
                                        tav_TransformGrayPreserve** out) {
  if (!ticket || !out) return false;
  auto* r =
      tav_special::new_record<tav_TransformGrayPreserve>(ticket, TAV_TRANSFORM_KIND_GRAY_PRESERVE, GRAY_PRESERVE_PATH,
                                                         __LINE__, "tav_TransformGrayPreserve could not be allocated");
  if (!r) return false;
  store_layout(r, src_format, dst_format, src_bits, dst_bits, dst_chans, dst_extra_chans);
  r->gray_preserve = gray_preserve;
  r->gray_test = gray_test;
  r->gray_threshold = gray_threshold;
  *out = r;
  return true;
}

// The converter pointer is stored without a null check and nothing is read through it here. As
// with the gray record, *out is written only on success.
bool tav_transform_create_black_preserve(tav_cticket* ticket, tav_converter* converter, uint8_t active,
                                         int32_t obj_type, int32_t src_format, int32_t dst_format, int32_t src_bits,
                                         int32_t dst_bits, int32_t dst_chans, int32_t dst_extra_chans,
                                         uint8_t dst_alpha, uint8_t gray_test, tav_TransformBlackPreserve** out) {
  if (!ticket || !out) return false;
  auto* r = tav_special::new_record<tav_TransformBlackPreserve>(ticket, TAV_TRANSFORM_KIND_BLACK_PRESERVE,
                                                                BLACK_PRESERVE_PATH, __LINE__,
                                                                "tav_TransformBlackPreserve could not be allocated");
  if (!r) return false;
  r->converter = converter;
  r->obj_type = obj_type;
  store_layout(r, src_format, dst_format, src_bits, dst_bits, dst_chans, dst_extra_chans);
  r->dst_alpha = dst_alpha;
  r->active = active;
  r->gray_test = gray_test;
  *out = r;
  return true;
}

void tav_transform_destroy_gray_preserve(tav_cticket* ticket, tav_TransformGrayPreserve* record) {
  free_record(ticket, record);
}

void tav_transform_destroy_black_preserve(tav_cticket* ticket, tav_TransformBlackPreserve* record) {
  free_record(ticket, record);
}

// True does not mean that a switch is on: a pairing without pure-black processing also succeeds,
// with four zeros.
bool tav_transform_set_pure_black_process(tav_cticket* ticket, int32_t src_format, int32_t dst_format, uint8_t out[4]) {
  if (!ticket || !out) return false;
  // Cleared before the format checks, so the early success and the error return both leave zeros
  // rather than stale switches.
  std::memset(out, 0, 4);
  // This exit precedes the source check, so an out-of-range source format is reported only for a
  // CMYK destination.
  if (dst_format != static_cast<int32_t>(TAV_CS_FORMAT_CMYK)) return true;
  if (src_format < 0 || src_format > static_cast<int32_t>(TAV_CS_FORMAT_ALTERNATE)) {
    TAV_ERROR(ticket->err, 1, 3, BLACK_PRESERVE_PATH, "Invalid source colour space format for pure black processing");
    return false;
  }
  const uint8_t* from = nullptr;
  // An alternate source shares the CMYK switches; a format in range that matches neither branch
  // leaves the pointer null and the output zero.
  if (src_format == static_cast<int32_t>(TAV_CS_FORMAT_CMYK) ||
      src_format == static_cast<int32_t>(TAV_CS_FORMAT_ALTERNATE))
    from = tav_cticket_build_settings(ticket).pure_black_process_cmyk;
  else if (src_format == static_cast<int32_t>(TAV_CS_FORMAT_RGB))
    from = tav_cticket_build_settings(ticket).pure_black_process_rgb;
  if (from) std::memcpy(out, from, 4);
  return true;
}

}  // extern "C"
