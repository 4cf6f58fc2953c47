#include "kpub/kdeflate.h"

#include <libdeflate.h>

#include <mutex>
#include <vector>

namespace KPub {

namespace {

constexpr int kMaxLevel = 12;

// Compressors shared by every thread, the one given back last lent first:
// a thread that compresses now and then (one of many download threads
// waiting on slow servers) finds one warm in the cache, where a compressor
// of its own would have gone cold; with 64 download threads that had made
// a page three times as dear to compress. There are never more than the
// threads compressing at once. Made on demand and kept for the life of the
// process (threads may still compress while static objects are destroyed).
class CompressorPool {
 public:
  libdeflate_compressor* Take(int level) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::vector<libdeflate_compressor*>& free = m_free[level];
      if (!free.empty()) {
        libdeflate_compressor* c = free.back();
        free.pop_back();
        return c;
      }
    }
    return libdeflate_alloc_compressor(level);
  }

  void Give(int level, libdeflate_compressor* c) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free[level].push_back(c);
  }

 private:
  std::mutex m_mutex;
  std::vector<libdeflate_compressor*> m_free[kMaxLevel + 1];
};

CompressorPool& Pool() {
  static CompressorPool* pool = new CompressorPool;
  return *pool;
}

}  // namespace

size_t ZlibBound(size_t len) {
  // Null asks for the bound that holds for every compressor.
  return libdeflate_zlib_compress_bound(nullptr, len);
}

size_t ZlibCompress(int level, const void* in, size_t len, void* out, size_t room) {
  if (level < 1 || level > kMaxLevel) return 0;
  libdeflate_compressor* c = Pool().Take(level);
  if (c == nullptr) return 0;
  const size_t size = libdeflate_zlib_compress(c, in, len, out, room);
  Pool().Give(level, c);
  return size;
}

}  // namespace KPub
