// The transform record and its runners.  Spy components show where each stage reads and
// writes (which is where a runner can go wrong); chains of two and three components made
// from device CSDs convert colours, rows and whole bitmaps exactly as the reference model's
// kernels composed stage by stage in buffers of their own; creation and destruction free
// what they made.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-util/tav_memory.h"
#include "transform_fixture.h"

namespace {

using trt::DeviceCsd;
using trt::Enc;
using trt::Instance;

// Planar arrays here always have this many entries, however few channels a case uses, because
// `copy_of` reads that many from any array that is not null.
constexpr int kPlanes = TAV_TC_MAX_PLANES;

// ---- spy components ----------------------------------------------------------------------

// What one operation call received; planar arrays as the callee saw them.
struct Call {
  int id = -1;
  char op = 0;  // 'c' colour, 'p' pixel-interleaved, 'l' planar
  const void* in = nullptr;
  const void* out = nullptr;
  int32_t in_offset = 0, out_offset = 0;
  uint8_t* alpha = nullptr;
  int32_t in_stride = 0, out_stride = 0, width = 0, height = 0;
  // planar
  uint8_t** in_array = nullptr;
  // The raw array addresses serve for identity checks only. The arrays may belong to the runner's
  // own stack frame, so their contents are read from the vector copies below.
  uint8_t** out_array = nullptr;
  const int32_t* in_offsets_array = nullptr;
  const int32_t* out_offsets_array = nullptr;
  const int32_t* in_strides_array = nullptr;
  const int32_t* out_strides_array = nullptr;
  // Copied during the call. An empty vector means the callee was handed null, which is different
  // from a vector of zeros.
  std::vector<uint8_t*> in_planes, out_planes;
  std::vector<int32_t> in_offsets, out_offsets, in_strides, out_strides;
};

// A component that records its calls instead of converting. `head` has to stay the first member,
// because the runners hold a pointer to it and `spy_of` casts that pointer back to the whole spy.
struct Spy {
  tav_transform_comp head{};
  int id = 0;
  // Returned by each operation after the call has been recorded, so a failing stage still shows up
  // in `calls`.
  bool result = true;
  std::vector<Call>* calls = nullptr;
  int* destroyed = nullptr;
};

// Valid only for components made by `Spies`; on a real component the cast would read past its own
// record.
Spy* spy_of(tav_transform_comp* c) { return reinterpret_cast<Spy*>(c); }

// Null gives an empty vector; anything else must have `kPlanes` readable entries.
template <typename T>
std::vector<T> copy_of(const T* a) {
  return a != nullptr ? std::vector<T>(a, a + kPlanes) : std::vector<T>();
}

// Only the addresses are kept. Neither colour is read or written, so tests can pass zeroed records
// and can tell that any change came from the runner.
bool spy_color(tav_transform_comp* c, tbc_color* in, tbc_color* out) {
  Call k;
  k.id = spy_of(c)->id;
  k.op = 'c';
  k.in = in;
  k.out = out;
  spy_of(c)->calls->push_back(k);
  return spy_of(c)->result;
}
// No pixel is touched, which is why the tests can hand over uninitialised buffers. `srs` and `drs`
// are the strides from row to row.
bool spy_pixseq(tav_transform_comp* c, uint8_t* src, int32_t so, uint8_t* dst, int32_t dof, uint8_t* alpha, int32_t srs,
                int32_t drs, int32_t w, int32_t h) {
  Call k;
  k.id = spy_of(c)->id;
  k.op = 'p';
  k.in = src, k.in_offset = so, k.out = dst, k.out_offset = dof, k.alpha = alpha;
  k.in_stride = srs, k.out_stride = drs, k.width = w, k.height = h;
  spy_of(c)->calls->push_back(k);
  return spy_of(c)->result;
}
// Two sorts of stride arrive here: `srs` and `drs` step between rows, while `ss` and `ds` hold the
// step between pixels for each plane. They are recorded in similarly named fields, singular for
// rows and plural for planes.
bool spy_planar(tav_transform_comp* c, uint8_t** sp, uint8_t** dp, uint8_t* alpha, const int32_t* so,
                const int32_t* dof, int32_t srs, int32_t drs, const int32_t* ss, const int32_t* ds, int32_t w,
                int32_t h) {
  Call k;
  k.id = spy_of(c)->id;
  k.op = 'l';
  k.in_array = sp, k.out_array = dp, k.alpha = alpha;
  k.in_offsets_array = so, k.out_offsets_array = dof, k.in_strides_array = ss, k.out_strides_array = ds;
  // The contents must be copied now, since the caller's arrays need not outlive this call.
  k.in_planes = copy_of(sp), k.out_planes = copy_of(dp);
  k.in_offsets = copy_of(so), k.out_offsets = copy_of(dof), k.in_strides = copy_of(ss), k.out_strides = copy_of(ds);
  k.in_stride = srs, k.out_stride = drs, k.width = w, k.height = h;
  spy_of(c)->calls->push_back(k);
  return spy_of(c)->result;
}
// The instance is not used, so `~Spies` can pass null for it. The counter belongs to the `Spies`
// object and has to be still alive at this point.
void spy_destroy(tav_instance*, tav_transform_comp* c) {
  if (spy_of(c)->destroyed) ++*spy_of(c)->destroyed;
  delete spy_of(c);
}

// A chain of spies on a transform of the test's own; `empty` names the operations a spy lacks.
struct Spies {
  std::vector<Call> calls;
  int destroyed = 0;
  tav_transform t{};
  // Each entry of `slots` stands for one position in `t.comps`: a value of zero or more becomes
  // the id of a spy there, and a negative one leaves the slot null. So {0, -1, 2} fills slots 0
  // and 2 with a gap between them.
  Spies(Instance& in, std::initializer_list<int> slots, const char* empty = "") {
    int slot = 0;
    for (int id : slots) {
      if (id >= 0) {
        Spy* s = new Spy;
        s->id = id;
        // Each spy points into this object, both for the call list and for the counter, which is
        // why `Spies` cannot be copied.
        s->calls = &calls;
        s->destroyed = &destroyed;
        // The kind has no effect on the spies' behaviour, but its name appears in the message
        // expected when an operation is missing.
        s->head.kind = TAV_TCT_OVERRIDE_NAMED;
        s->head.destroy = spy_destroy;
        s->head.convert_color = std::strchr(empty, 'c') ? nullptr : spy_color;
        s->head.convert_pixseq_bitmap = std::strchr(empty, 'p') ? nullptr : spy_pixseq;
        s->head.convert_planar_bitmap = std::strchr(empty, 'l') ? nullptr : spy_planar;
        t.comps[slot] = &s->head;
      }
      // Advances for negative entries too, otherwise a gap would close up and the next spy would
      // land in the wrong slot.
      ++slot;
    }
    // Refusals by the runners are written here, so the instance must outlive the spies.
    // `num_comps` stays zero even though the tests expect every spy to be called: the walk goes by
    // the filled slots, not by the count.
    t.err = &in.err;
  }
  ~Spies() {
    // Slots a test has cleared after handing their components to another owner are skipped, so
    // nothing is deleted twice.
    for (tav_transform_comp* c : t.comps)
      if (c) c->destroy(nullptr, c);
  }
  Spies(const Spies&) = delete;
  Spies& operator=(const Spies&) = delete;
  // The slot must hold a spy; an empty one would be dereferenced as null.
  void fail(int slot) { spy_of(t.comps[slot])->result = false; }
};

// Buffers the planar runners are handed: planes, offsets and strides of one side.
struct PlanarArgs {
  // `planes` points into this object's own `bytes`, so a copy would still point at the original.
  // The tests pass these by reference.
  uint8_t bytes[kPlanes][4] = {};
  uint8_t* planes[kPlanes];
  int32_t offsets[kPlanes], strides[kPlanes];
  PlanarArgs(int32_t offset, int32_t stride) {
    // Neighbouring planes get different values, so a runner that mixes up planes is caught.
    // PlanarArgs(1, 4) gives offsets 1, 2, 1, 2 and so on, and strides 4, 5, 6 and so on.
    for (int k = 0; k < kPlanes; ++k) planes[k] = bytes[k], offsets[k] = offset + k % 2, strides[k] = stride + k;
  }
};

// ---- the record and its runners, with spies ------------------------------------------------

TEST(TransformRunners, AnEmptyChainConvertsNothingAndSucceeds) {
  Instance in;
  Spies s(in, {});
  // The output starts with a depth and value unlike the input's, so a runner that copied the
  // colour across, instead of leaving it alone, would fail the comparison.
  tbc_color a = ant::codes(8, {1, 2, 3}), out = ant::codes(16, {9});
  const tbc_color before = out;
  EXPECT_TRUE(tav_transform_color(&s.t, &a, &out));
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {5, 6, 7, 8}, mid[4] = {};
  EXPECT_TRUE(tav_transform_base_pixseq_buffer(&s.t, src, 0, dst, 0, mid, 0, nullptr, 4));
  EXPECT_TRUE(tav_transform_base_pixseq_bitmap(&s.t, src, dst, 4, 4, 4, 1));
  PlanarArgs ps(0, 8), pd(0, 8), pi(0, 8);
  EXPECT_TRUE(tav_transform_base_planar_buffer(&s.t, ps.planes, ps.offsets, ps.strides, pd.planes, pd.offsets,
                                               pd.strides, pi.planes, pi.offsets, pi.strides, nullptr, 4));
  EXPECT_TRUE(tav_transform_base_planar_bitmap(&s.t, ps.planes, pd.planes, 4, 4, ps.strides, pd.strides, 4, 1));
  // Still the initial bytes of `dst`; a plain copy from `src` would have put 1 and 4 here.
  EXPECT_EQ(dst[0], 5);
  EXPECT_EQ(dst[3], 8);
  // A converter without a base transform runs nothing either.
  EXPECT_TRUE(tav_transform_base_pixseq_bitmap(nullptr, src, dst, 4, 4, 4, 1));
  EXPECT_TRUE(tav_transform_base_planar_bitmap(nullptr, ps.planes, pd.planes, 4, 4, ps.strides, pd.strides, 4, 1));
}

TEST(TransformRunners, TheColourRunnerHandsTheOutputOnInPlace) {
  Instance in;
  Spies s(in, {0, 1, 2});
  tbc_color a{}, out{};
  ASSERT_TRUE(tav_transform_color(&s.t, &a, &out));
  ASSERT_EQ(s.calls.size(), 3u);
  // The caller's input is read by the first stage only and is written by none.
  EXPECT_EQ(s.calls[0].in, &a);
  EXPECT_EQ(s.calls[0].out, &out);
  for (int i = 1; i < 3; ++i) {
    // Input and output are the same record from the second stage on, so a component placed there
    // must be able to convert a colour in place.
    EXPECT_EQ(s.calls[i].in, &out);
    EXPECT_EQ(s.calls[i].out, &out);
  }
}

// Stages before the last write the intermediate buffer at its bit offset, the last the
// destination; rows are one row of `count` pixels with strides 1 and the alpha buffer.
TEST(TransformRunners, RowStagesWriteTheIntermediateBufferThenTheDestination) {
  for (int stages = 1; stages <= 3; ++stages) {
    SCOPED_TRACE(stages);
    Instance in;
    // Unused trailing slots stay null and mark the end of the chain, giving one, two or three
    // stages.
    Spies s(in, {0, stages > 1 ? 1 : -1, stages > 2 ? 2 : -1});
    uint8_t src[8], dst[8], mid[8], alpha[8];
    // The three bit offsets differ, so an offset paired with the wrong buffer is noticed.
    ASSERT_TRUE(tav_transform_base_pixseq_buffer(&s.t, src, 3, dst, 5, mid, 6, alpha, 7));
    ASSERT_EQ(s.calls.size(), static_cast<size_t>(stages));
    for (int i = 0; i < stages; ++i) {
      const Call& k = s.calls[i];
      // With three stages the path is `src` at bit 3 to `mid` at 6, then `mid` to itself, then
      // `mid` to `dst` at 5. With one stage it is `src` at 3 straight to `dst` at 5, and `mid` is
      // not used.
      EXPECT_EQ(k.in, i == 0 ? src : mid);
      EXPECT_EQ(k.in_offset, i == 0 ? 3 : 6);
      EXPECT_EQ(k.out, i == stages - 1 ? dst : mid);
      EXPECT_EQ(k.out_offset, i == stages - 1 ? 5 : 6);
      EXPECT_EQ(k.alpha, alpha);
      EXPECT_EQ(k.in_stride, 1);
      EXPECT_EQ(k.out_stride, 1);
      EXPECT_EQ(k.width, 7);
      EXPECT_EQ(k.height, 1);
    }

    // The planar row walks the same way with copies of the caller's arrays.
    s.calls.clear();
    // The start values of the three sides differ in offset and in stride, so each expected array
    // belongs to one side only.
    PlanarArgs ps(1, 4), pd(2, 8), pi(0, 16);
    ASSERT_TRUE(tav_transform_base_planar_buffer(&s.t, ps.planes, ps.offsets, ps.strides, pd.planes, pd.offsets,
                                                 pd.strides, pi.planes, pi.offsets, pi.strides, alpha, 7));
    ASSERT_EQ(s.calls.size(), static_cast<size_t>(stages));
    for (int i = 0; i < stages; ++i) {
      const Call& k = s.calls[i];
      // The same rule as for interleaved rows: the first stage reads the source, the last writes
      // the destination, and everything between goes through the intermediate planes.
      const PlanarArgs& from = i == 0 ? ps : pi;
      const PlanarArgs& to = i == stages - 1 ? pd : pi;
      EXPECT_EQ(k.in_planes, std::vector<uint8_t*>(from.planes, from.planes + kPlanes));
      EXPECT_EQ(k.in_offsets, std::vector<int32_t>(from.offsets, from.offsets + kPlanes));
      EXPECT_EQ(k.in_strides, std::vector<int32_t>(from.strides, from.strides + kPlanes));
      EXPECT_EQ(k.out_planes, std::vector<uint8_t*>(to.planes, to.planes + kPlanes));
      EXPECT_EQ(k.out_offsets, std::vector<int32_t>(to.offsets, to.offsets + kPlanes));
      EXPECT_EQ(k.out_strides, std::vector<int32_t>(to.strides, to.strides + kPlanes));
      // The contents matched above, so differing addresses show that the callee got copies. The
      // pointers are compared and not followed, as the copies may be gone by now.
      EXPECT_NE(k.in_array, from.planes);
      EXPECT_NE(k.out_offsets_array, to.offsets);
      EXPECT_NE(k.in_strides_array, from.strides);
      EXPECT_EQ(k.alpha, alpha);
      EXPECT_EQ(k.in_stride, 1);
      EXPECT_EQ(k.width, 7);
      EXPECT_EQ(k.height, 1);
    }
  }
}

TEST(TransformRunners, PlanarRowsWithoutSourceOffsetsStartOnAByteOnBothSides) {
  Instance in;
  Spies s(in, {0, 1});
  // The destination offsets are 2, 3, 2, 3 and so on, none of them zero, so zeros at the last
  // stage mean that they were deliberately set aside.
  PlanarArgs ps(1, 4), pd(2, 8), pi(3, 16);
  ASSERT_TRUE(tav_transform_base_planar_buffer(&s.t, ps.planes, nullptr, ps.strides, pd.planes, pd.offsets, pd.strides,
                                               pi.planes, pi.offsets, pi.strides, nullptr, 3));
  ASSERT_EQ(s.calls.size(), 2u);
  const std::vector<int32_t> zeros(kPlanes, 0);
  // The missing array reaches the stage as an array of zeros, not as null: for null the recorded
  // vector would be empty and would not equal `zeros`.
  EXPECT_EQ(s.calls[0].in_offsets, zeros);
  // Only the caller's two sides are reset. The intermediate planes keep the offsets they were
  // given, here 3, 4, 3, 4 and so on.
  EXPECT_EQ(s.calls[0].out_offsets, std::vector<int32_t>(pi.offsets, pi.offsets + kPlanes));
  EXPECT_EQ(s.calls[1].out_offsets, zeros);
}

// Stage 0 reads the source, every later stage converts the destination in place with the
// destination row stride; no bit offsets and no alpha buffer.
TEST(TransformRunners, WholeBitmapsConvertLaterStagesInPlaceInTheDestination) {
  // The destination can be a separate buffer, the source buffer itself, or null. The last two both
  // mean conversion in place.
  enum Dst { kApart, kSame, kNone };
  for (Dst where : {kApart, kSame, kNone}) {
    SCOPED_TRACE(where);
    Instance in;
    Spies s(in, {0, 1, 2});
    uint8_t src[64], other[64];
    uint8_t* dst = where == kApart ? other : where == kSame ? src : nullptr;
    // Where the result is expected: a null destination falls back to the source buffer.
    uint8_t* target = where == kApart ? other : src;
    ASSERT_TRUE(tav_transform_base_pixseq_bitmap(&s.t, src, dst, 12, 20, 3, 2));
    ASSERT_EQ(s.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const Call& k = s.calls[i];
      EXPECT_EQ(k.in, i == 0 ? src : target);
      EXPECT_EQ(k.out, target);
      // The source row stride of 12 counts for the first read only. Afterwards the data lies in
      // rows 20 bytes apart, even when the destination is the source buffer.
      EXPECT_EQ(k.in_stride, i == 0 ? 12 : 20);
      EXPECT_EQ(k.out_stride, 20);
      EXPECT_EQ(k.in_offset, 0);
      EXPECT_EQ(k.out_offset, 0);
      EXPECT_EQ(k.alpha, nullptr);
      EXPECT_EQ(k.width, 3);
      EXPECT_EQ(k.height, 2);
    }

    s.calls.clear();
    PlanarArgs ps(0, 8), pd(0, 16);
    // Planes are given as null for both in-place cases, so the null fallback is what runs in each
    // of them.
    ASSERT_TRUE(tav_transform_base_planar_bitmap(&s.t, ps.planes, where == kApart ? pd.planes : nullptr, 12, 20,
                                                 ps.strides, pd.strides, 3, 2));
    const PlanarArgs& tp = where == kApart ? pd : ps;
    ASSERT_EQ(s.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const Call& k = s.calls[i];
      EXPECT_EQ(k.in_planes, std::vector<uint8_t*>((i == 0 ? ps : tp).planes, (i == 0 ? ps : tp).planes + kPlanes));
      EXPECT_EQ(k.out_planes, std::vector<uint8_t*>(tp.planes, tp.planes + kPlanes));
      // The strides do not follow the planes: in place, the later stages work in the source planes
      // but step by the destination's strides, because that is how the first stage laid out its
      // output.
      EXPECT_EQ(k.in_strides, std::vector<int32_t>((i == 0 ? ps : pd).strides, (i == 0 ? ps : pd).strides + kPlanes));
      EXPECT_EQ(k.out_strides, std::vector<int32_t>(pd.strides, pd.strides + kPlanes));
      EXPECT_NE(k.in_strides_array, ps.strides);
      // Whole bitmaps pass null offsets on as they are, whereas the row runner replaces missing
      // ones with zeros.
      EXPECT_EQ(k.in_offsets_array, nullptr);
      EXPECT_EQ(k.out_offsets_array, nullptr);
      EXPECT_EQ(k.alpha, nullptr);
      EXPECT_EQ(k.in_stride, i == 0 ? 12 : 20);
      EXPECT_EQ(k.out_stride, 20);
    }
  }
}

// Every runner: a failing stage ends the run at once; an empty slot ends the walk, so a
// later component is not reached.
TEST(TransformRunners, AFailingStageOrAnEmptySlotEndsTheWalk) {
  Instance in;
  uint8_t src[8], dst[8], mid[8];
  PlanarArgs ps(0, 8), pd(0, 8), pi(0, 8);
  tbc_color a{}, out{};
  // Runs all five runners over one chain and notes the length of the shared call list after each.
  // The counts are therefore cumulative, and each runner's own share is the difference from the
  // count before.
  auto run_all = [&](tav_transform* t, std::vector<Call>& calls, std::vector<size_t>& counts) {
    std::vector<bool> results;
    counts.clear();
    results.push_back(tav_transform_color(t, &a, &out));
    counts.push_back(calls.size());
    results.push_back(tav_transform_base_pixseq_buffer(t, src, 0, dst, 0, mid, 0, nullptr, 2));
    counts.push_back(calls.size());
    results.push_back(tav_transform_base_planar_buffer(t, ps.planes, ps.offsets, ps.strides, pd.planes, pd.offsets,
                                                       pd.strides, pi.planes, pi.offsets, pi.strides, nullptr, 2));
    counts.push_back(calls.size());
    results.push_back(tav_transform_base_pixseq_bitmap(t, src, dst, 8, 8, 2, 1));
    counts.push_back(calls.size());
    results.push_back(tav_transform_base_planar_bitmap(t, ps.planes, pd.planes, 4, 4, ps.strides, pd.strides, 2, 1));
    counts.push_back(calls.size());
    return results;
  };
  {
    Spies s(in, {0, 1, 2});
    s.fail(1);
    std::vector<size_t> counts;
    for (bool r : run_all(&s.t, s.calls, counts)) EXPECT_FALSE(r);
    // Each runner adds two calls: stage 0, which succeeds, and stage 1, which is recorded and then
    // fails.
    EXPECT_EQ(counts, (std::vector<size_t>{2, 4, 6, 8, 10}));
    for (const Call& k : s.calls) EXPECT_NE(k.id, 2);
  }
  {
    Spies s(in, {0, -1, 2});
    std::vector<size_t> counts;
    for (bool r : run_all(&s.t, s.calls, counts)) EXPECT_TRUE(r);
    // One call for each runner. The spy in slot 2 is never reached, and the run still counts as a
    // success.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 3, 4, 5}));
    // With nothing after it the first stage writes the destination.
    EXPECT_EQ(s.calls[1].out, dst);
  }
}

// A component without the operation a runner needs is never called: the run answers false
// and records which operation of which kind was missing.
TEST(TransformRunners, AnEmptyOperationSlotIsRefusedNotCalled) {
  struct Case {
    // The letter of the operation taken away from both spies, in the notation of `Call::op`.
    const char* empty;
    const char* what;
  };
  const Case cases[] = {{"c", "colour"}, {"p", "pixel-interleaved bitmap"}, {"l", "planar bitmap"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Instance in;
    Spies s(in, {0, 1}, k.empty);
    uint8_t src[8], dst[8], mid[8];
    PlanarArgs ps(0, 8), pd(0, 8), pi(0, 8);
    tbc_color a{}, out{};
    // Starts as true, so a branch that ran no runner could not pass for a refusal.
    bool ok = true;
    switch (k.empty[0]) {
      case 'c':
        ok = tav_transform_color(&s.t, &a, &out);
        break;
      case 'p':
        // The second runner is called only if the first returned false. A false result therefore
        // means that both refused, and a success of either one makes the expectation fail.
        ok = tav_transform_base_pixseq_buffer(&s.t, src, 0, dst, 0, mid, 0, nullptr, 2) ||
             tav_transform_base_pixseq_bitmap(&s.t, src, dst, 8, 8, 2, 1);
        break;
      default:
        ok = tav_transform_base_planar_buffer(&s.t, ps.planes, ps.offsets, ps.strides, pd.planes, pd.offsets,
                                              pd.strides, pi.planes, pi.offsets, pi.strides, nullptr, 2) ||
             tav_transform_base_planar_bitmap(&s.t, ps.planes, pd.planes, 4, 4, ps.strides, pd.strides, 2, 1);
    }
    EXPECT_FALSE(ok);
    // The first component already lacks the operation, so the refusal comes before any call is
    // made.
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(in.err.result[0], 1u);
    EXPECT_EQ(in.err.result[1], 4u);
    const std::string want = std::string("Transform component TAV_TCT_OVERRIDE_NAMED has no ") + k.what + " operation:";
    // Finding the text at position 0 makes this a test of the message's beginning; whatever
    // follows the colon is left open.
    EXPECT_EQ(std::string(TER_error_message(&in.err)).rfind(want, 0), 0u) << TER_error_message(&in.err);
  }
}

// Without an intermediate buffer a chain of two stages would convert the caller's source in
// place: the row runners refuse before any stage runs.
TEST(TransformRunners, ChainsOfSeveralStagesNeedAnIntermediateBuffer) {
  Instance in;
  Spies s(in, {0, 1});
  uint8_t src[8], dst[8];
  PlanarArgs ps(0, 8), pd(0, 8);
  EXPECT_FALSE(tav_transform_base_pixseq_buffer(&s.t, src, 0, dst, 0, nullptr, 0, nullptr, 2));
  EXPECT_FALSE(tav_transform_base_planar_buffer(&s.t, ps.planes, ps.offsets, ps.strides, pd.planes, pd.offsets,
                                                pd.strides, nullptr, nullptr, nullptr, nullptr, 2));
  EXPECT_TRUE(s.calls.empty());
  // A value of its own for this refusal; a missing operation gives 4 in the same place.
  EXPECT_EQ(in.err.result[1], 3u);
  // A single stage goes directly from source to destination, so it may run without an intermediate
  // buffer.
  Spies one(in, {0});
  EXPECT_TRUE(tav_transform_base_pixseq_buffer(&one.t, src, 0, dst, 0, nullptr, 0, nullptr, 2));
}

// A fake ticket: what the transform functions read of one.
struct Ticket {
  // `t.err` points at the `err` member beside it, so a copied ticket would go on reporting into
  // the original. The instance must outlive the ticket.
  tav_cticket t{};
  TER_Instance err{};
  explicit Ticket(Instance& in) {
    TER_init(&err, in.mem, in.log, 106, 2, "TAV - ");
    t.instance = in.get();
    t.err = &err;
  }
};

// The record comes from the instance's allocator because `tav_transform_destroy` gives it back
// there, and `live()` then shows whether it did. It starts zeroed, so all component slots are
// null.
tav_transform* allocated_transform(Instance& in) {
  return static_cast<tav_transform*>(
      tav_memory_calloc(&in.get()->allocator, in.os, nullptr, in.log, sizeof(tav_transform)));
}

TEST(TransformRecord, DestroyReachesEveryFilledSlotAndFreesTheRecord) {
  Instance in;
  Ticket ticket(in);
  int destroyed = 0;
  {
    // The gap in slot 1 matters: destruction has to go past it, although the runners stop at one.
    Spies s(in, {0, -1, 2});
    tav_transform* t = allocated_transform(in);
    std::memcpy(t->comps, s.t.comps, sizeof t->comps);
    // The record now owns the spies. With these slots left filled, `~Spies` would delete them a
    // second time.
    std::memset(s.t.comps, 0, sizeof s.t.comps);
    tav_transform_destroy(&ticket.t, t);
    // Read before the scope ends, because the counter dies with `s`.
    destroyed = s.destroyed;
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(in.live(), 0);

  // Without the semaphore the components go but the record stays, and the ticket hears of it.
  tav_transform* t = allocated_transform(in);
  // Makes one wait on the semaphore fail. The record cannot be freed without it, so the first
  // destroy leaves it allocated and the second, whose wait succeeds, frees it.
  TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, 0);
  // The record has no components, so calling destroy on it twice does not destroy any component
  // twice.
  tav_transform_destroy(&ticket.t, t);
  EXPECT_EQ(in.live(), 1);
  EXPECT_EQ(ticket.err.result[0], 4u);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to free memory"));
  tav_transform_destroy(&ticket.t, t);
  EXPECT_EQ(in.live(), 0);
}

// A chain the builder refuses (a separation target) leaves nothing; failed allocations and
// the semaphore give the record's own message.
TEST(TransformRecord, FailedCreationsLeaveNothing) {
  Instance in;
  Ticket ticket(in);
  DeviceCsd rgb(in, TNC_RGB);
  // A target with one named channel, which the chain builder turns down whatever the source is.
  Csd sep_desc{};
  sep_desc.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
  sep_desc.csd_NumNamedChans = 1;
  // The separation holds a pointer to this array, so it has to live as long as the calls to
  // `create`.
  char ink[] = "Orange";
  CsdPointer sep{};
  sep.cp_Csd = &sep_desc;
  sep.cp_ChannelNames[0] = ink;
  auto create = [&](tav_transform** out) {
    return tav_transform_create_base(&ticket.t, &rgb.p, nullptr, TAV_CS_FORMAT_RGB, 8, 0, 0, 0, &sep, nullptr,
                                     TAV_CS_FORMAT_OTHER, 8, 0, 0, nullptr, 0, 0, 0, 1, 1, out);
  };
  // A recognisable address that is never followed. Finding it again afterwards shows that a failed
  // creation does not write to `out`, not even null.
  tav_transform* sentinel = reinterpret_cast<tav_transform*>(&ticket);
  tav_transform* out = sentinel;
  EXPECT_FALSE(create(&out));
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(std::string(TER_error_message(&ticket.err))
                .rfind("Named channels are converted by named transforms, not by a transform chain:", 0),
            0u);
  EXPECT_EQ(ticket.err.result[1], 4u);

  // The target is refused in any case, so false by itself says little. What each round adds is
  // that nothing stays allocated, at whichever of the first three allocations the failure strikes.
  for (uint64_t n = 1; n <= 3; ++n) {
    TMM_test_fail_nth(in.mem, n);
    EXPECT_FALSE(create(&out));
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(in.live(), 0);
    // The first allocation is the transform record itself, which has a message of its own. Later
    // failures belong to other steps, and their text is not checked here.
    if (n == 1) {
      EXPECT_EQ(std::string(TER_error_message(&ticket.err)).rfind("Transform could not be allocated:", 0), 0u);
      EXPECT_EQ(ticket.err.result[1], 1u);
    }
  }
  // Switches the scripted failure off, so that the next refusal can be put down to the semaphore
  // alone.
  TMM_test_fail_nth(in.mem, 0);

  TOS_test_script_nth(in.os, TOS_TEST_WAIT, 1, 6);
  EXPECT_FALSE(create(&out));
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(std::string(TER_error_message(&ticket.err)).rfind("Transform could not be allocated:", 0), 0u);
  EXPECT_TRUE(in.logged("Could not get memory sempahore to calloc memory"));
  EXPECT_EQ(in.live(), 0);
}

TEST(TransformRecord, IntermediateBufferSizeFromTwoSides) {
  Instance in;
  DeviceCsd cmyk_spots(in, TNC_CMYK, 2), rgb(in, TNC_RGB);
  tav_transform t{};
  int32_t sc = 0, dc = 0;
  ASSERT_TRUE(tav_transform_set_int_buffer_size(&t, &cmyk_spots.p, 16, 1, &rgb.p, 8, 0, &sc, &dc));
  // Four CMYK channels, two named ones and the alpha make 7; the other side has just its 3 colour
  // channels.
  EXPECT_EQ(sc, 7);
  EXPECT_EQ(dc, 3);
  // The larger side decides: 7 x 16 = 112 bits against 3 x 8 = 24.
  EXPECT_EQ(t.int_bits_per_pixel, 112u);
  EXPECT_EQ(t.max_depth, 16u);
  ASSERT_TRUE(tav_transform_set_int_buffer_size(&t, &rgb.p, 1, 0, &cmyk_spots.p, 32, 0, &sc, &dc));
  // 6 x 32 = 192 bits against 3 x 1 = 3. This time the larger side is the destination, and the
  // values of the first call are replaced.
  EXPECT_EQ(t.int_bits_per_pixel, 192u);
  EXPECT_EQ(t.max_depth, 32u);
}

// ---- chains of device components against the composed kernels ------------------------------

// One stage of a chain: the component and the model's codes for it.
struct Stage {
  // A stage is either one kind or the other: a nonzero `channels` makes it an n-channel stage, and
  // the two formats are then ignored and left at -1.
  int src_format = -1, dst_format = -1;  // formats of a non-colorimetric stage
  int channels = 0;                      // colour channels of an n-channel stage
};

struct ChainPlan {
  const char* name;
  std::vector<Stage> stages;
  // Always one entry more than there are stages, since neighbouring stages share the encoding
  // between them.
  std::vector<Enc> encs;  // encs[i] in, encs[i + 1] out of stage i
};

// Colour channels only; an alpha is added by those who need the full pixel.
int chans_in(const ChainPlan& c, int i) {
  const Stage& s = c.stages[i];
  return s.channels ? s.channels : trt::kFormatChannels[s.src_format];
}
int chans_out(const ChainPlan& c, int i) {
  const Stage& s = c.stages[i];
  return s.channels ? s.channels : trt::kFormatChannels[s.dst_format];
}

// The transform of a chain built from device CSDs, and the model's codes of each stage.
struct Chain {
  // The instance and the plan are held by reference and must outlive the chain, whose destructor
  // still uses the instance.
  Instance& in;
  const ChainPlan& plan;
  tav_transform t{};
  std::vector<tncr::Codes> codes;
  std::vector<std::unique_ptr<DeviceCsd>> csds;
  Chain(Instance& inst, const ChainPlan& c) : in(inst), plan(c) {
    t.err = &in.err;
    t.engine_comp = -1;
    for (size_t i = 0; i < c.stages.size(); ++i) {
      const Stage& s = c.stages[i];
      const Enc se = c.encs[i], de = c.encs[i + 1];
      if (s.channels) {
        csds.push_back(std::make_unique<DeviceCsd>(in, TNC_NONE, s.channels));
        // The temporary `Comp` gives the component up, because `~Chain` destroys it along with the
        // others.
        t.comps[i] = trt::Comp(in, *csds.back(), se, de).release();
        codes.push_back(trt::model_codes(se, de, 0, s.channels));
      } else {
        csds.push_back(std::make_unique<DeviceCsd>(in, s.src_format));
        csds.push_back(std::make_unique<DeviceCsd>(in, s.dst_format));
        // The two CSDs were pushed just before, so the source is the last but one and the
        // destination the last.
        t.comps[i] = trt::Comp(in, *csds[csds.size() - 2], se, *csds.back(), de).release();
        codes.push_back(trt::model_codes_nc(s.src_format, se, s.dst_format, de));
      }
      ++t.num_comps;
    }
    for (size_t i = 0; i < c.encs.size(); ++i) {
      // There is one more encoding than stages. Each takes the input channels of the stage it
      // feeds, and the final one the output channels of the last stage.
      const int ch = i < c.stages.size() ? chans_in(c, static_cast<int>(i)) : chans_out(c, static_cast<int>(i) - 1);
      const Enc e = c.encs[i];
      // The widest pixel anywhere in the chain. For RGB 8+a -> CMYK 16+pa -> GRAY 4 the candidates
      // are 8 x 4 = 32, 16 x 5 = 80 and 4 x 1 = 4, so 80 bits; the greatest depth is 16.
      t.int_bits_per_pixel = std::max<uint32_t>(t.int_bits_per_pixel, e.bits * (ch + (e.alpha ? 1 : 0)));
      t.max_depth = std::max<uint32_t>(t.max_depth, e.bits);
    }
  }
  ~Chain() {
    Ticket ticket(in);
    // `t` is a plain member and `tav_transform_destroy` frees the record it is given, so the
    // components are moved into an allocated record first.
    auto* r = static_cast<tav_transform*>(tav_memory_calloc(&in.get()->allocator, in.os, nullptr, in.log, sizeof t));
    std::memcpy(r->comps, t.comps, sizeof t.comps);
    tav_transform_destroy(&ticket.t, r);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  int stages() const { return static_cast<int>(plan.stages.size()); }
};

// Row chains: any widths between the stages (the row roads size the intermediate buffer
// for the widest encoding), packed ends.
const ChainPlan kRowChains[] = {
    {"RGB 8+a -> CMYK 16+pa -> GRAY 4",
     {{TNC_RGB, TNC_CMYK}, {TNC_CMYK, TNC_GRAY}},
     {{8, true}, {16, true, true}, {4}}},
    {"GRAY 2 -> RGB 16+a -> BGR float+pa -> K 1",
     {{TNC_GRAY, TNC_RGB}, {TNC_RGB, TNC_BGR}, {TNC_BGR, TNC_K}},
     {{2}, {16, true}, {32, true, true}, {1}}},
    {"6 channels 8 -> 16+a -> 4+pa", {{-1, -1, 6}, {-1, -1, 6}}, {{8}, {16, true}, {4, true, true}}},
    {"5 channels 16+pa -> 8+pa -> float+a -> 2",
     {{-1, -1, 5}, {-1, -1, 5}, {-1, -1, 5}},
     {{16, true, true}, {8, true, true}, {32, true}, {2}}},
    {"CMYK 4+a -> YMCK 8+a -> RGB 16", {{TNC_CMYK, TNC_YMCK}, {TNC_YMCK, TNC_RGB}}, {{4, true}, {8, true}, {16}}},
};

// Whole-bitmap chains: later stages run in the destination, so no stage's output is wider
// than the destination pixel.
const ChainPlan kBitmapChains[] = {
    {"GRAY 8 -> RGB 8 -> CMYK 16+a", {{TNC_GRAY, TNC_RGB}, {TNC_RGB, TNC_CMYK}}, {{8}, {8}, {16, true}}},
    {"K 4 -> GRAY 8 -> RGB 16 -> BGR float+a",
     {{TNC_K, TNC_GRAY}, {TNC_GRAY, TNC_RGB}, {TNC_RGB, TNC_BGR}},
     {{4}, {8}, {16}, {32, true}}},
    {"6 channels 2+a -> 8+pa -> 16+a", {{-1, -1, 6}, {-1, -1, 6}}, {{2, true}, {8, true, true}, {16, true}}},
};

// The expected result: each stage by the model from a buffer of its own into the next, the
// last one into a copy of the caller's arena.
trt::Arena composed(std::mt19937_64& g, const Chain& c, trt::Arena arena, const trt::Side& src, const trt::Side& dst,
                    int w, int h) {
  // The stages read from this copy, while `arena` receives the final result. When the two sides
  // overlap, the model still sees the source as it was.
  trt::Arena from = arena;
  trt::Side from_side = src;
  for (int i = 0; i < c.stages(); ++i) {
    const bool last = i == c.stages() - 1;
    if (last) {
      trt::model_run(from, from_side, arena, dst, c.codes[i], false, w, h);
      break;
    }
    // Only the first side of this layout is used, as the stage's output and then as the next
    // stage's input. Both sides get the same encoding simply to satisfy `lay_out`.
    trt::Pair next = trt::lay_out(g, c.plan.encs[i + 1], chans_out(c.plan, i), c.plan.encs[i + 1], chans_out(c.plan, i),
                                  src.planar, false, w, h);
    trt::model_run(from, from_side, next.arena, next.src, c.codes[i], false, w, h);
    // A side describes positions within an arena, not addresses, so it stays right after the arena
    // is moved.
    from = std::move(next.arena);
    from_side = next.src;
  }
  return arena;
}

// A run of a chain over a random arena: the caller's two sides, the arena the runner gets
// and the one the composed kernels give.  Whole bitmaps start every row on a byte.
struct ChainRun {
  trt::Pair p;
  trt::Arena got, want;
  ChainRun(std::mt19937_64& g, const Chain& c, bool planar, bool in_place, bool on_bytes, int w, int h) {
    const ChainPlan& plan = c.plan;
    const int n = c.stages();
    p = trt::lay_out(g, plan.encs[0], chans_in(plan, 0), plan.encs[n], chans_out(plan, n - 1), planar, in_place, w, h);
    // The whole-bitmap runners take no bit offsets, so a side starting inside a byte could not be
    // described to them.
    if (on_bytes)
      for (trt::Side* s : {&p.src, &p.dst}) {
        s->bit_offset = 0;
        std::fill(std::begin(s->offsets), std::end(s->offsets), 0);
      }
    trt::fill_random(g, p.arena);
    // Has to come after `fill_random`, which covers the whole arena and would overwrite the float
    // samples.
    trt::fill_floats(g, p.arena, p.src, w, h);
    // Both results start from the same bytes, so the comparison also catches writes outside the
    // converted pixels.
    got = p.arena;
    want = composed(g, c, p.arena, p.src, p.dst, w, h);
  }
};

TEST(TransformChains, RowsMatchTheComposedKernels) {
  int failures = 0;
  // Raised before each run, so every run has fixed data of its own: 5 plans x 2 layouts x 8 rounds
  // use the seeds 78 to 157.
  uint64_t seed = 77;
  for (const ChainPlan& plan : kRowChains)
    for (bool planar : {false, true})
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(plan.name);
        Instance in;
        Chain c(in, plan);
        std::mt19937_64 g(++seed);
        // Widths of 1 to 9 pixels make packed rows end inside a byte as well as on its edge.
        const int w = 1 + static_cast<int>(g() % 9);
        ChainRun r(g, c, planar, false, false, w, 1);
        // The intermediate buffer: interleaved at the widest encoding, or planes that many
        // bits a pixel apart.
        std::vector<uint8_t> mid((static_cast<size_t>(w) * c.t.int_bits_per_pixel + 7) / 8 + 1);
        // These point into `r.got` alone; the expected arena is already complete and is not handed
        // to the runner.
        trt::Planes sp(r.got, r.p.src), dp(r.got, r.p.dst);
        bool ok;
        if (!planar) {
          ok = tav_transform_base_pixseq_buffer(&c.t, sp.p[0], r.p.src.bit_offset, dp.p[0], r.p.dst.bit_offset,
                                                mid.data(), 0, nullptr, w);
        } else {
          const int32_t step = static_cast<int32_t>(c.t.max_depth);
          // Each plane is rounded up to whole bytes separately, so all start on a byte and the
          // zero offsets in `io` hold. At 16 bits and 9 pixels a plane takes 18 bytes.
          std::vector<uint8_t> planes(kPlanes * ((static_cast<size_t>(w) * step + 7) / 8));
          uint8_t* ip[kPlanes];
          int32_t io[kPlanes] = {}, is[kPlanes];
          // The division is exact, because the size was built as `kPlanes` equal parts.
          for (int k = 0; k < kPlanes; ++k) ip[k] = planes.data() + k * (planes.size() / kPlanes), is[k] = step;
          ok = tav_transform_base_planar_buffer(&c.t, sp.p, r.p.src.offsets, r.p.src.strides, dp.p, r.p.dst.offsets,
                                                r.p.dst.strides, ip, io, is, nullptr, w);
        }
        ASSERT_TRUE(ok);
        trt::expect_same_arena(
            r.got, r.want,
            std::string(plan.name) + (planar ? " planar" : " interleaved") + " width " + std::to_string(w), &failures);
      }
  EXPECT_EQ(failures, 0);
}

TEST(TransformChains, WholeBitmapsMatchTheComposedKernels) {
  int failures = 0;
  uint64_t seed = 500;
  for (const ChainPlan& plan : kBitmapChains)
    for (bool planar : {false, true})
      for (bool in_place : {false, true})
        for (int round = 0; round < 4; ++round) {
          SCOPED_TRACE(plan.name);
          Instance in;
          Chain c(in, plan);
          std::mt19937_64 g(++seed);
          const int w = 1 + static_cast<int>(g() % 7), h = 1 + static_cast<int>(g() % 4);
          // The fifth argument puts every row on a byte boundary, as these runners require.
          ChainRun r(g, c, planar, in_place, true, w, h);
          const trt::Side &s = r.p.src, &d = r.p.dst;
          trt::Planes sp(r.got, s), dp(r.got, d);
          // In place is requested in two ways: null planes for the planar runner, and the source
          // pointer given again as destination for the interleaved one.
          const bool ok = planar ? tav_transform_base_planar_bitmap(&c.t, sp.p, in_place ? nullptr : dp.p, s.row_bytes,
                                                                    d.row_bytes, s.strides, d.strides, w, h)
                                 : tav_transform_base_pixseq_bitmap(&c.t, sp.p[0], in_place ? sp.p[0] : dp.p[0],
                                                                    s.row_bytes, d.row_bytes, w, h);
          ASSERT_TRUE(ok);
          trt::expect_same_arena(r.got, r.want,
                                 std::string(plan.name) + (planar ? " planar" : " interleaved") +
                                     (in_place ? " in place " : " ") + std::to_string(w) + "x" + std::to_string(h),
                                 &failures);
        }
  EXPECT_EQ(failures, 0);
}

// Colours through non-colorimetric chains against the model's single-colour conversions
// composed; in place and into another record.
TEST(TransformChains, ColoursMatchTheComposedConversions) {
  const tncr::Ucr library_ucr;
  std::mt19937_64 g(31);
  for (const ChainPlan& plan : kRowChains) {
    // Looking at the first stage is enough, because no plan in `kRowChains` mixes the two kinds of
    // stage.
    if (plan.stages[0].channels) continue;  // n-channel colours follow rules of their own
    SCOPED_TRACE(plan.name);
    Instance in;
    Chain c(in, plan);
    for (int round = 0; round < 200; ++round) {
      const tbc_color src = trt::random_color(g, plan.encs[0].bits, chans_in(plan, 0), plan.encs[0].alpha);
      tncr::Color m = tncr::model_of(src);
      // The model goes one stage at a time, and each result is the next input. Depth, alpha and
      // premultiplication of a stage's output come from `encs[i + 1]`.
      for (int i = 0; i < c.stages(); ++i) {
        tncr::ColorArgs args;
        args.src_format = plan.stages[i].src_format;
        args.dst_format = plan.stages[i].dst_format;
        args.src_premul = plan.encs[i].premul;
        args.dst_premul = plan.encs[i + 1].premul;
        args.dst_alpha = plan.encs[i + 1].alpha;
        args.dst_bits = plan.encs[i + 1].bits;
        args.ucr = &library_ucr;
        tncr::Color next;
        ASSERT_TRUE(tncr::convert_color(args, m, &next));
        m = next;
      }
      const tbc_color want = tncr::record_of(m);
      tbc_color apart{}, same = src;
      // A separate copy, so that the check after the call can show the runner left its input
      // unchanged.
      tbc_color input = src;
      ASSERT_TRUE(tav_transform_color(&c.t, &input, &apart));
      EXPECT_EQ(std::memcmp(&input, &src, sizeof src), 0);
      ASSERT_TRUE(tav_transform_color(&c.t, &same, &same));
      // The whole record is compared, not only the channels in use, so the bookkeeping fields and
      // unused slots have to agree with the model too.
      EXPECT_EQ(std::memcmp(&apart, &want, sizeof want), 0) << round;
      EXPECT_EQ(std::memcmp(&same, &want, sizeof want), 0) << round;
    }
  }
}

}  // namespace
