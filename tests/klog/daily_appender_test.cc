// The daily rolling file appender on a settable clock: period file names and
// boundaries for every schedule, directories per period, nothing renamed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <set>
#include <string>

#include "klog/LogAppenders.h"
#include "klog/MyAppender.h"
#include "process.h"

namespace {

using log4cplus::helpers::Time;

// Ordered key/value pairs that Make copies, in order, into the appender's properties.
typedef std::vector<std::pair<std::string, std::string>> Props;

// Local time of the given calendar values.
Time Local(int year, int mon, int day, int hour, int min, int sec) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // The value -1 lets mktime decide whether daylight saving applies, so each result is the local
  // wall-clock time asked for.
  tm.tm_isdst = -1;
  return log4cplus::helpers::from_time_t(mktime(&tm));
}

// Overrides currentTime, so setting now decides which period file a record goes to and when files
// roll.
class ClockedAppender : public klog::MyAppender {
 public:
  explicit ClockedAppender(const log4cplus::helpers::Properties& p) : klog::MyAppender(p) {}
  Time now;
  void Log(const std::string& message) {
    // 20000 is the log4cplus INFO level, and the event is stamped with now as well.
    doAppend(log4cplus::spi::InternalLoggingEvent("search.download", 20000, "", {}, message, "1",
                                                  "", now, "a.cpp", 1));
  }

 protected:
  Time currentTime() const override { return now; }
};

