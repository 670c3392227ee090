// CIE LUT sets: bounds, copy, destroy and comparison.

#include <cmath>
#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"

using namespace tav_csd_priv;

namespace {

bool near_all(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!near(a[i], b[i])) return false;
  return true;
}

// Which tables a CIE LUT family uses.
struct CieTables {
  bool a23, b, c123, c4, grid;
};
bool cie_tables(uint32_t family, CieTables* t) {
  switch (family) {
    case TAV_CIELUTS_MATRIX2:
      *t = {true, true, false, false, false};
      return true;
    case TAV_CIELUTS_GRAY_CURVES:
      *t = {false, true, false, false, false};
      return true;
    case TAV_CIELUTS_GRID3:
      *t = {true, true, true, false, true};
      return true;
    case TAV_CIELUTS_GRID4:
      *t = {true, true, true, true, true};
      return true;
    case TAV_CIELUTS_RGB_MATRIX:
      *t = {true, false, false, false, false};
      return true;
    case TAV_CIELUTS_GRAY:
      *t = {false, false, false, false, false};
      return true;
    default:
      return false;
  }
}

// 2^k floats; 0 when k does not give an addressable size.
uint64_t curve_bytes(uint32_t k) { return k < 60 ? (uint64_t(1) << k) * sizeof(float) : 0; }

bool copy_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, const void* src, uint64_t bytes,
                void** out) {
  *out = nullptr;
  if (!src) return true;  // an absent table stays absent
  if (bytes == 0 || bytes > SIZE_MAX) return false;
  *out = alloc_block(inst, alloc, err, size_t(bytes));
  if (!*out) return false;
  std::memcpy(*out, src, size_t(bytes));
  return true;
}

bool tables_equal(const void* a, const void* b, uint64_t bytes) {
  if (!a || !b) return a == b;
  return std::memcmp(a, b, size_t(bytes)) == 0;
}
bool curves_near(const float* a, const float* b, uint32_t k) {
  if (!a || !b) return a == b;
  return near_all(a, b, size_t(uint64_t(1) << k));
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------
// CIE LUT sets.

uint64_t tav_cielut_grid_bytes(uint32_t family, const tav_cielut_header* h) {
  if (family != TAV_CIELUTS_GRID3 && family != TAV_CIELUTS_GRID4) return 0;
  uint64_t n = uint64_t(h->grid_points[0]) * h->grid_points[1] * h->grid_points[2];
  if (family == TAV_CIELUTS_GRID4) n *= h->grid_points[3];
  return n * 3;
}

uint64_t tav_cielut_curve_bytes(const tav_cielut_header* h) { return curve_bytes(h->k); }

const char* tav_cielut_header_problem(uint32_t family, const tav_cielut_header* h) {
  CieTables t{};
  if (!cie_tables(family, &t)) return "Invalid CIE Luts family";
  if (!h) return "Icp_CieLutsPointer of CSD is NULL";
  if (h->k < TAV_CIELUT_MIN_CURVE_BITS || h->k > TAV_CIELUT_MAX_CURVE_BITS) return "CIE Luts curve bits out of range";
  if (t.grid) {
    const int dims = t.c4 ? 4 : 3;
    for (int i = 0; i < dims; ++i)
      if (h->grid_points[i] < 1) return "CIE Luts grid has no points";
    if (tav_cielut_grid_bytes(family, h) > TAV_CIELUT_MAX_GRID_BYTES) return "CIE Luts grid is too large";
  }
  return nullptr;
}

const char* tav_cielut_data_problem(uint32_t family, const tav_cielut_data* data) {
  if (const char* problem = tav_cielut_header_problem(family, data ? data->header : nullptr)) return problem;
  CieTables t{};
  cie_tables(family, &t);
  bool curves = data->curve_a[0] != nullptr;
  if (t.a23) curves = curves && data->curve_a[1] && data->curve_a[2];
  if (t.b) curves = curves && data->curve_b[0] && data->curve_b[1] && data->curve_b[2];
  if (t.c123) curves = curves && data->curve_c[0] && data->curve_c[1] && data->curve_c[2];
  if (t.c4) curves = curves && data->curve_c[3];
  if (!curves) return "CIE Luts curve is NULL";
  if (t.grid && !data->grid) return "CIE Luts grid is NULL";
  return nullptr;
}

bool tav_cielut_data_copy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint32_t family,
                          const tav_cielut_data* src, tav_cielut_data** out) {
  *out = nullptr;
  if (!src || !src->header) return false;
  auto* block =
      static_cast<unsigned char*>(calloc_block(inst, alloc, err, sizeof(tav_cielut_data) + sizeof(tav_cielut_header)));
  if (!block) return false;
  auto* d = reinterpret_cast<tav_cielut_data*>(block);
  d->header = reinterpret_cast<tav_cielut_header*>(block + sizeof(tav_cielut_data));
  std::memcpy(d->header, src->header, sizeof(tav_cielut_header));

  CieTables t{};
  bool ok = cie_tables(family, &t);
  const uint64_t cb = curve_bytes(d->header->k);
  auto curve = [&](const float* s, float** o) {
    void* p = nullptr;
    ok = ok && copy_table(inst, alloc, err, s, cb, &p);
    *o = static_cast<float*>(p);
  };
  curve(src->curve_a[0], &d->curve_a[0]);
  if (t.a23) {
    curve(src->curve_a[1], &d->curve_a[1]);
    curve(src->curve_a[2], &d->curve_a[2]);
  }
  if (t.b)
    for (int i = 0; i < 3; ++i) curve(src->curve_b[i], &d->curve_b[i]);
  if (t.c123)
    for (int i = 0; i < 3; ++i) curve(src->curve_c[i], &d->curve_c[i]);
  if (t.c4) curve(src->curve_c[3], &d->curve_c[3]);
  if (t.grid && ok) {
    void* p = nullptr;
    ok = copy_table(inst, alloc, err, src->grid, tav_cielut_grid_bytes(family, d->header), &p);
    d->grid = static_cast<uint8_t*>(p);
  }
  if (!ok) {
    tav_cielut_data_destroy(inst, alloc, err, family, d);
    return false;
  }
  *out = d;
  return true;
}

