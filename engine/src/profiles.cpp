// Profiles: opening through the host callbacks or from memory, header and tag queries,
// validation, named colours and the recorded-only profile entries.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace kv {

uint32_t ProfileData::device_class() const { return be32(header + 12); }
uint32_t ProfileData::data_space() const { return be32(header + 16); }
uint32_t ProfileData::pcs() const { return be32(header + 20); }

namespace {

// The colour-space signatures that ICC versions 2 and 4 define. LittleCMS keeps header
// signatures in enum-typed fields, so a signature outside these sets must never reach one.
bool icc_color_space(uint32_t s) {
  switch (s) {
    case cmsSigXYZData:
    case cmsSigLabData:
    case cmsSigLuvData:
    case cmsSigYCbCrData:
    case cmsSigYxyData:
    case cmsSigRgbData:
    case cmsSigGrayData:
    case cmsSigHsvData:
    case cmsSigHlsData:
    case cmsSigCmykData:
    case cmsSigCmyData:
      return true;
    default: {
      // '2CLR' to '9CLR' and 'ACLR' to 'FCLR'.
      const uint32_t n = s >> 24;
      return (s & 0x00FFFFFFu) == 0x00434C52u && ((n >= '2' && n <= '9') || (n >= 'A' && n <= 'F'));
    }
  }
}

}  // namespace

bool ProfileData::signatures_defined() const {
  switch (device_class()) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigLinkClass:
    case cmsSigAbstractClass:
    case cmsSigColorSpaceClass:
    case cmsSigNamedColorClass:
      break;
    default:
      return false;
  }
  // A device link's PCS field holds its output colour space; every other class connects
  // through XYZ or Lab.
  const uint32_t p = pcs();
  const bool pcs_ok = device_class() == cmsSigLinkClass ? icc_color_space(p) : p == cmsSigXYZData || p == cmsSigLabData;
  return icc_color_space(data_space()) && pcs_ok;
}

