/*
 * Reads numeric and text appender properties, each with a fallback used only when the key is
 * absent, and gives the machine name to the log-shipping appenders.
 */
#include "klog/AppenderProperties.h"

#include <log4cplus/helpers/property.h>
#include <stdlib.h>
#include <unistd.h>

namespace klog {

namespace {

constexpr size_t kHostNameMax = 4096;

}  // namespace

long NumberProperty(const log4cplus::helpers::Properties& p, const char* key, long fallback) {
  return p.exists(key) ? atol(p.getProperty(key).c_str()) : fallback;
}

std::string TextProperty(const log4cplus::helpers::Properties& p, const char* key,
                         const char* fallback) {
  return p.exists(key) ? p.getProperty(key) : fallback;
}

std::string HostName() {
  // The zeroed buffer has one byte more than gethostname may fill, so a truncated name still ends
  // in a terminator.
  char name[kHostNameMax + 1] = "";
  gethostname(name, kHostNameMax);
  return name;
}

}  // namespace klog
