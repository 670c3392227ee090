// CSD copy, destroy and identity.

#include <cmath>
#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"

using namespace tav_csd_priv;

namespace {

// Name loops stop at the record's eight name slots whatever the count says (a count above 8
// is kept as it is: DeviceN inks carry no names).
unsigned named_count(const Csd* d) {
  return d->csd_NumNamedChans < TAV_CSD_MAX_NAMED_CHANS ? d->csd_NumNamedChans : TAV_CSD_MAX_NAMED_CHANS;
}

// The length includes the terminator. The source must not be null, which callers test first; a
// null result means the allocation failed, and the block is later released through free_block by
// tav_csd_destroy.
char* copy_string(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* out = static_cast<char*>(alloc_block(inst, alloc, err, n));
  if (out) std::memcpy(out, s, n);
  return out;
}

// Strictly less, while near also accepts a difference equal to the tolerance. A NaN on either side
// fails both tests, so it counts as different.
bool near_white(float a, float b) { return std::fabs(a - b) < kTolerance; }

// Profile-id stage of the identity test.
bool compare_ids(tav_instance* inst, CsdPointer* a, CsdPointer* b, uint32_t* id_a, uint8_t* id_a_set, uint32_t* id_b,
                 uint8_t* id_b_set, uint8_t* identical) {
  uint32_t wa[4], wb[4];
  // Both ids are fetched before any output is written. On failure the caller's id buffers stay
  // untouched and the verdict keeps the zero that tav_csd_is_identical stored.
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
// Copy and destroy.

bool tav_csd_grid_table_bytes(const tav_csd_grid_table* g, uint8_t base_chans, uint64_t* bytes) {
  // Only 8 and 16 bit samples have a known width; for anything else no size can be given and the
  // output is left unwritten.
  if (!g || (g->sample_bits != 8 && g->sample_bits != 16)) return false;
  // Node count by repeated multiplication, stopping as soon as it passes the cap: points^dims
  // leaves 64 bits long before dims reaches 255.
  uint64_t n = uint64_t(base_chans) * (g->sample_bits / 8);
  // With 3 channels, 16 bits, 17 points and 3 dimensions n runs 6, 102, 1734, 29478. Zero points
  // or zero channels give n = 0, which ends the loop and is refused below; zero dimensions leave a
  // single node.
  for (unsigned i = 0; i < g->dimensions && n != 0 && n <= TAV_CSD_GRID_TABLE_MAX_BYTES; ++i) n *= g->points;
  if (n == 0 || n > TAV_CSD_GRID_TABLE_MAX_BYTES) return false;
  *bytes = n;
  return true;
}

// Accepts null and records the library does not own, and does nothing for them, so callers can
// pass whatever tav_csd_copy returned. It also has to cope with half-built copies, whose unset
// pointers are null.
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
      // The pointer can be null here, either because the source had no tables or because copying
      // them failed.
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
    // A record that is its own alternate would recurse without end. An alternate that an unforced
    // copy merely shares with its source is not library-owned, so the recursive call leaves it in
    // place.
    if (csd->cp_Alternate != csd) tav_csd_destroy(inst, alloc, err, csd->cp_Alternate);
    if (d->csd_HasSecondary) free_block(inst, alloc, err, csd->cp_SecondaryProfileName);
  }
  // The Csd lies in the same block as the CsdPointer, so this one call releases both and d must
  // not be used afterwards.
  free_block(inst, alloc, err, csd);
}

