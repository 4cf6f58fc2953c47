// "vali_check" end to end: the crawler asks tools/vali_sim for robots
// verdicts before first requests. Forbidden URLs end with errno -8 and never
// reach the HTTP server; while the service is gone "vali_permit" decides, and
// verdicts come from the service again once it is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "http_exchange.h"
#include "process.h"
#include "record_file.h"
#include "vali_sim_process.h"

namespace e2e {

namespace {

constexpr int kCrawlMs = 90000;
constexpr int kExitMs = 20000;
const char kHosts[] =
    "127.0.0.1 rules.site.test\n127.0.0.1 none.site.test\n127.0.0.1 ask.site.test\n";

const Routes& RobotsRoutes() {
  static const Routes routes = {
      {"/to-private", {{"status", "302"}, {"header", "Location: /private/moved"}, {"body", ""}}},
      {"/private/robots.txt", {{"body", "User-agent: *\nDisallow:\n"}, {"ctype", "text/plain"}}},
  };
  return routes;
}

// Rules of the sites on the origin's port; ask.site.test is not listed, so
// the service is asked about it every time.
std::string Rules(int port) {
  std::string p = ":" + std::to_string(port);
  return "http://rules.site.test" + p + "\t/private|/tmp\t/private/open\n" +
         "http://none.site.test" + p + "\t/private\t\tnone\n";
}

std::string ValiIni(int port, int permit) {
  return "[vali]\nvali_server = 127.0.0.1\nvali_port = " + std::to_string(port) +
         "\nvali_check = 1\nvali_permit = " + std::to_string(permit) + "\n";
}

int FreePort() {
  int port = 0;
  close(crawler_test::BindLoopback(SOCK_STREAM, port));
  return port;
}

// The robots verdicts of the crawler's metrics page by "source,verdict",
// with every source and verdict summed under "" and "all,<verdict>".
std::map<std::string, double> Verdicts(const CrawlRun& run) {
  const int port = run.MetricsPort(kExitMs);
  const std::string page = testsupport::HttpBody(
      testsupport::HttpExchange(port, "GET /metrics HTTP/1.1\r\n\r\n", kExitMs));
  static const std::regex verdict(
      "crawler_robots_verdicts_total\\{source=\"(\\w+)\",verdict=\"(\\w+)\"\\}");
  std::map<std::string, double> verdicts;
  for (const auto& sample : MetricSamples(page)) {
    std::smatch m;
    if (!std::regex_match(sample.first, m, verdict)) continue;
    verdicts[m[1].str() + "," + m[2].str()] += sample.second;
    verdicts["all," + m[2].str()] += sample.second;
    verdicts[""] += sample.second;
  }
  return verdicts;
}

const char kMetricsIni[] = "[crawler]\nmetrics_listen = 127.0.0.1:0\n";

bool Requested(const CrawlRun& run, const std::string& path) {
  return run.Requests().find("\"target\": \"" + path + "\"") != std::string::npos;
}

// SIGTERM, the download threads' exits, then a second SIGTERM to cut the
// grace period short.
int Stop(CrawlRun& run) {
  run.Signal(SIGTERM);
  testsupport::WaitUntil(
      [&] {
        int n = 0;
        for (const std::string& line : Lines(run.Messages())) {
          n += line.size() > 6 && line.compare(line.size() - 6, 6, ": exit") == 0;
        }
        return n >= 2;
      },
      kExitMs);
  run.Signal(SIGTERM);
  return run.Exit(kExitMs);
}

struct Expect {
  const char* path;
  const char* errnoText;
  bool requested;
};

// The service runs before the crawler, with rules for the origin's port.
class RobotsCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vali.Start(dir, Rules(origin))); }
  testsupport::TempDir dir;
  int origin = FreePort();
  testsupport::ValiSim vali;
};

