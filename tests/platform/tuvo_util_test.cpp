// MD5 against RFC 1321, CRC-32 against zlib, and the ordered map.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tuvo/tut.h"

namespace {

// Exercises the digest, checksum, map and memory-fill routines of tuvo/tut.h against independent
// answers: published vectors, zlib, and std::sort. The MD5 tests feed the same bytes whole,
// through a reader callback and by incremental updates, and compare digests as hex text. The map
// tests link records that embed their TUT_map_node, then empty the map through a callback that
// sees the nodes in key order. Random input comes from fixed seeds, so a failure repeats.
std::string hex(const uint8_t d[16]) {
  char s[33];
  // Each write is two digits and a terminator, which the next write covers; the last terminator
  // lands in s[32], hence 33 chars.
  for (int i = 0; i < 16; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

struct Md5Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const Md5Vector& v : kRfc1321) {
    uint8_t d[16];
    TUT_md5(v.input, std::strlen(v.input), d);
    EXPECT_EQ(hex(d), v.digest) << '"' << v.input << '"';
  }
}

// Hands out the input in chunks whose sizes cycle through a list.
struct Chunker {
  // Borrowed: next_chunk hands out pointers into this buffer without copying, so it must outlive
  // the chunker.
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  // Must be filled before the first call, since next_chunk takes a remainder by its size.
  std::vector<size_t> sizes{};
  size_t next = 0;
  int fail_at_call = -1;  // answer false on this call (0-based)
  int calls = 0;
};

int next_chunk(void* ctx, const void** chunk, size_t* length) {
  auto* c = static_cast<Chunker*>(ctx);
  // The count is compared before it is raised, so the default of -1 matches no call.
  if (c->calls++ == c->fail_at_call) return 0;
  // Clipped to what is left. Once pos reaches size the answer is still 1 with length 0, the only
  // sign of the end this reader gives.
  size_t n = std::min(c->sizes[c->next++ % c->sizes.size()], c->size - c->pos);
  *chunk = c->data + c->pos;
  *length = n;
  c->pos += n;
  return 1;
}

TEST(Md5, StreamedInOddChunksEqualsOneShot) {
  std::vector<uint8_t> data(70001);
  std::mt19937 rng(1321);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint8_t whole[16];
  TUT_md5(data.data(), data.size(), whole);
  // MD5 works on 64-byte blocks, so the sizes fall just under, on and over that boundary; 3 then
  // 61 fills one block exactly. The 70001 bytes are 1093 blocks and 49 bytes over, which leaves a
  // partial block for the end.
  for (const auto& sizes :
       std::vector<std::vector<size_t>>{{1}, {3, 61, 64, 65}, {63}, {2048}, {70001}, {7, 1, 4093}}) {
    Chunker c{data.data(), data.size()};
    c.sizes = sizes;
    uint8_t d[16] = {};
    ASSERT_EQ(TUT_md5_streamed(next_chunk, &c, 0, d), 1);
    EXPECT_EQ(hex(d), hex(whole)) << "first chunk size " << sizes[0];
  }
  // The RFC's last vector, streamed one byte at a time.
  const char* rfc = kRfc1321[6].input;
  Chunker c{reinterpret_cast<const uint8_t*>(rfc), std::strlen(rfc)};
  c.sizes = {1};
  uint8_t d[16];
  ASSERT_EQ(TUT_md5_streamed(next_chunk, &c, 0, d), 1);
  EXPECT_EQ(hex(d), kRfc1321[6].digest);
}

TEST(Md5, ReaderFailureAnswersFalseAndLeavesTheDigest) {
  const char* text = "message digest";
  Chunker c{reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
  c.sizes = {5};
  // The 14 bytes would go out as 5, 5 and 4; refusing the third call stops the stream after 10
  // bytes were already taken in.
  c.fail_at_call = 2;
  uint8_t d[16];
  // A known pattern shows up any write to the digest on the failing path.
  std::memset(d, 0xAB, sizeof d);
  EXPECT_EQ(TUT_md5_streamed(next_chunk, &c, 0, d), 0);
  for (uint8_t b : d) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(TUT_md5_streamed(nullptr, &c, 0, d), 0);
}

TEST(Md5, IncrementalStateMatches) {
  TUT_md5_state s;
  TUT_md5_init(&s);
  TUT_md5_update(&s, "message ", 8);
  // An empty update between two real ones must not disturb the state.
  TUT_md5_update(&s, "", 0);
  TUT_md5_update(&s, "digest", 6);
  uint8_t d[16];
  TUT_md5_final(&s, d);
  EXPECT_EQ(hex(d), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Crc32, CheckValueAndTableMatchZlib) {
  // TUT_crc32_prog works on the raw running value, so the caller starts from all ones and inverts
  // the result; zlib's crc32 does both itself.
  EXPECT_EQ(~TUT_crc32_prog(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(TUT_crc32_prog(0x12345678u, "", 0), 0x12345678u);
  const z_crc_t* z = get_crc_table();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(tut_crc[i], z[i]) << i;
}

TEST(Crc32, ProgressiveOverRandomChunksMatchesZlib) {
  std::mt19937 rng(802);
  std::vector<uint8_t> data(100000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (int trial = 0; trial < 20; ++trial) {
    uint32_t ours = 0xFFFFFFFFu;
    uLong theirs = crc32(0L, Z_NULL, 0);
    size_t pos = 0;
    while (pos < data.size()) {
      // The remainder can be 0, so empty chunks are fed too; the clip makes pos land exactly on
      // the end.
      size_t n = std::min<size_t>(rng() % 5000, data.size() - pos);
      ours = TUT_crc32_prog(ours, data.data() + pos, static_cast<uint32_t>(n));
      theirs = crc32(theirs, data.data() + pos, static_cast<uInt>(n));
      pos += n;
    }
    ASSERT_EQ(~ours, theirs) << "trial " << trial;
  }
}

// ---- map ----

struct Node {
  TUT_map_node node;  // first, so the callback can find the whole record
  int payload;
};

// Records the key before deleting the node, as the key lives inside it. The null left link is
// expected because nodes come smallest first, with nothing smaller still attached.
int collect(void* data, TUT_map_node* n) {
  auto* keys = static_cast<std::vector<uintptr_t>*>(data);
  keys->push_back(reinterpret_cast<uintptr_t>(n->key));
  EXPECT_EQ(n->tut_left, nullptr);
  delete reinterpret_cast<Node*>(n);  // the callback owns the node now
  return keys->size() != 3;           // one refusal, reported by the result
}

TEST(Map, InsertSearchAndEmptyInKeyOrder) {
  // Starts as a non-null junk pointer, so the null check below proves that create wrote to it.
  TUT_map map = reinterpret_cast<TUT_map>(0x1);
  ASSERT_EQ(TUT_map_create(&map), 1);
  EXPECT_EQ(map, nullptr);
  std::vector<uintptr_t> keys(500);
  std::mt19937 rng(5);
  // Keys run 16, 32, up to 8000, so the later probes for 8 and 8016 fall just below and just above
  // them.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = (i + 1) * 16;
  std::shuffle(keys.begin(), keys.end(), rng);
  for (uintptr_t k : keys) {
    auto* n = new Node{};
    n->node.key = reinterpret_cast<void*>(k);
    n->node.value = n;
    n->payload = static_cast<int>(k);
    ASSERT_EQ(TUT_map_insert(&map, &n->node, nullptr), 1);
  }
  EXPECT_EQ(TUT_map_count(&map), keys.size());
  // Lives on the stack, which is fine only while the insert is refused: collect would delete it if
  // the map held it.
  Node dup{};
  dup.node.key = reinterpret_cast<void*>(keys[7]);
  EXPECT_EQ(TUT_map_insert(&map, &dup.node, nullptr), 0);  // keys are unique
  EXPECT_EQ(TUT_map_count(&map), keys.size());
  for (uintptr_t k : keys) {
    TUT_map_node* n = TUT_map_search(&map, reinterpret_cast<void*>(k), nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<Node*>(n)->payload, static_cast<int>(k));
  }
  EXPECT_EQ(TUT_map_search(&map, reinterpret_cast<void*>(8), nullptr), nullptr);
  EXPECT_EQ(TUT_map_search(&map, reinterpret_cast<void*>(16 * 501), nullptr), nullptr);

  std::vector<uintptr_t> seen;
  EXPECT_EQ(TUT_map_empty(&map, collect, &seen), 0);  // the third callback answered false
  EXPECT_EQ(map, nullptr);
  std::vector<uintptr_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // All 500 keys are expected, so a refusal at the third node must not stop the emptying.
  EXPECT_EQ(seen, sorted);
  EXPECT_EQ(TUT_map_empty(&map, collect, &seen), 1);  // empty map: nothing handed over
  EXPECT_EQ(TUT_map_insert(&map, nullptr, nullptr), 0);
  EXPECT_EQ(TUT_map_insert(nullptr, &dup.node, nullptr), 0);
}

// The compare function is passed on each call, so insert and search must be given the same one to
// agree on the order.
int by_string(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

TEST(Map, CallerOrderWithACompareFunction) {
  const char* names[] = {"pear", "apple", "fig", "kiwi"};
  Node nodes[4] = {};
  TUT_map map;
  TUT_map_create(&map);
  for (int i = 0; i < 4; ++i) {
    nodes[i].node.key = const_cast<char*>(names[i]);
    ASSERT_EQ(TUT_map_insert(&map, &nodes[i].node, by_string), 1);
  }
  char probe[] = "fig";  // a different address with an equal key
  EXPECT_EQ(TUT_map_search(&map, probe, by_string), &nodes[2].node);
  std::vector<std::string> order;
  // These nodes sit in a local array, so the callback only reads the keys; collect would delete
  // them.
  TUT_map_empty(
      &map,
      [](void* data, TUT_map_node* n) {
        static_cast<std::vector<std::string>*>(data)->push_back(static_cast<const char*>(n->key));
        return 1;
      },
      &order);
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "fig", "kiwi", "pear"}));
}

TEST(Memset, FillsAndIgnoresEmptyRequests) {
  uint8_t b[8] = {};
  TUT_memset(b, 0x5A, 5);
  // Five bytes fill indexes 0 to 4, so these two checks sit on either side of the end.
  EXPECT_EQ(b[4], 0x5A);
  EXPECT_EQ(b[5], 0);
  TUT_memset(nullptr, 1, 0);
}

}  // namespace
