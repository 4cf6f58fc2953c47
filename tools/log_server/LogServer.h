// The log collection server: accepts crawler connections on a TCP port
// and/or a unix socket path, reads frames from all of them in one epoll
// loop, and hands each decoded frame to the sink. A connection that sends a
// malformed frame is closed (with a line on standard error); the others go
// on. No peer can hold the server: connections quiet between frames are
// closed after a while and make room at the connection cap, unfinished
// frames have a time limit each and a memory cap together. SIGTERM or SIGINT stops accepting,
// drains what the open connections still send, flushes, and prints the per-logger counts.
// Thread-safety: Run is called once, on one thread.
#ifndef LOG_SERVER_LOGSERVER_H_
#define LOG_SERVER_LOGSERVER_H_

#include <chrono>
#include <map>
#include <string>

#include "FrameReader.h"
#include "LogSink.h"

namespace log_server {

// Defaults and reasons live in LogServer.cpp (kDefaultLimits).
struct Limits {
  size_t maxConnections;  // at the cap a connection idle between frames makes room
  size_t idleTimeoutSec;  // an unfinished frame with no byte for this long is dropped
  size_t maxOpenFiles;
  size_t readBudget;       // bytes per connection per loop turn
  size_t quietTimeoutSec;  // a connection with no byte for this long between frames is closed
  size_t maxPendingBytes;  // unfinished frames of all connections together
};
extern const Limits kDefaultLimits;

struct Options {
  int port = -1;  // -1: no TCP listener; 0: a free port
  std::string bind = "127.0.0.1";
  std::string unixPath;
  std::string outDir = ".";
  std::string jsonFile;
  std::string portFile;
  Limits limits = kDefaultLimits;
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
  using Clock = std::chrono::steady_clock;

  bool Listen();
  std::string ListenTcp();
  std::string ListenUnix();
  void Watch(int fd);
  void Accept(int listener);
  void SetAccepting(bool on);
  bool TakeFrames(FrameReader& reader, std::string& why);
  void ReadFrom(int fd);
  void Drop(int fd, const std::string& why);
  void DropIdle();
  int Evictable() const;
  void CapPending();
  bool Serve(int timeoutMs);
  void Drain();

  Options m_opt;
  LogSink m_sink;
  int m_epoll = -1;
  int m_signals = -1;
  int m_tcp = -1;
  int m_unix = -1;
  long m_nextId = 1;
  bool m_accepting = false;
  Clock::time_point m_acceptAgain;  // after running out of descriptors
  Clock::time_point m_nextSweep;
  struct Connection {
    long id = 0;
    Clock::time_point lastByte;
    FrameReader reader;
  };
  std::map<int, Connection> m_conns;
};

}  // namespace log_server

#endif  // LOG_SERVER_LOGSERVER_H_