TEST_F(RobotsCheck, ForbiddenUrlsEndWithMinus8AndAreNeverRequested) {
  const std::string site = "http://rules.site.test:PORT";
  std::string urls;
  const Expect expects[] = {
      {"/private/a", "-8", false},
      {"/private/b?x=1", "-8", false},
      {"/tmp/c", "-8", false},
      {"/private/open", "0", true},
      {"/page", "0", true},
      {"/page?i=2", "0", true},
      {"/page?i=3", "0", true},
      {"/page?i=4", "0", true},
      // Redirect hops are not checked.
      {"/to-private", "0", true},
  };
  for (const Expect& e : expects) urls += site + e.path + "\n";
  urls += site + "/private/robots.txt\tdata_type=robots\n";
  urls += "http://none.site.test:PORT/private/n\n";
  urls += "http://ask.site.test:PORT/private/q\n";
  const int items = 12;

  CrawlRun run(origin);
  ASSERT_TRUE(run.Start(kHosts, "", RobotsRoutes(), urls, ValiIni(vali.port(), 0) + kMetricsIni));
  ASSERT_TRUE(run.WaitFinished(items, kCrawlMs)) << run.Messages();
  std::vector<Record> records = ParseRecords(run.Records());
  std::string audit = run.Audit();
  for (const Expect& e : expects) {
    std::string url = run.Url("rules.site.test", e.path);
    std::vector<Record> mine = RecordsOf(records, url);
    ASSERT_EQ(1u, mine.size()) << url;
    EXPECT_EQ(e.errnoText, mine[0].Field("errno")) << url;
    if (!e.requested) {
      EXPECT_EQ("", mine[0].Field("lastip")) << url;
    }
    EXPECT_EQ(e.requested, Requested(run, e.path)) << url;
    EXPECT_EQ(1u, AuditLinesOf(audit, "emit", url).size()) << url;
  }
  EXPECT_TRUE(Requested(run, "/private/moved"));
  EXPECT_TRUE(Requested(run, "/private/robots.txt"));
  EXPECT_TRUE(Requested(run, "/private/n"));  // NONE: no rules
  EXPECT_TRUE(Requested(run, "/private/q"));  // not known to the service
  EXPECT_EQ(items, static_cast<int>(records.size()));

  // One question per download thread at most for the rules site: the
  // others are answered from the rules cache.
  int asked = 0;
  for (const std::vector<std::string>& sites : vali.Requests()) {
    for (const std::string& s : sites) asked += s.find("rules.site.test") != std::string::npos;
  }
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 2);

  // One verdict per first request but the robots.txt fetch's: the three
  // forbidden ones, the rest allowed; the rules site's come mostly from
  // the cache.
  std::map<std::string, double> verdicts = Verdicts(run);
  EXPECT_EQ(items - 1, verdicts[""]);
  EXPECT_EQ(3, verdicts["all,forbidden"]);
  EXPECT_LE(1, verdicts["service,allowed"]);
  EXPECT_LE(1, verdicts["cache,forbidden"]);
  EXPECT_EQ(0, verdicts["fallback,allowed"] + verdicts["fallback,forbidden"]);

  int fed = 0;
  for (const std::string& line : run.DispatcherCalls("NotfiyDownloadFinish")) {
    fed += SumOfCounts(line, "hosts_count");
  }
  EXPECT_EQ(items, fed);
  EXPECT_EQ(0, Stop(run));
}

// Each verdict is counted under where it came from: the first URL of the
// site waits for the service; the next ones, a second apart (one URL per
// dispatcher answer), find its rules in the cache.
TEST_F(RobotsCheck, VerdictsAreCountedWhereTheyCameFrom) {
  const std::string site = "http://rules.site.test:PORT";
  CrawlRun run(origin);
  run.DispatcherOptions({"--batch", "1", "--delay-ms", "1000"});
  ASSERT_TRUE(run.Start(kHosts, "", RobotsRoutes(),
                        site + "/page\n" + site + "/private/a\n" + site + "/page?i=2\n",
                        ValiIni(vali.port(), 0) + kMetricsIni));
  ASSERT_TRUE(run.WaitFinished(3, kCrawlMs)) << run.Messages();
  std::map<std::string, double> verdicts = Verdicts(run);
  EXPECT_EQ(1, verdicts["service,allowed"]);
  EXPECT_EQ(1, verdicts["cache,forbidden"]);
  EXPECT_EQ(1, verdicts["cache,allowed"]);
  EXPECT_EQ(3, verdicts[""]);
  EXPECT_EQ(0, Stop(run));
}

