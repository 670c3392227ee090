// Start-up against a recording fake engine bundle, selected by module path: what reaches the
// engine's Initialize and when clean-up ends the engine context.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_engine.h"
#include "instance_support.h"
#include "tav-util/tav_instance.h"

using namespace tav_test;

namespace {

struct Fake {
  FakeRecordFn record = nullptr;
  FakeSetStatusFn set_status = nullptr;
  bool load() {
    // The glue opened the bundle with RTLD_LOCAL; asking again for the same file hands back
    // the same object without loading it twice.
    void* lib = dlopen(FAKE_ENGINE_BUNDLE "/Contents/MacOS/FakeCtx", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return false;
    record = reinterpret_cast<FakeRecordFn>(dlsym(lib, FAKE_RECORD_SYMBOL));
    set_status = reinterpret_cast<FakeSetStatusFn>(dlsym(lib, FAKE_SET_STATUS_SYMBOL));
    return record != nullptr && set_status != nullptr;
  }
  std::string last() { return record()->name; }
  template <class T>
  T arg(size_t offset) {
    T v;
    std::memcpy(&v, record()->bytes + offset, sizeof v);
    return v;
  }
};

TEST(FakeEngine, InitializeGetsTheInstancesContextFieldAndCleanUpEndsIt) {
  Driver d;
  tav_instance* inst = d.start(FAKE_ENGINE_BUNDLE);
  ASSERT_NE(inst, nullptr) << error_text(d.err);
  Fake fake;
  ASSERT_TRUE(fake.load());

  // The last engine call of start-up: Initialize(info, user context, &inst->engine_ctx).
  EXPECT_EQ(fake.last(), "KCS_Initialize");
  EXPECT_EQ(fake.record()->size, 3 * sizeof(void*));
  EXPECT_EQ(fake.arg<kcsEngineCtx*>(16), &inst->engine_ctx);
  const uint32_t calls = fake.record()->calls;

  d.stop();
  EXPECT_EQ(fake.last(), "KCS_Terminate");
  EXPECT_EQ(fake.record()->calls, calls + 1);
  EXPECT_TRUE(d.nothing_left());

  // A failed Initialize still ends the engine context at clean-up.
  fake.set_status(1680);
  Driver failing;
  EXPECT_EQ(failing.start(nullptr), nullptr);
  EXPECT_TRUE(starts_with(error_text(failing.err), startup_record("Could not initialise CMM")));
  EXPECT_EQ(fake.last(), "KCS_Terminate");
  EXPECT_EQ(fake.record()->calls, calls + 3);  // Initialize, then Terminate
  EXPECT_TRUE(failing.nothing_left());
  fake.set_status(0);

  // A refused module selection fills no raw entry, so no engine call is made at all.
  Driver refused;
  EXPECT_EQ(refused.start(FAKE_ENGINE_BUNDLE), nullptr);
  EXPECT_TRUE(starts_with(error_text(refused.err), startup_record("Could not load CMM")));
  EXPECT_EQ(fake.record()->calls, calls + 3);
  EXPECT_TRUE(refused.nothing_left());
}

}  // namespace
