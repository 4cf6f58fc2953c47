/*
 * Runs a configuration check in place of a normal start. It turns on check-only mode, tests the
 * pid directory, reports each logging-configuration problem through NoteProblem, then runs Init on
 * the configuration. The check passes only when Init succeeds and ConfigProblems reports zero.
 */
#include "startup_check.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "lifecycle.h"
#include "logger_names.h"
#include "required_key.h"

namespace {

constexpr int kCheckPassed = 0;
// Returned by CheckStartup when the check fails; 0 means it passed.
constexpr int kCheckFailed = 255;

// The lock file is made in this folder at every start.
void CheckPidDirectory() {
  const std::string dir = PidDirectory();
  // Creating a file in a directory needs both write and search permission on it, so both are
  // tested.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    NoteProblem("pid directory " + dir + ": " + strerror(errno));
  }
}

void CheckLogConfig(const std::string& logFile) {
  // The types of the logging additions must be known to be accepted.
  klog::RegisterLogAppenders();
  for (const std::string& problem : KPub::kLogConfigProblems(logFile)) {
    NoteProblem("logging configuration " + logFile + ": " + problem);
  }
}

int Verdict(const std::string& config, bool passed) {
  if (!passed) {
    KLOG(kDownloadLogger, KPub::ERROR, "configuration check of %s failed.", config.c_str());
    return kCheckFailed;
  }
  KLOG(kDownloadLogger, KPub::INFO, "configuration check of %s passed.", config.c_str());
  return kCheckPassed;
}

}  // namespace

int CheckStartup(const std::string& config) {
  SetCheckOnly(true);
  std::string logFile;
  try {
    logFile = LogConfigPath(config);
  } catch (const std::exception&) {
    // When no log configuration path can be derived, the pid and logging checks and Init are all
    // skipped.
    return Verdict(config, false);
  }
  CheckPidDirectory();
  CheckLogConfig(logFile);
  const bool started = Init(config.c_str());
  return Verdict(config, started && ConfigProblems() == 0);
}
