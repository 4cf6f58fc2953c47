// Wake-ups for threads that sleep until another thread has work for them.
// A WakeSignal belongs to one sleeping thread (its owner) and wraps an
// eventfd the owner can poll or put into its epoll set. The owner arms it
// before re-checking its condition and sleeping; producers write the eventfd
// only while it is armed, so a producer pays one atomic exchange when the
// owner is awake. Signal is safe from any thread; Arm, Clear and Wait only
// from the owner.
#ifndef CRAWLER_WAKESIGNAL_H_
#define CRAWLER_WAKESIGNAL_H_

#include <signal.h>

#include <atomic>
#include <vector>

#include "kpub/threadlock.h"

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // The eventfd, readable after a Signal while armed; -1 when it could not
  // be made (the owner then only wakes on its time-outs).
  int Fd() const { return m_fd; }
  // Announces the sleep; the owner re-checks its condition afterwards.
  void Arm();
  // After waking: disarms and empties the eventfd.
  void Clear();
  // Wakes the owner when it is armed; true when it was.
  bool Signal();
  // Takes back an Arm; true when it still stood, false when a Signal came
  // first (that Signal stays readable on the eventfd) or none was armed.
  bool Disarm() { return m_armed.exchange(false, std::memory_order_seq_cst); }
  bool Armed() const { return m_armed.load(std::memory_order_seq_cst); }
  // Arms nothing: sleeps up to `timeout_ms` (-1 for no limit) until a
  // Signal, then clears. `mask`, when given, is the signal mask during the
  // sleep. False when a signal handler interrupted the sleep.
  bool Wait(int timeout_ms, const sigset_t* mask = nullptr);

 private:
  int m_fd;
  std::atomic<bool> m_armed;
};

// The WakeSignals of every consumer of one queue. A consumer arms its
// signal only while it could take work, then re-checks the queue before it
// sleeps; a push of n items wakes at most n armed consumers, taken in turn
// so the work spreads over them. A consumer that took a wake-up and could
// not use all the work it was for passes one on (SignalSome(1)).
// All members are safe from any thread.
class WakeSet {
 public:
  WakeSet() : m_Mutex(false) {}
  WakeSet(const WakeSet&) = delete;
  WakeSet& operator=(const WakeSet&) = delete;

  // No limit on the members but memory.
  void Join(WakeSignal* wake);
  void Leave(WakeSignal* wake);
  // Wakes up to `n` armed members; returns how many it woke.
  int SignalSome(size_t n);
  void SignalAll();

 private:
  KPub::kMutex m_Mutex;
  std::vector<WakeSignal*> m_members GUARDED_BY(m_Mutex);
  size_t m_next GUARDED_BY(m_Mutex) = 0;  // where the next turn starts
  std::atomic<size_t> m_count{0};
};

#endif  // CRAWLER_WAKESIGNAL_H_
