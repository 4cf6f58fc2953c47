/*
 * Sends datagrams to the service manager's notification socket named by NOTIFY_SOCKET. The
 * constructor builds the Unix address and opens the socket, Send writes one whole message, and the
 * destructor closes it. The watchdog interval is kept only when the socket opened and the watchdog
 * variables belong to this process.
 */
#include "ServiceNotify.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kpub/kstring.h"
#include "required_key.h"

namespace {

// The watchdog variables are inherited by children that are not the
// service's main process; WATCHDOG_PID says whose they are.
uint64_t WatchdogInterval() {
  const char* usec = getenv("WATCHDOG_USEC");
  const char* pid = getenv("WATCHDOG_PID");
  long value = 0;
  long owner = 0;
  // An unset WATCHDOG_PID is accepted; a set one must parse and equal this process's pid.
  if (pid != nullptr && (!KPub::ParseWholeNumber(pid, 1, LONG_MAX, owner) || owner != getpid())) {
    return 0;
  }
  if (!KPub::ParseWholeNumber(usec, 1, LONG_MAX, value)) return 0;
  return static_cast<uint64_t>(value);
}

}  // namespace

ServiceNotify::ServiceNotify() : m_fd(-1), m_addr(), m_addrLen(0), m_watchdogUs(0) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return;
  const size_t len = strlen(name);
  // An abstract name is not terminated; a path is.
  if ((name[0] != '/' && name[0] != '@') || len >= sizeof m_addr.sun_path) return;
  m_addr.sun_family = AF_UNIX;
  memcpy(m_addr.sun_path, name, len);
  if (name[0] == '@') m_addr.sun_path[0] = '\0';
  // For example "/run/n" (6 bytes) gives the offset plus 7, counting its zero terminator; "@n"
  // gives the offset plus 2 with a leading zero byte.
  m_addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (name[0] == '/'));
  m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd >= 0) m_watchdogUs = WatchdogInterval();
}

ServiceNotify::~ServiceNotify() {
  if (m_fd >= 0) close(m_fd);
}

bool ServiceNotify::Send(const std::string& text) const {
  if (m_fd < 0) return false;
  const ssize_t sent = sendto(m_fd, text.data(), text.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&m_addr), m_addrLen);
  // A short send counts as a failure.
  return sent == static_cast<ssize_t>(text.size());
}
