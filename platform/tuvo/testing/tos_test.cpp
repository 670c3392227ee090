// Scriptable operating-system services object over the default semaphores.

#include "tuvo/testing/tos_test.h"

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Wraps the default semaphores in a services object that tests can steer and inspect. Calls from
// the code under test reach the d_ functions through kOps; these ask consult_all for a scripted
// result, otherwise pass the work to the default services, and note the outcome in sems. The
// TOS_test_ functions add scripts and read the notes. One lock guards this state, and d_wait drops
// it while the real wait blocks. Destroying takes no lock, so other threads must be done with the
// object by then.
struct Script {
  TOS_test_op op;
  bool any_name;
  std::string name;
  unsigned remaining;  // matching calls to let pass before this entry fires
  int result;
  bool sticky;
};

struct SemInfo {
  std::string name;
  // True after a successful wait or a creation with an initial count of 0, false again after a
  // successful signal.
  bool held = false;
  uint64_t order = 0;  // creation order, for TOS_test_find
};

struct Double {
  TOS_services pub;  // the object the code under test sees
  std::mutex lock;
  std::vector<Script> scripts;
  std::unordered_map<TOS_sem, SemInfo> sems;
  unsigned calls[TOS_TEST_OP_COUNT] = {};
  uint64_t created = 0;
  // Noted before the scripts are consulted, so a call that a script fails is seen here too.
  uint32_t last_initial = 0, last_maximum = 0, last_timeout = 0, last_spare = 0;
};

// Does no check: os must come from TOS_test_services_create, which points impl at the Double.
Double* of(TOS_services* os) { return static_cast<Double*>(os->impl); }
TOS_services* real() { return TOS_services_default(); }

// Counts the call and answers the scripted result, or -1 for "do the real
// thing". Every matching entry counts down on every matching call, so an
// entry for the 3rd call fires on the 3rd call even when another entry fired
// on the 1st. Called with d->lock held.
int consult_all(Double* d, TOS_test_op op, const std::string& name) {
  ++d->calls[op];
  int result = -1;
  size_t fired = SIZE_MAX;
  for (size_t i = 0; i < d->scripts.size(); ++i) {
    Script& s = d->scripts[i];
    if (s.op != op || (!s.any_name && s.name != name)) continue;
    if (s.remaining > 0) {
      --s.remaining;
    } else if (fired == SIZE_MAX) {
      // The oldest ready entry wins. Another ready one stays at 0 and can fire on the next
      // matching call.
      fired = i;
      result = s.result;
    }
  }
  // Erased after the loop, since erasing inside it would shift entries not yet visited. A sticky
  // entry stays and goes on firing.
  if (fired != SIZE_MAX && !d->scripts[fired].sticky) d->scripts.erase(d->scripts.begin() + static_cast<long>(fired));
  return result;
}

// An unknown handle gets an empty name, so its call is still counted and scripts for any name
// still apply.
std::string name_of(Double* d, TOS_sem sem) {
  auto it = d->sems.find(sem);
  return it == d->sems.end() ? std::string() : it->second.name;
}

int d_create(TOS_services* os, const char* name, TOS_sem* out, uint32_t initial, uint32_t maximum) {
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  d->last_initial = initial;
  d->last_maximum = maximum;
  std::string n = name ? name : "";
  int r = consult_all(d, TOS_TEST_CREATE, n);
  // A scripted failure creates nothing. A scripted success still runs the real create, because the
  // caller needs a working handle.
  if (r != -1 && r != TOS_SEM_RES_SUCCESS) return r;
  TOS_sem sem = nullptr;
  int got = TOS_sem_create(real(), name, &sem, initial, maximum);
  if (got != TOS_SEM_RES_SUCCESS) return got;
  SemInfo info;
  info.name = n;
  info.held = initial == 0;
  // Numbering starts at 1, so the starting order of 0 in TOS_test_find lies below every semaphore.
  info.order = ++d->created;
  d->sems[sem] = info;
  if (out) *out = sem;
  return TOS_SEM_RES_SUCCESS;
}

int d_destroy(TOS_services* os, TOS_sem sem) {
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  int r = consult_all(d, TOS_TEST_DESTROY, name_of(d, sem));
  auto it = d->sems.find(sem);
  int got = TOS_SEM_RES_ERROR;
  if (it != d->sems.end()) {  // never destroy a handle the double did not make
    got = TOS_sem_destroy(real(), sem);
    d->sems.erase(it);
  }
  // Here a script changes only the answer: the real destroy has already run, so the handle is gone
  // even when a failure is reported.
  return r != -1 ? r : got;
}

int d_signal(TOS_services* os, TOS_sem sem) {
  Double* d = of(os);
  std::unique_lock<std::mutex> g(d->lock);
  int r = consult_all(d, TOS_TEST_SIGNAL, name_of(d, sem));
  if (r != -1 && r != TOS_SEM_RES_SUCCESS) return r;
  auto it = d->sems.find(sem);
  if (it == d->sems.end()) return TOS_SEM_RES_ERROR;
  // The lock is kept through the signal. A thread woken by it cannot mark the semaphore held in
  // d_wait until held is cleared here; otherwise this late false could overwrite its true.
  int got = TOS_sem_signal(real(), sem);
  if (got == TOS_SEM_RES_SUCCESS) it->second.held = false;
  return got;
}

