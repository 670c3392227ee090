// The transform plug-in on each engine context through which the engine evaluates LittleCMS's
// optimised grid pipelines itself (see grid.h).
//
// LittleCMS offers a new transform to its transform plug-ins before it optimises the pipeline.
// The plug-in runs LittleCMS's own optimiser (the one cmsCreateTransform runs next, with the
// same intent, formats and flags) on a copy of the pipeline; when the result is a colour table
// the engine's kernels evaluate, the transform keeps that optimised copy (so that everything
// LittleCMS does with the transform's pipeline afterwards sees what it would have built) and
// the engine's kernel does the pixels. Otherwise the copy is dropped and LittleCMS goes on as
// it always does, on the original. Before a grid is taken, the kernel that will run it is
// checked against LittleCMS's own evaluation of the optimised pipeline on a few thousand
// samples, and any difference leaves the transform to LittleCMS.
#include "grid.h"

#include <cstring>
#include <mutex>
#include <new>

#include "engine.h"

// LittleCMS's pipeline optimiser: exported by the library and called by cmsCreateTransform on
// every pipeline no transform plug-in took.
extern "C" cmsBool _cmsOptimizePipeline(cmsContext ContextID, cmsPipeline** PtrLut, cmsUInt32Number Intent,
                                        cmsUInt32Number* InputFormat, cmsUInt32Number* OutputFormat,
                                        cmsUInt32Number* dwFlags);

