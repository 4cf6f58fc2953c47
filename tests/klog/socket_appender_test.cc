// The log-server appender against real receivers on loopback: the frame
// bytes, the rotation over servers, reconnection delays, lost counts, send
// time-outs and slow or stalled receivers, local sockets, counter lines.
#include <dirent.h>
#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>

#include "frame_peer.h"
#include "klog/LogAppenders.h"
#include "klog/SocketAppender.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "process.h"
#include "record_bytes.h"

namespace {

using klogtest::FramePeer;
using klogtest::TestFrame;

const char kRecords[] = "search.download.scribe";

typedef std::vector<std::pair<std::string, std::string>> Props;

std::unique_ptr<klog::SocketAppender> MakeAppender(const Props& props) {
  klog::RegisterLogAppenders();
  log4cplus::helpers::Properties p;
  for (const auto& kv : props) p.setProperty(kv.first, kv.second);
  return std::unique_ptr<klog::SocketAppender>(new klog::SocketAppender(p));
}

void Log(klog::SocketAppender& a, const std::string& message, int line = 42) {
  a.doAppend(
      log4cplus::spi::InternalLoggingEvent(kRecords, 20000, message, "src/records/x.cpp", line));
}

std::string HostOf(const FramePeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whole frames of every connection of `peer`, in order; fails the test when
// a stream is out of step.
std::vector<TestFrame> FramesOf(FramePeer& peer) {
  std::vector<TestFrame> frames;
  for (const std::string& stream : peer.Streams()) {
    std::string rest;
    EXPECT_TRUE(klogtest::DecodeStream(stream, frames, rest));
  }
  return frames;
}

// The message a frame carries, inflated for version 30.
std::string MessageOf(const TestFrame& f) {
  std::string message = f.message;
  if (f.version == 30) {
    EXPECT_TRUE(klogtest::InflatePayload(f.message, message));
  }
  return message;
}

std::string Hostname() {
  char name[4097] = "";
  gethostname(name, 4096);
  return name;
}

std::string Random(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(SocketAppenderFrame, FieldsMatchTheTableForBothVersions) {
  struct Case {
    const char* compress;  // null: property absent
    int version;
  };
  const Case cases[] = {{nullptr, 20}, {"No", 20}, {"no", 20}, {"yes", 30}, {"", 30}};
  for (const Case& c : cases) {
    FramePeer peer;
    ASSERT_TRUE(peer.ListenTcp());
    Props props = {{"host", HostOf(peer)}, {"ServerName", "crawl-7@"}, {"TimeoutUSec", "2000000"}};
    if (c.compress != nullptr) props.emplace_back("Compress", c.compress);
    auto app = MakeAppender(props);
    std::string message =
        "\toutput\tscribe\tpage\t{\"url\":\"http://a.test/\"}" + std::string(300, 'x');
    time_t before = time(nullptr);
    log4cplus::spi::InternalLoggingEvent event(kRecords, 20000, message, "src/records/x.cpp", 42);
    app->doAppend(event);
    ASSERT_TRUE(peer.WaitForBytes(100, 5000));
    std::vector<TestFrame> frames = FramesOf(peer);
    ASSERT_EQ(1u, frames.size()) << (c.compress ? c.compress : "(absent)");
    const TestFrame& f = frames[0];
    EXPECT_EQ(c.version, f.version);
    EXPECT_EQ(1, f.charSize);
    EXPECT_EQ("crawl-7@" + Hostname(), f.server);
    EXPECT_EQ(kRecords, f.logger);
    EXPECT_EQ(20000u, f.level);
    EXPECT_EQ("", f.ndc);
    EXPECT_EQ(event.getThread(), f.thread);
    EXPECT_EQ(std::to_string(getpid()), f.pid);
    EXPECT_GE(f.seconds, static_cast<uint32_t>(before));
    EXPECT_LE(f.seconds, static_cast<uint32_t>(time(nullptr)));
    EXPECT_LT(f.micros, 1000000u);
    EXPECT_EQ("src/records/x.cpp", f.file);
    EXPECT_EQ(42u, f.line);
    std::string got = f.message;
    if (c.version == 30) {
      ASSERT_TRUE(klogtest::InflatePayload(f.message, got)) << f.message.size();
    }
    EXPECT_EQ(message, got);
    EXPECT_EQ(0, app->geterror());
  }
}

// No record is ever cut: one over the frame's room is compressed whatever
// "Compress" says; one that fits neither way is not sent, counted lost and
// kept whole beside the counter file (in the spool, with one), with one
// error line naming it.
TEST(SocketAppenderFrame, NoRecordIsCut) {
  struct Case {
    const char* compress;
    std::string message;
    int version;  // 0: not sent
    bool spool = false;
  };
  const size_t kOver = 3 << 20;
  const size_t kUnder = 2000000;  // fits plain, not once compressed
  const Case cases[] = {
      {"no", std::string(kOver, 'a'), 30}, {"yes", std::string(kOver, 'a'), 30},
      {"no", Random(kUnder), 20},          {"no", Random(kOver), 0},
      {"yes", Random(kOver), 0},           {"no", Random(kOver), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compress) + " " + std::to_string(c.message.size()));
    testsupport::TempDir dir;
    FramePeer peer;
    ASSERT_TRUE(peer.ListenTcp());
    Props props = {{"host", HostOf(peer)},
                   {"Compress", c.compress},
                   {"TimeoutUSec", "5000000"},
                   {"RecordPath", dir.File("missed_%Y%m%d.log")}};
    if (c.spool) props.emplace_back("SpoolDir", dir.File("spool"));
    auto app = MakeAppender(props);
    testing::internal::CaptureStderr();
    Log(*app, c.message);
    Log(*app, "next");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, Count(err, "Attempt to write beyond end of buffer")) << err;
    size_t want = c.version == 0 ? 1 : 2;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() == want; }, 10000));
    std::vector<TestFrame> frames = FramesOf(peer);
    EXPECT_EQ("next", MessageOf(frames.back()));
    EXPECT_EQ(c.version == 0 ? 1 : 0, app->getLostCount());
    if (c.version != 0) {
      EXPECT_EQ(c.version, frames[0].version);
      EXPECT_TRUE(MessageOf(frames[0]) == c.message);
      continue;
    }
    char day[16];
    time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y%m%d", localtime(&now));
    const std::string kept = c.spool ? dir.File("spool/overflow.frames")
                                     : dir.File(std::string("klog_overflow_") + day + ".frames");
    EXPECT_EQ(1, Count(err, "record too long for a frame, not sent: logger " +
                                std::string(kRecords) + ", " + std::to_string(c.message.size()) +
                                " bytes, kept whole in " + kept + "\n"))
        << err;
    std::vector<TestFrame> stored;
    std::string rest;
    ASSERT_TRUE(klogtest::DecodeStream(testsupport::ReadFile(kept), stored, rest));
    ASSERT_EQ(1u, stored.size());
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(kRecords, stored[0].logger);
    EXPECT_TRUE(MessageOf(stored[0]) == c.message);
  }
}

