// Engine transforms: chains, hints, the packed transform of each depth pair, colour
// matching and device link profiles.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine.h"

namespace kv {
namespace {

// Hint bits (see engine/README.md).
constexpr uint32_t kHintPreferAccuracy = 0x0010;
constexpr uint32_t kHintBlackPointCompensation = 0x0400;
constexpr uint32_t kHintPreferSpeed = 0x0800;
constexpr uint32_t kHintPureBlackKOnly = 0x1000;
constexpr uint32_t kHintPureBlackKPlane = 0x2000;

constexpr int kMaxChain = 16;

// Rendering value 1..8 to a LittleCMS intent; 5..8 are 1..4 with the illuminant applied,
// which this engine records but does not apply.
bool rendering_intent(uint32_t rendering, cmsUInt32Number* intent) {
  static const cmsUInt32Number kIntents[4] = {INTENT_PERCEPTUAL, INTENT_ABSOLUTE_COLORIMETRIC,
                                              INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION};
  if (rendering < 1 || rendering > 8) return false;
  *intent = kIntents[(rendering - 1) % 4];
  return true;
}

struct Plan {
  int n = 0;
  ProfileData* data[kMaxChain] = {};
  cmsHPROFILE chain[kMaxChain] = {};
  cmsUInt32Number intents[kMaxChain] = {};
  cmsBool bpc[kMaxChain] = {};
  cmsFloat64Number adaptation[kMaxChain] = {};
  cmsUInt32Number flags = 0;
  cmsUInt32Number fmt_in = 0, fmt_out = 0;
};

bool is_pcs_space(cmsColorSpaceSignature s) { return s == cmsSigXYZData || s == cmsSigLabData; }

// A value at 1.15 fixed point (1.0 = 0x8000), rounded and limited to the 16-bit codes.
uint16_t half_scale_code(double v) {
  const double c = std::round(v * 32768.0);
  return c <= 0 ? 0 : c >= 65535 ? 65535 : static_cast<uint16_t>(c);
}

// Completes a plan whose profiles are in place: intents, black point compensation,
// precalculation flags and the 16-bit formats. `proof` marks the [src, sim, sim, dst] chain.
kcsStatus finish_plan(Context* c, Plan* p, cmsUInt32Number intent, uint32_t hints, bool proof) {
  // Checked on the headers' own bytes first: no header signature that the ICC does not
  // define is ever read back from LittleCMS as an enum.
  for (int i = 0; i < p->n; ++i)
    if (!p->data[i]->signatures_defined() || p->data[i]->device_class() == cmsSigNamedColorClass)
      return kcsErrNoTransform;
  // Black point compensation follows the hint on every chain, through the identity spaces too:
  // their black is zero (LittleCMS detects none on an abstract or XYZ identity), so an XYZ, Lab,
  // analytical or CIE LUT source is compensated from that zero black to the destination's, as
  // LittleCMS does with its own Lab and XYZ profiles.  The library's analytical stages adapt to
  // the identity side's zero black and compensate nothing towards the printer.
  const bool bpc = (hints & kHintBlackPointCompensation) != 0;
  cmsUInt32Number use_intent = intent;
  const cmsColorSpaceSignature first = cmsGetColorSpace(p->chain[0]);
  const cmsHPROFILE lastp = p->chain[p->n - 1];
  const cmsProfileClassSignature last_class = cmsGetDeviceClass(lastp);
  const bool last_is_link = last_class == cmsSigLinkClass || last_class == cmsSigAbstractClass;
  const cmsColorSpaceSignature last = last_is_link ? cmsGetPCS(lastp) : cmsGetColorSpace(lastp);
  if (!proof && p->n == 2 && first == cmsSigCmykData && last == cmsSigCmykData &&
      cmsGetDeviceClass(p->chain[0]) != cmsSigLinkClass && !last_is_link && intent != INTENT_ABSOLUTE_COLORIMETRIC &&
      (hints & (kHintPureBlackKOnly | kHintPureBlackKPlane))) {
    const cmsUInt32Number base =
        (hints & kHintPureBlackKOnly) ? INTENT_PRESERVE_K_ONLY_PERCEPTUAL : INTENT_PRESERVE_K_PLANE_PERCEPTUAL;
    use_intent = base + (intent == INTENT_PERCEPTUAL ? 0 : intent == INTENT_RELATIVE_COLORIMETRIC ? 1 : 2);
  }
  const cmsFloat64Number adapt = cmsSetAdaptationStateTHR(c->lcms, -1);
  // The proof chain is LittleCMS's own: the reproduction leg is relative colorimetric
  // without black point compensation.
  for (int i = 0; i < p->n; ++i) {
    p->intents[i] = proof && i >= 2 ? INTENT_RELATIVE_COLORIMETRIC : use_intent;
    p->bpc[i] = bpc && !(proof && i >= 2);
    p->adaptation[i] = adapt;
  }
  p->flags = proof ? cmsFLAGS_SOFTPROOFING : 0;
  if (bpc) p->flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (hints & kHintPreferSpeed)
    p->flags |= cmsFLAGS_LOWRESPRECALC;
  else if (hints & kHintPreferAccuracy)
    p->flags |= cmsFLAGS_HIGHRESPRECALC;
  // LittleCMS's optimisation of chains fed with XYZ or Lab loses far too much precision
  // (measured in tests/engine); those chains run unoptimised.
  if (is_pcs_space(first)) p->flags |= cmsFLAGS_NOOPTIMIZE;
  p->fmt_in = cmsFormatterForColorspaceOfProfile(p->chain[0], 2, FALSE);
  p->fmt_out =
      last_is_link ? cmsFormatterForPCSOfProfile(lastp, 2, FALSE) : cmsFormatterForColorspaceOfProfile(lastp, 2, FALSE);
  if (p->fmt_in == 0 || p->fmt_out == 0) return kcsErrNoTransform;
  return kcsSuccess;
}

cmsHTRANSFORM build(Context* c, const cmsHPROFILE* chain, int n, const cmsBool* bpc, const cmsUInt32Number* intents,
                    const cmsFloat64Number* adaptation, cmsUInt32Number flags, cmsUInt32Number in,
                    cmsUInt32Number out) {
  return cmsCreateExtendedTransform(c->lcms, static_cast<cmsUInt32Number>(n), const_cast<cmsHPROFILE*>(chain),
                                    const_cast<cmsBool*>(bpc), const_cast<cmsUInt32Number*>(intents),
                                    const_cast<cmsFloat64Number*>(adaptation), nullptr, 0, in, out, flags);
}

cmsHTRANSFORM build_plan(Context* c, const Plan& p, cmsUInt32Number flags, cmsUInt32Number in, cmsUInt32Number out) {
  return build(c, p.chain, p.n, p.bpc, p.intents, p.adaptation, flags, in, out);
}

Xform* lookup_xform_unlocked(Context* c, void* x) {
  for (Node* n = c->xforms.next; n != &c->xforms; n = n->next) {
    Xform* t = static_cast<Xform*>(n->owner);
    if (t == x && t->magic == kMagicXform) return t;
  }
  return nullptr;
}

}  // namespace

kcsStatus create_xform(Context* c, ProfileData* src, ProfileData* dst, ProfileData* sim, uint32_t hints,
                       uint16_t rendering, Xform** out) {
  cmsUInt32Number intent;
  if (!rendering_intent(rendering, &intent)) return kcsErrBadParameter;
  Plan p;
  bool proof = false;
  if (src->device_class() == cmsSigLinkClass) {
    // A device link stands alone; a link followed by a destination does not chain.
    p.data[p.n] = src;
    p.chain[p.n++] = src->h;
    if (dst) {
      p.data[p.n] = dst;
      p.chain[p.n++] = dst->for_dest();
    }
  } else {
    if (!dst) return kcsErrBadParameter;
    p.data[p.n] = src;
    p.chain[p.n++] = src->for_source();
    if (sim) {
      // Proof chain: rendered into the simulated device, then reproduced colorimetrically.
      p.data[p.n] = sim;
      p.chain[p.n++] = sim->for_dest();
      p.data[p.n] = sim;
      p.chain[p.n++] = sim->for_source();
      proof = true;
    }
    p.data[p.n] = dst;
    p.chain[p.n++] = dst->for_dest();
  }
  kcsStatus s = finish_plan(c, &p, intent, hints, proof);
  if (s != kcsSuccess) return s;
  Xform* x = ctx_new<Xform>(c);
  if (!x) return kcsErrMemory;
  x->ctx = c;
  x->n_profiles = p.n;
  for (int i = 0; i < p.n; ++i) {
    x->data[i] = profile_data_retain(p.data[i]);
    x->chain[i] = p.chain[i];
    x->intents[i] = p.intents[i];
    x->bpc[i] = p.bpc[i];
    x->adaptation[i] = p.adaptation[i];
  }
  x->flags = p.flags;
  x->fmt_in16 = p.fmt_in;
  x->fmt_out16 = p.fmt_out;
  x->n_in = static_cast<int>(T_CHANNELS(p.fmt_in));
  x->n_out = static_cast<int>(T_CHANNELS(p.fmt_out));
  x->cs_in = static_cast<int>(T_COLORSPACE(p.fmt_in));
  x->cs_out = static_cast<int>(T_COLORSPACE(p.fmt_out));
  x->hints = hints;
  x->rendering = rendering;
  if (x->cs_in == PT_XYZ) {
    // An XYZ image's values are relative to its record's white; an ordinary XYZ source is
    // fed in PCS terms, whose white is D50.
    const cmsCIEXYZ& w = p.chain[0] == src->as_source ? src->record_white : *cmsD50_XYZ();
    x->snap_white = true;
    x->white16[0] = half_scale_code(w.X);
    x->white16[1] = half_scale_code(w.Y);
    x->white16[2] = half_scale_code(w.Z);
  }
  // Creation links the chain without optimising it: that is where any failure of the chain
  // shows, for a fraction of a full build. The optimised transform of a depth pair is built
  // when that pair is first used (a full build resamples the whole chain, and which depths a
  // caller will use is unknown here). A chain that runs unoptimised anyway keeps this build
  // as its 16-bit transform; any other link is only a check, made without black point
  // compensation, whose black point detection never fails a chain and would be done again by
  // the full build.
  const bool kept = (p.flags & cmsFLAGS_NOOPTIMIZE) != 0;
  const cmsUInt32Number link_flags =
      kept ? p.flags : (p.flags | cmsFLAGS_NOOPTIMIZE) & ~cmsFLAGS_BLACKPOINTCOMPENSATION;
  const cmsBool no_bpc[kMaxChain] = {};
  cmsHTRANSFORM linked =
      build(c, p.chain, p.n, kept ? p.bpc : no_bpc, p.intents, p.adaptation, link_flags, p.fmt_in, p.fmt_out);
  if (!linked || alloc_refused() || x->n_in > KCS_EXCOLOR16_CHANNELS || x->n_out > KCS_EXCOLOR16_CHANNELS) {
    if (linked) cmsDeleteTransform(linked);
    destroy_xform(x);
    return alloc_refused() ? kcsErrMemory : kcsErrNoTransform;
  }
  if (kept)
    x->packed[1][1].store(linked, std::memory_order_release);
  else
    cmsDeleteTransform(linked);
  *out = x;
  return kcsSuccess;
}

void destroy_xform(Xform* x) {
  Context* c = x->ctx;
  x->magic = kMagicDead;
  for (auto& row : x->packed)
    for (auto& t : row)
      if (cmsHTRANSFORM h = t.load(std::memory_order_acquire)) cmsDeleteTransform(h);
  for (int i = 0; i < x->n_profiles; ++i) profile_data_release(x->data[i]);
  ctx_delete(c, x);
}

cmsHTRANSFORM packed_xform(Xform* x, bool in16, bool out16, kcsStatus* status) {
  std::atomic<cmsHTRANSFORM>& slot = x->packed[in16][out16];
  if (cmsHTRANSFORM t = slot.load(std::memory_order_acquire)) return t;
  std::lock_guard<std::mutex> lock(x->format_mu);
  if (cmsHTRANSFORM t = slot.load(std::memory_order_acquire)) return t;
  const cmsUInt32Number in = (x->fmt_in16 & ~BYTES_SH(7)) | BYTES_SH(in16 ? 2 : 1);
  const cmsUInt32Number out = (x->fmt_out16 & ~BYTES_SH(7)) | BYTES_SH(out16 ? 2 : 1);
  const GridRequest request(x->intents[x->n_profiles - 1], in, out);
  cmsHTRANSFORM t = build(x->ctx, x->chain, x->n_profiles, x->bpc, x->intents, x->adaptation, x->flags, in, out);
  if (!t || alloc_refused()) {
    if (t) cmsDeleteTransform(t);
    *status = alloc_refused() ? kcsErrMemory : kcsErrNoTransform;
    return nullptr;
  }
  slot.store(t, std::memory_order_release);
  return t;
}

}  // namespace kv