// A service that cannot be reached at start-up does not stop the crawler:
// the robots thread runs, "vali_permit" 1 lets the URLs through, and the
// robots thread is stopped on the way out.
TEST_F(RobotsCheck, UnreachableServiceAtStartUpLetsPermitDecide) {
  vali.Stop();
  CrawlRun run(origin);
  ASSERT_TRUE(run.Start(kHosts, "", RobotsRoutes(),
                        "http://rules.site.test:PORT/private/a\nhttp://ask.site.test:PORT/q\n",
                        ValiIni(vali.port(), 1) + kMetricsIni));
  ASSERT_TRUE(run.WaitFinished(2, kCrawlMs)) << run.Messages();
  std::map<std::string, double> verdicts = Verdicts(run);
  EXPECT_EQ(2, verdicts["fallback,allowed"]);
  EXPECT_EQ(2, verdicts[""]);
  std::vector<Record> records = ParseRecords(run.Records());
  const std::pair<const char*, const char*> urls[] = {{"rules.site.test", "/private/a"},
                                                      {"ask.site.test", "/q"}};
  for (const auto& [host, path] : urls) {
    std::vector<Record> mine = RecordsOf(records, run.Url(host, path));
    ASSERT_EQ(1u, mine.size()) << path;
    EXPECT_EQ("0", mine[0].Field("errno")) << path;
    EXPECT_TRUE(Requested(run, path)) << path;
  }
  EXPECT_EQ(0, Stop(run));
  EXPECT_NE(std::string::npos, run.Messages().find("exit normally."));
}

// Position after the last record of `url` with errno `code`, or npos.
size_t LastRecordAt(const std::string& text, const std::string& url, const std::string& code) {
  size_t found = std::string::npos;
  size_t offset = 0;
  for (const std::string& line : Lines(text)) {
    offset += line.size() + 1;
    std::vector<Record> r = ParseRecords(line + "\n");
    if (!r.empty() && r[0].Field("url") == url && r[0].Field("errno") == code) found = offset;
  }
  return found;
}

// The dispatcher hands the same two URLs out again and again; the one of the
// site unknown to the service is asked about each time.
TEST_F(RobotsCheck, ServiceLossSwitchesToTheFallBackAndBack) {
  CrawlRun run(origin);
  run.DispatcherOptions({"--loop", "--delay-ms", "200"});
  std::string urls = "http://ask.site.test:PORT/q\nhttp://rules.site.test:PORT/private/a\n";
  ASSERT_TRUE(run.Start(kHosts, "", RobotsRoutes(), urls, ValiIni(vali.port(), 0)));
  const std::string ask = run.Url("ask.site.test", "/q");

  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return LastRecordAt(run.Records(), ask, "0") != std::string::npos; }, kCrawlMs));
  vali.Stop();
  size_t fallback = std::string::npos;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return (fallback = LastRecordAt(run.Records(), ask, "-8")) != std::string::npos; },
      kCrawlMs));
  ASSERT_TRUE(vali.Start(dir, Rules(origin), {}, vali.port()));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        size_t back = LastRecordAt(run.Records(), ask, "0");
        return back != std::string::npos && back > fallback;
      },
      kCrawlMs));

  std::vector<Record> records = ParseRecords(run.Records());
  std::vector<Record> forbidden = RecordsOf(records, run.Url("rules.site.test", "/private/a"));
  ASSERT_FALSE(forbidden.empty());
  for (const Record& r : forbidden) EXPECT_EQ("-8", r.Field("errno"));
  EXPECT_FALSE(Requested(run, "/private/a"));
  EXPECT_EQ(0, Stop(run));
}

}  // namespace

}  // namespace e2e