namespace kv {
namespace {

// The kernels of a context that selected none: AVX2 when the processor has it, otherwise the
// baseline ones, decided once per process.
uint32_t process_kernels() {
  static const uint32_t k = [] {
#if defined(KV_GRID_AVX2)
    if (__builtin_cpu_supports("avx2")) return KV_GRID_KERNELS_AVX2;
#endif
    return KV_GRID_KERNELS_SCALAR;
  }();
  return k;
}

// Adds a build offered to the kernels to its context's record (KVGridGetReport).
void record_build(Context* c, const kvGridBuild& b) {
  if (!c) return;
  std::lock_guard<std::mutex> lock(c->grid_mu);
  ++c->grid_report.builds;
  ++c->grid_report.byKernels[b.kernels];
  c->grid_report.last = b;
}

// The request of the build under way on this thread (see GridRequest).
const ThreadSlot g_request;

const GridRequest* current_request() { return static_cast<const GridRequest*>(g_request.get()); }

// Packed interleaved samples of 1 or 2 bytes, in the channel order of the colour space,
// integer codes of a device space (the PCS encodings have formatters of their own).
bool plain_format(cmsUInt32Number f, int lo, int hi) {
  const int n = static_cast<int>(T_CHANNELS(f));
  const int cs = static_cast<int>(T_COLORSPACE(f));
  return n >= lo && n <= hi && (T_BYTES(f) == 1 || T_BYTES(f) == 2) && !T_PLANAR(f) && !T_EXTRA(f) && !T_DOSWAP(f) &&
         !T_SWAPFIRST(f) && !T_ENDIAN16(f) && !T_FLAVOR(f) && !T_FLOAT(f) && !T_OPTIMIZED(f) && !T_PREMUL(f) &&
         cs != PT_Lab && cs != PT_LabV2 && cs != PT_XYZ && cs != PT_YUV && cs != PT_YCbCr;
}

const cmsToneCurve* const* curves_of(cmsStage* st, cmsUInt32Number n) {
  if (!st || cmsStageType(st) != cmsSigCurveSetElemType) return nullptr;
  if (cmsStageInputChannels(st) != n || cmsStageOutputChannels(st) != n) return nullptr;
  const auto* d = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(st));
  return d && d->nCurves == n ? d->TheCurves : nullptr;
}

struct Shape {
  cmsStage* pre = nullptr;
  cmsStage* clut = nullptr;
  cmsStage* post = nullptr;
};

// [curves] table [curves]: the optimised pipelines the kernels evaluate.
bool grid_shape(const cmsPipeline* p, int n_in, int n_out, Shape* s) {
  cmsStage* st = cmsPipelineGetPtrToFirstStage(p);
  if (st && cmsStageType(st) == cmsSigCurveSetElemType) {
    s->pre = st;
    st = cmsStageNext(st);
  }
  if (!st || cmsStageType(st) != cmsSigCLutElemType) return false;
  s->clut = st;
  st = cmsStageNext(st);
  if (st && cmsStageType(st) == cmsSigCurveSetElemType) {
    s->post = st;
    st = cmsStageNext(st);
  }
  if (st) return false;
  if (s->pre && !curves_of(s->pre, static_cast<cmsUInt32Number>(n_in))) return false;
  if (s->post && !curves_of(s->post, static_cast<cmsUInt32Number>(n_out))) return false;
  const auto* d = static_cast<const _cmsStageCLutData*>(cmsStageData(s->clut));
  if (!d || d->HasFloatValues || !d->Tab.T || !d->Params) return false;
  const cmsInterpParams* ip = d->Params;
  if (static_cast<int>(ip->nInputs) != n_in || static_cast<int>(ip->nOutputs) != n_out) return false;
  uint64_t nodes = 1;
  for (int a = 0; a < n_in; ++a) {
    if (ip->nSamples[a] < 2 || ip->nSamples[a] > 256 || ip->Domain[a] != ip->nSamples[a] - 1) return false;
    nodes *= ip->nSamples[a];
  }
  // The table is what the parameters say it is, in LittleCMS's order.
  uint32_t opta = static_cast<uint32_t>(n_out);
  for (int a = n_in - 1; a >= 0; --a) {
    if (ip->opta[n_in - 1 - a] != opta) return false;
    opta *= ip->nSamples[a];
  }
  return nodes * static_cast<uint64_t>(n_out) == d->nEntries && d->nEntries < (1u << 26) && ip->Table == d->Tab.T;
}

int32_t fixed_domain(int32_t a) { return a + (a + 0x7fff) / 0xffff; }

void grid_free(cmsContext id, void* p) { _cmsFree(id, p); }

// Builds the grid of an optimised pipeline in one block of the context, or null.
Grid* make_grid(cmsContext id, const Shape& s, int n_in, int n_out, int in_bytes, int out_bytes, GridRun run) {
  const auto* d = static_cast<const _cmsStageCLutData*>(cmsStageData(s.clut));
  const cmsInterpParams* ip = d->Params;
  constexpr size_t kCurve = 65537;  // words of a curve at every code, and a spare one
  const size_t n_pre = s.pre && in_bytes == 2 ? static_cast<size_t>(n_in) : 0;
  const size_t n_post = s.post ? static_cast<size_t>(n_out) : 0;
  const size_t table_words = d->nEntries + 2;
  const size_t head = (sizeof(Grid) + 15) & ~size_t{15};
  const size_t size = head + 2 * (table_words + (n_pre + n_post) * kCurve);
  if (size > kMaxAlloc) return nullptr;
  void* block = _cmsMallocZero(id, static_cast<cmsUInt32Number>(size));
  if (!block) return nullptr;
  Grid* g = new (block) Grid;
  g->n_in = n_in;
  g->n_out = n_out;
  g->in_bytes = in_bytes;
  g->out_bytes = out_bytes;
  g->run = run;
  for (int a = 0; a < n_in; ++a) {
    g->stride[a] = static_cast<int32_t>(ip->opta[n_in - 1 - a]);
    g->domain[a] = static_cast<int32_t>(ip->Domain[a]);
  }
  auto* words = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + head);
  std::memcpy(words, d->Tab.T, d->nEntries * sizeof(uint16_t));
  g->table = words;
  words += table_words;
  const cmsToneCurve* const* pre = s.pre ? curves_of(s.pre, static_cast<cmsUInt32Number>(n_in)) : nullptr;
  const cmsToneCurve* const* post = s.post ? curves_of(s.post, static_cast<cmsUInt32Number>(n_out)) : nullptr;
  for (int a = 0; a < n_in; ++a) {
    if (in_bytes == 1) {
      for (int v = 0; v < 256; ++v) {
        const uint16_t c =
            pre ? cmsEvalToneCurve16(pre[a], static_cast<cmsUInt16Number>(v * 257)) : static_cast<uint16_t>(v * 257);
        const int32_t f = fixed_domain(c * g->domain[a]);
        g->cell8[a][v] = (f >> 16) | (f & 0xffff) << 8;
      }
    } else if (pre) {
      for (uint32_t v = 0; v < 65536; ++v) words[v] = cmsEvalToneCurve16(pre[a], static_cast<cmsUInt16Number>(v));
      g->pre[a] = words;
      words += kCurve;
    }
  }
  for (int k = 0; post && k < n_out; ++k) {
    for (uint32_t v = 0; v < 65536; ++v) words[v] = cmsEvalToneCurve16(post[k], static_cast<cmsUInt16Number>(v));
    g->post[k] = words;
    words += kCurve;
  }
  return g;
}

