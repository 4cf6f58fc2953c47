// The built crawler against hostile peers on loopback, one scenario per table
// row. Whatever a peer does, every URL handed out ends with exactly one
// record, every finished URL is fed back unless the dispatcher connection
// carrying it was lost, the crawler's memory stays bounded, and the
// operator's SIGTERM ends it with status 0. The shared run helper fails a
// row on any sanitizer report or unexpected ERROR message.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "dns_fixtures.h"
#include "frame_peer.h"
#include "http_exchange.h"
#include "log_server_process.h"
#include "record_file.h"
#include "scripted_frame_server.h"
#include "vali_sim_process.h"
#include "wire_bytes.h"

namespace e2e {

namespace {

constexpr int kSettleMs = 40000;
constexpr int kStopMs = 20000;
constexpr int kDownloadThreads = 2;
// Four conversion buffers of 4 MB per download thread, the item pool, the
// caps of two pages per transfer: well under this.
constexpr long kPeakLimitKb = 400 * 1024;
const char kOk[] = "ok.fault.test";
const char kMute[] = "mute.fault.test";
const char kHosts[] = "127.0.0.1 ok.fault.test\n127.0.0.1 mute.fault.test\n";
// Short time-outs, so that every hostile peer costs seconds.
const char kFastIni[] =
    "[download]\ndownload_timeout = 3\nconnect_timeout = 2\nmax_redirect_count = 3\n"
    "download_max_length = 1048576\n";
const Response kPage = {{"body", "<html><title>fine</title>plain page</html>"}};

std::string UrlList(const std::string& host, const std::vector<std::string>& paths) {
  std::string urls;
  for (const std::string& path : paths) urls += "http://" + host + ":PORT" + path + "\n";
  return urls;
}

// URLs handed out so far: the sum of the FetchUrls answers.
int Served(const CrawlRun& run) {
  int served = 0;
  for (const std::string& line : run.DispatcherCalls("FetchUrls")) {
    size_t at = line.find("\"served\":");
    if (at != std::string::npos) served += atoi(line.c_str() + at + 9);
  }
  return served;
}

int FedBack(const CrawlRun& run) {
  int fed = 0;
  for (const std::string& line : run.DispatcherCalls("NotfiyDownloadFinish")) {
    fed += SumOfCounts(line, "hosts_count");
  }
  return fed;
}

// The checks every row ends with. `urls` are the URLs that reached the
// crawler; `mayLose` says whether the dispatcher connection was cut while
// feedback was due; `neverArrived` counts URLs the dispatcher handed out in
// an answer the crawler had stopped waiting for.
void CheckOutcome(CrawlRun& run, const std::vector<std::string>& urls, bool mayLose,
                  int neverArrived = 0) {
  auto ended = [&] {
    const std::vector<Record> records = ParseRecords(run.Records());
    for (const std::string& url : urls) {
      if (RecordsOf(records, url).empty()) return false;
    }
    return true;
  };
  EXPECT_TRUE(testsupport::WaitUntil(ended, kSettleMs)) << "a download thread is stuck";
  const std::vector<Record> records = ParseRecords(run.Records());
  for (const std::string& url : urls) {
    const std::vector<Record> mine = RecordsOf(records, url);
    EXPECT_EQ(1u, mine.size()) << url;
    if (!mine.empty()) printf("%s errno %s\n", url.c_str(), mine[0].Field("errno").c_str());
  }
  EXPECT_EQ(urls.size(), records.size());
  EXPECT_EQ(static_cast<int>(urls.size()) + neverArrived, Served(run));

  // Feedback goes out once a second.
  const int want = static_cast<int>(urls.size());
  testsupport::WaitUntil([&] { return FedBack(run) >= want; }, mayLose ? 3000 : 10000);
  const int fed = FedBack(run);
  if (mayLose) {
    EXPECT_LE(fed, want);
    printf("feedback lost with the connection: %d of %d\n", want - fed, want);
  } else {
    EXPECT_EQ(want, fed);
  }
  const long peak = run.CrawlerPeakKb();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakLimitKb);
  printf("peak resident memory: %ld kB\n", peak);
  EXPECT_EQ(0, run.Terminate(kDownloadThreads, kStopMs));
}

struct PeerRow {
  const char* name;
  Response route;  // served at /p on ok.fault.test
  // The record of /p: its errno and its cut flag.
  const char* wantErrno;
  const char* wantCut;
};

void PrintTo(const PeerRow& row, std::ostream* os) { *os << row.name; }

// HTTP servers misbehaving, next to a plain page on the same server.
const PeerRow kHttpRows[] = {
    {"reset_mid_body", {{"size", "100000"}, {"cut", "1000"}}, "-1", "0"},
    {"hang_after_headers", {{"size", "100"}, {"stall", "1"}}, "-1", "0"},
    {"trickle_one_byte_a_second", {{"body", "<html>slowly</html>"}, {"trickle", "1"}}, "-1", "0"},
    {"headers_of_400_kb", {{"body", "<html>x</html>"}, {"bulk", "409600"}}, "-1", "0"},
    {"invalid_gzip", {{"body", "not gzip"}, {"header", "Content-Encoding: gzip"}}, "-1", "0"},
    // Cut by the byte cap: a page, flagged as cut.
    {"body_of_5_gb", {{"stream", "5368709120"}}, "0", "1"},
    {"redirect_loop",
     {{"status", "302"}, {"header", "Location: http://ok.fault.test:PORT/p"}},
     "-1",
     "0"},
};

class HostileHttp : public ::testing::TestWithParam<PeerRow> {};

TEST_P(HostileHttp, EveryItemEndsOnce) {
  const PeerRow& row = GetParam();
  CrawlRun run;
  const Routes routes = {{"/p", row.route}, {"/fine", kPage}};
  ASSERT_TRUE(run.Start(kHosts, "", routes, UrlList(kOk, {"/p", "/fine", "/p?again"}), kFastIni));
  CheckOutcome(run, {run.Url(kOk, "/p"), run.Url(kOk, "/fine"), run.Url(kOk, "/p?again")}, false);
  const std::vector<Record> records = ParseRecords(run.Records());
  for (const char* path : {"/p", "/p?again"}) {
    for (const Record& r : RecordsOf(records, run.Url(kOk, path))) {
      EXPECT_EQ(row.wantErrno, r.Field("errno")) << path;
      EXPECT_EQ(row.wantCut, r.Field("cuthtmlflag")) << path;
    }
  }
  for (const Record& r : RecordsOf(records, run.Url(kOk, "/fine"))) {
    EXPECT_EQ("0", r.Field("errno"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileHttp, ::testing::ValuesIn(kHttpRows),
                         [](const ::testing::TestParamInfo<PeerRow>& info) {
                           return std::string(info.param.name);
                         });

std::vector<std::string> Paths(const char* prefix, int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back(std::string("/fine?") + prefix + std::to_string(i));
  return paths;
}

std::vector<std::string> UrlsOf(const CrawlRun& run, const std::vector<std::string>& paths) {
  std::vector<std::string> urls;
  for (const std::string& path : paths) urls.push_back(run.Url(kOk, path));
  return urls;
}

// The dispatcher dies mid-crawl and comes back on its port with new URLs:
// the items taken before are crawled and recorded all the same, and the
// crawler reconnects for the next batch. The kill waits until every URL
// served so far is being fetched: the dispatcher logs an answer before it
// sends it, and one killed in between never reached the crawler.
TEST(Faults, DispatcherKilledAndRestartedMidCrawl) {
  const std::vector<std::string> first = Paths("a", 10);
  const std::vector<std::string> second = Paths("b", 10);
  const Routes routes = {{"/fine", {{"body", "<html>late</html>"}, {"delay", "1"}}}};
  CrawlRun run;
  ASSERT_TRUE(run.Start(kHosts, "", routes, UrlList(kOk, first), kFastIni));
  auto fetching = [&] {
    const std::string log = run.Requests();
    int n = 0;
    for (size_t at = log.find("/fine?a"); at != std::string::npos; at = log.find("/fine?a", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return Served(run) > 0 && fetching() >= Served(run); }, 10000));
  run.KillDispatcher();
  sleep(1);
  ASSERT_TRUE(run.RestartDispatcher(UrlList(kOk, second)));
  std::vector<std::string> urls = UrlsOf(run, first);
  const std::vector<std::string> more = UrlsOf(run, second);
  urls.insert(urls.end(), more.begin(), more.end());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Served(run) >= 20; }, 20000));
  CheckOutcome(run, urls, true);
}

// The dispatcher hands out a batch and answers only after the crawler's
// receive time-out (dispatcher_timeout_ms, 10 s by default): the crawler
// gives up on the call, drops the connection and, after a second's
// back-off, asks again on a new one. The late batch never reaches the
// crawler; like a batch on a cut connection, it is the dispatcher's to hand
// out again.
TEST(Faults, DispatcherRepliesAfterTheReceiveTimeOut) {
  constexpr int kBatch = 3;
  constexpr int kLateMs = 12000;
  const std::vector<std::string> paths = Paths("d", 3 * kBatch);
  CrawlRun run;
  run.DispatcherOptions({"--batch", std::to_string(kBatch), "--delay-calls", "2", "--delay-ms",
                         std::to_string(kLateMs)});
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Served(run) >= 3 * kBatch; }, kLateMs + 15000));
  // The second answer carried the second batch.
  std::vector<std::string> arrived = UrlsOf(run, paths);
  const std::vector<std::string> late(arrived.begin() + kBatch, arrived.begin() + 2 * kBatch);
  arrived.erase(arrived.begin() + kBatch, arrived.begin() + 2 * kBatch);
  CheckOutcome(run, arrived, true, kBatch);
  const std::vector<Record> records = ParseRecords(run.Records());
  for (const std::string& url : late) EXPECT_TRUE(RecordsOf(records, url).empty()) << url;
  printf("handed out in the late answer, never received: %d\n", kBatch);
}

