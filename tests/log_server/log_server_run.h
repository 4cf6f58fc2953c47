// Test support for the log server tests: the built log_server started as
// operators run it (on a free port and a unix socket in a fresh directory),
// what it wrote, what the kernel says of its memory and CPU, and peers that
// talk to it: a socket appender and raw frames.
// Thread-safety: one test thread per object.
#ifndef CRAWLER_TESTS_LOG_SERVER_LOG_SERVER_RUN_H_
#define CRAWLER_TESTS_LOG_SERVER_LOG_SERVER_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include "klog/LogFrame.h"
#include "klog/SocketAppender.h"
#include "process.h"

namespace logsrvtest {

constexpr int kStartMs = 10000;

class LogServerRun {
 public:
  // `extra` options follow the usual ones (a port, a unix socket, the
  // directory and, with `json`, frames.json); `maxFiles` > 0 sets the
  // server's descriptor limit before it runs.
  bool Start(const std::vector<std::string>& extra = {}, int maxFiles = 0, bool json = true);
  // SIGTERM; the exit status, -1 when it did not end within `waitMs`.
  int Stop(int waitMs = kStartMs);
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string Unix() const { return "unix://" + m_dir.File("log.sock"); }
  std::string File(const std::string& name) const;
  std::string Path(const std::string& name) const { return m_dir.File(name); }
  int port() const { return m_port; }
  // Peak resident memory in KiB, 0 when unknown.
  long PeakKiB() const;
  // User and system CPU time used so far, in seconds.
  double CpuSeconds() const;
  // Descriptors the server holds open on files named "*.log".
  int OpenLogFiles() const;

 private:
  testsupport::TempDir m_dir;
  testsupport::Child m_child;
  int m_port = 0;
};

// An appender with a send time-out long enough for a loaded machine.
std::unique_ptr<klog::SocketAppender> Appender(const std::string& host,
                                               const std::string& compress);
void Log(klog::SocketAppender& a, const std::string& logger, const std::string& message);

// A blocking TCP connection to the loopback port, -1 on failure.
int Connect(int port);
// One whole frame of `logger` whose message field is `message` as it is;
// for version 30 that is the compressed payload.
std::string Frame(const std::string& message, const std::string& logger = "raw",
                  unsigned char version = klog::kVersionPlain);
// Writes all of `bytes`; false on an error.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace logsrvtest

#endif  // CRAWLER_TESTS_LOG_SERVER_LOG_SERVER_RUN_H_
