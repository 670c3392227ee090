/* TUT: utilities: MD5 (RFC 1321), CRC-32, an ordered map, memset. */
#ifndef TUVO_TUT_H
#define TUVO_TUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- MD5 ---- */

/* Digest of `length` bytes into out[16]. */
void TUT_md5(const void* bytes, size_t length, uint8_t out[16]);

/* Chunk reader of TUT_md5_streamed: sets *chunk and *length to the next
 * chunk (length 0 ends the input) and answers non-zero, or answers 0 on
 * failure. The chunk must stay readable until the next call. */
typedef int (*TUT_md5_reader_fn)(void* context, const void** chunk, size_t* length);

/* Digest of the chunks `reader` gives, until an empty chunk. `flags` must be
 * 0. Answers 1 with out[16] filled, or 0 when the reader failed (out is then
 * untouched). */
int TUT_md5_streamed(TUT_md5_reader_fn reader, void* context, unsigned flags, uint8_t out[16]);

/* Incremental form: init, any number of updates, final. */
typedef struct TUT_md5_state {
  uint64_t opaque[12];
} TUT_md5_state;
void TUT_md5_init(TUT_md5_state* state);
void TUT_md5_update(TUT_md5_state* state, const void* bytes, size_t length);
void TUT_md5_final(TUT_md5_state* state, uint8_t out[16]);

/* ---- CRC-32 ----
 * The reflected CRC-32 of zlib and IEEE 802.3 (polynomial 0xEDB88320), with
 * no inversion inside: the standard check value of "123456789", 0xCBF43926,
 * is ~TUT_crc32_prog(0xFFFFFFFF, "123456789", 9). tut_crc is its byte table:
 * crc = (crc >> 8) ^ tut_crc[(crc ^ byte) & 0xFF]. */
extern const uint32_t tut_crc[256];
uint32_t TUT_crc32_prog(uint32_t crc, const void* bytes, uint32_t length);

/* ---- Ordered map ----
 * A map is one word in its owner (TUT_map) holding its root. The owner
 * allocates the nodes and fills key and value; the other fields belong to
 * the map. Keys are ordered by `compare` (< 0, 0, > 0), or by their address
 * when compare is NULL; one map must always be given the same compare. Keys
 * are unique. The map does not lock: its owner serialises the calls. */
typedef struct TUT_map_node {
  void* key;
  void* value;
  struct TUT_map_node* tut_left; /* the map's own fields (40 bytes) */
  struct TUT_map_node* tut_right;
  intptr_t tut_height;
  intptr_t tut_reserved[2];
} TUT_map_node;

typedef TUT_map_node* TUT_map;
typedef int (*TUT_map_compare_fn)(const void* a, const void* b);
/* Receives each node of TUT_map_empty; may free it. Answers non-zero when it
 * dealt with the node. */
typedef int (*TUT_map_node_fn)(void* data, TUT_map_node* node);

/* Makes *map empty. Answers 1 (0 for NULL). */
int TUT_map_create(TUT_map* map);

/* The node whose key equals `key`, or NULL. */
TUT_map_node* TUT_map_search(TUT_map* map, const void* key, TUT_map_compare_fn compare);

/* Adds `node` under node->key. Answers 1, or 0 (the map unchanged) for a
 * NULL map or node or a key already present. */
int TUT_map_insert(TUT_map* map, TUT_map_node* node, TUT_map_compare_fn compare);

/* Empties the map, handing every node to fn (if not NULL) in ascending key
 * order; the map no longer refers to a node when fn receives it. Answers 1
 * when fn answered non-zero for every node, else 0. */
int TUT_map_empty(TUT_map* map, TUT_map_node_fn fn, void* data);

/* Number of nodes (walks the map). */
size_t TUT_map_count(const TUT_map* map);

/* ---- Memory ---- */
void TUT_memset(void* block, int fill, size_t length);

#ifdef __cplusplus
}
#endif

#endif
