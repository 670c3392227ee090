// MD5 (from libmd), CRC-32, the ordered map, memset.

#include "tuvo/tut.h"

#include <md5.h>

#include <cstring>

// Offers MD5, CRC-32 and an ordered map behind a C interface. MD5 runs through libmd on a state
// the caller provides, and the checksum reads a table built at compile time. The map allocates
// nothing: callers own the nodes, and the tree is held in the nodes' own link and height fields.
// Insert and search on one map must be given the same comparator, and TUT_map_empty hands the
// nodes back one at a time.
static_assert(sizeof(MD5_CTX) <= sizeof(TUT_md5_state), "TUT_md5_state too small for libmd's MD5_CTX");
static_assert(alignof(MD5_CTX) <= alignof(TUT_md5_state), "TUT_md5_state alignment");
static_assert(sizeof(TUT_map_node) == 56, "map node: key, value, then 40 bytes of the map");

namespace {

// One byte goes through eight shift steps of the reflected CRC-32 polynomial. For example, 128
// shifts right seven times to 1, and the eighth step turns that into 0xEDB88320.
constexpr uint32_t crc_entry(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

// The opaque bytes serve in place as libmd's context, which is why their size and alignment are
// asserted above.
MD5_CTX* md5_of(TUT_md5_state* s) { return reinterpret_cast<MD5_CTX*>(s->opaque); }

// ---- map: an AVL tree on the nodes' own fields ----

int compare_keys(TUT_map_compare_fn compare, const void* a, const void* b) {
  if (compare) return compare(a, b);
  // Without a comparator the pointer values are the keys, so equal text at two addresses makes two
  // keys. They are compared, not subtracted, because the difference may not fit an int.
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

intptr_t height(const TUT_map_node* n) { return n ? n->tut_height : 0; }

void update(TUT_map_node* n) {
  intptr_t l = height(n->tut_left), r = height(n->tut_right);
  n->tut_height = (l > r ? l : r) + 1;
}

TUT_map_node* rotate_right(TUT_map_node* n) {
  TUT_map_node* l = n->tut_left;
  n->tut_left = l->tut_right;
  l->tut_right = n;
  // The lower node comes first, since the new top's height is computed from it.
  update(n);
  update(l);
  return l;
}

TUT_map_node* rotate_left(TUT_map_node* n) {
  TUT_map_node* r = n->tut_right;
  n->tut_right = r->tut_left;
  r->tut_left = n;
  update(n);
  update(r);
  return r;
}

// Expects both subtrees to be balanced already, as they are while insert unwinds. The subtree's
// top may change, so the caller must store the result.
TUT_map_node* rebalance(TUT_map_node* n) {
  update(n);
  intptr_t balance = height(n->tut_left) - height(n->tut_right);
  if (balance > 1) {
    // A taller inner grandchild is first turned outward. Inserting 3, 1, 2 does this: 1 rotates
    // left beneath 3, then 3 rotates right and 2 ends on top.
    if (height(n->tut_left->tut_left) < height(n->tut_left->tut_right)) n->tut_left = rotate_left(n->tut_left);
    return rotate_right(n);
  }
  if (balance < -1) {
    if (height(n->tut_right->tut_right) < height(n->tut_right->tut_left)) n->tut_right = rotate_right(n->tut_right);
    return rotate_left(n);
  }
  return n;
}

// Recursion depth is the tree height, at most about 1.44 log2(n).
TUT_map_node* insert(TUT_map_node* root, TUT_map_node* node, TUT_map_compare_fn compare, bool* added) {
  if (!root) {
    *added = true;
    return node;
  }
  int c = compare_keys(compare, node->key, root->key);
  if (c == 0) return root;
  if (c < 0)
    root->tut_left = insert(root->tut_left, node, compare, added);
  else
    root->tut_right = insert(root->tut_right, node, compare, added);
  return *added ? rebalance(root) : root;
}

}  // namespace

extern "C" {

// ---- MD5 ----

void TUT_md5_init(TUT_md5_state* state) {
  std::memset(state, 0, sizeof *state);
  MD5Init(md5_of(state));
}

void TUT_md5_update(TUT_md5_state* state, const void* bytes, size_t length) {
  if (length) MD5Update(md5_of(state), static_cast<const uint8_t*>(bytes), length);
}

void TUT_md5_final(TUT_md5_state* state, uint8_t out[16]) { MD5Final(out, md5_of(state)); }

void TUT_md5(const void* bytes, size_t length, uint8_t out[16]) {
  TUT_md5_state s;
  TUT_md5_init(&s);
  TUT_md5_update(&s, bytes, length);
  TUT_md5_final(&s, out);
}

// Pulls chunks until the reader reports a length of 0. A failing reader, or a null chunk with a
// length, returns 0 and leaves out unwritten.
int TUT_md5_streamed(TUT_md5_reader_fn reader, void* context, unsigned, uint8_t out[16]) {
  if (!reader || !out) return 0;
  TUT_md5_state s;
  TUT_md5_init(&s);
  for (;;) {
    // Reset each round, so a reader that succeeds but sets nothing reads as the end.
    const void* chunk = nullptr;
    size_t length = 0;
    if (!reader(context, &chunk, &length)) return 0;
    if (length == 0) break;
    if (!chunk) return 0;
    TUT_md5_update(&s, chunk, length);
  }
  TUT_md5_final(&s, out);
  return 1;
}

// ---- CRC-32 ----

#define TUT_CRC_ROW(n)                                                                                    \
  crc_entry(n), crc_entry(n + 1), crc_entry(n + 2), crc_entry(n + 3), crc_entry(n + 4), crc_entry(n + 5), \
      crc_entry(n + 6), crc_entry(n + 7)
// Rows of 8 widen to 32 and then to 64, so the four blocks below fill indexes 0 to 255 in order.
#define TUT_CRC_ROWS(n) TUT_CRC_ROW(n), TUT_CRC_ROW(n + 8), TUT_CRC_ROW(n + 16), TUT_CRC_ROW(n + 24)
#define TUT_CRC_BLOCK(n) TUT_CRC_ROWS(n), TUT_CRC_ROWS(n + 32)
const uint32_t tut_crc[256] = {TUT_CRC_BLOCK(0), TUT_CRC_BLOCK(64), TUT_CRC_BLOCK(128), TUT_CRC_BLOCK(192)};

// Continues a running value, so input can be fed in pieces. No inversion is applied: for the
// standard CRC-32 the caller starts with 0xFFFFFFFF and inverts the last result.
uint32_t TUT_crc32_prog(uint32_t crc, const void* bytes, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p) return crc;
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ tut_crc[(crc ^ p[i]) & 0xFFu];
  return crc;
}

// ---- map ----

int TUT_map_create(TUT_map* map) {
  if (!map) return 0;
  *map = nullptr;
  return 1;
}

TUT_map_node* TUT_map_search(TUT_map* map, const void* key, TUT_map_compare_fn compare) {
  if (!map) return nullptr;
  TUT_map_node* n = *map;
  while (n) {
    int c = compare_keys(compare, key, n->key);
    if (c == 0) return n;
    n = c < 0 ? n->tut_left : n->tut_right;
  }
  return nullptr;
}

// The map links the node itself, so the node must outlive its stay and its key must not change
// meanwhile.
int TUT_map_insert(TUT_map* map, TUT_map_node* node, TUT_map_compare_fn compare) {
  if (!map || !node) return 0;
  // Looked up before the fields are reset, so offering a node that is already in the tree does not
  // cut off its children.
  if (TUT_map_search(map, node->key, compare)) return 0;
  node->tut_left = node->tut_right = nullptr;
  node->tut_height = 1;
  node->tut_reserved[0] = node->tut_reserved[1] = 0;
  bool added = false;
  *map = insert(*map, node, compare, &added);
  return added ? 1 : 0;
}

// The map is already empty when fn first runs, and fn may free the node it gets. A 0 from fn does
// not stop the walk; it only makes the result 0.
int TUT_map_empty(TUT_map* map, TUT_map_node_fn fn, void* data) {
  if (!map) return 0;
  TUT_map_node* cur = *map;
  *map = nullptr;
  int all = 1;
  // Rotate left children up until the smallest node has none, then hand it
  // over: ascending order, and no node is touched after fn has it.
  while (cur) {
    // Heights are left stale here, as the tree is being taken apart.
    if (cur->tut_left) {
      TUT_map_node* l = cur->tut_left;
      cur->tut_left = l->tut_right;
      l->tut_right = cur;
      cur = l;
    } else {
      TUT_map_node* next = cur->tut_right;
      cur->tut_right = nullptr;
      if (fn && !fn(data, cur)) all = 0;
      cur = next;
    }
  }
  return all;
}

size_t TUT_map_count(const TUT_map* map) {
  if (!map || !*map) return 0;
  // Iterative walk with a small explicit stack (height is bounded by ~90).
  const TUT_map_node* stack[128];
  size_t top = 0, n = 0;
  stack[top++] = *map;
  while (top) {
    // One node comes off and at most two go on, so the stack never holds more entries than the
    // tree has levels.
    const TUT_map_node* x = stack[--top];
    ++n;
    if (x->tut_left) stack[top++] = x->tut_left;
    if (x->tut_right) stack[top++] = x->tut_right;
  }
  return n;
}

// ---- memory ----

void TUT_memset(void* block, int fill, size_t length) {
  if (block && length) std::memset(block, fill, length);
}

}  // extern "C"
