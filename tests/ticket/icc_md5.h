// The ICC profile id as the ICC defines it, computed with libmd: MD5 over the profile's declared
// size with the flags (bytes 44..47), rendering intent (64..67) and id (84..99) fields zeroed;
// four words, word i holding digest bytes 4i..4i+3 with the first byte most significant.
#ifndef TICKET_ICC_MD5_H
#define TICKET_ICC_MD5_H

#include <md5.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tkt {

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline std::vector<uint32_t> icc_id(std::vector<unsigned char> bytes) {
  std::memset(bytes.data() + 44, 0, 4);
  std::memset(bytes.data() + 64, 0, 4);
  std::memset(bytes.data() + 84, 0, 16);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data(), be32(bytes.data()));
  uint8_t d[16];
  MD5Final(d, &ctx);
  std::vector<uint32_t> w(4);
  for (int i = 0; i < 4; ++i) w[i] = be32(d + 4 * i);
  return w;
}

}  // namespace tkt

#endif
