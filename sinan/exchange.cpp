#include "sinan/exchange.h"

#include <errno.h>
#include <sys/socket.h>
#include <time.h>

#include "sinan/connect.h"

namespace SINAN {

namespace {

constexpr int kConnectAttempts = 3;
constexpr int kConnectTimeoutSec = 5;
constexpr int kRecvChunk = 256;

// A blocked socket call may be tried again while the deadline allows.
bool MayRetry(time_t deadline, useconds_t retryUs) {
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  if (time(nullptr) > deadline) return false;
  usleep(retryUs);
  return true;
}

bool SendFrame(int fd, ProtoPack& pack, time_t deadline, useconds_t retryUs) {
  while (pack.m_iDone < pack.m_iLen) {
    ssize_t n =
        send(fd, pack.m_strBuf.data() + pack.m_iDone, pack.m_iLen - pack.m_iDone, MSG_NOSIGNAL);
    if (n > 0) {
      pack.m_iDone += static_cast<int>(n);
    } else if (n == 0 || !MayRetry(deadline, retryUs)) {
      return false;
    }
  }
  return true;
}

bool ReceiveFrame(int fd, ProtoPack& pack, time_t deadline, useconds_t retryUs) {
  pack.ResetRead();
  char chunk[kRecvChunk];
  while (!pack.m_bFinish) {
    ssize_t n = recv(fd, chunk, pack.Lacking(kRecvChunk), 0);
    if (n > 0) {
      if (!pack.Feed(chunk, static_cast<int>(n))) return false;
    } else if (n == 0 || !MayRetry(deadline, retryUs)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ExchangeFrames(int fd, ProtoPack& pack, const std::string& request, std::string& reply,
                    const ExchangeLimits& limits) {
  time_t deadline = time(nullptr) + limits.seconds;
  pack.Pack(request);
  if (!SendFrame(fd, pack, deadline, limits.retryUs) ||
      !ReceiveFrame(fd, pack, deadline, limits.retryUs)) {
    return false;
  }
  reply.swap(pack.m_strBuf);
  return true;
}

bool DrainWaiting(int fd) {
  char chunk[4096];
  for (long drained = 0; drained <= kFrameHeader + kMaxFrameBody;) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) {
      drained += n;
    } else if (n == 0 || errno != EINTR) {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return false;
}

int ConnectGreeted(const std::string& server, unsigned int port, const std::string& handshake,
                   ProtoPack& pack, const ExchangeLimits& limits) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    timeval timeout = {kConnectTimeoutSec, 0};
    int fd = Connect(server.c_str(), static_cast<int>(port), timeout);
    if (fd == -1) {
      sleep(1);
      continue;
    }
    std::string reply;
    if (ExchangeFrames(fd, pack, handshake, reply, limits)) return fd;
    close(fd);
  }
  return -1;
}

}  // namespace SINAN
