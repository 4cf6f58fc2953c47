// Letting go of log files for rotation by an outside tool, which renames a
// file and then asks the process to reopen: every appender that writes a
// named file closes it and opens the same name afresh, appending.
// Thread-safety: kLogReopenFiles may be called from any thread except a
// signal handler; it holds the configuration lock, and each appender is
// reopened under its own lock, so other threads keep logging meanwhile.
#ifndef KPUB_KLOG_REOPEN_H_
#define KPUB_KLOG_REOPEN_H_

namespace KPub {

// Implemented by the appender types that write a named file.
class ReopenableFile {
 public:
  virtual ~ReopenableFile() = default;
  // Called with the appender's lock held. A file that cannot be opened is
  // reported by the appender as at any other open.
  virtual void ReopenFile() = 0;
};

// Reopens the file of every configured appender that writes one; returns
// how many did.
int kLogReopenFiles();

}  // namespace KPub

#endif  // KPUB_KLOG_REOPEN_H_
