// The header callback's content-type screening fed line by line, as
// libcurl feeds it: which status it reads, and that a long header costs
// time in proportion to its length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EasyCallbacks.h"
#include "RetData.h"

namespace {

// Feeds the lines (each given without its line end) and returns the index
// of the line the callback refused, or -1 when it passed them all.
int RefusedAt(const std::vector<std::string>& lines) {
  RetData data;
  data.Init();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i] + "\r\n";
    size_t taken = curl_write_header(&line[0], 1, line.size(), reinterpret_cast<char*>(&data));
    if (taken != line.size()) {
      EXPECT_EQ(taken, 0u);
      EXPECT_EQ(data.m_iCurHeaderLen, 0);
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<std::string> Repeated(const std::string& line, size_t n) {
  return std::vector<std::string>(n, line);
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HeaderScreening, StatusIsTheFirstOneInTheHeader) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int refusedAt;
  } cases[] = {
      {"image on 200", {"HTTP/1.1 200 OK", "Content-Type: image/png"}, 1},
      {"page on 200", {"HTTP/1.1 200 OK", "Content-Type: text/html"}, -1},
      {"image on 404", {"HTTP/1.1 404 Not Found", "Content-Type: image/png"}, -1},
      {"after 100 Continue",
       {"HTTP/1.1 100 Continue", "", "HTTP/1.1 200 OK", "Content-Type: image/png"},
       -1},
      {"image on HTTP/2 200", {"HTTP/2 200", "Content-Type: image/png"}, 1},
      {"page on HTTP/2 200", {"HTTP/2 200", "Content-Type: text/html"}, -1},
      {"status line the pattern does not read", {"ICY 200 OK", "Content-Type: image/png"}, -1},
      {"status text in a later line",
       {"ICY 200 OK", "X-Note: HTTP/1.0 204", "Content-Type: image/png"},
       2},
      {"status text running on into the next line",
       {"ICY 200 OK", "Content-Type: text/html; v=HTTP/1.1", "204; Content-Type: image/png"},
       2},
      {"status text in a line searched before",
       {"ICY 200 OK", "Content-Type: text/html", "X-Note: HTTP/1.0 206", "Content-Type: x/y"},
       3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusedAt, RefusedAt(c.lines)) << c.name;
  }
}

// Far more lines than libcurl passes on (about 300 KB of header): when
// every Content-Type line searched the whole header again, this would not
// end within the test's time-out.
TEST(HeaderScreening, ManyContentTypeLinesCostLinearTime) {
  const size_t kLines = 300000;
  std::vector<std::string> many = Join({"ICY 200 OK"}, Repeated("Content-Type: text/html", kLines));
  EXPECT_EQ(-1, RefusedAt(Join(many, {"Content-Type: image/png"})));
  EXPECT_EQ(static_cast<int>(kLines) + 2,
            RefusedAt(Join(many, {"X-Note: HTTP/1.1 200", "Content-Type: image/png"})));
}

}  // namespace