// Seconds until every URL in `urls` has a record, -1 after timeout_ms.
double SecondsToRecords(CrawlRun& run, const std::vector<std::string>& urls, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  auto ended = [&] {
    const std::vector<Record> records = ParseRecords(run.Records());
    for (const std::string& url : urls) {
      if (RecordsOf(records, url).empty()) return false;
    }
    return true;
  };
  if (!testsupport::WaitUntil(ended, timeout_ms)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The URLs of one dispatcher's list ("/slow?<prefix><n>").
std::string SlowList(const char* prefix, int n) {
  std::string urls;
  for (int i = 0; i < n; ++i)
    urls += "http://ok.fault.test:PORT/slow?" + std::string(prefix) + std::to_string(i) + "\n";
  return urls;
}

std::vector<std::string> SlowUrls(const CrawlRun& run, const char* prefix, int n) {
  std::vector<std::string> urls;
  for (int i = 0; i < n; ++i) {
    urls.push_back(run.Url(kOk, "/slow?" + std::string(prefix) + std::to_string(i)));
  }
  return urls;
}

// URLs handed out by one dispatcher on one of its connections.
int ServedOn(const CrawlRun& run, int dispatcher, int conn) {
  int served = 0;
  for (const std::string& line : run.DispatcherCalls("FetchUrls", dispatcher)) {
    if (line.find("\"conn\":" + std::to_string(conn) + ",") == std::string::npos) continue;
    size_t at = line.find("\"served\":");
    if (at != std::string::npos) served += atoi(line.c_str() + at + 9);
  }
  return served;
}

// One of three dispatchers is stopped (SIGSTOP) before the crawler starts:
// the kernel completes the connection, nobody answers. The crawler gives up
// on its call after dispatcher_timeout_ms (10 s by default) and skips it for
// a second, while the other two keep the slots busy: every URL they hand out
// gets its record within 30 s (their pace against a crawl without the hung
// one is bench/cluster's to measure). Resumed after the time-out, the
// dispatcher answers the abandoned call into a closed connection (that
// batch is its to hand out again) and is asked again on a new one; every
// other URL of its list gets its record.
TEST(Faults, OneOfThreeDispatchersHung) {
  constexpr int kHealthy = 160;   // per healthy dispatcher: 5 rounds of 64 slots
  constexpr int kHungList = 120;  // more than one quota of 96
  const Routes routes = {{"/slow", {{"body", "<html>slow</html>"}, {"delay", "1"}}}};
  CrawlRun run;
  run.MoreDispatchers({SlowList("b", kHungList), SlowList("c", kHealthy)});
  run.HangDispatcherAtStart(1);
  ASSERT_TRUE(run.Start(kHosts, "", routes, SlowList("a", kHealthy), kFastIni));
  std::vector<std::string> healthy = SlowUrls(run, "a", kHealthy);
  const std::vector<std::string> more = SlowUrls(run, "c", kHealthy);
  healthy.insert(healthy.end(), more.begin(), more.end());
  const double with = SecondsToRecords(run, healthy, 30000);
  ASSERT_GT(with, 0) << "URLs of the healthy dispatchers without a record after 30 s";
  printf("records of the healthy dispatchers' %zu URLs after %.1f s\n", healthy.size(), with);

  // The time-out, then the resumption.
  const std::string failed = "dispatcher call failed. server=[127.0.0.1:";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return run.Messages().find("no answer within 10000 ms") != std::string::npos; }, 20000))
      << run.Messages();
  EXPECT_NE(std::string::npos, run.Messages().find(failed)) << run.Messages();
  run.SignalDispatcher(1, SIGCONT);
  // Its connection 1 is the abandoned one, 2 the crawler's new one.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ServedOn(run, 1, 2) > 0; }, 10000))
      << "not asked again after the back-off";
  const std::vector<std::string> hung = SlowUrls(run, "b", kHungList);
  const int lost = ServedOn(run, 1, 1);
  const std::vector<std::string> rest(hung.begin() + lost, hung.end());
  EXPECT_GT(SecondsToRecords(run, rest, 20000), 0);
  const std::vector<Record> records = ParseRecords(run.Records());
  for (int i = 0; i < lost; ++i) EXPECT_TRUE(RecordsOf(records, hung[i]).empty()) << hung[i];
  for (const std::string& url : healthy) EXPECT_EQ(1u, RecordsOf(records, url).size()) << url;
  for (const std::string& url : rest) EXPECT_EQ(1u, RecordsOf(records, url).size()) << url;
  EXPECT_EQ(healthy.size() + rest.size(), records.size());
  printf("handed out in the answer to the abandoned call, never received: %d\n", lost);
  EXPECT_EQ(0, run.Terminate(kDownloadThreads, kStopMs));
}

struct DispatcherRow {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const DispatcherRow& row, std::ostream* os) { *os << row.name; }

