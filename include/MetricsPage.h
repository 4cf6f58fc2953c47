// The metrics page of the process and the start-up and shutdown of its
// listener ("metrics_listen" of section "crawler"; empty or missing: no
// listener). MetricsPage reads counters, lock-free snapshots and sizes, so
// any thread may make it while the crawler runs; the other three are the
// main thread's, in the order InitMetrics, StartMetrics, StopMetrics.
#ifndef CRAWLER_METRICSPAGE_H_
#define CRAWLER_METRICSPAGE_H_

#include <string>

#include "INIFile.h"

// Every counter, the transfers in flight and slots of each download thread,
// the queue depths, the start time and the build information, in the text
// exposition format.
std::string MetricsPage();

// Reads the key and, when set, binds the listener (logging the address it
// got). False, logged, for a bad value or an address that cannot be bound.
bool InitMetrics(const INIFile& ini);
void StartMetrics();
// Ends the listener, waiting a second at most.
void StopMetrics();

#endif  // CRAWLER_METRICSPAGE_H_
