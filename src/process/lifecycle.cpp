#include "lifecycle.h"

#include <curl/curl.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <new>
#include <vector>

#include "DescriptorLimit.h"
#include "DnsParse.h"
#include "DnsT.h"
#include "DownLoadThread.h"
#include "InFlightUrls.h"
#include "KnownKeys.h"
#include "MetricsPage.h"
#include "PullDataT.h"
#include "RobotsT.h"
#include "ServiceNotify.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/klog_reopen.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "logger_names.h"
#include "required_key.h"
#include "tls_locks.h"

namespace {

constexpr unsigned long kDownloadStack = 2097152;
constexpr dword kPoolBlock = 4096;
constexpr dword kPoolIndex = 4096;
constexpr uint64_t kShutdownGraceUs = 180 * 1000000ULL;
constexpr uint64_t kStatusIntervalUs = 1000000;
// Far above what one machine's cores can drive (each thread runs up to 32
// transfers); the cap keeps a typing slip from asking for thousands of
// 2 MiB stacks.
constexpr long kMaxDownLoadThreads = 256;
constexpr long kMaxPort = 65535;
// What the robots and resolver threads get, together, to leave after the
// drain. One still inside an exchange with a stalled service (10 seconds at
// most) or a DNS query is not waited for: the process ends under it, so a
// second SIGTERM ends the process within seconds whatever the peers do.
constexpr time_t kStopThreadsSeconds = 5;

// SIGTERMs received; the second one cuts the grace wait short.
volatile sig_atomic_t g_iTermCount = 0;
// SIGUSR1s received, and how many of them the main thread has acted on.
volatile sig_atomic_t g_iReopenAsked = 0;
sig_atomic_t g_iReopenDone = 0;

ServiceNotify g_Notify;

// The watchdog is pinged at half its interval, and only when the intake
// thread has ended a turn and every download thread with items in flight
// has turned its loop since the last ping: a main thread that still runs
// its loop, or an intake that still passes, while downloads hang is no
// proof of work being done. A download thread without items may sleep.
struct WatchdogState {
  uint64_t lastPingUs = 0;
  unsigned long lastPasses = 0;
  std::vector<unsigned long> lastTurns;
};
WatchdogState g_Watchdog;

// Checking, one thread object stands for all, whatever their number: they
// all read the same settings, and a count of 0 must not leave the download
// section unchecked.
bool CreateDownloadThreads(INIFile& ini) {
  g_iDownLoadThreadCount =
      static_cast<int>(ReadNumber(ini, "crawler", "download_thread_count", 0, kMaxDownLoadThreads));
  if (!EnsureDescriptorLimit(g_iDownLoadThreadCount) && !CheckOnly()) return false;
  const int made = CheckOnly() ? 1 : g_iDownLoadThreadCount;
  size_t size = static_cast<size_t>(made) * sizeof(DownLoadThread*);
  g_ppDownLoadThread = static_cast<DownLoadThread**>(calloc(1, size == 0 ? 1 : size));
  g_pDownLoading = new (std::nothrow) std::atomic<int>[made + 1]();
  if (g_ppDownLoadThread == nullptr || g_pDownLoading == nullptr) {
    kLogAll(kDownloadLogger, KPub::ERROR, errno, true, __FILE__, __LINE__,
            "calloc fail. size=[%zu]", size);
  }
  for (int i = 0; i < made; ++i) {
    g_pDownLoading[i] = 0;
    g_ppDownLoadThread[i] =
        new DownLoadThread("", kDownloadStack, g_pDownLoading[i], i, kParallelPerThread);
    if (!g_ppDownLoadThread[i]->Create(ini)) return false;
  }
  return true;
}

// Without a configured validation service no robots thread exists, and the
// start and stop sequences skip it. The numbers are checked first, so a bad
// one stops start-up whether or not the service is configured. Checking
// ends there: the thread's set-up connects to the service. False only when
// the thread's rule dictionary could not be set up.
bool CreateRobotsThread(INIFile& ini) {
  const char* server = ini.read("vali", "vali_server");
  const long port = ReadNumber(ini, "vali", "vali_port", 0, kMaxPort, 0);
  const bool permit = ReadNumber(ini, "vali", "vali_permit", 0, 1, 0) != 0;
  const bool check = ReadNumber(ini, "vali", "vali_check", 0, 1, 0) != 0;
  if (server == nullptr || port == 0 || CheckOnly()) return true;
  g_pRobotsT = new RobotsT();
  if (g_pRobotsT->Init(server, static_cast<unsigned>(port), permit) == 1) return false;
  g_bRobotsCheck = check;
  return true;
}

// One start-up step and the line its failure is logged with.
// A step's failure is logged at the line that lists the step (STEP).
struct StartupStep {
  const char* failure;
  std::function<bool()> run;
  const char* file;
  int line;
};
#define STEP(failure, run) \
  StartupStep { failure, run, __FILE__, __LINE__ }

// Runs the steps in order. Starting, the first failure is logged and raised
// (a step that raises has logged its cause and is passed on). Checking,
// every step runs and each failure counts as a problem.
bool RunSteps(std::initializer_list<StartupStep> steps) {
  bool passed = true;
  for (const StartupStep& step : steps) {
    bool ok = false;
    try {
      ok = step.run();
    } catch (...) {
      if (!CheckOnly()) throw;
    }
    if (ok) continue;
    passed = false;
    if (!CheckOnly()) {
      KPub::kLogAll(kDownloadLogger, KPub::ERROR, 0, true, step.file, step.line, "%s",
                    step.failure);
    }
    NoteProblem(step.failure, Caller(step.file, step.line));
  }
  return passed;
}

void ReopenLogsIfAsked() {
  const sig_atomic_t asked = g_iReopenAsked;
  if (asked == g_iReopenDone) return;
  g_iReopenDone = asked;
  KLOG(kDownloadLogger, KPub::INFO, "log files reopened: %d", KPub::kLogReopenFiles());
}

// True when a ping went out.
bool PingWatchdog(bool progressed) {
  const uint64_t interval = g_Notify.WatchdogUs();
  const uint64_t now = KPub::MonotonicMicroseconds();
  if (interval == 0 || !progressed || now - g_Watchdog.lastPingUs < interval / 2) return false;
  g_Notify.Send("WATCHDOG=1");
  g_Watchdog.lastPingUs = now;
  return true;
}

bool DownLoadThreadsTurned() {
  std::vector<unsigned long>& last = g_Watchdog.lastTurns;
  last.resize(static_cast<size_t>(g_iDownLoadThreadCount));
  for (size_t i = 0; i < last.size(); ++i) {
    const DownLoadThread* thread = g_ppDownLoadThread[i];
    if (thread->HasItems() && thread->Turns() == last[i]) return false;
  }
  return true;
}

void PingWatchdogOnProgress() {
  const unsigned long passes = g_pPullDataT->Passes();
  if (!PingWatchdog(passes != g_Watchdog.lastPasses && DownLoadThreadsTurned())) return;
  g_Watchdog.lastPasses = passes;
  for (size_t i = 0; i < g_Watchdog.lastTurns.size(); ++i) {
    g_Watchdog.lastTurns[i] = g_ppDownLoadThread[i]->Turns();
  }
}

void WriteStatusLines() {
  int downloading = 0;
  DownLoadingCount(downloading);
  int slots = g_iDownLoadThreadCount * kParallelPerThread;
  std::string stamp = KPub::LocalTimeText(time(nullptr));
  KLOG(kAuditLogger, KPub::INFO,
       "\temit\t%s\tcrawler_host:%s\tcrawler_name:%s\tthread_cnt:%d\tdownloading_cnt:%d\tmodule:"
       "crawler",
       stamp.c_str(), g_szHost, g_strCrawler.c_str(), slots, downloading);
  KLOG(kDownloadLogger, KPub::INFO,
       "crawler_host:%s\tcrawler_name:%s\tthread_cnt:%d\tdownloading_cnt:%d\tpending_cnt:%lu",
       g_szHost, g_strCrawler.c_str(), slots, downloading, g_PendingList.Size());
  g_Notify.Send("STATUS=" + std::to_string(downloading) + " of " + std::to_string(slots) +
                " slots downloading, " + std::to_string(g_PendingList.Size()) + " pending, " +
                std::to_string(g_WaitingList.Size()) + " waiting for an address");
}

// One pair of status lines per second of the monotonic clock, so that a
// stepped wall clock neither repeats nor skips them.
void MonitorLoop() {
  uint64_t last = UINT64_MAX;
  while (g_bLoadThreadRun) {
    const uint64_t second = KPub::MonotonicMicroseconds() / kStatusIntervalUs;
    if (second != last) {
      WriteStatusLines();
      last = second;
    }
    ReopenLogsIfAsked();
    PingWatchdogOnProgress();
    sleep(1);
  }
}

// Drops every item still queued: no download, no record, no feedback.
void DrainQueue(List<int>& list, bool lookup) {
  int no;
  while (list.Pop(no)) {
    if (lookup && GetUrlItem(no) == nullptr) {
      KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", no);
      continue;
    }
    if (!g_pUrlMem->FreeOneItem(static_cast<dword>(no))) {
      KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem FreeOneItem fail.");
    }
  }
}

void StartThreads() {
  if (g_pRobotsT != nullptr) g_pRobotsT->start();
  g_pDnsT->start();
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) g_ppDownLoadThread[i]->start();
  g_pPullDataT->start();
  StartMetrics();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

// Waits until the download threads have finished their transfers in flight,
// the grace period at most. SIGTERM stays blocked except inside the wait
// itself, so a second one either arrives before the count is looked at or
// interrupts the wait. The wait wakes every second for the log files and
// the watchdog: the intake thread has stopped, and the grace period itself
// bounds the drain, so the watchdog is pinged without further proof.
void WaitForDownLoads() {
  sigset_t term, open;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &open);
  g_PendingList.Consumers().SignalAll();
  const uint64_t deadline = KPub::MonotonicMicroseconds() + kShutdownGraceUs;
  while (g_iTermCount < 2) {
    g_DownLoadEndWake.Arm();
    const uint64_t now = KPub::MonotonicMicroseconds();
    if (DownLoadThreadsEnded() || now >= deadline) break;
    ReopenLogsIfAsked();
    PingWatchdog(true);
    const uint64_t left = std::min(deadline - now, kStatusIntervalUs);
    g_DownLoadEndWake.Wait(static_cast<int>((left + 999) / 1000), &open);
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
}

// A thread left running only finishes its exchange and hands its item back
// to a queue; the process ends under it.
void StopServiceThreads() {
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  before.tv_sec += kStopThreadsSeconds;
  if (g_pRobotsT != nullptr && !g_pRobotsT->ThreadExit(&before)) {
    KLOG(kDownloadLogger, KPub::INFO, "robots thread still busy after %d s; not waited for.",
         static_cast<int>(kStopThreadsSeconds));
  }
  if (!g_pDnsT->ThreadExit(&before)) {
    KLOG(kDownloadLogger, KPub::INFO, "resolver threads still busy after %d s; not waited for.",
         static_cast<int>(kStopThreadsSeconds));
  }
}

[[noreturn]] void Shutdown() {
  WaitForDownLoads();
  StopServiceThreads();
  g_bStopWriteOutPut = true;
  // Transfers still running are dropped with the process: each is named.
  g_InFlightUrls.DiscardAll();
  DrainQueue(g_PendingList, true);
  DrainQueue(g_WaitingList, true);
  DrainQueue(g_DoneList, false);
  // Download threads that have left their loop are joined so that none is
  // left behind unjoined; their state turns dead only a moment after they
  // signal the end, so the state is not what decides. One still running is
  // left to _exit.
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) {
    if (g_ppDownLoadThread[i]->Ended()) g_ppDownLoadThread[i]->join();
  }
  StopMetrics();
  KLOG(kDownloadLogger, KPub::INFO, "exit normally.");
  // Running download and intake threads are not joined: destructors of
  // process-wide objects must not run under them, so only the appenders and
  // the streams are flushed and closed.
  KPub::kLogShutdown();
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  _exit(0);
}

}  // namespace

