// Frames kept on disk: whole frames appended to a file, back to back as on
// the wire. Free functions, thread-safe on distinct files.
#ifndef KLOG_FRAMEFILE_H_
#define KLOG_FRAMEFILE_H_

#include <stddef.h>

#include <string>

namespace klog {

// Appends all `size` bytes to `path` (created 0644 when missing); false
// when the file cannot be opened or not everything was written.
bool AppendWhole(const std::string& path, const char* data, size_t size);

}  // namespace klog

#endif  // KLOG_FRAMEFILE_H_
