// The service watchdog hears from a crawler only while its download threads
// with transfers in flight still turn their loops. The record file is a
// FIFO the test reads only when it chooses: while nobody reads, a download
// thread writing its record is stuck in the write, as behind a hung disk,
// and the intake and main threads go on as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crawl_run.h"
#include "notify_listener.h"

namespace e2e {

namespace {

using testsupport::CountPrefixed;
using testsupport::NotifyListener;

constexpr int kItems = 60;
constexpr int kThreads = 2;
constexpr int kWaitMs = 60000;
const char kHosts[] = "127.0.0.1 www.site.test\n";

// Reads the FIFO until told to stop (or a minute passed), so the crawler's
// record writes go through again.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([this, fd] {
          const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          char buf[65536];
          while (!stop_ && std::chrono::steady_clock::now() < end) {
            if (read(fd, buf, sizeof buf) <= 0) usleep(10000);
          }
        }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::function<bool(const std::vector<std::string>&)> Statuses(size_t from, size_t count) {
  return [from, count](const std::vector<std::string>& m) {
    return CountPrefixed(m, "STATUS=", from) >= count;
  };
}

TEST(Watchdog, PingsStopWhileADownloadThreadIsStuckAndComeBackAfter) {
  CrawlRun run;
  const std::string fifo = run.File("records.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The smallest pipe there is: one record of an incompressible page fills it.
  const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  run.AddLogConfig("klog.appender.R.File=" + fifo + "\n");
  NotifyListener listener(run.File("notify.sock"));
  ASSERT_TRUE(listener.Bound());
  run.CrawlerEnv({"NOTIFY_SOCKET=" + run.File("notify.sock"), "WATCHDOG_USEC=2000000"});
  std::string urls;
  for (int i = 0; i < kItems; ++i) {
    urls += "http://www.site.test:PORT/noise?n=" + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(run.Start(kHosts, "", {{"/noise", {{"noise", "12000"}}}}, urls,
                        "[crawler]\ndownload_thread_count = " + std::to_string(kThreads) + "\n"));
  ASSERT_TRUE(listener.Collect(
      [&](const std::vector<std::string>&) {
        int queued = 0;
        return ioctl(reader, FIONREAD, &queued) == 0 && queued == capacity;
      },
      kWaitMs))
      << "the record FIFO never filled\n"
      << run.Messages();
  // A ping may already have been on its way when the thread got stuck; from
  // the second status line on none may come, for longer than the interval.
  ASSERT_TRUE(listener.Collect(Statuses(listener.messages.size(), 2), kWaitMs));
  const size_t stuck = listener.messages.size();
  ASSERT_TRUE(listener.Collect(Statuses(stuck, 4), kWaitMs));
  EXPECT_EQ(0u, CountPrefixed(listener.messages, "WATCHDOG=1", stuck))
      << "pinged while a download thread was stuck writing a record";

  {
    Drain drain(reader);
    const size_t freed = listener.messages.size();
    EXPECT_TRUE(listener.Collect(
        [freed](const std::vector<std::string>& m) {
          return CountPrefixed(m, "WATCHDOG=1", freed) > 0;
        },
        kWaitMs))
        << "no ping after the records went through again";
    EXPECT_TRUE(run.WaitFinished(kItems, kWaitMs)) << run.Messages();
    EXPECT_EQ(0, run.Terminate(kThreads, kWaitMs)) << run.Messages();
  }
  close(reader);
}

}  // namespace

}  // namespace e2e