void sig_process(int) {
  g_bLoadThreadRun = false;
  ++g_iTermCount;
}

void sig_reopen(int) { ++g_iReopenAsked; }

std::string PidDirectory() {
  const char* dir = getenv("vorn_pid_dir");
  return dir != nullptr ? dir : "..";
}

std::string LogConfigPath(const std::string& config) {
  INIFile ini;
  if (ini.init(config.c_str()) != 0) {
    KLOG_THROW(kDownloadLogger, KPub::ERROR, "INIFile init fail. config-file is: %s",
               config.c_str());
  }
  const char* logFile = ini.read("crawler", "log_file");
  if (logFile == nullptr) {
    KLOG_THROW(kDownloadLogger, KPub::ERROR, "please set [%s] %s in config file", "crawler",
               "log_file");
  }
  return logFile;
}

bool InitMemAllocator() {
  g_pUrlMem = new HBlockMem(sizeof(tagURL_ITEM), kPoolBlock, kPoolIndex);
  return g_pUrlMem != nullptr;
}

bool CreateGlobalCounter(INIFile& ini) {
  try {
    g_strDataCatogory = ReadRequired(ini, "crawler", "data_catogory");
    g_strLogCatogory = ReadRequired(ini, "crawler", "log_catogory");
    const char* stat = ini.read("crawler", "stat_catogory");
    g_strStatCatogory = stat != nullptr ? stat : "";
    memset(g_szHost, 0, sizeof g_szHost);
    gethostname(g_szHost, sizeof g_szHost - 1);
    g_strCrawler = ReadRequired(ini, "crawler", "crawler_name");
  } catch (...) {
    return false;
  }
  return true;
}

