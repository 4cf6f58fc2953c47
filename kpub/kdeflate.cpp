#include "kpub/kdeflate.h"

#include <libdeflate.h>

namespace KPub {

namespace {

constexpr int kMaxLevel = 12;

// A thread's compressors, one per level it has used.
class Compressors {
 public:
  Compressors() = default;
  ~Compressors() {
    for (libdeflate_compressor* c : m_byLevel) libdeflate_free_compressor(c);
  }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  libdeflate_compressor* At(int level) {
    if (level < 1 || level > kMaxLevel) return nullptr;
    libdeflate_compressor*& c = m_byLevel[level];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
  }

 private:
  libdeflate_compressor* m_byLevel[kMaxLevel + 1] = {};
};

}  // namespace

size_t ZlibBound(size_t len) {
  // Null asks for the bound that holds for every compressor.
  return libdeflate_zlib_compress_bound(nullptr, len);
}

size_t ZlibCompress(int level, const void* in, size_t len, void* out, size_t room) {
  thread_local Compressors compressors;
  libdeflate_compressor* c = compressors.At(level);
  if (c == nullptr) return 0;
  return libdeflate_zlib_compress(c, in, len, out, room);
}

}  // namespace KPub
