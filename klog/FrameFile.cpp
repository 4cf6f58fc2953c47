#include "klog/FrameFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace klog {

namespace {

constexpr mode_t kFileMode = 0644;

}  // namespace

bool AppendWhole(const std::string& path, const char* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return close(fd) == 0 && size == 0;
}

}  // namespace klog
