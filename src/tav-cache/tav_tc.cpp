/* Transform cache: two hash tables over the cached engine transform records (profile key and
 * CSD ids), an age list for eviction, and a lock that is recursive per task. */
#include "tav-cache/tav_tc.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc_priv.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_error.h"
#include "tuvo/tut.h"

uint32_t tav_tcc_hash_table_size = 256;
uint32_t tav_tcc_hash_table_mask = 255;

namespace {

const char kSrc[] = "tav-kv/tav-cache/tav-tc-cache";
const char kPrivSrc[] = "tav-kv/tav-cache/tav-tc-cache-priv";

constexpr int kOk = 5; /* semaphore and task-id success */

/* ------------------------------------------------------------------------------------------ */
/* Errors and logging.                                                                        */
/* ------------------------------------------------------------------------------------------ */

/* Allocation failures of an add carry the private header's path. */
void record_alloc_error(TER_Instance* err, int line, const char* msg) {
  TER_error_set(err, 1, 1, line, "%s: %s v%s l%d ", msg, kPrivSrc, "?", line);
}

void log_alloc_sem(tav_tc* c, bool lock, int line) {
  TIO_log(c->log, 0, 0,
          lock ? "Cannot lock allocation semaphore %s %d\n" : "Cannot unlock allocation semaphore %s %d\n", kSrc, line);
}

/* ------------------------------------------------------------------------------------------ */
/* Locks.                                                                                     */
/* ------------------------------------------------------------------------------------------ */

TOS_task_id owner_load(const tav_tc* c) { return __atomic_load_n(&c->lock_owner, __ATOMIC_RELAXED); }
void owner_store(tav_tc* c, TOS_task_id id) { __atomic_store_n(&c->lock_owner, id, __ATOMIC_RELAXED); }

/* Only the owning task can find its own id in lock_owner, so a relaxed read decides
 * re-entry: another task's write is never mistaken for one's own. */
bool held_by_self(tav_tc* c) {
  TOS_task_id id = 0;
  if (TOS_task_get_self_id(c->os, &id) != kOk) return false;
  return id != 0 && owner_load(c) == id;
}

bool tc_lock(tav_tc* c) {
  TOS_task_id id = 0;
  if (TOS_task_get_self_id(c->os, &id) != kOk) return false;
  if (id != 0 && owner_load(c) == id) {
    c->lock_depth++;
    return true;
  }
  if (TOS_sem_wait(c->os, c->tc_sem, 0, 0) != kOk) return false;
  owner_store(c, id);
  return true;
}

bool tc_unlock(tav_tc* c) {
  if (c->lock_depth > 0) {
    c->lock_depth--;
    return true;
  }
  owner_store(c, 0);
  return TOS_sem_signal(c->os, c->tc_sem) == kOk;
}

/* The cache waits on the allocator semaphore with (0, 0). */
struct alloc_scope : tav_alloc_sem_scope {
  explicit alloc_scope(tav_tc* c) : tav_alloc_sem_scope(c->os, c->alloc_sem, 0) {}
};

/* Takes back the hold that tav_tc_free_components gave away for its caller. */
bool alloc_retake(tav_tc* c) { return tav_alloc_sem_take(c->os, c->alloc_sem, 0); }

/* Gives a held semaphore back, logging a failed signal. */
void give_logged(tav_tc* c, alloc_scope& scope, int line) {
  if (scope.held() && !scope.give()) log_alloc_sem(c, false, line);
}

/* One memory-manager call under the allocator semaphore; the semaphore failure is recorded
 * as the add's own failure. */
void* alloc_block(tav_tc* c, size_t size, bool zero, TER_Instance* err, bool* sem_failed) {
  void* p = NULL;
  const tav_sem_call sem = tav_under_alloc_sem(
      c->os, c->alloc_sem, [&] { p = zero ? TMM_calloc(c->pool, size, 1) : TMM_alloc(c->pool, size, 1); }, 0);
  if (sem == tav_sem_call::done) return p;
  TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot lock allocation Semaphore.");
  *sem_failed = true;
  /* The block is not handed out when the semaphore is in doubt, but it must not leak. */
  if (p) TMM_free(c->pool, p);
  return NULL;
}

/* A free without an error record: semaphore failures are logged and the free goes on. */
void free_block(tav_tc* c, void* p) {
  if (!p) return;
  alloc_scope scope(c);
  if (!scope.held()) log_alloc_sem(c, true, __LINE__);
  TMM_free(c->pool, p);
  give_logged(c, scope, __LINE__);
}

/* ------------------------------------------------------------------------------------------ */
/* Lists.                                                                                     */
/* ------------------------------------------------------------------------------------------ */

void list_init(tav_tc_list* l) {
  l->head.prev = NULL;
  l->head.next = &l->tail;
  l->tail.prev = &l->head;
  l->tail.next = NULL;
}

bool list_empty(const tav_tc_list* l) { return l->head.next == &l->tail; }

void list_append(tav_tc_list* l, tav_tc_link* n) {
  n->prev = l->tail.prev;
  n->next = &l->tail;
  l->tail.prev->next = n;
  l->tail.prev = n;
}

void link_unlink(tav_tc_link* n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = NULL;
}

tav_tc_node* node_of_age(tav_tc_link* l) {
  return reinterpret_cast<tav_tc_node*>(reinterpret_cast<char*>(l) - offsetof(tav_tc_node, age));
}
tav_tc_node* node_of_chain(tav_tc_link* l) { return reinterpret_cast<tav_tc_node*>(l); }
tav_tc_sec_node* sec_of_chain(tav_tc_link* l) { return reinterpret_cast<tav_tc_sec_node*>(l); }

/* ------------------------------------------------------------------------------------------ */
/* Keys.                                                                                      */
/* ------------------------------------------------------------------------------------------ */

/* The key fields of a record, or of a look-up's arguments. */
struct key {
  const uint8_t* src_id;
  const uint8_t* dst_id;
  const uint8_t* sim_id;
  uint32_t src_csd_id, dst_csd_id, sim_csd_id;
  tav_kolvex_settings s;
};

key key_of(const tav_kolvex_transform* r) {
  key k;
  k.src_id = r->src_id;
  k.dst_id = r->dst_id;
  k.sim_id = r->sim_id;
  k.src_csd_id = r->src_csd_id;
  k.dst_csd_id = r->dst_csd_id;
  k.sim_csd_id = r->sim_csd_id;
  k.s = r->settings;
  return k;
}

/* Float fields are equal within 1.53e-5: the difference is taken in float and compared as
 * double with the float constant widened. */
bool near(float a, float b) {
  float d = a - b;
  return fabs(static_cast<double>(d)) <= static_cast<double>(1.53e-5f);
}

bool illuminant_near(const tav_kolvex_settings& a, const tav_kolvex_settings& b) {
  return near(a.white[0], b.white[0]) && near(a.white[1], b.white[1]) && near(a.white[2], b.white[2]) &&
         near(a.luminance, b.luminance);
}

uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

uint32_t W(uint32_t x) {
  return 15u * (x & 0xFF) + 31u * ((x >> 8) & 0xFF) + 63u * ((x >> 16) & 0xFF) + 127u * (x >> 24);
}

/* The bucket of an index value; every table index goes through here, so no value reaches a
 * table unmasked by the cache's own size (at least 1). */
uint32_t bucket_of(const tav_tc* c, uint32_t h) { return h & (c->size - 1u); }

/* Profile-key bucket.  White and luminance are compared within a tolerance, so their bit
 * patterns stay out of the hash: two keys within the tolerance must meet in one bucket. */
uint32_t prim_index(const tav_tc* c, const key& k) {
  uint32_t h = 0;
  for (int i = 0; i < 16; i += 4) h += W(word_at(k.src_id + i));
  for (int i = 0; i < 16; i += 4) h += W(word_at(k.dst_id + i));
  const tav_kolvex_settings& s = k.s;
  h += W(s.intent | s.xform_quality << 8 | s.xform_performance << 16 | static_cast<uint32_t>(s.use_illum) << 24) +
       31u * s.extra_hints;
  if (k.sim_id) {
    for (int i = 0; i < 16; i += 4) h += W(word_at(k.sim_id + i));
    h += W(static_cast<uint32_t>(s.sim_intent));
  }
  h += W(static_cast<uint32_t>(s.lamp_group) | s.use_white);
  h += W(s.temp);
  h += W(s.hints);
  return bucket_of(c, h + (h >> 16));
}

/* Id-key bucket: CRC-32 (reflected table, from all ones, no final inversion) of the 13-word
 * id key.  The four float words are zero here for the reason given at prim_index. */
uint32_t sec_index(const tav_tc* c, const key& k) {
  const tav_kolvex_settings& s = k.s;
  uint32_t words[13];
  words[0] = k.src_csd_id;
  words[1] = k.dst_csd_id;
  words[2] = s.intent;
  words[3] = s.xform_quality | s.xform_performance << 8 | static_cast<uint32_t>(s.use_illum != 0) << 16 |
             static_cast<uint32_t>(s.extra_hints != 0) << 24;
  words[4] = k.sim_csd_id;
  words[5] = k.sim_csd_id != 0 ? static_cast<uint32_t>(s.sim_intent) : 0u;
  words[6] = static_cast<uint32_t>(s.lamp_group) | static_cast<uint32_t>(s.use_white != 0);
  words[7] = s.temp;
  words[8] = words[9] = words[10] = words[11] = 0;
  words[12] = s.hints;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(words);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < sizeof words; i++) crc = (crc >> 8) ^ tut_crc[(crc ^ p[i]) & 0xFF];
  return bucket_of(c, crc);
}

