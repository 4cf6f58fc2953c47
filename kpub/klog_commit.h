// Group commit of the line files. A system call per line costs more than the
// line; so, once a process turns group commit on, the file appenders keep
// lines in their stream's buffer and write them together:
//  - a thread that must know its lines reached the kernel (a download thread
//    before it reports an item finished) calls kLogCommitLines;
//  - every other thread's lines are written by the committer thread within
//    kCommitPeriod.
// A crash then loses only lines nobody was told were written, which is all a
// flush per line promised. Without group commit, appenders flush as their
// "ImmediateFlush" property says.
// Thread-safety: every function may be called from any thread. A commit
// takes the registry's shared lock and then each appender's lock; nothing
// takes them the other way round.
#ifndef KPUB_KLOG_COMMIT_H_
#define KPUB_KLOG_COMMIT_H_

#include <chrono>
#include <ostream>
#include <string>

#include "kpub/klog_drops.h"

namespace log4cplus {
class Appender;
}

namespace KPub {

// The longest a line of a thread that does not commit waits in a buffer.
constexpr std::chrono::milliseconds kCommitPeriod{1000};
// The stream buffer a file appender gets in group-commit mode unless its
// "BufferSize" property says otherwise: a loop turn's records in one write.
constexpr unsigned long kCommitBufferBytes = 256 * 1024;

// Turns group commit on for the file appenders configured from now on and
// starts the committer thread, which commits every `period`. kLogShutdown
// stops it before the appenders close (closing writes what they hold).
void kLogStartGroupCommit(std::chrono::milliseconds period = kCommitPeriod);
void kLogStopGroupCommit();
bool kLogGroupCommitOn();

// Every line the calling thread logged so far is written to its file (or
// counted dropped) when this returns. Cheap when the thread logged nothing
// since its last commit.
void kLogCommitLines();

// One file appender's side: counts the lines its buffer holds and writes
// them when asked. Owned by the appender; every member but Unregister is
// called with the appender's lock held.
class LineCommit {
 public:
  // `out` and `file` are the appender's stream and the name its drop lines
  // give (read at each commit: a rollover changes it). Registers `owner` for
  // commits when group commit is on.
  LineCommit(log4cplus::Appender* owner, std::ostream& out, const std::string& file,
             DropReport& drops);
  ~LineCommit();
  LineCommit(const LineCommit&) = delete;
  LineCommit& operator=(const LineCommit&) = delete;

  bool Grouped() const { return m_grouped; }

  // A line went into the stream. Without group commit its outcome counts at
  // once (the appender flushed or not as its setting says).
  void Added();
  // Writes the lines the stream holds and counts them written or dropped.
  void Commit();
  // No more commits from others: called as the appender closes, without its
  // lock (a commit in progress holds the registry, then the appender's lock).
  void Unregister();
  // Commit under the appender's lock: for the committer and kLogCommitLines.
  void CommitLocked();

 private:
  log4cplus::Appender* m_owner;
  std::ostream& m_out;
  const std::string& m_file;
  DropReport& m_drops;
  bool m_grouped;
  bool m_registered;
  long m_held = 0;  // lines in the buffer, not yet counted
};

}  // namespace KPub

#endif  // KPUB_KLOG_COMMIT_H_
