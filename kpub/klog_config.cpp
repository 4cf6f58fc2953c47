// Configuration calls of the facade: property files with the "klog." key
// prefix, the built-in console configuration and the validity test.
#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <fstream>

#include "kpub/klog.h"
#include "kpub/klog_commit.h"
#include "kpub/klog_internal.h"

namespace KPub {

volatile bool isAppenderInit = false;

namespace {

const char kPrefix[] = "klog.";
const char kDependencyPrefix[] = "log4cplus.";

// The dependency's configurator reads its own prefix; ours is renamed to it
// and keys without our prefix are left out.
log4cplus::helpers::Properties RenamePrefix(const log4cplus::helpers::Properties& props) {
  log4cplus::helpers::Properties out;
  for (const std::string& key : props.propertyNames()) {
    // sizeof counts the terminator, hence the minus one: "klog.appender.F" keeps "appender.F" and
    // becomes "log4cplus.appender.F".
    if (key.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    out.setProperty(kDependencyPrefix + key.substr(sizeof kPrefix - 1), props.getProperty(key));
  }
  return out;
}

}  // namespace

const char kAppenderPrefix[] = "klog.appender.";
const char kUnableToOpen[] = "kLogConfig() Unable to open file: ";
const char kInvalidFormat[] = "Invalid klog config format";

bool HasAppenderKey(const log4cplus::helpers::Properties& props) {
  for (const std::string& key : props.propertyNames()) {
    if (key.compare(0, sizeof kAppenderPrefix - 1, kAppenderPrefix) == 0) return true;
  }
  return false;
}

// A function-local static, so it exists before any configurator first locks it.
std::mutex& ConfigMutex() {
  static std::mutex m;
  return m;
}

// The dependency is initialised first, so this line already goes out with the klog prefix.
void InternalError(const std::string& msg) {
  InitDependency();
  log4cplus::helpers::getLogLog().error(msg);
}

bool ReadProperties(const std::string& file, log4cplus::helpers::Properties& props) {
  std::ifstream in(file.c_str());
  if (!in) return false;
  props = log4cplus::helpers::Properties(in);
  return true;
}

void ConfigureFrom(const log4cplus::helpers::Properties& props) {
  log4cplus::PropertyConfigurator configurator(RenamePrefix(props));
  configurator.configure();
}

void ResetHierarchy() { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }

// Installs the console default at INFO only while no configuration is in force; after any
// successful reConfig it does nothing.
void init() {
  if (isAppenderInit) return;
  InitDependency();
  defaultConsole(INFO);
}

// An empty name or an unreadable file is reported on the diagnostics channel and leaves the
// current configuration in force.
void kLogConfig(const std::string& configfile) {
  if (configfile.empty()) {
    InternalError("kLogConfig() no configfile");
    return;
  }
  log4cplus::helpers::Properties props;
  if (!ReadProperties(configfile, props)) {
    InternalError(kUnableToOpen + configfile);
    return;
  }
  reConfig(props);
}

void kLogConfig(const ConfigList& mlist) {
  log4cplus::helpers::Properties props;
  for (const auto& kv : mlist) props.setProperty(kv.first, kv.second);
  reConfig(props);
}

bool reConfig(const log4cplus::helpers::Properties& props) {
  InitDependency();
  // Checked before the lock and the reset, so a list without any appender keeps the hierarchy as
  // it was.
  if (!HasAppenderKey(props)) {
    InternalError(kInvalidFormat);
    return false;
  }
  // Reset and reconfiguration happen under the configuration lock, so kLogReopenFiles and other
  // configurators never see the hierarchy between the two.
  std::lock_guard<std::mutex> guard(ConfigMutex());
  ResetHierarchy();
  ConfigureFrom(props);
  isAppenderInit = true;
  return true;
}

// True only when the file opens and defines at least one appender; nothing is configured.
bool isConfigFile(const std::string& configfile) {
  log4cplus::helpers::Properties props;
  return ReadProperties(configfile, props) && HasAppenderKey(props);
}

// The root logger value is the level's name followed by the names of the chosen appenders.
ConfigList DefaultConsoleList(int level) {
  ConfigList list;
  std::string root = LevelString(level);
  // ROOT_INFO writes to standard output and accepts levels up to WARN, while ROOT_ERROR below
  // takes WARN and above to standard error, so at a low enough level a WARN line appears on both
  // streams.
  if (level <= 29999) {
    list.emplace_back("klog.appender.ROOT_INFO", "ConsoleAppender");
    list.emplace_back("klog.appender.ROOT_INFO.ImmediateFlush", "true");
    list.emplace_back("klog.appender.ROOT_INFO.layout", "PatternLayout");
    list.emplace_back("klog.appender.ROOT_INFO.layout.ConversionPattern", "%D [%p] [%c] %m%n");
    list.emplace_back("klog.appender.ROOT_INFO.filters.1", "LogLevelRangeFilter");
    list.emplace_back("klog.appender.ROOT_INFO.filters.1.LogLevelMin", "ALL");
    list.emplace_back("klog.appender.ROOT_INFO.filters.1.LogLevelMax", "WARN");
    list.emplace_back("klog.appender.ROOT_INFO.filters.1.AcceptOnMatch", "true");
    root += ", ROOT_INFO";
  }
  if (level <= 59999) {
    list.emplace_back("klog.appender.ROOT_ERROR", "ConsoleAppender");
    list.emplace_back("klog.appender.ROOT_ERROR.ImmediateFlush", "true");
    list.emplace_back("klog.appender.ROOT_ERROR.logToStdErr", "true");
    list.emplace_back("klog.appender.ROOT_ERROR.layout", "PatternLayout");
    list.emplace_back("klog.appender.ROOT_ERROR.layout.ConversionPattern",
                      "%D [%p] [%c] [%l] %m%n");
    list.emplace_back("klog.appender.ROOT_ERROR.Threshold", "WARN");
    root += ", ROOT_ERROR";
  }
  // Above the higher threshold only the null appender is attached, so the console prints nothing.
  if (level > 59999) {
    list.emplace_back("klog.appender.ROOT_NULL", "NullAppender");
    root += ", ROOT_NULL";
  }
  list.emplace_back("klog.rootLogger", root);
  return list;
}

void defaultConsole(int level) { kLogConfig(DefaultConsoleList(level)); }

// The configuration lock stays taken: the process is about to end, and a
// reload now would open appenders that nothing closes.
void kLogShutdown() {
  // The committer is stopped and joined first, so its last commit finishes before shutdown closes
  // the appenders, whose close commits the rest.
  kLogStopGroupCommit();
  ConfigMutex().lock();
  log4cplus::Logger::getDefaultHierarchy().shutdown();
}

}  // namespace KPub
