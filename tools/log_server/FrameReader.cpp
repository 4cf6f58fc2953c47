#include "FrameReader.h"

#include <zlib.h>

#include <algorithm>

#include "klog/FrameCompress.h"

namespace log_server {

namespace {

constexpr size_t kMaxBody = klog::kFrameSize - klog::kFrameLengthField;
// Largest message a compressed payload may announce; more is taken for a
// damaged or hostile length rather than inflated.
constexpr size_t kMaxMessage = 64 << 20;
// zlib cannot expand a stream by more than about 1032 to 1; a payload
// announcing more is refused before any work is spent on it.
constexpr size_t kMaxRatio = 1032;
// The message grows by this much at a time as it inflates, so what a
// payload announces is never allocated before its bytes prove it.
constexpr size_t kInflateStep = 256 * 1024;
// Consumed bytes are dropped from the front once they pass this much.
constexpr size_t kCompactAt = 1 << 20;
// A buffer left larger than this by a big frame is given back once empty,
// so an idle connection holds little.
constexpr size_t kKeepCapacity = 64 * 1024;

uint32_t BigEndian(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

uint32_t LittleEndian(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[3]) << 24) | (uint32_t(u[2]) << 16) | (uint32_t(u[1]) << 8) | u[0];
}

// Inflates `in` into `out`, which must come out exactly `plain` bytes long.
// Once `out` is full, calls go on with no room so the stream's end (or a
// byte too many) still shows.
bool InflateExactly(const std::string& in, size_t plain, std::string& out) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char full;
  int rc;
  do {
    const size_t done = out.size();
    const size_t step = std::min(kInflateStep, plain - done);
    out.resize(done + step);
    z.next_out = reinterpret_cast<Bytef*>(step > 0 ? &out[done] : &full);
    z.avail_out = static_cast<uInt>(step);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.size() == plain && z.avail_in == 0;
}

bool Uncompress(const std::string& payload, std::string& out, std::string& why) {
  const size_t header = static_cast<size_t>(klog::kCompressHeader);
  if (payload.size() <= header || payload[0] != klog::kCompressZlib) {
    why = "bad compressed payload";
    return false;
  }
  const std::string stream = payload.substr(header);
  const size_t plain = LittleEndian(payload.data() + 1);
  if (plain > kMaxMessage || plain > stream.size() * kMaxRatio) {
    why = "compressed payload announces " + std::to_string(plain) + " bytes";
    return false;
  }
  if (!InflateExactly(stream, plain, out)) {
    why = "compressed payload does not decompress to its stated length";
    return false;
  }
  return true;
}

}  // namespace

void FrameReader::Feed(const char* data, size_t size) {
  if (m_start == m_data.size()) {
    if (m_data.capacity() > kKeepCapacity) std::string().swap(m_data);
    m_data.clear();
    m_start = 0;
  } else if (m_start >= kCompactAt) {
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
