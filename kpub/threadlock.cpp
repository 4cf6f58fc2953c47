/*
 * Implements a pthread mutex wrapper that turns some pthread errors into exceptions, and a
 * byte-range fcntl file lock over a file opened or created on construction. flock_reg does the
 * single fcntl call that kFileLock's try-lock uses.
 */
#include "kpub/threadlock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "kpub/kassert.h"

namespace KPub {

kMutex::kMutex(bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A recursive mutex lets the owning thread lock again; the default type gives no such promise.
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT);
  int iRet = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (iRet != 0) throw std::runtime_error("pthread_mutex_init failed");
}

kMutex::~kMutex() {
  int iRet = pthread_mutex_destroy(&m_mutex);
  K_ASSERT(iRet == 0);
}

void kMutex::lock() {
  int iRet = pthread_mutex_lock(&m_mutex);
  // EDEADLK is thrown; any other nonzero result only fails the assertion.
  if (iRet == EDEADLK) throw std::runtime_error("pthread_mutex_lock failed");
  K_ASSERT(iRet == 0);
}

void kMutex::unlock() {
  // EPERM, reported when the caller does not own a checking mutex, is thrown; other results pass
  // silently.
  if (pthread_mutex_unlock(&m_mutex) == EPERM) {
    throw std::runtime_error("pthread_mutex_unlock failed");
  }
}

// Returns 1 when the lock was set, 0 when another process holds a conflicting one (EAGAIN or
// EACCES), and -1 on any other error.
int flock_reg(int fd, int cmd, short type, off_t offset, off_t len) {
  struct flock lock;
  lock.l_type = type;
  lock.l_start = offset;
  lock.l_whence = SEEK_SET;
  lock.l_len = len;
  lock.l_pid = 0;
  if (fcntl(fd, cmd, &lock) == 0) return 1;
  return (errno == EAGAIN || errno == EACCES) ? 0 : -1;
}

kFileLock::kFileLock(const char* filename, off_t offset, off_t len)
    : m_fd(-1), m_offset(offset), m_len(len), m_close(true) {
  // The file is created with mode 0600 when missing, so a lock file never has to exist beforehand.
  m_fd = open(filename, O_RDWR | O_CREAT, 0600);
  if (m_fd < 0) {
    throw std::runtime_error(std::string("Invalid fd in create FileLock: ") + filename + ": " +
                             strerror(errno));
  }
}

kFileLock::~kFileLock() {
  if (m_close && m_fd >= 0) close(m_fd);
}

// F_SETLK does not wait: false comes back at once when the range is held elsewhere or the call
// fails.
bool kFileLock::wrtrylock() { return flock_reg(m_fd, F_SETLK, F_WRLCK, m_offset, m_len) == 1; }

}  // namespace KPub