const DispatcherRow kDispatcherRows[] = {
    // The connection closes in the middle of the first two fetches.
    {"drops_fetches", {"--drop", "1,2"}},
    // Answers in batches of three, each a second late.
    {"slow_small_batches", {"--batch", "3", "--delay-ms", "1000"}},
};

class FlakyDispatcher : public ::testing::TestWithParam<DispatcherRow> {};

TEST_P(FlakyDispatcher, EveryItemEndsOnce) {
  const std::vector<std::string> paths = Paths("c", 8);
  CrawlRun run;
  run.DispatcherOptions(GetParam().options);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  CheckOutcome(run, UrlsOf(run, paths), true);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlakyDispatcher, ::testing::ValuesIn(kDispatcherRows),
                         [](const ::testing::TestParamInfo<DispatcherRow>& info) {
                           return std::string(info.param.name);
                         });

// A service the crawler depends on that never came up or dies mid-crawl:
// the log server of the socket appender, or the robots validation service
// (whose absence "vali_permit" 1 answers with a permit).
enum class Service { kLogServer, kRobots };

struct GoneRow {
  const char* name;
  Service service;
  bool runsAtStart;  // killed once the first records are out; else never there
};

void PrintTo(const GoneRow& row, std::ostream* os) { *os << row.name; }

const GoneRow kGoneRows[] = {
    {"log_server_down", Service::kLogServer, false},
    {"log_server_killed_mid_crawl", Service::kLogServer, true},
    {"robots_service_down", Service::kRobots, false},
    {"robots_service_killed_mid_crawl", Service::kRobots, true},
};

int FreePort() {
  int port = 0;
  close(crawler_test::BindLoopback(SOCK_STREAM, port));
  return port;
}

std::string ShipTo(const CrawlRun& run, int port) {
  return "klog.logger.search.download.scribe=INFO, S, R\n"
         "klog.appender.S=SocketAppender\n"
         "klog.appender.S.host=127.0.0.1:" +
         std::to_string(port) +
         "\n"
         "klog.appender.S.ReconnectionDelay=1\n"
         "klog.appender.S.TimeoutUSec=200000\n"
         "klog.appender.S.RecordInterval=1\n"
         "klog.appender.S.RecordPath=" +
         run.File("missed.log") + "\n";
}

std::string AskRobotsAt(int port) {
  return "[vali]\nvali_server = 127.0.0.1\nvali_port = " + std::to_string(port) +
         "\nvali_check = 1\nvali_permit = 1\n";
}

class GoneService : public ::testing::TestWithParam<GoneRow> {};

TEST_P(GoneService, EveryItemEndsOnce) {
  const GoneRow& row = GetParam();
  // Half the pages come two seconds late, after the service is gone.
  std::vector<std::string> paths = Paths("g", 6);
  for (int i = 0; i < 6; ++i) paths.push_back("/late?g" + std::to_string(i));
  const Routes routes = {{"/fine", kPage},
                         {"/late", {{"body", "<html>late</html>"}, {"delay", "2"}}}};
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  testsupport::ValiSim vali;
  int port = FreePort();
  if (row.runsAtStart) {
    ASSERT_TRUE(row.service == Service::kLogServer ? logServer.Start() : vali.Start(dir, ""));
    port = row.service == Service::kLogServer ? logServer.port() : vali.port();
  }
  CrawlRun run;
  std::string ini = kFastIni;
  if (row.service == Service::kLogServer) run.AddLogConfig(ShipTo(run, port));
  if (row.service == Service::kRobots) ini += AskRobotsAt(port);
  ASSERT_TRUE(run.Start(kHosts, "", routes, UrlList(kOk, paths), ini));
  if (row.runsAtStart) {
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return !ParseRecords(run.Records()).empty(); }, kSettleMs));
    // The server dies once it has read every record sent to it (the socket
    // appender sends before the file one writes): a server killed with
    // records unread resets the connection, and the crawler, unable to tell
    // what it read, counts them all lost, although it may have read some.
    if (row.service == Service::kLogServer) {
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            const size_t written = ParseRecords(run.Records()).size();
            return written >= 6 && logServer.Received().size() == written;
          },
          kSettleMs));
      logServer.Kill();
    }
    if (row.service == Service::kRobots) {
      vali.Stop();
      EXPECT_FALSE(vali.Requests().empty()) << "the service was never asked";
    }
  }
  const std::vector<std::string> urls = UrlsOf(run, paths);
  CheckOutcome(run, urls, false);
  for (const Record& r : ParseRecords(run.Records())) EXPECT_EQ("0", r.Field("errno"));
  if (row.service != Service::kLogServer) return;

  // Every record is counted, sent or lost; the server kept no more than
  // was counted sent.
  int missed = 0, success = 0, lines = 0;
  const std::string counters = testsupport::ReadFile(run.File("missed.log"));
  CounterSums(counters, missed, success, lines);
  EXPECT_EQ(static_cast<int>(urls.size()), missed + success) << counters;
  EXPECT_GE(missed, row.runsAtStart ? 1 : static_cast<int>(urls.size())) << counters;
  if (row.runsAtStart) {
    EXPECT_GE(success, 1) << counters;
  }
  EXPECT_LE(logServer.Received().size(), static_cast<size_t>(success)) << counters;
  printf("records lost with the log server: %d of %zu\n", missed, urls.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, GoneService, ::testing::ValuesIn(kGoneRows),
                         [](const ::testing::TestParamInfo<GoneRow>& info) {
                           return std::string(info.param.name);
                         });

// Log shipping with a spool: whatever the log servers do, every record
// reaches one exactly once, or is counted missed. Records also go to the
// run's own file, which says which URLs ended.

// Seconds the only log server is away mid-crawl; 30 in the field, fewer by
// default so the row suits CI (CRAWLER_FAULT_OUTAGE_SECONDS sets it).
int OutageSeconds() {
  const char* env = getenv("CRAWLER_FAULT_OUTAGE_SECONDS");
  return env != nullptr && atoi(env) > 0 ? atoi(env) : 5;
}

// The socket appender S ships to `hosts` with a spool in `spoolDir`;
// `extra` lines follow (a later key wins).
std::string ShipWithSpool(const CrawlRun& run, const std::string& hosts,
                          const std::string& spoolDir, const std::string& extra = "") {
  return "klog.logger.search.download.scribe=INFO, S, R\n"
         "klog.appender.S=SocketAppender\n"
         "klog.appender.S.host=" +
         hosts +
         "\n"
         "klog.appender.S.Compress=yes\n"
         "klog.appender.S.ReconnectionDelay=1\n"
         "klog.appender.S.TimeoutUSec=200000\n"
         "klog.appender.S.RecordInterval=1\n"
         "klog.appender.S.RecordPath=" +
         run.File("missed.log") +
         "\n"
         "klog.appender.S.SpoolDir=" +
         spoolDir + "\n" + extra;
}

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// Waits (bounded) until the log server holds a record of each of `urls`;
// repeats are allowed (at least once), and said.
void ExpectEachReceived(const LogServerProcess& server, const std::vector<std::string>& urls) {
  auto all = [&] {
    const std::vector<Record> got = server.Received();
    for (const std::string& url : urls) {
      if (RecordsOf(got, url).empty()) return false;
    }
    return true;
  };
  EXPECT_TRUE(testsupport::WaitUntil(all, kSettleMs)) << "records never arrived";
  printf("records received: %zu for %zu URLs\n", server.Received().size(), urls.size());
}

