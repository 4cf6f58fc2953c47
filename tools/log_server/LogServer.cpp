#include "LogServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace log_server {

// A connection is one crawler process talking to this server (one per
// appender and server entry), so a server for a few dozen crawlers needs
// far fewer than 128; each may hold one unfinished frame of up to 2 MiB,
// which the cap bounds at 256 MiB. The appender sends a frame whole within
// its send time-out (1 ms by default) or closes the connection, so a frame
// with no new byte for 10 s comes from a dead or hostile peer. The crawler
// writes to a handful of loggers; 64 open files cover them with room to
// spare and, with the connections, stay well inside the usual limit of
// 1024 descriptors. 64 KiB per connection and turn moves a whole 2 MiB
// frame in 32 turns while no one sender can hold the loop for long.
const Limits kDefaultLimits = {128, 10, 64, 64 * 1024, 30, 64 << 20};

namespace {

constexpr int kBacklog = 128;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxEvents = 64;
constexpr int kLoopWaitMs = 200;
// After a stop signal: connections quiet this long are taken as done, and
// the drain never takes longer than the cap.
constexpr int kDrainQuietMs = 300;
constexpr std::chrono::milliseconds kDrainCap(5000);
// Out of descriptors, accepting waits this long unless a connection closes
// sooner.
constexpr std::chrono::seconds kAcceptRetry(1);
// How often connections are checked for unfinished frames left idle.
constexpr std::chrono::milliseconds kSweepEvery(250);
// At the connection cap, a connection quiet between frames for this long
// is closed to admit a new one; a shorter quiet is a sender between two
// records.
constexpr std::chrono::seconds kEvictQuiet(1);

int BoundPort(int fd) {
  sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::string SystemError() { return strerror(errno); }

// Errors of accept4 that only concern the connection being accepted.
bool ConnectionError(int error) {
  return error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM;
}

}  // namespace

LogServer::LogServer(const Options& options)
    : m_opt(options), m_sink(options.outDir, options.jsonFile, options.limits.maxOpenFiles) {}

LogServer::~LogServer() {
  for (auto& kv : m_conns) close(kv.first);
  for (int fd : {m_tcp, m_unix, m_signals, m_epoll}) {
    if (fd >= 0) close(fd);
  }
}

void LogServer::Watch(int fd) {
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
}

// An error text, empty once listening.
std::string LogServer::ListenTcp() {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m_opt.port));
  if (inet_pton(AF_INET, m_opt.bind.c_str(), &addr.sin_addr) != 1) return "not an IPv4 address";
  m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_tcp < 0) return SystemError();
  int on = 1;
  setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(m_tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_tcp, kBacklog) != 0) {
    return SystemError();
  }
  int port = BoundPort(m_tcp);
  printf("listening %d\n", port);
  if (!m_opt.portFile.empty()) {
    FILE* f = fopen(m_opt.portFile.c_str(), "w");
    if (f == nullptr) return m_opt.portFile + ": " + SystemError();
    fprintf(f, "%d\n", port);
    fclose(f);
  }
  return std::string();
}

std::string LogServer::ListenUnix() {
  sockaddr_un addr = {};
  if (m_opt.unixPath.size() >= sizeof addr.sun_path) return strerror(ENAMETOOLONG);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, m_opt.unixPath.c_str(), m_opt.unixPath.size() + 1);
  unlink(m_opt.unixPath.c_str());
  m_unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_unix < 0) return SystemError();
  if (bind(m_unix, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_unix, kBacklog) != 0) {
    return SystemError();
  }
  printf("listening unix://%s\n", m_opt.unixPath.c_str());
  return std::string();
}

bool LogServer::Listen() {
  std::string why;
  if (m_opt.port >= 0 && !(why = ListenTcp()).empty()) {
    fprintf(stderr, "log_server: cannot listen on %s:%d: %s\n", m_opt.bind.c_str(), m_opt.port,
            why.c_str());
    return false;
  }
  if (!m_opt.unixPath.empty() && !(why = ListenUnix()).empty()) {
    fprintf(stderr, "log_server: cannot listen on unix://%s: %s\n", m_opt.unixPath.c_str(),
            why.c_str());
    return false;
  }
  fflush(stdout);
  Watch(m_signals);
  SetAccepting(true);
  return true;
}

// Listeners leave the epoll set while no connection can be taken, so a
// waiting one does not wake the loop again and again; the kernel keeps it
// in the backlog meanwhile.
void LogServer::SetAccepting(bool on) {
  if (on == m_accepting) return;
  m_accepting = on;
  for (int fd : {m_tcp, m_unix}) {
    if (fd < 0) continue;
    if (on) {
      Watch(fd);
    } else {
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    }
  }
}

// The connection quiet between frames the longest, kEvictQuiet at least;
// -1 when none.
int LogServer::Evictable() const {
  const Clock::time_point before = Clock::now() - kEvictQuiet;
  int victim = -1;
  Clock::time_point oldest = before;
  for (const auto& kv : m_conns) {
    if (kv.second.reader.Pending() == 0 && kv.second.lastByte <= oldest) {
      victim = kv.first;
      oldest = kv.second.lastByte;
    }
  }
  return victim;
}

void LogServer::Accept(int listener) {
  for (;;) {
    if (m_conns.size() >= m_opt.limits.maxConnections) {
      const int victim = Evictable();
      if (victim < 0) return;
      const long quiet =
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_conns[victim].lastByte)
              .count();
      Drop(victim, "quiet for " + std::to_string(quiet) + " s, closed to admit a new connection");
    }
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Connection& conn = m_conns[fd];
      conn.id = m_nextId++;
      conn.lastByte = Clock::now();
      Watch(fd);
    } else if (!ConnectionError(errno)) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        fprintf(stderr, "log_server: not accepting for now: %s\n", strerror(errno));
        m_acceptAgain = Clock::now() + kAcceptRetry;
        SetAccepting(false);
      }
      return;
    }
  }
}

