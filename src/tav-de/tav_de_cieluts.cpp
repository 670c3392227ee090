// Serialised CIE LUT data: the 136-byte header field by field, the family's curves in table
// order (2^k floats each) and, for the grid families, the grid samples, then an extension
// list that the writer leaves empty and the reader skips.

#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-de/tav_de.h"
#include "tav-de/tav_de_le.h"

namespace {

constexpr size_t kHeaderBytes = 136;

// The curves a family carries, by table number (0..2 curves A, 3..5 curves B, 6..9 the grid
// input curves C), in the order they travel.
struct Tables {
  int count;
  int table[10];
};
Tables family_tables(uint32_t family) {
  switch (family) {
    case TAV_CIELUTS_MATRIX2:
      return {6, {0, 1, 2, 3, 4, 5}};
    case TAV_CIELUTS_GRAY_CURVES:
      return {4, {0, 3, 4, 5}};
    case TAV_CIELUTS_GRID3:
      return {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}};
    case TAV_CIELUTS_GRID4:
      return {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    case TAV_CIELUTS_RGB_MATRIX:
      return {3, {0, 1, 2}};
    default:
      return {1, {0}};
  }
}

float** curve_slot(tav_cielut_data* d, int table) {
  if (table < 3) return &d->curve_a[table];
  if (table < 6) return &d->curve_b[table - 3];
  return &d->curve_c[table - 6];
}

void put_floats(tav_de::Out& out, const float* v, int n) {
  for (int i = 0; i < n; ++i) out.f32(v[i]);
}
void get_floats(const uint8_t* p, float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = tav_de::get_f32(p + 4 * i);
}

}  // namespace

bool tav_serialise_cie_luts_pointer(tav_de::Out& out, uint32_t family, const tav_cielut_data* data) {
  // A set the readers would refuse (or that lacks a table it names) is not written.
  if (tav_cielut_data_problem(family, data)) return false;
  const tav_cielut_header* h = data->header;
  out.u32(h->k);
  put_floats(out, h->white, 3);
  put_floats(out, h->black, 3);
  put_floats(out, h->matrix_a, 9);
  put_floats(out, h->matrix_b, 9);
  out.bytes(h->grid_points, 4);
  put_floats(out, h->grid_ranges, 8);
  if (!out.flush()) return false;
  const uint64_t curve = tav_cielut_curve_bytes(h);
  const Tables t = family_tables(family);
  auto* d = const_cast<tav_cielut_data*>(data);
  for (int i = 0; i < t.count; ++i)
    if (!out.large(*curve_slot(d, t.table[i]), curve, TAV_DE_KIND_FLOAT)) return false;
  const uint64_t grid = tav_cielut_grid_bytes(family, h);
  return grid == 0 || out.large(data->grid, grid, TAV_DE_KIND_BYTE);
}

bool tav_serialise_cie_luts_extension_blocks(tav_de::Out& out, uint32_t family) {
  (void)family;  // no family has a block of its own yet: the end mark alone
  out.u32(0);
  return out.flush();
}

void tav_deserialise_free_cieluts(tav_cielut_data* data, const tav_de::Memory& memory, uint32_t family) {
  (void)family;  // every table present goes, whatever the family names
  if (!data) return;
  for (float* c : data->curve_a) memory.free(c);
  for (float* c : data->curve_b) memory.free(c);
  for (float* c : data->curve_c) memory.free(c);
  memory.free(data->grid);
  // The reader keeps the header in the set's own block.
  memory.free(data);
}

bool tav_deserialise_cie_luts_pointer(tav_de::In& in, const tav_de::Memory& memory, uint32_t family,
                                      tav_cielut_data** out, uint32_t* error_kind) {
  *out = nullptr;
  if (!in.fixed(kHeaderBytes)) return *error_kind = TAV_DE_ERROR_READ, false;
  tav_cielut_header h{};
  const uint8_t* p = in.at(0);
  h.k = tav_de::get_u32(p);
  get_floats(p + 4, h.white, 3);
  get_floats(p + 16, h.black, 3);
  get_floats(p + 28, h.matrix_a, 9);
  get_floats(p + 64, h.matrix_b, 9);
  std::memcpy(h.grid_points, p + 100, 4);
  get_floats(p + 104, h.grid_ranges, 8);
  // Sizes come from the header: nothing is allocated before they are known to be sound.
  if (tav_cielut_header_problem(family, &h)) return *error_kind = TAV_DE_ERROR_REFUSED, false;

  auto* block = static_cast<unsigned char*>(memory.calloc(sizeof(tav_cielut_data) + sizeof(tav_cielut_header)));
  if (!block) return *error_kind = TAV_DE_ERROR_MEMORY, false;
  auto* d = reinterpret_cast<tav_cielut_data*>(block);
  d->header = reinterpret_cast<tav_cielut_header*>(block + sizeof(tav_cielut_data));
  *d->header = h;

  auto fail = [&](uint32_t kind) {
    tav_deserialise_free_cieluts(d, memory, family);
    *error_kind = kind;
    return false;
  };
  const uint64_t curve = tav_cielut_curve_bytes(&h);
  const Tables t = family_tables(family);
  for (int i = 0; i < t.count; ++i) {
    float** slot = curve_slot(d, t.table[i]);
    *slot = static_cast<float*>(memory.calloc(curve));
    if (!*slot) return fail(TAV_DE_ERROR_MEMORY);
    if (!in.large(*slot, curve, TAV_DE_KIND_FLOAT)) return fail(TAV_DE_ERROR_READ);
  }
  if (const uint64_t grid = tav_cielut_grid_bytes(family, &h)) {
    d->grid = static_cast<uint8_t*>(memory.calloc(grid));
    if (!d->grid) return fail(TAV_DE_ERROR_MEMORY);
    if (!in.large(d->grid, grid, TAV_DE_KIND_BYTE)) return fail(TAV_DE_ERROR_READ);
  }
  *out = d;
  return true;
}

bool tav_deserialise_cie_luts_extension_blocks(tav_de::In& in, const tav_de::Memory& memory, uint32_t family,
                                               tav_cielut_data* data, uint32_t* error_kind) {
  (void)memory, (void)family, (void)data;  // no block is known: each is skipped by its length
  uint32_t tag = 0;
  if (!in.u32(&tag)) return *error_kind = TAV_DE_ERROR_READ, false;
  while (tag != 0) {
    uint32_t length = 0;
    if (!in.u32(&length) || !in.skip(length) || !in.u32(&tag)) return *error_kind = TAV_DE_ERROR_READ, false;
  }
  return true;
}