int d_wait(TOS_services* os, TOS_sem sem, uint32_t timeout_ms, uint32_t spare) {
  Double* d = of(os);
  std::unique_lock<std::mutex> g(d->lock);
  d->last_timeout = timeout_ms;
  d->last_spare = spare;
  int r = consult_all(d, TOS_TEST_WAIT, name_of(d, sem));
  if (r != -1 && r != TOS_SEM_RES_SUCCESS) return r;
  // Checked before the lock is dropped, so a handle that the double did not make never reaches the
  // real wait.
  if (!d->sems.count(sem)) return TOS_SEM_RES_ERROR;
  g.unlock();  // the real wait may block until another thread signals
  int got = TOS_sem_wait(real(), sem, timeout_ms, spare);
  g.lock();
  // Looked up only now, because the map may have changed while the lock was off.
  auto it = d->sems.find(sem);
  if (got == TOS_SEM_RES_SUCCESS && it != d->sems.end()) it->second.held = true;
  return got;
}

int d_task(TOS_services* os, TOS_task_id* out) {
  Double* d = of(os);
  {
    // The lock covers only the script; the real id is kept per thread and needs no guard.
    std::lock_guard<std::mutex> g(d->lock);
    int r = consult_all(d, TOS_TEST_TASK_ID, std::string());
    if (r != -1 && r != TOS_SEM_RES_SUCCESS) return r;
  }
  return TOS_task_get_self_id(real(), out);
}

// Filled by position, in the same order as kPosixOps.
const TOS_services_ops kOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d_create, d_destroy, nullptr, d_signal, d_wait, d_task,
};

}  // namespace

extern "C" {

TOS_services* TOS_test_services_create(void) {
  auto* d = new (std::nothrow) Double;
  if (!d) return nullptr;
  d->pub.ops = &kOps;
  d->pub.impl = d;
  return &d->pub;
}

void TOS_test_services_destroy(TOS_services* os) {
  if (!os) return;
  Double* d = of(os);
  // Semaphores still live are released here, so TOS_test_live has to be read before this.
  for (auto& [sem, info] : d->sems) TOS_sem_destroy(real(), sem);
  delete d;
}

// n counts matching calls from now and is stored as the number to let pass: n = 3 stores 2, so two
// calls pass and the third gets the result. A null name matches any semaphore, and an n of 0 adds
// nothing.
void TOS_test_script(TOS_services* os, TOS_test_op op, const char* name, unsigned n, int result, int sticky) {
  if (!os || n == 0 || op < 0 || op >= TOS_TEST_OP_COUNT) return;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  d->scripts.push_back(Script{op, name == nullptr, name ? name : "", n - 1, result, sticky != 0});
}

void TOS_test_script_nth(TOS_services* os, TOS_test_op op, unsigned n, int result) {
  TOS_test_script(os, op, nullptr, n, result, 0);
}

void TOS_test_script_clear(TOS_services* os) {
  if (!os) return;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  d->scripts.clear();
}

// Includes calls that a script failed and calls with an unknown handle.
unsigned TOS_test_calls(TOS_services* os, TOS_test_op op) {
  if (!os || op < 0 || op >= TOS_TEST_OP_COUNT) return 0;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  return d->calls[op];
}

int TOS_test_live(TOS_services* os) {
  if (!os) return 0;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  return static_cast<int>(d->sems.size());
}

// A thread still blocked in a wait does not add to this; the semaphore counts as held once its
// wait has succeeded.
int TOS_test_held(TOS_services* os) {
  if (!os) return 0;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  int n = 0;
  for (auto& [sem, info] : d->sems) n += info.held ? 1 : 0;
  return n;
}

int TOS_test_is_held(TOS_services* os, TOS_sem sem) {
  if (!os) return 0;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  auto it = d->sems.find(sem);
  return it != d->sems.end() && it->second.held ? 1 : 0;
}

// The text stays valid until the semaphore is destroyed, since map entries do not move when others
// are added.
const char* TOS_test_name(TOS_services* os, TOS_sem sem) {
  if (!os) return nullptr;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  auto it = d->sems.find(sem);
  return it == d->sems.end() ? nullptr : it->second.name.c_str();
}

// Among live semaphores of the same name the newest wins, whatever order the hash map yields. A
// null name finds the newest of all.
TOS_sem TOS_test_find(TOS_services* os, const char* name) {
  if (!os) return nullptr;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  TOS_sem best = nullptr;
  uint64_t order = 0;
  for (auto& [sem, info] : d->sems)
    if ((!name || info.name == name) && info.order > order) {
      best = sem;
      order = info.order;
    }
  return best;
}

void TOS_test_last_create_counts(TOS_services* os, uint32_t* initial, uint32_t* maximum) {
  if (!os) return;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  if (initial) *initial = d->last_initial;
  if (maximum) *maximum = d->last_maximum;
}

void TOS_test_last_wait_timing(TOS_services* os, uint32_t* timeout_ms, uint32_t* spare) {
  if (!os) return;
  Double* d = of(os);
  std::lock_guard<std::mutex> g(d->lock);
  if (timeout_ms) *timeout_ms = d->last_timeout;
  if (spare) *spare = d->last_spare;
}

}  // extern "C"
