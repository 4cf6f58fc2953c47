// The built log_server as operators and the end-to-end tests run it: many
// connections over TCP and a unix socket, one file per logger, the JSON
// lines, rejection of malformed frames per connection, and the counts on
// SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "klog/LogFrame.h"
#include "klog/SocketAppender.h"
#include "process.h"
#include "record_bytes.h"

namespace {

constexpr int kStartMs = 10000;

class LogServerRun {
 public:
  bool Start() {
    if (!m_child.Start({CRAWLER_BIN_DIR "/log_server", "--port", "0", "--port-file",
                        m_dir.File("port"), "--unix", m_dir.File("log.sock"), "--out", m_dir.path(),
                        "--json", m_dir.File("frames.json")},
                       m_dir.path(), {}, m_dir.File("out.txt"), m_dir.File("err.txt"))) {
      return false;
    }
    return testsupport::WaitUntil(
        [&] { return (m_port = atoi(testsupport::ReadFile(m_dir.File("port")).c_str())) > 0; },
        kStartMs);
  }
  int Stop() {
    m_child.Signal(SIGTERM);
    return m_child.Wait(kStartMs);
  }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string Unix() const { return "unix://" + m_dir.File("log.sock"); }
  std::string File(const std::string& name) const {
    return testsupport::ReadFile(m_dir.File(name));
  }
  int port() const { return m_port; }

 private:
  testsupport::TempDir m_dir;
  testsupport::Child m_child;
  int m_port = 0;
};

std::unique_ptr<klog::SocketAppender> Appender(const std::string& host,
                                               const std::string& compress) {
  log4cplus::helpers::Properties p;
  p.setProperty("host", host);
  p.setProperty("Compress", compress);
  p.setProperty("TimeoutUSec", "2000000");
  return std::unique_ptr<klog::SocketAppender>(new klog::SocketAppender(p));
}

void Log(klog::SocketAppender& a, const std::string& logger, const std::string& message) {
  a.doAppend(log4cplus::spi::InternalLoggingEvent(logger, 20000, message, "w.cpp", 9));
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Frame(const std::string& message) {
  klog::FrameHead head;
  head.loggerName = "raw";
  klog::SocketBuffer buf(klog::kFrameSize);
  klog::WriteFrame(buf, head, message.data(), message.size());
  return std::string(buf.data(), buf.size());
}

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

TEST(LogServer, HelpDescribesTheOptions) {
  testsupport::TempDir dir;
  testsupport::Child child;
  ASSERT_TRUE(child.Start({CRAWLER_BIN_DIR "/log_server", "--help"}, dir.path(), {},
                          dir.File("out"), dir.File("err")));
  ASSERT_EQ(0, child.Wait(kStartMs));
  std::string help = testsupport::ReadFile(dir.File("out"));
  for (const char* option :
       {"--port", "--bind", "--unix", "--out", "--json", "--port-file", "SIGTERM"}) {
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  }
}

}  // namespace
