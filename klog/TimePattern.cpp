#include "klog/TimePattern.h"

#include <libgen.h>

#include <vector>

namespace klog {

namespace {

// Room for the longest expansions of every conversion in the pattern.
constexpr size_t kExpansionFactor = 16;
constexpr size_t kExpansionSlack = 64;

}  // namespace

std::string ExpandTimePattern(const std::string& pattern, time_t t) {
  if (pattern.empty()) return std::string();
  struct tm tm;
  localtime_r(&t, &tm);
  std::vector<char> buf(pattern.size() * kExpansionFactor + kExpansionSlack);
  size_t n = strftime(buf.data(), buf.size(), pattern.c_str(), &tm);
  return std::string(buf.data(), n);
}

std::string DirName(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return dirname(copy.data());
}

}  // namespace klog