void tav_cielut_data_destroy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint32_t family,
                             tav_cielut_data* data) {
  (void)family;  // every present table goes, so no family can leave one behind
  if (!data) return;
  for (float* c : data->curve_a) free_block(inst, alloc, err, c);
  for (float* c : data->curve_b) free_block(inst, alloc, err, c);
  for (float* c : data->curve_c) free_block(inst, alloc, err, c);
  free_block(inst, alloc, err, data->grid);
  // A copy keeps its header in its own block; a header elsewhere is a block of its own.
  if (data->header &&
      reinterpret_cast<unsigned char*>(data->header) != reinterpret_cast<unsigned char*>(data) + sizeof(*data))
    free_block(inst, alloc, err, data->header);
  free_block(inst, alloc, err, data);
}

bool tav_cieluts_identical(uint32_t family, const tav_cielut_data* a, const tav_cielut_data* b) {
  CieTables t{};
  if (!a || !b || !a->header || !b->header || !cie_tables(family, &t)) return false;
  const tav_cielut_header* ha = a->header;
  const tav_cielut_header* hb = b->header;
  // Curves are compared over 2^k entries, so k must agree before any curve is read.
  if (ha->k != hb->k || curve_bytes(ha->k) == 0) return false;
  if (!near_all(ha->white, hb->white, 3) || !near_all(ha->black, hb->black, 3)) return false;
  const uint32_t k = ha->k;
  const bool gray_matrix = family == TAV_CIELUTS_GRAY_CURVES || family == TAV_CIELUTS_GRAY;
  if (!near_all(ha->matrix_a, hb->matrix_a, gray_matrix ? 3 : 9)) return false;
  if (!curves_near(a->curve_a[0], b->curve_a[0], k)) return false;
  if (t.a23 && (!curves_near(a->curve_a[1], b->curve_a[1], k) || !curves_near(a->curve_a[2], b->curve_a[2], k)))
    return false;
  if (t.b) {
    if (!near_all(ha->matrix_b, hb->matrix_b, 9)) return false;
    for (int i = 0; i < 3; ++i)
      if (!curves_near(a->curve_b[i], b->curve_b[i], k)) return false;
  }
  if (t.c123) {
    const int dims = t.c4 ? 4 : 3;
    for (int i = 0; i < dims; ++i)
      if (ha->grid_points[i] != hb->grid_points[i] || !curves_near(a->curve_c[i], b->curve_c[i], k)) return false;
    if (!near_all(ha->grid_ranges, hb->grid_ranges, size_t(2 * dims))) return false;
    if (!tables_equal(a->grid, b->grid, tav_cielut_grid_bytes(family, ha))) return false;
  }
  return true;
}

}  // extern "C"
