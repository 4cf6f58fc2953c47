// Test peers for the log-server appender: a receiver on loopback TCP or a
// unix path that keeps the bytes of every connection (and can stop reading,
// read slowly, or close what it accepted), and the tests' own decoder of
// the frame format, independent of the library's reader.
#ifndef TESTS_KLOG_FRAME_PEER_H_
#define TESTS_KLOG_FRAME_PEER_H_

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klogtest {

class FramePeer {
 public:
  FramePeer() = default;
  ~FramePeer();
  FramePeer(const FramePeer&) = delete;
  FramePeer& operator=(const FramePeer&) = delete;

  // Listens on 127.0.0.1 at a free port, or on a unix socket at `path`.
  bool ListenTcp();
  bool ListenUnix(const std::string& path);
  int port() const { return m_port; }

  // While reading is off, connections are accepted and left unread.
  void SetReading(bool on) { m_reading = on; }
  // Reads at most `bytes` per connection every `ms` milliseconds.
  void SetSlowRead(size_t bytes, int ms);
  // Closes every accepted connection (the server going away).
  void CloseConnections();
  // While on, each connection is closed unread as soon as it is accepted
  // (a balancer with no server behind it).
  void SetCloseOnAccept(bool on) { m_closeOnAccept = on; }

  size_t Accepted();
  // Bytes received on each connection, in the order accepted.
  std::vector<std::string> Streams();
  // Waits (bounded) until all connections together hold `bytes` bytes.
  bool WaitForBytes(size_t bytes, int timeout_ms);

 private:
  void Loop();

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_reading{true};
  std::atomic<bool> m_closeOnAccept{false};
  std::atomic<size_t> m_slowBytes{0};
  std::atomic<int> m_slowMs{0};
  std::mutex m_mutex;
  std::vector<int> m_fds;           // guarded by m_mutex
  std::vector<std::string> m_data;  // guarded by m_mutex
  std::thread m_thread;
};

// A port on 127.0.0.1 that refuses connections while the object lives, or,
// once listening, queues them and never accepts.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  int port() const { return m_port; }
  bool Listen(int backlog);

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A TCP connection to 127.0.0.1:port begun without waiting for it.
int ConnectNoWait(int port);

struct TestFrame {
  uint32_t length = 0;
  int version = 0;
  int charSize = 0;
  std::string server, logger;
  uint32_t level = 0;
  std::string ndc, thread, pid;
  uint32_t seconds = 0, micros = 0;
  std::string file;
  uint32_t line = 0;
  std::string message;  // as sent (compressed payload for version 30)
};

// Whole frames of one connection's bytes; `rest` gets the bytes of a last,
// unfinished frame. False when a frame's fields do not add up to its length.
bool DecodeStream(const std::string& bytes, std::vector<TestFrame>& frames, std::string& rest);

// The message of a version 30 payload: type 1, little-endian length, zlib.
bool InflatePayload(const std::string& payload, std::string& message);

}  // namespace klogtest

#endif  // TESTS_KLOG_FRAME_PEER_H_