// The overflow file has a cap (OverflowMaxBytes, else SpoolMaxBytes): a
// record past it is not kept, said so; a FIFO in its place is refused at
// once, never waited on.
TEST(SocketAppenderFrame, OverflowFileIsBoundedAndOnlyARegularFile) {
  const size_t kOver = 3 << 20;
  struct Case {
    bool fifo;
    std::vector<std::pair<std::string, int>> lines;  // line ending, how many
  } cases[] = {
      {false, {{" bytes, kept whole in ", 1}, {" bytes, not kept: ", 1}}},
      {true, {{" bytes, could not be kept in ", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo ? "fifo" : "file");
    testsupport::TempDir dir;
    const std::string spool = dir.File("spool");
    ASSERT_EQ(0, mkdir(spool.c_str(), 0755));
    const std::string kept = spool + "/overflow.frames";
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(kept.c_str(), 0644));
    }
    auto app = MakeAppender({{"host", "unix://" + dir.File("none.sock")},
                             {"SpoolDir", spool},
                             {"OverflowMaxBytes", std::to_string(kOver + kOver / 2)}});
    testing::internal::CaptureStderr();
    Log(*app, Random(kOver));
    Log(*app, Random(kOver));
    const std::string err = testing::internal::GetCapturedStderr();
    for (const auto& line : c.lines) {
      EXPECT_EQ(line.second, Count(err, std::to_string(kOver) + line.first + kept)) << err;
    }
    EXPECT_EQ(2, app->getLostCount());
    if (!c.fifo) {
      struct stat st;
      ASSERT_EQ(0, stat(kept.c_str(), &st));
      EXPECT_LE(static_cast<size_t>(st.st_size), kOver + kOver / 2);
    }
  }
}

