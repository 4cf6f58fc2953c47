/*
 * Walks every current logger plus the root and reopens, under its own lock, each distinct appender
 * that implements ReopenableFile. The configuration lock is held so no reconfiguration swaps the
 * appenders mid-walk.
 */
#include "kpub/klog_reopen.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/thread/syncprims.h>

#include <set>

#include "kpub/klog_internal.h"

namespace KPub {

int kLogReopenFiles() {
  std::lock_guard<std::mutex> config(ConfigMutex());
  log4cplus::LoggerList loggers = log4cplus::Logger::getCurrentLoggers();
  loggers.push_back(log4cplus::Logger::getRoot());
  // An appender attached to several loggers is reopened once.
  std::set<log4cplus::Appender*> seen;
  int reopened = 0;
  for (log4cplus::Logger& logger : loggers) {
    for (log4cplus::SharedAppenderPtr& appender : logger.getAllAppenders()) {
      auto* file = dynamic_cast<ReopenableFile*>(appender.get());
      // The set is checked only after the cast, so the count is of distinct file appenders.
      if (file == nullptr || !seen.insert(appender.get()).second) continue;
      log4cplus::thread::MutexGuard guard(appender->access_mutex);
      file->ReopenFile();
      ++reopened;
    }
  }
  return reopened;
}

}  // namespace KPub
