// Thread life cycle: start, natural end, join, interrupt, names.
#include "Thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "log_capture.h"
#include "process.h"

namespace {

// Built with no target and a null name, so start() runs the override of run(). The block flag
// makes run() spin until the test sets `release`.
class CountingThread : public Thread {
 public:
  explicit CountingThread(bool block) : Thread(nullptr, 0), block_(block) {}
  void run() override {
    ++runs;
    while (block_ && !release) usleep(1000);
  }
  // These fields are atomic because run() writes them on the new thread while the test reads them.
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};

 private:
  bool block_;
};

// Polls every millisecond for up to 2000 tries, about two seconds. A false result lets ASSERT end
// the test instead of hanging it.
bool WaitFor(Thread& t, THREAD_STATE s) {
  for (int i = 0; i < 2000; ++i) {
    if (t.state() == s) return true;
    usleep(1000);
  }
  return false;
}

TEST(Thread, RunsOnceAndEndsDeadThenJoinMakesItNew) {
  CountingThread t(false);
  EXPECT_EQ(T_NEW, t.state());
  t.start();
  ASSERT_TRUE(WaitFor(t, T_DEAD));
  // join() returns a finished thread to T_NEW, which is what allows the second start() below.
  t.join();
  EXPECT_EQ(T_NEW, t.state());
  EXPECT_EQ(1, t.runs);
  t.start();  // a joined thread can be started again
  ASSERT_TRUE(WaitFor(t, T_DEAD));
  t.join();
  EXPECT_EQ(2, t.runs);
}

TEST(Thread, SecondStartWhileRunningDoesNothing) {
  CountingThread t(true);
  t.start();
  // The first thread is still blocked in run(), so this call must not launch a second run; `runs`
  // stays at 1.
  t.start();
  EXPECT_EQ(T_RUN, t.state());
  t.release = true;
  t.join();
  EXPECT_EQ(1, t.runs);
  EXPECT_EQ(T_NEW, t.state());
}

TEST(Thread, InterruptCancelsARunningThread) {
  CountingThread t(true);
  // The test expects interrupt() to bring dwCounter back to the value it had before start().
  uint32_t before = Thread::dwCounter.value();
  t.start();
  // Waits until run() has been entered, so interrupt() hits a thread that is really running.
  for (int i = 0; i < 2000 && t.runs == 0; ++i) usleep(1000);
  t.interrupt();
  EXPECT_EQ(T_NEW, t.state());
  EXPECT_EQ(before, Thread::dwCounter.value());
  CountingThread idle(false);
  idle.interrupt();  // T_NEW: nothing happens
  EXPECT_EQ(T_NEW, idle.state());
}

class SelfInterrupter : public Thread {
 public:
  SelfInterrupter() : Thread("self", 0) {}
  // Interrupting and joining itself from inside run() must return; otherwise `returned` stays
  // false and the state never reaches T_DEAD.
  void run() override {
    interrupt();
    join();
    returned = true;
  }
  std::atomic<bool> returned{false};
};

TEST(Thread, InterruptAndJoinOnItselfReturn) {
  SelfInterrupter t;
  t.start();
  ASSERT_TRUE(WaitFor(t, T_DEAD));
  EXPECT_TRUE(t.returned);
  t.join();
}

struct Target : iRunnable {
  void run() override { ran = true; }
  std::atomic<bool> ran{false};
};

TEST(Thread, RunsTargetAndNamesItself) {
  Target target;
  // This thread gets a stack of 262144 bytes.
  Thread t(&target, "worker-7", 65536 * 4);
  EXPECT_STREQ("worker-7", t.getName());
  t.start();
  t.join();
  EXPECT_TRUE(target.ran);
  Thread unnamed(nullptr, 0);
  // With a null name, the default is "Thread_" followed by a number, 0 here.
  EXPECT_STREQ("Thread_0", unnamed.getName());
}

// A stack no address space can hold makes the system refuse the thread; the
// complaint says why and names the count and the limit.
TEST(Thread, RefusedStartStaysNewAndNamesCountAndLimit) {
  testsupport::TempDir dir;
  testsupport::LogToFile(dir.File("log"), "%c|%m%n");
  CountingThread sized(false);
  // No address space can hold a 2^62-byte stack, so thread creation is refused and run() must
  // never be reached.
  Thread huge(&sized, nullptr, 1UL << 62);
  huge.start();
  EXPECT_EQ(T_NEW, huge.state());
  EXPECT_EQ(0, sized.runs.load());
  const std::string log = testsupport::ReadFile(dir.File("log"));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(search\.thread\|pthread_create error\. )"
                                                R"(threads running=\[\d+\] limit=\[RLIMIT_NPROC )"
                                                R"(\w+, threads-max \d+\] -- \(\d+\)\w)")))
      << log;
}

TEST(RwLock, WriterExcludesReaders) {
  // RW_LOCK_BIAS is the idle value, and each reader takes one from it, as the check after the two
  // ReadLock calls shows.
  RwLock_t rw{RW_LOCK_BIAS};
  long value = 0;
  std::thread writers[2];
  for (auto& w : writers) {
    w = std::thread([&] {
      for (int i = 0; i < 100000; ++i) {
        WriteLock(&rw);
        ++value;
        WriteUnlock(&rw);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Two writers each add 100000; any lost increment would leave less than 200000.
  EXPECT_EQ(200000, value);
  EXPECT_EQ(RW_LOCK_BIAS, rw.lock);
  ReadLock(&rw);
  ReadLock(&rw);
  EXPECT_EQ(RW_LOCK_BIAS - 2, rw.lock);
  ReadUnlock(&rw);
  ReadUnlock(&rw);
}

// Starting from 0, q++ yields 0 and leaves 1. ++q yields 2. q-- yields 2 and leaves 1. --q yields
// 0.
TEST(dword_q, PostFormsReturnPreviousValue) {
  dword_q q;
  EXPECT_EQ(0u, q++);
  EXPECT_EQ(2u, ++q);
  EXPECT_EQ(2u, q--);
  EXPECT_EQ(0u, --q);
}

}  // namespace