void profile_data_release(ProfileData* d) {
  if (!d || d->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (d->as_dest && d->as_dest != d->as_source) cmsCloseProfile(d->as_dest);
  if (d->as_source) cmsCloseProfile(d->as_source);
  if (d->h) cmsCloseProfile(d->h);
  ctx_delete(d->ctx, d);
}

namespace {

constexpr uint32_t kSigAcsp = 0x61637370;     // 'acsp'
constexpr uint32_t kSigNcl2 = 0x6E636C32;     // 'ncl2'
constexpr uint32_t kSigXYZType = 0x58595A20;  // 'XYZ '

// A profile's bytes, read through the host's file callbacks or libc.
class Reader {
 public:
  explicit Reader(Context* c) : c_(c) {}
  ~Reader() { close(); }
  bool open_host(kcsProfileDescriptor* pd) {
    fh_ = c_->uc.fileOpen(c_, c_->uc.fileUser, pd, "rb");
    host_ = true;
    return fh_ != nullptr;
  }
  bool open_libc(const char* path) {
    fh_ = std::fopen(path, "rb");
    host_ = false;
    return fh_ != nullptr;
  }
  void rewind() {
    // A driver stream need not stand at its start; a failed seek shows up as a short read.
    if (host_)
      c_->uc.fileSeek(c_, c_->uc.fileUser, fh_, 0, 0);
    else
      std::fseek(static_cast<FILE*>(fh_), 0, SEEK_SET);
  }
  // Exactly n bytes. A stream may deliver fewer than asked (a forward-only driver stream
  // does), so reading goes on until the count is complete, a read delivers nothing, or the
  // reads have averaged less than 256 bytes (beyond 64 of them): a read count is all the
  // engine learns, and a stream that reports bytes it never delivers must not keep it
  // reading for the whole of a declared 256 MiB. A read that reports more than it was asked
  // for is a broken stream.
  bool read(void* buf, size_t n) {
    uint8_t* at = static_cast<uint8_t*>(buf);
    for (size_t reads_left = 64 + n / 256; n > 0; --reads_left) {
      if (reads_left == 0) return false;
      const size_t got =
          host_ ? c_->uc.fileRead(c_, c_->uc.fileUser, at, 1, n, fh_) : std::fread(at, 1, n, static_cast<FILE*>(fh_));
      if (got == 0 || got > n) return false;
      at += got;
      n -= got;
    }
    return true;
  }
  void close() {
    // The handle is never kept: two opens of one stream never share a position. A failed
    // close after a complete read loses nothing, so it is not an open failure.
    if (!fh_) return;
    if (host_)
      c_->uc.fileClose(c_, c_->uc.fileUser, fh_);
    else
      std::fclose(static_cast<FILE*>(fh_));
    fh_ = nullptr;
  }

 private:
  Context* c_;
  void* fh_ = nullptr;
  bool host_ = false;
};

kcsStatus read_whole(Context* c, kcsProfileDescriptor* pd, uint8_t** bytes, uint32_t* size) {
  Reader r(c);
  if (pd->kind == kcsProfileLocationPath) {
    if (!std::memchr(pd->location.path, 0, sizeof pd->location.path)) return kcsErrBadParameter;
    if (!(c->host_files ? r.open_host(pd) : r.open_libc(pd->location.path))) return kcsErrProfileNotFound;
  } else {
    if (!c->host_files || !pd->location.ptr) return kcsErrBadParameter;
    if (!r.open_host(pd)) return kcsErrProfileNotFound;
  }
  r.rewind();
  uint8_t head[128];
  if (!r.read(head, sizeof head)) return kcsErrProfileInvalid;
  const uint32_t n = be32(head);
  if (n < kMinProfileSize || n > kMaxProfileSize || be32(head + 36) != kSigAcsp) return kcsErrProfileInvalid;
  uint8_t* block = static_cast<uint8_t*>(ctx_alloc(c, n));
  if (!block) return kcsErrMemory;
  std::memcpy(block, head, sizeof head);
  if (!r.read(block + sizeof head, n - sizeof head)) {
    ctx_free(c, block);
    return kcsErrProfileInvalid;
  }
  r.close();
  *bytes = block;
  *size = n;
  return kcsSuccess;
}

// An abstract XYZ profile whose AToB0 is one 3x3 matrix: Bradford adaptation from `from`
// to `to`. Bradford is linear, so its columns are the images of the unit vectors, and the
// matrix is exact under LittleCMS's internal XYZ scaling.
cmsHPROFILE adaptation_profile(cmsContext lc, const cmsCIEXYZ& from, const cmsCIEXYZ& to) {
  double m[9];
  for (int k = 0; k < 3; ++k) {
    cmsCIEXYZ e = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
    cmsCIEXYZ r;
    if (!cmsAdaptToIlluminant(&r, &from, &to, &e)) return nullptr;
    m[0 * 3 + k] = r.X;
    m[1 * 3 + k] = r.Y;
    m[2 * 3 + k] = r.Z;
  }
  cmsHPROFILE h = cmsCreateProfilePlaceholder(lc);
  if (!h) return nullptr;
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigAbstractClass);
  cmsSetColorSpace(h, cmsSigXYZData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsPipeline* lut = cmsPipelineAlloc(lc, 3, 3);
  cmsStage* st = lut ? cmsStageAllocMatrix(lc, 3, 3, m, nullptr) : nullptr;
  bool ok = st && cmsPipelineInsertStage(lut, cmsAT_END, st);
  if (!ok && st) cmsStageFree(st);
  ok = ok && cmsWriteTag(h, cmsSigAToB0Tag, lut) && cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  if (lut) cmsPipelineFree(lut);
  if (!ok) {
    cmsCloseProfile(h);
    return nullptr;
  }
  return h;
}

// The library's in-built XYZ and Lab images are identity spaces carrying the private
// record; their tables only approximate the identity, so they are matched through exact
// substitutes. The XYZ image's values are relative to the white in its record.
bool build_substitutes(Context* c, ProfileData* d) {
  if (!d->has_private || d->data_space() != d->pcs()) return true;
  if (d->data_space() == cmsSigLabData) {
    d->as_source = cmsCreateLab4ProfileTHR(c->lcms, nullptr);
    d->as_dest = d->as_source;
    return d->as_source != nullptr;
  }
  if (d->data_space() != cmsSigXYZData) return true;
  const cmsCIEXYZ w = {static_cast<int32_t>(d->priv[61]) / 65536.0, static_cast<int32_t>(d->priv[62]) / 65536.0,
                       static_cast<int32_t>(d->priv[63]) / 65536.0};
  const cmsCIEXYZ* d50 = cmsD50_XYZ();
  if (!(w.Y > 0) || !std::isfinite(w.X) || !std::isfinite(w.Z)) return true;
  d->record_white = w;
  if (std::fabs(w.X - d50->X) < 1e-4 && std::fabs(w.Y - d50->Y) < 1e-4 && std::fabs(w.Z - d50->Z) < 1e-4) {
    d->as_source = cmsCreateXYZProfileTHR(c->lcms);
    d->as_dest = d->as_source;
    return d->as_source != nullptr;
  }
  d->as_source = adaptation_profile(c->lcms, w, *d50);
  d->as_dest = adaptation_profile(c->lcms, *d50, w);
  if (d->as_source && d->as_dest) return true;
  if (d->as_source) cmsCloseProfile(d->as_source);
  if (d->as_dest) cmsCloseProfile(d->as_dest);
  d->as_source = d->as_dest = nullptr;
  return false;
}

}  // namespace

kcsStatus open_profile_data(Context* c, const kcsProfileDescriptor* cpd, ProfileData** out) {
  if (!cpd) return kcsErrBadParameter;
  kcsProfileDescriptor* pd = const_cast<kcsProfileDescriptor*>(cpd);
  const uint8_t* bytes = nullptr;
  uint8_t* owned = nullptr;
  uint32_t size = 0;
  if (pd->kind == kcsProfileLocationMemory) {
    // Memory is opened directly and bounded by the size the library passes; the header's
    // own size is profile data, never a bound.
    bytes = static_cast<const uint8_t*>(pd->location.ptr);
    if (!bytes || pd->memSize == 0) return kcsErrBadParameter;
    if (pd->memSize < 128) return kcsErrProfileInvalid;
    size = be32(bytes);
    if (size < kMinProfileSize || size > kMaxProfileSize || size > pd->memSize || be32(bytes + 36) != kSigAcsp)
      return kcsErrProfileInvalid;
  } else if (pd->kind == kcsProfileLocationPath || pd->kind == kcsProfileLocationStream) {
    const kcsStatus s = read_whole(c, pd, &owned, &size);
    if (s != kcsSuccess) return s;
    bytes = owned;
  } else {
    return kcsErrBadParameter;
  }

  ProfileData* d = ctx_new<ProfileData>(c);
  if (!d) {
    ctx_free(c, owned);
    return kcsErrMemory;
  }
  d->ctx = c;
  std::memcpy(d->header, bytes, sizeof d->header);
  // LittleCMS copies the block when it opens memory for reading.
  d->h = cmsOpenProfileFromMemTHR(c->lcms, bytes, size);
  ctx_free(c, owned);
  if (!d->h || alloc_refused()) {
    profile_data_release(d);
    return alloc_refused() ? kcsErrMemory : kcsErrProfileInvalid;
  }
  uint8_t rec[256];
  const auto priv_sig = static_cast<cmsTagSignature>(KCS_PRIVATE_INFO_TAG);
  if (cmsIsTag(d->h, priv_sig) && cmsReadRawTag(d->h, priv_sig, nullptr, 0) == sizeof rec &&
      cmsReadRawTag(d->h, priv_sig, rec, sizeof rec) == sizeof rec && be32(rec) == KCS_PRIVATE_INFO_TAG) {
    d->has_private = true;
    for (int i = 0; i < 64; ++i) d->priv[i] = be32(rec + 4 * i);
  }
  const auto ncl2 = static_cast<cmsTagSignature>(kSigNcl2);
  if (cmsIsTag(d->h, ncl2) &&
      cmsReadRawTag(d->h, ncl2, d->named_header, sizeof d->named_header) == sizeof d->named_header &&
      be32(d->named_header) == kSigNcl2)
    d->has_named_header = true;
  const bool built = build_substitutes(c, d);
  if (!built || alloc_refused()) {
    profile_data_release(d);
    return alloc_refused() ? kcsErrMemory : kcsErrInternal;
  }
  *out = d;
  return kcsSuccess;
}

}  // namespace kv

