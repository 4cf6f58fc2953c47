// What the crawler puts on the wire for the real web's URLs, run as an
// operator runs it: long redirect targets, URLs at the dispatcher's length
// limit, IDN hosts looked up by their ASCII names through the DNS server and
// the DNS cache service, the Host line with its port, and paths and queries
// encoded as Node.js's WHATWG URL class encodes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "node_url.h"
#include "record_file.h"

namespace e2e {

namespace {

constexpr int kCrawlMs = 90000;
// Ephemeral ports have five digits; the length tests check it.
constexpr size_t kPortDigits = 5;
const char kHosts[] =
    "127.0.0.1 www.site.test\n127.0.0.1 xn--bcher-kva.test\n127.0.0.1 xn--strae-oqa.test\n";
// Only the DNS cache service knows this one.
const char kCachedHosts[] = "xn--mnchen-3ya.test 127.0.0.1\n";
const char kBucher[] =
    "b\xc3\xbc"
    "cher.test";
const char kMunchen[] =
    "M\xc3\x9c"
    "NCHEN.test";
const char kBroken[] =
    "b\xc3"
    "cher.test";

const std::string kLongPath = "/" + std::string(1500, 'l');
const std::string kTooLongPath = "/" + std::string(9 * 1024, 't');

Response Moved(const std::string& target) {
  return {{"status", "302"}, {"header", "Location: " + target}, {"body", ""}};
}

// Dispatcher URLs whose request target Node.js decides.
const std::vector<std::string>& EncodedPaths() {
  static const std::vector<std::string> paths = {
      "/sp ace/a b?q=a b",     "/back\\slash\\..\\x",
      "/dots/a/./b/../c",      "/u\xc3\xbc/\xc3\xa9?\xc3\xbc=\xc3\xa9",
      "/kept%20as%2Fis?q=%41", "/quote\"<>`{}?x=\"'<>",
      "/frag#not sent",
  };
  return paths;
}

// "http://HOST:PORT" + path, as the URL file writes it and after PORT is known.
std::string At(const std::string& host, const std::string& path) {
  return "http://" + host + ":PORT" + path;
}

std::string UrlFile() {
  std::string urls;
  for (const std::string& path : {std::string("/long"), std::string("/toolong"),
                                  std::string("/spaced"), std::string("/toidn")}) {
    urls += At("www.site.test", path) + "\n";
  }
  urls += At(kBucher, "/idn1") + "\n" + At(kMunchen, "/idn2") + "\n" + At(kBroken, "/bad") + "\n";
  for (const std::string& path : EncodedPaths()) urls += At("www.site.test", path) + "\n";
  // 1024 and 1025 bytes once PORT is a port.
  const size_t base = std::string("http://www.site.test:/exact/").size() + kPortDigits;
  urls += At("www.site.test", "/exact/" + std::string(1024 - base, 'e')) + "\n";
  urls += At("www.site.test", "/exact/" + std::string(1025 - base, 'f')) + "\n";
  return urls;
}
const int kItems = 4 + 3 + 7 + 2;

class WireCrawl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run = new CrawlRun();
    const Routes routes = {
        {"/long", Moved(kLongPath)},
        {"/toolong", Moved(kTooLongPath)},
        {"/spaced", Moved("/a b\\c/d?q=\xc3\xbc")},
        {"/toidn", Moved("http://stra\xc3\x9f"
                         "e.test:PORT/idn3")},
    };
    // The two URLs the intake refuses (too long, broken host name) are not
    // reported back to the dispatcher.
    started = run->Start(kHosts, kCachedHosts, routes, UrlFile(), "") &&
              run->WaitFinished(kItems - 2, kCrawlMs);
    records = ParseRecords(run->Records());
  }
  static void TearDownTestSuite() {
    delete run;
    run = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started) << run->Messages(); }

  static std::string Port() { return std::to_string(run->port()); }
  static std::string Url(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + Port() + path;
  }
  static Record One(const std::string& url) {
    std::vector<Record> found = RecordsOf(records, url);
    EXPECT_EQ(1u, found.size()) << url.substr(0, 200);
    return found.empty() ? Record() : found[0];
  }
  // From the item's emit line: records write non-ASCII as JSON escapes.
  static std::string Errno(const std::string& url) {
    std::vector<std::string> lines = AuditLinesOf(run->Audit(), "emit", url);
    EXPECT_EQ(1u, lines.size()) << url.substr(0, 200);
    return lines.empty() ? std::string() : AuditField(lines[0], "errno");
  }
  static bool Requested(const std::string& target, const std::string& host) {
    const std::string log = run->Requests();
    const size_t at = log.find("\"target\": \"" + target + "\"");
    if (at == std::string::npos) return false;
    const size_t end = log.find('\n', at);
    return log.substr(at, end - at).find("\"Host: " + host + ":" + Port() + "\"") !=
           std::string::npos;
  }

  static CrawlRun* run;
  static bool started;
  static std::vector<Record> records;
};

