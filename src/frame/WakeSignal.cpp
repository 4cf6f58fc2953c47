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

bool WakeSignal::Signal() {
  if (!m_armed.exchange(false, std::memory_order_seq_cst) || m_fd < 0) return false;
  const uint64_t one = 1;
  while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  return true;
}

bool WakeSignal::Wait(int timeout_ms, const sigset_t* mask) {
  pollfd p = {m_fd, POLLIN, 0};
  timespec limit = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  int rc = ppoll(&p, m_fd >= 0 ? 1 : 0, timeout_ms < 0 ? nullptr : &limit, mask);
  Clear();
  return rc >= 0 || errno != EINTR;
}

void WakeSet::Join(WakeSignal* wake) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  m_members.push_back(wake);
  m_count.store(m_members.size());
}

void WakeSet::Leave(WakeSignal* wake) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (m_members[i] != wake) continue;
    m_members[i] = m_members.back();
    m_members.pop_back();
    m_count.store(m_members.size());
    return;
  }
}

// The lock keeps a member from leaving (and being destroyed) while
// signalled. The fence pairs with the consumer's arming before its re-check
// of the queue: either it sees the push or the push sees it armed. Members
// that are not armed are only read, so busy consumers cost no cache traffic.
int WakeSet::SignalSome(size_t n) {
  if (n == 0 || m_count.load() == 0) return 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  const size_t size = m_members.size();
  int woken = 0;
  for (size_t i = 0; i < size && static_cast<size_t>(woken) < n; ++i) {
    WakeSignal* member = m_members[(m_next + i) % size];
    if (member->Armed() && member->Signal()) {
      ++woken;
      m_next = (m_next + i + 1) % size;
    }
  }
  return woken;
}

void WakeSet::SignalAll() {
  if (m_count.load() == 0) return;
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  for (WakeSignal* member : m_members) member->Signal();
}