// Waits (bounded) until the log server holds a record of each of `urls`,
// then checks each arrived once.
void ExpectEachReceivedOnce(const LogServerProcess& server, const std::vector<std::string>& urls) {
  ExpectEachReceived(server, urls);
  const std::vector<Record> got = server.Received();
  for (const std::string& url : urls) EXPECT_EQ(1u, RecordsOf(got, url).size()) << url;
  EXPECT_EQ(urls.size(), got.size());
}

// Sums over the counter file: missed, sent at once, spooled, replayed.
struct ShipCounts {
  int missed = 0, success = 0, spooled = 0, replayed = 0;
};

ShipCounts CountsOf(const CrawlRun& run) {
  ShipCounts c;
  int lines = 0;
  const std::string text = testsupport::ReadFile(run.File("missed.log"));
  CounterSums(text, c.missed, c.success, lines);
  SpoolSums(text, c.spooled, c.replayed);
  return c;
}

// The only log server goes away mid-crawl (stopped, so it keeps what it
// took) and comes back: the records made meanwhile wait in the spool and
// arrive once it is back, every one once.
TEST(Faults, OnlyLogServerAwayMidCrawlThenBack) {
  const int outage = OutageSeconds();
  std::vector<std::string> paths = Paths("s", 6);
  for (int i = 0; i < 6; ++i) paths.push_back("/late?s" + std::to_string(i));
  for (int i = 0; i < 6; ++i) paths.push_back("/later?s" + std::to_string(i));
  const Routes routes = {
      {"/fine", kPage},
      {"/late", {{"body", "<html>late</html>"}, {"delay", "2"}}},
      {"/later", {{"body", "<html>later</html>"}, {"delay", std::to_string(outage + 2)}}}};
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  ASSERT_TRUE(logServer.Start());
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), run.File("spool")));
  // The first value of a key wins: the late pages outlast kFastIni's limit.
  const std::string ini =
      "[download]\ndownload_timeout = " + std::to_string(outage + 10) + "\n" + kFastIni;
  ASSERT_TRUE(run.Start(kHosts, "", routes, UrlList(kOk, paths), ini));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !logServer.Received().empty(); }, kSettleMs));
  EXPECT_EQ(0, logServer.Stop());
  sleep(static_cast<unsigned>(outage));
  ASSERT_TRUE(logServer.Start());
  const std::vector<std::string> urls = UrlsOf(run, paths);
  ExpectEachReceivedOnce(logServer, urls);
  CheckOutcome(run, urls, false);
  const ShipCounts c = CountsOf(run);
  EXPECT_EQ(0, c.missed);
  EXPECT_GE(c.spooled, 1) << "nothing was made while the server was away";
  EXPECT_EQ(static_cast<int>(urls.size()), c.success + c.spooled);
  EXPECT_EQ(c.spooled, c.replayed);
  printf("outage %d s: %d records spooled and replayed\n", outage, c.spooled);
}

// Beside the log server, a server (a balancer with nothing behind it) that
// accepts each connection and closes it: what went there is seen failed,
// spooled and delivered by the other.
TEST(Faults, OneOfTwoLogServersAcceptsAndCloses) {
  klogtest::FramePeer closing;
  ASSERT_TRUE(closing.ListenTcp());
  closing.SetCloseOnAccept(true);
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  ASSERT_TRUE(logServer.Start());
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()) + "," + Loopback(closing.port()),
                                 run.File("spool")));
  const std::vector<std::string> paths = Paths("c", 12);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  const std::vector<std::string> urls = UrlsOf(run, paths);
  ExpectEachReceivedOnce(logServer, urls);
  CheckOutcome(run, urls, false);
  EXPECT_GE(closing.Accepted(), 1u);
  EXPECT_NE(std::string::npos,
            testsupport::ReadFile(run.File("crawler.err"))
                .find("] SocketAppender::append()- logsrv closed - " + Loopback(closing.port())));
  EXPECT_EQ(0, CountsOf(run).missed);
}

bool ErrSays(const CrawlRun& run, const std::string& text) {
  return testsupport::ReadFile(run.File("crawler.err")).find(text) != std::string::npos;
}

// A log server that accepts and never reads (stopped: its system still
// completes connections and takes bytes), then dies with every byte
// unread. Nothing it took counts as sent: with a spool every record
// reaches the server started again in its place; without, every record
// counts missed.
TEST(Faults, LogServerThatNeverReadsThenDies) {
  for (bool withSpool : {true, false}) {
    SCOPED_TRACE(withSpool ? "spool" : "no spool");
    testsupport::TempDir dir;
    LogServerProcess logServer(dir.path());
    ASSERT_TRUE(logServer.Start());
    logServer.Signal(SIGSTOP);
    CrawlRun run;
    const std::string quick = "klog.appender.S.QuietFinishSec=1\n";
    run.AddLogConfig(withSpool
                         ? ShipWithSpool(run, Loopback(logServer.port()), run.File("spool"), quick)
                         : ShipTo(run, logServer.port()) + quick);
    const std::vector<std::string> paths = Paths("n", 12);
    ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
    const std::vector<std::string> urls = UrlsOf(run, paths);
    ASSERT_TRUE(run.WaitFinished(static_cast<int>(urls.size()), kSettleMs));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          return ErrSays(run, "] SocketAppender::append()- logsrv did not confirm reading - " +
                                  Loopback(logServer.port()));
        },
        kSettleMs));
    logServer.Kill();
    ASSERT_TRUE(logServer.Start());
    if (withSpool) ExpectEachReceived(logServer, urls);
    CheckOutcome(run, urls, false);
    const ShipCounts c = CountsOf(run);
    EXPECT_EQ(withSpool ? 0 : static_cast<int>(urls.size()), c.missed);
    EXPECT_EQ(0, c.success) << "nothing reached a server that read it at once";
    EXPECT_EQ(withSpool ? static_cast<int>(urls.size()) : 0, c.spooled);
    EXPECT_EQ(c.spooled, c.replayed);
    if (!withSpool) {
      EXPECT_TRUE(logServer.Received().empty());
    }
  }
}

// The log server at its connection cap, the slot held by a client that
// sends nothing: the crawler's connection, left in the listen queue, is not
// counted sent; the server admits it once the holder was quiet for a
// second, and every record arrives.
TEST(Faults, LogServerAtItsCapWithAnIdleHolder) {
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  logServer.Options({"--max-connections", "1"});
  ASSERT_TRUE(logServer.Start());
  const int holder = klogtest::ConnectNoWait(logServer.port());
  ASSERT_GE(holder, 0);
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), run.File("spool"),
                                 "klog.appender.S.QuietFinishSec=1\n"));
  const std::vector<std::string> paths = Paths("m", 12);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  const std::vector<std::string> urls = UrlsOf(run, paths);
  ExpectEachReceived(logServer, urls);
  CheckOutcome(run, urls, false);
  close(holder);
  const ShipCounts c = CountsOf(run);
  EXPECT_EQ(0, c.missed);
  EXPECT_EQ(static_cast<int>(urls.size()), c.success + c.spooled);
}

