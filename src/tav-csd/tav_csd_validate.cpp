// CSD validation: decides whether a CSD can be used and fills in its format word, base
// channel count and device-link flag on the way.  An invalid CSD is an answer, not an error;
// only an engine failure makes the result false.

#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"

using namespace tav_csd_priv;

#define USAGE_PATH "tav-kv/tav-cticket/tav-cticket-usage"

namespace {

constexpr uint32_t kClassNamed = 0x6E6D636Cu;  // 'nmcl'
constexpr uint32_t kClassLink = 0x6C696E6Bu;   // 'link'

// Splits the engine's non-zero statuses in two: these three make validation return false, while
// any other status only marks the profile invalid.
bool engine_failure(kcsStatus s) { return s == 1025 || s == 1027 || s == 1680; }

// Drops the flag bits, so two format words can be compared even when their class or validated bits
// differ.
uint32_t cs_format(const CsdPointer* c) { return c->cp_Format & TAV_CS_FORMAT_MASK; }

// Where validate() goes after its switch: kChannels runs the channel check and then the alternate
// stage, kAlternate skips the channel check because the CSD has already failed, and kDone skips
// both, along with the secondary profile.
enum class Step { kChannels, kAlternate, kDone };

// Opens, checks and reads the profile.  Answers false on an engine failure (recorded).
bool check_profile(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid) {
  Csd* d = csd->cp_Csd;
  kcsProfileDescriptor desc;
  if (!tav_kcs_profile_descriptor_initialise(csd, &desc)) {
    TAV_LOG(inst, "Could not create kcs profile descriptor");
    *valid = 0;
    return true;
  }
  void* h = nullptr;
  kcsStatus s = inst->kv.open_profile(inst, &desc, &h, 1);
  if (s == 0) s = inst->kv.validate_profile(inst, h);
  // A handle can exist even though validation refused the profile, so it is closed here too. The
  // close status is ignored because the earlier status already decides the answer.
  if (s != 0) {
    if (h) inst->kv.close_profile(inst, h);
    if (engine_failure(s)) {
      TAV_ERROR(err, 3, 4, USAGE_PATH, "Kolvex returns error: %d", int(s));
      csd->cp_Format |= TAV_CSD_VALIDATED;
      return false;
    }
    TAV_LOG(inst, "Profile was invalid.");
    *valid = 0;
    return true;
  }
  kcsProfileInfo info;
  std::memset(&info, 0, sizeof info);
  if (inst->kv.get_profile_info(inst, h, &info) != 0) {
    *valid = 0;
  } else {
    *valid = 1;
    d->csd_NumBaseChans = uint8_t(tav_get_kolvex_channel_count(info.dataColorSpace));
    uint32_t f = 0;
    if (!tav_csd_profile_space_to_cs_format(info.dataColorSpace, &f)) {
      TAV_LOG(inst, "Invalid profile color space format");
      *valid = 0;
      // A failed mapping must not leave stray bits in f, which is merged into the format word just
      // below.
      f = 0;
    }
    // This is an assignment, so flags from an earlier run disappear. The class bits must therefore
    // be added after it.
    csd->cp_Format = TAV_CSD_FORMAT_SET | f;
    d->csd_Link = 0;
    if (info.deviceClass == kClassNamed) csd->cp_Format |= TAV_CSD_NAMED_CLASS;
    if (info.deviceClass == kClassLink) {
      csd->cp_Format |= TAV_CSD_LINK_CLASS;
      d->csd_Link = 1;
    }
  }
  // A failed close overrides what was read: the result is false even when *valid has already
  // become 1, so callers must look at the result first.
  const kcsStatus c = inst->kv.close_profile(inst, h);
  if (c != 0) {
    TAV_ERROR(err, 3, 4, USAGE_PATH, "KcsCloseProfile (Kolvex) returns error: %d", int(c));
    csd->cp_Format |= TAV_CSD_VALIDATED;
    return false;
  }
  return true;
}

// Decides whether an alternate may stand in for a CSD that failed. A base count of 255 in the
// primary matches any base count, but named counts must still agree, and TAV_CS_FORMAT_OTHER on
// either side matches any format. For example, an analytical CSD with an unknown type has 3
// channels and format OTHER, so an RGB alternate with 3 channels passes and a CMYK one with 4 does
// not.
bool alternate_compatible(const CsdPointer* csd, const CsdPointer* alt) {
  const Csd* d = csd->cp_Csd;
  const Csd* a = alt->cp_Csd;
  if (a->csd_Type == TAV_CSD_TYPE_INPUT_FAMILY) return true;
  if (d->csd_NumBaseChans != 255 && a->csd_NumBaseChans != d->csd_NumBaseChans) return false;
  if (a->csd_NumNamedChans != d->csd_NumNamedChans) return false;
  const uint32_t f = cs_format(csd), g = cs_format(alt);
  return f == g || f == TAV_CS_FORMAT_OTHER || g == TAV_CS_FORMAT_OTHER;
}

// Runs the structural refusals first, then the checks for the CSD's type, then the shared stages
// for channels, alternate and secondary. *valid starts at 0 and is raised by a type case or by a
// usable alternate; the channel and secondary stages can only lower it.
bool validate(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid) {
  *valid = 0;
  // The refusals below leave the format word as it is, but for the validated bit of an earlier
  // answer: an invalid CSD never says validated.
  const auto refused = [csd] {
    csd->cp_Format &= ~TAV_CSD_VALIDATED;
    return true;
  };
  Csd* d = csd->cp_Csd;
  if (!d) {
    TAV_LOG(inst, "cp_Csd element of CSD is NULL");
    return refused();
  }
  // An alternate flag without an alternate record leaves the CSD with no alternate to use.
  CsdPointer* alt = d->csd_HasAlternate && csd->cp_Alternate && csd->cp_Alternate != csd && csd->cp_Alternate->cp_Csd
                        ? csd->cp_Alternate
                        : nullptr;
  if (d->csd_Type != TAV_CSD_TYPE_INPUT_FAMILY) {
    // Alternates go one level deep. Since an alternate with an alternate of its own is refused
    // here, the recursive call further down cannot go deeper or run in a circle.
    if (alt && alt->cp_Csd->csd_HasAlternate != 0) {
      TAV_LOG(inst, "Too many alternate definitions");
      return refused();
    }
    if (d->csd_DefaultIntent > TAV_CSD_MAX_INTENT) {
      TAV_LOG(inst, "Default render intent element of CSD is invalid.");
      return refused();
    }
  }
  // The default for every case that fails early and for named channels, which set no format
  // themselves. Assigning it also clears the validated and use-alternate bits of an earlier run,
  // and the secondary stage tests the latter.
  csd->cp_Format = TAV_CSD_FORMAT_SET | TAV_CS_FORMAT_OTHER;

  Step next = Step::kChannels;
  switch (d->csd_Type) {
    case TAV_CSD_TYPE_PROFILE_FILE:
    case TAV_CSD_TYPE_PROFILE_STREAM:
    case TAV_CSD_TYPE_PROFILE_BUFFER: {
      const char* problem = nullptr;
      if (d->csd_Type == TAV_CSD_TYPE_PROFILE_FILE && !csd->cp_ProfileName) problem = "Filename of profile is NULL";
      if (d->csd_Type == TAV_CSD_TYPE_PROFILE_STREAM && !csd->cp_Stream)
        problem = "At least one callback function is NULL";
      // The size test comes first so that the declared size is read only from a buffer of at least
      // 128 bytes. With a declared size of 600, a csd_ProfileSize of 500 is refused and 700 is
      // accepted.
      if (d->csd_Type == TAV_CSD_TYPE_PROFILE_BUFFER) {
        if (!csd->cp_ProfileBuffer)
          problem = "Profile buffer is NULL";
        else if (d->csd_ProfileSize < 128 || d->csd_ProfileSize < be32(csd->cp_ProfileBuffer))
          problem = "Profile buffer is invalid";
      }
      if (problem) {
        TAV_LOG(inst, "%s", problem);
        next = Step::kAlternate;
        break;
      }
      if (!check_profile(inst, csd, err, valid)) return false;
      break;
    }
    case TAV_CSD_TYPE_ANALYTICAL: {
      // Set before the type check, so that a rejected analytical CSD still has a count to compare
      // with its alternate.
      d->csd_NumBaseChans = 3;
      const int32_t t = d->csd_AnalyticalCs.tav_an_cs_type;
      if (t < TAV_AN_CS_XYZ || t > TAV_AN_CS_QLX_RGB) {
        TAV_LOG(inst, "Invalid analytical format");
        next = Step::kAlternate;
        break;
      }
      csd->cp_Format = TAV_CSD_FORMAT_SET | (t == TAV_AN_CS_XYZ   ? TAV_CS_FORMAT_XYZ
                                             : t == TAV_AN_CS_LAB ? TAV_CS_FORMAT_LAB
                                                                  : TAV_CS_FORMAT_RGB);
      *valid = 1;
      break;
    }
    case TAV_CSD_TYPE_NONCOLORIMETRIC: {
      // Indexed directly by csd_TncFormat, so the row order must follow its values: 3 gives four
      // channels and CMYK. The last row has no channels, which the channel check permits for
      // TAV_CSD_TNC_NONE.
      static const struct {
        uint8_t channels;
        uint32_t format;
      } kTnc[] = {{3, TAV_CS_FORMAT_RGB},   {3, TAV_CS_FORMAT_OTHER}, {1, TAV_CS_FORMAT_GRAY}, {4, TAV_CS_FORMAT_CMYK},
                  {4, TAV_CS_FORMAT_OTHER}, {1, TAV_CS_FORMAT_K},     {0, TAV_CS_FORMAT_OTHER}};
      if (d->csd_TncFormat > TAV_CSD_TNC_NONE) {
        TAV_LOG(inst, "Invalid non-colorimetric format");
        next = Step::kAlternate;
        break;
      }
      d->csd_NumBaseChans = kTnc[d->csd_TncFormat].channels;
      csd->cp_Format = TAV_CSD_FORMAT_SET | kTnc[d->csd_TncFormat].format;
      *valid = 1;
      break;
    }
    case TAV_CSD_TYPE_CIELUTS: {
      static const struct {
        uint8_t channels;
        uint32_t format;
      } kCie[] = {{3, TAV_CS_FORMAT_OTHER}, {1, TAV_CS_FORMAT_OTHER}, {3, TAV_CS_FORMAT_OTHER},
                  {4, TAV_CS_FORMAT_OTHER}, {3, TAV_CS_FORMAT_RGB},   {1, TAV_CS_FORMAT_GRAY}};
      if (!csd->Icp_CieLutsPointer || !csd->Icp_CieLutsPointer->header) {
        TAV_LOG(inst, "Icp_CieLutsPointer of CSD is NULL");
        next = Step::kAlternate;
        break;
      }
      // The family must be in range before it indexes kCie and selects the data check.
      if (d->csd_CieLutsFamily > TAV_CIELUTS_GRAY) {
        TAV_LOG(inst, "Invalid CIE Luts family");
        next = Step::kAlternate;
        break;
      }
      d->csd_NumBaseChans = kCie[d->csd_CieLutsFamily].channels;
      // The header is the driver's: a set the interpolation cannot read safely is invalid.
      if (const char* problem = tav_cielut_data_problem(d->csd_CieLutsFamily, csd->Icp_CieLutsPointer)) {
        TAV_LOG(inst, "%s", problem);
        next = Step::kAlternate;
        break;
      }
      csd->cp_Format = TAV_CSD_FORMAT_SET | kCie[d->csd_CieLutsFamily].format;
      *valid = 1;
      break;
    }
    case TAV_CSD_TYPE_NAMED_CHANNELS:
      d->csd_NumBaseChans = 0;
      *valid = 1;
      break;
    case TAV_CSD_TYPE_INPUT_FAMILY:
      // An unknown input family ends validation at once, without trying an alternate or a
      // secondary profile.
      if (d->csd_InputFamily > TAV_CSD_FAMILY_CMYK) {
        TAV_LOG(inst, "Invalid Input format");
        return true;
      }
      *valid = 1;
      next = Step::kDone;
      break;
    default:  // reserved and unknown types
      TAV_LOG(inst, "CSD type is invalid");
      next = Step::kAlternate;
      break;
  }

  if (next == Step::kChannels) {
    // Having no channels at all is normal for these three kinds only. Any other CSD with zero base
    // and zero named channels becomes invalid here, but its alternate may still rescue it.
    const bool no_channels_allowed =
        (csd->cp_Format & TAV_CSD_NAMED_CLASS) || d->csd_Type == TAV_CSD_TYPE_NAMED_CHANNELS ||
        (d->csd_Type == TAV_CSD_TYPE_NONCOLORIMETRIC && d->csd_TncFormat == TAV_CSD_TNC_NONE);
    if (!no_channels_allowed && d->csd_NumBaseChans == 0 && d->csd_NumNamedChans == 0) *valid = 0;
    next = Step::kAlternate;
  }

  if (next == Step::kAlternate) {
    // The alternate is validated even when the primary is good, which fills in its own format and
    // count. An invalid alternate does not harm a valid primary, but an engine failure in it fails
    // the whole call.
    if (alt) {
      uint8_t alt_valid = 0;
      // Through the public entry, so that a library-owned alternate stays owned (and is
      // freed with its parent).
      if (!tav_validate_csd(inst, alt, err, &alt_valid)) {
        csd->cp_Format |= TAV_CSD_VALIDATED;
        return false;
      }
      if (!*valid && alt_valid && alternate_compatible(csd, alt)) {
        csd->cp_Format |= TAV_CSD_USE_ALTERNATE;
        *valid = 1;
      }
    }
    // Skipped when the alternate is in use, since the comparisons below are against the primary's
    // own values. A matching secondary never makes an invalid primary valid.
    if (!(csd->cp_Format & TAV_CSD_USE_ALTERNATE) && d->csd_HasSecondary) {
      if (!csd->cp_SecondaryProfileName) {
        TAV_LOG(inst, "Secondary profile is NULL.");
        *valid = 0;
        return true;
      }
      CsdPointer sc;
      Csd sd;
      uint8_t sv = 0;
      if (!tav_init_secondary_csd(inst, csd, &sc, &sd, err, &sv)) {
        csd->cp_Format |= TAV_CSD_VALIDATED;
        return false;
      }
      // The first difference found decides the message; null means that the secondary agrees with
      // the primary.
      const char* mismatch = nullptr;
      if (!sv)
        mismatch = "";
      else if (sd.csd_NumBaseChans != d->csd_NumBaseChans || sd.csd_NumNamedChans != d->csd_NumNamedChans)
        mismatch = "Secondary CSD channel count is different to primary CSD.";
      else if (cs_format(&sc) != cs_format(csd))
        mismatch = "Secondary CSD format is different to primary CSD.";
      else if ((sc.cp_Format & TAV_CSD_LINK_CLASS) != (csd->cp_Format & TAV_CSD_LINK_CLASS))
        mismatch = "Secondary CSD link device class is different to primary CSD.";
      else if ((sc.cp_Format & TAV_CSD_NAMED_CLASS) != (csd->cp_Format & TAV_CSD_NAMED_CLASS))
        mismatch = "Secondary CSD named device class is different to primary CSD.";
      if (mismatch) {
        if (*mismatch) TAV_LOG(inst, "%s", mismatch);
        *valid = 0;
        return true;
      }
    }
  }

  // Set last, once no later stage can withdraw the answer.
  if (*valid) csd->cp_Format |= TAV_CSD_VALIDATED;
  return true;
}

}  // namespace

extern "C" bool tav_validate_csd(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid) {
  uint8_t dummy = 0;
  if (!valid) valid = &dummy;
  // A null CSD is answered as invalid with a true result, whereas a null instance is a failure.
  if (!csd) {
    *valid = 0;
    TAV_LOG(inst, "cp_Csd element of CSD is NULL");
    return true;
  }
  if (!inst) {
    *valid = 0;
    return false;
  }
  // The library-owned bit survives every answer: losing it would leave the owner unable to
  // free the CSD (and make a later copy reference it instead of copying).
  const uint32_t owned = csd->cp_Format & TAV_CSD_LIBRARY_OWNED;
  const bool ok = validate(inst, csd, err, valid);
  csd->cp_Format |= owned;
  return ok;
}
