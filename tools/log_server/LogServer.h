// The log collection server: accepts crawler connections on a TCP port
// and/or a unix socket path, reads frames from all of them in one epoll
// loop, and hands each decoded frame to the sink. A connection that sends a
// malformed frame is closed (with a line on standard error); the others go
// on. SIGTERM or SIGINT stops accepting, drains what the open connections
// still send, flushes, and prints the per-logger counts.
// Thread-safety: Run is called once, on one thread.
#ifndef LOG_SERVER_LOGSERVER_H_
#define LOG_SERVER_LOGSERVER_H_

#include <map>
#include <string>

#include "FrameReader.h"
#include "LogSink.h"

namespace log_server {

struct Options {
  int port = -1;  // -1: no TCP listener; 0: a free port
  std::string bind = "127.0.0.1";
  std::string unixPath;
  std::string outDir = ".";
  std::string jsonFile;
  std::string portFile;
};

class LogServer {
 public:
  explicit LogServer(const Options& options);
  ~LogServer();
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  // 0 after a signal ended it, 1 when it could not start.
  int Run();

 private:
  bool Listen();
  bool ListenTcp();
  bool ListenUnix();
  void Watch(int fd);
  void Accept(int listener);
  void ReadFrom(int fd);
  void Drop(int fd, const std::string& why);
  bool Serve(int timeoutMs);
  void Drain();

  Options m_opt;
  LogSink m_sink;
  int m_epoll = -1;
  int m_signals = -1;
  int m_tcp = -1;
  int m_unix = -1;
  long m_nextId = 1;
  struct Connection {
    long id;
    FrameReader reader;
  };
  std::map<int, Connection> m_conns;
};

}  // namespace log_server

#endif  // LOG_SERVER_LOGSERVER_H_
