/*
 * Binds a Unix datagram socket to a file path, or to an abstract name for '@', and keeps each
 * datagram received as one string in messages. Collect receives in steps of at most 100 ms until
 * the caller's predicate accepts what has arrived or the time is up. CountPrefixed counts
 * collected messages by their start.
 */
#include "notify_listener.h"

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

NotifyListener::NotifyListener(const std::string& name) : name_(name) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The name is copied without a NUL. The length given to bind covers exactly its bytes, so for
  // '@' the address is the name with a NUL first byte.
  memcpy(addr.sun_path, name.data(), name.size());
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
}

NotifyListener::~NotifyListener() {
  if (fd_ >= 0) close(fd_);
  // Only a path name leaves a file behind.
  if (name_[0] == '/') unlink(name_.c_str());
}

bool NotifyListener::Collect(const std::function<bool(const std::vector<std::string>&)>& done,
                             int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The predicate is checked before each receive, so an already satisfied predicate returns true
  // at once.
  while (!done(messages)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    timeval tv = {0, 100000};
    // The 100 ms receive time-out brings a quiet socket back to the deadline check, so Collect can
    // overrun its time by about that much.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // A datagram longer than 4096 bytes is cut to that length.
    if (n > 0) messages.emplace_back(buf, static_cast<size_t>(n));
  }
  return true;
}

size_t CountPrefixed(const std::vector<std::string>& messages, const std::string& prefix,
                     size_t from) {
  size_t n = 0;
  for (size_t i = from; i < messages.size(); ++i) {
    // A message shorter than the prefix never matches.
    n += messages[i].compare(0, prefix.size(), prefix) == 0;
  }
  return n;
}

}  // namespace testsupport
