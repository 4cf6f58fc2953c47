// The built log_server under peers that misbehave on purpose or by load, as
// an attacker would measure it: the server's memory and CPU from /proc, how
// long an honest peer waits, and whether the server still serves and stops
// on SIGTERM afterwards. One row per hostile behaviour; the bounds are
// generous safety bounds, not performance targets.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "klog/FrameCompress.h"
#include "klog/LogFrame.h"
#include "log_server_run.h"
#include "record_bytes.h"

namespace logsrvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kArriveMs = 10000;
// A logger whose file is a directory, so what a streamer sends is read and
// counted but never fills the disk.
const char kStreamLogger[] = "stream";

void SetTimeouts(int fd, int seconds) {
  timeval tv = {seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads until the peer closes (true) or the receive time-out passes.
bool ClosedByServer(int fd) {
  char buf[4096];
  for (int reads = 0; reads < 1000; ++reads) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
  }
  return false;
}

bool Arrived(const LogServerRun& server, const std::string& file, const std::string& line) {
  return testsupport::WaitUntil(
      [&] { return server.File(file).find(line + "\n") != std::string::npos; }, kArriveMs);
}

// A version 30 frame of `logger` carrying `message` compressed.
std::string Compressed(const std::string& message, const std::string& logger) {
  std::string payload(static_cast<size_t>(klog::k_compressBound(static_cast<long>(message.size()))),
                      '\0');
  long size = static_cast<long>(payload.size());
  klog::k_compress(message.data(), static_cast<long>(message.size()), &payload[0], &size,
                   klog::kCompressZlib);
  payload.resize(static_cast<size_t>(size));
  return Frame(payload, logger, klog::kVersionCompressed);
}

// Sends compressed frames on one connection as fast as the server takes
// them, until stopped or 30 s passed: inflating costs the server more than
// sending costs the peer, so the connection never runs dry. The message is
// only twice as large as its payload, so what is still queued when the
// streamer stops takes the server little time.
class Streamer {
 public:
  explicit Streamer(int port) : m_fd(Connect(port)) {
    SetTimeouts(m_fd, 5);
    m_thread = std::thread([this] { Run(); });
  }
  ~Streamer() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
  }
  size_t sent() const { return m_sent; }

 private:
  void Run() {
    std::string message(1 << 20, 'a');
    uint32_t seed = 1;
    for (char& c : message) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>('a' + ((seed >> 16) & 15));
    }
    const std::string frame = Compressed(message, kStreamLogger);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (!m_stop && Clock::now() < end && WriteAll(m_fd, frame)) {
      m_sent += frame.size();
    }
  }

  int m_fd;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_sent{0};
  std::thread m_thread;
};

