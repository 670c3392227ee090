// CSD copy, destroy and identity; CIE LUT sets; stage selection and format helpers.

#include <cmath>
#include <cstring>

#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"

using namespace tav_csd_priv;

namespace {

bool is_profile_type(uint32_t type) {
  return type == TAV_CSD_TYPE_PROFILE_FILE || type == TAV_CSD_TYPE_PROFILE_STREAM ||
         type == TAV_CSD_TYPE_PROFILE_BUFFER;
}

// Name loops stop at the record's eight name slots whatever the count says (a count above 8
// is kept as it is: DeviceN inks carry no names).
unsigned named_count(const Csd* d) {
  return d->csd_NumNamedChans < TAV_CSD_MAX_NAMED_CHANS ? d->csd_NumNamedChans : TAV_CSD_MAX_NAMED_CHANS;
}

char* copy_string(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* out = static_cast<char*>(alloc_block(inst, alloc, err, n));
  if (out) std::memcpy(out, s, n);
  return out;
}

// Tolerance of every float comparison of the identity test, in single precision.
constexpr float kTolerance = 0.0000153f;
bool near(float a, float b) { return std::fabs(a - b) <= kTolerance; }
bool near_white(float a, float b) { return std::fabs(a - b) < kTolerance; }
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

// Profile-id stage of the identity test.
bool compare_ids(tav_instance* inst, CsdPointer* a, CsdPointer* b, uint32_t* id_a, uint8_t* id_a_set, uint32_t* id_b,
                 uint8_t* id_b_set, uint8_t* identical) {
  uint32_t wa[4], wb[4];
  if (!tav_get_profile_id(inst, a, wa) || !tav_get_profile_id(inst, b, wb)) return false;
  *identical = std::memcmp(wa, wb, sizeof wa) == 0 ? 1 : 0;
  if (id_a) std::memcpy(id_a, wa, sizeof wa);
  if (id_a_set) *id_a_set = 1;
  if (id_b) std::memcpy(id_b, wb, sizeof wb);
  if (id_b_set) *id_b_set = 1;
  return true;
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

// ---------------------------------------------------------------------------------------
// Copy and destroy.

bool tav_csd_grid_table_bytes(const tav_csd_grid_table* g, uint8_t base_chans, uint64_t* bytes) {
  if (!g || (g->sample_bits != 8 && g->sample_bits != 16)) return false;
  // Node count by repeated multiplication, stopping as soon as it passes the cap: points^dims
  // leaves 64 bits long before dims reaches 255.
  uint64_t n = uint64_t(base_chans) * (g->sample_bits / 8);
  for (unsigned i = 0; i < g->dimensions && n != 0 && n <= TAV_CSD_GRID_TABLE_MAX_BYTES; ++i) n *= g->points;
  if (n == 0 || n > TAV_CSD_GRID_TABLE_MAX_BYTES) return false;
  *bytes = n;
  return true;
}

void tav_csd_destroy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, CsdPointer* csd) {
  if (!csd || !(csd->cp_Format & TAV_CSD_LIBRARY_OWNED)) return;
  Csd* d = csd->cp_Csd;
  if (d) {
    switch (d->csd_Type) {
      case TAV_CSD_TYPE_PROFILE_FILE:
        free_block(inst, alloc, err, csd->cp_ProfileName);
        break;
      case TAV_CSD_TYPE_PROFILE_BUFFER:
        free_block(inst, alloc, err, csd->cp_ProfileBuffer);
        break;
      case TAV_CSD_TYPE_CIELUTS:
        tav_cielut_data_destroy(inst, alloc, err, d->csd_CieLutsFamily, csd->Icp_CieLutsPointer);
        break;
      case TAV_CSD_TYPE_RESERVED:
        if (csd->cp_GridTable) {
          free_block(inst, alloc, err, csd->cp_GridTable->samples);
          free_block(inst, alloc, err, csd->cp_GridTable);
        }
        break;
      case TAV_CSD_TYPE_INPUT_FAMILY:
        // Nothing but the block was copied for this type.
        free_block(inst, alloc, err, csd);
        return;
      default:
        break;
    }
    for (unsigned i = 0; i < named_count(d); ++i) free_block(inst, alloc, err, csd->cp_ChannelNames[i]);
    if (csd->cp_Alternate != csd) tav_csd_destroy(inst, alloc, err, csd->cp_Alternate);
    if (d->csd_HasSecondary) free_block(inst, alloc, err, csd->cp_SecondaryProfileName);
  }
  free_block(inst, alloc, err, csd);
}

bool tav_csd_copy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint8_t force, CsdPointer* src,
                  CsdPointer** out) {
  *out = nullptr;
  if (!src || !src->cp_Csd) return false;
  if (!(src->cp_Format & TAV_CSD_LIBRARY_OWNED) && !force) {
    *out = src;
    return true;
  }
  const Csd* s = src->cp_Csd;

  auto* block = static_cast<unsigned char*>(calloc_block(inst, alloc, err, sizeof(CsdPointer) + sizeof(Csd)));
  if (!block) return false;
  auto* c = reinterpret_cast<CsdPointer*>(block);
  auto* d = reinterpret_cast<Csd*>(block + sizeof(CsdPointer));
  c->cp_Csd = d;
  d->csd_Type = s->csd_Type;
  d->csd_NumBaseChans = s->csd_NumBaseChans;
  d->csd_NumNamedChans = s->csd_NumNamedChans;
  d->csd_HasSecondary = s->csd_HasSecondary;
  d->csd_HasAlternate = s->csd_HasAlternate;
  d->csd_DefaultIntent = s->csd_DefaultIntent;
  d->use_illum = s->use_illum;
  d->csd_Link = s->csd_Link;
  c->cp_Format = src->cp_Format | TAV_CSD_LIBRARY_OWNED;
  c->cp_Id = src->cp_Id;
  std::memcpy(c->cp_ProfileId, src->cp_ProfileId, sizeof c->cp_ProfileId);
  c->cp_ProcessCsd = src->cp_ProcessCsd;
  c->cp_TintBitmapFn = src->cp_TintBitmapFn;
  c->cp_TintColorFn = src->cp_TintColorFn;
  c->cp_TintUserData = src->cp_TintUserData;

  bool ok = true;
  switch (s->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      if (src->cp_ProfileName) ok = (c->cp_ProfileName = copy_string(inst, alloc, err, src->cp_ProfileName));
      break;
    case TAV_CSD_TYPE_PROFILE_STREAM:
      c->cp_Stream = src->cp_Stream;
      d->csd_ProfileSize = s->csd_ProfileSize;
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      if (src->cp_ProfileBuffer) {
        d->csd_ProfileSize = s->csd_ProfileSize;
        c->cp_ProfileBuffer =
            static_cast<unsigned char*>(alloc_block(inst, alloc, err, s->csd_ProfileSize ? s->csd_ProfileSize : 1));
        if (c->cp_ProfileBuffer)
          std::memcpy(c->cp_ProfileBuffer, src->cp_ProfileBuffer, s->csd_ProfileSize);
        else
          ok = false;
      }
      break;
    case TAV_CSD_TYPE_ANALYTICAL:
      d->csd_AnalyticalCs = s->csd_AnalyticalCs;
      break;
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      d->csd_TncFormat = s->csd_TncFormat;
      break;
    case TAV_CSD_TYPE_CIELUTS:
      if (src->Icp_CieLutsPointer) {
        d->csd_CieLutsFamily = s->csd_CieLutsFamily;
        ok = tav_cielut_data_copy(inst, alloc, err, s->csd_CieLutsFamily, src->Icp_CieLutsPointer,
                                  &c->Icp_CieLutsPointer);
      }
      break;
    case TAV_CSD_TYPE_RESERVED:
      if (src->cp_GridTable) {
        uint64_t bytes = 0;
        auto* g = static_cast<tav_csd_grid_table*>(calloc_block(inst, alloc, err, sizeof(tav_csd_grid_table)));
        c->cp_GridTable = g;
        // A grid whose size cannot be told (an unknown sample width) cannot be copied.
        ok =
            g && src->cp_GridTable->samples && tav_csd_grid_table_bytes(src->cp_GridTable, s->csd_NumBaseChans, &bytes);
        if (ok) {
          *g = *src->cp_GridTable;
          void* p = nullptr;
          g->samples = nullptr;
          ok = copy_table(inst, alloc, err, src->cp_GridTable->samples, bytes, &p);
          g->samples = p;
        }
      }
      break;
    case TAV_CSD_TYPE_INPUT_FAMILY:
      d->csd_InputFamily = s->csd_InputFamily;
      *out = c;
      return true;
    default:
      break;  // named channels only: nothing per type
  }
  // An absent name (DeviceN inks) stays absent in the copy.
  for (unsigned i = 0; ok && i < named_count(s); ++i)
    if (src->cp_ChannelNames[i])
      ok = (c->cp_ChannelNames[i] = copy_string(inst, alloc, err, src->cp_ChannelNames[i])) != nullptr;
  if (ok && s->csd_HasAlternate && src->cp_Alternate && src->cp_Alternate != src)
    ok = tav_csd_copy(inst, alloc, err, force, src->cp_Alternate, &c->cp_Alternate);
  if (ok && s->csd_HasSecondary && src->cp_SecondaryProfileName)
    ok = (c->cp_SecondaryProfileName = copy_string(inst, alloc, err, src->cp_SecondaryProfileName)) != nullptr;
  if (!ok) {
    tav_csd_destroy(inst, alloc, err, c);
    return false;
  }
  *out = c;
  return true;
}

