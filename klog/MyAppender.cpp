/*
 * Writes log4cplus events to a file named after the clock's current period: a month, week, day,
 * half day, hour or a number of minutes, set by the "Schedule" and "Multiple" properties. append
 * opens the period's file when none is open, when the stream has failed, or when the event's time
 * reaches the start of the next period, so nothing exists before the first record. Records that
 * cannot be written go to m_drops instead. m_commit is told of each written line and is committed
 * before the stream closes, reopens or changes name.
 */
#include "klog/MyAppender.h"

#include <libgen.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "klog/TimePattern.h"
#include "kpub/kstring.h"

namespace klog {

namespace {

// periodFileName indexes kSchedules by the schedule's enum value, so the rows must stay in the
// order of log4cplus::DailyRollingFileSchedule.
struct ScheduleInfo {
  const char* name;
  log4cplus::DailyRollingFileSchedule schedule;
  const char* pattern;  // of the period's part of the file name
};

const ScheduleInfo kSchedules[] = {
    {"MONTHLY", log4cplus::MONTHLY, "%Y-%m"},
    {"WEEKLY", log4cplus::WEEKLY, "%Y-%W"},
    {"DAILY", log4cplus::DAILY, "%Y-%m-%d"},
    {"TWICE_DAILY", log4cplus::TWICE_DAILY, "%Y-%m-%d-%p"},
    {"HOURLY", log4cplus::HOURLY, "%Y-%m-%d-%H"},
    {"MINUTELY", log4cplus::MINUTELY, "%Y-%m-%d-%H-%M"},
};

constexpr int kMinutesPerHour = 60;
constexpr int kHalfDayHours = 12;
constexpr time_t kHalfDaySeconds = 12 * 3600;
constexpr mode_t kPeriodDirMode = 0700;

// Any value other than "TRUE", in any case, reads as false; for example "yes" gives false, and a
// missing key gives `fallback`.
bool BoolProperty(const log4cplus::helpers::Properties& p, const char* key, bool fallback) {
  return p.exists(key) ? KPub::Upper(p.getProperty(key)) == "TRUE" : fallback;
}

// basename may change its argument, so it works on a NUL-ended copy, and its result becomes a
// std::string before the copy goes.
std::string BaseName(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return basename(copy.data());
}

}  // namespace

MyAppender::MyAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::FileAppenderBase(properties, std::ios_base::app) {
  immediateFlush = BoolProperty(properties, "ImmediateFlush", true);
  // Grouped lines wait in a buffer large enough for a loop turn's records.
  if (m_commit.Grouped()) {
    // Flushing after each record would empty the buffer that grouping fills.
    immediateFlush = false;
    if (bufferSize == 0) bufferSize = KPub::kCommitBufferBytes;
    buffer.reset(new char[bufferSize]);
  }
  // Only the first open of a period's file truncates; ReopenFile always appends.
  fileOpenMode =
      BoolProperty(properties, "Append", true) ? std::ios_base::app : std::ios_base::trunc;
  createdir = BoolProperty(properties, "CreateDir", false);
  ReadSchedule(properties);
  if (filename.empty()) getErrorHandler()->error("Invalid filename");
}

MyAppender::~MyAppender() { destructorImpl(); }

// What is left unwritten is written and what is left unreported is said
// before the file goes.
void MyAppender::close() {
  // Unregisters before taking the lock, then commits lines and says the drops while the stream is
  // still open.
  m_commit.Unregister();
  {
    log4cplus::thread::MutexGuard guard(access_mutex);
    m_commit.Commit();
    m_drops.Flush(scheduledFilename);
  }
  log4cplus::FileAppenderBase::close();
}

void MyAppender::ReadSchedule(const log4cplus::helpers::Properties& properties) {
  if (properties.exists("Schedule")) {
    const std::string value = properties.getProperty("Schedule");
    const ScheduleInfo* end = kSchedules + sizeof kSchedules / sizeof kSchedules[0];
    const ScheduleInfo* found = std::find_if(
        kSchedules, end, [&](const ScheduleInfo& s) { return KPub::Upper(value) == s.name; });
    if (found != end) {
      schedule = found->schedule;
    } else {
      log4cplus::helpers::getLogLog().warn("MyAppender::ctor()- \"Schedule\" not valid: " + value);
    }
  }
  if (schedule != log4cplus::MINUTELY) return;
  // An unparsable or non-positive value gives 1; 60 or more turns the schedule into HOURLY, and
  // multiple is then unused.
  multiple = properties.exists("Multiple") ? atoi(properties.getProperty("Multiple").c_str()) : 1;
  if (multiple <= 0) multiple = 1;
  if (multiple >= kMinutesPerHour) schedule = log4cplus::HOURLY;
}

std::string MyAppender::getInfo() const { return "MyAppender-" + filename; }

log4cplus::helpers::Time MyAppender::currentTime() const { return log4cplus::helpers::now(); }

std::string MyAppender::periodFileName(const log4cplus::helpers::Time& t) const {
  std::string period =
      ExpandTimePattern(kSchedules[schedule].pattern, log4cplus::helpers::to_time_t(t));
  if (!createdir) return filename + "." + period;
  return DirName(filename) + "/" + period + "/" + BaseName(filename);
}

// mktime normalises overflowing fields, such as a month of 12 or a day past the month's end, and
// tm_isdst -1 lets it choose daylight time.
log4cplus::helpers::Time MyAppender::nextPeriodStart(const log4cplus::helpers::Time& t) const {
  time_t seconds = log4cplus::helpers::to_time_t(t);
  // Adding 12 hours and truncating to the half day gives the next boundary: 13:20 becomes 01:20
  // the next day and then 00:00; 09:00 becomes 21:00 and then 12:00.
  if (schedule == log4cplus::TWICE_DAILY) seconds += kHalfDaySeconds;
  struct tm tm;
  localtime_r(&seconds, &tm);
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  switch (schedule) {
    case log4cplus::MONTHLY:
      tm.tm_mday = 1;
      tm.tm_mon += 1;
      tm.tm_hour = tm.tm_min = 0;
      break;
    case log4cplus::WEEKLY:
      tm.tm_mday += 7;
      tm.tm_hour = tm.tm_min = 0;
      break;
    case log4cplus::DAILY:
      tm.tm_mday += 1;
      tm.tm_hour = tm.tm_min = 0;
      break;
    case log4cplus::TWICE_DAILY:
      tm.tm_hour = tm.tm_hour >= kHalfDayHours ? kHalfDayHours : 0;
      tm.tm_min = 0;
      break;
    case log4cplus::HOURLY:
      tm.tm_hour += 1;
      tm.tm_min = 0;
      break;
    case log4cplus::MINUTELY:
      // Counts from the current minute and is not aligned: 10:07:30 with multiple 15 gives
      // 10:22:00.
      tm.tm_min += multiple;
      break;
  }
  return log4cplus::helpers::from_time_t(mktime(&tm));
}

// A file that cannot be opened, at the first record or at a rollover, is
// reported and the record dropped; the next record tries again.
bool MyAppender::OpenPeriodFile() {
  // Lines held for the old file are committed before scheduledFilename changes.
  m_commit.Commit();
  const log4cplus::helpers::Time now = currentTime();
  scheduledFilename = periodFileName(now);
  nextRolloverTime = nextPeriodStart(now);
  // Only the last directory level is made; the result is ignored, so an existing directory is no
  // obstacle.
  if (createdir) mkdir(DirName(scheduledFilename).c_str(), kPeriodDirMode);
  OpenStream(fileOpenMode);
  if (!m_bOpened) {
    getErrorHandler()->error("Unable to open file: " + scheduledFilename);
    return false;
  }
  log4cplus::helpers::getLogLog().debug("Just opened file: " + scheduledFilename);
  return true;
}

// Appending whatever "Append" says: truncating here would empty a file
// that nobody renamed.
void MyAppender::ReopenFile() {
  m_commit.Commit();
  m_drops.Flush(scheduledFilename);
  // With no file open, the next append opens the period's file.
  if (!m_bOpened) return;
  OpenStream(std::ios_base::app);
}

void MyAppender::OpenStream(std::ios_base::openmode mode) {
  out.close();
  out.clear();
  if (buffer) out.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(bufferSize));
  out.open(scheduledFilename.c_str(), mode);
  m_bOpened = out.good();
}

// A record that could not be written (disk full) is counted like one whose
// file did not open, and the file is opened again for the next record.
void MyAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  // A failed stream makes the record due, so a write that failed earlier brings a fresh open.
  bool due = !m_bOpened || !out.good() || event.getTimestamp() >= nextRolloverTime;
  if (due && !OpenPeriodFile()) {
    m_drops.Record(scheduledFilename, false);
    return;
  }
  layout->formatAndAppend(out, event);
  if (immediateFlush) out.flush();
  // A failed write clears m_bOpened, and the next record reopens the file through OpenPeriodFile.
  m_bOpened = out.good();
  m_commit.Added();
}

}  // namespace klog