using namespace kv;

namespace {

#define KV_PROFILE(var, handle)                   \
  Profile* var = find_profile(c, (handle), &st_); \
  if (!var) return st_

// Root names and whole names: at most 31 characters, surrounding white space ignored.
void trimmed_name(const kcsColorName* n, char out[32]) {
  size_t len = 0;
  while (len < 31 && n->name[len]) ++len;
  size_t b = 0;
  while (b < len && std::isspace(static_cast<unsigned char>(n->name[b]))) ++b;
  while (len > b && std::isspace(static_cast<unsigned char>(n->name[len - 1]))) --len;
  std::memcpy(out, n->name + b, len - b);
  out[len - b] = 0;
}

// Appends s to out with white-space runs collapsed to one space; parts are joined by one space.
void append_normalised(std::string_view s, char* out, size_t cap, size_t* len) {
  bool pending_space = *len > 0;
  bool any = false;
  for (unsigned char ch : s) {
    if (std::isspace(ch)) {
      if (any) pending_space = true;
      continue;
    }
    if (pending_space && *len + 1 < cap) out[(*len)++] = ' ';
    pending_space = false;
    any = true;
    if (*len + 1 < cap) out[(*len)++] = static_cast<char>(ch);
  }
  out[*len] = 0;
}

kcsStatus named_lookup(Context* c, void* h, kcsColorName* names, uint16_t* pcs, size_t pcs_stride, uint16_t* dev,
                       size_t dev_stride, size_t dev_cap, uint32_t count) {
  kcsStatus st_ = kcsSuccess;
  Profile* p = find_profile(c, h, &st_);
  if (!p) return st_;
  if (count == 0) return kcsSuccess;
  if (!names || !pcs || !dev) return kcsErrBadParameter;
  ProfileData* d = p->data;
  if (!d->has_named_header) return kcsErrNotPresent;
  cmsNAMEDCOLORLIST* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(d->h, cmsSigNamedColor2Tag));
  if (alloc_refused()) return kcsErrMemory;
  if (!list) return kcsErrNotPresent;
  const uint32_t n_dev = be32(d->named_header + 16);
  if (n_dev > dev_cap) return kcsErrBadFormat;
  const cmsUInt32Number n_colors = cmsNamedColorCount(list);
  for (uint32_t k = 0; k < count; ++k) {
    char query[32];
    trimmed_name(&names[k], query);
    char qnorm[64];
    size_t qlen = 0;
    qnorm[0] = 0;
    append_normalised(query, qnorm, sizeof qnorm, &qlen);
    bool found = false;
    cmsUInt16Number pv[3], dv[cmsMAXCHANNELS];
    // Exact root first, over the whole list; then prefix + root + suffix.
    for (int pass = 0; pass < 2 && !found; ++pass) {
      for (cmsUInt32Number i = 0; i < n_colors && !found; ++i) {
        char root[256], prefix[33], suffix[33];
        if (!cmsNamedColorInfo(list, i, root, prefix, suffix, pv, dv)) continue;
        if (pass == 0) {
          found = std::strcmp(root, query) == 0;
        } else {
          char full[400];
          size_t flen = 0;
          full[0] = 0;
          append_normalised(prefix, full, sizeof full, &flen);
          append_normalised(root, full, sizeof full, &flen);
          append_normalised(suffix, full, sizeof full, &flen);
          found = qlen > 0 && std::strcmp(full, qnorm) == 0;
        }
      }
    }
    if (!found) return kcsErrColorNotFound;
    for (int i = 0; i < 3; ++i) pcs[k * pcs_stride + i] = pv[i];
    for (uint32_t i = 0; i < n_dev; ++i) dev[k * dev_stride + i] = dv[i];
  }
  return kcsSuccess;
}

