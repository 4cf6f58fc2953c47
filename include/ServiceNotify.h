// State notifications to the service manager that started the process: one
// datagram per message ("READY=1", "STATUS=...", "WATCHDOG=1", ...) to the
// unix socket named by NOTIFY_SOCKET, a path or, with a leading '@', an
// abstract name. Without that variable every call does nothing.
// Thread-safety: const after construction; Send may be called from any
// thread (one datagram is one sendto).
#ifndef CRAWLER_SERVICENOTIFY_H_
#define CRAWLER_SERVICENOTIFY_H_

#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

class ServiceNotify {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID of this process.
  ServiceNotify();
  ~ServiceNotify();
  ServiceNotify(const ServiceNotify&) = delete;
  ServiceNotify& operator=(const ServiceNotify&) = delete;

  bool Enabled() const { return m_fd >= 0; }
  // The watchdog interval asked for, microseconds; 0 when none is (or it is
  // meant for another process).
  uint64_t WatchdogUs() const { return m_watchdogUs; }
  // Sends `text` as one datagram; false when disabled or not sent.
  bool Send(const std::string& text) const;

 private:
  int m_fd;
  sockaddr_un m_addr;
  socklen_t m_addrLen;
  uint64_t m_watchdogUs;
};

#endif  // CRAWLER_SERVICENOTIFY_H_
