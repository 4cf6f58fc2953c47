// Scoped holder of a pthread mutex taken no later than a deadline: a caller
// queued behind a slow exchange gives up when its own call's time is out
// instead of waiting for every caller before it. Used on one thread; the
// mutex is shared as its owner says.
#ifndef SINAN_DEADLINE_LOCK_H_
#define SINAN_DEADLINE_LOCK_H_

#include <pthread.h>

#include "sinan/deadline.h"

namespace SINAN {

class DeadlineLock {
 public:
  DeadlineLock(pthread_mutex_t* mutex, const Deadline& deadline);
  ~DeadlineLock();
  DeadlineLock(const DeadlineLock&) = delete;
  DeadlineLock& operator=(const DeadlineLock&) = delete;

  // False when the deadline passed before the mutex could be taken.
  bool Owns() const { return m_owns; }

 private:
  pthread_mutex_t* m_mutex;
  bool m_owns;
};

}  // namespace SINAN

#endif  // SINAN_DEADLINE_LOCK_H_
