// The URLs of the items download threads have taken and not yet ended, so
// that shutdown can name each transfer it drops when the grace period ends
// (or a second SIGTERM cuts it short) with the process's discard line.
// Thread-safety: every call holds the object's own mutex; any thread.
#ifndef CRAWLER_INFLIGHTURLS_H_
#define CRAWLER_INFLIGHTURLS_H_

#include <string>
#include <vector>

#include "kpub/threadlock.h"

class InFlightUrls {
 public:
  // Item `no` (its pool number, not negative) has started with `url`.
  void Begin(int no, const std::string& url);
  // Item `no` has ended; nothing when it was not there.
  void End(int no);
  // Writes "url=[%s] will be discard." for every item still held, on
  // "search.download", and forgets them.
  void DiscardAll();

 private:
  struct Slot {
    bool held = false;
    std::string url;
  };
  KPub::kMutex m_mutex;
  // Indexed by pool number: a slot's string keeps its room from one item to
  // the next, so the two calls per item allocate nothing once warmed up.
  std::vector<Slot> m_slots GUARDED_BY(m_mutex);
};

extern InFlightUrls g_InFlightUrls;

#endif  // CRAWLER_INFLIGHTURLS_H_
