// Expansion of strftime-style date patterns in local time, for the file
// names of the logging additions. Thread-safe.
#ifndef KLOG_TIMEPATTERN_H_
#define KLOG_TIMEPATTERN_H_

#include <time.h>

#include <string>

namespace klog {

std::string ExpandTimePattern(const std::string& pattern, time_t t);

// The directory part of `path` by the system's rule ("." when it has none).
std::string DirName(const std::string& path);

}  // namespace klog

#endif  // KLOG_TIMEPATTERN_H_
