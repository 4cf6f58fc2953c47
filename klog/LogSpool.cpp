#include "klog/LogSpool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "klog/FrameFile.h"
#include "klog/LogFrame.h"
#include "kpub/klog_internal.h"
#include "kpub/kstring.h"

namespace klog {

namespace {

// Segments this long are closed and a new one begun, so that what was sent
// is given back to the disk while the rest waits.
constexpr uint64_t kSegmentBytes = 16 << 20;
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;
const char kSegmentPrefix[] = "spool-";
const char kSegmentSuffix[] = ".frames";
const char kPositionFile[] = "spool.pos";
const char kOverflowFile[] = "overflow.frames";
// The smallest frame after its length field: version, character size, the
// five integers and the seven string counts.
constexpr uint32_t kMinFrameBody = 2 + 5 * 4 + 7 * 4;

// The sequence number of a segment file name, 0 for any other name.
uint64_t SegmentSeq(const char* name) {
  const size_t prefix = sizeof kSegmentPrefix - 1, suffix = sizeof kSegmentSuffix - 1;
  const size_t len = strlen(name);
  if (len <= prefix + suffix || strncmp(name, kSegmentPrefix, prefix) != 0 ||
      strcmp(name + len - suffix, kSegmentSuffix) != 0) {
    return 0;
  }
  char* end = nullptr;
  uint64_t seq = strtoull(name + prefix, &end, 10);
  return end == name + len - suffix ? seq : 0;
}

bool ReadAll(int fd, char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

LogSpool::LogSpool(const std::string& owner, const std::string& dir, uint64_t maxBytes)
    : m_owner(owner), m_dir(dir), m_maxBytes(maxBytes) {}

LogSpool::~LogSpool() {
  Sync();
  if (m_writeFd >= 0) close(m_writeFd);
  if (m_readFd >= 0) close(m_readFd);
}

std::string LogSpool::SegmentPath(uint64_t seq) const {
  char name[64];
  snprintf(name, sizeof name, "%s%016llu%s", kSegmentPrefix, static_cast<unsigned long long>(seq),
           kSegmentSuffix);
  return m_dir + "/" + name;
}

std::string LogSpool::OverflowPath() const { return m_dir + "/" + kOverflowFile; }

bool LogSpool::Open() {
  if (mkdir(m_dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    KPub::InternalError(KPub::FormatLine("[%d] %s- cannot create the spool directory %s: %s",
                                         getpid(), m_owner.c_str(), m_dir.c_str(),
                                         strerror(errno)));
    return false;
  }
  struct stat st;
  if (stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(m_dir.c_str(), W_OK) != 0) {
    KPub::InternalError(KPub::FormatLine("[%d] %s- cannot use the spool directory %s", getpid(),
                                         m_owner.c_str(), m_dir.c_str()));
    return false;
  }
  Scan();
  ReadPosition();
  return true;
}

// Segments left by a previous run, oldest first; new frames always start a
// segment of their own, after whatever a crash may have cut.
void LogSpool::Scan() {
  DIR* d = opendir(m_dir.c_str());
  if (d == nullptr) return;
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    const uint64_t seq = SegmentSeq(e->d_name);
    struct stat st;
    if (seq == 0 || stat(SegmentPath(seq).c_str(), &st) != 0) continue;
    m_segments.push_back({seq, static_cast<uint64_t>(st.st_size)});
    m_bytes += static_cast<uint64_t>(st.st_size);
  }
  closedir(d);
  std::sort(m_segments.begin(), m_segments.end(),
            [](const Segment& a, const Segment& b) { return a.seq < b.seq; });
  if (!m_segments.empty()) m_nextSeq = m_segments.back().seq + 1;
}

// Segments before the saved one were sent whole (their deletion was cut
// short); the saved one resumes at its offset.
void LogSpool::ReadPosition() {
  std::ifstream in(m_dir + "/" + kPositionFile);
  unsigned long long seq = 0, offset = 0;
  if (!(in >> seq >> offset)) return;
  while (!m_segments.empty() && m_segments.front().seq < seq) DropOldest();
  if (!m_segments.empty() && m_segments.front().seq == seq) {
    m_readOffset = std::min<uint64_t>(offset, m_segments.front().size);
  }
}

bool LogSpool::OpenNewSegment() {
  if (m_writeFd >= 0) close(m_writeFd);
  const uint64_t seq = m_nextSeq++;
  m_writeFd = open(SegmentPath(seq).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (m_writeFd < 0) return false;
  m_segments.push_back({seq, 0});
  return true;
}

LogSpool::AppendResult LogSpool::Append(const char* data, size_t size) {
  if (m_bytes + size > m_maxBytes) return kFull;
  if ((m_writeFd < 0 || m_segments.back().size >= kSegmentBytes) && !OpenNewSegment()) {
    return kFailed;
  }
  Segment& newest = m_segments.back();
  if (!WriteAll(m_writeFd, data, size)) {
    // A part written (disk full) is taken back, so frames stay in step.
    if (ftruncate(m_writeFd, static_cast<off_t>(newest.size)) != 0) OpenNewSegment();
    return kFailed;
  }
  newest.size += size;
  m_bytes += size;
  m_dirty = true;
  return kSpooled;
}

bool LogSpool::Peek(std::vector<char>& frame) {
  while (!m_segments.empty()) {
    const Segment& oldest = m_segments.front();
    const uint64_t left = oldest.size - m_readOffset;
    if (left == 0) {
      DropOldest();
      continue;
    }
    if (m_readFd < 0) m_readFd = open(SegmentPath(oldest.seq).c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char head[kFrameLengthField];
    uint32_t body = 0;
    if (m_readFd >= 0 && left >= sizeof head &&
        ReadAll(m_readFd, reinterpret_cast<char*>(head), sizeof head, m_readOffset)) {
      body = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) |
             head[3];
    }
    const uint64_t whole = kFrameLengthField + static_cast<uint64_t>(body);
    if (body >= kMinFrameBody && whole <= kFrameSize && whole <= left) {
      frame.resize(whole);
      m_peeked = whole;
      if (ReadAll(m_readFd, frame.data(), whole, m_readOffset)) return true;
    }
    KPub::InternalError(KPub::FormatLine(
        "[%d] %s- damaged spool segment %s at byte %llu; its "
        "last %llu bytes are skipped",
        getpid(), m_owner.c_str(), SegmentPath(oldest.seq).c_str(),
        static_cast<unsigned long long>(m_readOffset), static_cast<unsigned long long>(left)));
    DropOldest();
  }
  return false;
}

// A segment read to its end goes, the one being written included (the next
// frame then begins a new one), so an empty spool holds no file.
void LogSpool::Pop() {
  if (m_segments.empty() || m_peeked == 0) return;
  m_readOffset += m_peeked;
  m_peeked = 0;
  m_moved = true;
  if (m_readOffset >= m_segments.front().size) DropOldest();
}

void LogSpool::DropOldest() {
  if (m_readFd >= 0) close(m_readFd);
  m_readFd = -1;
  m_peeked = 0;
  const Segment oldest = m_segments.front();
  if (m_segments.size() == 1 && m_writeFd >= 0) {
    close(m_writeFd);
    m_writeFd = -1;
  }
  unlink(SegmentPath(oldest.seq).c_str());
  m_bytes -= oldest.size;
  m_segments.pop_front();
  m_readOffset = 0;
  m_moved = true;
}

void LogSpool::Sync() {
  if (m_dirty && m_writeFd >= 0) fdatasync(m_writeFd);
  m_dirty = false;
  if (m_moved) SavePosition();
}

// Written aside and renamed, so a crash leaves the old position or the
// new, never half of one.
void LogSpool::SavePosition() {
  m_moved = false;
  const std::string path = m_dir + "/" + kPositionFile;
  if (m_segments.empty()) {
    unlink(path.c_str());
    return;
  }
  const std::string line =
      KPub::FormatLine("%llu %llu\n", static_cast<unsigned long long>(m_segments.front().seq),
                       static_cast<unsigned long long>(m_readOffset));
  const std::string aside = path + ".new";
  unlink(aside.c_str());
  if (AppendWhole(aside, line.data(), line.size())) rename(aside.c_str(), path.c_str());
}

}  // namespace klog
