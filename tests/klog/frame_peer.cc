/*
 * Loopback test peers and a decoder for the frame format. FramePeer binds a listener and then runs
 * Loop on its own thread. Each pass, Loop accepts at most one connection without blocking and
 * reads every open connection into that connection's string. m_fds and m_data share indices and
 * are guarded by m_mutex, which Accepted, Streams and CloseConnections also take. RefusingPort
 * binds without listening until Listen is called. DecodeStream splits big-endian, length-prefixed
 * frames with Cursor, and InflatePayload unpacks a compressed message.
 */
#include "frame_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "process.h"
#include "record_bytes.h"
#include "test_support.h"

namespace klogtest {

namespace {

// kPollMs is the sleep between loop passes. kChunk caps each read from one connection in one pass.
constexpr int kPollMs = 5;
constexpr size_t kChunk = 1 << 20;

// Reads big-endian fields between pos and end. Once a read runs short, m_ok stays false, so a
// caller checks ok() once after all its fields.
class Cursor {
 public:
  Cursor(const std::string& s, size_t pos, size_t end) : m_s(s), m_pos(pos), m_end(end) {}
  bool ok() const { return m_ok; }
  size_t pos() const { return m_pos; }
  uint32_t U32() {
    if (m_end - m_pos < 4) return Fail();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_s.data() + m_pos);
    m_pos += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  int U8() {
    if (m_end - m_pos < 1) return Fail();
    return static_cast<unsigned char>(m_s[m_pos++]);
  }
  std::string Str() {
    uint32_t n = U32();
    // Fires when the length read failed or the remaining bytes are fewer than n. The comma
    // operator records the failure and still returns an empty string.
    if (!m_ok || m_end - m_pos < n) return Fail(), std::string();
    std::string out = m_s.substr(m_pos, n);
    m_pos += n;
    return out;
  }

 private:
  // Returns 0 so that U32 and U8 can hand its result straight back.
  uint32_t Fail() {
    m_ok = false;
    return 0;
  }
  // Holds a reference only, so the string must outlive the cursor.
  const std::string& m_s;
  size_t m_pos;
  size_t m_end;
  bool m_ok = true;
};

}  // namespace

FramePeer::~FramePeer() {
  // The stop flag is set and the thread joined before any descriptor is closed, so Loop never
  // reads a closed or reused descriptor. The join can wait up to one pass, including its sleep.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  for (int fd : m_fds) close(fd);
  if (m_listen >= 0) close(m_listen);
}

bool FramePeer::ListenTcp() {
  m_listen = crawler_test::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC, m_port);
  if (m_listen < 0 || listen(m_listen, 16) != 0) return false;
  // The thread starts only once listen has succeeded.
  m_thread = std::thread(&FramePeer::Loop, this);
  return true;
}

bool FramePeer::ListenUnix(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than sun_path keeps the last byte zero, from the zeroed addr.
  // Longer paths are cut short.
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listen, 16) != 0) {
    return false;
  }
  m_thread = std::thread(&FramePeer::Loop, this);
  return true;
}

// Both values are atomics that Loop reads on every pass. Zero brings back kChunk and kPollMs.
void FramePeer::SetSlowRead(size_t bytes, int ms) {
  m_slowBytes = bytes;
  m_slowMs = ms;
}

void FramePeer::CloseConnections() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Entries are set to -1 rather than removed, so indices still match m_data and Accepted still
  // counts these connections.
  for (int& fd : m_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Counts every accept attempt that was recorded, including connections closed on accept and
// accepts that returned -1.
size_t FramePeer::Accepted() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_fds.size();
}

std::vector<std::string> FramePeer::Streams() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Returns a copy taken under the lock, so callers can read it while Loop keeps appending.
  return m_data;
}

bool FramePeer::WaitForBytes(size_t bytes, int timeout_ms) {
  return testsupport::WaitUntil(
      [&] {
        size_t total = 0;
        for (const std::string& s : Streams()) total += s.size();
        return total >= bytes;
      },
      timeout_ms);
}

