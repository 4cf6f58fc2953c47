// The download engine under the operator's eyes: the in-flight count of the
// status lines rises and falls with the transfers, and SIGTERM lets the
// transfers in flight finish before the process exits, however long that
// takes within the grace period.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "process.h"
#include "record_file.h"

namespace e2e {

namespace {

constexpr int kItems = 40;
constexpr int kCrawlMs = 90000;
// After the first SIGTERM: time for the threads to log their way out (their
// lines reach the files up to a second later), then a span longer than the
// status lines' one-second period.
constexpr useconds_t kSettleUs = 2500000;
constexpr useconds_t kQuietUs = 1500000;
constexpr useconds_t kIdleUs = 3000000;
constexpr long kIdleWakeUps = 100;
const char kHosts[] = "127.0.0.1 slow.site.test\n";

// Each answer takes two seconds: long enough for every item to be in flight
// at once (40 of the 64 slots), short enough for a test.
const Routes& SlowRoutes() {
  static const Routes routes = {{"/slow", {{"body", "<html>late</html>"}, {"delay", "2"}}}};
  return routes;
}

std::string UrlsOf(const std::string& path) {
  std::string urls;
  for (int i = 0; i < kItems; ++i) {
    urls += "http://slow.site.test:PORT" + path + "?i=" + std::to_string(i) + "\n";
  }
  return urls;
}

std::string SlowUrls() { return UrlsOf("/slow"); }

// downloading_cnt of every status audit line, in order.
std::vector<int> InFlightCounts(const std::string& audit) {
  std::vector<int> counts;
  for (const std::string& line : Lines(audit)) {
    if (line.find("\tthread_cnt:") == std::string::npos) continue;
    counts.push_back(atoi(AuditField(line, "downloading_cnt").c_str()));
  }
  return counts;
}

// Voluntary context switches of all threads of process `pid` so far: every
// sleep that ends on a time-out or a wake-up counts one.
long SleepsSoFar(int pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string status = testsupport::ReadFile(tasks + "/" + e->d_name + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos) total += atol(status.c_str() + status.find(':', at) + 1);
  }
  closedir(dir);
  return total;
}

int CountOk(const std::string& records) {
  int ok = 0;
  for (const Record& r : ParseRecords(records)) ok += r.Field("errno") == "0";
  return ok;
}

TEST(Engine, InFlightCountRisesAndFallsAndEveryItemComesBack) {
  CrawlRun run;
  ASSERT_TRUE(run.Start(kHosts, "", SlowRoutes(), SlowUrls(), ""));
  ASSERT_TRUE(run.WaitFinished(kItems, kCrawlMs));
  // One more status line after the last item ended.
  size_t seen = InFlightCounts(run.Audit()).size();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return InFlightCounts(run.Audit()).size() > seen + 1; }, 5000));

  std::vector<int> counts = InFlightCounts(run.Audit());
  int peak = *std::max_element(counts.begin(), counts.end());
  EXPECT_GT(peak, 1);
  EXPECT_LE(peak, 64);
  EXPECT_EQ(0, counts.back());
  EXPECT_EQ(kItems, CountOk(run.Records()));
}

// Once the work is done the threads sleep until something happens: over
// three idle seconds the whole process wakes a handful of times (status
// lines, the dispatcher's back-off), where millisecond polling by the
// download, resolver or intake threads would wake it thousands of times.
TEST(Engine, IdleProcessSleepsInsteadOfPolling) {
  CrawlRun run;
  ASSERT_TRUE(run.Start(kHosts, "", SlowRoutes(), "http://slow.site.test:PORT/slow\n", ""));
  ASSERT_TRUE(run.WaitFinished(1, kCrawlMs));
  const long before = SleepsSoFar(run.pid());
  usleep(kIdleUs);
  const long idle = SleepsSoFar(run.pid()) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(idle, kIdleWakeUps);
  run.Signal(SIGTERM);
  EXPECT_EQ(0, run.Exit(20000));
}

