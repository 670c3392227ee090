// The prefix and suffix of a named-colour profile's colour names, read through the engine.
#include "tav-csd/tav_named_profile.h"

#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-util/tav_instance.h"

namespace {

// Tab, line feed, vertical tab, form feed, carriage return and space; NUL is not white space.
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One 32-byte field of the engine's record without its surrounding white space.  The field
// comes from the profile's bytes and need not end in a zero, so at most 31 characters are
// taken and the result always ends in one.
void trim_field(const char (&field)[KCS_COLOR_NAME_SIZE], char (&out)[32]) {
  std::memset(out, 0, sizeof out);
  int end = KCS_COLOR_NAME_SIZE - 1;  // one past the last character kept
  while (end > 0 && (field[end - 1] == '\0' || is_white(field[end - 1]))) --end;
  int begin = 0;
  while (begin < end && is_white(field[begin])) ++begin;
  // A zero inside the field ends the name there.
  for (int i = begin; i < end && field[i] != '\0'; ++i) out[i - begin] = field[i];
}

// An all-zero profile file CSD (no format bits) for a path, in the caller's storage.
const CsdPointer* file_csd(const char* path, Csd* d, CsdPointer* p) {
  std::memset(d, 0, sizeof *d);
  std::memset(p, 0, sizeof *p);
  d->csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  p->cp_Csd = d;
  p->cp_ProfileName = const_cast<char*>(path);
  return p;
}

}  // namespace

extern "C" {

bool tav_get_named_profile_info_csd(tav_instance* inst, const CsdPointer* csd, tav_named_profile_info* info) {
  kcsProfileDescriptor desc;
  if (!inst || !info || !tav_kcs_profile_descriptor_initialise(csd, &desc)) return false;
  void* h = nullptr;
  if (inst->kv.open_profile(inst, &desc, &h, 1) != 0) return false;
  kcsNamedProfileInfo named;
  std::memset(&named, 0, sizeof named);
  const bool ok = inst->kv.get_named_profile_info(inst, h, &named) == 0;
  if (ok) {
    trim_field(named.prefix, info->prefix);
    trim_field(named.suffix, info->suffix);
  }
  inst->kv.close_profile(inst, h);
  return ok;
}

bool tav_get_named_profile_info(tav_instance* inst, const char* path, tav_named_profile_info* info) {
  Csd d;
  CsdPointer p;
  return tav_get_named_profile_info_csd(inst, file_csd(path, &d, &p), info);
}

bool tav_named_profile_descriptor(const char* path, kcsProfileDescriptor* out) {
  Csd d;
  CsdPointer p;
  return tav_kcs_profile_descriptor_initialise(file_csd(path, &d, &p), out);
}

}  // extern "C"
