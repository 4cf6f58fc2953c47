// MurmurHash64A, the 64-bit "A" variant of MurmurHash2. Pure function.
#ifndef VALI_HIVALI_MURMUR_H_
#define VALI_HIVALI_MURMUR_H_

#include <stddef.h>
#include <stdint.h>

namespace Vali {

uint64_t MurmurHash64A(const void* key, size_t len, uint64_t seed);

}  // namespace Vali

#endif  // VALI_HIVALI_MURMUR_H_
