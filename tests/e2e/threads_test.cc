// More download threads than the pending queue's wake-ups once reached (64):
// a crawl with 80 threads, whose summary lines name the thread that served
// each URL ("id:N").
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "crawl_run.h"

namespace e2e {

namespace {

constexpr int kThreads = 80;
constexpr int kOldCap = 64;
constexpr int kItems = 480;
constexpr int kCrawlMs = 120000;
const char kHosts[] = "127.0.0.1 www.site.test\n";

TEST(ManyThreads, ThreadsPastTheSixtyFourthServeUrls) {
  std::string urls;
  for (int i = 0; i < kItems; ++i) {
    urls += "http://www.site.test:PORT/slow?n=" + std::to_string(i) + "\n";
  }
  CrawlRun run;
  // One URL per dispatcher answer: each push wakes the next armed thread in
  // turn, so every thread is handed some, however the machine schedules
  // them (with the whole list in one answer, the first threads to run could
  // take it all). Slow pages keep slots busy meanwhile.
  run.DispatcherOptions({"--batch", "1"});
  ASSERT_TRUE(run.Start(kHosts, "", {{"/slow", {{"delay", "1"}, {"body", "slow"}}}}, urls,
                        "[crawler]\ndownload_thread_count = " + std::to_string(kThreads) + "\n"));
  ASSERT_TRUE(run.WaitFinished(kItems, kCrawlMs)) << run.Messages();
  static const std::regex summary(
      R"(\|url=http://www\.site\.test:\d+/slow\?n=\d+, .*, id:(\d+), date:)");
  std::set<int> threads;
  int served = 0;
  const std::string messages = run.Messages();
  for (std::sregex_iterator it(messages.begin(), messages.end(), summary), end; it != end; ++it) {
    ++served;
    threads.insert(std::stoi((*it)[1].str()));
  }
  EXPECT_EQ(kItems, served);
  int late = 0;
  for (int id : threads) late += id >= kOldCap ? 1 : 0;
  EXPECT_GT(late, 0) << "no thread past the 64th served a URL; threads used: " << threads.size();
  EXPECT_EQ(0, run.Terminate(kThreads, kCrawlMs)) << run.Messages();
}

}  // namespace

}  // namespace e2e