// A version 30 frame of about 100 bytes whose payload announces `plain`
// bytes of message.
std::string Claiming(uint32_t plain) {
  std::string payload(1, static_cast<char>(klog::kCompressZlib));
  for (int i = 0; i < 4; ++i) payload += static_cast<char>((plain >> (8 * i)) & 0xff);
  payload += std::string("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);  // "abc"
  return Frame(payload, std::string(60, 'r'), klog::kVersionCompressed);
}

void HugeClaims(LogServerRun& server) {
  const uint32_t claims[] = {64u << 20, 0xffffffffu};
  for (int i = 0; i < 300; ++i) {
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    SetTimeouts(fd, 5);
    ASSERT_TRUE(WriteAll(fd, Claiming(claims[i % 2])));
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
  }
  EXPECT_LT(server.PeakKiB(), 40 * 1024);
  EXPECT_LT(server.CpuSeconds(), 3.0);
  EXPECT_NE(std::string::npos, server.File("err.txt").find("announces 67108864 bytes"));
}

// Each sends all of a 2 MiB frame but its last KiB; the server takes only
// as many connections as its cap.
void UnfinishedFramesOnManyConnections(LogServerRun& server) {
  const std::string frame = Frame(std::string((2 << 20) - 1024, 'u'));
  const std::string partial = frame.substr(0, frame.size() - 1024);
  std::vector<int> fds;
  std::vector<size_t> sent;
  for (int i = 0; i < 40; ++i) {
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    sent.push_back(0);
  }
  // Whatever the kernel takes, for 3 s: connections beyond the cap stall.
  for (int round = 0; round < 30; ++round) {
    for (size_t i = 0; i < fds.size(); ++i) {
      ssize_t n = send(fds[i], partial.data() + sent[i], partial.size() - sent[i],
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent[i] += static_cast<size_t>(n);
    }
    usleep(100 * 1000);
  }
  EXPECT_LT(server.PeakKiB(), 64 * 1024);
  for (int fd : fds) close(fd);
}

void IdleInsideAFrame(LogServerRun& server) {
  int between = Connect(server.port());
  int inside = Connect(server.port());
  ASSERT_GE(between, 0);
  ASSERT_GE(inside, 0);
  SetTimeouts(inside, 8);
  ASSERT_TRUE(WriteAll(between, Frame("whole")));
  const std::string frame = Frame("never finished");
  ASSERT_TRUE(WriteAll(inside, frame.substr(0, frame.size() - 3)));
  EXPECT_TRUE(ClosedByServer(inside));
  close(inside);
  EXPECT_NE(std::string::npos, server.File("err.txt").find("unfinished frame idle for 1 s"));
  pollfd p = {between, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "a connection between frames stays open";
  EXPECT_EQ("whole\n", server.File("raw.log"));
  close(between);
}

// A connection that sends a frame and then nothing is closed once quiet for
// the time allowed between frames.
void QuietBetweenFrames(LogServerRun& server) {
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  SetTimeouts(fd, 8);
  ASSERT_TRUE(WriteAll(fd, Frame("then quiet")));
  EXPECT_TRUE(ClosedByServer(fd));
  close(fd);
  EXPECT_EQ("then quiet\n", server.File("raw.log"));
  EXPECT_NE(std::string::npos, server.File("err.txt").find("quiet for 1 s"));
}

// The only connection the server takes is held by a peer that has gone
// quiet: a newcomer is admitted in its place.
void QuietHolderAtTheCap(LogServerRun& server) {
  int holder = Connect(server.port());
  ASSERT_GE(holder, 0);
  SetTimeouts(holder, 8);
  ASSERT_TRUE(WriteAll(holder, Frame("held")));
  ASSERT_TRUE(Arrived(server, "raw.log", "held"));
  int newcomer = Connect(server.port());
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(WriteAll(newcomer, Frame("admitted")));
  EXPECT_TRUE(Arrived(server, "raw.log", "admitted"));
  EXPECT_TRUE(ClosedByServer(holder));
  EXPECT_NE(std::string::npos, server.File("err.txt").find("closed to admit a new connection"));
  close(holder);
  close(newcomer);
}

// Two peers each leave most of a 2 MiB frame unfinished; together they pass
// the cap on unfinished frames, and the one holding the most is closed.
void UnfinishedFramesOverTheCap(LogServerRun& server) {
  const std::string frame = Frame(std::string((2 << 20) - 1024, 'u'));
  const std::string partial = frame.substr(0, frame.size() - 1024);
  int fds[2];
  for (int& fd : fds) {
    fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    SetTimeouts(fd, 8);
  }
  ASSERT_TRUE(WriteAll(fds[0], partial));
  ASSERT_TRUE(WriteAll(fds[1], partial.substr(0, partial.size() / 2)));
  // Whichever the server read more of when the cap was passed goes.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return server.File("err.txt").find("unfinished frames of all connections over") !=
               std::string::npos;
      },
      kArriveMs));
  EXPECT_LT(server.PeakKiB(), 64 * 1024);
  for (int fd : fds) close(fd);
}

// The server may hold 24 descriptors; more connections than that wait.
void DescriptorLimit(LogServerRun& server) {
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  const double before = server.CpuSeconds();
  usleep(2000 * 1000);
  EXPECT_LT(server.CpuSeconds() - before, 0.5) << "no busy loop at the limit";
  EXPECT_NE(std::string::npos, server.File("err.txt").find(strerror(EMFILE)));
  for (int fd : fds) close(fd);
}

// Twenty loggers, four files open at most; one logger's file cannot be
// opened at first and is opened once it can.
void ManyLoggers(LogServerRun& server) {
  ASSERT_EQ(0, mkdir(server.Path("blocked.log").c_str(), 0700));
  auto appender = Appender(server.Tcp(), "no");
  Log(*appender, "blocked", "lost");
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 20; ++n) {
      Log(*appender, "lg." + std::to_string(n), std::to_string(n) + "-" + std::to_string(round));
    }
  }
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return server.File("err.txt").find("cannot open") != std::string::npos; }, kArriveMs));
  ASSERT_EQ(0, rmdir(server.Path("blocked.log").c_str()));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        Log(*appender, "blocked", "kept");
        return !server.File("blocked.log").empty();
      },
      kArriveMs));
  for (int n = 0; n < 20; ++n) {
    const std::string name = std::to_string(n);
    EXPECT_EQ(name + "-0\n" + name + "-1\n", server.File("lg." + name + ".log")) << name;
  }
  EXPECT_LE(server.OpenLogFiles(), 4);
  EXPECT_EQ(0, appender->getLostCount());
}