// ---------------------------------------------------------------------------------------
// Identity.

bool tav_csd_named_chans_identical(const CsdPointer* a, const CsdPointer* b) {
  if (!a || !b || !a->cp_Csd || !b->cp_Csd) return false;
  if (a->cp_Csd->csd_NumNamedChans != b->cp_Csd->csd_NumNamedChans) return false;
  for (unsigned i = 0; i < named_count(a->cp_Csd); ++i) {
    const char* x = a->cp_ChannelNames[i];
    const char* y = b->cp_ChannelNames[i];
    if (!x || !y) {
      if (x != y) return false;
    } else if (std::strcmp(x, y) != 0) {
      return false;
    }
  }
  return true;
}

bool tav_csd_is_identical(tav_instance* inst, CsdPointer* a, CsdPointer* b, uint32_t id_a[4], uint8_t* id_a_set,
                          uint32_t id_b[4], uint8_t* id_b_set, int32_t lenient, uint8_t* identical) {
  *identical = 0;
  if (id_a_set) *id_a_set = 0;
  if (id_b_set) *id_b_set = 0;
  if (!a || !b || !a->cp_Csd || !b->cp_Csd) return false;
  if (a->cp_Id != 0 && a->cp_Id == b->cp_Id) {
    *identical = 1;
    return true;
  }
  const Csd* da = a->cp_Csd;
  const Csd* db = b->cp_Csd;
  if (da->csd_Type != db->csd_Type && !(is_profile_type(da->csd_Type) && is_profile_type(db->csd_Type))) return true;
  if (!lenient && (da->csd_HasSecondary || db->csd_HasSecondary)) return true;
  if (!tav_csd_named_chans_identical(a, b)) return true;
  if (!lenient && da->csd_DefaultIntent != db->csd_DefaultIntent) return true;
  if (da->use_illum != db->use_illum) return true;

  switch (da->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      if (db->csd_Type == TAV_CSD_TYPE_PROFILE_FILE && a->cp_ProfileName && b->cp_ProfileName &&
          std::strcmp(a->cp_ProfileName, b->cp_ProfileName) == 0) {
        *identical = 1;
        return true;
      }
      return compare_ids(inst, a, b, id_a, id_a_set, id_b, id_b_set, identical);
    case TAV_CSD_TYPE_PROFILE_STREAM:
      if (db->csd_Type == TAV_CSD_TYPE_PROFILE_STREAM && a->cp_Stream && a->cp_Stream == b->cp_Stream) {
        *identical = 1;
        return true;
      }
      return compare_ids(inst, a, b, id_a, id_a_set, id_b, id_b_set, identical);
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      if (db->csd_Type == TAV_CSD_TYPE_PROFILE_BUFFER && da->csd_ProfileSize != db->csd_ProfileSize) return true;
      return compare_ids(inst, a, b, id_a, id_a_set, id_b, id_b_set, identical);
    case TAV_CSD_TYPE_ANALYTICAL: {
      // The black point and the a*/b* range change conversions (black point compensation,
      // Lab clamping), so they are part of the identity as much as the white point.
      const tav_an_cs& x = da->csd_AnalyticalCs;
      const tav_an_cs& y = db->csd_AnalyticalCs;
      bool same = x.tav_an_cs_type == y.tav_an_cs_type;
      for (int i = 0; same && i < 3; ++i) same = near_white(x.white[i], y.white[i]) && near(x.black[i], y.black[i]);
      same =
          same && near(x.a_min, y.a_min) && near(x.a_max, y.a_max) && near(x.b_min, y.b_min) && near(x.b_max, y.b_max);
      *identical = same ? 1 : 0;
      return true;
    }
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      *identical = da->csd_TncFormat == db->csd_TncFormat ? 1 : 0;
      return true;
    case TAV_CSD_TYPE_CIELUTS:
      *identical = da->csd_CieLutsFamily == db->csd_CieLutsFamily &&
                           tav_cieluts_identical(da->csd_CieLutsFamily, a->Icp_CieLutsPointer, b->Icp_CieLutsPointer)
                       ? 1
                       : 0;
      return true;
    case TAV_CSD_TYPE_NAMED_CHANNELS:
      *identical = 1;
      return true;
    default:
      return false;  // reserved, input family, unknown
  }
}

