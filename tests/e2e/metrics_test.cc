// The metrics page of a real crawl: the crawler listens on a free loopback
// port, crawls pages through the DNS server, the DNS cache service and a
// log server, and its page must agree with the records it wrote, answer 404
// beside /metrics, and pass Prometheus's own checker.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "http_exchange.h"
#include "log_server_process.h"
#include "process.h"
#include "promtool.h"
#include "record_file.h"

namespace e2e {

namespace {

constexpr int kCrawlMs = 60000;
constexpr int kAnswerMs = 5000;
const char kHosts[] = "127.0.0.1 www.site.test\n";
// The name comes before the address here, the reverse of kHosts. This list is passed as the second
// host argument of Start.
const char kCachedHosts[] = "home.site.test 127.0.0.1\n";

// Three of these are pages fetched with errno 0: /page, /page?again and /page?home. The test
// expects six records from these five items.
const char kUrls[] =
    "http://www.site.test:PORT/page\n"
    "http://www.site.test:PORT/page?again\tdata_category=catA;catB\n"
    "http://www.site.test:PORT/missing\tdata_category=catA\n"
    "http://home.site.test:PORT/page?home\n"
    "http://nx.site.test:PORT/page\n";
// The count WaitFinished waits for; it counts items, not records.
constexpr int kItems = 5;

const Routes& MetricRoutes() {
  static const Routes routes = {
      {"/page", {{"body", "<html><body>counted</body></html>"}}},
      {"/missing", {{"status", "404"}, {"body", "gone"}}},
  };
  return routes;
}

// Adds every label set of a metric. For example, {errno="0",...}=3 and {errno="-4",...}=1 give 4.
// Matching "name{" rather than the bare prefix keeps a longer metric name out of the sum.
double SumOf(const std::map<std::string, double>& samples, const std::string& name) {
  double sum = 0;
  for (const auto& s : samples) {
    if (s.first.compare(0, name.size() + 1, name + "{") == 0 || s.first == name) sum += s.second;
  }
  return sum;
}

// Each test starts with a finished crawl whose metrics port is known.
class MetricsCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    // The appender's host is the port the log server was given, so server_ has to be started
    // first.
    run_.AddLogConfig(
        "klog.logger.search.download.scribe=INFO, R, S\n"
        "klog.appender.S=SocketAppender\n"
        "klog.appender.S.host=127.0.0.1:" +
        std::to_string(server_.port()) +
        "\n"
        "klog.appender.S.TimeoutUSec=2000000\n"
        "klog.appender.S.QuietFinishSec=1\n");
    // Port 0 lets the crawler pick a port, and MetricsPort reads it back. A result of 0 means it
    // was not found within kAnswerMs.
    ASSERT_TRUE(run_.Start(kHosts, kCachedHosts, MetricRoutes(), kUrls,
                           "[crawler]\nmetrics_listen = 127.0.0.1:0\n"));
    port_ = run_.MetricsPort(kAnswerMs);
    ASSERT_NE(0, port_) << run_.Messages();
    ASSERT_TRUE(run_.WaitFinished(kItems, kCrawlMs));
  }

  // The crawler is stopped before the log server. Both must exit with status 0.
  void TearDown() override {
    EXPECT_EQ(0, run_.Terminate(2, kCrawlMs)) << run_.Messages();
    EXPECT_EQ(0, server_.Stop());
  }

  std::string Scrape(const std::string& request) const {
    return testsupport::HttpExchange(port_, request, kAnswerMs);
  }

  CrawlRun run_;
  // Declared after run_, so run_ already exists when run_.File("") names the log server's
  // directory.
  LogServerProcess server_{run_.File("")};
  int port_ = 0;
};

