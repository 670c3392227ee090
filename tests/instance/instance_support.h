// Doubles for the instance tests: an operating-system services object whose results are scripted
// per semaphore name (a failed signal still gives its semaphore back, and any call of the whole
// run can be scripted by its number), and the driver that starts an instance on it; the
// instance helper and the driver's stream that can run short or lie are in tests/support.
#ifndef INSTANCE_SUPPORT_H
#define INSTANCE_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver_stream.h"
#include "kcs/kcs_types.h"
#include "tav/tav_if.h"
#include "test_instance.h"
#include "tuvo/tuvo.h"

namespace tav_test {

// Operating-system services object over the platform's own semaphores.  A rule makes the n-th
// call of one operation on semaphores whose name starts with a prefix answer a chosen result:
// a failed create makes nothing, a failed wait takes nothing, a signal always gives the
// semaphore back and only its answer is scripted (a guard that ignores the answer must not
// deadlock the next waiter).  `any_nth` scripts the n-th semaphore call of any kind instead.
class ScriptedOs {
 public:
  enum Op { kCreate, kDestroy, kSignal, kWait };

  ScriptedOs() {
    ops_.sem_create = &ScriptedOs::create;
    ops_.sem_destroy = &ScriptedOs::destroy;
    ops_.sem_signal = &ScriptedOs::signal;
    ops_.sem_wait = &ScriptedOs::wait;
    ops_.task_get_self_id = &ScriptedOs::task_id;
    obj_.ops = &ops_;
    obj_.impl = this;
  }
  ScriptedOs(const ScriptedOs&) = delete;
  ScriptedOs& operator=(const ScriptedOs&) = delete;

  TOS_services* os() { return &obj_; }

  void fail(Op op, const std::string& name_prefix, int nth, int result) {
    std::lock_guard<std::mutex> lock(m_);
    rules_.push_back({op, name_prefix, nth, result, 0});
  }
  // The n-th create, wait or signal of the whole run answers `result`.
  void fail_any(int nth, int result) {
    std::lock_guard<std::mutex> lock(m_);
    any_nth_ = nth;
    any_result_ = result;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    rules_.clear();
    any_nth_ = 0;
    calls_ = 0;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  size_t live() {
    std::lock_guard<std::mutex> lock(m_);
    return names_.size();
  }
  std::vector<std::string> live_names() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (auto& [sem, name] : names_) out.push_back(name);
    return out;
  }

 private:
  struct Rule {
    Op op;
    std::string prefix;
    int nth;
    int result;
    int seen;
  };

  static ScriptedOs* self(TOS_services* os) { return static_cast<ScriptedOs*>(os->impl); }
  static TOS_services* real() { return TOS_services_default(); }

  // The scripted answer for this call, or -1 to act normally.
  int scripted(Op op, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_);
    int answer = -1;
    if (op != kDestroy && ++calls_ == any_nth_) answer = any_result_;
    for (Rule& r : rules_)
      if (r.op == op && name.compare(0, r.prefix.size(), r.prefix) == 0 && ++r.seen == r.nth) answer = r.result;
    return answer;
  }
  std::string name_of(TOS_sem sem) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = names_.find(sem);
    return it == names_.end() ? std::string("?") : it->second;
  }

  static int create(TOS_services* os, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum) {
    ScriptedOs* s = self(os);
    const std::string n = name != nullptr ? name : "";
    const int answer = s->scripted(kCreate, n);
    if (answer >= 0 && answer != TOS_SEM_RES_SUCCESS) return answer;
    const int r = real()->ops->sem_create(real(), name, out, initial, maximum);
    if (r == TOS_SEM_RES_SUCCESS) {
      std::lock_guard<std::mutex> lock(s->m_);
      s->names_[*out] = n;
    }
    return r;
  }
  static int destroy(TOS_services* os, TOS_sem sem) {
    ScriptedOs* s = self(os);
    {
      std::lock_guard<std::mutex> lock(s->m_);
      s->names_.erase(sem);
    }
    return real()->ops->sem_destroy(real(), sem);
  }
  static int signal(TOS_services* os, TOS_sem sem) {
    ScriptedOs* s = self(os);
    const int answer = s->scripted(kSignal, s->name_of(sem));
    const int r = real()->ops->sem_signal(real(), sem);
    return answer >= 0 ? answer : r;
  }
  static int wait(TOS_services* os, TOS_sem sem, uint32_t a, uint32_t b) {
    ScriptedOs* s = self(os);
    const int answer = s->scripted(kWait, s->name_of(sem));
    if (answer >= 0 && answer != TOS_SEM_RES_SUCCESS) return answer;
    return real()->ops->sem_wait(real(), sem, a, b);
  }
  static int task_id(TOS_services*, TOS_task_id* out) { return real()->ops->task_get_self_id(real(), out); }

  TOS_services obj_{};
  TOS_services_ops ops_{};
  std::mutex m_;
  std::map<TOS_sem, std::string> names_;
  std::vector<Rule> rules_;
  int calls_ = 0;
  int any_nth_ = 0;
  int any_result_ = 0;
};

// A profile descriptor of the given kind.
inline kcsProfileDescriptor path_descriptor(const std::string& path) {
  kcsProfileDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.version = KCS_PROFILE_DESCRIPTOR_VERSION;
  d.kind = kcsProfileLocationPath;
  std::strncpy(d.location.path, path.c_str(), KCS_PROFILE_PATH_SIZE - 1);
  d.apiVersion = KCS_API_VERSION;
  return d;
}
inline kcsProfileDescriptor pointer_descriptor(uint32_t kind, void* ptr, uint64_t mem_size = 0) {
  kcsProfileDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.version = KCS_PROFILE_DESCRIPTOR_VERSION;
  d.kind = kind;
  d.location.ptr = ptr;
  d.apiVersion = KCS_API_VERSION;
  d.memSize = mem_size;
  return d;
}

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The message of an error record without its prefix, and its codes.
inline std::string error_text(const TER_Instance& err) { return TER_error_message(&err); }
inline std::pair<uint32_t, uint32_t> error_codes(const TER_Instance& err) { return {err.result[0], err.result[1]}; }

// What a driver hands to start-up: the instance helper's start-up on counting memory, over the
// scripted services above (held in a base of their own, so that they outlive the instance).
struct ScriptedServices {
  ScriptedOs scripted;
};
struct Driver : ScriptedServices, tavtest::StartedInstance {
  Driver() : StartedInstance(tavtest::StartedOptions{.os = scripted.os()}) {}
  // Nothing of the instance is left: no block of the driver's memory, no semaphore.
  bool nothing_left() { return live() == 0 && scripted.live() == 0; }
};

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The text start-up records for `message`: the message, the source path and the line.
inline std::string startup_record(const char* message) {
  return std::string(message) + ":tav-kv/tav-if/tav-eif/tav-external v? L:";
}

}  // namespace tav_test

#endif
