#include "klog/LogServerLink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace klog {

namespace {

constexpr size_t kSchemeLength = sizeof kUnixScheme - 1;
constexpr size_t kResolveBuffer = 8192;
constexpr uint64_t kFallbackPeerBuffer = 6 << 20;
// Connecting waits as long as a send may, but never less than this: a
// remote server needs a round trip or two.
constexpr std::chrono::milliseconds kMinConnectWait(100);

// A point in time to give up at; a zero time-out never gives up.
struct Deadline {
  Deadline(const timeval& limit, std::chrono::microseconds floor)
      : unlimited(limit.tv_sec == 0 && limit.tv_usec == 0),
        at(std::chrono::steady_clock::now() +
           std::max<std::chrono::microseconds>(
               std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec),
               floor)) {}
  bool unlimited;
  std::chrono::steady_clock::time_point at;
};

// Waits until `fd` is writable (or a connect on it has ended); false when
// the deadline passed first.
bool WaitWritable(int fd, const Deadline& deadline) {
  for (;;) {
    pollfd p = {fd, POLLOUT, 0};
    timespec wait = {};
    if (!deadline.unlimited) {
      auto left = deadline.at - std::chrono::steady_clock::now();
      if (left <= left.zero()) return false;
      long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    int rc = ppoll(&p, 1, deadline.unlimited ? nullptr : &wait, nullptr);
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

ServerEntry ParsePiece(const std::string& piece, int defaultPort) {
  if (IsLocal(piece)) return {piece, 0};
  size_t colon = piece.rfind(':');
  if (colon == std::string::npos) return {piece, defaultPort};
  return {piece.substr(0, colon), atoi(piece.c_str() + colon + 1)};
}

bool ResolveIPv4(const std::string& host, in_addr& out) {
  hostent entry;
  hostent* found = nullptr;
  char buf[kResolveBuffer];
  int herr = 0;
  if (gethostbyname_r(host.c_str(), &entry, buf, sizeof buf, &found, &herr) != 0 ||
      found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
    return false;
  }
  memcpy(&out, found->h_addr_list[0], sizeof out);
  return true;
}

// Connecting is bounded too: a server that stopped accepting (its queue
// full) would otherwise hold every logging thread for minutes. A local
// server in that state refuses at once.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, const Deadline& deadline) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool ok = connect(fd, addr, len) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EINTR) && WaitWritable(fd, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  fcntl(fd, F_SETFL, flags);
  return ok;
}

// The path must fit the local address with its terminating zero.
int ConnectLocal(const std::string& path, const Deadline& deadline) {
  sockaddr_un addr = {};
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (ConnectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, deadline)) return fd;
  close(fd);
  return -1;
}

int ConnectTcp(const ServerEntry& entry, int bufferKiB, const Deadline& deadline) {
  sockaddr_in addr = {};
  if (!ResolveIPv4(entry.host, addr.sin_addr)) return -1;
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(entry.port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!ConnectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, deadline)) {
    close(fd);
    return -1;
  }
  int bytes = bufferKiB * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  return fd;
}

}  // namespace

bool IsLocal(const std::string& host) { return host.compare(0, kSchemeLength, kUnixScheme) == 0; }

std::vector<ServerEntry> ParseServerList(const std::string& value, int defaultPort) {
  std::string text;
  for (char c : value) {
    if (c != ' ') text += c;
  }
  std::vector<ServerEntry> servers;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start)
      servers.push_back(ParsePiece(text.substr(start, comma - start), defaultPort));
    start = comma + 1;
  }
  return servers;
}

// Local sockets get the send time-out too: without it a local server that
// stops reading would hold every logging thread for good.
int ConnectServer(const ServerEntry& entry, int bufferKiB, const timeval& sendTimeout) {
  bool local = IsLocal(entry.host);
  Deadline deadline(sendTimeout, kMinConnectWait);
  int fd = local ? ConnectLocal(entry.host.substr(kSchemeLength), deadline)
                 : ConnectTcp(entry, bufferKiB, deadline);
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  return fd;
}

bool PeerClosed(int fd, int waitMs) {
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, waitMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int SendWhole(int fd, const char* data, size_t size, const timeval& limit) {
  const Deadline deadline(limit, std::chrono::microseconds::zero());
  int flags = MSG_NOSIGNAL;
  while (size > 0) {
    ssize_t n = send(fd, data, size, flags);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return errno;
    }
    // After the first call the time left is watched here, not by the socket.
    flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (size > 0 && !WaitWritable(fd, deadline)) return EAGAIN;
  }
  return 0;
}

uint64_t UnacknowledgedBytes(int fd) {
  int bytes = 0;
  if (ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes < 0) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

namespace {

// 1 for an orderly close, -1 for an error, 0 while open.
int ReadToClose(int fd) {
  char chunk[512];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return 1;
    if (n > 0 || errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

}  // namespace

bool ClosedInOrder(int fd) { return ReadToClose(fd) == 1; }

bool FinishSending(int fd, int waitMs) {
  if (shutdown(fd, SHUT_WR) != 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int state = ReadToClose(fd);
    if (state != 0) return state == 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

uint64_t DefaultPeerBufferBytes() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
  uint64_t least = 0, normal = 0, most = 0;
  if (in >> least >> normal >> most && most > 0) return most;
  return kFallbackPeerBuffer;
}

}  // namespace klog