// ---------------------------------------------------------------------------------------
// Stage selection.

CsdPointer* tav_resolve_csd(CsdPointer* csd, uint8_t follow) {
  if (!csd) return nullptr;
  if (csd->cp_Format & TAV_CSD_USE_ALTERNATE) return csd->cp_Alternate;
  if (follow && csd->cp_Csd && csd->cp_Csd->csd_HasAlternate == 1 && csd->cp_Alternate) return csd->cp_Alternate;
  return csd;
}

void tav_determine_output_csd(CsdPointer* csd, uint8_t follow, CsdPointer** out) {
  *out = tav_resolve_csd(csd, follow);
}

void tav_determine_render_csd(uint8_t use_gray_preserve, CsdPointer* render, CsdPointer* gray_preserve_render,
                              uint8_t follow, CsdPointer** out) {
  *out = tav_resolve_csd(render, follow);
  if (use_gray_preserve && gray_preserve_render) *out = tav_resolve_csd(gray_preserve_render, follow);
}

bool tav_csd_is_devicen(const CsdPointer* csd) {
  return csd && csd->cp_Csd && csd->cp_Csd->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY &&
         csd->cp_Csd->csd_NumNamedChans != 0 && csd->cp_ChannelNames[0] == nullptr;
}

CsdPointer* tav_determine_csd_type_input(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd) {
  if (!csd || !csd->cp_Csd || csd->cp_Csd->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY) return csd;
  input_family_defn* f = ticket && csd->cp_Csd->csd_InputFamily <= TAV_CSD_FAMILY_CMYK
                             ? tav_cticket_family(ticket, csd->cp_Csd->csd_InputFamily)
                             : nullptr;
  return f && obj_index < TAV_OBJECT_COUNT ? f->defn[obj_index].csd : nullptr;
}