bool has_id_key(const tav_kolvex_transform* r) {
  return r->src_csd_id != 0 && r->dst_csd_id != 0 && (r->sim_id == NULL || r->sim_csd_id != 0);
}

/* Profile-key equality of a look-up's fields and a record. */
/* The settings both keys compare exactly: all but the simulation intent and the illuminant. */
bool same_exact_settings(const tav_kolvex_settings& a, const tav_kolvex_settings& b) {
  return a.intent == b.intent && a.xform_quality == b.xform_quality && a.xform_performance == b.xform_performance &&
         a.use_illum == b.use_illum && a.extra_hints == b.extra_hints && a.lamp_group == b.lamp_group &&
         a.use_white == b.use_white && a.temp == b.temp && a.hints == b.hints;
}

bool same_profile_key(const key& k, const tav_kolvex_transform* r) {
  if (!same_exact_settings(k.s, r->settings)) return false;
  if (memcmp(k.src_id, r->src_id, 16) != 0 || memcmp(k.dst_id, r->dst_id, 16) != 0) return false;
  if ((k.sim_id != NULL) != (r->sim_id != NULL)) return false;
  if (k.sim_id && (k.s.sim_intent != r->settings.sim_intent || memcmp(k.sim_id, r->sim_id, 16) != 0)) return false;
  return illuminant_near(k.s, r->settings);
}