bool tag_readable(cmsHPROFILE h, cmsTagSignature sig) { return !cmsIsTag(h, sig) || cmsReadTag(h, sig) != nullptr; }

// Invalid profiles answer 1101, never one of the engine-failure statuses.
kcsStatus validate(const ProfileData* d) {
  // Checked on the header's own bytes before LittleCMS is asked anything about the profile.
  if (!d->signatures_defined()) return kcsErrProfileInvalid;
  cmsHPROFILE hp = d->h;
  static const cmsTagSignature kTables[] = {
      cmsSigAToB0Tag,    cmsSigAToB1Tag,       cmsSigAToB2Tag,         cmsSigBToA0Tag,           cmsSigBToA1Tag,
      cmsSigBToA2Tag,    cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag,    cmsSigRedTRCTag,
      cmsSigGreenTRCTag, cmsSigBlueTRCTag,     cmsSigGrayTRCTag,       cmsSigMediaWhitePointTag, cmsSigNamedColor2Tag};
  // A named-colour profile is used for its list only (some carry unreadable tables).
  if (d->device_class() == cmsSigNamedColorClass)
    return cmsReadTag(hp, cmsSigNamedColor2Tag) ? kcsSuccess : kcsErrProfileInvalid;
  for (cmsTagSignature t : kTables)
    if (!tag_readable(hp, t)) return kcsErrProfileInvalid;
  if (d->is_identity()) return kcsSuccess;
  switch (d->device_class()) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      for (cmsUInt32Number i = 0; i < 4; ++i)
        if (cmsIsIntentSupported(hp, i, LCMS_USED_AS_INPUT) || cmsIsIntentSupported(hp, i, LCMS_USED_AS_OUTPUT))
          return kcsSuccess;
      return kcsErrProfileInvalid;
    case cmsSigAbstractClass:
    case cmsSigLinkClass:
      return cmsIsTag(hp, cmsSigAToB0Tag) ? kcsSuccess : kcsErrProfileInvalid;
    default:
      return kcsErrProfileInvalid;
  }
}

}  // namespace

