#include "FrameReader.h"

#include "klog/kcompress.h"

namespace log_server {

namespace {

constexpr size_t kMaxBody = klog::kFrameSize - klog::kFrameLengthField;
// Largest message a compressed payload may announce; more is taken for a
// damaged or hostile length rather than allocated.
constexpr long kMaxMessage = 64L << 20;
// Consumed bytes are dropped from the front once they pass this much.
constexpr size_t kCompactAt = 1 << 20;

uint32_t BigEndian(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

bool Uncompress(const std::string& payload, std::string& out, std::string& why) {
  long plain = 0;
  int rc = klog::k_uncompress(payload.data(), static_cast<long>(payload.size()), nullptr, &plain);
  if (rc != klog::COMPRESS_OK || plain > kMaxMessage) {
    why = "bad compressed payload";
    return false;
  }
  out.assign(static_cast<size_t>(plain), '\0');
  long room = plain;
  rc = klog::k_uncompress(payload.data(), static_cast<long>(payload.size()),
                          plain > 0 ? &out[0] : nullptr, &room);
  if (plain > 0 && (rc != klog::COMPRESS_OK || room != plain)) {
    why = "compressed payload does not decompress to its stated length";
    return false;
  }
  return true;
}

}  // namespace

void FrameReader::Feed(const char* data, size_t size) {
  if (m_start >= kCompactAt) {
    m_data.erase(0, m_start);
    m_start = 0;
  }
  m_data.append(data, size);
}

FrameReader::Result FrameReader::Next(Frame& frame, std::string& why) {
  if (Pending() < klog::kFrameLengthField) return kNeedMore;
  size_t length = BigEndian(m_data.data() + m_start);
  if (length > kMaxBody) {
    why = "frame length " + std::to_string(length) + " over the limit";
    return kMalformed;
  }
  if (Pending() < klog::kFrameLengthField + length) return kNeedMore;
  const char* body = m_data.data() + m_start + klog::kFrameLengthField;
  m_start += klog::kFrameLengthField + length;
  return Decode(body, length, frame, why) ? kFrame : kMalformed;
}

bool FrameReader::Decode(const char* body, size_t size, Frame& frame, std::string& why) {
  if (size == 0 || (static_cast<unsigned char>(body[0]) != klog::kVersionPlain &&
                    static_cast<unsigned char>(body[0]) != klog::kVersionCompressed)) {
    why = "bad version";
    return false;
  }
  klog::SocketBuffer buffer(body, size);
  std::string message;
  if (!klog::ReadFrame(buffer, frame.head, message) || buffer.remaining() != 0) {
    why = "fields do not match the frame length";
    return false;
  }
  if (frame.head.version == klog::kVersionPlain) {
    frame.message.swap(message);
    return true;
  }
  return Uncompress(message, frame.message, why);
}

}  // namespace log_server
