// Frames kept on disk (the overflow file, the spool): whole frames appended
// to a file, back to back as on the wire. Only a regular file is opened (a
// FIFO, device or symbolic link of that name is refused, never waited on).
// Free functions, thread-safe on distinct files.
#ifndef KLOG_FRAMEFILE_H_
#define KLOG_FRAMEFILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace klog {

// A descriptor on the regular file `path` opened with `flags` (created 0644
// with O_CREAT), -1 for anything else: never waiting (a FIFO nobody reads
// would hold the caller for ever) and never following a link.
int OpenRegular(const std::string& path, int flags);
// Writes all `size` bytes; false on an error.
bool WriteAll(int fd, const char* data, size_t size);

enum class KeepResult { kKept, kFull, kFailed };

// Appends all `size` bytes to the regular file `path` (created when
// missing), unless the file would grow past `maxBytes` (kFull, nothing
// written); kFailed when it cannot be opened or not everything was written.
KeepResult AppendWithin(const std::string& path, const char* data, size_t size, uint64_t maxBytes);

}  // namespace klog

#endif  // KLOG_FRAMEFILE_H_