KV_EXPORT kcsStatus KCS_OpenProfile(kcsEngineCtx ctx, kcsProfileDescriptor* pd, void** h_out, unsigned int mode) {
  KV_CONTEXT(ctx);
  if (!pd || !h_out || mode != 1) return kcsErrBadParameter;
  ProfileData* d = nullptr;
  const kcsStatus s = open_profile_data(c, pd, &d);
  if (s != kcsSuccess) return s;
  Profile* p = ctx_new<Profile>(c);
  if (!p) {
    profile_data_release(d);
    return kcsErrMemory;
  }
  p->ctx = c;
  p->data = d;
  {
    std::lock_guard<std::shared_mutex> lock(c->mu);
    c->profiles.insert_after(&p->node);
  }
  *h_out = p;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_CloseProfile(kcsEngineCtx ctx, void* h) {
  KV_CONTEXT(ctx);
  Profile* p = nullptr;
  {
    // Found and unlisted under one lock, so two closes of one handle close it once.
    std::lock_guard<std::shared_mutex> lock(c->mu);
    for (Node* n = c->profiles.next; n != &c->profiles; n = n->next) {
      Profile* q = static_cast<Profile*>(n->owner);
      if (q == h && q->magic == kMagicProfile) {
        p = q;
        n->unlink();
        break;
      }
    }
  }
  if (!p) return kcsErrBadParameter;
  p->magic = kMagicDead;
  profile_data_release(p->data);
  ctx_delete(c, p);
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_GetProfileInfo(kcsEngineCtx ctx, void* h, kcsProfileInfo* out) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (!out) return kcsErrBadParameter;
  const uint8_t* b = p->data->header;
  kcsProfileInfo r;
  std::memset(&r, 0, sizeof r);
  r.size = be32(b + 0);
  r.cmmType = be32(b + 4);
  r.version = be32(b + 8);
  r.deviceClass = be32(b + 12);
  r.dataColorSpace = be32(b + 16);
  r.pcs = be32(b + 20);
  for (int i = 0; i < 6; ++i) r.date[i] = be16(b + 24 + 2 * i);
  r.magic = be32(b + 36);
  r.platform = be32(b + 40);
  r.flags = be32(b + 44);
  r.manufacturer = be32(b + 48);
  r.model = be32(b + 52);
  r.attributes = static_cast<uint64_t>(be32(b + 56)) << 32 | be32(b + 60);
  r.renderingIntent = be32(b + 64);
  for (int i = 0; i < 3; ++i) r.illuminant[i] = static_cast<int32_t>(be32(b + 68 + 4 * i));
  r.creator = be32(b + 80);
  std::memcpy(r.profileID, b + 84, 16);
  std::memcpy(r.reserved, b + 100, 28);
  *out = r;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_ValidateProfile(kcsEngineCtx ctx, void* h) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  const kcsStatus s = validate(p->data);
  // A refused allocation while reading the tags is the engine's failure, not the profile's.
  return watch_.refused() ? kcsErrMemory : s;
}

KV_EXPORT kcsStatus KCS_GetProfileTag(kcsEngineCtx ctx, void* h, void* buf, unsigned int sig, unsigned int* size) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (!size) return kcsErrBadParameter;
  const auto tag = static_cast<cmsTagSignature>(sig);
  cmsHPROFILE hp = p->data->h;
  const cmsUInt32Number n = cmsIsTag(hp, tag) ? cmsReadRawTag(hp, tag, nullptr, 0) : 0;
  if (watch_.refused()) return kcsErrMemory;
  if (n == 0) return kcsErrNotPresent;
  if (!buf) {
    *size = n;
    return kcsSuccess;
  }
  const cmsUInt32Number want = *size < n ? *size : n;
  uint8_t* out = static_cast<uint8_t*>(buf);
  if (want > 0 && cmsReadRawTag(hp, tag, out, want) != want)
    return watch_.refused() ? kcsErrMemory : kcsErrProfileInvalid;
  if (watch_.refused()) return kcsErrMemory;
  // XYZ numbers are handed out in host order; every other tag type stays as stored.
  if (want >= 8 && be32(out) == kSigXYZType) {
    for (cmsUInt32Number at = 8; at + 4 <= want; at += 4) {
      const uint32_t v = be32(out + at);
      std::memcpy(out + at, &v, 4);
    }
  }
  *size = n;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_GetPrivateInfo(kcsEngineCtx ctx, void* h, unsigned int* buf, unsigned int* size) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (!size) return kcsErrBadParameter;
  if (!p->private_override && !p->data->has_private) return kcsErrNotPresent;
  if (!buf || *size < KCS_PRIVATE_INFO_SIZE) {
    *size = KCS_PRIVATE_INFO_SIZE;
    return kcsErrBadParameter;
  }
  std::memcpy(buf, p->private_override ? p->private_rec : p->data->priv, KCS_PRIVATE_INFO_SIZE);
  *size = KCS_PRIVATE_INFO_SIZE;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_SetPrivateInfo(kcsEngineCtx ctx, void* h, unsigned int* rec, unsigned int size) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (!rec || size != KCS_PRIVATE_INFO_SIZE) return kcsErrBadParameter;
  std::memcpy(p->private_rec, rec, KCS_PRIVATE_INFO_SIZE);
  p->private_override = true;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_GetNamedProfileInfo(kcsEngineCtx ctx, void* h, kcsNamedProfileInfo* out) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (!out) return kcsErrBadParameter;
  const ProfileData* d = p->data;
  if (!d->has_named_header) {
    const auto ncl2 = static_cast<cmsTagSignature>(kSigNcl2);
    return cmsIsTag(d->h, ncl2) ? kcsErrProfileInvalid : kcsErrNotPresent;
  }
  kcsNamedProfileInfo r;
  r.vendorFlag = be32(d->named_header + 8);
  r.colorCount = be32(d->named_header + 12);
  r.deviceCoordCount = be32(d->named_header + 16);
  std::memcpy(r.prefix, d->named_header + 20, 32);
  std::memcpy(r.suffix, d->named_header + 52, 32);
  *out = r;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_GetNamedColorValue(kcsEngineCtx ctx, void* h, kcsColorName* names, kcsColor16* pcs,
                                           kcsColor16* dev, unsigned int count) {
  KV_CONTEXT(ctx);
  return named_lookup(c, h, names, pcs ? pcs->ch : nullptr, KCS_COLOR16_CHANNELS, dev ? dev->ch : nullptr,
                      KCS_COLOR16_CHANNELS, KCS_COLOR16_CHANNELS, count);
}

KV_EXPORT kcsStatus KCS_GetNamedColorValueExt(kcsEngineCtx ctx, void* h, kcsColorName* names, kcsExColor16* pcs,
                                              kcsExColor16* dev, unsigned int count) {
  KV_CONTEXT(ctx);
  return named_lookup(c, h, names, pcs ? pcs->ch : nullptr, KCS_EXCOLOR16_CHANNELS, dev ? dev->ch : nullptr,
                      KCS_EXCOLOR16_CHANNELS, KCS_EXCOLOR16_CHANNELS, count);
}

// Requests recorded on the profile without an effect on matching (see engine/README.md).

KV_EXPORT kcsStatus KCS_ActivatePartialAdaptedViewingConditions(kcsEngineCtx ctx, void* src, void* dst, unsigned int,
                                                                float*, float*) {
  KV_CONTEXT(ctx);
  KV_PROFILE(s, src);
  KV_PROFILE(d, dst);
  (void)d;
  s->partial_adaptation = true;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_SetPrivateIlluminantInfoWithColorTemp(kcsEngineCtx ctx, void* h, unsigned int temperature,
                                                              float luminance, kcsLampGroup lamp, int) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (lamp < 0 || lamp > 2 || !std::isfinite(luminance)) return kcsErrBadParameter;
  p->illuminant_set = true;
  p->illuminant_by_temperature = true;
  p->temperature = temperature;
  p->luminance = luminance;
  p->lamp_group = lamp;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_SetPrivateIlluminantInfo(kcsEngineCtx ctx, void* h, kcsXYZfColor white, kcsLampGroup lamp,
                                                 int) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  if (lamp < 0 || lamp > 2 || !std::isfinite(white.X) || !std::isfinite(white.Y) || !std::isfinite(white.Z))
    return kcsErrBadParameter;
  p->illuminant_set = true;
  p->illuminant_by_temperature = false;
  p->illuminant_xyz[0] = white.X;
  p->illuminant_xyz[1] = white.Y;
  p->illuminant_xyz[2] = white.Z;
  p->lamp_group = lamp;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_ActivatePredictedMeasurements(kcsEngineCtx ctx, void* h) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  p->predicted_measurements = true;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_AdjustBlackPoint(kcsEngineCtx ctx, void* src, void* dst) {
  KV_CONTEXT(ctx);
  KV_PROFILE(s, src);
  KV_PROFILE(d, dst);
  (void)s;
  (void)d;
  // Black point compensation follows the transform hints; no separate adjustment applies.
  return kcsErrNotPresent;
}

KV_EXPORT kcsStatus KCS_OverridePlugIns(kcsEngineCtx ctx, void* h, char* dmp, char* gmmp0, char* gmmp1, char* gmmp2,
                                        char* gmmp3) {
  KV_CONTEXT(ctx);
  KV_PROFILE(p, h);
  const char* names[5] = {dmp, gmmp0, gmmp1, gmmp2, gmmp3};
  for (int i = 0; i < 5; ++i) {
    p->plugins[i][0] = 0;
    if (names[i]) {
      size_t n = 0;
      while (n < sizeof p->plugins[i] - 1 && names[i][n]) ++n;
      std::memcpy(p->plugins[i], names[i], n);
      p->plugins[i][n] = 0;
    }
  }
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_CreateGamutCheckingXform(kcsEngineCtx ctx, kcsProfileDescriptor*, kcsProfileDescriptor*,
                                                 unsigned char**, kcsProgressProcPtr, unsigned int, unsigned int,
                                                 unsigned short) {
  KV_CONTEXT(ctx);
  return kcsErrNotPresent;
}

KV_EXPORT kcsStatus KCS_CheckColors(kcsEngineCtx ctx, unsigned char*, kcsColor16*, unsigned char*, unsigned int) {
  KV_CONTEXT(ctx);
  return kcsErrNotPresent;
}

KV_EXPORT kcsStatus KCS_GetXformInfo(kcsEngineCtx ctx, unsigned char*, kcsXformInfo*) {
  KV_CONTEXT(ctx);
  return kcsErrNotPresent;
}
