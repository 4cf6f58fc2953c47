// Mutex wrapper errors and the file lock between processes.
#include "kpub/threadlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A recursive mutex lets its owning thread lock it twice; two unlocks balance the two locks.
TEST(kMutex, RecursiveMayBeRelockedByItsOwner) {
  KPub::kMutex m(true);
  m.lock();
  EXPECT_NO_THROW(m.lock());
  m.unlock();
  m.unlock();
}

TEST(kMutex, UnlockByAnotherThreadThrowsForRecursive) {
  KPub::kMutex m(true);
  m.lock();
  bool threw = false;
  // Unlocking from a thread that does not own the recursive mutex is expected to fail with exactly
  // this runtime_error text.
  std::thread t([&] {
    try {
      m.unlock();
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "pthread_mutex_unlock failed";
    }
  });
  t.join();
  EXPECT_TRUE(threw);
  // The owner still holds the lock, so it releases it before the mutex is destroyed.
  m.unlock();
}

TEST(kMutex, ScopeLockReleasesOnException) {
  KPub::kMutex m(false);
  try {
    KPub::scopelock<KPub::kMutex> guard(m);
    throw 1;
  } catch (int) {
  }
  bool locked = false;
  // This lock can succeed only if the guard released m while the exception unwound; otherwise the
  // join would never return.
  std::thread t([&] {
    m.lock();
    locked = true;
    m.unlock();
  });
  t.join();
  EXPECT_TRUE(locked);
}

// The pid keeps concurrent runs of this test on separate files.
std::string LockPath() { return "/tmp/threadlock_test_" + std::to_string(getpid()); }

// Exit status of a child that tries the lock: 0 granted, 1 refused.
int ChildTry(const std::string& path) {
  // The child opens its own lock on the path and reports only whether trylock was granted.
  pid_t pid = fork();
  if (pid == 0) {
    KPub::kFileLock lock(path.c_str(), 0, 0);
    _exit(lock.trylock() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(kFileLock, HeldLockRefusesOtherProcessesNotThisOne) {
  std::string path = LockPath();
  {
    KPub::kFileLock lock(path.c_str(), 0, 0);
    ASSERT_TRUE(lock.trylock());
    // The parent's held lock refuses another process, so the child exits with 1.
    EXPECT_EQ(1, ChildTry(path));
    KPub::kFileLock again(path.c_str(), 0, 0);
    EXPECT_TRUE(again.trylock());
  }
  // Both locks left scope, so the child is granted the lock and exits with 0.
  EXPECT_EQ(0, ChildTry(path));
  unlink(path.c_str());
}

TEST(kFileLock, UnopenableFileThrows) {
  try {
    KPub::kFileLock lock("/nonexistent-dir/x/lock", 0, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        "Invalid fd in create FileLock: /nonexistent-dir/x/lock: No such file or directory",
        e.what())
        << "the message names the path and the reason";
  }
}

TEST(flock_reg, ReportsFailureOnBadDescriptor) {
  // A descriptor of -1 makes flock_reg report -1.
  EXPECT_EQ(-1, KPub::flock_reg(-1, F_SETLK, F_WRLCK, 0, 0));
}

}  // namespace
