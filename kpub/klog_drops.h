// Records an appender could not write, counted and reported on the internal
// diagnostics channel: the first drop at once, then at most one line per
// period while drops go on, and what is left unreported once a record is
// written again; so the lines add up to every record dropped.
// Thread-safety: one owner at a time (an appender, under its lock).
#ifndef KPUB_KLOG_DROPS_H_
#define KPUB_KLOG_DROPS_H_

#include <chrono>
#include <string>

namespace KPub {

class DropReport {
 public:
  typedef std::chrono::steady_clock Clock;

  // `format` takes the process id (%d), the file (%s) and the count (%ld).
  explicit DropReport(const char* format, Clock::duration period = std::chrono::minutes(1));

  // The outcome of one record on `file`.
  void Record(const std::string& file, bool written, Clock::time_point now = Clock::now());

  // The outcome of `count` records written together.
  void RecordMany(const std::string& file, bool written, long count);

  // Dropped since the last line.
  long Unreported() const { return m_dropped; }
  // Says what is left unreported at once (an appender closing).
  void Flush(const std::string& file);

 private:
  void Report(const std::string& file, Clock::time_point now);

  const char* m_format;
  Clock::duration m_period;
  long m_dropped = 0;
  Clock::time_point m_next;  // no line before this
};

// The line of a file appender that cannot write its file.
extern const char kFileDropFormat[];

}  // namespace KPub

#endif  // KPUB_KLOG_DROPS_H_
