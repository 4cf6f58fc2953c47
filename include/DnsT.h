// Resolver thread: sleeps until an item is parked on g_WaitingList or a
// follow-up lookup on g_LookupList, takes them one at a time (lookups
// first), resolves their host (IP cache first, then its own DnsParse),
// caches the result and hands the item back on g_PendingList, or answers the
// lookup and wakes its download thread. Created, started and
// stopped by the main thread; run() is the only user of m_dnsparse.
#ifndef CRAWLER_DNST_H_
#define CRAWLER_DNST_H_

#include <atomic>

#include "DnsParse.h"
#include "Thread.h"
#include "WakeSignal.h"

struct tagURL_ITEM;
struct FollowUpLookup;

class DnsT : public Thread {
 public:
  DnsT();
  bool Init(const char* pszConfig);
  void run() override;
  // Asks the loop to stop and waits for it.
  void ThreadExit();

 private:
  void Resolve(tagURL_ITEM* pItem);
  void Answer(FollowUpLookup* pLookup);
  void SleepUntilWaiting();

  std::atomic<bool> m_bexit;
  DnsParse m_dnsparse;
  WakeSignal m_wake;
};

extern DnsT* g_pDnsT;

#endif  // CRAWLER_DNST_H_