TEST_F(MetricsCrawl, PageAgreesWithTheRecordsWritten) {
  // A record counts sent once the log server must have read it: when the
  // quiet connection was closed in good order.
  const std::string sent = "crawler_log_records_total{appender=\"S\",result=\"sent\"}";
  std::string response, page;
  std::map<std::string, double> samples;
  // The result of the wait is not asserted. When it times out, the checks below report whatever
  // the last scrape held.
  testsupport::WaitUntil(
      [&] {
        response = Scrape("GET /metrics HTTP/1.1\r\nHost: crawler\r\n\r\n");
        page = testsupport::HttpBody(response);
        samples = MetricSamples(page);
        // count() comes before at() because at() throws on a missing key.
        return samples.count(sent) != 0 && samples.at(sent) >= kItems;
      },
      kCrawlMs);
  ASSERT_EQ(200, testsupport::HttpStatus(response)) << response;

  const std::vector<Record> records = ParseRecords(run_.Records());
  std::map<std::string, int> perSeries;
  std::map<std::string, long> pageBytes;  // by URL: one page per item
  for (const Record& r : records) {
    // The key is compared as text, so its labels must be in the order the page prints them.
    ++perSeries["crawler_records_total{errno=\"" + r.Field("errno") + "\",category=\"" +
                r.category + "\"}"];
    // A repeated URL overwrites its entry instead of adding to it, so the map ends up with one
    // entry per fetched page.
    if (r.Field("errno") == "0") pageBytes[r.Field("url")] = atol(r.Field("pagesize").c_str());
  }
  ASSERT_EQ(6u, records.size()) << run_.Records();
  // The total over all label sets equals the number of records, so the page holds no series that
  // no record produced.
  EXPECT_EQ(static_cast<double>(records.size()), SumOf(samples, "crawler_records_total")) << page;
  for (const auto& series : perSeries) {
    ASSERT_EQ(1u, samples.count(series.first)) << series.first << "\n" << page;
    EXPECT_EQ(series.second, samples.at(series.first)) << series.first;
  }
  // Both failures must show up in the records with exactly these labels.
  EXPECT_EQ(1u, perSeries.count("crawler_records_total{errno=\"-4\",category=\"page\"}"));
  EXPECT_EQ(1u, perSeries.count("crawler_records_total{errno=\"-1\",category=\"catA\"}"));
  long bytes = 0;
  for (const auto& item : pageBytes) bytes += item.second;
  EXPECT_EQ(3u, pageBytes.size());
  // For example, three pages give crawler_pages_total 3, and the bytes total is the sum of their
  // pagesize fields.
  EXPECT_EQ(static_cast<double>(pageBytes.size()), samples.at("crawler_pages_total"));
  EXPECT_EQ(static_cast<double>(bytes), samples.at("crawler_page_bytes_total"));

  // Every record went to the log server as well.
  EXPECT_EQ(static_cast<double>(server_.Received().size()),
            samples.at("crawler_log_records_total{appender=\"S\",result=\"sent\"}"));
  // Sent equals both the records written and what the log server holds, so nothing was lost
  // between them.
  EXPECT_EQ(static_cast<double>(records.size()),
            samples.at("crawler_log_records_total{appender=\"S\",result=\"sent\"}"));
  EXPECT_EQ(0, samples.at("crawler_log_records_total{appender=\"S\",result=\"lost\"}"));

  // Lower bounds only. An entry with 0 only checks that the series exists and is not negative.
  const struct {
    const char* series;
    double least;
  } atLeast[] = {
      {"crawler_dispatcher_calls_total{method=\"RegisterCrawler\",result=\"ok\"}", 1},
      {"crawler_dispatcher_calls_total{method=\"FetchUrls\",result=\"ok\"}", 1},
      {"crawler_dispatcher_calls_total{method=\"NotfiyDownloadFinish\",result=\"ok\"}", 1},
      {"crawler_dns_lookups_total{outcome=\"dns_cache_service\"}", 1},
      {"crawler_dns_lookups_total{outcome=\"udp\"}", 1},
      {"crawler_dns_lookups_total{outcome=\"no_address\"}", 1},
      {"crawler_dns_lookups_total{outcome=\"cache_hit\"}", 1},
      {"crawler_transfer_slots{thread=\"0\"}", 32},
      {"crawler_transfer_slots{thread=\"1\"}", 32},
      {"crawler_transfers_in_flight{thread=\"1\"}", 0},
      {"crawler_queue_depth{queue=\"pending\"}", 0},
      {"crawler_queue_depth{queue=\"waiting\"}", 0},
      {"crawler_start_time_seconds", 1},
  };
  for (const auto& c : atLeast) {
    ASSERT_EQ(1u, samples.count(c.series)) << c.series << "\n" << page;
    EXPECT_LE(c.least, samples.at(c.series)) << c.series;
  }
  // Read with at() without a count check. A missing series throws, and gtest reports that as a
  // failure of the test.
  EXPECT_EQ(0,
            samples.at("crawler_dispatcher_calls_total{method=\"FetchUrls\",result=\"failed\"}"));
  EXPECT_EQ(0, samples.at("crawler_dns_lookups_total{outcome=\"timeout\"}"));
  // The leading newline ties the match to the start of a line, so a HELP or TYPE line does not
  // satisfy it.
  EXPECT_NE(std::string::npos, page.find("\ncrawler_build_info{version=\"")) << page;

  // The checks above have already run; only the promtool check is skipped.
  if (!testsupport::PromtoolFound()) {
    GTEST_SKIP() << "promtool not installed (scripts/install_deps.sh installs it): "
                    "the page was not checked by it";
  }
  std::string report;
  EXPECT_EQ(0, testsupport::PromtoolCheck(page, report)) << report << "\n" << page;
  // The report must be empty, so warnings fail the test as well as a non-zero exit status.
  EXPECT_EQ("", report);
}

TEST_F(MetricsCrawl, AnythingButGetMetricsIsNotFound) {
  // A trailing slash, the root path and another method are each answered with 404.
  for (const char* request : {"GET / HTTP/1.1\r\n\r\n", "GET /metrics/ HTTP/1.1\r\n\r\n",
                              "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}) {
    EXPECT_EQ(404, testsupport::HttpStatus(Scrape(request))) << request;
  }
  // A request with HTTP/1.0 and no Host header still gets 200.
  EXPECT_EQ(200, testsupport::HttpStatus(Scrape("GET /metrics HTTP/1.0\r\n\r\n")));
}

}  // namespace

}  // namespace e2e
