// The built log_server as operators and the end-to-end tests run it: many
// connections over TCP and a unix socket, one file per logger, the JSON
// lines, rejection of malformed frames per connection, the largest records,
// and the counts on SIGTERM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "klog/LogFrame.h"
#include "log_server_run.h"
#include "record_bytes.h"

namespace logsrvtest {
namespace {

std::multiset<std::string> LineSet(const std::string& text) {
  std::vector<std::string> lines = testsupport::Lines(text);
  return std::multiset<std::string>(lines.begin(), lines.end());
}

TEST(LogServer, ManyConnectionsOneFilePerLoggerAndCountsOnSigterm) {
  LogServerRun server;
  ASSERT_TRUE(server.Start());
  auto tcp = Appender(server.Tcp(), "yes");
  auto local = Appender(server.Unix(), "no");
  // Connections are read as their bytes come, so lines of different
  // connections may interleave in any order.
  std::multiset<std::string> expectRecords;
  std::string expectOther;
  for (int i = 0; i < 20; ++i) {
    std::string rec = "\toutput\tscribe\tpage\t{\"n\":" + std::to_string(i) + "}";
    Log(i % 2 ? *tcp : *local, "search.download.scribe", rec);
    expectRecords.insert(rec);
  }
  Log(*tcp, "search.download", "bytes \xe4\xb8\xad \"q\"");
  expectOther = "bytes \xe4\xb8\xad \"q\"\n";
  EXPECT_EQ(0, tcp->getLostCount());
  EXPECT_EQ(0, local->getLostCount());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return LineSet(server.File("search.download.scribe.log")) == expectRecords; },
      kStartMs))
      << server.File("search.download.scribe.log");

  ASSERT_EQ(0, server.Stop());
  EXPECT_EQ(expectOther, server.File("search.download.log"));
  EXPECT_EQ("listening " + std::to_string(server.port()) + "\n" + "listening " + server.Unix() +
                "\nsearch.download\t1\nsearch.download.scribe\t20\n",
            server.File("out.txt"));
  std::vector<std::string> json = testsupport::Lines(server.File("frames.json"));
  ASSERT_EQ(21u, json.size());
  // The two connections are read in whatever order they turn ready, so the
  // last frame sent need not be the last line.
  std::string other;
  for (const std::string& line : json) {
    if (line.find("\"logger\":\"search.download\",") != std::string::npos) other = line;
  }
  EXPECT_NE(std::string::npos, other.find("\"version\":30,\"char_size\":1,")) << other;
  EXPECT_NE(std::string::npos, other.find("\"logger\":\"search.download\",\"level\":20000,"));
  EXPECT_NE(std::string::npos, other.find("\"pid\":\"" + std::to_string(getpid()) + "\""));
  EXPECT_NE(std::string::npos, other.find("\"file\":\"w.cpp\",\"line\":9,"));
  EXPECT_NE(std::string::npos,
            other.find("\"message\":\"bytes \\u00e4\\u00b8\\u00ad \\\"q\\\"\"}"));
}

TEST(LogServer, MalformedFrameClosesOnlyItsConnection) {
  LogServerRun server;
  ASSERT_TRUE(server.Start());
  auto good = Appender(server.Tcp(), "no");
  Log(*good, "search.download.scribe", "first");

  std::string badVersion = Frame("v");
  badVersion[4] = 25;
  std::string lying = Frame("lying");
  lying[lying.size() - 6] = 100;                  // the message's count now runs past the frame
  const std::string huge("\x00\x30\x00\x00", 4);  // 3 MiB announced
  std::string shortOfLength = Frame("pad");
  shortOfLength[3] += 1;
  shortOfLength += "X";  // one byte more than the fields use
  const std::string bad[] = {badVersion, lying, huge, shortOfLength};
  for (const std::string& bytes : bad) {
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    char c;
    EXPECT_EQ(0, read(fd, &c, 1));  // the server closes it
    close(fd);
  }
  Log(*good, "search.download.scribe", "second");
  EXPECT_EQ(0, good->getLostCount());
  ASSERT_EQ(0, server.Stop());
  EXPECT_EQ("first\nsecond\n", server.File("search.download.scribe.log"));
  EXPECT_EQ("", server.File("raw.log"));
  std::string err = server.File("err.txt");
  EXPECT_NE(std::string::npos, err.find("closed: malformed frame: bad version")) << err;
  EXPECT_NE(std::string::npos, err.find("closed: malformed frame: frame length 3145728 over"))
      << err;
  int fieldLines = 0;
  for (size_t at = err.find("fields do not match the frame length"); at != std::string::npos;
       at = err.find("fields do not match the frame length", at + 1)) {
    ++fieldLines;
  }
  EXPECT_EQ(2, fieldLines) << err;
}

// Every record the appender can send arrives whole, up to the largest
// frame: a plain message too long for it arrives cut to what the frame
// carried.
TEST(LogServer, LargestRecordsArrive) {
  std::string noisy(1500 * 1024, '\0');
  uint32_t seed = 7;
  for (char& c : noisy) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  const struct {
    const char* compress;
    std::string message;
    bool cut;
  } rows[] = {
      {"no", std::string(2000000, 'q'), false},
      {"no", std::string(3 << 20, 'p'), true},
      {"yes", std::string(8 << 20, 'c'), false},
      {"yes", noisy, false},
  };
  LogServerRun server;
  ASSERT_TRUE(server.Start({}, 0, false));
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    auto appender = Appender(server.Tcp(), rows[i].compress);
    Log(*appender, "big." + std::to_string(i), rows[i].message);
    EXPECT_EQ(0, appender->getLostCount()) << i;
  }
  ASSERT_EQ(0, server.Stop());
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    std::string got = server.File("big." + std::to_string(i) + ".log");
    ASSERT_FALSE(got.empty()) << i;
    got.pop_back();
    if (rows[i].cut) {
      EXPECT_GT(got.size(), klog::kFrameSize - 1024) << i;
      EXPECT_EQ(0, rows[i].message.compare(0, got.size(), got)) << i;
    } else {
      EXPECT_TRUE(got == rows[i].message) << i << ": " << got.size() << " bytes";
    }
  }
  EXPECT_EQ(std::string::npos, server.File("err.txt").find("closed")) << server.File("err.txt");
}

TEST(LogServer, HelpDescribesTheOptions) {
  testsupport::TempDir dir;
  testsupport::Child child;
  ASSERT_TRUE(child.Start({CRAWLER_BIN_DIR "/log_server", "--help"}, dir.path(), {},
                          dir.File("out"), dir.File("err")));
  ASSERT_EQ(0, child.Wait(kStartMs));
  std::string help = testsupport::ReadFile(dir.File("out"));
  for (const char* option :
       {"--port", "--bind", "--unix", "--out", "--json", "--port-file", "SIGTERM",
        "--max-connections N     connections served at once (default 128)",
        "--idle-timeout SECONDS", "(default 10)", "--max-open-files N", "(default 64)",
        "--read-budget BYTES", "(default 65536)"}) {
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  }
}

}  // namespace
}  // namespace logsrvtest
