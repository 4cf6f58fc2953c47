/*
 * Moves counts made before an appender has a name onto the counters for that name; from then on
 * Get returns the named set.
 */
#include "klog/CounterSlot.h"

namespace klog {

namespace {

void MoveCount(std::atomic<uint64_t>& from, std::atomic<uint64_t>& to) {
  to.fetch_add(from.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace

void CounterSlot::Name(const std::string& name) {
  KPub::AppenderCounters& named = KPub::AppenderMetrics(name);
  KPub::AppenderCounters& from = Get();
  if (&from == &named) return;
  // `from` is the early set or, on a rename, the previous name's counters, and their totals are
  // emptied into the new name.
  MoveCount(from.sent, named.sent);
  MoveCount(from.lost, named.lost);
  MoveCount(from.spooled, named.spooled);
  MoveCount(from.replayed, named.replayed);
  MoveCount(from.spoolDamagedBytes, named.spoolDamagedBytes);
  m_named = &named;
}

}  // namespace klog