// A crawl of `paths` whose log server is away from start to end: every
// record stays in `spool`. The URLs crawled.
std::vector<std::string> LeaveASpool(const std::string& spool,
                                     const std::vector<std::string>& paths) {
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(FreePort()), spool));
  EXPECT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  const std::vector<std::string> urls = UrlsOf(run, paths);
  CheckOutcome(run, urls, false);
  EXPECT_EQ(static_cast<int>(urls.size()), CountsOf(run).spooled);
  return urls;
}

// A crawler stopped while its log server was away leaves a spool; the next
// crawler on the same spool sends it first, then its own records.
TEST(Faults, CrawlerRestartedWithANonEmptySpool) {
  testsupport::TempDir dir;
  const std::string spool = dir.File("spool");
  LogServerProcess logServer(dir.path());
  const std::vector<std::string> first = Paths("p", 6), second = Paths("q", 6);
  const std::vector<std::string> urls = LeaveASpool(spool, first);
  ASSERT_TRUE(logServer.Start());
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), spool));
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, second), kFastIni));
  // The first run's URLs name its own origin port.
  const std::vector<std::string> mine = UrlsOf(run, second);
  std::vector<std::string> all = urls;
  all.insert(all.end(), mine.begin(), mine.end());
  ExpectEachReceivedOnce(logServer, all);
  CheckOutcome(run, mine, false);
  EXPECT_EQ(static_cast<int>(urls.size()), CountsOf(run).replayed - CountsOf(run).spooled);
}

// Paths of the spool's segment files.
std::vector<std::string> SegmentsOf(const std::string& spool) {
  std::vector<std::string> segments;
  DIR* d = opendir(spool.c_str());
  for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    if (strncmp(e->d_name, "spool-", 6) == 0) segments.push_back(spool + "/" + e->d_name);
  }
  if (d) closedir(d);
  return segments;
}

// The log server comes back while the crawler, its reconnection delay far
// off, would not try it again for minutes: the operator's stop sends the
// spool to it, and nothing stays on disk.
TEST(Faults, GracefulStopSendsTheSpoolToAServerBack) {
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  ASSERT_TRUE(logServer.Start());
  EXPECT_EQ(0, logServer.Stop());
  CrawlRun run;
  const std::string spool = run.File("spool");
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), spool,
                                 "klog.appender.S.ReconnectionDelay=600\n"));
  const std::vector<std::string> paths = Paths("b", 6);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  const std::vector<std::string> urls = UrlsOf(run, paths);
  ASSERT_TRUE(run.WaitFinished(static_cast<int>(urls.size()), kSettleMs));
  ASSERT_TRUE(logServer.Start());
  CheckOutcome(run, urls, false);
  ExpectEachReceivedOnce(logServer, urls);
  EXPECT_TRUE(SegmentsOf(spool).empty());
  EXPECT_FALSE(ErrSays(run, "stay in the spool"));
  const ShipCounts c = CountsOf(run);
  EXPECT_EQ(0, c.missed);
  EXPECT_EQ(static_cast<int>(urls.size()), c.spooled);
  EXPECT_EQ(c.spooled, c.replayed);
}

// A spool a run left behind (its log server away), damaged on disk before
// the next run: each damage loses at most the frames it touched and is
// said in one line; every other record arrives, none twice.
struct SpoolDamage {
  const char* name;
  // Gets the spool directory, its one segment's path and where each of
  // its records starts.
  std::function<void(const std::string&, const std::string&, const std::vector<size_t>&)> apply;
  int mayLose;
  const char* line;
};

void PrintTo(const SpoolDamage& row, std::ostream* os) { *os << row.name; }

void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  std::string data = testsupport::ReadFile(path);
  data.replace(at, bytes.size(), bytes);
  testsupport::WriteFile(path, data);
}

void SetPosition(const std::string& spool, const std::string& text) {
  testsupport::WriteFile(spool + "/spool.position", text);
}

std::string SeqOf(const std::string& segment) {
  const size_t dash = segment.rfind('-');
  return segment.substr(dash + 1, segment.rfind('.') - dash - 1);
}

const char kNoFit[] = "the saved position does not fit the segments present";
const char kDamaged[] = "damaged spool segment";

const SpoolDamage kSpoolDamages[] = {
    {"position_names_a_later_segment",
     [](const std::string& spool, const std::string& seg, const std::vector<size_t>&) {
       SetPosition(spool, std::to_string(std::stoull(SeqOf(seg)) + 1000) + " 0\n");
     },
     0, kNoFit},
    {"position_past_the_end",
     [](const std::string& spool, const std::string& seg, const std::vector<size_t>&) {
       SetPosition(spool, SeqOf(seg) + " 99999999\n");
     },
     0, kNoFit},
    {"negative_position",
     [](const std::string& spool, const std::string&, const std::vector<size_t>&) {
       SetPosition(spool, "-1 0\n");
     },
     0, kNoFit},
    {"position_inside_a_record",
     [](const std::string& spool, const std::string& seg, const std::vector<size_t>& starts) {
       SetPosition(spool, SeqOf(seg) + " " + std::to_string(starts[1] + 7) + "\n");
     },
     0, kNoFit},
    {"position_of_an_earlier_run",
     [](const std::string& spool, const std::string&, const std::vector<size_t>&) {
       SetPosition(spool, "1000000000000000 40\n");
     },
     0, kNoFit},
    {"length_field_all_ones",
     [](const std::string&, const std::string& seg, const std::vector<size_t>& starts) {
       Overwrite(seg, starts[2] + 4, std::string(4, '\xff'));
     },
     1, kDamaged},
    {"zeroed_bytes_in_a_frame",
     [](const std::string&, const std::string& seg, const std::vector<size_t>& starts) {
       Overwrite(seg, starts[1] + 40, std::string(16, '\0'));
     },
     1, kDamaged},
};

class DamagedSpool : public ::testing::TestWithParam<SpoolDamage> {};

// Where each record of a segment starts: marker, length, CRC-32, frame.
std::vector<size_t> RecordStarts(const std::string& data) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 12 <= data.size();) {
    starts.push_back(at);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data() + at + 4);
    at += 12 + ((size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3]);
  }
  return starts;
}

TEST_P(DamagedSpool, LosesOnlyTheDamagedFrames) {
  const SpoolDamage& row = GetParam();
  testsupport::TempDir dir;
  const std::string spool = dir.File("spool");
  const std::vector<std::string> first = Paths("d", 6), second = Paths("e", 3);
  const std::vector<std::string> urls = LeaveASpool(spool, first);
  const std::vector<std::string> segments = SegmentsOf(spool);
  ASSERT_EQ(1u, segments.size());
  const std::vector<size_t> starts = RecordStarts(testsupport::ReadFile(segments[0]));
  ASSERT_EQ(urls.size(), starts.size());
  row.apply(spool, segments[0], starts);

  LogServerProcess logServer(dir.path());
  ASSERT_TRUE(logServer.Start());
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), spool));
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, second), kFastIni));
  const std::vector<std::string> mine = UrlsOf(run, second);
  // The spool goes first: once this run's records are in, so are the others.
  ExpectEachReceived(logServer, mine);
  CheckOutcome(run, mine, false);
  const std::vector<Record> got = logServer.Received();
  int arrived = 0;
  for (const std::string& url : urls) {
    const size_t n = RecordsOf(got, url).size();
    EXPECT_LE(n, 1u) << url;
    arrived += static_cast<int>(n);
  }
  EXPECT_EQ(static_cast<int>(urls.size()) - row.mayLose, arrived);
  EXPECT_TRUE(ErrSays(run, row.line)) << testsupport::ReadFile(run.File("crawler.err"));
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedSpool, ::testing::ValuesIn(kSpoolDamages),
                         [](const ::testing::TestParamInfo<SpoolDamage>& info) {
                           return std::string(info.param.name);
                         });