// Four download threads share the queues, the item pool and the address
// cache; the thread sanitizer build runs this crawl.
TEST(Engine, FourDownloadThreadsCrawlEveryItemOnce) {
  const Routes routes = {{"/fast", {{"body", "<html><title>t</title>fast</html>"}}}};
  CrawlRun run;
  ASSERT_TRUE(
      run.Start(kHosts, "", routes, UrlsOf("/fast"), "[crawler]\ndownload_thread_count = 4\n"));
  ASSERT_TRUE(run.WaitFinished(kItems, kCrawlMs)) << run.Messages();
  const std::vector<Record> records = ParseRecords(run.Records());
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(1u,
              RecordsOf(records, run.Url("slow.site.test", "/fast?i=" + std::to_string(i))).size())
        << i;
  }
  EXPECT_EQ(kItems, CountOk(run.Records()));
  EXPECT_EQ(0, run.Terminate(4, 20000));
}

// Both download threads end once their transfers are done, well inside the
// grace period; every transfer in flight yields its page record and the
// process exits on its own right after.
TEST(Engine, SigtermLetsTransfersInFlightFinishThenExits) {
  CrawlRun run;
  ASSERT_TRUE(run.Start(kHosts, "", SlowRoutes(), SlowUrls(), ""));
  int inFlight = 0;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::vector<int> counts = InFlightCounts(run.Audit());
        inFlight = counts.empty() ? 0 : counts.back();
        return inFlight >= 10;
      },
      kCrawlMs));
  run.Signal(SIGTERM);

  EXPECT_EQ(0, run.Exit(30000));
  EXPECT_GE(CountOk(run.Records()), inFlight);
  const std::string messages = run.Messages();
  size_t exits = 0, lastExit = 0;
  for (size_t p = messages.find(": exit\n"); p != std::string::npos;
       p = messages.find(": exit\n", p + 1)) {
    ++exits;
    lastExit = p;
  }
  EXPECT_EQ(2u, exits) << messages;
  EXPECT_LT(lastExit, messages.find("exit normally.")) << messages;
}

// A transfer that never ends holds the process in its grace wait, alive
// and silent (no status line, no exit message); a second SIGTERM cuts the
// wait short, and the transfer it drops is named once; the items that
// ended before are not.
TEST(Engine, GraceWaitHoldsWhileATransferHangsUntilTheSecondSigterm) {
  static const Routes hanging = {{"/hang", {{"body", "never"}, {"delay", "120"}}},
                                 {"/done", {{"body", "<html>done</html>"}}}};
  CrawlRun run;
  ASSERT_TRUE(run.Start(kHosts, "", hanging,
                        "http://slow.site.test:PORT/hang\nhttp://slow.site.test:PORT/done\n"
                        "http://slow.site.test:PORT/done?2\n",
                        "[download]\ndownload_timeout = 120\n"));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::vector<int> counts = InFlightCounts(run.Audit());
        return CountOk(run.Records()) == 2 && !counts.empty() && counts.back() == 1;
      },
      kCrawlMs));
  run.Signal(SIGTERM);
  usleep(kSettleUs);
  const size_t settled = run.Messages().size() + run.Audit().size();
  usleep(kQuietUs);
  EXPECT_EQ(-1, run.Exit(0)) << "the grace wait was skipped";
  EXPECT_EQ(settled, run.Messages().size() + run.Audit().size())
      << run.Messages().substr(settled - run.Audit().size());
  EXPECT_EQ(std::string::npos, run.Messages().find("exit normally."));

  run.Signal(SIGTERM);
  EXPECT_EQ(0, run.Exit(20000));
  const std::string messages = run.Messages();
  const std::string discard = "url=[" + run.Url("slow.site.test", "/hang") + "] will be discard.";
  const size_t at = messages.find(discard);
  EXPECT_NE(std::string::npos, at) << messages;
  EXPECT_EQ(std::string::npos, messages.find(discard, at + 1)) << messages;
  int named = 0;
  for (const std::string& line : Lines(messages))
    named += line.find("will be discard.") != line.npos;
  EXPECT_EQ(1, named) << "only the hung transfer is named: " << messages;
  EXPECT_LT(at, messages.find("exit normally.")) << messages;
}

}  // namespace

}  // namespace e2e
