// Doubles for the instance tests: a memory context that counts blocks and fails a chosen
// allocation, an operating-system services object whose results are scripted per semaphore
// name, a capturing log stream; the driver's stream that can run short or lie is in support/.
#ifndef INSTANCE_SUPPORT_H
#define INSTANCE_SUPPORT_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../support/driver_stream.h"
#include "kcs/kcs_types.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

namespace tav_test {

// Memory context over malloc that counts live blocks and can fail its n-th allocation
// (allocations and reallocations count alike; 0 fails none).
class CountingMemory {
 public:
  CountingMemory() {
    static const TMM_ops ops = {&CountingMemory::alloc, &CountingMemory::realloc, &CountingMemory::release};
    ctx_ = TMM_context_create_with(&ops, this);
  }
  ~CountingMemory() { TMM_context_destroy(ctx_); }
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;

  TMM_context* ctx() const { return ctx_; }
  long live() const { return live_.load(); }
  long attempts() const { return attempts_.load(); }
  void fail_at(long n) {
    attempts_ = 0;
    fail_at_ = n;
  }

 private:
  static void* alloc(void* impl, size_t size) {
    auto* self = static_cast<CountingMemory*>(impl);
    if (self->fails()) return nullptr;
    ++self->live_;
    return std::malloc(size);
  }
  static void* realloc(void* impl, void* block, size_t size) {
    auto* self = static_cast<CountingMemory*>(impl);
    if (self->fails()) return nullptr;
    if (block == nullptr) ++self->live_;
    return std::realloc(block, size);
  }
  static void release(void* impl, void* block) {
    auto* self = static_cast<CountingMemory*>(impl);
    if (block != nullptr) --self->live_;
    std::free(block);
  }
  bool fails() {
    const long n = ++attempts_;
    return fail_at_ != 0 && n == fail_at_;
  }

  TMM_context* ctx_ = nullptr;
  std::atomic<long> live_{0};
  std::atomic<long> attempts_{0};
  std::atomic<long> fail_at_{0};
};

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

// A log stream that keeps its lines.
class CapturingLog {
 public:
  CapturingLog() {
    ops_.log = &CapturingLog::log;
    stream_.handle = this;
    stream_.ops = &ops_;
  }
  TIO_stream* stream() { return &stream_; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  static int log(void* handle, int, int, const char* text, size_t length) {
    auto* self = static_cast<CapturingLog*>(handle);
    std::lock_guard<std::mutex> lock(self->m_);
    self->lines_.emplace_back(text, length);
    return 0;
  }
  TIO_stream stream_{};
  TIO_ops ops_{};
  std::mutex m_;
  std::vector<std::string> lines_;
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

// What a driver hands to start-up, with tables pre-filled with a recognisable value so that the
// test sees which words start-up wrote.
struct Driver {
  CountingMemory mem;
  ScriptedOs os;
  TER_Instance err{};
  tav_ext_fn_table ext;
  tav_cticket_set_fn_table set;
  tav_cticket_get_fn_table get;
  tav_converter_fn_table conv;
  tav_data_fn_table data;

  static constexpr unsigned char kFill = 0xC5;

  Driver() {
    TER_init(&err, mem.ctx(), nullptr, 106, 2, "TAV - ");
    std::memset(&ext, kFill, sizeof ext);
    std::memset(&set, kFill, sizeof set);
    std::memset(&get, kFill, sizeof get);
    std::memset(&conv, kFill, sizeof conv);
    std::memset(&data, kFill, sizeof data);
  }
  tav_instance* start(const char* module_path) {
    TER_error_clear(&err);
    return TAV_KV_initialise(&err, mem.ctx(), os.os(), module_path, &ext, &set, &get, &conv, &data);
  }
  // Nothing of the instance is left: no block of the driver's memory, no semaphore.
  bool nothing_left() { return mem.live() == 0 && os.live() == 0; }
  template <class T>
  static bool untouched(const T& table) {
    const auto* b = reinterpret_cast<const unsigned char*>(&table);
    for (size_t i = 0; i < sizeof table; ++i)
      if (b[i] != kFill) return false;
    return true;
  }
  bool tables_untouched() const {
    return untouched(ext) && untouched(set) && untouched(get) && untouched(conv) && untouched(data);
  }
};

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The text start-up records for `message`: the message, the source path and the line.
inline std::string startup_record(const char* message) {
  return std::string(message) + ":tav-kv/tav-if/tav-eif/tav-external v? L:";
}

}  // namespace tav_test

#endif
