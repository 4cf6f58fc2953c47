#include "MetricsT.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "kpub/klog.h"
#include "kpub/kprom.h"
#include "kpub/ktime.h"
#include "logger_names.h"

namespace {

constexpr int kEvents = 32;
constexpr size_t kReadChunk = 4096;
// Reads of one connection per wake-up, so a client that keeps sending
// cannot hold the loop.
constexpr int kReadsPerEvent = 4;
constexpr int kBacklog = 64;
constexpr uint64_t kMicrosPerMilli = 1000;
// How long accepting pauses when the process is out of descriptors.
constexpr int kAcceptPauseMillis = 500;

struct Status {
  const char* line;
  const char* body;
};
const Status kNotFound = {"404 Not Found", "not found\n"};
const Status kBadRequest = {"400 Bad Request", "bad request\n"};

std::string Response(const char* status, const char* type, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string ErrorResponse(const Status& status) {
  return Response(status.line, "text/plain; charset=utf-8", status.body);
}

// End of the request head in `in`: its first blank line, whether its line
// ends are CRLF, LF or a mix ("\r\n\r\n", "\n\n", "\r\n\n", "\n\r\n");
// npos while incomplete.
size_t HeadEnd(const std::string& in) { return std::min(in.find("\n\n"), in.find("\n\r\n")); }

// The answer to a complete request head: the page for GET /metrics (a
// query string is ignored), 404 for any other request, 400 for a request
// line that is not "method target version".
std::string Respond(const std::string& head, const MetricsT::Page& page) {
  const std::string line = head.substr(0, head.find_first_of("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
    return ErrorResponse(kBadRequest);
  }
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  if (method != "GET" || path != "/metrics") return ErrorResponse(kNotFound);
  return Response("200 OK", KPub::kPromContentType, page());
}

bool Watch(int epoll_fd, int fd, uint32_t events, int op) {
  epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epoll_fd, op, fd, &ev) == 0;
}

}  // namespace

MetricsT::MetricsT(Page page)
    : Thread("", 0), m_page(std::move(page)), m_listen_fd(-1), m_epoll_fd(-1), m_bexit(false) {}

MetricsT::~MetricsT() {
  for (auto& conn : m_connections) ::close(conn.first);
  if (m_listen_fd >= 0) ::close(m_listen_fd);
  if (m_epoll_fd >= 0) ::close(m_epoll_fd);
}

bool MetricsT::Init(const ListenAddress& address, std::string& error) {
  const sockaddr* addr = reinterpret_cast<const sockaddr*>(&address.addr);
  m_listen_fd = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  m_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  // A restarted crawler must get its port back while the old connections
  // linger in TIME_WAIT.
  const int on = 1;
  sockaddr_storage bound;
  socklen_t len = sizeof bound;
  if (m_listen_fd < 0 || m_epoll_fd < 0 || m_wake.Fd() < 0 ||
      setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(m_listen_fd, addr, address.len) != 0 || listen(m_listen_fd, kBacklog) != 0 ||
      getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
      !Watch(m_epoll_fd, m_listen_fd, EPOLLIN, EPOLL_CTL_ADD) ||
      !Watch(m_epoll_fd, m_wake.Fd(), EPOLLIN, EPOLL_CTL_ADD)) {
    error = strerror(errno);
    return false;
  }
  m_address = ListenAddressText(reinterpret_cast<const sockaddr*>(&bound));
  return true;
}

void MetricsT::run() {
  epoll_event events[kEvents];
  while (!m_bexit) {
    m_wake.Arm();
    if (m_bexit) break;
    const int n = epoll_wait(m_epoll_fd, events, kEvents, WaitMillis());
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_wake.Fd()) {
        m_wake.Clear();
      } else if (fd == m_listen_fd) {
        Accept();
      } else {
        Serve(fd, events[i].events);
      }
    }
    DropExpired();
    if (m_acceptPausedUntil != 0 && m_acceptPausedUntil <= KPub::MonotonicMicroseconds()) {
      ResumeAccepting();
    }
  }
}

bool MetricsT::ThreadExit(const timespec* before) {
  m_bexit = true;
  m_wake.Signal();
  return joinBefore(before);
}

// Connections beyond the limit are taken and closed at once rather than
// left in the backlog, where they would wait for nothing.
void MetricsT::Accept() {
  for (;;) {
    const int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) PauseAccepting();
    if (fd < 0) return;
    if (static_cast<int>(m_connections.size()) >= kMaxConnections ||
        !Watch(m_epoll_fd, fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD)) {
      ::close(fd);
      continue;
    }
    Connection& conn = m_connections[fd];
    conn.deadline = KPub::MonotonicMicroseconds() + kConnectionMillis * kMicrosPerMilli;
  }
}

