#include "klog/FrameFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klog {

namespace {

constexpr mode_t kFileMode = 0644;

// A descriptor on the regular file `path`, -1 for anything else: opened
// without waiting (a FIFO nobody reads would hold the caller for ever) and
// without following a link.
int OpenRegular(const std::string& path, struct stat& st) {
  const int fd = open(
      path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kFileMode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAndClose(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return close(fd) == 0 && size == 0;
}

}  // namespace

bool AppendWhole(const std::string& path, const char* data, size_t size) {
  struct stat st;
  const int fd = OpenRegular(path, st);
  return fd >= 0 && WriteAndClose(fd, data, size);
}

KeepResult AppendWithin(const std::string& path, const char* data, size_t size, uint64_t maxBytes) {
  struct stat st;
  const int fd = OpenRegular(path, st);
  if (fd < 0) return KeepResult::kFailed;
  if (static_cast<uint64_t>(st.st_size) + size > maxBytes) {
    close(fd);
    return KeepResult::kFull;
  }
  return WriteAndClose(fd, data, size) ? KeepResult::kKept : KeepResult::kFailed;
}

}  // namespace klog
