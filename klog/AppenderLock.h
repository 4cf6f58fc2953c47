// The logging dependency's lock of one appender (its access_mutex) as the
// lock analysis sees it. The dependency takes it around append and close:
// those say so with Held(). The appender's own threads take it with
// AppenderGuard.
#ifndef KLOG_APPENDERLOCK_H_
#define KLOG_APPENDERLOCK_H_

#include <log4cplus/thread/syncprims.h>

#include "kpub/threadlock.h"

namespace klog {

class CAPABILITY("mutex") AppenderLock {
 public:
  explicit AppenderLock(log4cplus::thread::Mutex& mutex) : m_mutex(mutex) {}
  AppenderLock(const AppenderLock&) = delete;
  AppenderLock& operator=(const AppenderLock&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  // The dependency holds it: for the entry points it calls under it.
  void Held() const ASSERT_CAPABILITY(this) {}

 private:
  log4cplus::thread::Mutex& m_mutex;
};

typedef KPub::scopelock<AppenderLock> AppenderGuard;

}  // namespace klog

#endif  // KLOG_APPENDERLOCK_H_