// Bounded by the owner: it runs until the destructor sets m_stop.
void FramePeer::Loop() {
  std::vector<char> buf(kChunk);
  while (!m_stop) {
    pollfd p = {m_listen, POLLIN, 0};
    // A zero timeout keeps the loop from blocking here. At most one pending connection is taken
    // per pass.
    if (poll(&p, 1, 0) > 0) {
      // Non-blocking descriptors make read return -1 at once when nothing has arrived, so one idle
      // connection cannot stall the others.
      int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // A connection closed on accept is still recorded as -1 with an empty stream.
      if (m_closeOnAccept && fd >= 0) fd = (close(fd), -1);
      std::lock_guard<std::mutex> guard(m_mutex);
      m_fds.push_back(fd);
      m_data.emplace_back();
    }
    size_t limit = m_slowBytes != 0 ? m_slowBytes.load() : kChunk;
    // While reading is off, bytes stay in the kernel's buffers, so a sender eventually fills them
    // and cannot write more.
    if (m_reading) {
      std::lock_guard<std::mutex> guard(m_mutex);
      for (size_t i = 0; i < m_fds.size(); ++i) {
        if (m_fds[i] < 0) continue;
        // A result of -1, including the no-data case, leaves the connection open and unchanged.
        ssize_t n = read(m_fds[i], buf.data(), limit);
        if (n > 0) m_data[i].append(buf.data(), static_cast<size_t>(n));
        // A client that ended its side is answered by a close, as servers do.
        if (n == 0) m_fds[i] = (close(m_fds[i]), -1);
      }
    }
    usleep(1000 * (m_slowMs != 0 ? m_slowMs.load() : kPollMs));
  }
}

RefusingPort::RefusingPort() {
  // The socket is bound but not listening, so connections to the port are refused until Listen.
  m_fd = crawler_test::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC, m_port);
}

bool RefusingPort::Listen(int backlog) { return listen(m_fd, backlog) == 0; }

int ConnectNoWait(int port) {
  // With a non-blocking socket, connect returns before the handshake ends. Its result is ignored
  // and the caller gets the descriptor either way.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

RefusingPort::~RefusingPort() {
  if (m_fd >= 0) close(m_fd);
}

// Each frame is a 4-byte big-endian length and then that many body bytes. The loop stops at a
// frame whose body has not fully arrived and leaves its bytes in rest.
bool DecodeStream(const std::string& bytes, std::vector<TestFrame>& frames, std::string& rest) {
  size_t pos = 0;
  while (bytes.size() - pos >= 4) {
    // This cursor reads only the length, so its end is the end of the stream.
    Cursor head(bytes, pos, bytes.size());
    uint32_t length = head.U32();
    if (bytes.size() - head.pos() < length) break;
    // The body cursor ends at the frame's length, so a field claiming more bytes fails instead of
    // reading into the next frame.
    Cursor c(bytes, head.pos(), head.pos() + length);
    TestFrame f;
    f.length = length;
    f.version = c.U8();
    f.charSize = c.U8();
    f.server = c.Str();
    f.logger = c.Str();
    f.level = c.U32();
    f.ndc = c.Str();
    f.thread = c.Str();
    f.pid = c.Str();
    f.seconds = c.U32();
    f.micros = c.U32();
    f.file = c.Str();
    f.line = c.U32();
    f.message = c.Str();
    // A frame must be used exactly to its length. For example, a length of 10 with fields needing
    // 12 fails. Frames decoded before a bad one stay in frames, and rest is left untouched.
    if (!c.ok() || c.pos() != head.pos() + length) return false;
    frames.push_back(f);
    pos = head.pos() + length;
  }
  rest = bytes.substr(pos);
  return true;
}

bool InflatePayload(const std::string& payload, std::string& message) {
  // A payload needs at least its 5-byte header, and type 1 is the only one accepted.
  if (payload.size() < 5 || payload[0] != 1) return false;
  uint32_t length = 0;
  // Walking from byte 4 down to byte 1 makes byte 1 the least significant: bytes 236, 3, 0, 0 give
  // 1004.
  for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<unsigned char>(payload[i]);
  message.clear();
  // The inflated size must equal the length in the header, or the payload is rejected.
  return testsupport::Inflate(payload.substr(5), message) && message.size() == length;
}

}  // namespace klogtest
