/*
 * Holds follow-up lookups parked until an answer arrives, and hops held back until a due time.
 * m_parked counts the parked lookups, so the answered queue is only read while at least one is
 * parked.
 */
#include "WaitingHops.h"

#include "kpub/ktime.h"

bool WaitingHops::TakeAnswered(FollowUpLookup*& lookup) {
  if (m_parked == 0 || !m_answered.Pop(lookup)) return false;
  --m_parked;
  lookup->parked = false;
  return true;
}

bool WaitingHops::AnswerWaiting(WakeSignal& wake) {
  if (m_parked == 0) return false;
  // The wake signal is armed whenever a lookup is parked, even when no answer is queued yet.
  wake.Arm();
  return !m_answered.Empty();
}

void WaitingHops::DelayNextHop(RetData* data, int seconds) {
  if (seconds > 0) {
    data->m_lJumpDue = KPub::MonotonicMicroseconds() + static_cast<uint64_t>(seconds) * 1000000;
  }
}

void WaitingHops::TakeDue(uint64_t now, std::vector<Delayed>& due) {
  for (size_t i = 0; i < m_delayed.size();) {
    if (m_delayed[i].data->m_lJumpDue > now) {
      ++i;
      continue;
    }
    due.push_back(m_delayed[i]);
    // Swap-and-pop: i stays put so the element moved in from the back is tested next; the order of
    // m_delayed is not kept.
    m_delayed[i] = m_delayed.back();
    m_delayed.pop_back();
  }
}

uint64_t WaitingHops::NextDue() const {
  // Zero means nothing is delayed, which also makes zero the result for an empty list.
  uint64_t next = 0;
  for (const Delayed& d : m_delayed) {
    if (next == 0 || d.data->m_lJumpDue < next) next = d.data->m_lJumpDue;
  }
  return next;
}
