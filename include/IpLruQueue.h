// Host to address cache shared by the resolver thread and every download
// thread. Entries are evicted in order of first insertion, never by use.
// Found addresses never expire; a failed resolution is forgotten once the
// failed-host TTL has passed, so that one lost answer does not fail the host
// until restart. Thread-safety: every public call holds m_Mutex for its whole
// duration, except the TTL, which is atomic.
#ifndef CRAWLER_IPLRUQUEUE_H_
#define CRAWLER_IPLRUQUEUE_H_

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "iplist.h"
#include "kpub/threadlock.h"

// Seconds a failed resolution is remembered when the configuration says
// nothing.
constexpr int kDefaultFailedHostTtl = 300;

struct IpLruNode {
  std::string host;  // as parsed from the URL, no case folding
  tagIPLIST ips;
  // When a failure is forgotten; time_point::max() for found addresses.
  std::chrono::steady_clock::time_point forgetAt;
  IpLruNode* next;  // the node inserted after this one
};

class IpLruQueue {
 public:
  // Holds at most capacity + 1 hosts.
  explicit IpLruQueue(unsigned int capacity);
  ~IpLruQueue();
  IpLruQueue(const IpLruQueue&) = delete;
  IpLruQueue& operator=(const IpLruQueue&) = delete;

  // Stores or replaces the host's addresses; a replaced host keeps its place
  // in the eviction order. False only when no node can be allocated.
  bool Append(const std::string& host, const tagIPLIST& ips);
  // One cached address of the host: old_ip when it is among them (and not 0),
  // otherwise one drawn uniformly. False, `ip` untouched, when not cached or
  // when a cached failure has been forgotten.
  bool Find(const std::string& host, int& ip, int old_ip);
  // Removes up to num of the oldest entries.
  void FreeHeadNode(unsigned int num);
  // Seconds a failure (IsFailedLookup) appended from now on is remembered;
  // 0, or less, does not remember it at all.
  void SetFailedHostTtl(int seconds);
  int FailedHostTtl() const { return m_failedHostTtl; }
  unsigned int Capacity() const { return m_capacity; }

 private:
  IpLruNode* Find(const std::string& host) REQUIRES(m_Mutex);
  IpLruNode* Pop() REQUIRES(m_Mutex);
  IpLruNode* Link(const std::string& host) REQUIRES(m_Mutex);

  unsigned int m_capacity;
  IpLruNode* m_head GUARDED_BY(m_Mutex);                        // oldest
  IpLruNode* m_tail GUARDED_BY(m_Mutex);                        // newest
  std::map<std::string, IpLruNode*> m_ips GUARDED_BY(m_Mutex);  // index, owns nothing
  KPub::kMutex m_Mutex;
  std::atomic<int> m_failedHostTtl;
};

extern IpLruQueue g_IpLruQueue;

#endif  // CRAWLER_IPLRUQUEUE_H_