// Yields either the source itself or a new block marked as library-owned. A library-owned source
// is duplicated even without force, since no reference count exists and each holder destroys its
// own copy.
bool tav_csd_copy(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, uint8_t force, CsdPointer* src,
                  CsdPointer** out) {
  *out = nullptr;
  if (!src || !src->cp_Csd) return false;
  if (!(src->cp_Format & TAV_CSD_LIBRARY_OWNED) && !force) {
    *out = src;
    return true;
  }
  const Csd* s = src->cp_Csd;

  // One zeroed block holds the CsdPointer with the Csd directly behind it. The zeros matter: if a
  // later step fails, tav_csd_destroy walks this record and must find null wherever nothing was
  // copied.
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
  // The ownership flag is set before any further allocation, because tav_csd_destroy ignores
  // records without it and the failure path below would then free nothing.
  c->cp_Format = src->cp_Format | TAV_CSD_LIBRARY_OWNED;
  // Keeping the id means a source with a nonzero cp_Id and its copy are matched at once by
  // tav_csd_is_identical.
  c->cp_Id = src->cp_Id;
  // The source's id may be being cached by another thread: the copy takes it only once whole.
  if (uint8_t id[16]; tav_profile_id_cached(src, id)) tav_profile_id_publish(c, id);
  // The tint callbacks and their user data are taken over as they are, so whatever they refer to
  // has to outlive the copy too.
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
      // The stream is shared, not duplicated, and tav_csd_destroy has no case for it: whoever
      // opened it must keep it usable while the copy lives.
      c->cp_Stream = src->cp_Stream;
      d->csd_ProfileSize = s->csd_ProfileSize;
      break;
    case TAV_CSD_TYPE_PROFILE_BUFFER:
      if (src->cp_ProfileBuffer) {
        d->csd_ProfileSize = s->csd_ProfileSize;
        // For an empty profile one byte is requested, so that a null result can only mean failure.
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
          // The struct assignment has just brought in the source's samples pointer. It must be
          // replaced at once, so that a failed allocation leaves null and the clean-up cannot free
          // the source's samples.
          g->samples = alloc_block(inst, alloc, err, size_t(bytes));
          ok = g->samples != nullptr;
          if (ok) std::memcpy(g->samples, src->cp_GridTable->samples, size_t(bytes));
        }
      }
      break;
    // Leaves before names, alternate and secondary profile are copied; tav_csd_destroy has a
    // matching early return for this type.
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
  // The same force value goes down the chain, so without force an alternate the library does not
  // own is shared. A record that is its own alternate is skipped, as following it would never end.
  if (ok && s->csd_HasAlternate && src->cp_Alternate && src->cp_Alternate != src)
    ok = tav_csd_copy(inst, alloc, err, force, src->cp_Alternate, &c->cp_Alternate);
  if (ok && s->csd_HasSecondary && src->cp_SecondaryProfileName)
    ok = (c->cp_SecondaryProfileName = copy_string(inst, alloc, err, src->cp_SecondaryProfileName)) != nullptr;
  // Every failure in the switch or after it ends here, and the partial copy is released as a whole
  // while the caller's output stays null.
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
  // Compares the full counts, although only the first eight slots are then read: counts of 9 and
  // 10 differ even if all eight names agree.
  if (a->cp_Csd->csd_NumNamedChans != b->cp_Csd->csd_NumNamedChans) return false;
  for (unsigned i = 0; i < named_count(a->cp_Csd); ++i) {
    const char* x = a->cp_ChannelNames[i];
    const char* y = b->cp_ChannelNames[i];
    // Two absent names match; an absent name never matches a present one.
    if (!x || !y) {
      if (x != y) return false;
    } else if (std::strcmp(x, y) != 0) {
      return false;
    }
  }
  return true;
}

// The return value says whether a verdict was reached, and identical holds the verdict. Cheap
// field checks come first and profile ids last; the id outputs are filled only if that last stage
// ran and succeeded.
bool tav_csd_is_identical(tav_instance* inst, CsdPointer* a, CsdPointer* b, uint32_t id_a[4], uint8_t* id_a_set,
                          uint32_t id_b[4], uint8_t* id_b_set, int32_t lenient, uint8_t* identical) {
  *identical = 0;
  if (id_a_set) *id_a_set = 0;
  if (id_b_set) *id_b_set = 0;
  if (!a || !b || !a->cp_Csd || !b->cp_Csd) return false;
  // Zero means that no id was assigned. Equal nonzero ids settle the matter before all other
  // checks, including the strict ones.
  if (a->cp_Id != 0 && a->cp_Id == b->cp_Id) {
    *identical = 1;
    return true;
  }
  const Csd* da = a->cp_Csd;
  const Csd* db = b->cp_Csd;
  // The three profile types may be mixed, since a file and a buffer can hold the same profile; the
  // profile ids then decide.
  if (da->csd_Type != db->csd_Type && !(is_profile_type(da->csd_Type) && is_profile_type(db->csd_Type))) return true;
  // In strict mode a secondary profile on either side means different, without comparing the two
  // secondaries.
  if (!lenient && (da->csd_HasSecondary || db->csd_HasSecondary)) return true;
  if (!tav_csd_named_chans_identical(a, b)) return true;
  if (!lenient && da->csd_DefaultIntent != db->csd_DefaultIntent) return true;
  if (da->use_illum != db->use_illum) return true;

  switch (da->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
      // The same path settles it without reading the file. Different paths prove nothing, so they
      // go on to the id comparison.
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
      // Unequal sizes decide without computing ids. The built-in buffers count their extra zero
      // byte, so 17113 against a 17112-byte buffer of the same Lab image counts as different.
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
    // The channel names were already found equal before the switch, and they are all that is
    // compared for this type.
    case TAV_CSD_TYPE_NAMED_CHANNELS:
      *identical = 1;
      return true;
    default:
      return false;  // reserved, input family, unknown
  }
}

}  // extern "C"