void MetricsT::Serve(int fd, uint32_t events) {
  auto it = m_connections.find(fd);
  if (it == m_connections.end()) return;
  Connection& conn = it->second;
  if (events & (EPOLLERR | EPOLLHUP)) {
    Close(fd);
    return;
  }
  if (events & (EPOLLIN | EPOLLRDHUP)) Read(fd, conn);
  if (m_connections.count(fd) != 0 && (events & EPOLLOUT) && !Write(fd, conn)) Close(fd);
}

// Reads what has come, at most up to the head limit; once the answer is
// queued, further bytes (a body nobody asked for) are read and dropped so
// that closing does not reset the connection under the answer. A client
// that has shut its side still gets the rest of its answer.
void MetricsT::Read(int fd, Connection& conn) {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerEvent; ++i) {
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got == 0 && conn.answered && conn.sent < conn.out.size()) {
      conn.eof = true;
      if (!Watch(m_epoll_fd, fd, Events(conn), EPOLL_CTL_MOD)) Close(fd);
      return;
    }
    if (got <= 0) {
      Close(fd);
      return;
    }
    if (conn.answered) continue;
    conn.in.append(buf, std::min(static_cast<size_t>(got), kMaxRequestHead - conn.in.size()));
    if (HeadEnd(conn.in) != std::string::npos || conn.in.size() >= kMaxRequestHead) {
      Answer(fd, conn);
      return;
    }
  }
}

void MetricsT::Answer(int fd, Connection& conn) {
  const size_t end = HeadEnd(conn.in);
  conn.out = end == std::string::npos ? ErrorResponse(kBadRequest)
                                      : Respond(conn.in.substr(0, end), m_page);
  conn.in.clear();
  conn.answered = true;
  if (!Write(fd, conn)) Close(fd);
}

// False when the connection is to be closed: a send failed. With the whole
// answer sent, the sending side is shut and the client's close awaited.
bool MetricsT::Write(int fd, Connection& conn) {
  while (conn.sent < conn.out.size()) {
    const ssize_t n =
        send(fd, conn.out.data() + conn.sent, conn.out.size() - conn.sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      return Watch(m_epoll_fd, fd, Events(conn), EPOLL_CTL_MOD);
    }
    if (n < 0) return false;
    conn.sent += static_cast<size_t>(n);
  }
  if (conn.eof) return false;
  shutdown(fd, SHUT_WR);
  return Watch(m_epoll_fd, fd, Events(conn), EPOLL_CTL_MOD);
}

// Input while the client may still send, output while some is unsent.
uint32_t MetricsT::Events(const Connection& conn) {
  uint32_t events = conn.eof ? 0 : EPOLLIN | EPOLLRDHUP;
  if (conn.sent < conn.out.size()) events |= EPOLLOUT;
  return events;
}

void MetricsT::Close(int fd) {
  epoll_ctl(m_epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  m_connections.erase(fd);
}

// The listening socket leaves the epoll set; the connection waiting in the
// backlog stays there until accepting resumes.
void MetricsT::PauseAccepting() {
  if (!m_toldOutOfDescriptors) {
    KLOG(kDownloadLogger, KPub::WARN,
         "metrics listener out of descriptors (%s): not accepting for %d ms at a time",
         strerror(errno), kAcceptPauseMillis);
    m_toldOutOfDescriptors = true;
  }
  epoll_ctl(m_epoll_fd, EPOLL_CTL_DEL, m_listen_fd, nullptr);
  m_acceptPausedUntil = KPub::MonotonicMicroseconds() + kAcceptPauseMillis * kMicrosPerMilli;
}

void MetricsT::ResumeAccepting() {
  m_acceptPausedUntil = 0;
  Watch(m_epoll_fd, m_listen_fd, EPOLLIN, EPOLL_CTL_ADD);
}

void MetricsT::DropExpired() {
  const uint64_t now = KPub::MonotonicMicroseconds();
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    const auto conn = it++;
    if (conn->second.deadline <= now) Close(conn->first);
  }
}

// Until the first connection's deadline; without connections only a wake-up
// or a new connection ends the wait.
int MetricsT::WaitMillis() const {
  if (m_connections.empty() && m_acceptPausedUntil == 0) return -1;
  uint64_t first = m_acceptPausedUntil == 0 ? UINT64_MAX : m_acceptPausedUntil;
  for (const auto& conn : m_connections) first = std::min(first, conn.second.deadline);
  const uint64_t now = KPub::MonotonicMicroseconds();
  return first <= now ? 0 : static_cast<int>((first - now + kMicrosPerMilli - 1) / kMicrosPerMilli);
}
