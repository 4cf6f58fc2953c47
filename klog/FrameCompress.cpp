/*
 * Compresses and restores log-frame payloads. k_compress writes a five-byte header (the type, then
 * the original length) before a zlib stream. k_uncompress reads that length first, either to tell
 * the caller how much room to give or to check the room it was given before inflating.
 */
#include "klog/FrameCompress.h"

#include <zlib.h>

#include "kpub/kdeflate.h"

namespace klog {

namespace {

// Little-endian: a length of 300 (0x12C) is stored as 2C 01 00 00.
void PutLength(unsigned char* p, unsigned long n) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(n >> (8 * i));
}

unsigned long GetLength(const unsigned char* p) {
  unsigned long n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | p[i];
  return n;
}

}  // namespace

long k_compressBound(long source_len) {
  return static_cast<long>(KPub::ZlibBound(static_cast<size_t>(source_len))) + kCompressHeader;
}

int k_compress(const char* source, long source_len, char* dest, long* dest_len, int type) {
  if (source == nullptr || dest == nullptr || dest_len == nullptr || source_len < 0) {
    return COMPRESS_INVALID_PARAMETER;
  }
  if (type != kCompressZlib) return COMPRESS_INVALID_TYPE;
  if (*dest_len < k_compressBound(source_len)) return COMPRESS_BUFFER_ERROR;
  unsigned char* out = reinterpret_cast<unsigned char*>(dest);
  // The room is at least the bound, so nothing written means a failure.
  const size_t written =
      KPub::ZlibCompress(KPub::kFrameDeflateLevel, source, static_cast<size_t>(source_len),
                         out + kCompressHeader, static_cast<size_t>(*dest_len - kCompressHeader));
  if (written == 0) return COMPRESS_FAILED;
  out[0] = kCompressZlib;
  PutLength(out + 1, static_cast<unsigned long>(source_len));
  *dest_len = static_cast<long>(written) + kCompressHeader;
  return COMPRESS_OK;
}

int k_uncompress(const char* source, long source_len, char* dest, long* dest_len) {
  // The input must be longer than the header, so a bare header is rejected before any length is
  // read from it.
  if (source == nullptr || source_len <= kCompressHeader || dest_len == nullptr) {
    return COMPRESS_INVALID_PARAMETER;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
  unsigned long plain = GetLength(in + 1);
  if (dest == nullptr || *dest_len <= 0) {
    *dest_len = static_cast<long>(plain);
    return COMPRESS_OK;
  }
  // The header's length only sets the room the caller must give. Inflating is still bounded by the
  // caller's capacity, so a wrong length cannot write past dest.
  if (static_cast<unsigned long>(*dest_len) < plain) return COMPRESS_BUFFER_ERROR;
  if (in[0] != kCompressZlib) return COMPRESS_INVALID_FORMAT;
  uLongf room = static_cast<uLongf>(*dest_len);
  int rc = uncompress(reinterpret_cast<Bytef*>(dest), &room, in + kCompressHeader,
                      static_cast<uLong>(source_len - kCompressHeader));
  // Any other zlib failure is reported as a payload that does not match its header. This includes
  // a stream that needs more room than it was given.
  if (rc == Z_MEM_ERROR) return COMPRESS_FAILED;
  if (rc != Z_OK) return COMPRESS_INVALID_FORMAT;
  *dest_len = static_cast<long>(room);
  return COMPRESS_OK;
}

}  // namespace klog
