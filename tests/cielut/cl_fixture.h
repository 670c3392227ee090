// CIE LUT sets built in the tests, components made from them, and a reference evaluation in
// double precision written apart from the library's (its own curve reading, a tetrahedral
// interpolation by sorted barycentric weights and a 4-D simplex one by a full sort).
#ifndef CL_FIXTURE_H
#define CL_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "analytical/an_fixture.h"
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_cieluts.h"
#include "tav-csd/tav_csd.h"

namespace clt {

using ant::Instance;

inline const float kD50[3] = {0.9642f, 1.0f, 0.82491f};
inline const float kUnity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Which tables a family reads: curves by table number, and the grid inputs.
inline std::vector<int> family_curves(int mode) {
  switch (mode) {
    case 0:
      return {0, 1, 2, 3, 4, 5};
    case 1:
      return {0, 3, 4, 5};
    case 2:
      return {0, 1, 2, 3, 4, 5, 6, 7, 8};
    case 3:
      return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    case 4:
      return {0, 1, 2};
    default:
      return {0};
  }
}
inline int grid_inputs(int mode) { return mode == 2 ? 3 : mode == 3 ? 4 : 0; }
inline int mode_inputs(int mode) { return mode == 3 ? 4 : (mode == 1 || mode == 5) ? 1 : 3; }

// A CIE LUT set the test owns: the header, the family's curves and the grid.
struct LutSet {
  int mode;
  tav_cielut_header header{};
  std::array<std::vector<float>, 10> curves;
  std::vector<uint8_t> grid;
  tav_cielut_data data{};

  // Identity curves (entry i = i / N), unity matrices, white D50, black 0, `points` grid
  // points on each grid input with node bytes from `node` (identity-like by default).
  LutSet(int m, int k = 8, int points = 17) : mode(m) {
    header.k = static_cast<uint32_t>(k);
    std::memcpy(header.white, kD50, sizeof header.white);
    std::memcpy(header.matrix_a, kUnity, sizeof kUnity);
    std::memcpy(header.matrix_b, kUnity, sizeof kUnity);
    for (int t : family_curves(m)) set_curve(t, [](double x) { return x; });
    const int g = grid_inputs(m);
    for (int i = 0; i < g; ++i) header.grid_points[i] = static_cast<uint8_t>(points);
    if (g)
      fill_grid([](const double* in, double* out) {
        for (int j = 0; j < 3; ++j) out[j] = in[j];
      });
    link();
  }
  LutSet(const LutSet&) = delete;
  LutSet& operator=(const LutSet&) = delete;

