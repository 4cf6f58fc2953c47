// Every appender type that writes a named file lets go of it on request:
// after an outside tool renamed the file, the next lines go to a new file
// of the old name; without a rename, nothing already written is lost.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/klog_reopen.h"
#include "process.h"

namespace {

using testsupport::OnlyFile;

void Configure(const std::string& type, const std::string& file) {
  KPub::kLogConfig(KPub::ConfigList{
      {"klog.rootLogger", "OFF"},
      {"klog.logger.rotated", "INFO, R"},
      {"klog.appender.R", type},
      {"klog.appender.R.File", file},
      {"klog.appender.R.Append", "false"},
      {"klog.appender.R.ImmediateFlush", "true"},
      {"klog.appender.R.layout", "PatternLayout"},
      {"klog.appender.R.layout.ConversionPattern", "%m%n"},
  });
}

TEST(LogReopen, EveryFileAppenderTypeReopensItsFileByName) {
  klog::RegisterLogAppenders();
  const char* types[] = {"FileAppender", "RollingFileAppender", "DailyRollingFileAppender",
                         "DailyRollingFileAppender1"};
  for (const char* type : types) {
    for (bool renamed : {true, false}) {
      SCOPED_TRACE(std::string(type) + (renamed ? " renamed" : " not renamed"));
      testsupport::TempDir dir;
      const std::string logs = dir.File("logs");
      ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
      Configure(type, logs + "/rotated.log");
      KLOG("rotated", KPub::INFO, "before");
      const std::string file = OnlyFile(logs);
      ASSERT_FALSE(file.empty());
      const std::string old = dir.File("old.log");
      if (renamed) {
        ASSERT_EQ(0, rename(file.c_str(), old.c_str()));
      }
      EXPECT_EQ(1, KPub::kLogReopenFiles());
      KLOG("rotated", KPub::INFO, "after");
      if (renamed) {
        EXPECT_EQ("before\n", testsupport::ReadFile(old));
        EXPECT_EQ("after\n", testsupport::ReadFile(file));
      } else {
        EXPECT_EQ("before\nafter\n", testsupport::ReadFile(file));
      }
      KPub::defaultConsole(KPub::INFO);
    }
  }
}

TEST(LogReopen, AppendersWithoutFilesAreLeftAlone) {
  KPub::defaultConsole(KPub::INFO);
  EXPECT_EQ(0, KPub::kLogReopenFiles());
}

}  // namespace