bool tav_determine_input_csd(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd, uint8_t follow,
                             CsdPointer** out) {
  CsdPointer* c = tav_determine_csd_type_input(ticket, obj_index, tav_resolve_csd(csd, follow));
  if (tav_csd_is_devicen(c))
    c = tav_determine_csd_type_input(ticket, obj_index, tav_resolve_csd(c->cp_ProcessCsd, follow));
  *out = c;
  return c != nullptr;
}

// ---------------------------------------------------------------------------------------
// Space description and formats.

uint32_t tav_cs_format_to_cs_type(uint32_t f) {
  switch (f) {
    case TAV_CS_FORMAT_GRAY:
    case TAV_CS_FORMAT_RGB:
    case TAV_CS_FORMAT_XYZ:
      return TAV_CS_TYPE_ADDITIVE;
    case TAV_CS_FORMAT_CMYK:
    case TAV_CS_FORMAT_CMY:
    case TAV_CS_FORMAT_K:
    case TAV_CS_FORMAT_ALTERNATE:
      return TAV_CS_TYPE_SUBTRACTIVE;
    default:
      return TAV_CS_TYPE_OTHER;
  }
}

void tav_get_cs_info(const CsdPointer* csd, const tav_space_settings* settings, uint32_t cs_format, tav_cs_info* out) {
  out->bits = settings->bits;
  out->alpha = settings->alpha;
  out->premultiplied = settings->premultiplied;
  out->channel_count =
      csd && csd->cp_Csd ? uint32_t(csd->cp_Csd->csd_NumBaseChans) + csd->cp_Csd->csd_NumNamedChans : 0;
  out->cs_type = tav_cs_format_to_cs_type(cs_format);
}

void tav_change_cs_format_to_alternate(uint32_t* f) {
  if (*f == TAV_CS_FORMAT_CMY) *f = TAV_CS_FORMAT_ALTERNATE;
}

