// Store and forward for the log-shipping appenders: frames that could not be sent
// are appended, whole, to segment files in one directory and read back
// oldest first; a segment is deleted once every frame of it was sent. The
// read position is kept in a small file, so a spool left by a run is
// replayed by the next from where it stopped. Writes go to the system at
// once (a crash of the process loses nothing) and are made durable in
// batches by Sync; a crash of the machine can repeat frames sent since the
// last Sync, never skip one.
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

  // The oldest frame not yet sent, length field included; false when none.
  // Damaged bytes (a frame cut by a crash) end their segment with an error
  // line.
  bool Peek(std::vector<char>& frame);
  // The frame Peek gave was sent.
  void Pop();

  // Makes the frames written and the read position durable.
  void Sync();

 private:
  struct Segment {
    uint64_t seq;
    uint64_t size;
  };

  std::string SegmentPath(uint64_t seq) const;
  void Scan();
  void ReadPosition();
  bool OpenNewSegment();
  void DropOldest();
  void SavePosition();

  std::string m_owner;
  std::string m_dir;
  uint64_t m_maxBytes;
  std::deque<Segment> m_segments;  // oldest first
  uint64_t m_bytes = 0;
  uint64_t m_readOffset = 0;  // in the oldest segment
  uint64_t m_nextSeq = 1;
  int m_writeFd = -1;     // on the newest segment
  int m_readFd = -1;      // on the oldest segment
  uint64_t m_peeked = 0;  // bytes of the frame Peek gave
  bool m_dirty = false;   // written since the last Sync
  bool m_moved = false;   // read position changed since the last Sync
};

}  // namespace klog

#endif  // KLOG_LOGSPOOL_H_
