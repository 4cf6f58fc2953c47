/*
 * Keeps the process's counters in fixed arrays of relaxed atomics and renders them into a metrics
 * page. The Count functions and AppenderMetrics each map an event to one array cell: by enum
 * value, by the errno table, or by the slot LabelSlots gives a category or appender name.
 * WriteCounters then walks the same arrays and emits one family after another through PromText.
 * Label names come from the tables here, so each name array must list its names in the order of
 * the enum whose values index it.
 */
#include "kpub/kmetrics.h"

#include "kpub/klabels.h"

namespace KPub {

namespace {

// Every errno a record can carry; anything else would be a new code and is
// counted as "other" rather than as a series of its own.
const int kRecordErrNos[] = {0, -1, -3, -4, -6, -8, -9, -10};
// Eight known codes, and ErrNoIndex gives kErrNoOther (8) to any other code: -3 maps to index 2
// and 5 maps to index 8. That is why g_records has kErrNoKinds + 1 rows.
constexpr size_t kErrNoKinds = sizeof kRecordErrNos / sizeof kRecordErrNos[0];
constexpr size_t kErrNoOther = kErrNoKinds;

// Indexed by the DispatcherMethod value cast to size_t, so this order must follow that enum;
// kResultNames likewise follows CallResult.
const char* const kMethodNames[] = {"RegisterCrawler", "FetchUrls", "UpdateHostIps",
                                    "NotfiyProxyDownloadFinish", "NotfiyDownloadFinish"};
const char* const kResultNames[] = {"ok",      "no_data",      "declined",        "failed",
                                    "refused", "unresolvable", "connect_timeout", "unreachable"};
constexpr size_t kMethods = sizeof kMethodNames / sizeof kMethodNames[0];
constexpr size_t kResults = sizeof kResultNames / sizeof kResultNames[0];

// The results each method can have: only FetchUrls carries a return code.
struct CallSeries {
  DispatcherMethod method;
  CallResult result;
};
// Sixteen of the 5 x 8 cells of g_calls. WriteCalls emits exactly these, zero or not, and no other
// cell, so a count made into a pair missing here never reaches the page.
const CallSeries kCallSeries[] = {
    {DispatcherMethod::kRegisterCrawler, CallResult::kOk},
    {DispatcherMethod::kRegisterCrawler, CallResult::kFailed},
    {DispatcherMethod::kFetchUrls, CallResult::kOk},
    {DispatcherMethod::kFetchUrls, CallResult::kNoData},
    {DispatcherMethod::kFetchUrls, CallResult::kDeclined},
    {DispatcherMethod::kFetchUrls, CallResult::kFailed},
    {DispatcherMethod::kFetchUrls, CallResult::kRefused},
    {DispatcherMethod::kFetchUrls, CallResult::kUnresolvable},
    {DispatcherMethod::kFetchUrls, CallResult::kConnectTimeout},
    {DispatcherMethod::kFetchUrls, CallResult::kUnreachable},
    {DispatcherMethod::kUpdateHostIps, CallResult::kOk},
    {DispatcherMethod::kUpdateHostIps, CallResult::kFailed},
    {DispatcherMethod::kNotfiyProxyDownloadFinish, CallResult::kOk},
    {DispatcherMethod::kNotfiyProxyDownloadFinish, CallResult::kFailed},
    {DispatcherMethod::kNotfiyDownloadFinish, CallResult::kOk},
    {DispatcherMethod::kNotfiyDownloadFinish, CallResult::kFailed},
};

const char* const kDnsOutcomeNames[] = {"cache_hit",       "dns_cache_service", "udp",
                                        "system_resolver", "timeout",           "no_address"};
constexpr size_t kDnsOutcomes = sizeof kDnsOutcomeNames / sizeof kDnsOutcomeNames[0];

const char* const kRobotsSourceNames[] = {"cache", "service", "fallback"};
constexpr size_t kRobotsSources = sizeof kRobotsSourceNames / sizeof kRobotsSourceNames[0];

typedef std::atomic<uint64_t> Counter;

LabelSlots g_categories;
Counter g_records[kErrNoKinds + 1][LabelSlots::kCapacity + 1];
Counter g_pages;
Counter g_pageBytes;
Counter g_calls[kMethods][kResults];
Counter g_lookups[kDnsOutcomes];
// Second index 0 is forbidden and 1 is allowed, as CountRobotsVerdict stores them and
// WriteVerdicts reads them.
Counter g_verdicts[kRobotsSources][2];
LabelSlots g_appenderNames;
// Indexed by the slot of the appender's name, so AppenderMetrics hands out the same cell each time
// the same name is asked for.
AppenderCounters g_appenders[LabelSlots::kCapacity + 1];

// Relaxed order, because each counter stands alone and no reader orders one against another. A
// page may therefore show a page counted before its bytes are added.
void Add(Counter& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }
uint64_t Read(const Counter& counter) { return counter.load(std::memory_order_relaxed); }

size_t ErrNoIndex(int iErrNo) {
  for (size_t i = 0; i < kErrNoKinds; ++i) {
    if (kRecordErrNos[i] == iErrNo) return i;
  }
  return kErrNoOther;
}

std::string ErrNoLabel(size_t index) {
  // Known codes are labelled with their number, for example "-3"; the extra row is labelled
  // "other".
  return index == kErrNoOther ? "other" : std::to_string(kRecordErrNos[index]);
}

// Taken slots and the overflow slot, in that order.
template <class Visit>
void ForEachSlot(const LabelSlots& slots, Visit visit) {
  // Read once, so a slot taken while the visit runs is left for the next page.
  const size_t count = slots.Count();
  for (size_t i = 0; i < count; ++i) visit(i);
  visit(LabelSlots::kOverflow);
}

// Only combinations that occurred: most errno and category pairs never do.
void WriteRecords(PromText& page) {
  page.Family("crawler_records_total", "counter",
              "Result records written, by errno and data category.");
  // The bound is inclusive so that the "other" row is walked too.
  for (size_t e = 0; e <= kErrNoOther; ++e) {
    ForEachSlot(g_categories, [&](size_t slot) {
      const uint64_t n = Read(g_records[e][slot]);
      if (n != 0)
        page.Sample({{"errno", ErrNoLabel(e)}, {"category", g_categories.Value(slot)}}, n);
    });
  }
}

void WritePages(PromText& page) {
  page.Family("crawler_pages_total", "counter", "Items that ended with their page (errno 0).");
  page.Sample({}, Read(g_pages));
  page.Family("crawler_page_bytes_total", "counter", "Body bytes of those pages.");
  page.Sample({}, Read(g_pageBytes));
}

void WriteCalls(PromText& page) {
  page.Family("crawler_dispatcher_calls_total", "counter",
              "Dispatcher calls by method and result.");
  for (const CallSeries& s : kCallSeries) {
    const size_t m = static_cast<size_t>(s.method);
    const size_t r = static_cast<size_t>(s.result);
    page.Sample({{"method", kMethodNames[m]}, {"result", kResultNames[r]}}, Read(g_calls[m][r]));
  }
}

void WriteLookups(PromText& page) {
  page.Family("crawler_dns_lookups_total", "counter", "Host look-ups by outcome.");
  for (size_t i = 0; i < kDnsOutcomes; ++i) {
    page.Sample({{"outcome", kDnsOutcomeNames[i]}}, Read(g_lookups[i]));
  }
}

void WriteVerdicts(PromText& page) {
  page.Family("crawler_robots_verdicts_total", "counter",
              "Robots verdicts on first requests by source and verdict.");
  for (size_t s = 0; s < kRobotsSources; ++s) {
    page.Sample({{"source", kRobotsSourceNames[s]}, {"verdict", "forbidden"}},
                Read(g_verdicts[s][0]));
    page.Sample({{"source", kRobotsSourceNames[s]}, {"verdict", "allowed"}},
                Read(g_verdicts[s][1]));
  }
}

// The overflow slot only once some appender had to share it.
bool AppenderShown(size_t slot, const AppenderCounters& c) {
  // Taken slots are always shown, even at zero. The overflow slot needs one of its five counters
  // to be non-zero.
  return slot != LabelSlots::kOverflow || Read(c.sent) + Read(c.lost) + Read(c.spooled) +
                                                  Read(c.replayed) + Read(c.spoolDamagedBytes) !=
                                              0;
}

void WriteAppenders(PromText& page) {
  // Each family gets its own pass over the slots, because PromText puts a sample under the family
  // started last. Interleaving the three would put samples under the wrong name.
  page.Family("crawler_log_records_total", "counter",
              "Log records of each shipping appender by what became of them on their first try.");
  ForEachSlot(g_appenderNames, [&](size_t slot) {
    const AppenderCounters& c = g_appenders[slot];
    const uint64_t sent = Read(c.sent), lost = Read(c.lost), spooled = Read(c.spooled);
    if (!AppenderShown(slot, c)) return;
    const std::string& name = g_appenderNames.Value(slot);
    page.Sample({{"appender", name}, {"result", "sent"}}, sent);
    page.Sample({{"appender", name}, {"result", "lost"}}, lost);
    page.Sample({{"appender", name}, {"result", "spooled"}}, spooled);
  });
  page.Family("crawler_log_records_replayed_total", "counter",
              "Spooled log records each appender sent later.");
  ForEachSlot(g_appenderNames, [&](size_t slot) {
    const AppenderCounters& c = g_appenders[slot];
    if (!AppenderShown(slot, c)) return;
    page.Sample({{"appender", g_appenderNames.Value(slot)}}, Read(c.replayed));
  });
  page.Family("crawler_log_spool_damaged_bytes_total", "counter",
              "Bytes of each appender's spool skipped as damaged.");
  ForEachSlot(g_appenderNames, [&](size_t slot) {
    const AppenderCounters& c = g_appenders[slot];
    if (!AppenderShown(slot, c)) return;
    page.Sample({{"appender", g_appenderNames.Value(slot)}}, Read(c.spoolDamagedBytes));
  });
}

}  // namespace

void CountRecord(int iErrNo, const std::string& category) {
  // Two look-ups and one atomic add; no lock is taken here.
  Add(g_records[ErrNoIndex(iErrNo)][g_categories.Slot(category)]);
}

void CountPage(size_t bytes) {
  Add(g_pages);
  Add(g_pageBytes, bytes);
}

void CountDispatcherCall(DispatcherMethod method, CallResult result) {
  Add(g_calls[static_cast<size_t>(method)][static_cast<size_t>(result)]);
}

void CountDnsLookup(DnsOutcome outcome) { Add(g_lookups[static_cast<size_t>(outcome)]); }

void CountRobotsVerdict(RobotsSource source, bool permit) {
  // permit true goes to index 1 ("allowed") and false to index 0 ("forbidden").
  Add(g_verdicts[static_cast<size_t>(source)][permit ? 1 : 0]);
}

AppenderCounters& AppenderMetrics(const std::string& name) {
  return g_appenders[g_appenderNames.Slot(name)];
}

// The order of these calls is the order of the families on the page.
void WriteCounters(PromText& page) {
  WriteRecords(page);
  WritePages(page);
  WriteCalls(page);
  WriteLookups(page);
  WriteVerdicts(page);
  WriteAppenders(page);
}

}  // namespace KPub
