// The spool's files on their own: frames come back oldest first, whole and
// once; a reopened spool resumes where the last Sync left it; sent segments
// are deleted; the size cap holds; damage loses only what it touched, with
// a line; strangers in the directory are left alone; what is closed is
// synced.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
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
    EXPECT_EQ(10 * (12 + Frame(0).size()), spool.Bytes()) << "each frame with its record header";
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
  EXPECT_EQ(0, Files(path, "spool.position"));
}

// Big frames fill several segments; each goes once read, and the cap
// counts what is on disk.
TEST(LogSpool, SentSegmentsAreDeletedAndTheCapHolds) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  const std::string big = Frame(1, 2000000);
  LogSpool spool("SocketAppender", path, 12 * (12 + big.size()));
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

std::vector<std::string> Segments(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, 6, "spool-") == 0) names.push_back(dir + "/" + name);
  }
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string SeqOf(const std::string& segment) {
  const size_t dash = segment.rfind("spool-") + 6;
  return std::to_string(std::stoull(segment.substr(dash, 16)));
}

void Overwrite(const std::string& path, size_t offset, const std::string& bytes) {
  std::string text = testsupport::ReadFile(path);
  text.replace(offset, bytes.size(), bytes);
  testsupport::WriteFile(path, text);
}

constexpr size_t kRecord = 12 + 64;  // header and Frame(i)

// Two runs' segments of ten frames each, then one damage: each loses at
// most the frames it touched, and says so; a position that does not fit
// the segments replays them all (repeats, never loss).
TEST(LogSpool, DamageLosesOnlyTheDamagedFrames) {
  struct Case {
    const char* name;
    std::function<void(const std::vector<std::string>&, const std::string&)> damage;
    std::vector<int> lost;
    const char* line;  // expected in the error output, "" for none
    uint64_t skipped;  // bytes taken as damaged
  };
  const auto position = [](const std::string& text) {
    return [text](const std::vector<std::string>& segs, const std::string& dir) {
      std::string line = text;
      const size_t at = line.find("A");
      if (at != std::string::npos) line.replace(at, 1, SeqOf(segs[0]));
      const size_t later = line.find("B");
      if (later != std::string::npos)
        line.replace(later, 1, std::to_string(std::stoull(SeqOf(segs[1])) + 5));
      testsupport::WriteFile(dir + "/spool.position", line);
    };
  };
  const Case cases[] = {
      {"position at a record",
       position("A " + std::to_string(4 * kRecord) + "\n"),
       {0, 1, 2, 3},
       "",
       0},
      {"position names a later segment", position("B 0\n"), {}, "does not fit", 0},
      {"position past the end", position("A 999999\n"), {}, "does not fit", 0},
      {"negative position", position("A -7\n"), {}, "does not fit", 0},
      {"position inside a record", position("A 7\n"), {}, "does not fit", 0},
      {"position of an earlier run", position("1 0\n"), {}, "does not fit", 0},
      {"length field 0xffffffff",
       [](const std::vector<std::string>& segs, const std::string&) {
         Overwrite(segs[0], 3 * kRecord + 4, std::string("\xff\xff\xff\xff", 4));
       },
       {3},
       "damaged spool segment",
       kRecord},
      {"zeroed bytes in a frame",
       [](const std::vector<std::string>& segs, const std::string&) {
         Overwrite(segs[0], 5 * kRecord + 30, std::string(8, '\0'));
       },
       {5},
       "damaged spool segment",
       kRecord},
      {"cut tail",
       [](const std::vector<std::string>& segs, const std::string&) {
         ASSERT_EQ(0, truncate(segs[0].c_str(), 9 * kRecord + 20));
       },
       {9},
       "damaged spool segment",
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.File("spool");
    for (int run = 0; run < 2; ++run) {
      LogSpool spool("SocketAppender", path, 1 << 20);
      ASSERT_TRUE(spool.Open());
      for (int i = run * 10; i < run * 10 + 10; ++i) {
        ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(i).data(), Frame(i).size()));
      }
    }
    const std::vector<std::string> segs = Segments(path);
    ASSERT_EQ(2u, segs.size());
    c.damage(segs, path);
    testing::internal::CaptureStderr();
    LogSpool spool("SocketAppender", path, 1 << 20);
    ASSERT_TRUE(spool.Open());
    const std::vector<std::string> got = Drain(spool, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> want;
    for (int i = 0; i < 20; ++i) {
      if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) want.push_back(Frame(i));
    }
    EXPECT_EQ(want, got);
    EXPECT_EQ(c.skipped, spool.TakeDamagedBytes());
    if (*c.line != '\0') {
      EXPECT_NE(std::string::npos, err.find(c.line)) << err;
    } else {
      EXPECT_EQ("", err);
    }
  }
}

// Out of descriptors, the oldest segment stays for a later try.
TEST(LogSpool, SegmentThatCannotBeOpenedStays) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  {
    LogSpool spool("SocketAppender", path, 1 << 20);
    ASSERT_TRUE(spool.Open());
    ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(1).data(), Frame(1).size()));
  }
  LogSpool spool("SocketAppender", path, 1 << 20);
  ASSERT_TRUE(spool.Open());
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  for (int fd = dup(0); fd >= 0; fd = dup(0)) held.push_back(fd);
  std::vector<char> frame;
  const bool peeked = spool.Peek(frame);
  for (int fd : held) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_FALSE(peeked);
  EXPECT_EQ(1u, Segments(path).size());
  EXPECT_EQ(std::vector<std::string>{Frame(1)}, Drain(spool, 10));
}

