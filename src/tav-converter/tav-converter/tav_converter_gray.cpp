// Gray detection and gray adjustment of single pixels.
#include "tav-converter/tav-converter/tav_converter_gray.h"

extern "C" {

// Tests or adjusts one pixel by turning the run-time depth into a compile-time one, wrapping the
// samples in an interleaved or planar view and handing that to the tav_gray templates. The
// detectors write 2 when they find colour and otherwise leave the result alone, so the caller sets
// its starting value and can gather one answer over many pixels. This table is indexed by depth,
// with entries for 1, 2 and 4 bits.
const int32_t half_limit_lut[12] = {
    0, tav_gray::neutral<1>(), tav_gray::neutral<2>(), 0, tav_gray::neutral<4>(), 0, 0, 0, 0, 0, 0, 0};

void tav_pixseq_pixel_gray_detect(const uint8_t* pixel, int32_t bit_offset, int32_t extra_chans, int32_t format,
                                  int32_t bits, int32_t* gray_result, float threshold) {
  if (!pixel || !gray_result || extra_chans < 0) return;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    // The view takes a writable pointer because the adjustment below uses it too, hence the cast.
    const tav_gray::Interleaved<D> px{const_cast<uint8_t*>(pixel), bit_offset};
    if (tav_gray::is_colour<D>(px, format, extra_chans, tav_gray::threshold<D>(threshold))) *gray_result = 2;
  });
}

void tav_planar_pixel_gray_detect(const uint8_t* const* planes, const int32_t* bit_offsets, int32_t extra_chans,
                                  int32_t format, int32_t bits, int32_t* gray_result, float threshold) {
  if (!planes || !bit_offsets || !gray_result || extra_chans < 0) return;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    // Each plane comes with its own bit offset, unlike the single offset of an interleaved pixel.
    const tav_gray::Planar<D> px{planes, bit_offsets};
    if (tav_gray::is_colour<D>(px, format, extra_chans, tav_gray::threshold<D>(threshold))) *gray_result = 2;
  });
}

void tav_pixseq_pixel_gray_adj(uint8_t* pixel, int32_t bit_offset, int32_t format, int32_t bits) {
  if (!pixel) return;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    tav_gray::adjust<D>(tav_gray::Interleaved<D>{pixel, bit_offset}, format);
  });
}

void tav_gray_detect_pixseq_pixel_named_chans_sub_byte(const uint8_t* pixel, int32_t bit_offset, int32_t bits,
                                                       int32_t skip_chans, int32_t count, int32_t* gray_result) {
  // Other depths, 8 bits included, return here with the result untouched.
  if (!pixel || !gray_result || skip_chans < 0 || count < 0 || (bits != 1 && bits != 2 && bits != 4)) return;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    const tav_gray::Interleaved<D> px{const_cast<uint8_t*>(pixel), bit_offset};
    if (tav_gray::extras_set<D>(px, skip_chans, count)) *gray_result = 2;
  });
}

}  // extern "C"
