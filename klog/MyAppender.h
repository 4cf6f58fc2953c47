// The appender of type "DailyRollingFileAppender": each period's records go
// straight into a file (optionally a directory) named after the period;
// nothing is renamed. Nothing is created before the first record.
// Thread-safety: the logging dependency calls append and close one at a time
// per appender.
#ifndef KLOG_MYAPPENDER_H_
#define KLOG_MYAPPENDER_H_

#include <log4cplus/fileappender.h>

#include <string>

#include "kpub/klog_commit.h"
#include "kpub/klog_drops.h"
#include "kpub/klog_reopen.h"

namespace klog {

class MyAppender : public log4cplus::FileAppenderBase, public KPub::ReopenableFile {
 public:
  explicit MyAppender(const log4cplus::helpers::Properties& properties);
  ~MyAppender() override;

  std::string getInfo() const;
  void ReopenFile() override;
  void close() override;

  // File name and start of the next period for a time `t`, by the schedule.
  std::string periodFileName(const log4cplus::helpers::Time& t) const;
  log4cplus::helpers::Time nextPeriodStart(const log4cplus::helpers::Time& t) const;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;
  // The clock that names periods; tests put their own in its place.
  virtual log4cplus::helpers::Time currentTime() const;

 private:
  void ReadSchedule(const log4cplus::helpers::Properties& properties);
  bool OpenPeriodFile();
  void OpenStream(std::ios_base::openmode mode);

  log4cplus::DailyRollingFileSchedule schedule = log4cplus::DAILY;
  int multiple = 1;
  std::string scheduledFilename;
  log4cplus::helpers::Time nextRolloverTime;
  bool createdir = false;
  bool m_bOpened = false;
  KPub::DropReport m_drops{KPub::kFileDropFormat};
  KPub::LineCommit m_commit{this, out, scheduledFilename, m_drops};
};

}  // namespace klog

#endif  // KLOG_MYAPPENDER_H_