void BlockedLoggerCounted(LogServerRun& server) {
  const std::string out = server.File("out.txt");
  EXPECT_TRUE(std::regex_search(out, std::regex("\nblocked\t[1-9][0-9]*\t[1-9][0-9]* failed\n")))
      << out;
  EXPECT_NE(std::string::npos, out.find("\nlg.7\t2\n")) << out;
  const std::string err = server.File("err.txt");
  EXPECT_EQ(err.find("cannot open"), err.rfind("cannot open")) << "one line per failure run";
}

// A second peer's record arrives while the first one streams on.
void StreamingClient(LogServerRun& server) {
  ASSERT_EQ(0, mkdir(server.Path(std::string(kStreamLogger) + ".log").c_str(), 0700));
  Streamer streamer(server.port());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return streamer.sent() >= (2u << 20); }, kArriveMs));
  auto other = Appender(server.Unix(), "no");
  const Clock::time_point sent = Clock::now();
  Log(*other, "search.download.scribe", "not starved");
  ASSERT_TRUE(Arrived(server, "search.download.scribe.log", "not starved"));
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3));
}

struct Hostile {
  const char* name;
  std::vector<std::string> options;
  int maxFiles;
  std::function<void(LogServerRun&)> attack;
  std::function<void(LogServerRun&)> afterStop;
};

const Hostile kRows[] = {
    {"huge_claims", {}, 0, HugeClaims, nullptr},
    {"unfinished_frames",
     {"--max-connections", "8"},
     0,
     UnfinishedFramesOnManyConnections,
     nullptr},
    {"idle_inside_a_frame", {"--idle-timeout", "1"}, 0, IdleInsideAFrame, nullptr},
    {"quiet_between_frames", {"--quiet-timeout", "1"}, 0, QuietBetweenFrames, nullptr},
    {"quiet_holder_at_the_cap", {"--max-connections", "1"}, 0, QuietHolderAtTheCap, nullptr},
    {"unfinished_frames_over_the_cap",
     {"--max-pending-bytes", "3000000"},
     0,
     UnfinishedFramesOverTheCap,
     nullptr},
    {"descriptor_limit", {}, 24, DescriptorLimit, nullptr},
    {"many_loggers", {"--max-open-files", "4"}, 0, ManyLoggers, BlockedLoggerCounted},
    {"streaming_client", {}, 0, StreamingClient, nullptr},
};

void PrintTo(const Hostile& row, std::ostream* os) { *os << row.name; }

class HostilePeer : public testing::TestWithParam<Hostile> {};

// After each attack an honest appender is still served and SIGTERM still
// ends the server.
TEST_P(HostilePeer, ServerKeepsServing) {
  const Hostile& row = GetParam();
  LogServerRun server;
  ASSERT_TRUE(server.Start(row.options, row.maxFiles, false));
  row.attack(server);
  auto honest = Appender(server.Tcp(), "yes");
  Log(*honest, "search.download.scribe", "after");
  EXPECT_TRUE(Arrived(server, "search.download.scribe.log", "after"));
  ASSERT_EQ(0, server.Stop());
  if (row.afterStop) row.afterStop(server);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

// A peer that never stops sending does not hold the server past the 5 s
// drain cap.
TEST(LogServerDrain, EndsWithinTheCapWhileAPeerStreams) {
  LogServerRun server;
  ASSERT_TRUE(server.Start({}, 0, false));
  ASSERT_EQ(0, mkdir(server.Path(std::string(kStreamLogger) + ".log").c_str(), 0700));
  auto before = Appender(server.Tcp(), "no");
  Log(*before, "search.download.scribe", "before the signal");
  Streamer streamer(server.port());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return streamer.sent() >= (2u << 20); }, kArriveMs));
  const Clock::time_point signalled = Clock::now();
  EXPECT_EQ(0, server.Stop(9000));
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(8));
  EXPECT_EQ("before the signal\n", server.File("search.download.scribe.log"));
}

TEST(LogServerListen, PortInUseNamesTheError) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(taken, 1));
  socklen_t len = sizeof addr;
  getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  testsupport::TempDir dir;
  testsupport::Child child;
  ASSERT_TRUE(child.Start({CRAWLER_BIN_DIR "/log_server", "--port",
                           std::to_string(ntohs(addr.sin_port)), "--out", dir.path()},
                          dir.path(), {}, dir.File("out"), dir.File("err")));
  EXPECT_EQ(1, child.Wait(kStartMs));
  EXPECT_NE(std::string::npos, testsupport::ReadFile(dir.File("err")).find(strerror(EADDRINUSE)))
      << testsupport::ReadFile(dir.File("err"));
  close(taken);
}

}  // namespace
}  // namespace logsrvtest
