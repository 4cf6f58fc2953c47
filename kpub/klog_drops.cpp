/*
 * Counts records an owner could not write and reports them through internal diagnostics. Reports
 * are throttled by m_next to at most one line per period while drops go on, and any remainder is
 * reported once a record is written again.
 */
#include "kpub/klog_drops.h"

#include <unistd.h>

#include "kpub/klog_internal.h"
#include "kpub/kstring.h"

namespace KPub {

const char kFileDropFormat[] =
    "[%d] Failed to write the log file: %s (%ld records dropped since the last report)";

DropReport::DropReport(const char* format, Clock::duration period)
    : m_format(format), m_period(period) {}

void DropReport::Record(const std::string& file, bool written, Clock::time_point now) {
  if (!written) {
    ++m_dropped;
    if (now >= m_next) Report(file, now);
  } else if (m_dropped != 0) {
    Report(file, now);
  }
}

// Adds count-1 here and one more in Record, so 5 failed records add 5 and report at most one line.
void DropReport::RecordMany(const std::string& file, bool written, long count) {
  if (count <= 0) return;
  if (!written) m_dropped += count - 1;
  Record(file, written);
}

void DropReport::Flush(const std::string& file) {
  if (m_dropped != 0) Report(file, Clock::now());
}

void DropReport::Report(const std::string& file, Clock::time_point now) {
  InternalError(FormatLine(m_format, getpid(), file.c_str(), m_dropped));
  m_dropped = 0;
  m_next = now + m_period;
}

}  // namespace KPub