using namespace kv;

namespace {

kcsStatus publish(Context* c, Xform* x, unsigned char** out) {
  {
    std::lock_guard<std::shared_mutex> lock(c->mu);
    c->xforms.insert_after(&x->node);
  }
  *out = reinterpret_cast<unsigned char*>(x);
  return kcsSuccess;
}

kcsStatus match_colors(Context* c, unsigned char* xh, const uint16_t* in, uint16_t* out, size_t stride,
                       uint32_t count) {
  kcsStatus st_ = kcsSuccess;
  Xform* x = find_xform(c, xh, &st_);
  if (!x) return st_;
  if (count == 0) return kcsSuccess;
  if (!in || !out) return kcsErrBadParameter;
  if (static_cast<size_t>(x->n_in) > stride || static_cast<size_t>(x->n_out) > stride) return kcsErrBadFormat;
  // Packed a chunk at a time; the whole chunk is read before any of it is written, so the
  // records may be the same.
  kcsStatus s = kcsSuccess;
  cmsHTRANSFORM t = packed_xform(x, true, true, &s);
  if (!t) return s;
  constexpr uint32_t kChunk = 64;
  uint16_t a[kChunk * KCS_EXCOLOR16_CHANNELS], b[kChunk * KCS_EXCOLOR16_CHANNELS];
  for (uint32_t done = 0; done < count;) {
    const uint32_t k = count - done < kChunk ? count - done : kChunk;
    for (uint32_t i = 0; i < k; ++i) std::memcpy(a + i * x->n_in, in + (done + i) * stride, sizeof(uint16_t) * x->n_in);
    if (x->snap_white) snap_source_white(x, a, k);
    cmsDoTransform(t, a, b, k);
    for (uint32_t i = 0; i < k; ++i)
      std::memcpy(out + (done + i) * stride, b + i * x->n_out, sizeof(uint16_t) * x->n_out);
    done += k;
  }
  return kcsSuccess;
}

kcsStatus write_bytes(Context* c, kcsProfileDescriptor* out, const void* data, size_t n) {
  if (out->kind == kcsProfileLocationPath && !std::memchr(out->location.path, 0, sizeof out->location.path))
    return kcsErrBadParameter;
  if (out->kind == kcsProfileLocationPath && !c->host_files) {
    FILE* f = std::fopen(out->location.path, "wb");
    if (!f) return kcsErrIO;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok ? kcsSuccess : kcsErrIO;
  }
  if ((out->kind != kcsProfileLocationPath && out->kind != kcsProfileLocationStream) || !c->host_files)
    return kcsErrBadParameter;
  void* fh = c->uc.fileOpen(c, c->uc.fileUser, out, "wb");
  if (!fh) return kcsErrIO;
  const bool ok = c->uc.fileWrite(c, c->uc.fileUser, data, 1, n, fh) == n;
  const int closed = c->uc.fileClose(c, c->uc.fileUser, fh);
  return ok && closed == 0 ? kcsSuccess : kcsErrIO;
}

// ---- A link's profile sequence ('pseq') -----------------------------------------------------
//
// Written by the engine itself: LittleCMS 2.14 pads every text description inside a version 2
// 'pseq' to four bytes, which no reader skips (LittleCMS's own reader included). Each element is
// the profile's manufacturer, model and attributes (header bytes 48 to 63, as they stand), its
// technology, and its device manufacturer and model descriptions ('dmnd', 'dmdd'; empty when the
// profile has none) as textDescriptionType with ASCII only, one after the other.

constexpr size_t kSeqTextMax = 255;        // characters of a description that the sequence keeps
constexpr uint32_t kSigDesc = 0x64657363;  // 'desc'
constexpr uint32_t kSigSig = 0x73696720;   // 'sig '
// After the ASCII text: Unicode language and count, ScriptCode code, count and its 67 bytes.
constexpr size_t kDescTail = 4 + 4 + 2 + 1 + 67;

struct SeqText {
  char text[kSeqTextMax + 1] = {};
  size_t n = 0;
};

void seq_text(cmsHPROFILE h, cmsTagSignature sig, SeqText* out) {
  const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(h, sig));
  if (mlu) cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, out->text, sizeof out->text);
  out->n = strnlen(out->text, kSeqTextMax);
  out->text[out->n] = 0;
  // The form holds 7-bit ASCII.
  for (size_t i = 0; i < out->n; ++i)
    if (static_cast<unsigned char>(out->text[i]) > 0x7F) out->text[i] = '?';
}

