// Entry point: options, single-instance lock, signals, logging set-up, then
// the start-up, monitor loop and shutdown of ThreadMain. Help, version and
// the configuration check take no lock.
#include <curl/curl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BuildInfo.h"
#include "INIFile.h"
#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/klog_commit.h"
#include "kpub/kstring.h"
#include "kpub/threadlock.h"
#include "lifecycle.h"
#include "logger_names.h"
#include "startup_check.h"

namespace {

constexpr size_t kConfigPathBuffer = 257;
constexpr unsigned kLogWatchMillis = 60000;
// Exit status of every failure before the threads exist: usage errors,
// an unreadable configuration or lock file.
constexpr int kStartFailure = 255;

std::string PidLockPath() { return PidDirectory() + "/" + std::to_string(getpid()); }
// The pid-named file alone never meets another process's: this one, of a
// fixed name, is what keeps a second crawler out of the same pid folder.
std::string InstanceLockPath() { return PidDirectory() + "/crawler.lock"; }

// The command line: "c:" as ever, and the ways of not running at all.
enum class Mode { kRun, kCheck, kVersion, kHelp, kUsageError };

struct CommandLine {
  Mode mode;
  std::string config;  // the argument of the last -c, cut to 256 characters
};

const option kLongOptions[] = {
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// An unknown option is a usage error whatever else is given; help and
// version win over everything.
CommandLine ParseCommandLine(int argc, char** argv) {
  char path[kConfigPathBuffer] = "";
  bool check = false, version = false, help = false, unknown = false;
  int opt;
  while ((opt = getopt_long(argc, argv, "c:thv", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'c':
        strlcpy(path, optarg, sizeof path);
        break;
      case 't':
        check = true;
        break;
      case 'v':
        version = true;
        break;
      case 'h':
        help = true;
        break;
      default:
        unknown = true;
    }
  }
  const Mode mode = help                         ? Mode::kHelp
                    : version                    ? Mode::kVersion
                    : unknown || path[0] == '\0' ? Mode::kUsageError
                    : check                      ? Mode::kCheck
                                                 : Mode::kRun;
  return {mode, path};
}

void PrintHelp(const char* program) {
  printf(
      "Usage: %s [-t] -c config-file\n"
      "       %s -v | --version\n"
      "       %s -h | --help\n"
      "Options:\n"
      "  -c config-file  the INI configuration file to run with\n"
      "  -t              check the configuration as start-up would, without starting\n"
      "                  threads or contacting peers; list every problem and exit\n"
      "                  with 0 (none found) or 255\n"
      "  -v, --version   print the version and exit\n"
      "  -h, --help      print this help and exit\n"
      "Signals: SIGTERM drains and stops the process; SIGUSR1 reopens the log files.\n",
      program, program, program);
}

// The first pair of BuildInfo is the crawler's own version.
void PrintVersion() {
  printf("crawler %s\n%s\n", BuildInfo().front().second.c_str(), curl_version());
}

// The signals the crawler handles or ignores; until it does, their default
// action would end the process.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGUSR1, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// Before the process's own static objects are made: from here on a signal
// that arrives before its handler is in place waits for it. Only the
// dynamic loader's work comes earlier.
__attribute__((constructor(101))) void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// SIGTERM stays blocked until the workers are started, so every thread
// inherits the block and the signal always reaches the main thread, whose
// sleeps it must interrupt; one that came earlier is delivered then.
void InstallSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  struct sigaction sa = {};
  sa.sa_handler = sig_process;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = sig_reopen;
  sigaction(SIGUSR1, &sa, nullptr);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGUSR1);
  sigaddset(&handled, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// Help, version and the check keep the default actions.
void UnblockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int Run(const std::string& config) {
  std::string logFile;
  try {
    logFile = LogConfigPath(config);
  } catch (const std::exception&) {
    return kStartFailure;
  }
  klog::RegisterLogAppenders();
  // Before the appenders exist: they are made grouped or not.
  KPub::kLogStartGroupCommit();
  // The watcher configures from the file itself; configuring before it as
  // well made every appender twice (two connections to each log server,
  // two producers), the first closed at once. kLogConfig still says why a
  // file that is no configuration is not used.
  if (!KPub::isConfigFile(logFile)) KPub::kLogConfig(logFile);
  KPub::kLogMonitor monitor(logFile, kLogWatchMillis);
  KLOG(kDownloadLogger, KPub::INFO, "now start crawler.");
  if (!ThreadMain(config.c_str())) {
    KLOG(kDownloadLogger, KPub::ERROR, "ThreadMain fail.");
    // Threads made before the failing step (the resolver's helpers) may
    // hold process-wide locks: as in Shutdown, the destructors of
    // process-wide objects must not run under them.
    KPub::kLogShutdown();
    fflush(nullptr);
    _exit(kStartFailure);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.mode != Mode::kRun) UnblockStopSignals();
  switch (line.mode) {
    case Mode::kHelp:
      PrintHelp(argv[0]);
      return 0;
    case Mode::kVersion:
      PrintVersion();
      return 0;
    case Mode::kCheck:
      return CheckStartup(line.config);
    case Mode::kRun:
    case Mode::kUsageError:
      break;
  }
  std::unique_ptr<KPub::kFileLock> lock, instance;
  try {
    lock.reset(new KPub::kFileLock(PidLockPath().c_str(), 0, 0));
    instance.reset(new KPub::kFileLock(InstanceLockPath().c_str(), 0, 0));
  } catch (const std::runtime_error& e) {
    KLOG(kDownloadLogger, KPub::ERROR, "%s", e.what());
    return kStartFailure;
  }
  if (!lock->trylock() || !instance->trylock()) {
    printf("dup crawler\n");
    return 1;
  }
  if (line.mode == Mode::kUsageError) {
    KLOG(kDownloadLogger, KPub::ERROR, "Usage: %s -c config-file", argv[0]);
    return kStartFailure;
  }
  InstallSignals();
  return Run(line.config);
}
