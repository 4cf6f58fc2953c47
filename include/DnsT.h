// Resolver thread and its helpers: each sleeps until an item is parked on
// g_WaitingList or a follow-up lookup on g_LookupList, takes one (lookups
// first), resolves its host (IP cache first, then its own DnsParse, so each
// query has its own socket, answer matching and time-out), caches the result
// and hands the item back on g_PendingList, or answers the lookup and wakes
// its download thread. A host is resolved by one of them at a time. A failed
// look-up is logged at INFO and remembered for [dns] failed_host_ttl seconds
// (default kDefaultFailedHostTtl), then asked again. Created,
// started and stopped by the main thread; the helpers start with the
// thread (never in Init) and end with ThreadExit or the destructor.
#ifndef CRAWLER_DNST_H_
#define CRAWLER_DNST_H_

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DnsParse.h"
#include "Thread.h"
#include "WakeSignal.h"
#include "kpub/threadlock.h"

struct tagURL_ITEM;
struct FollowUpLookup;

class DnsT : public Thread {
 public:
  DnsT();
  ~DnsT() override;
  // Reads the configuration and makes the helpers; starts nothing. False
  // for an unreadable file or a bad [dns] number (logged).
  bool Init(const char* pszConfig);
  void run() override;
  // Asks the loops to stop and joins them, those that end before `before`
  // (CLOCK_MONOTONIC; null: however long their look-ups take). False when
  // some were still running then.
  bool ThreadExit(const timespec* before = nullptr);

 private:
  // Resolutions in flight at once besides the thread's own: enough that a
  // few silent hosts, each holding one for the full time-out, leave the rest
  // flowing.
  static constexpr int kHelpers = 15;

  struct Helper : public iRunnable {
    explicit Helper(DnsT* owner);
    void run() override;
    DnsT* m_owner;
    DnsParse m_dnsparse;
    WakeSignal m_wake;
    Thread m_thread;
  };
  // Exactly one of the two is set.
  struct Job {
    tagURL_ITEM* item = nullptr;
    FollowUpLookup* lookup = nullptr;
  };

  void Serve(DnsParse& parse, WakeSignal& wake);
  bool NextJob(Job& job);
  void Run(const Job& job, DnsParse& parse);
  // The address for the job's host, 0 when it has none.
  int Address(const Job& job, DnsParse& parse);
  int ItemAddress(tagURL_ITEM* pItem, DnsParse& parse);
  int LookupAddress(FollowUpLookup* pLookup, DnsParse& parse);
  Bool ResolveAndCache(const std::string& host, DnsParse& parse, tagIPLIST& list);
  void Hand(const Job& job, int ip);
  void SleepUntilWaiting(WakeSignal& wake);
  bool StopHelpers(const timespec* before);

  std::atomic<bool> m_bexit;
  DnsParse m_dnsparse;
  WakeSignal m_wake;
  std::vector<std::unique_ptr<Helper>> m_helpers;
  // Hosts being resolved, with the jobs waiting for them.
  KPub::kMutex m_Mutex;
  std::map<std::string, std::vector<Job>> m_resolving GUARDED_BY(m_Mutex);
};

extern DnsT* g_pDnsT;

#endif  // CRAWLER_DNST_H_
