// Frames kept on disk: whole frames appended to a file, back to back as on
// the wire. Only a regular file is written (a FIFO, device or symbolic link
// of that name is refused, never waited on). Free functions, thread-safe
// on distinct files.
#ifndef KLOG_FRAMEFILE_H_
#define KLOG_FRAMEFILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace klog {

// Appends all `size` bytes to `path` (created 0644 when missing); false
// when the file cannot be opened or not everything was written.
bool AppendWhole(const std::string& path, const char* data, size_t size);

enum class KeepResult { kKept, kFull, kFailed };

// AppendWhole, unless the file would grow past `maxBytes` (kFull, nothing
// written).
KeepResult AppendWithin(const std::string& path, const char* data, size_t size, uint64_t maxBytes);

}  // namespace klog

#endif  // KLOG_FRAMEFILE_H_
