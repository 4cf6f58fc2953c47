// The process's counters for its metrics page: what the threads count as
// they work (records, pages, dispatcher calls, look-ups, robots verdicts,
// log records shipped), and their rendering into a page. Counting is a
// relaxed atomic increment, safe and cheap from any thread; every label set
// is fixed here or bounded by LabelSlots, so no input adds series without
// bound. WriteCounters may run on any thread at any time and reads a
// snapshot that may be a moment stale.
#ifndef KPUB_KMETRICS_H_
#define KPUB_KMETRICS_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "kpub/kprom.h"

namespace KPub {

enum class DispatcherMethod {
  kRegisterCrawler,
  kFetchUrls,
  kUpdateHostIps,
  kNotfiyProxyDownloadFinish,
  kNotfiyDownloadFinish,
};

// ok: answered (FetchUrls: with URLs); no_data: FetchUrls answered without
// URLs to hand out; declined: FetchUrls answered with any other code;
// failed: no usable answer (transport error, time-out, refused reply).
// The call could not be made, the connection failing to open: refused (no
// listener), unresolvable (the name has no address), connect_timeout (no
// answer within the connect time-out), unreachable (any other reason).
enum class CallResult {
  kOk,
  kNoData,
  kDeclined,
  kFailed,
  kRefused,
  kUnresolvable,
  kConnectTimeout,
  kUnreachable
};

// Who answered a host look-up: the IP cache, the DNS cache service, a DNS
// server over UDP, the system resolver; or how it failed: no answer within
// the wait, or an answer naming no address.
enum class DnsOutcome { kCacheHit, kDnsCacheService, kUdp, kSystemResolver, kTimeout, kNoAddress };

// Where a robots verdict came from: the local rules cache, the validation
// service, or the configured fall-back while the service cannot be asked.
enum class RobotsSource { kCache, kService, kFallback };

// Log records of one appender; `spooled` is for records kept back to be
// sent later instead of being lost.
// What became of the lines an appender handled: each line counts once in
// sent (on its first try), lost or spooled; replayed counts the spooled
// lines sent later, apart, so the three add up to the lines handled.
struct AppenderCounters {
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> spooled{0};
  std::atomic<uint64_t> replayed{0};
  std::atomic<uint64_t> spoolDamagedBytes{0};  // skipped in its spool as damaged
};

// One result record written: its errno and data category.
void CountRecord(int iErrNo, const std::string& category);
// One item that ended with its page (errno 0), of `bytes` body bytes.
void CountPage(size_t bytes);
void CountDispatcherCall(DispatcherMethod method, CallResult result);
void CountDnsLookup(DnsOutcome outcome);
void CountRobotsVerdict(RobotsSource source, bool permit);
// The counters of the appender named `name`, the same object for the same
// name for the life of the process (an appender made anew by a reload of
// the logging configuration goes on counting where the old one stopped).
AppenderCounters& AppenderMetrics(const std::string& name);

// Appends every counter family to the page.
void WriteCounters(PromText& page);

}  // namespace KPub

#endif  // KPUB_KMETRICS_H_