// With the log server away and a spool too small for the crawl, records
// beyond it are counted missed and said so; none is both.
TEST(Faults, FullSpoolCountsMissed) {
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(FreePort()), run.File("spool"),
                                 "klog.appender.S.SpoolMaxBytes=2000\n"));
  const std::vector<std::string> paths = Paths("f", 10);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  const std::vector<std::string> urls = UrlsOf(run, paths);
  CheckOutcome(run, urls, false);
  const ShipCounts c = CountsOf(run);
  EXPECT_GE(c.spooled, 1);
  EXPECT_GE(c.missed, 1);
  EXPECT_EQ(static_cast<int>(urls.size()), c.missed + c.spooled);
  EXPECT_NE(std::string::npos, testsupport::ReadFile(run.File("crawler.err"))
                                   .find("] SocketAppender::append()- spool " + run.File("spool") +
                                         " full or not writable: 1 records missed"));
}

// A page that does not compress, cut at the shipped cap: its record fits a
// frame once compressed, even with "Compress" off, and the log server has
// the page whole.
TEST(Faults, IncompressiblePageAtTheCap) {
  const long cap = 1572864;  // config/crawler.ini
  testsupport::TempDir dir;
  LogServerProcess logServer(dir.path());
  ASSERT_TRUE(logServer.Start());
  CrawlRun run;
  run.AddLogConfig(ShipWithSpool(run, Loopback(logServer.port()), run.File("spool"),
                                 "klog.appender.S.Compress=no\n"));
  const Routes routes = {
      {"/noise", {{"noise", std::to_string(cap + 4096)}, {"ctype", "text/css"}}}};
  ASSERT_TRUE(run.Start(kHosts, "", routes, UrlList(kOk, {"/noise"}),
                        "[download]\ndownload_timeout = 20\n"));
  const std::string url = run.Url(kOk, "/noise");
  ExpectEachReceivedOnce(logServer, {url});
  const std::vector<Record> got = RecordsOf(logServer.Received(), url);
  ASSERT_EQ(1u, got.size());
  EXPECT_GE(atol(got[0].Field("pagesize").c_str()), cap);
  EXPECT_EQ("1", got[0].Field("cuthtmlflag"));
  EXPECT_GE(got[0].Page().size(), static_cast<size_t>(cap));
  // The log server may have the record before the record file does; the
  // item's audit lines follow its records.
  ASSERT_TRUE(run.WaitFinished(1, kSettleMs));
  const std::vector<Record> kept = RecordsOf(ParseRecords(run.Records()), url);
  ASSERT_EQ(1u, kept.size());
  EXPECT_TRUE(kept[0].Page() == got[0].Page());
  EXPECT_EQ(std::string::npos,
            testsupport::ReadFile(run.File("crawler.err")).find("record too long for a frame"));
  EXPECT_EQ(0, CountsOf(run).missed);
  EXPECT_EQ(0, run.Terminate(kDownloadThreads, kStopMs));
}

// The record file cannot be opened: the crawl goes on, and the records it
// drops are counted and reported, naming the file.
TEST(Faults, UnwritableRecordFile) {
  CrawlRun run;
  const std::string file = run.File("no/such/dir/records.log");
  run.AddLogConfig("klog.appender.R.File=" + file + "\n");
  const std::vector<std::string> paths = Paths("u", 4);
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, paths), kFastIni));
  ASSERT_TRUE(run.WaitFinished(static_cast<int>(paths.size()), kSettleMs));
  EXPECT_EQ(0, run.Terminate(kDownloadThreads, kStopMs));
  const std::string err = testsupport::ReadFile(run.File("crawler.err"));
  EXPECT_NE(std::string::npos, err.find("] Failed to write the log file: " + file +
                                        " (1 records dropped since the last report)"))
      << err;
  // The drops of the last minute are said at exit.
  EXPECT_NE(std::string::npos,
            err.find("] Failed to write the log file: " + file + " (" +
                     std::to_string(paths.size() - 1) + " records dropped since the last report)"))
      << err;
}

// Killed at once (SIGKILL) at three points of a crawl whose pages end one
// after another: every item the crawler reported finished to its dispatcher
// has its record whole in the file, although records wait in a buffer until
// their thread commits them.
TEST(Faults, CrawlerKilledKeepsTheRecordOfEveryItemReportedFinished) {
  constexpr int kUrls = 60;
  for (int point : {10, 30, 50}) {
    SCOPED_TRACE("killed once " + std::to_string(point) + " were reported");
    CrawlRun run;
    run.DispatcherOptions({"--batch", "2", "--delay-ms", "100"});
    ASSERT_TRUE(
        run.Start(kHosts, "", {{"/fine", kPage}}, UrlList(kOk, Paths("k", kUrls)), kFastIni));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FedBack(run) >= point; }, kSettleMs));
    run.Signal(SIGKILL);
    ASSERT_NE(-1, run.Exit(kStopMs));
    // Feedback the dispatcher had received but not yet logged.
    int reported = FedBack(run);
    for (int polls = 0; polls < 10; ++polls) {
      testsupport::WaitUntil([&] { return FedBack(run) != reported; }, 100);
      reported = FedBack(run);
    }
    const std::string records = run.Records();
    const long written = std::count(records.begin(), records.end(), '\n');
    EXPECT_GE(written, reported);
    printf("reported %d, records written %ld\n", reported, written);
  }
}

// A robots service that follows every reply with a copy of it: each question
// is still answered by its own reply, so the forbidden URLs of every site
// end banned (-8) without a connection, although "vali_permit" 1 would let
// them through had an exchange failed.
TEST(Faults, RobotsServiceSendsAnExtraFramePerReply) {
  constexpr int kSites = 4;
  const int origin = FreePort();
  std::string hosts, rules, urls;
  for (int i = 0; i < kSites; ++i) {
    const std::string host = "r" + std::to_string(i) + ".fault.test";
    hosts += "127.0.0.1 " + host + "\n";
    rules += "http://" + host + ":" + std::to_string(origin) + "\t/private\t\n";
    urls += UrlList(host, {"/private/a", "/fine"});
  }
  testsupport::TempDir dir;
  testsupport::ValiSim vali;
  ASSERT_TRUE(vali.Start(dir, rules, {"--extra-frame"}));
  CrawlRun run(origin);
  const Routes routes = {{"/fine", kPage}, {"/private/a", kPage}};
  ASSERT_TRUE(run.Start(hosts, "", routes, urls, std::string(kFastIni) + AskRobotsAt(vali.port())));
  std::vector<std::string> all;
  for (int i = 0; i < kSites; ++i) {
    for (const char* path : {"/private/a", "/fine"}) {
      all.push_back(run.Url("r" + std::to_string(i) + ".fault.test", path));
    }
  }
  CheckOutcome(run, all, false);
  for (const Record& r : ParseRecords(run.Records())) {
    const bool banned = r.Field("url").find("/private/") != std::string::npos;
    EXPECT_EQ(banned ? "-8" : "0", r.Field("errno")) << r.Field("url");
    if (banned) {
      EXPECT_EQ("", r.Field("lastip")) << r.Field("url");
    }
  }
  EXPECT_EQ(std::string::npos, run.Requests().find("/private/")) << run.Requests();
  EXPECT_EQ(1, vali.Handshakes());
}

