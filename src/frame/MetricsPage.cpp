/*
 * Builds the metrics page and runs the listener thread that serves it. MetricsPage writes, in this
 * order, the library counters, then per-thread transfer gauges, then queue depths, then process
 * start time and build labels, all into one PromText. InitMetrics reads the listen address and
 * makes g_pMetricsT with MetricsPage as the callback it answers with, then binds it. StartMetrics
 * and StopMetrics later start and end it. Both do nothing when no listener was made, so Init must
 * come first.
 */
#include "MetricsPage.h"

#include <time.h>

#include <exception>

#include "BuildInfo.h"
#include "ListenAddress.h"
#include "MetricsT.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "kpub/kprom.h"
#include "logger_names.h"
#include "required_key.h"

// Stays null when no address is configured, when only checking the configuration, or after a
// failed bind.
MetricsT* g_pMetricsT = nullptr;

namespace {

// Longest wait for the listener thread to end in StopMetrics before it is left running.
constexpr time_t kStopSeconds = 1;
// Taken while the process-wide objects are made, before main.
const time_t kStartTime = time(nullptr);

void WriteThreads(KPub::PromText& page) {
  page.Family("crawler_transfers_in_flight", "gauge", "Transfers in flight per download thread.");
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) {
    page.Sample({{"thread", std::to_string(i)}}, static_cast<int64_t>(g_pDownLoading[i].load()));
  }
  page.Family("crawler_transfer_slots", "gauge", "Transfer slots per download thread.");
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) {
    // Every thread reports the same constant, so slots minus in-flight gives free capacity per
    // thread.
    page.Sample({{"thread", std::to_string(i)}}, static_cast<int64_t>(kParallelPerThread));
  }
}

void WriteQueues(KPub::PromText& page) {
  static const struct {
    const char* name;
    const List<int>* list;
  } kQueues[] = {
      {"pending", &g_PendingList},
      {"waiting", &g_WaitingList},
      {"done", &g_DoneList},
  };
  page.Family("crawler_queue_depth", "gauge", "Items in each queue of the process.");
  for (const auto& queue : kQueues) {
    page.Sample({{"queue", queue.name}}, static_cast<uint64_t>(queue.list->Size()));
  }
}

void WriteProcess(KPub::PromText& page) {
  page.Family("crawler_start_time_seconds", "gauge", "Start time of the process, Unix seconds.");
  page.Sample({}, static_cast<int64_t>(kStartTime));
  page.Family("crawler_build_info", "gauge",
              "Always 1; the crawler's version and its libraries' versions as labels.");
  KPub::PromLabels labels;
  for (const auto& item : BuildInfo()) labels.emplace_back(item.first, item.second);
  page.Sample(labels, static_cast<int64_t>(1));
}

}  // namespace

std::string MetricsPage() {
  KPub::PromText page;
  KPub::WriteCounters(page);
  WriteThreads(page);
  WriteQueues(page);
  WriteProcess(page);
  return page.Text();
}

bool InitMetrics(const INIFile& ini) {
  ListenAddress address;
  try {
    // A false answer leaves metrics off without failing start-up; an exception from reading the
    // address fails it.
    if (!ReadListenAddress(ini, "crawler", "metrics_listen", address)) return true;
  } catch (const std::exception&) {
    return false;
  }
  // Checking a configuration must not take the port of a running crawler.
  if (CheckOnly()) return true;
  g_pMetricsT = new MetricsT(MetricsPage);
  std::string error;
  if (!g_pMetricsT->Init(address, error)) {
    KLOG(kDownloadLogger, KPub::ERROR, "metrics_listen %s cannot be bound: %s",
         ini.read("crawler", "metrics_listen"), error.c_str());
    // The object is freed and the pointer reset so that StartMetrics and StopMetrics skip it.
    delete g_pMetricsT;
    g_pMetricsT = nullptr;
    return false;
  }
  KLOG(kDownloadLogger, KPub::INFO, "metrics page on http://%s/metrics", g_pMetricsT->Address().c_str());
  return true;
}

void StartMetrics() {
  if (g_pMetricsT != nullptr) g_pMetricsT->start();
}

void StopMetrics() {
  if (g_pMetricsT == nullptr) return;
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  // The deadline is one second past now on the monotonic clock, the clock joinBefore compares
  // against.
  before.tv_sec += kStopSeconds;
  g_pMetricsT->ThreadExit(&before);
}
