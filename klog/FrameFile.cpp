/*
 * Opens only regular files, without waiting and without following links. Writes buffers in full,
 * and appends whole frames to a file while keeping it under a byte cap.
 */
#include "klog/FrameFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klog {

namespace {

constexpr mode_t kFileMode = 0644;

}  // namespace

int OpenRegular(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kFileMode);
  struct stat st;
  // O_NONBLOCK stops open from waiting on a FIFO. The fstat check then closes and refuses anything
  // that is not a regular file.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    // A write interrupted by a signal is retried. A write of zero bytes counts as a failure, so
    // the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool WriteAndClose(int fd, const char* data, size_t size) {
  const bool written = WriteAll(fd, data, size);
  return close(fd) == 0 && written;
}

constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND;

}  // namespace

KeepResult AppendWithin(const std::string& path, const char* data, size_t size, uint64_t maxBytes) {
  const int fd = OpenRegular(path, kAppendFlags);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return KeepResult::kFailed;
  }
  // The cap applies to the size after the append. With 990 bytes on disk and a cap of 1000, a
  // 10-byte frame is kept and an 11-byte frame gives kFull.
  if (static_cast<uint64_t>(st.st_size) + size > maxBytes) {
    close(fd);
    return KeepResult::kFull;
  }
  return WriteAndClose(fd, data, size) ? KeepResult::kKept : KeepResult::kFailed;
}

}  // namespace klog