uint8_t* put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}

uint8_t* put_desc(uint8_t* p, const SeqText& t) {
  p = put_be32(p, kSigDesc);
  p = put_be32(p, 0);
  p = put_be32(p, static_cast<uint32_t>(t.n + 1));
  std::memcpy(p, t.text, t.n + 1);
  p += t.n + 1;
  std::memset(p, 0, kDescTail);
  return p + kDescTail;
}

uint32_t technology(cmsHPROFILE h) {
  uint8_t raw[12];
  return cmsReadRawTag(h, cmsSigTechnologyTag, raw, sizeof raw) == sizeof raw && be32(raw) == kSigSig ? be32(raw + 8)
                                                                                                      : 0;
}

// The tag's bytes for the plan's profiles, in a block of the context (the caller frees it).
kcsStatus profile_sequence(Context* c, const Plan& p, uint8_t** out, size_t* size) {
  SeqText mfg[kMaxChain], model[kMaxChain];
  size_t n = 12;
  for (int i = 0; i < p.n; ++i) {
    seq_text(p.data[i]->h, cmsSigDeviceMfgDescTag, &mfg[i]);
    seq_text(p.data[i]->h, cmsSigDeviceModelDescTag, &model[i]);
    n += 20 + 2 * (12 + kDescTail) + mfg[i].n + 1 + model[i].n + 1;
  }
  if (alloc_refused()) return kcsErrMemory;
  auto* b = static_cast<uint8_t*>(ctx_alloc(c, n));
  if (!b) return kcsErrMemory;
  uint8_t* w = put_be32(b, cmsSigProfileSequenceDescType);
  w = put_be32(w, 0);
  w = put_be32(w, static_cast<uint32_t>(p.n));
  for (int i = 0; i < p.n; ++i) {
    std::memcpy(w, p.data[i]->header + 48, 16);  // manufacturer, model, attributes
    w = put_be32(w + 16, technology(p.data[i]->h));
    w = put_desc(w, mfg[i]);
    w = put_desc(w, model[i]);
  }
  *out = b;
  *size = n;
  return kcsSuccess;
}

}  // namespace

