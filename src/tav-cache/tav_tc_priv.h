/* Nodes of the transform cache; only the cache itself looks into them. */
#ifndef TAV_CACHE_TAV_TC_PRIV_H
#define TAV_CACHE_TAV_TC_PRIV_H

#include <stdint.h>

#include "tav-cache/tav_tc.h"

/* One per cached record, in its profile-key bucket's list and in the cache's age list.
 * Nodes never move: the id-table pointers live in `sec_one` while there is one, and in a
 * separately allocated array once a second id key names the record. */
typedef struct tav_tc_node {
  tav_tc_link chain; /* first member: the bucket list holds this link */
  tav_tc_link age;
  uint32_t bucket; /* profile-key bucket */
  struct tav_kolvex_transform* record;
  uint32_t num_sec;
  uint32_t sec_cap;
  struct tav_tc_sec_node** sec;
  struct tav_tc_sec_node* sec_one[1];
} tav_tc_node;

/* One per id key of a record, in an id bucket's list. */
typedef struct tav_tc_sec_node {
  tav_tc_link chain; /* first member */
  tav_tc_node* node;
  uint32_t src_csd_id;
  uint32_t dst_csd_id;
  uint32_t sim_csd_id;
  uint32_t bucket; /* id bucket */
} tav_tc_sec_node;

#endif
