// A document page of the document site end to end: the page names its
// document, the SWF document is fetched on the same handle, and the record
// carries the page with the document's text inserted. Document page URLs
// have no port, so the origin must listen on port 80 of the loopback
// address; the test is skipped where that port is taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "SwfWriter.h"
#include "crawl_run.h"
#include "record_file.h"

namespace e2e {

namespace {

constexpr int kHttpPort = 80;
constexpr int kCrawlMs = 90000;
const char kHosts[] = "127.0.0.1 docs.site.test\n127.0.0.1 play.site.test\n";
const char kPageUrl[] = "http://docs.site.test/view/abc123.html";
const char kIni[] =
    "[download]\ndoc_site_host = docs.site.test\ndoc_service_base = http://docs.site.test/play\n";
const char kDocText[] = "Hello from the document";

bool PortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

const std::string& DocumentPage() {
  static const std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "</head><body><input name=\"doc_id\" value=\"abc123\">"
      "<div id=\"doc_reader\">[end]</div></body></html>";
  return page;
}

// Crawls the document page with `ini` and returns its only record.
Record CrawlDocumentPage(CrawlRun& run, const std::string& ini) {
  const std::string document =
      "{\"totalPage\":1} " + SwfFileBytes(TextDocumentTags(kDocText), false);
  const Routes routes = {
      {"/view/abc123.html", {{"body", DocumentPage()}}},
      {"/play/abc123", {{"body", document}, {"ctype", "application/octet-stream"}}},
  };
  EXPECT_TRUE(run.Start(kHosts, "", routes, std::string(kPageUrl) + "\n", ini));
  EXPECT_TRUE(run.WaitFinished(1, kCrawlMs)) << run.Messages();
  std::vector<Record> records = RecordsOf(ParseRecords(run.Records()), kPageUrl);
  EXPECT_EQ(1u, records.size()) << run.Records();
  return records.empty() ? Record() : records[0];
}

TEST(SwfDocumentPage, DocumentTextIsInsertedIntoThePage) {
  if (!PortFree(kHttpPort)) GTEST_SKIP() << "port 80 of 127.0.0.1 is taken";
  CrawlRun run(kHttpPort);
  Record record = CrawlDocumentPage(run, kIni);
  EXPECT_EQ("0", record.Field("errno"));
  std::string composed = record.Page();
  EXPECT_NE(std::string::npos, composed.find(kDocText)) << composed;
  EXPECT_NE(std::string::npos, composed.find("[end]")) << composed;
  EXPECT_NE(std::string::npos, run.Requests().find("/play/abc123?pn=1&rn=2")) << run.Requests();
}

// A document served from a host of its own has that host resolved first,
// the way redirect targets are; a host without an address leaves the page
// as it came.
TEST(SwfDocumentPage, DocumentOnAnotherHostIsResolvedFirst) {
  if (!PortFree(kHttpPort)) GTEST_SKIP() << "port 80 of 127.0.0.1 is taken";
  struct Case {
    const char* host;
    bool fetched;
  } const cases[] = {{"play.site.test", true}, {"nx.site.test", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    CrawlRun run(kHttpPort);
    const std::string host = c.host;
    Record record = CrawlDocumentPage(
        run, "[download]\ndoc_site_host = docs.site.test\ndoc_service_base = http://" + host +
                 "/play\n");
    EXPECT_EQ("0", record.Field("errno"));
    EXPECT_EQ(c.fetched ? std::string::npos : 0u, record.Page().find(DocumentPage()));
    EXPECT_EQ(c.fetched, record.Page().find(kDocText) != std::string::npos) << record.Page();
    EXPECT_EQ(c.fetched, run.Requests().find("Host: " + host + "\"") != std::string::npos)
        << run.Requests();
    EXPECT_EQ(c.fetched,
              run.Messages().find("GetIP fail. domain=[" + host + "]") == std::string::npos);
  }
}

}  // namespace

}  // namespace e2e