// Runs the grid's kernel on probe samples and compares with LittleCMS's evaluation of the
// optimised pipeline (and its packing): every node value of each input alone, and seeded
// pseudo-random samples, each kind with the other inputs random.
bool probe_matches(cmsContext id, const Grid* g, const cmsPipeline* p) {
  constexpr int kProbes = 4096;
  const int in_px = g->n_in * g->in_bytes, out_px = g->n_out * g->out_bytes;
  auto* in = static_cast<uint8_t*>(_cmsMalloc(id, static_cast<cmsUInt32Number>(kProbes * in_px)));
  auto* out = static_cast<uint8_t*>(_cmsMalloc(id, static_cast<cmsUInt32Number>(kProbes * out_px)));
  bool same = in && out;
  uint32_t lcg = 0x2545F491u;
  auto next = [&lcg] { return (lcg = lcg * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; same && i < kProbes; ++i) {
    const int axis = i % g->n_in, kind = (i / g->n_in) % 4;
    for (int a = 0; a < g->n_in; ++a) {
      uint32_t v = next() & 0xffff;
      if (a == axis && kind == 0) v = static_cast<uint32_t>((i / (4 * g->n_in)) % 256) * 257;  // 8-bit codes in turn
      if (a == axis && kind == 1) v = (i / (4 * g->n_in)) % 2 ? 0xffff : 0;                    // the ends
      if (a == axis && kind == 2) v = (next() % (g->domain[a] + 1)) * 0xffffu / g->domain[a];  // near nodes
      if (g->in_bytes == 1)
        in[i * in_px + a] = static_cast<uint8_t>(v >> 8);
      else
        std::memcpy(in + i * in_px + 2 * a, &v, 2);
    }
  }
  if (same) g->run(g, in, out, kProbes);
  for (int i = 0; same && i < kProbes; ++i) {
    cmsUInt16Number a[cmsMAXCHANNELS] = {}, b[cmsMAXCHANNELS] = {};
    for (int c = 0; c < g->n_in; ++c) {
      if (g->in_bytes == 1) {
        a[c] = static_cast<cmsUInt16Number>(in[i * in_px + c] * 257);
      } else {
        std::memcpy(&a[c], in + i * in_px + 2 * c, 2);
      }
    }
    cmsPipelineEval16(a, b, p);
    for (int k = 0; k < g->n_out; ++k) {
      uint16_t got;
      if (g->out_bytes == 1) {
        got = out[i * out_px + k];
        b[k] = static_cast<cmsUInt16Number>((b[k] * 65281u + 8388608u) >> 24);
      } else {
        std::memcpy(&got, out + i * out_px + 2 * k, 2);
      }
      same = same && got == b[k];
    }
  }
  if (in) _cmsFree(id, in);
  if (out) _cmsFree(id, out);
  return same;
}

void grid_worker(struct _cmstransform_struct* cargo, const void* in, void* out, cmsUInt32Number pixels,
                 cmsUInt32Number lines, const cmsStride* stride) {
  const Grid* g = static_cast<const Grid*>(_cmsGetTransformUserData(cargo));
  const uint8_t* i = static_cast<const uint8_t*>(in);
  uint8_t* o = static_cast<uint8_t*>(out);
  for (cmsUInt32Number y = 0; y < lines; ++y, i += stride->BytesPerLineIn, o += stride->BytesPerLineOut)
    g->run(g, i, o, pixels);
}

cmsBool grid_factory(_cmsTransform2Fn* xform, void** user, _cmsFreeUserDataFn* free_user, cmsPipeline** lut,
                     cmsUInt32Number* in_fmt, cmsUInt32Number* out_fmt, cmsUInt32Number* flags) {
  // Only the transform the request is for: LittleCMS builds transforms of its own while it
  // links a chain (black point detection, black preservation), with other formats.
  const GridRequest* req = current_request();
  if (!req || !lut || !*lut || *in_fmt != req->in_fmt || *out_fmt != req->out_fmt) return FALSE;
  const cmsContext id = cmsGetPipelineContextID(*lut);
  // The plug-in is registered on engine contexts only, each made with its Context as user data.
  Context* c = static_cast<Context*>(cmsGetContextUserData(id));
  const uint32_t selected = c ? c->grid_kernels.load(std::memory_order_relaxed) : KV_GRID_KERNELS_AUTO;
  const uint32_t k = selected == KV_GRID_KERNELS_AUTO ? process_kernels() : selected;
  const int n_in = static_cast<int>(T_CHANNELS(*in_fmt)), n_out = static_cast<int>(T_CHANNELS(*out_fmt));
  const int in_bytes = static_cast<int>(T_BYTES(*in_fmt)), out_bytes = static_cast<int>(T_BYTES(*out_fmt));
  kvGridBuild b = {};
  b.inputs = static_cast<uint8_t>(n_in);
  b.outputs = static_cast<uint8_t>(n_out);
  b.inBits = static_cast<uint8_t>(8 * in_bytes);
  b.outBits = static_cast<uint8_t>(8 * out_bytes);
  auto to_lcms = [c, &b](uint8_t reason) {
    b.kernels = KV_GRID_KERNELS_LCMS;
    b.reason = reason;
    record_build(c, b);
    return FALSE;
  };
  if (k == KV_GRID_KERNELS_LCMS) return to_lcms(KV_GRID_LCMS_SELECTED);
  // Decided on the formats and flags first: the optimiser is run only for a pipeline that
  // may come out as a grid.
  if (!plain_format(*in_fmt, 3, kGridMaxIn) || !plain_format(*out_fmt, 1, kGridMaxOut) ||
      (*flags & (cmsFLAGS_NOOPTIMIZE | cmsFLAGS_GAMUTCHECK | cmsFLAGS_SOFTPROOFING | cmsFLAGS_NULLTRANSFORM)) ||
      static_cast<int>(cmsPipelineInputChannels(*lut)) != n_in ||
      static_cast<int>(cmsPipelineOutputChannels(*lut)) != n_out)
    return to_lcms(KV_GRID_LCMS_FORMATS);
  cmsPipeline* opt = cmsPipelineDup(*lut);
  if (!opt) return to_lcms(KV_GRID_LCMS_MEMORY);
  cmsUInt32Number fi = *in_fmt, fo = *out_fmt, fl = *flags;
  Shape s;
  const bool optimised = _cmsOptimizePipeline(id, &opt, req->intent, &fi, &fo, &fl) && opt && fi == *in_fmt &&
                         fo == *out_fmt && grid_shape(opt, n_in, n_out, &s);
  if (optimised)
    b.curves = static_cast<uint8_t>((s.pre ? KV_GRID_INPUT_CURVES : 0) | (s.post ? KV_GRID_OUTPUT_CURVES : 0));
  // The formats took 3 or 4 inputs and 1 or 2 bytes a sample at both ends.
  const int index = (n_in == 4) << 2 | (in_bytes == 2) << 1 | (out_bytes == 2);
  GridRun run = optimised ? kGridScalarKernels[index] : nullptr;
#if defined(KV_GRID_AVX2)
  if (optimised && k == KV_GRID_KERNELS_AVX2) run = avx2::kGridKernels[index];
#endif
  Grid* g = run ? make_grid(id, s, n_in, n_out, in_bytes, out_bytes, run) : nullptr;
  const bool refused = alloc_refused();
  if (!g || refused || !probe_matches(id, g, opt)) {
    const uint8_t reason = refused ? KV_GRID_LCMS_MEMORY : g ? KV_GRID_LCMS_PROBE : KV_GRID_LCMS_PIPELINE;
    if (g) grid_free(id, g);
    if (opt) cmsPipelineFree(opt);
    return to_lcms(reason);
  }
  b.kernels = static_cast<uint8_t>(k);
  b.reason = KV_GRID_TAKEN;
  record_build(c, b);
  cmsPipelineFree(*lut);
  *lut = opt;
  *xform = grid_worker;
  *user = g;
  *free_user = grid_free;
  return TRUE;
}

}  // namespace

