#include "klog/MissedLogFile.h"

#include <log4cplus/helpers/timehelper.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klog/TimePattern.h"
#include "kpub/klog_internal.h"
#include "kpub/kstring.h"

namespace klog {

namespace {

constexpr mode_t kOthersMayWrite = 022;

}  // namespace

MissedLogFile::MissedLogFile(const std::string& pathPattern, std::chrono::seconds interval)
    : m_pattern(pathPattern), m_interval(interval), m_next(std::chrono::steady_clock::now()) {}

MissedLogFile::~MissedLogFile() {
  if (m_file != nullptr) fclose(m_file);
}

void MissedLogFile::Report(DeliveryCounts& counts, bool spool, bool due) {
  if (m_interval.count() <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (due && !(now > m_next)) return;
  const time_t seconds = log4cplus::helpers::to_time_t(log4cplus::helpers::now());
  const std::string path = ExpandTimePattern(m_pattern, seconds);
  if ((m_file == nullptr || path != m_path) && !Open(path)) return;
  const std::string stamp = KPub::LocalTimeText(seconds);
  fprintf(m_file, "[%s] [PID:%d] Missed logs: %d | Success logs: %d\n", stamp.c_str(), getpid(),
          counts.lost, counts.success);
  if (spool) {
    fprintf(m_file, "[%s] [PID:%d] Spooled logs: %d | Replayed logs: %d\n", stamp.c_str(), getpid(),
            counts.spooled, counts.replayed);
  }
  fflush(m_file);
  m_next = now + m_interval;
  counts = DeliveryCounts();
}

// Counts since the last lines are written out, so the lines of a whole run
// add up to every record it logged (an appender that saw no record since
// writes nothing).
void MissedLogFile::Close(DeliveryCounts& counts, bool spool) {
  if (counts.Any()) Report(counts, spool, false);
  if (m_file != nullptr) fclose(m_file);
  m_file = nullptr;
}

// The record file is shared by the processes of a machine, so others may
// write it too.
bool MissedLogFile::Open(const std::string& path) {
  if (m_file != nullptr) fclose(m_file);
  m_path = path;
  m_file = fopen(path.c_str(), "a+");
  if (m_file == nullptr || access(path.c_str(), W_OK) != 0) {
    KPub::InternalError(
        KPub::FormatLine("[%d] Failed to access the log file: %s", getpid(), path.c_str()));
    if (m_file != nullptr) fclose(m_file);
    m_file = nullptr;
    return false;
  }
  struct stat st;
  if (fstat(fileno(m_file), &st) != 0) {
    KPub::InternalError("Failed to get file stat.");
  } else {
    fchmod(fileno(m_file), st.st_mode | kOthersMayWrite);
  }
  return true;
}

}  // namespace klog
