// What a converter build reads of its ticket's plain settings.
//
// A setter changes a ticket's settings under the ticket semaphore while other threads may be
// building converters from the same ticket.  Each build attempt therefore takes one snapshot,
// under the semaphore, when it begins: the plain settings, the illuminant switch and the
// generation of the converter cache (the count of its clears).  Every step of the build,
// wherever its code sits, reads the settings through tav_cticket_build_settings, which answers
// the snapshot on the building thread and the ticket's own settings elsewhere; and the cache
// keeps the converter only when no clear came after the snapshot
// (tav_converter_cache_add_since), so a converter made from a value a setter has replaced is
// never handed out from the cache.
//
// The snapshot covers the values only: a setter that replaces a ticket's spaces, tables or names
// frees what it replaces, which a build running beside it may still be reading.
#ifndef TAV_CTICKET_TAV_CTICKET_BUILD_H
#define TAV_CTICKET_TAV_CTICKET_BUILD_H

#include <cstdint>

#include "tav-cticket/tav_cticket.h"

// The snapshot of one build attempt, for the life of the object (on the stack of the building
// thread).  A build nested in another on the same thread and ticket shares the outer snapshot.
class tav_cticket_build_view {
 public:
  explicit tav_cticket_build_view(tav_cticket* t);
  ~tav_cticket_build_view();
  tav_cticket_build_view(const tav_cticket_build_view&) = delete;
  tav_cticket_build_view& operator=(const tav_cticket_build_view&) = delete;

  // False when the ticket semaphore could not be had (recorded in the ticket's record).
  bool taken() const { return taken_; }
  // The converter cache's generation at the snapshot.
  uint32_t generation() const { return generation_; }

 private:
  friend const tav_cticket_settings& tav_cticket_build_settings(const tav_cticket* t);
  friend uint8_t tav_cticket_build_illum_set(const tav_cticket* t);
  const tav_cticket* ticket_;
  tav_cticket_settings settings_;
  uint8_t illum_set_ = 0;
  uint32_t generation_ = 0;
  bool taken_ = false;
  const tav_cticket_build_view* outer_;
};

// The settings (and the illuminant switch) a build reads: the snapshot of the build running on
// this thread from `t`, else the ticket's own.
const tav_cticket_settings& tav_cticket_build_settings(const tav_cticket* t);
uint8_t tav_cticket_build_illum_set(const tav_cticket* t);

#endif
