// A shipping appender's counters on the metrics page, found by its name.
// The configurator names an appender only after making it, and the
// appender's own threads (a spool left by an earlier run is sent at once)
// may count before that: what they count meanwhile is kept aside and added
// to the named counters once the name is known.
// Thread-safety: none of its own; its owner calls it under one lock.
#ifndef KLOG_COUNTERSLOT_H_
#define KLOG_COUNTERSLOT_H_

#include <string>

#include "kpub/kmetrics.h"

namespace klog {

class CounterSlot {
 public:
  KPub::AppenderCounters& Get() { return m_named != nullptr ? *m_named : m_early; }
  void Name(const std::string& name);

 private:
  KPub::AppenderCounters m_early;
  KPub::AppenderCounters* m_named = nullptr;
};

}  // namespace klog

#endif  // KLOG_COUNTERSLOT_H_