KV_EXPORT kcsStatus KCS_CreateColorMatchingXform(kcsEngineCtx ctx, kcsProfileDescriptor* src, kcsProfileDescriptor* dst,
                                                 kcsProfileDescriptor* sim, unsigned char** x_out, kcsProgressProcPtr,
                                                 unsigned int, unsigned int hints, unsigned short rendering) {
  KV_CONTEXT(ctx);
  if (!src || !x_out) return kcsErrBadParameter;
  ProfileData* d[3] = {};
  kcsProfileDescriptor* pds[3] = {src, dst, sim};
  kcsStatus s = kcsSuccess;
  for (int i = 0; i < 3 && s == kcsSuccess; ++i)
    if (pds[i]) s = open_profile_data(c, pds[i], &d[i]);
  Xform* x = nullptr;
  if (s == kcsSuccess) s = create_xform(c, d[0], d[1], d[2], hints, rendering, &x);
  for (ProfileData* p : d) profile_data_release(p);
  return s == kcsSuccess ? publish(c, x, x_out) : s;
}

KV_EXPORT kcsStatus KCS_CreateColorMatchingXformFromProfileHandles(kcsEngineCtx ctx, void* src, void* dst, void* sim,
                                                                   unsigned char** x_out, kcsProgressProcPtr,
                                                                   unsigned int, unsigned int hints,
                                                                   unsigned short rendering) {
  KV_CONTEXT(ctx);
  if (!x_out) return kcsErrBadParameter;
  // The transform holds its own references: the library closes the handles right after.
  ProfileData* d[3] = {};
  void* hs[3] = {src, dst, sim};
  kcsStatus s = kcsSuccess;
  for (int i = 0; i < 3 && s == kcsSuccess; ++i)
    if (hs[i] || i == 0) d[i] = retain_profile_data(c, hs[i], &s);
  Xform* x = nullptr;
  if (s == kcsSuccess) s = create_xform(c, d[0], d[1], d[2], hints, rendering, &x);
  for (ProfileData* p : d) profile_data_release(p);
  return s == kcsSuccess ? publish(c, x, x_out) : s;
}