// Robots and DNS cache services that trickle every reply, one byte every
// 2 seconds (a minute or more per reply): each exchange fails by its
// 10-second deadline, so the robots verdicts fall back to "vali_permit" 1
// and the hosts are resolved by the DNS server instead.
TEST(Faults, RobotsServiceTrickles) {
  const int origin = FreePort();
  testsupport::TempDir dir;
  testsupport::ValiSim vali;
  std::string rules;
  for (const char* host : {kOk, kMute}) {
    rules += "http://" + std::string(host) + ":" + std::to_string(origin) + "\t/private\t\n";
  }
  ASSERT_TRUE(vali.Start(dir, rules, {"--trickle-ms", "2000"}));
  CrawlRun run(origin);
  const std::string urls = UrlList(kOk, {"/private/a", "/fine"}) + UrlList(kMute, {"/private/b"});
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}, {"/private", kPage}}, urls,
                        std::string(kFastIni) + AskRobotsAt(vali.port())));
  CheckOutcome(run,
               {run.Url(kOk, "/private/a"), run.Url(kOk, "/fine"), run.Url(kMute, "/private/b")},
               false);
  for (const Record& r : ParseRecords(run.Records())) EXPECT_EQ("0", r.Field("errno"));
  EXPECT_FALSE(vali.Requests().empty()) << "the service was never asked";
}

TEST(Faults, DnsCacheServiceTrickles) {
  CrawlRun run;
  run.CacheOptions({"--trickle-ms", "2000"});
  const std::string cached = std::string(kOk) + " 127.0.0.1\n";
  ASSERT_TRUE(run.Start(kHosts, cached, {{"/fine", kPage}}, UrlList(kOk, {"/fine?1", "/fine?2"}),
                        kFastIni));
  CheckOutcome(run, {run.Url(kOk, "/fine?1"), run.Url(kOk, "/fine?2")}, false);
  EXPECT_GE(run.CacheAsked(kOk), 1);
}

// The operator's two SIGTERMs while a look-up is inside a trickling reply
// from the DNS cache service: the process ends within 10 seconds of the
// second, with status 0.
TEST(Faults, SecondSigtermEndsTheCrawlerWhileTheDnsCacheServiceTrickles) {
  CrawlRun run;
  run.CacheOptions({"--trickle-ms", "2000"});
  const std::string cached = std::string(kOk) + " 127.0.0.1\n";
  ASSERT_TRUE(run.Start(kHosts, cached, {{"/fine", kPage}}, UrlList(kOk, {"/fine?1"}), kFastIni));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return run.CacheAsked(kOk) >= 1; }, kSettleMs));
  run.Signal(SIGTERM);
  // Apart, so that the two are not merged into one pending signal.
  sleep(1);
  run.Signal(SIGTERM);
  EXPECT_EQ(0, run.Exit(10000));
}

// A robots service answering every site with the largest rules a reply can
// carry (2 MiB of one-letter patterns), for site after site: the rules kept
// per site and in all are capped, so memory stays near the empty table's,
// and the verdicts are those of the rules kept ("a" anywhere in the path).
TEST(Faults, RobotsServiceFloodsRules) {
  constexpr int kSites = 32;
  const int origin = FreePort();
  std::string hosts, urls;
  for (int i = 0; i < kSites; ++i) {
    const std::string host = "f" + std::to_string(i) + ".fault.test";
    hosts += "127.0.0.1 " + host + "\n";
    urls += UrlList(host, {"/a", "/fine"});
  }
  testsupport::TempDir dir;
  testsupport::ValiSim vali;
  ASSERT_TRUE(vali.Start(dir, "", {"--flood"}));
  CrawlRun run(origin);
  ASSERT_TRUE(run.Start(hosts, "", {{"/fine", kPage}, {"/a", kPage}}, urls,
                        std::string(kFastIni) + AskRobotsAt(vali.port())));
  std::vector<std::string> all;
  for (int i = 0; i < kSites; ++i) {
    for (const char* path : {"/a", "/fine"})
      all.push_back(run.Url("f" + std::to_string(i) + ".fault.test", path));
  }
  CheckOutcome(run, all, false);
  for (const Record& r : ParseRecords(run.Records())) {
    const bool banned = r.Field("url").find("/a") != std::string::npos;
    EXPECT_EQ(banned ? "-8" : "0", r.Field("errno")) << r.Field("url");
  }
}

// A DNS server that answers one host and never the other: the items of the
// silent host end with their failure record, the others are crawled.
TEST(Faults, DnsServerNeverAnswersSomeHosts) {
  crawler_test::UdpResponder dns([](const std::string& query) {
    if (crawler_test::QueryName(query) != kOk) return std::string();
    return crawler_test::MakeAnswer(crawler_test::QueryId(query), kOk,
                                    {{1, crawler_test::A(127, 0, 0, 1)}});
  });
  CrawlRun run;
  const std::string urls = UrlList(kOk, {"/fine?1", "/fine?2"}) + UrlList(kMute, {"/fine?3"});
  ASSERT_TRUE(run.Start("", "", {{"/fine", kPage}}, urls,
                        std::string(kFastIni) + "[dns]\ndns_port = " + std::to_string(dns.port()) +
                            "\n[crawler]\nmetrics_listen = 127.0.0.1:0\n"));
  // The silent host's look-up shows on the metrics page as a time-out, the
  // other's as a DNS server's answer.
  const std::string mute = run.Url(kMute, "/fine?3");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !RecordsOf(ParseRecords(run.Records()), mute).empty(); }, kSettleMs));
  const std::map<std::string, double> samples =
      MetricSamples(testsupport::HttpBody(testsupport::HttpExchange(
          run.MetricsPort(kStopMs), "GET /metrics HTTP/1.1\r\n\r\n", kStopMs)));
  EXPECT_EQ(1, samples.at("crawler_dns_lookups_total{outcome=\"timeout\"}"));
  EXPECT_LE(1, samples.at("crawler_dns_lookups_total{outcome=\"udp\"}"));
  EXPECT_EQ(0, samples.at("crawler_dns_lookups_total{outcome=\"no_address\"}"));
  CheckOutcome(run, {run.Url(kOk, "/fine?1"), run.Url(kOk, "/fine?2"), mute}, false);
}

