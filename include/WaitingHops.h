// The items of one download thread whose next hop waits, holding their
// handles and slots: records parked until the resolver thread has looked up
// their follow-up host, and records whose refresh or reload delay has not
// run out. Owned by the thread; the resolver only hands answered lookups
// back on Answers(), which is locked.
#ifndef CRAWLER_WAITINGHOPS_H_
#define CRAWLER_WAITINGHOPS_H_

#include <stdint.h>

#include <vector>

#include "FollowUpLookup.h"
#include "List.h"
#include "RetData.h"
#include "WakeSignal.h"

class WaitingHops {
 public:
  // One record was parked: FollowUpAddress queued its lookup, which comes
  // back on Answers().
  void Park() { ++m_parked; }
  // The lookup of a parked record whose address is back; false when none.
  bool TakeAnswered(FollowUpLookup*& lookup);
  // With records parked, arms `wake` and then says whether an answer is
  // already back, so an answer handed back after the look still ends the
  // thread's sleep.
  bool AnswerWaiting(WakeSignal& wake);
  List<FollowUpLookup*>* Answers() { return &m_answered; }

  // Sets when the next hop of a meta refresh or timed reload may start,
  // `seconds` from now; no delay for 0 or less.
  static void DelayNextHop(RetData* data, int seconds);
  // Holds the next hop of `data` on `curl` until its m_lJumpDue.
  void Delay(void* curl, RetData* data) { m_delayed.push_back({curl, data}); }
  struct Delayed {
    void* curl;
    RetData* data;
  };
  // Moves the delayed hops whose time has come by `now` into `due`.
  void TakeDue(uint64_t now, std::vector<Delayed>& due);
  // The earliest time a delayed hop waits for; 0 when none waits.
  uint64_t NextDue() const;

 private:
  int m_parked = 0;
  List<FollowUpLookup*> m_answered;
  std::vector<Delayed> m_delayed;
};

#endif  // CRAWLER_WAITINGHOPS_H_
