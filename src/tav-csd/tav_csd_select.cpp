// Stage selection that reads only the CSDs, space description and format helpers, and the
// per-object-type records.

#include <cmath>
#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav/tav_cticket.h"

using namespace tav_csd_priv;

extern "C" {

// ---------------------------------------------------------------------------------------
// Stage selection.

CsdPointer* tav_resolve_csd(CsdPointer* csd, uint8_t follow) {
  // Picks the CSD a stage really uses. It takes one step only: an alternate's own alternate is not
  // looked at.
  if (!csd) return nullptr;
  // This flag wins whatever follow says, and the alternate is returned even if it is null, so
  // callers must be ready for a null result from a non-null CSD.
  if (csd->cp_Format & TAV_CSD_USE_ALTERNATE) return csd->cp_Alternate;
  // Here the alternate is optional, so a missing one falls back to the CSD itself.
  if (follow && csd->cp_Csd && csd->cp_Csd->csd_HasAlternate == 1 && csd->cp_Alternate) return csd->cp_Alternate;
  return csd;
}

void tav_determine_output_csd(CsdPointer* csd, uint8_t follow, CsdPointer** out) {
  *out = tav_resolve_csd(csd, follow);
}

void tav_determine_render_csd(uint8_t use_gray_preserve, CsdPointer* render, CsdPointer* gray_preserve_render,
                              uint8_t follow, CsdPointer** out) {
  *out = tav_resolve_csd(render, follow);
  // The gray-preserving CSD replaces the render CSD only if it is both requested and present; its
  // own alternate is resolved by the same rules.
  if (use_gray_preserve && gray_preserve_render) *out = tav_resolve_csd(gray_preserve_render, follow);
}

// Recognises DeviceN by named channels that carry no names, and only the first slot is tested.
// Input families are left out before their channel fields are read.
bool tav_csd_is_devicen(const CsdPointer* csd) {
  return csd && csd->cp_Csd && csd->cp_Csd->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY &&
         csd->cp_Csd->csd_NumNamedChans != 0 && csd->cp_ChannelNames[0] == nullptr;
}

// ---------------------------------------------------------------------------------------
// Space description and formats.

uint32_t tav_cs_format_to_cs_type(uint32_t f) {
  // Lab falls into the default group, while XYZ counts as additive.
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
  // Base and named channels are added as 32-bit values: CMYK with two spots gives 4 + 2 = 6. A
  // missing CSD gives 0 and the remaining fields are still filled.
  out->channel_count =
      csd && csd->cp_Csd ? uint32_t(csd->cp_Csd->csd_NumBaseChans) + csd->cp_Csd->csd_NumNamedChans : 0;
  out->cs_type = tav_cs_format_to_cs_type(cs_format);
}

void tav_change_cs_format_to_alternate(uint32_t* f) {
  // CMY has no family in tav_cs_format_to_cs_family, but the alternate format maps to CMYK there,
  // so this call changes the outcome of a later family lookup.
  if (*f == TAV_CS_FORMAT_CMY) *f = TAV_CS_FORMAT_ALTERNATE;
}

// Returns true in every case; an unmapped format shows only in has_family, and family then keeps
// the value the caller put there.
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
  // Gray and unknown families have no key, and the output stays unwritten.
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
  // The low three bytes are 'CLR' and the top byte is a hexadecimal digit: '7CLR' gives 7 and
  // 'BCLR' gives 'B' - 'A' + 10 = 11. '1CLR' and '0CLR' fall through to 0, the answer for unknown
  // signatures.
  if ((s & 0x00FFFFFFu) == 0x00434C52u) {  // 'xCLR'
    const uint32_t c = s >> 24;
    if (c >= '2' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return 0;
}

// The descriptor borrows the stream or buffer pointer but copies the path, so for the first two
// the CSD's data must outlive its use. After a false return the descriptor is cleared but not
// usable.
bool tav_kcs_profile_descriptor_initialise(const CsdPointer* csd, kcsProfileDescriptor* out) {
  std::memset(out, 0, sizeof *out);
  out->version = KCS_PROFILE_DESCRIPTOR_VERSION;
  if (!csd || !csd->cp_Csd) return false;
  switch (csd->cp_Csd->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE: {
      if (!csd->cp_ProfileName) return false;
      const size_t n = std::strlen(csd->cp_ProfileName);
      // The path field must also hold the terminator, so a path of exactly KCS_PROFILE_PATH_SIZE
      // characters is refused rather than cut.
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
    // These spaces have a known channel count but no format of their own, so they are accepted as
    // OTHER; an unknown signature gives false instead.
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

// OTHER is both a valid answer and the value left behind on failure, so only the return value
// tells the two apart.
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
      // Cleared first, so that no field is indeterminate if the engine fills in only part of the
      // record.
      std::memset(&info, 0, sizeof info);
      const bool ok = inst->kv.get_profile_info(inst, h, &info) == 0;
      // The profile is closed before the result is examined, so a failed query or an unusable
      // colour space does not leave the handle open.
      inst->kv.close_profile(inst, h);
      uint32_t f = TAV_CS_FORMAT_OTHER;
      if (!ok || !tav_csd_profile_space_to_cs_format(info.dataColorSpace, &f)) return false;
      *out = f;
      return true;
    }
    case TAV_CSD_TYPE_ANALYTICAL: {
      const int32_t t = d->csd_AnalyticalCs.tav_an_cs_type;
      // Relies on the enum order, with XYZ first and QLX_RGB last: whatever lies inside the range
      // and is neither XYZ nor Lab is taken as RGB.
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
        // Known layouts without a matching format succeed with the OTHER stored at the start; only
        // an unknown value fails.
        case TAV_CSD_TNC_BGR:
        case TAV_CSD_TNC_YMCK:
        case TAV_CSD_TNC_NONE:
          return true;
        default:
          return false;
      }
    case TAV_CSD_TYPE_CIELUTS:
      // GRAY serves as the highest valid family. Of the families up to it only RGB_MATRIX and GRAY
      // name a format, and the rest keep OTHER.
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

// Formats without a family, such as Lab, XYZ and K, are reported as RGB. If the format cannot be
// determined the output is not written.
bool tav_determine_csd_family(tav_instance* inst, CsdPointer* csd, uint32_t* out) {
  uint32_t f = 0;
  if (!tav_determine_cs_format(inst, csd, &f)) return false;
  uint32_t family = TAV_CSD_FAMILY_RGB;
  uint8_t has = 0;
  tav_cs_format_to_cs_family(f, &family, &has);
  *out = has ? family : TAV_CSD_FAMILY_RGB;
  return true;
}

// Builds a temporary file CSD in the caller's two records. The first points to the second and
// borrows the name from the source CSD, so all three must stay alive while it is used.
bool tav_init_secondary_csd(tav_instance* inst, const CsdPointer* csd, CsdPointer* out_csd, Csd* out_desc,
                            TER_Instance* err, uint8_t* out_valid) {
  std::memset(out_csd, 0, sizeof *out_csd);
  std::memset(out_desc, 0, sizeof *out_desc);
  out_csd->cp_Csd = out_desc;
  out_csd->cp_ProfileName = csd ? csd->cp_SecondaryProfileName : nullptr;
  out_desc->csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  uint8_t valid = 0;
  if (!tav_validate_csd(inst, out_csd, err, &valid)) return false;
  // With out_valid the caller gets the verdict and true, even for an invalid CSD. Without it, an
  // invalid CSD is recorded as an error and returned as false.
  if (out_valid) {
    *out_valid = valid;
    return true;
  }
  if (valid) return true;
  TAV_ERROR(err, 1, 1, "tav-kv/tav-csd/tav-color-space-utility", "Secondary CSD is invalid.");
  return false;
}

// ---------------------------------------------------------------------------------------
// Per-object-type records.

bool tav_ifd_to_isd_array(input_family_defn* ifd, input_space_defn* out[4]) {
  // The array receives pointers into the family record, not copies. A null family also returns
  // true and leaves the array as it was, so callers should initialise it.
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
  // The intents are copied by value, unlike the pointers the two functions above hand out, so the
  // result does not depend on the set's lifetime.
  for (int i = 0; i < 4; ++i) out[i] = set.intents[i];
  return true;
}

}  // extern "C"