  size_t entries() const { return size_t(1) << header.k; }
  void set_curve(int t, const std::function<double(double)>& f) {
    curves[t].resize(entries());
    const double n = static_cast<double>(entries() - 1);
    for (size_t i = 0; i < entries(); ++i) curves[t][i] = static_cast<float>(f(static_cast<double>(i) / n));
    link();
  }
  // Node bytes = round(255 * f(node inputs in 0..1)), clamped.
  void fill_grid(const std::function<void(const double*, double*)>& f) {
    const int g = grid_inputs(mode);
    size_t nodes = 1;
    for (int i = 0; i < g; ++i) nodes *= header.grid_points[i];
    grid.assign(nodes * 3, 0);
    for (size_t n = 0; n < nodes; ++n) {
      double in[4] = {0, 0, 0, 0}, out[3];
      size_t r = n;
      for (int i = g - 1; i >= 0; --i) {
        const int p = header.grid_points[i];
        in[i] = p > 1 ? static_cast<double>(r % p) / (p - 1) : 0.0;
        r /= p;
      }
      f(in, out);
      for (int j = 0; j < 3; ++j)
        grid[3 * n + j] = static_cast<uint8_t>(std::clamp(std::lround(255 * out[j]), 0L, 255L));
    }
    link();
  }
  void link() {
    data.header = &header;
    for (int i = 0; i < 3; ++i) {
      data.curve_a[i] = curves[i].empty() ? nullptr : curves[i].data();
      data.curve_b[i] = curves[3 + i].empty() ? nullptr : curves[3 + i].data();
    }
    for (int i = 0; i < 4; ++i) data.curve_c[i] = curves[6 + i].empty() ? nullptr : curves[6 + i].data();
    data.grid = grid.empty() ? nullptr : grid.data();
  }
};

// A component that destroys itself.
struct Comp {
  Instance& in;
  tav_transform_comp_cieluts* c = nullptr;
  Comp(Instance& inst, LutSet& set, int src_depth, int dst_depth, bool alpha = false, bool pcs = false,
       const float* white = kD50, bool borrow = true, bool premul = false)
      : in(inst) {
    EXPECT_TRUE(tav_transform_comp_cieluts_create(in.get(), set.mode, &set.data, src_depth, alpha, premul, white[0],
                                                  white[1], white[2], dst_depth, pcs, borrow, &in.err, &c))
        << TER_error_message(&in.err);
  }
  ~Comp() {
    if (c) c->head.destroy(in.get(), &c->head);
  }
  Comp(const Comp&) = delete;
  Comp& operator=(const Comp&) = delete;
  tav_transform_comp_cieluts* operator->() const { return c; }
  tav_transform_comp* head() const { return &c->head; }
  // Exact unity adaptation, for tests of the stages before and after it.
  void unity() const { std::memcpy(c->adapt_matrix, kUnity, sizeof kUnity); }
};

// ---------------------------------------------------------------------------------------
// The reference, in double precision.

inline double ref_curve(const std::vector<float>& c, double v) {
  const double n = static_cast<double>(c.size() - 1), x = v * n;
  const double i = x <= 0 ? 0 : x >= n ? n : std::floor(x);
  const size_t a = static_cast<size_t>(i), b = std::min(a + 1, c.size() - 1);
  const double f = x - i;
  return (1 - f) * c[a] + f * c[b];
}

// The coordinate of v along p points: base index, next index, fraction.
inline void ref_coord(double v, int p, int* i, int* j, double* f) {
  const double n = p - 1, x = v * n;
  const double b = x <= 0 ? 0 : x >= n ? n : std::floor(x);
  *i = static_cast<int>(b);
  *j = std::min(*i + 1, p - 1);
  *f = x - b;
}

// Simplex interpolation over g inputs: nodes visited by decreasing fraction.
inline void ref_simplex(const LutSet& s, const double* a, double* out) {
  const int g = grid_inputs(s.mode);
  int i[4], j[4];
  double f[4];
  for (int k = 0; k < g; ++k) ref_coord(a[k], s.header.grid_points[k], &i[k], &j[k], &f[k]);
  std::vector<int> order(g);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return f[x] > f[y]; });
  auto node = [&](const int* idx, int b) {
    size_t off = 0;
    for (int k = 0; k < g; ++k) off = off * s.header.grid_points[k] + idx[k];
    return static_cast<double>(s.grid[3 * off + b]);
  };
  int idx[4];
  std::copy(i, i + 4, idx);
  for (int b = 0; b < 3; ++b) out[b] = 0;
  double prev = 1;
  for (int p = 0; p <= g; ++p) {
    const double fp = p < g ? f[order[p]] : 0.0;
    const double w = prev - fp;  // weight of the node reached after p steps
    for (int b = 0; b < 3; ++b) out[b] += w * node(idx, b);
    if (p < g) idx[order[p]] = j[order[p]];
    prev = fp;
  }
  for (int b = 0; b < 3; ++b) out[b] /= 255.0;
}

inline void ref_mat(const float* m, const double* v, double* o) {
  for (int k = 0; k < 3; ++k) o[k] = m[k] * v[0] + m[3 + k] * v[1] + m[6 + k] * v[2];
}

// XYZ of the set at stage values `in` (the input samples as fractions 0..1, before the first
// curves), before the black point and the adaptation.
inline void ref_eval(const LutSet& s, const double* in, double* xyz) {
  const int m = s.mode;
  const int first[4] = {m >= 2 && m <= 3 ? 6 : 0, m >= 2 && m <= 3 ? 7 : 1, m >= 2 && m <= 3 ? 8 : 2, 9};
  double a[4];
  for (int k = 0; k < mode_inputs(m); ++k) a[k] = ref_curve(s.curves[first[k]], in[k]);
  double t[3];
  if (m == 2 || m == 3) {
    double g[3];
    ref_simplex(s, a, g);
    for (int k = 0; k < 3; ++k) a[k] = ref_curve(s.curves[k], g[k]);
  }
  if (m == 1 || m == 5)
    for (int k = 0; k < 3; ++k) t[k] = s.header.matrix_a[k] * a[0];
  else
    ref_mat(s.header.matrix_a, a, t);
  if (m >= 4) {
    std::copy(t, t + 3, xyz);
    return;
  }
  double lmn[3];
  for (int k = 0; k < 3; ++k) lmn[k] = ref_curve(s.curves[3 + k], t[k]);
  ref_mat(s.header.matrix_b, lmn, xyz);
}

}  // namespace clt

#endif
