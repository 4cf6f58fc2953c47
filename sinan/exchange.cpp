/*
 * ConnectGreeted opens a socket and runs one ExchangeFrames with the handshake as its request.
 * ExchangeFrames packs the request, then SendFrame and ReceiveFrame loop over non-blocking send
 * and recv, and each call waits first in AwaitReady for as long as the deadline allows. One
 * ProtoPack serves both directions: its counters track sending, then ResetRead reuses it for the
 * reply, whose body is swapped out to the caller. DrainWaiting never waits.
 */
#include "sinan/exchange.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "sinan/connect.h"

namespace SINAN {

namespace {

constexpr int kConnectAttempts = 3;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kConnectPauseMs = 1000;
constexpr int kRecvChunk = 256;

// Waits until the socket is ready for `events` or the deadline passes. The
// socket's own 5-second time-outs are not relied on: a peer sending a byte
// now and then would renew them for ever.
bool AwaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const int left = deadline.LeftMs();
    if (left == 0) return false;
    pollfd pfd = {fd, events, 0};
    // A timeout or an EINTR loops back, so the wait is recomputed from the deadline, and the loop
    // ends once LeftMs reaches 0.
    const int n = poll(&pfd, 1, left);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A call that did nothing: worth another wait when it would have blocked.
bool Retryable(ssize_t n) {
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool SendFrame(int fd, ProtoPack& pack, const Deadline& deadline) {
  while (pack.m_iDone < pack.m_iLen) {
    if (!AwaitReady(fd, POLLOUT, deadline)) return false;
    const ssize_t n = send(fd, pack.m_strBuf.data() + pack.m_iDone, pack.m_iLen - pack.m_iDone,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pack.m_iDone += static_cast<int>(n);
    } else if (!Retryable(n)) {
      return false;
    }
  }
  return true;
}

bool ReceiveFrame(int fd, ProtoPack& pack, const Deadline& deadline) {
  pack.ResetRead();
  char chunk[kRecvChunk];
  while (!pack.m_bFinish) {
    if (!AwaitReady(fd, POLLIN, deadline)) return false;
    // Asking for no more than the frame lacks leaves any following frame in the socket, for the
    // next exchange or for DrainWaiting.
    const ssize_t n = recv(fd, chunk, pack.Lacking(kRecvChunk), MSG_DONTWAIT);
    if (n > 0) {
      if (!pack.Feed(chunk, static_cast<int>(n))) return false;
    } else if (!Retryable(n)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ExchangeFrames(int fd, ProtoPack& pack, const std::string& request, std::string& reply,
                    const Deadline& deadline) {
  pack.Pack(request);
  if (!SendFrame(fd, pack, deadline) || !ReceiveFrame(fd, pack, deadline)) return false;
  reply.swap(pack.m_strBuf);
  return true;
}

bool DrainWaiting(int fd) {
  char chunk[4096];
  // Discarding stops after the bytes of one largest frame. With 4096-byte reads, the 513th full
  // read passes 2097156 bytes and gives false.
  for (long drained = 0; drained <= kFrameHeader + kMaxFrameBody;) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) {
      drained += n;
    } else if (n == 0 || errno != EINTR) {
      // EAGAIN means nothing more is waiting, which is the only success. A closed peer or any
      // other error gives false.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return false;
}

int ConnectGreeted(const std::string& server, unsigned int port, const std::string& handshake,
                   ProtoPack& pack, const Deadline& deadline) {
  for (int attempt = 0; attempt < kConnectAttempts && !deadline.Passed(); ++attempt) {
    const int ms = std::min(kConnectTimeoutMs, deadline.LeftMs());
    // Example: 1200 ms left becomes a timeval of 1 s and 200000 µs.
    timeval timeout = {ms / 1000, (ms % 1000) * 1000};
    int fd = Connect(server.c_str(), static_cast<int>(port), timeout);
    if (fd == -1) {
      poll(nullptr, 0, std::min(kConnectPauseMs, deadline.LeftMs()));
      continue;
    }
    std::string reply;
    if (ExchangeFrames(fd, pack, handshake, reply, deadline)) return fd;
    close(fd);
  }
  return -1;
}

}  // namespace SINAN