std::unique_ptr<ClockedAppender> Make(const Props& props) {
  klog::RegisterLogAppenders();
  log4cplus::helpers::Properties p;
  for (const auto& kv : props) p.setProperty(kv.first, kv.second);
  p.setProperty("layout", "PatternLayout");
  // The layout writes the message plus a newline only, so file contents can be compared exactly.
  p.setProperty("layout.ConversionPattern", "%m%n");
  return std::unique_ptr<ClockedAppender>(new ClockedAppender(p));
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    // Skips hidden entries as well as . and ..
    if (e->d_name[0] != '.') names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

// 23:59:59 and 00:00:01 fall on different dates, so each record lands in its own dated file.
TEST(DailyAppender, RecordsEitherSideOfMidnightLandInTwoFiles) {
  testsupport::TempDir dir;
  auto app = Make({{"File", dir.File("crawl.log")}});
  app->now = Local(2026, 3, 9, 23, 59, 59);
  // No file exists until the first record is written.
  EXPECT_TRUE(Entries(dir.path()).empty());
  app->Log("before");
  app->now = Local(2026, 3, 10, 0, 0, 1);
  app->Log("after");
  app->close();
  EXPECT_EQ((std::set<std::string>{"crawl.log.2026-03-09", "crawl.log.2026-03-10"}),
            Entries(dir.path()));
  EXPECT_EQ("before\n", testsupport::ReadFile(dir.File("crawl.log.2026-03-09")));
  EXPECT_EQ("after\n", testsupport::ReadFile(dir.File("crawl.log.2026-03-10")));
  // getInfo names the class and the configured base path, not the period file.
  EXPECT_EQ("MyAppender-" + dir.File("crawl.log"), app->getInfo());
}

TEST(DailyAppender, CreateDirPutsEachPeriodInItsOwnDirectory) {
  testsupport::TempDir dir;
  // With CreateDir the date suffix becomes a directory that holds a file under the base name.
  auto app = Make({{"File", dir.File("crawl.log")}, {"CreateDir", "TRUE"}, {"Append", "true"}});
  app->now = Local(2026, 3, 9, 12, 0, 0);
  app->Log("one");
  app->Log("two");
  app->close();
  std::string day = dir.File("2026-03-09");
  EXPECT_EQ("one\ntwo\n", testsupport::ReadFile(day + "/crawl.log"));
  struct stat st;
  ASSERT_EQ(0, stat(day.c_str(), &st));
  // The created directory is owner-only.
  EXPECT_EQ(0700u, st.st_mode & 0777u);
}

TEST(DailyAppender, PeriodNamesAndNextStartBySchedule) {
  struct Case {
    const char* schedule;
    const char* multiple;  // null: absent
    Time at;
    const char* suffix;
    Time next;
  };
  const Time at = Local(2026, 3, 9, 13, 7, 33);
  // 9 March 2026 is a Monday, so weekly rolls at the next Monday midnight, and TWICE_DAILY splits
  // at noon. A MINUTELY multiple of 15 rolls 15 minutes after the start of the current minute
  // (13:07 → 13:22). A multiple of 0 behaves like no multiple, and 90 switches to hourly names and
  // boundaries.
  const Case cases[] = {
      {"MONTHLY", nullptr, at, ".2026-03", Local(2026, 4, 1, 0, 0, 0)},
      {"weekly", nullptr, at, ".2026-10", Local(2026, 3, 16, 0, 0, 0)},
      {"Daily", nullptr, at, ".2026-03-09", Local(2026, 3, 10, 0, 0, 0)},
      {"TWICE_DAILY", nullptr, at, ".2026-03-09-PM", Local(2026, 3, 10, 0, 0, 0)},
      {"TWICE_DAILY", nullptr, Local(2026, 3, 9, 9, 0, 0), ".2026-03-09-AM",
       Local(2026, 3, 9, 12, 0, 0)},
      {"HOURLY", nullptr, at, ".2026-03-09-13", Local(2026, 3, 9, 14, 0, 0)},
      {"MINUTELY", nullptr, at, ".2026-03-09-13-07", Local(2026, 3, 9, 13, 8, 0)},
      {"MINUTELY", "15", at, ".2026-03-09-13-07", Local(2026, 3, 9, 13, 22, 0)},
      {"MINUTELY", "0", at, ".2026-03-09-13-07", Local(2026, 3, 9, 13, 8, 0)},
      {"MINUTELY", "90", at, ".2026-03-09-13", Local(2026, 3, 9, 14, 0, 0)},
  };
  for (const Case& c : cases) {
    // Schedule names match in any letter case, as MONTHLY, weekly and Daily show.
    Props props = {{"File", "/var/log/crawl.log"}, {"Schedule", c.schedule}};
    if (c.multiple != nullptr) props.emplace_back("Multiple", c.multiple);
    auto app = Make(props);
    std::string label = std::string(c.schedule) + " " + (c.multiple ? c.multiple : "");
    EXPECT_EQ(std::string("/var/log/crawl.log") + c.suffix, app->periodFileName(c.at)) << label;
    EXPECT_EQ(log4cplus::helpers::to_time_t(c.next),
              log4cplus::helpers::to_time_t(app->nextPeriodStart(c.at)))
        << label;
  }
}

// The new file starts 15 minutes after the first was opened, not at the
// event's own minute, and the old one is left as it is.
TEST(DailyAppender, MinutelyMultipleRollsAfterItsPeriod) {
  testsupport::TempDir dir;
  auto app = Make({{"File", dir.File("m.log")}, {"Schedule", "MINUTELY"}, {"Multiple", "15"}});
  app->now = Local(2026, 3, 9, 10, 0, 30);
  app->Log("a");
  // This time is still inside the period that opened at 10:00 and runs to 10:15:00.
  app->now = Local(2026, 3, 9, 10, 14, 59);
  app->Log("b");
  // The boundary instant belongs to the new period.
  app->now = Local(2026, 3, 9, 10, 15, 0);
  app->Log("c");
  app->close();
  EXPECT_EQ("a\nb\n", testsupport::ReadFile(dir.File("m.log.2026-03-09-10-00")));
  EXPECT_EQ("c\n", testsupport::ReadFile(dir.File("m.log.2026-03-09-10-15")));
  EXPECT_EQ(2u, Entries(dir.path()).size());
}

TEST(DailyAppender, UnknownScheduleWarnsOnceAndStaysDaily) {
  testing::internal::CaptureStderr();
  auto app = Make({{"File", "/tmp/x.log"}, {"Schedule", "FORTNIGHTLY"}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("klog: WARN MyAppender::ctor()- \"Schedule\" not valid: FORTNIGHTLY"))
      << err;
  // An unknown schedule keeps daily names.
  EXPECT_EQ("/tmp/x.log.2026-03-09", app->periodFileName(Local(2026, 3, 9, 1, 0, 0)));
}

TEST(DailyAppender, EmptyFileNameIsReported) {
  testing::internal::CaptureStderr();
  auto app = Make({{"File", ""}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("klog: ERROR Invalid filename")) << err;
}

TEST(DailyAppender, UnopenableFileDropsTheRecordAndTriesAgain) {
  testsupport::TempDir dir;
  auto app = Make({{"File", dir.File("no/such/dir/x.log")}});
  app->now = Local(2026, 3, 9, 1, 0, 0);
  testing::internal::CaptureStderr();
  // The open fails, so the record is lost and an error goes to stderr; the next record tries the
  // open again.
  app->Log("lost");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Unable to open file: " + dir.File("no/such/dir/x.log")))
      << err;
  ASSERT_EQ(0, system(("mkdir -p " + dir.File("no/such/dir")).c_str()));
  app->Log("kept");
  app->close();
  EXPECT_EQ("kept\n", testsupport::ReadFile(dir.File("no/such/dir/x.log.2026-03-09")));
}

TEST(DailyAppender, ConfigurationNamesBothDailyTypes) {
  testsupport::TempDir dir;
  klog::RegisterLogAppenders();
  log4cplus::helpers::Properties p;
  p.setProperty("File", dir.File("cfg.log"));
  auto& registry = log4cplus::spi::getAppenderFactoryRegistry();
  // Both names are registered, but only DailyRollingFileAppender builds a MyAppender; the other
  // builds a different appender class.
  ASSERT_NE(nullptr, registry.get("DailyRollingFileAppender"));
  ASSERT_NE(nullptr, registry.get("DailyRollingFileAppender1"));
  log4cplus::SharedAppenderPtr ours = registry.get("DailyRollingFileAppender")->createObject(p);
  EXPECT_NE(nullptr, dynamic_cast<klog::MyAppender*>(ours.get()));
  log4cplus::SharedAppenderPtr theirs = registry.get("DailyRollingFileAppender1")->createObject(p);
  EXPECT_EQ(nullptr, dynamic_cast<klog::MyAppender*>(theirs.get()));
}

}  // namespace