TEST(SocketAppenderServers, TwoServersAlternate) {
  FramePeer a, b;
  ASSERT_TRUE(a.ListenTcp());
  ASSERT_TRUE(b.ListenTcp());
  auto app = MakeAppender({{"host", HostOf(a) + " ,, " + HostOf(b)}});
  for (int i = 0; i < 10; ++i) Log(*app, "record " + std::to_string(i));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return FramesOf(a).size() == 5 && FramesOf(b).size() == 5; }, 5000));
  std::vector<TestFrame> fa = FramesOf(a), fb = FramesOf(b);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ("record " + std::to_string(2 * i), fa[i].message);
    EXPECT_EQ("record " + std::to_string(2 * i + 1), fb[i].message);
  }
  EXPECT_EQ(0, app->getLostCount());
  EXPECT_EQ("SocketAppender-127.0.0.1", app->getInfo());
}

TEST(SocketAppenderServers, RefusedServerIsSkippedForTheDelay) {
  FramePeer live;
  ASSERT_TRUE(live.ListenTcp());
  klogtest::RefusingPort refused;
  std::string down = "127.0.0.1:" + std::to_string(refused.port());
  auto app = MakeAppender({{"host", HostOf(live) + "," + down}, {"ReconnectionDelay", "1"}});
  const std::string cannot = "klog: ERROR [" + std::to_string(getpid()) +
                             "] SocketAppender::append()- Cannot connect to server " + down;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; ++i) Log(*app, "r" + std::to_string(i));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, Count(err, cannot)) << err;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(live).size() == 6; }, 5000));
  EXPECT_EQ(0, app->getLostCount());

  usleep(1100 * 1000);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) Log(*app, "s" + std::to_string(i));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, Count(err, cannot)) << err;
  EXPECT_EQ(0, app->getLostCount());
}

TEST(SocketAppenderServers, EveryServerDownCountsEachRecordLost) {
  klogtest::RefusingPort r1, r2;
  std::string h1 = "127.0.0.1:" + std::to_string(r1.port());
  std::string h2 = "127.0.0.1:" + std::to_string(r2.port());
  auto app = MakeAppender({{"host", h1 + "," + h2}, {"ReconnectionDelay", "1"}});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) Log(*app, "r");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(5, app->getLostCount());
  EXPECT_EQ(1, Count(err, "Cannot connect to server " + h1 + "\n")) << err;
  EXPECT_EQ(1, Count(err, "Cannot connect to server " + h2 + "\n")) << err;

  usleep(1100 * 1000);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) Log(*app, "r");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(8, app->getLostCount());
  EXPECT_EQ(2, Count(err, "Cannot connect to server ")) << err;
}

// A receiver that stops reading makes sends time out; the connection is
// closed and the server left alone for the delay like any failed one, so a
// hung server never holds a second connection.
TEST(SocketAppenderServers, SendTimeOutLeavesTheServerAloneForTheDelay) {
  FramePeer peer;
  ASSERT_TRUE(peer.ListenTcp());
  peer.SetReading(false);
  auto app = MakeAppender({{"host", HostOf(peer)},
                           {"ReconnectionDelay", "60"},
                           {"TimeoutUSec", "20000"},
                           {"BufferSize", "64"}});
  testing::internal::CaptureStderr();
  int sent = 0;
  while (app->geterror() != 11 && sent < 200) Log(*app, std::string(256 * 1024, 'q')), ++sent;
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(11, app->geterror()) << err;
  EXPECT_EQ(1, Count(err, "] SocketAppender::append()- timeout")) << err;
  // Nothing the unread connection took counts as sent.
  EXPECT_EQ(sent, app->getLostCount());

  peer.SetReading(true);
  testing::internal::CaptureStderr();
  Log(*app, "after");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sent + 1, app->getLostCount());
  EXPECT_EQ(1u, peer.Accepted());
  EXPECT_EQ(0, Count(err, "Cannot connect")) << err;
}

