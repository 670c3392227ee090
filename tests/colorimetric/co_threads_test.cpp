// Colorimetric components on several threads at once: sixteen tasks create components over one
// key (the cache hands them one engine transform, a racing build is dropped), and one component
// converts bitmaps on every task, straight and premultiplied; every result equals the result of
// a single task.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "co_fixture.h"

namespace cotest {
namespace {

constexpr int kTasks = 16;

template <class Body>
void on_tasks(Body body) {
  std::vector<std::thread> ts;
  for (int t = 0; t < kTasks; ++t) ts.emplace_back([&, t] { body(t); });
  for (auto& th : ts) th.join();
}

class CoThreadsTest : public CoTest {};

TEST_F(CoThreadsTest, TasksShareComponentsAndEngineTransforms) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  const int w = 700, h = 3;
  const Pixels src = make_pixels(4, 8, static_cast<size_t>(w) * h, 21);  // RGBA, 8 bits
  for (uint8_t premul : {0, 1}) {
    env->trim_cache();
    // Each task its own CSDs of the same files and ids: a CSD's profile id is written into it
    // unguarded when first computed.
    std::vector<std::unique_ptr<Profile>> ss, ds;
    for (int t = 0; t < kTasks; ++t) {
      ss.push_back(profile(srgb, 501));
      ds.push_back(profile(lut, 502));
    }
    Settings k;
    k.alpha = 1;
    k.premul = premul;
    tav_transform_comp* ref = nullptr;
    ASSERT_TRUE(create(inst, *ss[0], *ds[0], 8, 8, k, &err, &ref)) << TER_error_message(&err);
    std::vector<uint8_t> want(static_cast<size_t>(w) * h * 5);
    ASSERT_TRUE(ref->convert_pixseq_bitmap(ref, const_cast<uint8_t*>(src.bytes.data()), 0, want.data(), 0, nullptr,
                                           w * 4, w * 5, w, h));
    ref->destroy(inst, ref);

    std::vector<tav_transform_comp*> comps(kTasks, nullptr);
    std::vector<std::vector<uint8_t>> outs(kTasks, std::vector<uint8_t>(want.size()));
    std::atomic<int> failures{0};
    on_tasks([&](int t) {
      TER_Instance mine;
      TER_init(&mine, env->mem, nullptr, 106, 2, "");
      if (!create(inst, *ss[t], *ds[t], 8, 8, k, &mine, &comps[t])) failures++;
    });
    ASSERT_EQ(failures.load(), 0);
    for (int t = 1; t < kTasks; ++t)
      EXPECT_EQ(reinterpret_cast<tav_transform_comp_colorimetric*>(comps[t])->xform,
                reinterpret_cast<tav_transform_comp_colorimetric*>(comps[0])->xform);
    // One component, every task.
    tav_transform_comp* shared = comps[0];
    on_tasks([&](int t) {
      if (!shared->convert_pixseq_bitmap(shared, const_cast<uint8_t*>(src.bytes.data()), 0, outs[t].data(), 0, nullptr,
                                         w * 4, w * 5, w, h))
        failures++;
    });
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kTasks; ++t) EXPECT_EQ(outs[t], want) << "task " << t << ", premultiplied " << int(premul);
    on_tasks([&](int t) { comps[t]->destroy(inst, comps[t]); });
  }
  env->trim_cache();
}

}  // namespace
}  // namespace cotest
