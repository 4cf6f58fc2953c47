// Payload compression of log frames: a type byte, the uncompressed length
// (4 bytes, little-endian) and a zlib stream. Pure functions, thread-safe.
// k_uncompress takes untrusted bytes from the network.
#ifndef KLOG_FRAMECOMPRESS_H_
#define KLOG_FRAMECOMPRESS_H_

namespace klog {

enum compress_ret {
  COMPRESS_OK = 0,
  COMPRESS_FAILED = 1,
  COMPRESS_BUFFER_ERROR = 2,
  COMPRESS_INVALID_PARAMETER = 3,
  COMPRESS_INVALID_TYPE = 4,
  COMPRESS_INVALID_FORMAT = 5
};

// The only compression type: a zlib stream (any level; decoders need none).
constexpr int kCompressZlib = 1;
// Type byte plus length.
constexpr int kCompressHeader = 5;

// Room `dest` needs for a payload of `source_len` bytes of message.
long k_compressBound(long source_len);

// Writes the payload of `source` into `dest`; `dest_len` holds the capacity
// on entry and the payload size on return.
int k_compress(const char* source, long source_len, char* dest, long* dest_len, int type);

// The inverse. Without `dest` (or with *dest_len <= 0) only stores the
// uncompressed length in *dest_len.
int k_uncompress(const char* source, long source_len, char* dest, long* dest_len);

}  // namespace klog

#endif  // KLOG_FRAMECOMPRESS_H_
