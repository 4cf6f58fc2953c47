// Makes the logging additions known to the configuration files:
// "SocketAppender" and "DailyRollingFileAppender". Call before the first
// configuration that names them; safe to call again, from any thread.
#ifndef KLOG_LOGAPPENDERS_H_
#define KLOG_LOGAPPENDERS_H_

namespace klog {

void RegisterLogAppenders();

}  // namespace klog

#endif  // KLOG_LOGAPPENDERS_H_
