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

#include <iostream>
#include <new>

#include "DnsParse.h"
#include "DnsT.h"
#include "DownLoadThread.h"
#include "MetricsPage.h"
#include "PullDataT.h"
#include "RobotsT.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "required_key.h"
#include "tls_locks.h"

namespace {

const char kLogger[] = "search.download";
const char kAuditLogger[] = "search.download.common.audit";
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

bool CreateDownloadThreads(INIFile& ini) {
  g_iDownLoadThreadCount =
      static_cast<int>(ReadNumber(ini, "crawler", "download_thread_count", 0, kMaxDownLoadThreads));
  size_t size = static_cast<size_t>(g_iDownLoadThreadCount) * sizeof(DownLoadThread*);
  g_ppDownLoadThread = static_cast<DownLoadThread**>(calloc(1, size == 0 ? 1 : size));
  g_pDownLoading = new (std::nothrow) std::atomic<int>[g_iDownLoadThreadCount + 1]();
  if (g_ppDownLoadThread == nullptr || g_pDownLoading == nullptr) {
    kLogAll(kLogger, KPub::ERROR, errno, true, __FILE__, __LINE__, "calloc fail. size=[%zu]",
            size);
  }
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) {
    g_pDownLoading[i] = 0;
    g_ppDownLoadThread[i] =
        new DownLoadThread("", kDownloadStack, g_pDownLoading[i], i, kParallelPerThread);
    if (!g_ppDownLoadThread[i]->Create(ini)) {
      KLOG_THROW(kLogger, KPub::ERROR, "DownLoadThread Create fail.");
    }
  }
  return true;
}

// Without a configured validation service no robots thread exists, and the
// start and stop sequences skip it. The numbers are checked first, so a bad
// one stops start-up whether or not the service is configured.
void CreateRobotsThread(INIFile& ini) {
  const char* server = ini.read("vali", "vali_server");
  const long port = ReadNumber(ini, "vali", "vali_port", 0, kMaxPort, 0);
  const bool permit = ReadNumber(ini, "vali", "vali_permit", 0, 1, 0) != 0;
  const bool check = ReadNumber(ini, "vali", "vali_check", 0, 1, 0) != 0;
  if (server == nullptr || port == 0) return;
  g_pRobotsT = new RobotsT();
  int code = g_pRobotsT->Init(server, static_cast<unsigned>(port), permit);
  if (code == 1) KLOG_THROW(kLogger, KPub::ERROR, "Init RobotsT faild.");
  g_bRobotsCheck = check;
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
  KLOG(kLogger, KPub::INFO,
       "crawler_host:%s\tcrawler_name:%s\tthread_cnt:%d\tdownloading_cnt:%d\tpending_cnt:%lu",
       g_szHost, g_strCrawler.c_str(), slots, downloading, g_PendingList.Size());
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
    sleep(1);
  }
}

// Drops every item still queued: no download, no record, no feedback.
void DrainQueue(List<int>& list, bool lookup) {
  int no;
  while (list.Pop(no)) {
    if (lookup && GetUrlItem(no) == nullptr) {
      KLOG(kLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", no);
      continue;
    }
    if (!g_pUrlMem->FreeOneItem(static_cast<dword>(no))) {
      KLOG(kLogger, KPub::ERROR, "g_pUrlMem FreeOneItem fail.");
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
// interrupts the wait.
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
    g_DownLoadEndWake.Wait(static_cast<int>((deadline - now + 999) / 1000), &open);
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
    KLOG(kLogger, KPub::INFO, "robots thread still busy after %d s; not waited for.",
         static_cast<int>(kStopThreadsSeconds));
  }
  if (!g_pDnsT->ThreadExit(&before)) {
    KLOG(kLogger, KPub::INFO, "resolver threads still busy after %d s; not waited for.",
         static_cast<int>(kStopThreadsSeconds));
  }
}

[[noreturn]] void Shutdown() {
  WaitForDownLoads();
  StopServiceThreads();
  g_bStopWriteOutPut = true;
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
  KLOG(kLogger, KPub::INFO, "exit normally.");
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
    CreateDownloadThreads(ini);
    CreateRobotsThread(ini);
    g_pDnsT = new DnsT();
    if (!g_pDnsT->Init(pszConfig)) KLOG_THROW(kLogger, KPub::ERROR, "Init DnsT fail.");
    g_pPullDataT = new PullDataT();
    if (!g_pPullDataT->Init(pszConfig)) KLOG_THROW(kLogger, KPub::ERROR, "Init PullDataT fail.");
  } catch (...) {
    return false;
  }
  return true;
}

bool Init(const char* pszConfig) {
  try {
    INIFile ini;
    if (ini.init(pszConfig) != 0) {
      KLOG_THROW(kLogger, KPub::ERROR, "INIFile init fail. config-file is: %s", pszConfig);
    }
    if (!InitMemAllocator()) KLOG_THROW(kLogger, KPub::ERROR, "InitMemAllocator fail.");
    if (!CreateGlobalCounter(ini)) KLOG_THROW(kLogger, KPub::ERROR, "CreateGlobalCounter fail.");
    if (!g_dnsparse.Init(pszConfig)) KLOG_THROW(kLogger, KPub::ERROR, "Init DnsParse fail.");
    if (!InitThread(ini, pszConfig)) KLOG_THROW(kLogger, KPub::ERROR, "InitThread fail.");
    if (!InitMetrics(ini)) KLOG_THROW(kLogger, KPub::ERROR, "InitMetrics fail.");
  } catch (...) {
    return false;
  }
  return true;
}

bool ThreadMain(const char* pszConfig) {
  if (!Init(pszConfig)) {
    try {
      KLOG_THROW(kLogger, KPub::ERROR, "CreateThread fail.");
    } catch (...) {
    }
    return false;
  }
  StartThreads();
  MonitorLoop();
  Shutdown();
}
