// Calls kernels through the dispatch tables by their codes.
#ifndef TNC_TEST_UTIL_H
#define TNC_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "noncolorimetric/tnc.h"

namespace tnctest {

// The values index tnc_bit_depth_conv directly, so their order must stay that of the table's rows
// and columns.
enum Depth { D1 = 0, D2 = 1, D4 = 2, D8 = 3, D16 = 4, DF = 5 };

inline constexpr float kWeights[3] = {0.3f, 0.59f, 0.11f};

// Mixed-radix index of a kernel: source swap, depth code, alpha code, format code, target swap.
// The factors must match the layout of the dispatch tables.
inline int slot(int a, int b, int c, int d, int e) { return a * 7168 + b * 448 + c * 56 + d * 2 + e; }

// Callers use designated initialisers, so fields must be named in the order declared here. The
// zero row strides suit a single row; a call with h above 1 has to set them.
struct Pix {
  int sd = D8, dd = D8, ac = TNC_AC_NONE, fc = TNC_FC_COPY_1;
  int sswap = 0, dswap = 0, soff = 0, doff = 0;
  int32_t srb = 0, drb = 0;
  const tav_ucr_t* ucr = &tav_ucr;
  const float* weights = kWeights;
  void run(const void* src, void* dst, int w, int h = 1) const {
    const int b = tnc_bit_depth_conv[sd][dd];
    // The codes choose the slot and are also passed on, because a kernel may leave some of them
    // open.
    tnc_pixseq_lut[slot(sswap, b, ac, fc, dswap)](const_cast<uint8_t*>(static_cast<const uint8_t*>(src)),
                                                  static_cast<uint8_t*>(dst), srb, drb, soff, doff, sd, dd, fc, ac,
                                                  sswap, dswap, ucr, weights, w, h);
  }
};

struct Pla {
  int sd = D8, dd = D8, ac = TNC_AC_NONE, fc = TNC_FC_COPY_1;
  int sswap = 0, dswap = 0;
  // Steps are in bits: 8 for separate byte planes, 24 to read one channel out of interleaved RGB.
  int32_t srb = 0, drb = 0, sstep = 8, dstep = 8;
  int32_t soffs[9] = {}, doffs[9] = {};
  const tav_ucr_t* ucr = &tav_ucr;
  const float* weights = kWeights;
  void run(uint8_t* const* src, uint8_t* const* dst, int w, int h = 1) const {
    const int b = tnc_bit_depth_conv[sd][dd];
    tnc_planar_lut[slot(sswap, b, ac, fc, dswap)](src, dst, srb, drb, soffs, doffs, sstep, dstep, sd, dd, fc, ac, sswap,
                                                  dswap, ucr, weights, w, h);
  }
};

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

}  // namespace tnctest

#endif
