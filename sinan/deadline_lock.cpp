#include "sinan/deadline_lock.h"

namespace SINAN {

DeadlineLock::DeadlineLock(pthread_mutex_t* mutex, const Deadline& deadline) : m_mutex(mutex) {
  const timespec at = deadline.At();
  m_owns = pthread_mutex_clocklock(m_mutex, CLOCK_MONOTONIC, &at) == 0;
}

DeadlineLock::~DeadlineLock() {
  if (m_owns) pthread_mutex_unlock(m_mutex);
}

}  // namespace SINAN
