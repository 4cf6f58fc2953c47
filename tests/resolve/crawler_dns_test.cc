// The crawler binary resolving the hosts of dispatched URLs: through the test
// dnsmasq when "dns_server" names it, through the system resolver otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "crawler_output.h"
#include "dns_fixtures.h"

using namespace crawler_test;

namespace {

// kStartMs bounds waits for helper processes to come up; kFetchMs bounds waits for crawl results.
constexpr int kStartMs = 10000;
constexpr int kFetchMs = 60000;

class CrawlerDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The crawler's working directory, created fresh in each temp dir.
    ASSERT_EQ(0, mkdir(m_dir.File("run").c_str(), 0755));
    // F writes one "logger|message" line per entry and flushes each one, so tests can poll the
    // file while the crawler runs. E's error log is scanned in TearDown.
    WriteIn(m_dir, "klog.conf",
            "klog.rootLogger=INFO, F, E\n" +
                testsupport::ErrorLogAppender("E", m_dir.File("errors.log")) +
                "klog.appender.F=FileAppender\n"
                "klog.appender.F.File=" +
                m_dir.File("crawler.log") +
                "\n"
                "klog.appender.F.ImmediateFlush=true\n"
                "klog.appender.F.layout=PatternLayout\n"
                "klog.appender.F.layout.ConversionPattern=%c|%m%n\n");
    // The simulator listens on port 0 and reports the port it got in the ready file.
    ASSERT_TRUE(m_http.Start(
        {"/usr/bin/python3", CRAWLER_SOURCE_DIR "/tools/http_sim/http_sim.py", "--http", "0",
         "--log", m_dir.File("http.log"), "--ready-file", m_dir.File("http.ready")},
        m_dir.path(), {}, m_dir.File("http.out"), m_dir.File("http.err")));
    // The wait is for the closing '}', so the file is parsed only once it is complete.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return ReadFile(m_dir.File("http.ready")).find('}') != std::string::npos; },
        kStartMs));
    std::string ready = ReadFile(m_dir.File("http.ready"));
    // 7 is the length of "\"http\":", so atoi starts at the number.
    m_httpPort = atoi(ready.c_str() + ready.find("\"http\":") + 7);
  }

  // Serves `urls` (with PORT standing for the origin's port) to a crawler
  // whose configuration starts with `own` and goes on with the sample; the
  // dispatcher gets `dispatcherOptions` too.
  void Crawl(std::string urls, const std::string& own,
             const std::vector<std::string>& dispatcherOptions = {}) {
    // Every PORT in the list becomes the simulator's port.
    urls = std::regex_replace(urls, std::regex("PORT"), std::to_string(m_httpPort));
    std::string portFile = m_dir.File("dispatcher.port");
    std::vector<std::string> argv = {CRAWLER_BIN_DIR "/dispatcher_sim",
                                     "-u",
                                     WriteIn(m_dir, "urls.txt", urls),
                                     "--port-file",
                                     portFile,
                                     "-o",
                                     m_dir.File("dispatcher.out")};
    argv.insert(argv.end(), dispatcherOptions.begin(), dispatcherOptions.end());
    ASSERT_TRUE(m_dispatcher.Start(argv, m_dir.path(), {}, m_dir.File("dispatcher.stdout"),
                                   m_dir.File("dispatcher.err")));
    // The dispatcher writes its port to the file; the wait ends once that text parses as a
    // positive number.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return atoi(ReadFile(portFile).c_str()) > 0; }, kStartMs));
    std::string sample = ReadFile(CRAWLER_SOURCE_DIR "/config/crawler.ini");
    // The sample config is pointed at the dispatcher and its metrics_listen lines are removed. The
    // test's own lines are written before the sample's text.
    sample = std::regex_replace(sample, std::regex("server_addrs = .*"),
                                "server_addrs = 127.0.0.1:" + ReadFile(portFile));
    sample = std::regex_replace(sample, std::regex("metrics_listen = .*"), "");
    std::string ini = WriteIn(m_dir, "crawler.ini",
                              "[crawler]\nlog_file = " + m_dir.File("klog.conf") +
                                  "\ndownload_thread_count = 2\n" + own + sample);
    // The crawler runs in the run directory, with vorn_pid_dir in its environment set to the temp
    // dir.
    ASSERT_TRUE(m_crawler.Start({CRAWLER_BIN_DIR "/crawler", "-c", ini}, m_dir.File("run"),
                                {"vorn_pid_dir=" + m_dir.path()}, m_dir.File("crawler.out"),
                                m_dir.File("crawler.err")));
  }

  // A sanitizer report or an ERROR message fails the test: no lookup,
  // answered or not, is an error of the crawler's.
  void TearDown() override {
    // The crawler is stopped before its output files are scanned, so they are complete.
    m_crawler.Stop();
    for (const std::string& line :
         testsupport::CrawlerOutputFaults({m_dir.File("crawler.out"), m_dir.File("crawler.err")},
                                          m_dir.File("errors.log"), {})) {
      ADD_FAILURE() << "crawler output: " << line;
    }
  }

  bool Fetched(const std::string& target) {
    // Polls the HTTP simulator's log for the target path until it appears or kFetchMs runs out.
    return testsupport::WaitUntil(
        [&] { return ReadFile(m_dir.File("http.log")).find(target) != std::string::npos; },
        kFetchMs);
  }
  std::string Log() { return ReadFile(m_dir.File("crawler.log")); }

  TempDir m_dir;
  testsupport::Child m_http;
  testsupport::Child m_dispatcher;
  testsupport::Child m_crawler;
  int m_httpPort = 0;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character past each hit, so overlapping occurrences are also counted.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CrawlerDnsTest, ResolvesThroughTheConfiguredServer) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(
      dnsmasq.Start(m_dir, "127.0.0.1 www.site.test\n", {"--cname=alias.site.test,www.site.test"}));
  Crawl(
      "http://www.site.test:PORT/one?body=first\n"
      "http://www.site.test:PORT/two?body=second\n"
      "http://alias.site.test:PORT/three?body=third\n"
      "http://nx.site.test:PORT/four?body=fourth\n",
      "[dns]\ndns_port = " + std::to_string(dnsmasq.port()) + "\ndns_server = 127.0.0.1\n");
  for (const char* target : {"/one?body=first", "/two?body=second", "/three?body=third"}) {
    EXPECT_TRUE(Fetched(target)) << target;
  }
  // Waiting for the nx lookup line before reading the log makes sure all four hosts have been
  // looked up.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return Log().find("Host:nx.site.test, Dns Server:127.0.0.1, Ip:0.0.0.0;") !=
               std::string::npos;
      },
      kFetchMs));
  std::string log = Log();
  // The second URL of the host is answered by the IP cache.
  EXPECT_EQ(1, Count(log,
                     "GetHostByDnsServer Success. Host:www.site.test, Dns Server:127.0.0.1, "
                     "Ip:127.0.0.1;"));
  // The alias is looked up once and resolves through the CNAME to the same address.
  EXPECT_EQ(1, Count(log, "Host:alias.site.test, Dns Server:127.0.0.1, Ip:127.0.0.1;"));
  // The host that failed to resolve is never fetched.
  EXPECT_EQ(std::string::npos, ReadFile(m_dir.File("http.log")).find("/four"));
}

