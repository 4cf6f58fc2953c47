// Store and forward for the log-shipping appenders: frames that could not be
// sent are appended, whole, to segment files in one directory and read back
// oldest first; a segment is deleted once every frame of it was sent. The
// read position is kept in a small file, so a spool left by a run is
// replayed by the next from where it stopped.
//
// The segments are a write-ahead log: each frame is a record of a marker,
// its length and a CRC-32 of its bytes, so a reader checks every frame and,
// past damage (a write cut by a crash, bytes changed on disk), finds the
// next good one: damage loses the damaged frames only, each run of them
// said in one line. Segment numbers come from the clock and grow, so no run
// reuses a name a position file could point into. A position that does not
// fit the segments present means the whole spool is replayed (repeats,
// never loss). Writes go to the system at once (a crash of the process
// loses nothing) and are made durable in batches by Sync, as a database
// log is: segments and the position file synced before they are closed or
// renamed, the directory after names change. Only regular files are
// opened, never waited on; other names in the directory are left alone and
// named once.
// Thread-safety: none of its own; its owner calls it under one lock.
#ifndef KLOG_LOGSPOOL_H_
#define KLOG_LOGSPOOL_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

namespace klog {

class LogSpool {
 public:
  enum AppendResult { kSpooled, kFull, kFailed };

  // `owner` (the appender type) opens the spool's error lines.
  LogSpool(const std::string& owner, const std::string& dir, uint64_t maxBytes);
  ~LogSpool();
  LogSpool(const LogSpool&) = delete;
  LogSpool& operator=(const LogSpool&) = delete;

  // Creates the directory when missing and takes up what a previous run
  // left; false (with an error line) when the directory cannot be used.
  bool Open();

  bool Empty() const { return m_segments.empty(); }
  // Bytes the segment files hold on disk.
  uint64_t Bytes() const { return m_bytes; }
  const std::string& Dir() const { return m_dir; }
  // Where records too long for any frame are kept.
  std::string OverflowPath() const;

  // Appends one whole frame; kFull when it would take the spool past its
  // size, kFailed when the file could not take it.
  AppendResult Append(const char* data, size_t size);

  // Frames that were taken from the spool or sent but not delivered after
  // all (their connection failed) go back before every frame the spool
  // holds, in their order, as one durable segment of their own (when the
  // spool is empty, or no segment can be made before the oldest, they are
  // appended). How many were kept, from the first: all, or none when the
  // spool is full or the disk fails (an append may stop part way).
  size_t Prepend(const std::deque<std::string>& frames);

  // The oldest frame not yet sent, as appended; false when none, or when
  // its segment cannot be opened now (it stays for a later try).
  bool Peek(std::vector<char>& frame);
  // The frame Peek gave was sent.
  void Pop();
  // Bytes skipped as damaged since the last call.
  uint64_t TakeDamagedBytes();

  // Makes the frames written and the read position durable.
  void Sync();

  // Test seam: the call that makes a file's data durable (fdatasync).
  typedef int (*DataSync)(int fd);
  static void SetDataSyncForTesting(DataSync sync);

 private:
  struct Segment {
    uint64_t seq;
    uint64_t size;
    uint64_t start = 0;  // where reading resumes once it is the oldest again
  };

  std::string SegmentPath(uint64_t seq) const;
  void Scan();
  void NameOnce(const std::string& name, const char* why);
  void ReadPosition();
  bool FitsPosition(uint64_t seq, uint64_t offset);
  bool OpenNewSegment();
  bool WriteFrontSegment(uint64_t seq, const std::string& records);
  bool RecordAt(int fd, uint64_t offset, uint64_t end, std::vector<char>& body);
  uint64_t NextRecord(int fd, uint64_t from, uint64_t end);
  void DropOldest();
  void SavePosition();
  void SyncDirectory();

  std::string m_owner;
  std::string m_dir;
  uint64_t m_maxBytes;
  std::deque<Segment> m_segments;  // oldest first
  uint64_t m_bytes = 0;
  uint64_t m_readOffset = 0;  // in the oldest segment
  uint64_t m_lastSeq = 0;     // the newest segment number used or seen
  int m_writeFd = -1;         // on the newest segment
  int m_readFd = -1;          // on the oldest segment
  uint64_t m_peeked = 0;      // bytes of the record Peek gave, header included
  bool m_dirty = false;       // written since the last Sync
  bool m_moved = false;       // read position changed since the last Sync
  uint64_t m_damaged = 0;     // bytes skipped, not yet taken
};

}  // namespace klog

#endif  // KLOG_LOGSPOOL_H_
