// Alpha stages at each working depth. Premultiplying and unpremultiplying change the
// colour rows by the alpha row and never the alpha itself.
#include "noncolorimetric/tnc_kernel.h"
#include "noncolorimetric/tnc_platform.h"

namespace tnc {
namespace {

template <class T>
void add_alpha_int(T* w, int, int n, const AlphaCtx& c) {
  T* __restrict a = w + c.alpha_row * kChunk;
  for (int i = 0; i < n; ++i) a[i] = c.max;
}

void add_alpha_float(float* w, int, int n, const AlphaCtx& c) {
  float* __restrict a = w + c.alpha_row * kChunk;
  for (int i = 0; i < n; ++i) a[i] = 1.0f;
}

// v x a / 255 to the nearest integer, by add and shift.
void premul8(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) {
      const uint32_t t = static_cast<uint32_t>(v[i]) * static_cast<uint32_t>(a[i]) + 128u;
      v[i] = static_cast<int32_t>((t + (t >> 8)) >> 8);
    }
  }
}

void unpremul8(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) v[i] = tbc_alpha_div_8[(a[i] << 8) + v[i]];
  }
}

// v x a / 65535 to the nearest integer; unsigned 32-bit arithmetic does not overflow.
void premul16(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) {
      const uint32_t t = static_cast<uint32_t>(v[i]) * static_cast<uint32_t>(a[i]) + 32768u;
      v[i] = static_cast<int32_t>((t + (t >> 16)) >> 16);
    }
  }
}

// v x 65535 / a by the platform's reciprocal tables, which hold for v < a; at or above
// its alpha (alpha 0 included) a colour saturates.
void unpremul16(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) {
      const uint32_t vv = static_cast<uint32_t>(v[i]), aa = static_cast<uint32_t>(a[i]);
      if (vv >= aa) {
        v[i] = 65535;
      } else {
        const uint32_t inv = static_cast<uint32_t>(tbc_inverse[aa]);
        const uint32_t frac = static_cast<uint32_t>(tbc_inverse_frac[aa]);
        v[i] = static_cast<int32_t>((vv * inv + ((vv * frac) >> 16) + 32768u) >> 16);
      }
    }
  }
}

void premul_sub(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  const int32_t(*tab)[16] = tnc_bit_premul[c.widx];
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) v[i] = tab[a[i]][v[i]];
  }
}

void unpremul_sub(int32_t* w, int nch, int n, const AlphaCtx& c) {
  const int32_t* __restrict a = w + c.alpha_row * kChunk;
  const int32_t(*tab)[16] = tnc_bit_unpremul[c.widx];
  for (int ch = 0; ch < nch; ++ch) {
    int32_t* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) v[i] = tab[a[i]][v[i]];
  }
}

void premul_float(float* w, int nch, int n, const AlphaCtx& c) {
  const float* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    float* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) v[i] = v[i] * a[i];
  }
}

// Division by an alpha at or below 1e-30 gives full colour, not an infinity.
void unpremul_float(float* w, int nch, int n, const AlphaCtx& c) {
  const float* __restrict a = w + c.alpha_row * kChunk;
  for (int ch = 0; ch < nch; ++ch) {
    float* __restrict v = w + ch * kChunk;
    for (int i = 0; i < n; ++i) v[i] = static_cast<double>(a[i]) > 1e-30 ? v[i] / a[i] : 1.0f;
  }
}

}  // namespace

AlphaFn<int32_t> pick_alpha_int(int alpha_conv, WorkKind kind) {
  switch (alpha_conv) {
    case TNC_AC_ADD:
      return add_alpha_int<int32_t>;
    case TNC_AC_PREMUL_DROP:
    case TNC_AC_PREMUL:
      return kind == kW8 ? premul8 : kind == kW16 ? premul16 : premul_sub;
    case TNC_AC_UNPREMUL_DROP:
    case TNC_AC_UNPREMUL:
      return kind == kW8 ? unpremul8 : kind == kW16 ? unpremul16 : unpremul_sub;
    default:
      return nullptr;
  }
}

AlphaFn<float> pick_alpha_float(int alpha_conv) {
  switch (alpha_conv) {
    case TNC_AC_ADD:
      return add_alpha_float;
    case TNC_AC_PREMUL_DROP:
    case TNC_AC_PREMUL:
      return premul_float;
    case TNC_AC_UNPREMUL_DROP:
    case TNC_AC_UNPREMUL:
      return unpremul_float;
    default:
      return nullptr;
  }
}

}  // namespace tnc
