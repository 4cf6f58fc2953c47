// Records a file appender cannot write are counted and reported: the first
// at once, then one line per minute while it lasts, the rest once writing
// works again or the appender closes; for each file appender type of the
// configuration, with a file that cannot be opened and with a full disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/klog_drops.h"
#include "process.h"

namespace {

using KPub::DropReport;

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string DropLine(const std::string& file, long n) {
  return "klog: ERROR [" + std::to_string(getpid()) + "] Failed to write the log file: " + file +
         " (" + std::to_string(n) + " records dropped since the last report)\n";
}

TEST(DropReport, FirstDropAtOnceThenOncePerPeriodThenTheRestOnRecovery) {
  struct Step {
    int second;
    bool written;
    long reported;  // count on the line this step writes, 0: no line
  };
  const Step steps[] = {
      {0, true, 0},  {1, false, 1}, {2, false, 0},  {30, false, 0}, {61, false, 3}, {62, false, 0},
      {63, true, 1}, {64, true, 0}, {65, false, 0}, {66, true, 1},  {67, false, 0},
  };
  DropReport report(KPub::kFileDropFormat);
  const DropReport::Clock::time_point start = DropReport::Clock::now();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.second);
    testing::internal::CaptureStderr();
    report.Record("f.log", s.written, start + std::chrono::seconds(s.second));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.reported == 0 ? "" : DropLine("f.log", s.reported), err);
  }
  EXPECT_EQ(1, report.Unreported());
}

// Through the configuration, as the process sets it up.
TEST(FileAppenderDrops, EveryTypeCountsWhatItCouldNotWrite) {
  struct Case {
    const char* type;
    bool diskFull;  // else the file's directory is missing
  };
  const Case cases[] = {
      {"FileAppender", false}, {"RollingFileAppender", false}, {"DailyRollingFileAppender", false},
      {"FileAppender", true},  {"RollingFileAppender", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.diskFull ? " full" : " missing"));
    testsupport::TempDir dir;
    std::string file = dir.File("missing/records.log");
    if (c.diskFull) {
      file = dir.File("full.log");
      ASSERT_EQ(0, symlink("/dev/full", file.c_str()));
    }
    klog::RegisterLogAppenders();
    KPub::kLogConfig(KPub::ConfigList{
        {"klog.appender.F", c.type},
        {"klog.appender.F.File", file},
        {"klog.appender.F.layout", "PatternLayout"},
        {"klog.appender.F.layout.ConversionPattern", "%m%n"},
        {"klog.logger.drops.test", "INFO, F"},
        {"klog.additivity.drops.test", "false"},
        {"klog.rootLogger", "OFF"},
    });
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) KLOG("drops.test", KPub::INFO, "record %d", i);
    // The end of the configuration says what the last minute dropped.
    KPub::kLogConfig(
        KPub::ConfigList{{"klog.appender.N", "NullAppender"}, {"klog.rootLogger", "OFF, N"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(2, Count(err, "] Failed to write the log file: ")) << err;
    EXPECT_EQ(1, Count(err, " (1 records dropped since the last report)\n")) << err;
    EXPECT_EQ(1, Count(err, " (4 records dropped since the last report)\n")) << err;
    EXPECT_NE(std::string::npos, err.find("Failed to write the log file: " + file)) << err;
    EXPECT_EQ(0, Count(err, "file is not open")) << err;
  }
}

}  // namespace