CrawlRun* WireCrawl::run = nullptr;
bool WireCrawl::started = false;
std::vector<Record> WireCrawl::records;

TEST_F(WireCrawl, LongRedirectTargetFetchedWholeTooLongOneRefused) {
  EXPECT_TRUE(Requested(kLongPath, "www.site.test"));
  Record whole = One(Url("www.site.test", "/long"));
  EXPECT_EQ("0", whole.Field("errno"));
  EXPECT_EQ(Url("www.site.test", kLongPath), whole.Field("durl"));

  EXPECT_EQ(std::string::npos, run->Requests().find("/ttttt")) << "a refused target was fetched";
  Record refused = One(Url("www.site.test", "/toolong"));
  EXPECT_EQ("-1", refused.Field("errno"));
  EXPECT_EQ("302", refused.Field("httpcode"));
  const std::string length = std::to_string(Url("www.site.test", kTooLongPath).size());
  EXPECT_NE(std::string::npos, run->Messages().find("follow-up url too long, not fetched. url=[" +
                                                    Url("www.site.test", "/toolong") +
                                                    "], length=[" + length + "], limit=[8192]"));
}

TEST_F(WireCrawl, DispatcherUrlOf1024BytesRequestedExactly1025Refused) {
  ASSERT_EQ(kPortDigits, Port().size());
  const size_t base = Url("www.site.test", "/exact/").size();
  const std::string exact = "/exact/" + std::string(1024 - base, 'e');
  ASSERT_EQ(1024u, Url("www.site.test", exact).size());
  EXPECT_TRUE(Requested(exact, "www.site.test"));
  EXPECT_EQ("0", One(Url("www.site.test", exact)).Field("errno"));
  const std::string over = "/exact/" + std::string(1025 - base, 'f');
  EXPECT_EQ("-6", One(Url("www.site.test", over)).Field("errno"));
  EXPECT_EQ(std::string::npos, run->Requests().find("/exact/ffff"));
}

TEST_F(WireCrawl, IdnHostsLookedUpAndSentAsAscii) {
  EXPECT_TRUE(Requested("/idn1", "xn--bcher-kva.test")) << "through the DNS server";
  EXPECT_EQ("0", Errno(Url(kBucher, "/idn1")));
  EXPECT_TRUE(Requested("/idn2", "xn--mnchen-3ya.test")) << "through the DNS cache service";
  EXPECT_GE(run->CacheAsked("xn--mnchen-3ya.test"), 1);
  EXPECT_EQ("0", Errno(Url(kMunchen, "/idn2")));
  EXPECT_TRUE(Requested("/idn3", "xn--strae-oqa.test")) << "a redirect's host";
  EXPECT_EQ("0", One(Url("www.site.test", "/toidn")).Field("errno"));

  EXPECT_EQ("-4", Errno(Url(kBroken, "/bad")));
  EXPECT_NE(std::string::npos,
            run->Messages().find("host name not convertible. host=[" + std::string(kBroken)));
}

TEST_F(WireCrawl, PathsAndQueriesEncodedAsABrowserDoes) {
  std::vector<std::string> urls;
  for (const std::string& path : EncodedPaths()) urls.push_back(Url("www.site.test", path));
  urls.push_back(Url("www.site.test", "/a b\\c/d?q=\xc3\xbc"));  // the Location of /spaced
  const std::vector<std::string> want = testsupport::NodeUrlAnswers(urls);
  ASSERT_EQ(urls.size(), want.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const std::string target = want[i].substr(want[i].find('\t') + 1);
    EXPECT_TRUE(Requested(target, "www.site.test")) << target;
  }
  EXPECT_EQ("0", One(Url("www.site.test", "/spaced")).Field("errno"));
}

}  // namespace

}  // namespace e2e
