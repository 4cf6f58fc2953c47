// Records shipped the production way: the crawler's "search.download.scribe"
// records go through the socket appender to the bundled log_server, which
// is stopped mid-crawl and started again; and the log tail survives a
// normal shutdown with buffered appenders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "log_server_process.h"
#include "process.h"
#include "record_file.h"

namespace e2e {

namespace {

constexpr int kWave = 8;
constexpr int kCrawlMs = 60000;
constexpr int kStepMs = 15000;
const char kHosts[] = "127.0.0.1 ship.site.test\n";

// The first wave reaches the log server, the second comes while it is
// down, the third after its restart.
std::string ShipWaves() { return WaveUrls("ship.site.test", 3, kWave); }

void StopCrawler(CrawlRun& run) {
  run.Signal(SIGTERM);
  usleep(500 * 1000);
  run.Signal(SIGTERM);
}

TEST(LogShipping, RecordsSurviveALogServerRestartAndAddUp) {
  CrawlRun run;
  LogServerProcess server(run.File(""));
  ASSERT_TRUE(server.Start());
  run.AddLogConfig(
      "klog.logger.search.download.scribe=INFO, S, R\n"
      "klog.appender.S=SocketAppender\n"
      "klog.appender.S.host=127.0.0.1:" +
      std::to_string(server.port()) +
      "\n"
      "klog.appender.S.Compress=yes\n"
      "klog.appender.S.ReconnectionDelay=1\n"
      "klog.appender.S.TimeoutUSec=500000\n"
      "klog.appender.S.RecordInterval=1\n"
      "klog.appender.S.RecordPath=" +
      run.File("missed_%Y%m%d.log") + "\n");
  ASSERT_TRUE(run.Start(kHosts, "", WaveRoutes(), ShipWaves(), ""));

  ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Received().size() >= kWave; }, kCrawlMs));
  ASSERT_EQ(0, server.Stop());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return ParseRecords(run.Records()).size() >= 2 * kWave; }, kStepMs));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(run.WaitFinished(3 * kWave, kCrawlMs));
  StopCrawler(run);
  ASSERT_EQ(0, run.Exit(kStepMs)) << run.Messages();
  ASSERT_EQ(0, server.Stop());

  std::vector<Record> written = ParseRecords(run.Records());
  std::vector<Record> received = server.Received();
  ASSERT_EQ(static_cast<size_t>(3 * kWave), written.size());
  int missed = 0, success = 0, lines = 0;
  std::string counters = testsupport::ReadFile(run.File("missed_" + [] {
    char day[16];
    time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y%m%d", localtime(&now));
    return std::string(day);
  }() + ".log"));
  CounterSums(counters, missed, success, lines);
  EXPECT_EQ(written.size(), static_cast<size_t>(missed + success)) << counters;
  EXPECT_EQ(received.size(), static_cast<size_t>(success)) << counters;
  EXPECT_GE(missed, kWave) << counters;
  EXPECT_GE(received.size(), static_cast<size_t>(2 * kWave));

  std::set<std::string> urls;
  for (const Record& r : received)
    EXPECT_TRUE(urls.insert(r.Field("url")).second) << r.Field("url");
  for (const Record& r : written) {
    if (r.Field("url").find("/w1?") == std::string::npos) {
      EXPECT_EQ(1u, urls.count(r.Field("url"))) << r.Field("url");
    }
  }
}

// A log server that accepts and never reads: once the buffers are full each
// record waits only for the send time-out and is counted lost; the crawl
// goes on and every record is accounted for.
TEST(LogShipping, StalledLogServerDoesNotHoldTheCrawl) {
  int port = 0;
  int listener = crawler_test::BindLoopback(SOCK_STREAM, port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(0, listen(listener, 4));
  std::mt19937 gen(3);
  std::string page = "<html><body>";
  while (page.size() < 20000) page += static_cast<char>('a' + gen() % 26);
  const Routes routes = {{"/big", {{"body", page + "</body></html>"}}}};
  std::string urls;
  for (int i = 0; i < 40; ++i)
    urls += "http://ship.site.test:PORT/big?i=" + std::to_string(i) + "\n";

  CrawlRun run;
  run.AddLogConfig(
      "klog.logger.search.download.scribe=INFO, S, R\n"
      "klog.appender.S=SocketAppender\n"
      "klog.appender.S.host=127.0.0.1:" +
      std::to_string(port) +
      "\n"
      "klog.appender.S.BufferSize=8\n"
      "klog.appender.S.TimeoutUSec=50000\n"
      "klog.appender.S.RecordInterval=1\n"
      "klog.appender.S.RecordPath=" +
      run.File("missed.log") + "\n");
  ASSERT_TRUE(run.Start(kHosts, "", routes, urls, ""));
  ASSERT_TRUE(run.WaitFinished(40, kCrawlMs));
  StopCrawler(run);
  ASSERT_EQ(0, run.Exit(kStepMs)) << run.Messages();
  close(listener);

  int missed = 0, success = 0, lines = 0;
  std::string counters = testsupport::ReadFile(run.File("missed.log"));
  CounterSums(counters, missed, success, lines);
  EXPECT_EQ(40, missed + success) << counters;
  EXPECT_GT(missed, 0) << counters;
  EXPECT_NE(std::string::npos, run.Messages().find("exit normally."));
}

// A file appender that buffers keeps everything up to "exit normally.":
// the appenders are flushed and closed before the process ends.
TEST(LogShipping, BufferedFileKeepsTheTailAfterNormalExit) {
  CrawlRun run;
  run.AddLogConfig("klog.appender.F.ImmediateFlush=false\n");
  ASSERT_TRUE(run.Start(kHosts, "", WaveRoutes(),
                        "http://ship.site.test:PORT/w0?i=1\nhttp://ship.site.test:PORT/w0?i=2\n",
                        ""));
  ASSERT_TRUE(run.WaitFinished(2, kCrawlMs));
  StopCrawler(run);
  ASSERT_EQ(0, run.Exit(kStepMs));
  std::vector<std::string> lines = Lines(run.Messages());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("search.download|exit normally.", lines.back());
}

}  // namespace

}  // namespace e2e
