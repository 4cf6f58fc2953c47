#include "kcompress.h"

#include "kpub/kdeflate.h"

// The output room is the compressor's own bound: a fixed margin over the
// input length is too small for large incompressible pages, which would
// then go out empty.
std::string kcompress(const char* data, size_t len) {
  if (len == 0) return std::string();
  std::string out(KPub::ZlibBound(len), '\0');
  out.resize(KPub::ZlibCompress(KPub::kPageDeflateLevel, data, len, &out[0], out.size()));
  return out;
}