// A closed connection frees a descriptor, so accepting may go on at once.
void LogServer::Drop(int fd, const std::string& why) {
  auto it = m_conns.find(fd);
  if (!why.empty()) {
    fprintf(stderr, "log_server: connection %ld closed: %s\n", it->second.id, why.c_str());
  }
  close(fd);
  m_conns.erase(it);
  m_acceptAgain = Clock::time_point();
}

// Whole frames go to the sink; false with `why` once the stream is unusable.
bool LogServer::TakeFrames(FrameReader& reader, std::string& why) {
  Frame frame;
  FrameReader::Result r;
  while ((r = reader.Next(frame, why)) == FrameReader::kFrame) m_sink.Write(frame);
  return r != FrameReader::kMalformed;
}

// At most the read budget per call: what is left stays readable for the
// next turn, after the other connections had theirs.
void LogServer::ReadFrom(int fd) {
  static char chunk[kReadChunk];
  Connection& conn = m_conns[fd];
  size_t budget = m_opt.limits.readBudget;
  while (budget > 0) {
    ssize_t n = read(fd, chunk, std::min(budget, sizeof chunk));
    if (n > 0) {
      budget -= static_cast<size_t>(n);
      conn.lastByte = Clock::now();
      conn.reader.Feed(chunk, static_cast<size_t>(n));
      std::string why;
      if (!TakeFrames(conn.reader, why)) return Drop(fd, "malformed frame: " + why);
      if (conn.reader.Pending() > 0) return CapPending();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    size_t pending = conn.reader.Pending();
    return Drop(fd, pending == 0 ? std::string()
                                 : "ended inside a frame (" + std::to_string(pending) + " bytes)");
  }
}

// Past the cap on unfinished frames together, the connection holding the
// most goes; the others keep theirs.
void LogServer::CapPending() {
  size_t total = 0, most = 0;
  int holder = -1;
  for (const auto& kv : m_conns) {
    const size_t pending = kv.second.reader.Pending();
    total += pending;
    if (pending > most) {
      most = pending;
      holder = kv.first;
    }
  }
  if (total <= m_opt.limits.maxPendingBytes) return;
  Drop(holder, "unfinished frames of all connections over " +
                   std::to_string(m_opt.limits.maxPendingBytes) + " bytes; this one held " +
                   std::to_string(most));
}

void LogServer::DropIdle() {
  const Clock::time_point now = Clock::now();
  if (now < m_nextSweep) return;
  m_nextSweep = now + kSweepEvery;
  m_sink.CloseIdle();
  const std::chrono::seconds inFrame(static_cast<long>(m_opt.limits.idleTimeoutSec));
  const std::chrono::seconds betweenFrames(static_cast<long>(m_opt.limits.quietTimeoutSec));
  std::map<int, std::string> idle;
  for (const auto& kv : m_conns) {
    const size_t pending = kv.second.reader.Pending();
    const Clock::duration quiet = now - kv.second.lastByte;
    if (pending > 0 && quiet >= inFrame) {
      idle[kv.first] = "unfinished frame idle for " + std::to_string(m_opt.limits.idleTimeoutSec) +
                       " s (" + std::to_string(pending) + " bytes)";
    } else if (pending == 0 && quiet >= betweenFrames) {
      idle[kv.first] = "quiet for " + std::to_string(m_opt.limits.quietTimeoutSec) + " s";
    }
  }
  for (const auto& kv : idle) Drop(kv.first, kv.second);
}

// One round of the loop; false once a stop signal arrived.
bool LogServer::Serve(int timeoutMs) {
  epoll_event events[kMaxEvents];
  int n = epoll_wait(m_epoll, events, kMaxEvents, timeoutMs);
  bool running = true;
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == m_signals) {
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_signals, nullptr);
      running = false;
    } else if (fd == m_tcp || fd == m_unix) {
      Accept(fd);
    } else if (m_conns.count(fd) != 0) {
      ReadFrom(fd);
    }
  }
  m_sink.Flush();
  DropIdle();
  SetAccepting((m_conns.size() < m_opt.limits.maxConnections || Evictable() >= 0) &&
               Clock::now() >= m_acceptAgain);
  return running;
}

// New connections are refused from now on; what the open ones still send
// is taken until they fall quiet or the cap is reached.
void LogServer::Drain() {
  SetAccepting(false);
  for (int* fd : {&m_tcp, &m_unix}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!m_opt.unixPath.empty()) unlink(m_opt.unixPath.c_str());
  const Clock::time_point cap = Clock::now() + kDrainCap;
  while (!m_conns.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(cap - Clock::now()).count();
    if (left <= 0) break;
    epoll_event events[kMaxEvents];
    int n = epoll_wait(m_epoll, events, kMaxEvents,
                       static_cast<int>(std::min<long>(kDrainQuietMs, left)));
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (m_conns.count(events[i].data.fd) != 0) ReadFrom(events[i].data.fd);
    }
  }
  m_sink.Flush();
}

int LogServer::Run() {
  if (!m_sink.ok()) {
    fprintf(stderr, "log_server: cannot open %s: %s\n", m_opt.jsonFile.c_str(),
            m_sink.error().c_str());
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  m_signals = signalfd(-1, &stop, SFD_CLOEXEC);
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (!Listen()) return 1;
  while (Serve(kLoopWaitMs)) {
  }
  Drain();
  m_sink.PrintCounts(stdout);
  return 0;
}

}  // namespace log_server
