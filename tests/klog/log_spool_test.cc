// The spool's files on their own: frames come back oldest first, whole and
// once; a reopened spool resumes where the last Sync left it; sent segments
// are deleted; the size cap holds; damaged bytes are skipped with a line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klog/LogSpool.h"
#include "process.h"

namespace {

using klog::LogSpool;

// A frame with a valid length field and `n` bytes of body, marked by `tag`.
std::string Frame(int tag, size_t n = 60) {
  std::string body(n, static_cast<char>('a' + tag % 26));
  body.replace(0, std::to_string(tag).size(), std::to_string(tag));
  std::string f(4, '\0');
  f[0] = static_cast<char>(n >> 24);
  f[1] = static_cast<char>(n >> 16);
  f[2] = static_cast<char>(n >> 8);
  f[3] = static_cast<char>(n);
  return f + body;
}

std::vector<std::string> Drain(LogSpool& spool, size_t most) {
  std::vector<std::string> got;
  std::vector<char> frame;
  while (got.size() < most && spool.Peek(frame)) {
    got.emplace_back(frame.begin(), frame.end());
    spool.Pop();
  }
  return got;
}

int Files(const std::string& dir, const std::string& prefix) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    n += std::string(e->d_name).compare(0, prefix.size(), prefix) == 0;
  }
  if (d) closedir(d);
  return n;
}

TEST(LogSpool, FramesComeBackInOrderAndAReopenedSpoolResumes) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  {
    LogSpool spool("SocketAppender", path, 1 << 20);
    ASSERT_TRUE(spool.Open());
    EXPECT_TRUE(spool.Empty());
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(i).data(), Frame(i).size()));
    }
    EXPECT_EQ(10 * Frame(0).size(), spool.Bytes());
    std::vector<std::string> got = Drain(spool, 4);
    ASSERT_EQ(4u, got.size());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Frame(i), got[i]);
    spool.Sync();
  }
  LogSpool again("SocketAppender", path, 1 << 20);
  ASSERT_TRUE(again.Open());
  ASSERT_EQ(LogSpool::kSpooled, again.Append(Frame(10).data(), Frame(10).size()));
  std::vector<std::string> rest = Drain(again, 100);
  ASSERT_EQ(7u, rest.size());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Frame(i + 4), rest[i]);
  EXPECT_TRUE(again.Empty());
  EXPECT_EQ(0u, again.Bytes());
  again.Sync();
  EXPECT_EQ(0, Files(path, "spool-"));
  EXPECT_EQ(0, Files(path, "spool.pos"));
}

// Big frames fill several segments; each goes once read, and the cap
// counts what is on disk.
TEST(LogSpool, SentSegmentsAreDeletedAndTheCapHolds) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  const std::string big = Frame(1, 2000000);
  LogSpool spool("SocketAppender", path, 12 * big.size());
  ASSERT_TRUE(spool.Open());
  int spooled = 0;
  while (spool.Append(big.data(), big.size()) == LogSpool::kSpooled) ++spooled;
  EXPECT_EQ(12, spooled);
  EXPECT_EQ(LogSpool::kFull, spool.Append(big.data(), big.size()));
  EXPECT_EQ(2, Files(path, "spool-"));
  EXPECT_EQ(9u, Drain(spool, 9).size());
  EXPECT_EQ(1, Files(path, "spool-"));
  EXPECT_EQ(LogSpool::kSpooled, spool.Append(big.data(), big.size()));
  EXPECT_EQ(4u, Drain(spool, 100).size());
  EXPECT_EQ(0, Files(path, "spool-"));
}

// A frame cut by a crash (or bytes that are no frame) ends its segment;
// the next segment is read as usual.
TEST(LogSpool, DamagedBytesEndTheirSegmentWithALine) {
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"cut frame", Frame(5).substr(0, 30)},
      {"two bytes", "ab"},
      {"length beyond a frame", std::string("\x7f\xff\xff\xff", 4) + "xxxx"},
      {"length too small", std::string("\0\0\0\1", 4) + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.File("spool");
    {
      LogSpool spool("SocketAppender", path, 1 << 20);
      ASSERT_TRUE(spool.Open());
      ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(1).data(), Frame(1).size()));
      ASSERT_EQ(LogSpool::kSpooled, spool.Append(c.tail.data(), c.tail.size()));
    }
    LogSpool spool("SocketAppender", path, 1 << 20);
    ASSERT_TRUE(spool.Open());
    ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(2).data(), Frame(2).size()));
    testing::internal::CaptureStderr();
    std::vector<std::string> got = Drain(spool, 100);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(Frame(1), got[0]);
    EXPECT_EQ(Frame(2), got[1]);
    EXPECT_NE(std::string::npos, err.find("damaged spool segment ")) << err;
  }
}

TEST(LogSpool, UnusableDirectoryIsRefused) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("file"), "x");
  for (const std::string& path : {dir.File("file"), dir.File("no/such/dir")}) {
    LogSpool spool("SocketAppender", path, 1 << 20);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spool.Open()) << path;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(path)) << err;
  }
}

}  // namespace