// Names that are not the spool's own are left alone and named once; a
// FIFO where a file should be is never waited on.
TEST(LogSpool, StrangersInTheDirectoryAreLeftAlone) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  testsupport::WriteFile(path + "/spool-0000000000000001.frames", Frame(9));
  testsupport::WriteFile(path + "/spool-1.wal", Frame(9));
  testsupport::WriteFile(path + "/notes.txt", "x");
  ASSERT_EQ(0, mkdir((path + "/spool-0000000000000002.wal").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((path + "/spool.position").c_str(), 0644));
  testing::internal::CaptureStderr();
  LogSpool spool("SocketAppender", path, 1 << 20);
  ASSERT_TRUE(spool.Open());
  ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(1).data(), Frame(1).size()));
  const std::vector<std::string> got = Drain(spool, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<std::string>{Frame(1)}, got);
  EXPECT_EQ(1, Count(err, "spool-0000000000000001.frames is of an older spool format")) << err;
  EXPECT_EQ(1, Count(err, "spool-1.wal is not one of the spool's files")) << err;
  EXPECT_EQ(1, Count(err, "notes.txt is not one of the spool's files")) << err;
  EXPECT_EQ(1, Count(err, "spool-0000000000000002.wal is not a regular file")) << err;
  struct stat st;
  EXPECT_EQ(0, stat((path + "/spool-1.wal").c_str(), &st)) << "left alone";
}

// Segment numbers grow across runs, so a new run never writes a name an
// old position could point into; a full segment is made durable before it
// is closed, as is the position file before its rename.
int g_syncs = 0;
int CountingSync(int fd) {
  ++g_syncs;
  return fdatasync(fd);
}

TEST(LogSpool, NamesGrowAcrossRunsAndWhatIsClosedIsSynced) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  LogSpool::SetDataSyncForTesting(&CountingSync);
  const std::string big = Frame(1, 2000000);
  {
    LogSpool spool("SocketAppender", path, 1 << 30);
    ASSERT_TRUE(spool.Open());
    // Nine 2 MB frames fill the first 16 MiB segment; the tenth starts the next.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(LogSpool::kSpooled, spool.Append(big.data(), big.size()));
    g_syncs = 0;
    ASSERT_EQ(LogSpool::kSpooled, spool.Append(big.data(), big.size()));
    EXPECT_EQ(1, g_syncs) << "the full segment synced before it was closed";
    EXPECT_EQ(2u, Segments(path).size());
    std::vector<char> frame;
    ASSERT_TRUE(spool.Peek(frame));
    spool.Pop();
    g_syncs = 0;
    spool.Sync();
    EXPECT_EQ(2, g_syncs) << "the newest segment and the position file";
  }
  LogSpool::SetDataSyncForTesting(&fdatasync);
  const std::vector<std::string> first = Segments(path);
  {
    LogSpool spool("SocketAppender", path, 1 << 30);
    ASSERT_TRUE(spool.Open());
    ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(2).data(), Frame(2).size()));
  }
  const std::vector<std::string> both = Segments(path);
  ASSERT_EQ(first.size() + 1, both.size());
  EXPECT_GT(std::stoull(SeqOf(both.back())), std::stoull(SeqOf(first.back())));
}

// Frames given back go before everything the spool holds, in their order,
// durable at once: a spool opened from the disk then (as after a crash)
// sends them first, and reads the segment they went before from its start
// (repeats, never loss). Past the cap none is kept; into an empty spool
// they are simply appended.
TEST(LogSpool, FramesGivenBackGoFirst) {
  testsupport::TempDir dir;
  const std::string path = dir.File("spool");
  LogSpool::SetDataSyncForTesting(&CountingSync);
  LogSpool spool("SocketAppender", path, 1 << 20);
  ASSERT_TRUE(spool.Open());
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(LogSpool::kSpooled, spool.Append(Frame(i).data(), Frame(i).size()));
  }
  EXPECT_EQ((std::vector<std::string>{Frame(0), Frame(1)}), Drain(spool, 2));
  g_syncs = 0;
  EXPECT_EQ(2u, spool.Prepend({Frame(100), Frame(101)}));
  EXPECT_EQ(2, g_syncs) << "the new segment and the position file";
  LogSpool::SetDataSyncForTesting(&fdatasync);
  {
    std::filesystem::copy(path, dir.File("crashed"));
    LogSpool crashed("SocketAppender", dir.File("crashed"), 1 << 20);
    ASSERT_TRUE(crashed.Open());
    EXPECT_EQ((std::vector<std::string>{Frame(100), Frame(101), Frame(0), Frame(1), Frame(2)}),
              Drain(crashed, 5));
  }
  EXPECT_EQ((std::vector<std::string>{Frame(100), Frame(101), Frame(2), Frame(3)}),
            Drain(spool, 4));

  LogSpool small("SocketAppender", dir.File("small"), 3 * (12 + Frame(0).size()));
  ASSERT_TRUE(small.Open());
  EXPECT_EQ(2u, small.Prepend({Frame(7), Frame(8)}));
  EXPECT_EQ(0u, small.Prepend({Frame(5), Frame(6)})) << "past the cap";
  EXPECT_EQ((std::vector<std::string>{Frame(7), Frame(8)}), Drain(small, 3));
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