// The server fails the first look-up of the host and answers the next. The
// second URL is handed out well after the one-second TTL, so the host is
// asked again instead of failing until restart.
TEST_F(CrawlerDnsTest, FailedHostIsAskedAgainAfterItsTtl) {
  int asked = 0;  // the responder's thread only
  UdpResponder server([&asked](const std::string& q) {
    // The first query gets an answer with no records and the flags given here. Every later query
    // gets one A record for 127.0.0.1.
    if (asked++ == 0) return MakeAnswer(QueryId(q), QueryName(q), {}, 0x8182);
    return MakeAnswer(QueryId(q), QueryName(q), {{1, A(127, 0, 0, 1)}});
  });
  Crawl(
      "http://flaky.site.test:PORT/lost?body=first\n"
      "http://flaky.site.test:PORT/found?body=second\n",
      "[dns]\ndns_port = " + std::to_string(server.port()) +
          "\ndns_server = 127.0.0.1\nfailed_host_ttl = 1\n",
      {"--batch", "1", "--delay-calls", "2", "--delay-ms", "4000"});
  EXPECT_TRUE(Fetched("/found?body=second"));
  // Exactly two queries: the failure, then one more after the TTL. The failure line is logged
  // once.
  EXPECT_EQ(2, server.queries());
  EXPECT_EQ(1, CountLines(Log(),
                          "search.download|dns lookup fail. host=[flaky.site.test], "
                          "remembered for 1 s."));
  // The URL handed out while the lookup was failing is never fetched.
  EXPECT_EQ(std::string::npos, ReadFile(m_dir.File("http.log")).find("/lost"));
}

TEST_F(CrawlerDnsTest, SystemResolverWithoutDnsServer) {
  // With no [dns] section the configured-server path is never taken, so no GetHostByDnsServer line
  // appears.
  Crawl("http://localhost:PORT/sys?body=local\n", "");
  EXPECT_TRUE(Fetched("/sys?body=local"));
  EXPECT_EQ(std::string::npos, Log().find("GetHostByDnsServer"));
}

}  // namespace