GridRequest::GridRequest(cmsUInt32Number i, cmsUInt32Number in, cmsUInt32Number out)
    : intent(i), in_fmt(in), out_fmt(out), outer_(current_request()) {
  g_request.set(this);
}
GridRequest::~GridRequest() { g_request.set(outer_); }

void grid_plugin_init(cmsPluginTransform* p, cmsPluginBase* next) {
  std::memset(p, 0, sizeof *p);
  p->base.Magic = cmsPluginMagicNumber;
  p->base.ExpectedVersion = LCMS_VERSION;
  p->base.Type = cmsPluginTransformSig;
  p->base.Next = next;
  p->factories.xform = grid_factory;
}

}  // namespace kv

KV_EXPORT kcsStatus KVGridSelectKernels(kcsEngineCtx ctx, uint32_t kernels) {
  KV_CONTEXT(ctx);
  if (kernels != KV_GRID_KERNELS_AUTO && kernels != KV_GRID_KERNELS_SCALAR && kernels != KV_GRID_KERNELS_LCMS)
    return kcsErrBadParameter;
  c->grid_kernels.store(kernels, std::memory_order_relaxed);
  return kcsSuccess;
}

KV_EXPORT kcsStatus KVGridGetReport(kcsEngineCtx ctx, kvGridReport* report) {
  KV_CONTEXT(ctx);
  if (!report) return kcsErrBadParameter;
  std::lock_guard<std::mutex> lock(c->grid_mu);
  *report = c->grid_report;
  return kcsSuccess;
}
