#include "sinan/deadline_lock.h"

#include <poll.h>

#include <algorithm>

namespace SINAN {

namespace {

// Pause between two tries while another caller holds the mutex; a healthy
// exchange lasts about as long.
constexpr int kRetryMs = 2;

}  // namespace

// Tried and paused rather than pthread_mutex_clocklock: the thread sanitizer
// does not follow that call, and would take every exchange for a race.
DeadlineLock::DeadlineLock(pthread_mutex_t* mutex, const Deadline& deadline)
    : m_mutex(mutex), m_owns(false) {
  for (;;) {
    if (pthread_mutex_trylock(m_mutex) == 0) {
      m_owns = true;
      return;
    }
    const int left = deadline.LeftMs();
    if (left == 0) return;
    poll(nullptr, 0, std::min(left, kRetryMs));
  }
}

DeadlineLock::~DeadlineLock() {
  if (m_owns) pthread_mutex_unlock(m_mutex);
}

}  // namespace SINAN
