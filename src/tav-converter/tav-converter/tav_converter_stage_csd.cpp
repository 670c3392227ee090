// The stage selection that reads the ticket: input-family and DeviceN CSDs resolved through the
// ticket's families, and the colorimetric data of a stage's profile CSD set aside.

#include <cstring>

#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket.h"

using namespace tav_csd_priv;

extern "C" {

// Turns the CSD a caller names into the one a conversion stage works with. An input-family CSD is
// only a reference: it is swapped for the CSD the ticket's family holds for the object index, and
// a DeviceN CSD then gives way to its process CSD, looked up the same way. Separately, a profile
// CSD can be replaced by a newly built one chosen from its colour format. Failures reach the
// caller as null or false.
CsdPointer* tav_determine_csd_type_input(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd) {
  if (!csd || !csd->cp_Csd || csd->cp_Csd->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY) return csd;
  input_family_defn* f = ticket && csd->cp_Csd->csd_InputFamily <= TAV_CSD_FAMILY_CMYK
                             ? tav_cticket_family(ticket, csd->cp_Csd->csd_InputFamily)
                             : nullptr;
  // A null ticket, a family beyond CMYK or an object index out of range gives null, not the
  // unresolved CSD.
  return f && obj_index < TAV_OBJECT_COUNT ? f->defn[obj_index].csd : nullptr;
}

bool tav_determine_input_csd(tav_cticket* ticket, uint32_t obj_index, CsdPointer* csd, uint8_t follow,
                             CsdPointer** out) {
  CsdPointer* c = tav_determine_csd_type_input(ticket, obj_index, tav_resolve_csd(csd, follow));
  // Tested after the family lookup, so a DeviceN CSD that came out of a family is unwrapped too.
  // It happens once: a process CSD that is itself DeviceN is returned as it is.
  if (tav_csd_is_devicen(c))
    c = tav_determine_csd_type_input(ticket, obj_index, tav_resolve_csd(c->cp_ProcessCsd, follow));
  *out = c;
  return c != nullptr;
}

// True with *csd unchanged means there was no profile to set aside; on false *csd still points to
// the source.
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
  // Usable only once both blocks exist, which is why the failed Csd allocation above frees the
  // CsdPointer by itself.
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
  // Lab and XYZ share these values; analytical() overwrites the leading 0 with the type.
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
  // The call can fail, or succeed and report the CSD invalid through valid, so both are checked.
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

}  // extern "C"