// A receiver that reads slowly never gets a frame out of step: each frame
// arrives whole or, when time ran out, its connection ends there.
TEST(SocketAppenderServers, SlowReaderSeesWholeFramesOnly) {
  FramePeer peer;
  ASSERT_TRUE(peer.ListenTcp());
  peer.SetSlowRead(16 * 1024, 5);
  auto app = MakeAppender({{"host", HostOf(peer)},
                           {"ReconnectionDelay", "0"},
                           {"TimeoutUSec", "30000"},
                           {"BufferSize", "64"}});
  testing::internal::CaptureStderr();
  const int kRecordsSent = 30;
  for (int i = 0; i < kRecordsSent; ++i) {
    Log(*app, std::to_string(i) + ":" + std::string(300 * 1024, 'z'));
  }
  testing::internal::GetCapturedStderr();
  // Frames of a connection that timed out count lost even when the reader
  // got to them later: the appender cannot know.
  int lost = app->getLostCount();
  ASSERT_GT(lost, 0);
  peer.SetSlowRead(0, 0);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return FramesOf(peer).size() >= static_cast<size_t>(kRecordsSent - lost); }, 10000));
  EXPECT_LE(FramesOf(peer).size(), static_cast<size_t>(kRecordsSent));
  for (const std::string& stream : peer.Streams()) {
    std::vector<TestFrame> frames;
    std::string rest;
    ASSERT_TRUE(klogtest::DecodeStream(stream, frames, rest));
    for (const TestFrame& f : frames)
      EXPECT_EQ(300u * 1024 + f.message.find(':') + 1, f.message.size());
  }
}

// Over TCP and over a local socket alike: a local server that stops
// reading must not hold the logging threads either.
TEST(SocketAppenderServers, StalledReceiverHoldsEachRecordOnlyForTheTimeOut) {
  for (bool local : {false, true}) {
    testsupport::TempDir dir;
    FramePeer peer;
    ASSERT_TRUE(local ? peer.ListenUnix(dir.File("s.sock")) : peer.ListenTcp());
    peer.SetReading(false);
    std::string host = local ? "unix://" + dir.File("s.sock") : HostOf(peer);
    auto app = MakeAppender({{"host", host}, {"TimeoutUSec", "20000"}});
    testing::internal::CaptureStderr();
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 40; ++i) {
      auto start = std::chrono::steady_clock::now();
      Log(*app, std::string(256 * 1024, 'w'));
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(app->getLostCount(), 0) << host;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 500) << host;
  }
}

// A server that stopped accepting, its queue full, answers no connection
// attempt: the attempt gives up after a bounded wait, not the system's
// minutes of retries.
TEST(SocketAppenderServers, ConnectingToAFullQueueIsBounded) {
  klogtest::RefusingPort port;
  ASSERT_TRUE(port.Listen(1));
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(klogtest::ConnectNoWait(port.port()));
  auto app = MakeAppender(
      {{"host", "127.0.0.1:" + std::to_string(port.port())}, {"TimeoutUSec", "20000"}});
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  Log(*app, "r");
  auto took = std::chrono::steady_clock::now() - start;
  std::string err = testing::internal::GetCapturedStderr();
  for (int fd : queued) close(fd);
  EXPECT_EQ(1, app->getLostCount());
  EXPECT_EQ(1, Count(err, "Cannot connect to server")) << err;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST(SocketAppenderServers, ClosedByServerReconnectsWithoutLosingTheNextRecord) {
  FramePeer peer;
  ASSERT_TRUE(peer.ListenTcp());
  auto app = MakeAppender({{"host", HostOf(peer)}});
  Log(*app, "one");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() == 1; }, 5000));
  peer.CloseConnections();
  usleep(50 * 1000);
  Log(*app, "two");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() == 2; }, 5000));
  EXPECT_EQ("two", FramesOf(peer)[1].message);
  EXPECT_EQ(0, app->getLostCount());
}

