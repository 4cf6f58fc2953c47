// The counter lines of a log-shipping appender: now and then, the records it
// delivered, lost, spooled and replayed since the last lines go to a dated
// record file shared by the processes of a machine ("Missed logs: N |
// Success logs: N", and "Spooled logs: N | Replayed logs: N" when the
// appender has a spool).
// Thread-safety: one owner at a time (an appender, under its lock).
#ifndef KLOG_MISSEDLOGFILE_H_
#define KLOG_MISSEDLOGFILE_H_

#include <stdio.h>

#include <chrono>
#include <string>

namespace klog {

// What an appender did with its records since its last counter lines.
struct DeliveryCounts {
  int lost = 0;
  int success = 0;
  int spooled = 0;
  int replayed = 0;
  bool Any() const { return lost != 0 || success != 0 || spooled != 0 || replayed != 0; }
};

class MissedLogFile {
 public:
  // `pathPattern` may hold strftime conversions (the date of each line
  // picks the file); an interval of 0 or less writes nothing.
  MissedLogFile(const std::string& pathPattern, std::chrono::seconds interval);
  ~MissedLogFile();
  MissedLogFile(const MissedLogFile&) = delete;
  MissedLogFile& operator=(const MissedLogFile&) = delete;

  // Writes the lines of `counts` and clears them, once the interval since
  // the last lines has passed (at once when `due` is false); `spool` adds
  // the spool line.
  void Report(DeliveryCounts& counts, bool spool, bool due = true);
  // Writes what `counts` still holds, as the appender closes.
  void Close(DeliveryCounts& counts, bool spool);
  const std::string& PathPattern() const { return m_pattern; }
  std::chrono::seconds Interval() const { return m_interval; }
  // How often an appender's drop lines may repeat: the interval of the
  // counter lines, a minute when there are none.
  std::chrono::steady_clock::duration ReportPeriod() const {
    return m_interval.count() > 0 ? std::chrono::steady_clock::duration(m_interval)
                                  : std::chrono::minutes(1);
  }

 private:
  bool Open(const std::string& path);

  std::string m_pattern;
  std::chrono::seconds m_interval;
  std::chrono::steady_clock::time_point m_next;
  FILE* m_file = nullptr;
  std::string m_path;
};

}  // namespace klog

#endif  // KLOG_MISSEDLOGFILE_H_
