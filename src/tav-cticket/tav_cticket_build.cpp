// The snapshot a converter build reads its ticket's settings from.
#include "tav-cticket/tav_cticket_build.h"

// Gives each converter build one consistent copy of its ticket's settings. Views form a per-thread
// list through outer_, which the constructor extends and the destructor shortens, so they must end
// in reverse order of creation. Readers walk the list from the innermost view.
#define BUILD_PATH "tav-kv/tav-cticket/tav-cticket-build"

namespace {

// The innermost build view of this thread (builds nest only within one thread).
thread_local const tav_cticket_build_view* t_view = nullptr;

}  // namespace

tav_cticket_build_view::tav_cticket_build_view(tav_cticket* t) : ticket_(t), settings_(), outer_(t_view) {
  for (const tav_cticket_build_view* v = outer_; v; v = v->outer_) {
    if (v->ticket_ != t) continue;
    settings_ = v->settings_;
    illum_set_ = v->illum_set_;
    generation_ = v->generation_;
    taken_ = v->taken_;
    t_view = this;
    return;
  }
  if (t && tav_cticket_lock(t, BUILD_PATH, __LINE__)) {
    settings_ = t->settings;
    illum_set_ = t->illum_set;
    generation_ = t->cache_generation;
    // A failed signal leaves taken_ false as well, so readers pass over this view although the
    // values were copied.
    taken_ = tav_cticket_unlock(t, BUILD_PATH, __LINE__);
  }
  t_view = this;
}

tav_cticket_build_view::~tav_cticket_build_view() { t_view = outer_; }

const tav_cticket_settings& tav_cticket_build_settings(const tav_cticket* t) {
  for (const tav_cticket_build_view* v = t_view; v; v = v->outer_)
    if (v->ticket_ == t && v->taken_) return v->settings_;
  return t->settings;
}

uint8_t tav_cticket_build_illum_set(const tav_cticket* t) {
  for (const tav_cticket_build_view* v = t_view; v; v = v->outer_)
    if (v->ticket_ == t && v->taken_) return v->illum_set_;
  return t->illum_set;
}