// A server that accepts and closes at once is a failure, not a success:
// each record sent to it is counted lost with the "logsrv closed" line, and
// the server is left alone for the delay (one connection per delay).
TEST(SocketAppenderServers, AcceptAndCloseIsAFailure) {
  struct Case {
    bool withGoodServer;
    int lost;      // of six records
    int received;  // by the good server
  };
  const Case cases[] = {{false, 6, 0}, {true, 1, 5}};
  for (const Case& c : cases) {
    FramePeer closing, good;
    ASSERT_TRUE(closing.ListenTcp());
    ASSERT_TRUE(good.ListenTcp());
    closing.SetCloseOnAccept(true);
    std::string host = c.withGoodServer ? HostOf(good) + "," + HostOf(closing) : HostOf(closing);
    auto app =
        MakeAppender({{"host", host}, {"ReconnectionDelay", "60"}, {"TimeoutUSec", "100000"}});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i) Log(*app, "r" + std::to_string(i));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.lost, app->getLostCount()) << err;
    EXPECT_EQ(1, Count(err, "] SocketAppender::append()- logsrv closed - " + HostOf(closing)))
        << err;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return closing.Accepted() == 1; }, 5000));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return FramesOf(good).size() == static_cast<size_t>(c.received); }, 5000));
  }
}

TEST(SocketAppenderLocal, UnixEntryDeliversAndOverlongPathFails) {
  testsupport::TempDir dir;
  FramePeer peer;
  ASSERT_TRUE(peer.ListenUnix(dir.File("log.sock")));
  auto app = MakeAppender({{"host", "unix://" + dir.File("log.sock")}, {"Compress", "yes"}});
  Log(*app, "local record");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() == 1; }, 5000));
  std::string got;
  ASSERT_TRUE(klogtest::InflatePayload(FramesOf(peer)[0].message, got));
  EXPECT_EQ("local record", got);
  EXPECT_EQ("SocketAppender-unix://" + dir.File("log.sock"), app->getInfo());

  std::string longPath = "/tmp/" + std::string(104, 'p');  // 109 bytes
  auto far = MakeAppender({{"host", "unix://" + longPath}});
  testing::internal::CaptureStderr();
  Log(*far, "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, far->getLostCount());
  EXPECT_EQ(1, Count(err, "Cannot connect to server unix://" + longPath + ":0")) << err;
}

TEST(SocketAppenderRecord, CounterLinesFirstRecordThenOncePerPeriod) {
  testsupport::TempDir dir;
  klogtest::RefusingPort refused;
  FramePeer live;
  ASSERT_TRUE(live.ListenTcp());
  auto app = MakeAppender({{"host", HostOf(live) + ",127.0.0.1:" + std::to_string(refused.port())},
                           {"ReconnectionDelay", "60"},
                           {"RecordInterval", "1"},
                           {"QuietFinishSec", "1"},
                           {"RecordPath", dir.File("missed_%Y%m%d.log")}});
  app->setName("counter-lines");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) Log(*app, "r");
  EXPECT_TRUE(testsupport::WaitUntil(
      [] { return KPub::AppenderMetrics("counter-lines").sent.load() == 4; }, 10000));
  usleep(1100 * 1000);
  Log(*app, "r");
  testing::internal::GetCapturedStderr();

  char day[16];
  time_t now = time(nullptr);
  strftime(day, sizeof day, "%Y%m%d", localtime(&now));
  std::string path = dir.File(std::string("missed_") + day + ".log");
  std::vector<std::string> lines = testsupport::Lines(testsupport::ReadFile(path));
  ASSERT_EQ(2u, lines.size()) << testsupport::ReadFile(path);
  std::string pid = "] [PID:" + std::to_string(getpid()) + "] ";
  EXPECT_NE(std::string::npos, lines[0].find(pid + "Missed logs: 0 | Success logs: 0"));
  // r0 to live, r1's turn falls on the refused server and moves on to live
  // (nothing lost), r2 and r3 likewise; the connection, quiet for a second,
  // was closed in good order, which confirms them.
  EXPECT_NE(std::string::npos, lines[1].find(pid + "Missed logs: 0 | Success logs: 4"));
  EXPECT_EQ('[', lines[0][0]);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(022u, st.st_mode & 022u);

  app->close();
  lines = testsupport::Lines(testsupport::ReadFile(path));
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[2].find("Missed logs: 0 | Success logs: 1"));
}

TEST(SocketAppenderRecord, CloseWithoutRecordsWritesNothing) {
  testsupport::TempDir dir;
  auto app = MakeAppender(
      {{"host", "127.0.0.1:1"}, {"RecordInterval", "1"}, {"RecordPath", dir.File("m.log")}});
  app->close();
  EXPECT_NE(0, access(dir.File("m.log").c_str(), F_OK));
}

