#include "klog/LogSpool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <set>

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
const char kSegmentPrefix[] = "spool-";
const char kSegmentSuffix[] = ".wal";
constexpr size_t kSeqDigits = 16;
const char kPositionFile[] = "spool.position";
const char kPositionAside[] = "spool.position.new";
const char kOverflowFile[] = "overflow.frames";
// The previous format (frames without checksums); left alone, with a line
// telling the operator.
const char kOldSuffix[] = ".frames";
const char kOldPosition[] = "spool.pos";
// Every record: the marker, the frame's length and its CRC-32, big-endian,
// then the frame.
const unsigned char kMarker[4] = {'K', 'S', 'P', '1'};
constexpr size_t kHeader = 12;
// Damage is searched past in steps of this many bytes.
constexpr size_t kScanChunk = 64 * 1024;

LogSpool::DataSync g_dataSync = &fdatasync;

uint32_t GetInt(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutInt(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t Crc(const char* data, size_t size) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// The sequence number of a segment name written as this spool writes them
// (exactly kSeqDigits digits), 0 for any other name.
uint64_t SegmentSeq(const std::string& name) {
  const size_t prefix = sizeof kSegmentPrefix - 1, suffix = sizeof kSegmentSuffix - 1;
  if (name.size() != prefix + kSeqDigits + suffix || name.compare(0, prefix, kSegmentPrefix) != 0 ||
      name.compare(prefix + kSeqDigits, suffix, kSegmentSuffix) != 0) {
    return 0;
  }
  uint64_t seq = 0;
  for (size_t i = prefix; i < prefix + kSeqDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    seq = seq * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return seq;
}

// One record of the log: marker, length, CRC-32, frame.
void AddRecord(std::string& out, const char* data, size_t size) {
  unsigned char head[kHeader];
  memcpy(head, kMarker, sizeof kMarker);
  PutInt(head + 4, static_cast<uint32_t>(size));
  PutInt(head + 8, Crc(data, size));
  out.append(reinterpret_cast<const char*>(head), kHeader);
  out.append(data, size);
}

bool EndsWith(const std::string& name, const char* suffix) {
  const size_t n = strlen(suffix);
  return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// Microseconds of the clock: segment numbers of a later run start above
// those of an earlier one (16 digits hold them for centuries).
uint64_t ClockSeq() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_usec);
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

// The first bytes of a small regular file, empty when there is none.
std::string ReadSmall(const std::string& path) {
  char text[128];
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return "";
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

}  // namespace

void LogSpool::SetDataSyncForTesting(DataSync sync) { g_dataSync = sync; }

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

void LogSpool::NameOnce(const std::string& name, const char* why) {
  KPub::InternalError(KPub::FormatLine("[%d] %s- spool %s: %s %s, left alone", getpid(),
                                       m_owner.c_str(), m_dir.c_str(), name.c_str(), why));
}

// Segments left by a previous run, oldest first. New frames always start a
// segment of their own, after whatever a crash may have cut.
void LogSpool::Scan() {
  DIR* d = opendir(m_dir.c_str());
  if (d == nullptr) return;
  std::set<std::string> names;
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    if (name == "." || name == ".." || name == kPositionFile || name == kPositionAside ||
        name == kOverflowFile) {
      continue;
    }
    const uint64_t seq = SegmentSeq(name);
    struct stat st;
    const bool regular = lstat((m_dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (seq != 0 && regular) {
      m_segments.push_back({seq, static_cast<uint64_t>(st.st_size)});
      m_bytes += static_cast<uint64_t>(st.st_size);
    } else if (name == kOldPosition || EndsWith(name, kOldSuffix)) {
      NameOnce(name,
               "is of an older spool format (no checksums): send it with the version "
               "that wrote it, or move it away;");
    } else {
      NameOnce(name, seq != 0 ? "is not a regular file" : "is not one of the spool's files");
    }
  }
  std::sort(m_segments.begin(), m_segments.end(),
            [](const Segment& a, const Segment& b) { return a.seq < b.seq; });
  if (!m_segments.empty()) m_lastSeq = m_segments.back().seq;
}

// "SEQ OFFSET": segments before SEQ were sent whole (their deletion was cut
// short); SEQ resumes at OFFSET. A position that does not fit (no such
// segment, an offset past its end or not at a record) replays everything.
void LogSpool::ReadPosition() {
  const std::string text = ReadSmall(m_dir + "/" + kPositionFile);
  if (text.empty() || m_segments.empty()) return;
  unsigned long long seq = 0, offset = 0;
  char end = 0;
  const bool parsed = text.find('-') == std::string::npos &&
                      sscanf(text.c_str(), "%llu %llu%c", &seq, &offset, &end) == 3 && end == '\n';
  if (parsed && FitsPosition(seq, offset)) {
    while (m_segments.front().seq < seq) DropOldest();
    m_readOffset = offset;
    return;
  }
  KPub::InternalError(KPub::FormatLine(
      "[%d] %s- spool %s: the saved position does not fit the segments present; every frame is "
      "sent again from the oldest (repeats, not loss)",
      getpid(), m_owner.c_str(), m_dir.c_str()));
}

bool LogSpool::FitsPosition(uint64_t seq, uint64_t offset) {
  const auto found = std::find_if(m_segments.begin(), m_segments.end(),
                                  [seq](const Segment& s) { return s.seq == seq; });
  if (found == m_segments.end() || offset > found->size) return false;
  if (offset == found->size || offset == 0) return true;
  const int fd = OpenRegular(SegmentPath(seq), O_RDONLY);
  std::vector<char> body;
  const bool fits = fd >= 0 && RecordAt(fd, offset, found->size, body);
  if (fd >= 0) close(fd);
  return fits;
}

// A full segment is made durable before it is closed; the new name is made
// durable in the directory.
bool LogSpool::OpenNewSegment() {
  if (m_writeFd >= 0) {
    if (m_dirty) g_dataSync(m_writeFd);
    m_dirty = false;
    close(m_writeFd);
  }
  const uint64_t seq = std::max(m_lastSeq + 1, ClockSeq());
  m_writeFd = OpenRegular(SegmentPath(seq), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  if (m_writeFd < 0) return false;
  m_lastSeq = seq;
  m_segments.push_back({seq, 0});
  SyncDirectory();
  return true;
}

LogSpool::AppendResult LogSpool::Append(const char* data, size_t size) {
  if (m_bytes + kHeader + size > m_maxBytes) return kFull;
  if ((m_writeFd < 0 || m_segments.back().size >= kSegmentBytes) && !OpenNewSegment()) {
    return kFailed;
  }
  std::string record;
  AddRecord(record, data, size);
  Segment& newest = m_segments.back();
  if (!WriteAll(m_writeFd, record.data(), record.size())) {
    // A part written (disk full) is taken back, so records stay in step.
    if (ftruncate(m_writeFd, static_cast<off_t>(newest.size)) != 0) OpenNewSegment();
    return kFailed;
  }
  newest.size += record.size();
  m_bytes += record.size();
  m_dirty = true;
  return kSpooled;
}

// The segment takes the number just below the oldest (numbers of this
// run's segments are never below those of a run before), and the position
// moves to it at once: a crash must not take it for a segment already sent.
// The oldest segment resumes where it was once the new one is read; after
// a crash it is read from its start (repeats, not loss).
size_t LogSpool::Prepend(const std::deque<std::string>& frames) {
  std::string records;
  for (const std::string& f : frames) AddRecord(records, f.data(), f.size());
  if (records.empty() || m_bytes + records.size() > m_maxBytes) return 0;
  const uint64_t seq = m_segments.empty() ? 0 : m_segments.front().seq - 1;
  if (seq == 0 || !WriteFrontSegment(seq, records)) {
    size_t kept = 0;
    while (kept < frames.size() && Append(frames[kept].data(), frames[kept].size()) == kSpooled) {
      ++kept;
    }
    return kept;
  }
  m_segments.front().start = m_readOffset;
  if (m_readFd >= 0) close(m_readFd);
  m_readFd = -1;
  m_peeked = 0;
  m_segments.push_front({seq, records.size()});
  m_bytes += records.size();
  m_readOffset = 0;
  SavePosition();
  return frames.size();
}

bool LogSpool::WriteFrontSegment(uint64_t seq, const std::string& records) {
  const std::string path = SegmentPath(seq);
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, records.data(), records.size()) && g_dataSync(fd) == 0;
  close(fd);
  if (!written) unlink(path.c_str());
  return written;
}

// True when a whole, intact record starts at `offset`; its frame is then in
// `body`.
bool LogSpool::RecordAt(int fd, uint64_t offset, uint64_t end, std::vector<char>& body) {
  unsigned char head[kHeader];
  if (end < offset + kHeader || !ReadAll(fd, reinterpret_cast<char*>(head), kHeader, offset) ||
      memcmp(head, kMarker, sizeof kMarker) != 0) {
    return false;
  }
  const uint32_t length = GetInt(head + 4);
  if (length > kFrameSize || end - offset - kHeader < length) return false;
  body.resize(length);
  return ReadAll(fd, body.data(), length, offset + kHeader) &&
         Crc(body.data(), length) == GetInt(head + 8);
}

// The offset of the first intact record after `from`, `end` when none.
uint64_t LogSpool::NextRecord(int fd, uint64_t from, uint64_t end) {
  std::vector<char> chunk(kScanChunk + sizeof kMarker), body;
  for (uint64_t at = from + 1; at < end; at += kScanChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), end - at));
    if (!ReadAll(fd, chunk.data(), n, at)) return end;
    for (size_t i = 0; i + sizeof kMarker <= n && i < kScanChunk; ++i) {
      if (memcmp(chunk.data() + i, kMarker, sizeof kMarker) == 0 &&
          RecordAt(fd, at + i, end, body)) {
        return at + i;
      }
    }
  }
  return end;
}

// A segment that cannot be opened now (out of descriptors) stays for a
// later try; one that is gone is dropped.
bool LogSpool::Peek(std::vector<char>& frame) {
  while (!m_segments.empty()) {
    const Segment& oldest = m_segments.front();
    if (m_readOffset >= oldest.size) {
      DropOldest();
      continue;
    }
    if (m_readFd < 0) m_readFd = OpenRegular(SegmentPath(oldest.seq), O_RDONLY);
    if (m_readFd < 0) {
      if (errno != ENOENT) return false;
      KPub::InternalError(KPub::FormatLine("[%d] %s- spool segment %s is gone", getpid(),
                                           m_owner.c_str(), SegmentPath(oldest.seq).c_str()));
      DropOldest();
      continue;
    }
    if (RecordAt(m_readFd, m_readOffset, oldest.size, frame)) {
      m_peeked = kHeader + frame.size();
      return true;
    }
    const uint64_t next = NextRecord(m_readFd, m_readOffset, oldest.size);
    KPub::InternalError(
        KPub::FormatLine("[%d] %s- damaged spool segment %s at byte %llu: %llu bytes skipped",
                         getpid(), m_owner.c_str(), SegmentPath(oldest.seq).c_str(),
                         static_cast<unsigned long long>(m_readOffset),
                         static_cast<unsigned long long>(next - m_readOffset)));
    m_damaged += next - m_readOffset;
    m_readOffset = next;
    m_moved = true;
  }
  return false;
}

uint64_t LogSpool::TakeDamagedBytes() {
  const uint64_t damaged = m_damaged;
  m_damaged = 0;
  return damaged;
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
    m_dirty = false;
  }
  unlink(SegmentPath(oldest.seq).c_str());
  m_bytes -= oldest.size;
  m_segments.pop_front();
  m_readOffset = m_segments.empty() ? 0 : m_segments.front().start;
  m_moved = true;
}

void LogSpool::Sync() {
  if (m_dirty && m_writeFd >= 0) g_dataSync(m_writeFd);
  m_dirty = false;
  if (m_moved) SavePosition();
}

// Written aside, synced and renamed, so a crash leaves the old position or
// the new, never half of one.
void LogSpool::SavePosition() {
  m_moved = false;
  const std::string path = m_dir + "/" + kPositionFile;
  if (m_segments.empty()) {
    unlink(path.c_str());
    SyncDirectory();
    return;
  }
  const std::string line =
      KPub::FormatLine("%llu %llu\n", static_cast<unsigned long long>(m_segments.front().seq),
                       static_cast<unsigned long long>(m_readOffset));
  const std::string aside = m_dir + "/" + kPositionAside;
  unlink(aside.c_str());
  const int fd = OpenRegular(aside, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return;
  const bool written = WriteAll(fd, line.data(), line.size()) && g_dataSync(fd) == 0;
  close(fd);
  if (written && rename(aside.c_str(), path.c_str()) == 0) SyncDirectory();
}

void LogSpool::SyncDirectory() {
  const int fd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace klog