KV_EXPORT kcsStatus KCS_DisposeXform(kcsEngineCtx ctx, unsigned char* xh) {
  KV_CONTEXT(ctx);
  Xform* x = nullptr;
  {
    std::lock_guard<std::shared_mutex> lock(c->mu);
    x = lookup_xform_unlocked(c, xh);
    if (x) x->node.unlink();
  }
  if (!x) return kcsErrBadParameter;
  destroy_xform(x);
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_EnableCache(kcsEngineCtx ctx, unsigned char* xh, unsigned int mode) {
  KV_CONTEXT(ctx);
  Xform* x = find_xform(c, xh, &st_);
  if (!x) return st_;
  if (mode > 2) return kcsErrBadParameter;
  x->cache_mode = mode;
  x->cache_enabled = true;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_DisableCache(kcsEngineCtx ctx, unsigned char* xh) {
  KV_CONTEXT(ctx);
  Xform* x = find_xform(c, xh, &st_);
  if (!x) return st_;
  x->cache_enabled = false;
  return kcsSuccess;
}

KV_EXPORT kcsStatus KCS_MatchColors(kcsEngineCtx ctx, unsigned char* x, kcsColor16* in, kcsColor16* out,
                                    unsigned int count) {
  KV_CONTEXT(ctx);
  return match_colors(c, x, in ? in->ch : nullptr, out ? out->ch : nullptr, KCS_COLOR16_CHANNELS, count);
}

KV_EXPORT kcsStatus KCS_MatchColorsExt(kcsEngineCtx ctx, unsigned char* x, kcsExColor16* in, kcsExColor16* out,
                                       unsigned int count) {
  KV_CONTEXT(ctx);
  return match_colors(c, x, in ? in->ch : nullptr, out ? out->ch : nullptr, KCS_EXCOLOR16_CHANNELS, count);
}

KV_EXPORT kcsStatus KCS_MatchExColors(kcsEngineCtx ctx, unsigned char* x, kcsColorDataType in_type, kcsExColor16* in,
                                      kcsColorDataType out_type, kcsExColor16* out, unsigned int count) {
  KV_CONTEXT(ctx);
  if (in_type != kcsColorData16 || out_type != kcsColorData16) return kcsErrBadParameter;
  return match_colors(c, x, in ? in->ch : nullptr, out ? out->ch : nullptr, KCS_EXCOLOR16_CHANNELS, count);
}

KV_EXPORT kcsStatus KCS_CreateLinkProfile(kcsEngineCtx ctx, void** handles, unsigned int count, unsigned int rendering,
                                          unsigned int flags, kcsProfileDescriptor* out) {
  KV_CONTEXT(ctx);
  if (!handles || !out || count < 2 || count > kMaxChain) return kcsErrBadParameter;
  cmsUInt32Number intent;
  if (!rendering_intent(rendering, &intent)) return kcsErrBadParameter;
  if (out->kind == kcsProfileLocationMemory) return kcsErrBadParameter;
  Plan p;
  kcsStatus s = kcsSuccess;
  for (unsigned int i = 0; i < count && s == kcsSuccess; ++i) {
    ProfileData* d = retain_profile_data(c, handles[i], &s);
    if (!d) break;
    p.data[p.n++] = d;
    p.chain[i] = i == 0 ? d->for_source() : i + 1 == count ? d->for_dest() : d->h;
  }
  auto release_all = [&p] {
    for (int i = 0; i < p.n; ++i) profile_data_release(p.data[i]);
  };
  if (s == kcsSuccess) s = finish_plan(c, &p, intent, flags, false);
  uint8_t* seq = nullptr;
  size_t seq_size = 0;
  if (s == kcsSuccess) s = profile_sequence(c, p, &seq, &seq_size);
  if (s != kcsSuccess) {
    release_all();
    return s;
  }
  cmsHTRANSFORM t = build_plan(c, p, p.flags, p.fmt_in, p.fmt_out);
  release_all();  // a LittleCMS transform does not need its profiles once built
  // Version 2.4: the form that readers of version 2 profiles take too; its A2B0 holds the
  // same 16-bit grid a version 4 link would, and 2.4 already has the header's profile ID.
  cmsHPROFILE link = t ? cmsTransform2DeviceLink(t, 2.4, 0) : nullptr;
  if (t) cmsDeleteTransform(t);
  if (!link) {
    ctx_free(c, seq);
    return watch_.refused() ? kcsErrMemory : kcsErrNoTransform;
  }
  const bool sequenced =
      cmsWriteRawTag(link, cmsSigProfileSequenceDescTag, seq, static_cast<cmsUInt32Number>(seq_size));
  ctx_free(c, seq);
  cmsUInt32Number n = 0;
  void* bytes = nullptr;
  // The header ID is what the library takes as the link's profile id.
  if (!sequenced || !cmsMD5computeID(link) || !cmsSaveProfileToMem(link, nullptr, &n) || n == 0 || watch_.refused()) {
    s = watch_.refused() ? kcsErrMemory : kcsErrInternal;
  } else if (!(bytes = ctx_alloc(c, n))) {
    s = kcsErrMemory;
  } else if (!cmsSaveProfileToMem(link, bytes, &n) || watch_.refused()) {
    s = watch_.refused() ? kcsErrMemory : kcsErrInternal;
  }
  cmsCloseProfile(link);
  if (s == kcsSuccess) s = write_bytes(c, out, bytes, n);
  ctx_free(c, bytes);
  return s;
}