TEST(SocketAppenderRecord, NoRecordFileByDefault) {
  testsupport::TempDir dir;
  auto app = MakeAppender({{"host", "127.0.0.1:1"}, {"RecordPath", dir.File("m.log")}});
  testing::internal::CaptureStderr();
  Log(*app, "r");
  app->close();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(0, access(dir.File("m.log").c_str(), F_OK));
}

// Messages of every frame `peer` received, in order.
std::vector<std::string> MessagesOf(FramePeer& peer) {
  std::vector<std::string> messages;
  for (const TestFrame& f : FramesOf(peer)) messages.push_back(MessageOf(f));
  return messages;
}

std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

int SegmentFiles(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    n += std::string(e->d_name).compare(0, 6, "spool-") == 0;
  }
  if (d) closedir(d);
  return n;
}

// Sums of "Spooled logs: %d | Replayed logs: %d" over the counter lines.
void SpoolSums(const std::string& text, int& spooled, int& replayed) {
  spooled = replayed = 0;
  for (const std::string& line : testsupport::Lines(text)) {
    size_t at = line.find("Spooled logs: ");
    if (at == std::string::npos) continue;
    spooled += atoi(line.c_str() + at + 14);
    replayed += atoi(line.c_str() + line.find("Replayed logs: ") + 15);
  }
}

// The only server is away: records are spooled, not lost; records logged
// once it is back queue behind the spooled ones; every record arrives once,
// in order, and the spool is left empty. The counter file adds it up.
TEST(SocketAppenderSpool, ServerAwayThenBackEveryRecordOnceInOrder) {
  testsupport::TempDir dir;
  const std::string sock = dir.File("log.sock");
  const std::string spool = dir.File("spool");
  auto app = MakeAppender({{"host", "unix://" + sock},
                           {"ReconnectionDelay", "1"},
                           {"SpoolDir", spool},
                           {"RecordInterval", "1"},
                           {"RecordPath", dir.File("missed.log")}});
  testing::internal::CaptureStderr();
  for (const std::string& m : Numbered("r", 0, 20)) Log(*app, m);
  EXPECT_EQ(0, app->getLostCount());
  EXPECT_EQ(1, SegmentFiles(spool));
  FramePeer peer;
  ASSERT_TRUE(peer.ListenUnix(sock));
  for (const std::string& m : Numbered("r", 20, 30)) Log(*app, m);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() >= 30; }, 10000));
  usleep(200 * 1000);
  app->close();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Numbered("r", 0, 30), MessagesOf(peer)) << err;
  EXPECT_EQ(0, SegmentFiles(spool));
  const std::string counters = testsupport::ReadFile(dir.File("missed.log"));
  int spooled = 0, replayed = 0;
  SpoolSums(counters, spooled, replayed);
  EXPECT_EQ(30, spooled) << counters;
  EXPECT_EQ(30, replayed) << counters;
  EXPECT_EQ(0, Count(counters, "Missed logs: 1")) << counters;
}

// A server back just before the end, while the sender still waits out its
// reconnection delay: the end of the process sends the spool to it, and
// says what stays when no server takes it.
TEST(SocketAppenderSpool, EndOfProcessSendsTheSpoolToAServerBack) {
  struct Case {
    bool serverBack;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverBack ? "server back" : "server away");
    testsupport::TempDir dir;
    const std::string sock = dir.File("log.sock");
    const std::string spool = dir.File("spool");
    auto app = MakeAppender(
        {{"host", "unix://" + sock}, {"ReconnectionDelay", "600"}, {"SpoolDir", spool}});
    testing::internal::CaptureStderr();
    for (const std::string& m : Numbered("r", 0, 20)) Log(*app, m);
    FramePeer peer;
    if (c.serverBack) {
      ASSERT_TRUE(peer.ListenUnix(sock));
    }
    app->close();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.serverBack) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() >= 20; }, 10000));
      EXPECT_EQ(Numbered("r", 0, 20), MessagesOf(peer)) << err;
      EXPECT_EQ(0, SegmentFiles(spool));
      EXPECT_EQ(0, Count(err, "stay in the spool")) << err;
    } else {
      EXPECT_EQ(1, SegmentFiles(spool));
      EXPECT_EQ(1, Count(err, "bytes of records stay in the spool " + spool + " at exit")) << err;
    }
  }
}

