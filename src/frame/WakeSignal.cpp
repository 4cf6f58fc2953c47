#include "WakeSignal.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

WakeSignal::WakeSignal() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_armed(false) {}

WakeSignal::~WakeSignal() {
  if (m_fd >= 0) close(m_fd);
}

void WakeSignal::Arm() { m_armed.store(true, std::memory_order_seq_cst); }

void WakeSignal::Clear() {
  m_armed.store(false, std::memory_order_seq_cst);
  uint64_t count;
  while (m_fd >= 0 && read(m_fd, &count, sizeof count) > 0) {
  }
}

void WakeSignal::Signal() {
  if (!m_armed.exchange(false, std::memory_order_seq_cst) || m_fd < 0) return;
  const uint64_t one = 1;
  while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool WakeSignal::Wait(int timeout_ms, const sigset_t* mask) {
  pollfd p = {m_fd, POLLIN, 0};
  timespec limit = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  int rc = ppoll(&p, m_fd >= 0 ? 1 : 0, timeout_ms < 0 ? nullptr : &limit, mask);
  Clear();
  return rc >= 0 || errno != EINTR;
}

bool WakeSet::Join(WakeSignal* wake) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  int n = m_count.load();
  if (n == kMaxMembers) return false;
  m_members[n] = wake;
  m_count.store(n + 1);
  return true;
}

void WakeSet::Leave(WakeSignal* wake) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  int n = m_count.load();
  for (int i = 0; i < n; ++i) {
    if (m_members[i] != wake) continue;
    m_members[i] = m_members[n - 1];
    m_count.store(n - 1);
    return;
  }
}

// The lock keeps a member from leaving (and being destroyed) while signalled.
void WakeSet::SignalAll() {
  if (m_count.load() == 0) return;
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  int n = m_count.load();
  for (int i = 0; i < n; ++i) m_members[i]->Signal();
}
