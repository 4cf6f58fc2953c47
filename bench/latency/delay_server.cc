// The latency benchmark's server in C++: answers every HTTP/1.1 request on
// a keep-alive connection with one fixed page after a delay, from one epoll
// thread, so that thousands of transfers in flight cost the server little
// CPU and the crawler's share of the machine is what is measured.
//   delay_server --body-file FILE --latency-ms MS [--spread-ms MS] [--seed N]
// Listens on 127.0.0.1 (a free port, printed on standard output as one
// line) until killed. With --spread-ms each answer waits a time drawn evenly
// from latency - spread to latency + spread.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Large enough that thousands of connections opened at once are queued instead of refused.
constexpr int kBacklog = 16384;
constexpr int kEvents = 1024;
// A connection whose unparsed input grows past this without a blank line ending a head is closed.
constexpr size_t kMaxHead = 65536;

// Monotonic, so due times do not move if the wall clock is changed.
uint64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// The in field holds bytes not yet forming a whole head. The out field, starting at sent, is what
// still has to be written. The generation tells this connection apart from a later one that reuses
// the same fd.
struct Connection {
  std::string in;
  std::string out;
  size_t sent = 0;
  uint64_t generation = 0;
  bool writable = true;
};

// With std::greater this comparison makes m_due a min-heap, so top() is the earliest due answer.
struct Due {
  uint64_t at;
  int fd;
  uint64_t generation;
  bool operator>(const Due& o) const { return at > o.at; }
};

class Server {
 public:
  Server(std::string response, int latencyMs, int spreadMs, unsigned seed)
      : m_response(std::move(response)),
        m_latencyUs(static_cast<int64_t>(latencyMs) * 1000),
        m_spreadUs(static_cast<int64_t>(spreadMs) * 1000),
        m_rng(seed) {}

  int Listen();
  void Run();

 private:
  void Accept();
  void Read(int fd);
  void Answer(int fd);
  void Flush(int fd, Connection& c);
  void Close(int fd);
  int WaitMillis() const;

  std::string m_response;
  int64_t m_latencyUs;
  int64_t m_spreadUs;
  std::mt19937 m_rng;
  int m_listen = -1;
  int m_epoll = -1;
  uint64_t m_generations = 0;
  std::unordered_map<int, Connection> m_connections;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_due;
};

// The zeroed address has port 0, so the kernel picks a free port that getsockname reads back.
// Returns that port, or -1 if any step fails.
int Server::Listen() {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(m_listen, kBacklog) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = m_listen;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &ev);
  return ntohs(addr.sin_port);
}

// The socket is non-blocking, so accept4 is called until it fails, which drains every queued
// connection for the single level-triggered event. The map slot is reset and given a new
// generation because the fd number may belong to a closed connection.
void Server::Accept() {
  for (;;) {
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& c = m_connections[fd];
    c = Connection();
    c.generation = ++m_generations;
    epoll_event ev = {};
    // Edge-triggered, so Read must read until EAGAIN and leftover output is only retried on the
    // next EPOLLOUT edge.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
  }
}

// Each whole request head schedules one answer.
void Server::Read(int fd) {
  auto found = m_connections.find(fd);
  if (found == m_connections.end()) return;
  Connection& c = found->second;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // End of stream or a hard error closes the connection. EAGAIN ends the loop once the socket is
    // drained.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      Close(fd);
      return;
    }
    if (n < 0) break;
    c.in.append(buf, static_cast<size_t>(n));
  }
  size_t end;
  while ((end = c.in.find("\r\n\r\n")) != std::string::npos) {
    c.in.erase(0, end + 4);
    int64_t wait = m_latencyUs;
    if (m_spreadUs > 0) {
      // Example: latency 100 ms and spread 20 ms give a wait of 80000 to 120000 µs. A spread
      // larger than the latency can go negative, which is clamped to 0.
      wait += std::uniform_int_distribution<int64_t>(-m_spreadUs, m_spreadUs)(m_rng);
    }
    m_due.push({NowUs() + static_cast<uint64_t>(wait < 0 ? 0 : wait), fd, c.generation});
  }
  if (c.in.size() > kMaxHead) Close(fd);
}

// Appends rather than replaces, so an answer falling due while earlier ones are still unsent goes
// out after them.
void Server::Answer(int fd) {
  Connection& c = m_connections[fd];
  c.out.append(m_response);
  Flush(fd, c);
}

// Writes until everything is out or the socket would block. The remainder waits for the next
// EPOLLOUT. If Close runs, c is destroyed, so the function returns at once.
void Server::Flush(int fd, Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = write(fd, c.out.data() + c.sent, c.out.size() - c.sent);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) Close(fd);
      return;
    }
    c.sent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.sent = 0;
}

// Answers still in m_due for this fd are skipped later, because the lookup fails or the generation
// differs.
void Server::Close(int fd) {
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  m_connections.erase(fd);
}

// Returns -1 to block when nothing is due, otherwise rounds up. Example: 1500 µs ahead gives 2 ms,
// so epoll does not wake before the answer is due.
int Server::WaitMillis() const {
  if (m_due.empty()) return -1;
  const uint64_t now = NowUs();
  const uint64_t at = m_due.top().at;
  return at <= now ? 0 : static_cast<int>((at - now + 999) / 1000);
}

void Server::Run() {
  epoll_event events[kEvents];
  for (;;) {
    const int n = epoll_wait(m_epoll, events, kEvents, WaitMillis());
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_listen) {
        Accept();
        continue;
      }
      // Read may close and erase the connection, so it is looked up again before Flush.
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(fd);
      auto found = m_connections.find(fd);
      if (found != m_connections.end() && (events[i].events & EPOLLOUT)) Flush(fd, found->second);
    }
    const uint64_t now = NowUs();
    // Answers every entry already due, in due order, after the events are handled.
    while (!m_due.empty() && m_due.top().at <= now) {
      const Due due = m_due.top();
      m_due.pop();
      auto found = m_connections.find(due.fd);
      if (found != m_connections.end() && found->second.generation == due.generation) {
        Answer(due.fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string bodyFile;
  int latencyMs = -1, spreadMs = 0;
  unsigned seed = 1;
  // Arguments are read in name and value pairs. Unknown names are ignored, and so is a trailing
  // name without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--body-file") bodyFile = argv[i + 1];
    if (name == "--latency-ms") latencyMs = atoi(argv[i + 1]);
    if (name == "--spread-ms") spreadMs = atoi(argv[i + 1]);
    if (name == "--seed") seed = static_cast<unsigned>(atoi(argv[i + 1]));
  }
  std::ifstream in(bodyFile, std::ios::binary);
  if (bodyFile.empty() || !in || latencyMs < 0) {
    fprintf(stderr,
            "usage: delay_server --body-file FILE --latency-ms MS [--spread-ms MS] [--seed N]\n");
    return 2;
  }
  std::stringstream body;
  body << in.rdbuf();
  const std::string page = body.str();
  // The Content-Length lets a keep-alive client tell where each answer ends on the shared
  // connection.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
                               page;
  Server server(response, latencyMs, spreadMs, seed);
  const int port = server.Listen();
  if (port < 0) {
    perror("delay_server: listen");
    return 1;
  }
  // Flushed so that a parent reading the pipe gets the port before Run blocks forever.
  printf("%d\n", port);
  fflush(stdout);
  server.Run();
}