// What one run spooled, the next replays from its start, records of its own
// queueing behind.
TEST(SocketAppenderSpool, SpoolLeftByAPreviousRunIsReplayedAtStart) {
  testsupport::TempDir dir;
  const std::string sock = dir.File("log.sock");
  const std::string spool = dir.File("spool");
  const Props props = {{"host", "unix://" + sock}, {"SpoolDir", spool}};
  testing::internal::CaptureStderr();
  {
    auto first = MakeAppender(props);
    for (const std::string& m : Numbered("a", 0, 5)) Log(*first, m);
    EXPECT_EQ(0, first->getLostCount());
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, SegmentFiles(spool));
  FramePeer peer;
  ASSERT_TRUE(peer.ListenUnix(sock));
  auto second = MakeAppender(props);
  Log(*second, "b0");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() >= 6; }, 10000));
  std::vector<std::string> want = Numbered("a", 0, 5);
  want.push_back("b0");
  EXPECT_EQ(want, MessagesOf(peer));
}

// A spool at its size cap: further records are missed, said once.
TEST(SocketAppenderSpool, FullSpoolCountsMissedAndSaysSoOnce) {
  testsupport::TempDir dir;
  const std::string spool = dir.File("spool");
  auto app = MakeAppender({{"host", "unix://" + dir.File("none.sock")},
                           {"SpoolDir", spool},
                           {"SpoolMaxBytes", "1000"}});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) Log(*app, std::string(150, 'f'));
  std::string err = testing::internal::GetCapturedStderr();
  const int frame =
      4 + 2 + 5 * 4 + 7 * 4 +
      static_cast<int>(Hostname().size() + strlen(kRecords) + std::to_string(getpid()).size() +
                       strlen("src/records/x.cpp")) +
      150;
  const int thread = static_cast<int>(
      log4cplus::spi::InternalLoggingEvent(kRecords, 20000, "", "x", 1).getThread().size());
  const int fit = 1000 / (frame + thread);
  EXPECT_EQ(20 - fit, app->getLostCount());
  EXPECT_EQ(1, Count(err, "] SocketAppender::append()- spool " + spool +
                              " full or not writable: 1 records missed since the last report"))
      << err;
}

// One of two servers accepts and closes: with a spool every record still
// arrives, in order, at the other.
TEST(SocketAppenderSpool, AcceptAndCloseServerLosesNothing) {
  testsupport::TempDir dir;
  FramePeer closing, good;
  ASSERT_TRUE(closing.ListenTcp());
  ASSERT_TRUE(good.ListenTcp());
  closing.SetCloseOnAccept(true);
  auto app = MakeAppender({{"host", HostOf(good) + "," + HostOf(closing)},
                           {"ReconnectionDelay", "60"},
                           {"TimeoutUSec", "100000"},
                           {"SpoolDir", dir.File("spool")}});
  testing::internal::CaptureStderr();
  for (const std::string& m : Numbered("r", 0, 10)) Log(*app, m);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(good).size() >= 10; }, 10000));
  app->close();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Numbered("r", 0, 10), MessagesOf(good));
  EXPECT_EQ(0, app->getLostCount());
}

// Prefixes (before ':') of every message `peer` received.
std::set<std::string> PrefixesOf(FramePeer& peer) {
  std::set<std::string> got;
  for (const std::string& m : MessagesOf(peer)) got.insert(m.substr(0, m.find(':')));
  return got;
}

