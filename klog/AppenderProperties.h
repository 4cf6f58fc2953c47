// Reading an appender's properties, shared by the log-shipping appenders.
// Free functions, thread-safe.
#ifndef KLOG_APPENDERPROPERTIES_H_
#define KLOG_APPENDERPROPERTIES_H_

#include <string>

namespace log4cplus {
namespace helpers {
class Properties;
}
}  // namespace log4cplus

namespace klog {

// A present property is read as a leading decimal integer (no digits: 0).
long NumberProperty(const log4cplus::helpers::Properties& p, const char* key, long fallback);
std::string TextProperty(const log4cplus::helpers::Properties& p, const char* key,
                         const char* fallback);
// This machine's name, which follows "ServerName" in what the appenders send.
std::string HostName();

}  // namespace klog

#endif  // KLOG_APPENDERPROPERTIES_H_
