// With group commit on, every file appender type holds lines until the
// thread that wrote them commits, writes other threads' lines within the
// committer's period, writes what it holds before letting go of a file, and
// counts what a failed write lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/klog_commit.h"
#include "kpub/klog_reopen.h"
#include "process.h"

namespace {

const char* const kTypes[] = {"FileAppender", "RollingFileAppender", "DailyRollingFileAppender",
                              "DailyRollingFileAppender1"};

// Long enough that no test sees the committer unless it waits for it.
constexpr std::chrono::hours kNeverInATest{1};

using testsupport::OnlyFile;

std::string Contents(const std::string& dir) {
  const std::string file = OnlyFile(dir);
  return file.empty() ? "" : testsupport::ReadFile(file);
}

class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    klog::RegisterLogAppenders();
    KPub::kLogStartGroupCommit(kNeverInATest);
    ASSERT_EQ(0, mkdir(m_logs.c_str(), 0755));
  }
  void TearDown() override {
    KPub::defaultConsole(KPub::INFO);
    KPub::kLogStopGroupCommit();
  }

  void Configure(const std::string& type, const std::string& file) {
    KPub::kLogConfig(KPub::ConfigList{
        {"klog.rootLogger", "OFF"},
        {"klog.logger.grouped", "INFO, G"},
        {"klog.additivity.grouped", "false"},
        {"klog.appender.G", type},
        {"klog.appender.G.File", file},
        {"klog.appender.G.ImmediateFlush", "true"},
        // The dependency's daily type would rename the file as it closes.
        {"klog.appender.G.RollOnClose", "false"},
        {"klog.appender.G.Schedule", "DAILY"},
        {"klog.appender.G.layout", "PatternLayout"},
        {"klog.appender.G.layout.ConversionPattern", "%m%n"},
    });
  }

  testsupport::TempDir m_dir;
  const std::string m_logs = m_dir.File("logs");
};

TEST_F(GroupCommit, LinesWaitForTheCommitOfTheThreadThatWroteThem) {
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    Configure(type, m_logs + "/" + type + ".log");
    KLOG("grouped", KPub::INFO, "one");
    KLOG("grouped", KPub::INFO, "two");
    const std::string before = Contents(m_logs);
    KPub::kLogCommitLines();
    const std::string file = OnlyFile(m_logs);
    EXPECT_EQ("", before);
    EXPECT_EQ("one\ntwo\n", testsupport::ReadFile(file));
    KPub::defaultConsole(KPub::INFO);
    ASSERT_EQ(0, unlink(file.c_str()));
  }
}

TEST_F(GroupCommit, OtherThreadsLinesAreWrittenWithinThePeriod) {
  KPub::kLogStopGroupCommit();
  KPub::kLogStartGroupCommit(std::chrono::milliseconds(50));
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    Configure(type, m_logs + "/" + type + ".log");
    std::thread([] { KLOG("grouped", KPub::INFO, "from a thread that never commits"); }).join();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Contents(m_logs) == "from a thread that never commits\n"; }, 10000));
    KPub::defaultConsole(KPub::INFO);
    ASSERT_EQ(0, unlink(OnlyFile(m_logs).c_str()));
  }
}

// A rotation tool renames the file and asks for a reopen: what was held
// belongs to the renamed file; closing the appender writes what it holds.
TEST_F(GroupCommit, ReopenAndCloseWriteWhatIsHeld) {
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    Configure(type, m_logs + "/" + type + ".log");
    KLOG("grouped", KPub::INFO, "before");
    KPub::kLogCommitLines();
    KLOG("grouped", KPub::INFO, "held");
    const std::string file = OnlyFile(m_logs);
    const std::string old = m_dir.File("old.log");
    ASSERT_EQ(0, rename(file.c_str(), old.c_str()));
    EXPECT_EQ(1, KPub::kLogReopenFiles());
    EXPECT_EQ("before\nheld\n", testsupport::ReadFile(old));
    KLOG("grouped", KPub::INFO, "at close");
    KPub::defaultConsole(KPub::INFO);
    EXPECT_EQ("at close\n", testsupport::ReadFile(file));
    ASSERT_EQ(0, unlink(file.c_str()));
  }
}

// Held lines a full disk refuses are counted dropped, all of them, when the
// commit finds out.
TEST_F(GroupCommit, LinesAFullDiskRefusedAreCounted) {
  for (const char* type : {"FileAppender", "RollingFileAppender"}) {
    SCOPED_TRACE(type);
    const std::string file = m_dir.File(std::string(type) + ".log");
    ASSERT_EQ(0, symlink("/dev/full", file.c_str()));
    Configure(type, file);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) KLOG("grouped", KPub::INFO, "record %d", i);
    KPub::kLogCommitLines();
    KPub::defaultConsole(KPub::INFO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("klog: ERROR [" + std::to_string(getpid()) + "] Failed to write the log file: " +
                  file + " (5 records dropped since the last report)\n",
              err);
  }
}

}  // namespace