// A server that accepts and never reads, then dies with every byte unread:
// nothing it took counts as sent. With a spool every record reaches the
// server started in its place; without, every record is counted lost. The
// hung server never holds a second connection.
TEST(SocketAppenderDelivery, ServerThatNeverReadsThenDies) {
  for (bool withSpool : {true, false}) {
    SCOPED_TRACE(withSpool ? "spool" : "no spool");
    testsupport::TempDir dir;
    FramePeer peer;
    ASSERT_TRUE(peer.ListenTcp());
    peer.SetReading(false);
    Props props = {{"host", HostOf(peer)},
                   {"ReconnectionDelay", "2"},
                   {"TimeoutUSec", "20000"},
                   {"BufferSize", "64"}};
    if (withSpool) props.push_back({"SpoolDir", dir.File("spool")});
    auto app = MakeAppender(props);
    const std::string name = withSpool ? "hung-spool" : "hung-plain";
    app->setName(name);
    KPub::AppenderCounters& counters = KPub::AppenderMetrics(name);
    testing::internal::CaptureStderr();
    const int kCount = 60;
    for (int i = 0; i < kCount; ++i) {
      Log(*app, "h" + std::to_string(i) + ":" + std::string(32 * 1024, 'h'));
    }
    EXPECT_EQ(1u, peer.Accepted());
    EXPECT_EQ(0u, counters.sent.load());
    peer.CloseConnections();
    peer.SetReading(true);
    if (withSpool) {
      std::set<std::string> want;
      for (const std::string& m : Numbered("h", 0, kCount)) want.insert(m);
      EXPECT_TRUE(testsupport::WaitUntil([&] { return PrefixesOf(peer) == want; }, 20000));
    }
    app->close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, counters.sent.load()) << err;
    EXPECT_EQ(withSpool ? 0u : static_cast<uint64_t>(kCount), counters.lost.load()) << err;
    EXPECT_EQ(withSpool ? static_cast<uint64_t>(kCount) : 0u, counters.spooled.load()) << err;
    EXPECT_EQ(withSpool ? static_cast<uint64_t>(kCount) : 0u, counters.replayed.load()) << err;
    if (!withSpool) {
      EXPECT_TRUE(FramesOf(peer).empty());
    }
  }
}

// Records on a connection that falls quiet are confirmed by closing it in
// good order and counted sent then; a server alive but not reading cannot
// confirm, and its records go back to the spool.
TEST(SocketAppenderDelivery, QuietConnectionsAreFinished) {
  struct Case {
    bool reading;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading ? "reading" : "not reading");
    testsupport::TempDir dir;
    FramePeer peer;
    ASSERT_TRUE(peer.ListenTcp());
    peer.SetReading(c.reading);
    const std::string name = c.reading ? "quiet-reading" : "quiet-hung";
    auto app = MakeAppender({{"host", HostOf(peer)},
                             {"ReconnectionDelay", "60"},
                             {"QuietFinishSec", "1"},
                             {"SpoolDir", dir.File("spool")}});
    app->setName(name);
    KPub::AppenderCounters& counters = KPub::AppenderMetrics(name);
    testing::internal::CaptureStderr();
    for (const std::string& m : Numbered("q", 0, 5)) Log(*app, m);
    EXPECT_EQ(0u, counters.sent.load());
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return counters.sent.load() + counters.spooled.load() == 5; }, 10000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.reading ? 5u : 0u, counters.sent.load()) << err;
    EXPECT_EQ(c.reading ? 0 : 1,
              Count(err,
                    "] SocketAppender::append()- logsrv did not confirm "
                    "reading - 127.0.0.1:" +
                        std::to_string(peer.port()) + ": 5 records not delivered"))
        << err;
    EXPECT_EQ(c.reading ? 0 : 1, SegmentFiles(dir.File("spool")));
    // Once it reads again, the end of the process delivers them.
    peer.SetReading(true);
    testing::internal::CaptureStderr();
    app->close();
    testing::internal::GetCapturedStderr();
    const std::set<std::string> want = {"q0", "q1", "q2", "q3", "q4"};
    EXPECT_TRUE(testsupport::WaitUntil([&] { return PrefixesOf(peer) == want; }, 5000));
    EXPECT_EQ(0, SegmentFiles(dir.File("spool")));
  }
}

TEST(SocketAppenderConfig, ConfigurationFileNamesTheType) {
  FramePeer peer;
  ASSERT_TRUE(peer.ListenTcp());
  klog::RegisterLogAppenders();
  KPub::kLogConfig(KPub::ConfigList{
      {"klog.appender.S", "SocketAppender"},
      {"klog.appender.S.host", HostOf(peer)},
      {"klog.appender.S.Compress", "yes"},
      {"klog.logger.search.download.scribe", "INFO, S"},
      {"klog.additivity.search.download.scribe", "false"},
      {"klog.rootLogger", "OFF"},
  });
  KLOG_STREAM(kRecords, KPub::INFO) << "through the facade";
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FramesOf(peer).size() == 1; }, 5000));
  std::string got;
  ASSERT_TRUE(klogtest::InflatePayload(FramesOf(peer)[0].message, got));
  EXPECT_EQ("through the facade", got);
  KPub::kLogConfig(
      KPub::ConfigList{{"klog.appender.N", "NullAppender"}, {"klog.rootLogger", "OFF, N"}});
}

}  // namespace