// The crawler's wall clock runs through libfaketime, whose offset the test
// changes while it runs; the monotonic clock stays the kernel's. Sanitizer
// runtimes want to come first among the loaded libraries, so their check
// is relaxed for the preloaded one.
std::vector<std::string> SteppedClockEnv(const std::string& offsetFile) {
  const char* asan = getenv("ASAN_OPTIONS");
  return {
      "LD_PRELOAD=" CRAWLER_FAKETIME_LIB, "FAKETIME_TIMESTAMP_FILE=" + offsetFile,
      "FAKETIME_NO_CACHE=1", "DONT_FAKE_MONOTONIC=1",
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

// How far the crawler's wall clock is from the test's, in seconds, by the
// local time of its newest status line; 0 before there is one.
long ClockOffset(const CrawlRun& run) {
  static const std::regex emit("\temit\t([0-9]+-[0-9]+-[0-9]+ [0-9:]+)\tcrawler_host:");
  std::string stamp;
  for (const std::string& line : Lines(run.Audit())) {
    std::smatch m;
    if (std::regex_search(line, m, emit)) stamp = m[1].str();
  }
  struct tm tm = {};
  if (stamp.empty() || strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return 0;
  tm.tm_isdst = -1;
  return static_cast<long>(mktime(&tm) - time(nullptr));
}

// Steps the crawler's wall clock to `seconds` from the real time and waits
// until its status lines show it.
bool StepClock(const CrawlRun& run, const std::string& offsetFile, long seconds) {
  testsupport::WriteFile(offsetFile, (seconds < 0 ? "" : "+") + std::to_string(seconds) + "\n");
  return testsupport::WaitUntil([&] { return labs(ClockOffset(run) - seconds) < 60; }, 10000);
}

int FetchCalls(const CrawlRun& run) {
  return static_cast<int>(run.DispatcherCalls("FetchUrls").size());
}

// Within the phase of one clock step: a hanging peer's transfer, started
// before the step, still ends by its 3 s time-out; a meta refresh delayed
// across it is followed; the intake, backing off from an empty dispatcher,
// keeps asking.
void ExpectCrawlGoesOn(CrawlRun& run, const std::string& wave) {
  constexpr int kEndMs = 20000;
  constexpr int kMoreCalls = 3;
  const std::string hang = run.Url(kOk, "/hang?" + wave);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return !RecordsOf(ParseRecords(run.Records()), hang).empty(); }, kEndMs))
      << "the hanging transfer outlived its time-out";
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return run.Requests().find("/fine?after" + wave) != std::string::npos; }, kEndMs))
      << "the delayed meta refresh was not followed";
  const int calls = FetchCalls(run);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return FetchCalls(run) >= calls + kMoreCalls; }, kEndMs))
      << "the intake stopped asking";
}

Response RefreshAfterTwoSeconds(const std::string& target) {
  return {{"body", "<html><meta http-equiv=\"Refresh\" content=\"2;url=" + target +
                       "\"><title>j</title></html>"}};
}

// The wall clock stepped back an hour while transfers, a meta-refresh delay
// and the intake's back-off are under way, then forward a day: deadlines
// and waits run on the monotonic clock, so nothing stalls or ends early.
TEST(Faults, ClockSteppedBackAndForwardMidCrawl) {
  ASSERT_EQ(0, access(CRAWLER_FAKETIME_LIB, R_OK))
      << "libfaketime is missing: run scripts/install_deps.sh";
  const Routes routes = {{"/hang", {{"size", "100"}, {"stall", "1"}}},
                         {"/jump1", RefreshAfterTwoSeconds("/fine?after1")},
                         {"/jump2", RefreshAfterTwoSeconds("/fine?after2")},
                         {"/fine", kPage}};
  CrawlRun run;
  const std::string offsetFile = run.File("faketime");
  testsupport::WriteFile(offsetFile, "+0\n");
  run.CrawlerEnv(SteppedClockEnv(offsetFile));
  ASSERT_TRUE(
      run.Start(kHosts, "", routes, UrlList(kOk, {"/hang?1", "/jump1", "/fine?1"}), kFastIni));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return run.Requests().find("/hang?1") != std::string::npos; }, kSettleMs));
  ASSERT_TRUE(StepClock(run, offsetFile, -3600)) << "the crawler's clock did not move";
  ExpectCrawlGoesOn(run, "1");

  ASSERT_TRUE(StepClock(run, offsetFile, 86400)) << "the crawler's clock did not move";
  ASSERT_TRUE(run.RestartDispatcher(UrlList(kOk, {"/hang?2", "/jump2", "/fine?2"})));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return run.Requests().find("/hang?2") != std::string::npos; }, kSettleMs));
  ExpectCrawlGoesOn(run, "2");

  std::vector<std::string> urls;
  for (const char* path : {"/hang?1", "/jump1", "/fine?1", "/hang?2", "/jump2", "/fine?2"}) {
    urls.push_back(run.Url(kOk, path));
  }
  CheckOutcome(run, urls, true);
  // Download times are measured on the monotonic clock; the record's own
  // time is the stepped wall clock's.
  const long now = static_cast<long>(time(nullptr));
  for (const Record& r : ParseRecords(run.Records())) {
    const std::string url = r.Field("url");
    const bool hung = url.find("/hang") != std::string::npos;
    EXPECT_EQ(hung ? "-1" : "0", r.Field("errno")) << url;
    const double cost = atof(r.Field("dltimecost").c_str());
    EXPECT_TRUE(cost >= 0 && cost < 20) << url << " took " << cost << " s";
    if (hung) {
      const long step = url.find("?1") != std::string::npos ? -3600 : 86400;
      EXPECT_NEAR(now + step, atol(r.Field("dlts").c_str()), 300) << url;
    }
  }
}

// A dispatcher that accepts the registration and then answers every fetch
// with the same hostile reply, connection after connection: nothing is
// handed out, the crawler keeps asking, stays small and stops when told.
struct WireRow {
  const char* name;
  std::string reply;
};

void PrintTo(const WireRow& row, std::ostream* os) { *os << row.name; }

std::string HugeListCount() {
  using namespace apache::thrift::protocol;
  return wire::Framed(wire::Reply("FetchUrls", [](wire::TBinaryProtocol& p) {
    p.writeStructBegin("ProvideDataResponse");
    p.writeFieldBegin("rc", T_I32, 1);
    p.writeI32(0);
    p.writeFieldEnd();
    p.writeFieldBegin("url_infos", T_LIST, 3);
    p.writeListBegin(T_STRUCT, 50000000);
  }));
}

std::string WrongMethod() {
  return wire::Framed(wire::Reply(
      "UpdateHostIps", [](wire::TBinaryProtocol& p) { wire::WriteResponse(p, true, 0, 2); }));
}

const WireRow kWireRows[] = {
    // A reply header whose method name claims 1.7 GB.
    {"garbage_frames", wire::Framed(std::string("\x80\x01\x00\x02garbage\xff\xff\xff\xff", 15))},
    {"reply_under_wrong_method_name", WrongMethod()},
    {"huge_list_count", HugeListCount()},
};

class HostileDispatcher : public ::testing::TestWithParam<WireRow> {};

TEST_P(HostileDispatcher, CrawlerSurvivesAndStops) {
  constexpr int kConnections = 40;
  constexpr int kFetchesPerConnection = 20;
  ScriptedFrameServer::Script script(kFetchesPerConnection, GetParam().reply);
  script.insert(script.begin(), wire::RegisterReply());
  ScriptedFrameServer server(std::vector<ScriptedFrameServer::Script>(kConnections, script));
  CrawlRun run;
  // A reply over the size limits is refused with this line, by design.
  run.ExpectErrors(R"(\|dispatcher reply refused\. server=\[.*\] error=\[.*\]$)");
  run.UseDispatcherAt(server.Port());
  ASSERT_TRUE(run.Start(kHosts, "", {{"/fine", kPage}}, "", kFastIni));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Answered() >= 3; }, 15000));
  sleep(2);
  EXPECT_TRUE(ParseRecords(run.Records()).empty());
  const long peak = run.CrawlerPeakKb();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakLimitKb);
  EXPECT_EQ(0, run.Terminate(kDownloadThreads, kStopMs));
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileDispatcher, ::testing::ValuesIn(kWireRows),
                         [](const ::testing::TestParamInfo<WireRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace e2e