bool InitThread(INIFile& ini, const char* pszConfig) {
  try {
    curl_global_init(CURL_GLOBAL_ALL);
    init_locks();
    return RunSteps({
        STEP("DownLoadThread Create fail.", [&] { return CreateDownloadThreads(ini); }),
        STEP("Init RobotsT faild.", [&] { return CreateRobotsThread(ini); }),
        STEP("Init DnsT fail.",
             [&] {
               g_pDnsT = new DnsT();
               return g_pDnsT->Init(pszConfig);
             }),
        STEP("Init PullDataT fail.",
             [&] {
               g_pPullDataT = new PullDataT();
               return g_pPullDataT->Init(pszConfig);
             }),
    });
  } catch (...) {
    return false;
  }
}

namespace {

// The download threads read it at their first request; without it every
// host is asked for compressed pages, so start-up goes on.
void WarnUnreadableFilterFile() {
  if (hostencode.readable()) return;
  KLOG(kDownloadLogger, KPub::WARN,
       "cannot read the domain filter file host.encoding.txt (in ../config/ or the working "
       "directory)");
}

}  // namespace

bool Init(const char* pszConfig) {
  try {
    INIFile ini;
    if (ini.init(pszConfig) != 0) {
      KLOG_THROW(kDownloadLogger, KPub::ERROR, "INIFile init fail. config-file is: %s", pszConfig);
    }
    WarnUnknownKeys(ini);
    const bool passed = RunSteps({
        STEP("InitMemAllocator fail.", [] { return InitMemAllocator(); }),
        STEP("CreateGlobalCounter fail.", [&] { return CreateGlobalCounter(ini); }),
        STEP("Init DnsParse fail.", [&] { return g_dnsparse.Init(pszConfig); }),
        STEP("InitThread fail.", [&] { return InitThread(ini, pszConfig); }),
        STEP("InitMetrics fail.", [&] { return InitMetrics(ini); }),
    });
    WarnUnreadableFilterFile();
    return passed;
  } catch (...) {
    return false;
  }
}

bool ThreadMain(const char* pszConfig) {
  if (!Init(pszConfig)) {
    try {
      KLOG_THROW(kDownloadLogger, KPub::ERROR, "CreateThread fail.");
    } catch (...) {
    }
    return false;
  }
  StartThreads();
  g_Notify.Send("READY=1");
  MonitorLoop();
  g_Notify.Send("STOPPING=1");
  Shutdown();
}