/* Id-key equality of a look-up's fields and an id-table node. */
bool same_id_key(const key& k, const tav_tc_sec_node* s) {
  const tav_kolvex_transform* r = s->node->record;
  if (s->src_csd_id != k.src_csd_id || s->dst_csd_id != k.dst_csd_id || s->sim_csd_id != k.sim_csd_id) return false;
  if (!same_exact_settings(k.s, r->settings)) return false;
  if (r->sim_csd_id != 0 && r->settings.sim_intent != k.s.sim_intent) return false;
  return illuminant_near(k.s, r->settings);
}

tav_tc_node* find_prim(tav_tc* c, uint32_t b, const key& k) {
  tav_tc_list* l = c->prim_table[b];
  if (!l) return NULL;
  for (tav_tc_link* p = l->head.next; p != &l->tail; p = p->next)
    if (same_profile_key(k, node_of_chain(p)->record)) return node_of_chain(p);
  return NULL;
}

tav_tc_sec_node* find_sec(tav_tc* c, uint32_t b, const key& k) {
  tav_tc_list* l = c->sec_table[b];
  if (!l) return NULL;
  for (tav_tc_link* p = l->head.next; p != &l->tail; p = p->next)
    if (same_id_key(k, sec_of_chain(p))) return sec_of_chain(p);
  return NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Node removal.                                                                              */
/* ------------------------------------------------------------------------------------------ */

/* Unlinks and frees the node's id-table nodes (and id buckets that become empty).  The caller
 * holds the allocator semaphore when it can.  Returns the number removed. */
uint32_t free_sec_nodes_held(tav_tc* c, tav_tc_node* n) {
  uint32_t removed = 0;
  for (uint32_t i = 0; i < n->num_sec; i++) {
    tav_tc_sec_node* s = n->sec[i];
    link_unlink(&s->chain);
    tav_tc_list* l = c->sec_table[s->bucket];
    if (l && list_empty(l)) {
      TMM_free(c->pool, l);
      c->sec_table[s->bucket] = NULL;
    }
    TMM_free(c->pool, s);
    removed++;
  }
  n->num_sec = 0;
  if (n->sec != n->sec_one) TMM_free(c->pool, n->sec);
  n->sec = n->sec_one;
  n->sec_cap = 1;
  return removed;
}

/* Unlinks a node from its bucket and the age list and frees it with its id-table nodes and,
 * when it empties, its bucket list; then hands the record to release_cb.  Holds the cache lock,
 * and the allocator semaphore when the scope holds it (given back here, before release_cb; a
 * failed give is logged). */
void remove_node(tav_tc* c, tav_tc_node* n, alloc_scope& scope) {
  tav_kolvex_transform* r = n->record;
  uint32_t b = n->bucket;
  link_unlink(&n->chain);
  link_unlink(&n->age);
  free_sec_nodes_held(c, n);
  TMM_free(c->pool, n);
  tav_tc_list* l = c->prim_table[b];
  if (l && list_empty(l)) {
    TMM_free(c->pool, l);
    c->prim_table[b] = NULL;
  }
  give_logged(c, scope, __LINE__);
  r->in_cache = 0;
  c->release_cb(c->owner, r);
  c->live--;
  c->stats.frees++;
}

/* Removes a node even when the allocator semaphore cannot be had (logged; callers: free,
 * delete). */
void drop_node(tav_tc* c, tav_tc_node* n) {
  alloc_scope scope(c);
  if (!scope.held()) log_alloc_sem(c, true, __LINE__);
  remove_node(c, n, scope);
}

/* Evicts the oldest record that nobody holds.  False when every record is held, or when the
 * allocator semaphore cannot be had (logged; nothing is changed then). */
bool evict_one(tav_tc* c) {
  tav_tc_node* victim = NULL;
  for (tav_tc_link* p = c->age_list.head.next; p != &c->age_list.tail; p = p->next) {
    if (node_of_age(p)->record->ref_count <= 0) {
      victim = node_of_age(p);
      break;
    }
  }
  if (!victim) return false;
  alloc_scope scope(c);
  if (!scope.held()) {
    log_alloc_sem(c, true, __LINE__);
    return false;
  }
  remove_node(c, victim, scope);
  return true;
}

/* ------------------------------------------------------------------------------------------ */
/* Insertion.                                                                                 */
/* ------------------------------------------------------------------------------------------ */

/* Allocates the node (and the bucket list when the bucket is empty) and links the record in. */
tav_tc_node* insert_node(tav_tc* c, uint32_t b, tav_kolvex_transform* r, TER_Instance* err) {
  bool sem_failed = false;
  tav_tc_node* n = static_cast<tav_tc_node*>(alloc_block(c, sizeof(tav_tc_node), true, err, &sem_failed));
  if (!n) {
    if (!sem_failed) record_alloc_error(err, __LINE__, "TAV-TC: Cannot allocate primary node.");
    return NULL;
  }
  if (!c->prim_table[b]) {
    tav_tc_list* l = static_cast<tav_tc_list*>(alloc_block(c, sizeof(tav_tc_list), false, err, &sem_failed));
    if (!l) {
      if (!sem_failed) record_alloc_error(err, __LINE__, "TAV-TC: Cannot allocate primary base.");
      free_block(c, n);
      return NULL;
    }
    list_init(l);
    c->prim_table[b] = l;
  }
  r->in_cache = 1;
  r->ref_count = 1;
  n->record = r;
  n->num_sec = 0;
  n->sec_cap = 1;
  n->sec = n->sec_one;
  n->bucket = b;
  list_append(c->prim_table[b], &n->chain);
  list_append(&c->age_list, &n->age);
  c->live++;
  c->stats.adds++;
  return n;
}

/* Makes room in the node for one more id-table pointer. */
bool reserve_sec(tav_tc* c, tav_tc_node* n, TER_Instance* err) {
  if (n->num_sec < n->sec_cap) return true;
  bool sem_failed = false;
  uint32_t cap = n->sec_cap * 2;
  tav_tc_sec_node** a = static_cast<tav_tc_sec_node**>(
      alloc_block(c, static_cast<size_t>(cap) * sizeof(tav_tc_sec_node*), false, err, &sem_failed));
  if (!a) {
    if (!sem_failed) record_alloc_error(err, __LINE__, "TAV-TC: Cannot reallocate primary node.");
    return false;
  }
  memcpy(a, n->sec, n->num_sec * sizeof(tav_tc_sec_node*));
  if (n->sec != n->sec_one) free_block(c, n->sec);
  n->sec = a;
  n->sec_cap = cap;
  return true;
}

/* Indexes node under the id key of k (whose CSD ids are the new ones). */
bool add_sec(tav_tc* c, tav_tc_node* n, uint32_t b, const key& k, TER_Instance* err) {
  if (!reserve_sec(c, n, err)) return false;
  bool sem_failed = false;
  bool new_list = false;
  if (!c->sec_table[b]) {
    tav_tc_list* l = static_cast<tav_tc_list*>(alloc_block(c, sizeof(tav_tc_list), false, err, &sem_failed));
    if (!l) {
      if (!sem_failed) record_alloc_error(err, __LINE__, "TAV-TC: Cannot allocate secondary list base.");
      return false;
    }
    list_init(l);
    c->sec_table[b] = l;
    new_list = true;
  }
  tav_tc_sec_node* s = static_cast<tav_tc_sec_node*>(alloc_block(c, sizeof(tav_tc_sec_node), true, err, &sem_failed));
  if (!s) {
    if (!sem_failed) record_alloc_error(err, __LINE__, "TAV-TC: Cannot allocate secondary node.");
    if (new_list) {
      free_block(c, c->sec_table[b]);
      c->sec_table[b] = NULL;
    }
    return false;
  }
  s->node = n;
  s->src_csd_id = k.src_csd_id;
  s->dst_csd_id = k.dst_csd_id;
  s->sim_csd_id = k.sim_csd_id;
  s->bucket = b;
  list_append(c->sec_table[b], &s->chain);
  n->sec[n->num_sec++] = s;
  return true;
}

/* Moves an id-table node to another primary node: the id key then names the record whose
 * profile key the caller's CSDs really have. */
bool retarget_sec(tav_tc* c, tav_tc_sec_node* s, tav_tc_node* to, TER_Instance* err) {
  if (!reserve_sec(c, to, err)) return false;
  tav_tc_node* from = s->node;
  for (uint32_t i = 0; i < from->num_sec; i++) {
    if (from->sec[i] == s) {
      from->sec[i] = from->sec[--from->num_sec];
      break;
    }
  }
  s->node = to;
  to->sec[to->num_sec++] = s;
  return true;
}

/* ------------------------------------------------------------------------------------------ */
/* Memory-pressure registrations.                                                             */
/* ------------------------------------------------------------------------------------------ */

/* The memory manager cannot withdraw a registration, so the callbacks are registered with a
 * cookie that outlives the cache: deleting the cache empties it, and a callback that finds it
 * empty does nothing.  Cookies are kept on a process-wide list and reused. */
struct cookie_rec {
  std::atomic<tav_tc*> cache{nullptr};
  std::atomic<int> active{0};
  std::atomic<bool> taken{false};
  cookie_rec* next = nullptr;
};

std::atomic<cookie_rec*> g_cookies{nullptr};

cookie_rec* cookie_acquire() {
  for (cookie_rec* k = g_cookies.load(); k; k = k->next) {
    bool expected = false;
    if (k->taken.compare_exchange_strong(expected, true)) return k;
  }
  cookie_rec* k = new (std::nothrow) cookie_rec;
  if (!k) return NULL;
  k->taken.store(true);
  cookie_rec* head = g_cookies.load();
  do {
    k->next = head;
  } while (!g_cookies.compare_exchange_weak(head, k));
  return k;
}

/* After this no callback reaches the cache: those in flight on other tasks are waited for. */
void cookie_release(cookie_rec* k) {
  if (!k) return;
  k->cache.store(nullptr);
  while (k->active.load() != 0) std::this_thread::yield();
  k->taken.store(false);
}

int minimise_through(void* user, TMM_context* context, const int* level, bool global) {
  cookie_rec* k = static_cast<cookie_rec*>(user);
  k->active.fetch_add(1);
  tav_tc* c = k->cache.load();
  int r = 0;
  if (c) r = global ? tav_tc_mem_minimise_global(c, context, level) : tav_tc_mem_minimise_cache(c, context, level);
  k->active.fetch_sub(1);
  return r;
}

int minimise_cache_thunk(void* user, TMM_context* context, const int* level) {
  return minimise_through(user, context, level, false);
}
int minimise_global_thunk(void* user, TMM_context* context, const int* level) {
  return minimise_through(user, context, level, true);
}

int minimise(tav_tc* c, const int* level, bool global) {
  __atomic_fetch_add(&c->minimise_counts[global ? 1 : 0], 1u, __ATOMIC_RELAXED);
  if (!level || *level == 0) return 1;
  /* Inside the cache's own operation on this task (an allocation of an add, an engine call of
   * release_cb) the tables are in use: freeing now could free what that operation is about
   * to return, so nothing is freed. */
  if (held_by_self(c)) return 0;
  return tav_tc_free_components(c, 0);
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Public operations.                                                                         */
/* ------------------------------------------------------------------------------------------ */

tav_tc* TAV_TC_new(struct tav_instance* owner, TMM_context* pool, TMM_context* global_pool, TOS_sem alloc_sem,
                   TIO_stream* log, TOS_services* os, TER_Instance* err, tav_tc_release_fn release_cb) {
  uint32_t size = tav_tcc_hash_table_size;
  if (size == 0) {
    TAV_ERROR(err, 1, 3, kSrc, "TAV-TC: Hash table size is 0.");
    return NULL;
  }
  uint64_t bytes = sizeof(tav_tc) + 2u * static_cast<uint64_t>(size) * sizeof(tav_tc_list*);
  tav_tc* c = NULL;
  if (bytes <= SIZE_MAX) c = static_cast<tav_tc*>(TMM_calloc(pool, static_cast<size_t>(bytes), 1));
  if (!c) {
    TAV_ERROR(err, 1, 1, kSrc, "TAV-TC: Cannot create TAV-TC Instance.");
    return NULL;
  }
  c->prim_table = reinterpret_cast<tav_tc_list**>(c + 1);
  c->sec_table = c->prim_table + size;

  char name[256];
  TIO_snprintf(name, sizeof name, "TAV_TC_%p_Semaphore", static_cast<void*>(c));
  if (TOS_sem_create(os, name, &c->tc_sem, 1, 1) != kOk) {
    TAV_ERROR(err, 1, 4, kSrc, "TAV-TC: Cannot create Semaphore.");
    TMM_free(pool, c);
    return NULL;
  }

  /* Everything is in place before the callbacks can reach the cache. */
  c->owner = owner;
  c->pool = pool;
  c->log = log;
  c->os = os;
  c->alloc_sem = alloc_sem;
  c->release_cb = release_cb;
  c->size = size;
  c->lock_owner = 0;
  c->lock_depth = 0;
  c->live = 0;
  list_init(&c->age_list);

  c->global_pool = global_pool;

  cookie_rec* k = cookie_acquire();
  bool on_pool = false, on_global = false;
  if (k) {
    k->cache.store(c);
    on_pool = TMM_register_minimise(pool, minimise_cache_thunk, k) != 0;
    on_global = on_pool && TMM_register_minimise(global_pool, minimise_global_thunk, k) != 0;
  }
  if (!on_global) {
    TAV_ERROR(err, 1, 4, kSrc, "TAV-TC: TMM_register_minimise() failed.");
    if (on_pool) TMM_unregister_minimise(pool, minimise_cache_thunk, k);
    cookie_release(k);
    TOS_sem_destroy(os, c->tc_sem);
    TMM_free(pool, c);
    return NULL;
  }
  c->cookie = reinterpret_cast<struct tav_tc_cookie*>(k);
  return c;
}

void TAV_TC_delete(tav_tc* c) {
  if (!c) return;
  cookie_rec* k = reinterpret_cast<cookie_rec*>(c->cookie);
  TMM_unregister_minimise(c->pool, minimise_cache_thunk, k);
  TMM_unregister_minimise(c->global_pool, minimise_global_thunk, k);
  cookie_release(k);
  {
    alloc_scope scope(c);
    if (!scope.held()) log_alloc_sem(c, true, __LINE__);
    tav_tc_free_components(c, 1);
    give_logged(c, scope, __LINE__);
  }
  TOS_sem_destroy(c->os, c->tc_sem);
  TMM_free(c->pool, c);
}

/* A look-up that cannot give the lock back fails as a whole: the reference it took on the
 * found record is dropped again (the failed signal leaves the lock with this task), so a
 * caller that sees the failure holds nothing it would have to release. */
static int find_done(tav_tc* c, TER_Instance* err, tav_kolvex_transform** out) {
  if (!tc_unlock(c)) {
    if (*out) (*out)->ref_count--;
    *out = NULL;
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot unlock Semaphore.");
    return 0;
  }
  return 1;
}

int TAV_TC_find_xform_comp_colorimetric(tav_tc* c, const uint8_t src_id[16], const uint8_t dst_id[16],
                                        const uint8_t* sim_id, const tav_kolvex_settings* settings,
                                        tav_kolvex_transform** out, TER_Instance* err) {
  *out = NULL;
  key k{};
  k.src_id = src_id;
  k.dst_id = dst_id;
  k.sim_id = sim_id;
  k.s = *settings;
  uint32_t b = prim_index(c, k);
  if (!tc_lock(c)) {
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot lock Semaphore.");
    return 0;
  }
  tav_tc_node* n = find_prim(c, b, k);
  if (n) {
    n->record->ref_count++;
    c->stats.hits++;
    *out = n->record;
  } else {
    c->stats.misses++;
  }
  return find_done(c, err, out);
}

int TAV_TC_find_xform_comp_colorimetric_by_id(tav_tc* c, uint32_t src_csd_id, uint32_t dst_csd_id, uint32_t sim_csd_id,
                                              const tav_kolvex_settings* settings, tav_kolvex_transform** out,
                                              TER_Instance* err) {
  *out = NULL;
  key k{};
  k.src_csd_id = src_csd_id;
  k.dst_csd_id = dst_csd_id;
  k.sim_csd_id = sim_csd_id;
  k.s = *settings;
  uint32_t b = sec_index(c, k);
  if (!tc_lock(c)) {
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot lock Semaphore.");
    return 0;
  }
  tav_tc_sec_node* s = find_sec(c, b, k);
  if (s) {
    s->node->record->ref_count++;
    c->stats.hits++;
    *out = s->node->record;
  }
  return find_done(c, err, out);
}

int TAV_TC_add_xform_comp(tav_tc* c, tav_kolvex_transform* record, tav_kolvex_transform** existing, TER_Instance* err) {
  *existing = NULL;
  key k = key_of(record);
  uint32_t b = prim_index(c, k);
  if (!tc_lock(c)) {
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot lock Semaphore.");
    return 0;
  }
  tav_tc_node* found = find_prim(c, b, k);
  tav_tc_node* node = found;
  bool ok = true;
  if (!found) {
    if (c->live >= TAV_TC_MAX_ENTRIES && !evict_one(c)) {
      /* Full of records in use: no error, the caller keeps its record uncached. */
      ok = false;
    } else {
      node = insert_node(c, b, record, err);
      if (!node) ok = false;
    }
  }
  if (ok && has_id_key(record)) {
    uint32_t ib = sec_index(c, k);
    tav_tc_sec_node* s = find_sec(c, ib, k);
    if (s) {
      /* The id key names another record than the one whose profile key the caller's CSDs
       * have (their ids were reused): it is moved, and never handed back instead. */
      if (s->node != node && !retarget_sec(c, s, node, err)) ok = false;
    } else if (!add_sec(c, node, ib, k, err)) {
      ok = false;
    }
  }
  if (ok && found) {
    found->record->ref_count++;
    c->stats.add_hits++;
    *existing = found->record;
  }
  if (!tc_unlock(c)) {
    if (*existing) (*existing)->ref_count--;
    *existing = NULL;
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot unlock Semaphore.");
    return 0;
  }
  return ok ? 1 : 0;
}

int TAV_TC_release_xform_comp(tav_tc* c, tav_kolvex_transform* record, TER_Instance* err) {
  if (!tc_lock(c)) {
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot lock Semaphore.");
    return 0;
  }
  record->ref_count--;
  if (!tc_unlock(c)) {
    TAV_ERROR(err, 4, 4, kSrc, "TAV-TC: Cannot unlock Semaphore.");
    return 0;
  }
  return 1;
}

int tav_tc_free_components(tav_tc* c, int force) {
  /* Lock order is cache lock, then allocator semaphore: a hold of the calling task (a ticket's
   * last release, an allocation whose memory pressure called here) is given back before
   * locking and taken again on the way out.  A task that holds no allocator semaphore
   * (pressure from TMM_minimise, or from an allocation made without the semaphore) has
   * nothing to give back, and takes nothing on its way out.  Only the holder's own record
   * answers whether this task holds it: another task's hold is never given away. */
  TOS_task_id self = 0;
  if (!tav_alloc_sem_self(c->os, &self)) return 0; /* nobody to ask for: nothing is touched */
  const bool held = tav_alloc_sem_held_by(c->alloc_sem, self);
  const bool was_held = held && tav_alloc_sem_give_as(c->os, c->alloc_sem, self);
  if (held && !was_held) log_alloc_sem(c, false, __LINE__);
  if (!tc_lock(c)) {
    if (was_held && !alloc_retake(c)) log_alloc_sem(c, true, __LINE__);
    return 0;
  }
  uint32_t before = c->stats.frees;
  for (uint32_t b = 0; b < c->size; b++) {
    tav_tc_list* l = c->prim_table[b];
    if (!l || list_empty(l)) continue;
    /* drop_node frees the bucket list with its last node: stop before touching it again. */
    for (tav_tc_link* p = l->head.next;;) {
      tav_tc_link* next = p->next;
      bool at_end = next == &l->tail;
      tav_tc_node* n = node_of_chain(p);
      if (force == 1 || n->record->ref_count <= 0) drop_node(c, n);
      if (at_end) break;
      p = next;
    }
  }
  uint32_t count = c->stats.frees - before;
  bool unlocked = tc_unlock(c);
  if (was_held && !alloc_retake(c)) log_alloc_sem(c, true, __LINE__);
  if (!unlocked) return 0;
  return count > 0 ? 1 : 0;
}

int tav_tc_mem_minimise_cache(void* cache, TMM_context*, const int* level) {
  return minimise(static_cast<tav_tc*>(cache), level, false);
}

int tav_tc_mem_minimise_global(void* cache, TMM_context*, const int* level) {
  return minimise(static_cast<tav_tc*>(cache), level, true);
}

int tav_tc_get_stats(tav_tc* c, tc_stats* out) {
  if (!tc_lock(c)) return 0;
  uint32_t entries = 0, in_use = 0, used = 0, longest = 0, shortest = 0;
  for (uint32_t b = 0; b < c->size; b++) {
    tav_tc_list* l = c->prim_table[b];
    if (!l) continue;
    uint32_t k = 0;
    for (tav_tc_link* p = l->head.next; p != &l->tail; p = p->next) {
      k++;
      if (node_of_chain(p)->record->ref_count != 0) in_use++;
    }
    entries += k;
    if (used == 0 || k < shortest) shortest = k;
    if (k > longest) longest = k;
    used++;
  }
  c->stats.entries = entries;
  c->stats.entries_in_use = in_use;
  c->stats.buckets_used = used;
  c->stats.longest_chain = used ? longest : 0;
  c->stats.shortest_chain = used ? shortest : 0;
  c->stats.average_chain = used ? static_cast<float>(entries) / static_cast<float>(used) : 0.0f;
  c->stats.minimise_cache_calls = __atomic_load_n(&c->minimise_counts[0], __ATOMIC_RELAXED);
  c->stats.minimise_global_calls = __atomic_load_n(&c->minimise_counts[1], __ATOMIC_RELAXED);
  *out = c->stats;
  tc_unlock(c);
  return 1;
}

void tav_tc_set_hash_table_size(uint32_t size) {
  uint32_t v = size & 0x7FFFFFFFu;
  uint32_t p = v ? 1u << (31 - __builtin_clz(v)) : 0u;
  tav_tcc_hash_table_size = p;
  tav_tcc_hash_table_mask = p - 1u;
}