bool tav_cs_format_to_cs_family(uint32_t f, uint32_t* family, uint8_t* has_family) {
  *has_family = 1;
  switch (f) {
    case TAV_CS_FORMAT_GRAY:
      *family = TAV_CSD_FAMILY_GRAY;
      break;
    case TAV_CS_FORMAT_RGB:
      *family = TAV_CSD_FAMILY_RGB;
      break;
    case TAV_CS_FORMAT_CMYK:
    case TAV_CS_FORMAT_ALTERNATE:
      *family = TAV_CSD_FAMILY_CMYK;
      break;
    default:
      *has_family = 0;
      break;
  }
  return true;
}

bool tav_cs_family_to_spot_key(uint32_t family, uint32_t* key) {
  if (family == TAV_CSD_FAMILY_RGB) {
    *key = 0;
    return true;
  }
  if (family == TAV_CSD_FAMILY_CMYK) {
    *key = 1;
    return true;
  }
  return false;
}

uint32_t tav_get_kolvex_channel_count(uint32_t s) {
  switch (s) {
    case 0x47524159u:
      return 1;        // 'GRAY'
    case 0x52474220u:  // 'RGB '
    case 0x434D5920u:  // 'CMY '
    case 0x4C616220u:  // 'Lab '
    case 0x58595A20u:  // 'XYZ '
    case 0x48535620u:  // 'HSV '
    case 0x484C5320u:  // 'HLS '
    case 0x4C757620u:  // 'Luv '
    case 0x59436272u:  // 'YCbr'
    case 0x59787920u:  // 'Yxy '
    case 0x43524742u:
      return 3;  // 'CRGB'
    case 0x434D594Bu:
      return 4;  // 'CMYK'
    default:
      break;
  }
  if ((s & 0x00FFFFFFu) == 0x00434C52u) {  // 'xCLR'
    const uint32_t c = s >> 24;
    if (c >= '2' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return 0;
}

bool tav_kcs_profile_descriptor_initialise(const CsdPointer* csd, kcsProfileDescriptor* out) {
  std::memset(out, 0, sizeof *out);
  out->version = KCS_PROFILE_DESCRIPTOR_VERSION;
  if (!csd || !csd->cp_Csd) return false;
  switch (csd->cp_Csd->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE: {
      if (!csd->cp_ProfileName) return false;
      const size_t n = std::strlen(csd->cp_ProfileName);
      if (n >= KCS_PROFILE_PATH_SIZE) return false;
      out->kind = kcsProfileLocationPath;
      std::memcpy(out->location.path, csd->cp_ProfileName, n + 1);
      break;
    }
    case TAV_CSD_TYPE_PROFILE_STREAM:
      if (!csd->cp_Stream) return false;
      out->kind = kcsProfileLocationStream;
      out->location.ptr = csd->cp_Stream;
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      if (!csd->cp_ProfileBuffer) return false;
      out->kind = kcsProfileLocationMemory;
      out->location.ptr = csd->cp_ProfileBuffer;
      out->memSize = csd->cp_Csd->csd_ProfileSize;
      break;
    default:
      return false;
  }
  out->apiVersion = KCS_API_VERSION;
  return true;
}

// The cs format of an ICC data colour space; false for a signature the library cannot use.
bool tav_csd_profile_space_to_cs_format(uint32_t s, uint32_t* out) {
  switch (s) {
    case 0x47524159u:
      *out = TAV_CS_FORMAT_GRAY;
      return true;
    case 0x52474220u:
      *out = TAV_CS_FORMAT_RGB;
      return true;
    case 0x434D594Bu:
      *out = TAV_CS_FORMAT_CMYK;
      return true;
    case 0x434D5920u:
      *out = TAV_CS_FORMAT_CMY;
      return true;
    case 0x4C616220u:
      *out = TAV_CS_FORMAT_LAB;
      return true;
    case 0x58595A20u:
      *out = TAV_CS_FORMAT_XYZ;
      return true;
    case 0x48535620u:
    case 0x484C5320u:
    case 0x4C757620u:
    case 0x59436272u:
    case 0x59787920u:
      *out = TAV_CS_FORMAT_OTHER;
      return true;
    default:
      break;
  }
  // '2CLR' to '9CLR', 'ACLR' to 'FCLR' ('CRGB' has a channel count but is not usable).
  if (s != 0x43524742u && tav_get_kolvex_channel_count(s) >= 2 && (s & 0x00FFFFFFu) == 0x00434C52u) {
    *out = TAV_CS_FORMAT_OTHER;
    return true;
  }
  return false;
}

bool tav_determine_cs_format(tav_instance* inst, CsdPointer* csd, uint32_t* out) {
  *out = TAV_CS_FORMAT_OTHER;
  if (!csd || !csd->cp_Csd) return false;
  const Csd* d = csd->cp_Csd;
  switch (d->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
    case TAV_CSD_TYPE_PROFILE_STREAM:
    case TAV_CSD_TYPE_PROFILE_BUFFER: {
      kcsProfileDescriptor desc;
      // A descriptor that cannot be built would only make the open fail.
      if (!inst || !tav_kcs_profile_descriptor_initialise(csd, &desc)) return false;
      void* h = nullptr;
      if (inst->kv.open_profile(inst, &desc, &h, 1) != 0) return false;
      kcsProfileInfo info;
      std::memset(&info, 0, sizeof info);
      const bool ok = inst->kv.get_profile_info(inst, h, &info) == 0;
      inst->kv.close_profile(inst, h);
      uint32_t f = TAV_CS_FORMAT_OTHER;
      if (!ok || !tav_csd_profile_space_to_cs_format(info.dataColorSpace, &f)) return false;
      *out = f;
      return true;
    }
    case TAV_CSD_TYPE_ANALYTICAL: {
      const int32_t t = d->csd_AnalyticalCs.tav_an_cs_type;
      if (t < TAV_AN_CS_XYZ || t > TAV_AN_CS_QLX_RGB) return false;
      *out = t == TAV_AN_CS_XYZ ? TAV_CS_FORMAT_XYZ : t == TAV_AN_CS_LAB ? TAV_CS_FORMAT_LAB : TAV_CS_FORMAT_RGB;
      return true;
    }
    case TAV_CSD_TYPE_NONCOLORIMETRIC:
      switch (d->csd_TncFormat) {
        case TAV_CSD_TNC_RGB:
          *out = TAV_CS_FORMAT_RGB;
          return true;
        case TAV_CSD_TNC_GRAY:
          *out = TAV_CS_FORMAT_GRAY;
          return true;
        case TAV_CSD_TNC_CMYK:
          *out = TAV_CS_FORMAT_CMYK;
          return true;
        case TAV_CSD_TNC_K:
          *out = TAV_CS_FORMAT_K;
          return true;
        case TAV_CSD_TNC_BGR:
        case TAV_CSD_TNC_YMCK:
        case TAV_CSD_TNC_NONE:
          return true;
        default:
          return false;
      }
    case TAV_CSD_TYPE_CIELUTS:
      if (d->csd_CieLutsFamily > TAV_CIELUTS_GRAY) return false;
      if (d->csd_CieLutsFamily == TAV_CIELUTS_RGB_MATRIX) *out = TAV_CS_FORMAT_RGB;
      if (d->csd_CieLutsFamily == TAV_CIELUTS_GRAY) *out = TAV_CS_FORMAT_GRAY;
      return true;
    case TAV_CSD_TYPE_NAMED_CHANNELS:
      return true;
    default:
      return false;
  }
}

bool tav_determine_csd_family(tav_instance* inst, CsdPointer* csd, uint32_t* out) {
  uint32_t f = 0;
  if (!tav_determine_cs_format(inst, csd, &f)) return false;
  uint32_t family = TAV_CSD_FAMILY_RGB;
  uint8_t has = 0;
  tav_cs_format_to_cs_family(f, &family, &has);
  *out = has ? family : TAV_CSD_FAMILY_RGB;
  return true;
}

bool tav_init_secondary_csd(tav_instance* inst, const CsdPointer* csd, CsdPointer* out_csd, Csd* out_desc,
                            TER_Instance* err, uint8_t* out_valid) {
  std::memset(out_csd, 0, sizeof *out_csd);
  std::memset(out_desc, 0, sizeof *out_desc);
  out_csd->cp_Csd = out_desc;
  out_csd->cp_ProfileName = csd ? csd->cp_SecondaryProfileName : nullptr;
  out_desc->csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  uint8_t valid = 0;
  if (!tav_validate_csd(inst, out_csd, err, &valid)) return false;
  if (out_valid) {
    *out_valid = valid;
    return true;
  }
  if (valid) return true;
  TAV_ERROR(err, 1, 1, "tav-kv/tav-csd/tav-color-space-utility", "Secondary CSD is invalid.");
  return false;
}

bool tav_ignore_colorimetric_csd_process(tav_cticket* ticket, tav_csd_list* list, CsdPointer** csd) {
  CsdPointer* src = *csd;
  if (!src || !src->cp_Csd || !is_profile_type(src->cp_Csd->csd_Type)) return true;
  tav_instance* inst = ticket->instance;
  tav_allocator* alloc = ticket->allocator;
  TER_Instance* err = ticket->err;
#define ICC_PATH "tav-kv/tav-csd/tav-color-space-utility"
  auto* c = static_cast<CsdPointer*>(calloc_block(inst, alloc, err, sizeof(CsdPointer)));
  if (!c) {
    TAV_ERROR(err, 1, 1, ICC_PATH, "CsdPointer allocation failed.");
    return false;
  }
  auto* d = static_cast<Csd*>(calloc_block(inst, alloc, err, sizeof(Csd)));
  if (!d) {
    TAV_ERROR(err, 1, 1, ICC_PATH, "Csd allocation failed.");
    free_block(inst, alloc, err, c);
    return false;
  }
  c->cp_Csd = d;
  auto fail = [&]() {
    free_block(inst, alloc, err, d);
    free_block(inst, alloc, err, c);
    return false;
  };
  uint32_t f = 0;
  if (!tav_determine_cs_format(inst, src, &f)) {
    TAV_ERROR(err, 1, 4, ICC_PATH, "CSD has an unknown colour space format.");
    return fail();
  }
  const tav_an_cs d65{0, {0.95045f, 1.0f, 1.08905f}, {0.0f, 0.0f, 0.0f}, -128.0f, 127.0f, -128.0f, 127.0f};
  auto tnc = [&](uint32_t format, uint8_t channels) {
    d->csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
    d->csd_TncFormat = format;
    d->csd_NumBaseChans = channels;
  };
  auto analytical = [&](int32_t type) {
    d->csd_Type = TAV_CSD_TYPE_ANALYTICAL;
    d->csd_NumBaseChans = 3;
    d->csd_AnalyticalCs = d65;
    d->csd_AnalyticalCs.tav_an_cs_type = type;
  };
  switch (f) {
    case TAV_CS_FORMAT_GRAY:
      tnc(TAV_CSD_TNC_GRAY, 1);
      break;
    case TAV_CS_FORMAT_RGB:
      tnc(TAV_CSD_TNC_RGB, 3);
      break;
    case TAV_CS_FORMAT_CMYK:
    case TAV_CS_FORMAT_CMY:
      tnc(TAV_CSD_TNC_CMYK, 4);
      break;
    case TAV_CS_FORMAT_LAB:
      analytical(TAV_AN_CS_LAB);
      break;
    case TAV_CS_FORMAT_XYZ:
      analytical(TAV_AN_CS_XYZ);
      break;
    case TAV_CS_FORMAT_K:
      tnc(TAV_CSD_TNC_K, 1);
      break;
    default:
      TAV_ERROR(err, 1, 3, ICC_PATH, "Csd can't be changed from colorimetric to noncolorimetric.");
      return fail();
  }
  uint8_t valid = 0;
  if (!tav_validate_csd(inst, c, err, &valid)) {
    TAV_ERROR(err, 1, 4, ICC_PATH, "Validate replaced CSD for ignore failed.");
    return fail();
  }
  if (!valid) {
    TAV_ERROR(err, 1, 4, ICC_PATH, "replaced CSD for ignore is invalid.");
    return fail();
  }
  // Only a list that took the CSD owns it: a refused append would leave it to nobody.
  if (!tav_add_csd(ticket, list, c, nullptr)) return fail();
  *csd = c;
  return true;
#undef ICC_PATH
}

// ---------------------------------------------------------------------------------------
// Per-object-type records.

bool tav_ifd_to_isd_array(input_family_defn* ifd, input_space_defn* out[4]) {
  if (ifd)
    for (int i = 0; i < 4; ++i) out[i] = &ifd->defn[i];
  return true;
}

bool tav_sfd_to_ssd_array(simulation_family_defn* sfd, simulation_space_defn* out[4]) {
  if (sfd)
    for (int i = 0; i < 4; ++i) out[i] = &sfd->defn[i];
  return true;
}

bool tav_ri_set_to_ri_array(tav_ri_set set, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = set.intents[i];
  return true;
}

}  // extern "C"
