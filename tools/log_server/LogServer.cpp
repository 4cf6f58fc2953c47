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

#include <chrono>

namespace log_server {

namespace {

constexpr int kBacklog = 128;
constexpr size_t kReadChunk = 256 * 1024;
constexpr int kMaxEvents = 64;
constexpr int kLoopWaitMs = 200;
// After a stop signal: connections quiet this long are taken as done, and
// the drain never takes longer than the cap.
constexpr int kDrainQuietMs = 300;
constexpr int kDrainCapMs = 5000;

int BoundPort(int fd) {
  sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

LogServer::LogServer(const Options& options)
    : m_opt(options), m_sink(options.outDir, options.jsonFile) {}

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

bool LogServer::ListenTcp() {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m_opt.port));
  if (inet_pton(AF_INET, m_opt.bind.c_str(), &addr.sin_addr) != 1) return false;
  m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(m_tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_tcp, kBacklog) != 0) {
    return false;
  }
  int port = BoundPort(m_tcp);
  printf("listening %d\n", port);
  if (!m_opt.portFile.empty()) {
    FILE* f = fopen(m_opt.portFile.c_str(), "w");
    if (f == nullptr) return false;
    fprintf(f, "%d\n", port);
    fclose(f);
  }
  return true;
}

bool LogServer::ListenUnix() {
  sockaddr_un addr = {};
  if (m_opt.unixPath.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, m_opt.unixPath.c_str(), m_opt.unixPath.size() + 1);
  unlink(m_opt.unixPath.c_str());
  m_unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (bind(m_unix, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_unix, kBacklog) != 0) {
    return false;
  }
  printf("listening unix://%s\n", m_opt.unixPath.c_str());
  return true;
}

bool LogServer::Listen() {
  if (m_opt.port >= 0 && !ListenTcp()) {
    fprintf(stderr, "log_server: cannot listen on %s:%d: %s\n", m_opt.bind.c_str(), m_opt.port,
            strerror(errno));
    return false;
  }
  if (!m_opt.unixPath.empty() && !ListenUnix()) {
    fprintf(stderr, "log_server: cannot listen on unix://%s: %s\n", m_opt.unixPath.c_str(),
            strerror(errno));
    return false;
  }
  fflush(stdout);
  for (int fd : {m_tcp, m_unix, m_signals}) {
    if (fd >= 0) Watch(fd);
  }
  return true;
}

void LogServer::Accept(int listener) {
  int fd;
  while ((fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
    m_conns[fd].id = m_nextId++;
    Watch(fd);
  }
}

void LogServer::Drop(int fd, const std::string& why) {
  auto it = m_conns.find(fd);
  if (!why.empty()) {
    fprintf(stderr, "log_server: connection %ld closed: %s\n", it->second.id, why.c_str());
  }
  close(fd);
  m_conns.erase(it);
}

void LogServer::ReadFrom(int fd) {
  static char chunk[kReadChunk];
  FrameReader& reader = m_conns[fd].reader;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      reader.Feed(chunk, static_cast<size_t>(n));
      Frame frame;
      std::string why;
      FrameReader::Result r;
      while ((r = reader.Next(frame, why)) == FrameReader::kFrame) m_sink.Write(frame);
      if (r == FrameReader::kMalformed) return Drop(fd, "malformed frame: " + why);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    size_t pending = reader.Pending();
    return Drop(fd, pending == 0 ? std::string()
                                 : "ended inside a frame (" + std::to_string(pending) + " bytes)");
  }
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
  return running;
}

// New connections are refused from now on; what the open ones still send
// is taken until they fall quiet.
void LogServer::Drain() {
  for (int* fd : {&m_tcp, &m_unix}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!m_opt.unixPath.empty()) unlink(m_opt.unixPath.c_str());
  auto cap = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainCapMs);
  while (!m_conns.empty() && std::chrono::steady_clock::now() < cap) {
    epoll_event events[kMaxEvents];
    int n = epoll_wait(m_epoll, events, kMaxEvents, kDrainQuietMs);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (m_conns.count(events[i].data.fd) != 0) ReadFrom(events[i].data.fd);
    }
  }
  m_sink.Flush();
}

int LogServer::Run() {
  if (!m_sink.ok()) {
    fprintf(stderr, "log_server: cannot open %s\n", m_opt.jsonFile.c_str());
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
