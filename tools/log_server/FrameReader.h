// Cuts one connection's byte stream into log frames and decodes them:
// version 20 as sent, version 30 decompressed. The bytes come from the
// network and are untrusted: a length over the frame limit, fields that run
// past or stop short of the stated length, an unknown version or a payload
// that does not decompress make the stream unusable. Memory follows the
// bytes that arrived, never a length they announce: a payload's message
// grows as it inflates, and one announcing more than 64 MiB, or more than
// zlib could make of it, is refused.
// Thread-safety: one reader per connection, one thread at a time.
#ifndef LOG_SERVER_FRAMEREADER_H_
#define LOG_SERVER_FRAMEREADER_H_

#include <stddef.h>

#include <string>

#include "klog/LogFrame.h"

namespace log_server {

struct Frame {
  klog::FrameHead head;
  std::string message;  // decompressed
};

class FrameReader {
 public:
  enum Result { kFrame, kNeedMore, kMalformed };

  void Feed(const char* data, size_t size);
  // The next whole frame into `frame`; on kMalformed `why` says what was
  // wrong and the stream should be dropped.
  Result Next(Frame& frame, std::string& why);
  // Bytes of an unfinished frame.
  size_t Pending() const { return m_data.size() - m_start; }

 private:
  static bool Decode(const char* body, size_t size, Frame& frame, std::string& why);

  std::string m_data;
  size_t m_start = 0;
};

}  // namespace log_server

#endif  // LOG_SERVER_FRAMEREADER_H_
