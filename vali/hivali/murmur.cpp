/*
 * Hashes len bytes to 64 bits: mixes each 8-byte block into seeded state, folds in the trailing
 * bytes, then scrambles the result.
 */
#include "vali/hivali/murmur.h"

#include <string.h>

namespace Vali {

uint64_t MurmurHash64A(const void* key, size_t len, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (static_cast<uint64_t>(len) * m);
  const unsigned char* p = static_cast<const unsigned char*>(key);
  const unsigned char* end = p + (len / 8) * 8;
  for (; p != end; p += 8) {
    uint64_t k;
    // memcpy reads unaligned blocks in host byte order.
    memcpy(&k, p, sizeof(k));
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  size_t tail = len & 7;
  if (tail != 0) {
    // Tail byte i fills bits from 8*i upward, so three leftover bytes fill bits 0-23.
    for (size_t i = tail; i > 0; --i) h ^= static_cast<uint64_t>(p[i - 1]) << (8 * (i - 1));
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

}  // namespace Vali
