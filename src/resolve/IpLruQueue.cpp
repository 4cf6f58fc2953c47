/*
 * Caches resolved address lists by host in a map whose nodes are also chained in insertion order,
 * with the head the oldest. Append adds or overwrites a host's list. A new host takes a fresh
 * node, or reuses the head once the map holds more than m_capacity hosts. Failed look-ups expire
 * after the failed-host TTL; other lists never expire. The host-only Find, Pop and Link take no
 * lock and run under a caller that holds m_Mutex.
 */
#include "IpLruQueue.h"

#include <stdlib.h>

#include <new>

#include "kpub/kmetrics.h"

IpLruQueue g_IpLruQueue(0x80000);

namespace {

typedef std::chrono::steady_clock Clock;

constexpr Clock::time_point kNever = Clock::time_point::max();

}  // namespace

IpLruQueue::IpLruQueue(unsigned int capacity)
    : m_capacity(capacity),
      m_head(nullptr),
      m_tail(nullptr),
      m_Mutex(false),
      m_failedHostTtl(kDefaultFailedHostTtl) {}

IpLruQueue::~IpLruQueue() {
  for (IpLruNode* node = m_head; node != nullptr;) {
    IpLruNode* next = node->next;
    delete node;
    node = next;
  }
  m_ips.clear();
}

IpLruNode* IpLruQueue::Find(const std::string& host) {
  auto it = m_ips.find(host);
  return it == m_ips.end() ? nullptr : it->second;
}

IpLruNode* IpLruQueue::Pop() {
  if (m_ips.empty()) return nullptr;
  IpLruNode* node = m_head;
  m_ips.erase(node->host);
  // The map and the chain hold the same nodes, so an empty map means the popped node was the last
  // one.
  if (m_ips.empty()) {
    m_head = m_tail = nullptr;
  } else {
    m_head = node->next;
  }
  node->next = nullptr;
  return node;
}

bool IpLruQueue::Find(const std::string& host, int& ip, int old_ip) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  IpLruNode* node = Find(host);
  // Only failures carry a time, so found hosts cost no clock read.
  if (node == nullptr || (node->forgetAt != kNever && Clock::now() >= node->forgetAt)) {
    return false;
  }
  KPub::CountDnsLookup(KPub::DnsOutcome::kCacheHit);
  const tagIPLIST& ips = node->ips;
  // A previous address is returned again while the host still lists it, so repeated calls keep one
  // address.
  if (old_ip != 0) {
    for (int i = 0; i < ips.m_iCnt; ++i) {
      if (ips.m_iIp[i] == old_ip) {
        ip = old_ip;
        return true;
      }
    }
  }
  // A list stored without addresses answers like a failed resolution.
  int cnt = ips.m_iCnt < kIpListMax ? ips.m_iCnt : kIpListMax;
  if (cnt <= 0) {
    ip = 0;
    return true;
  }
  // Picks an index by scaling rand() into [0, cnt): with cnt 3, a rand() of 2^30 gives 1.5, so
  // index 1.
  ip = ips.m_iIp[static_cast<int>(rand() / 2147483648.0 * cnt)];
  return true;
}

bool IpLruQueue::Append(const std::string& host, const tagIPLIST& ips) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  IpLruNode* node = Find(host);
  if (node == nullptr) node = Link(host);
  if (node == nullptr) return false;
  node->ips = ips;
  // With a TTL of 0 a failure is stale at its next Find, because by then now is at or past
  // forgetAt.
  node->forgetAt =
      IsFailedLookup(ips) ? Clock::now() + std::chrono::seconds(m_failedHostTtl.load()) : kNever;
  return true;
}

// A new newest node for the host, the oldest one reused once the queue is
// full; null when no node can be allocated.
IpLruNode* IpLruQueue::Link(const std::string& host) {
  IpLruNode* node = m_ips.size() > m_capacity ? Pop() : new (std::nothrow) IpLruNode;
  if (node == nullptr) return nullptr;
  node->host = host;
  node->next = nullptr;
  if (m_ips.empty()) {
    m_head = node;
  } else {
    m_tail->next = node;
  }
  m_tail = node;
  m_ips[host] = node;
  return node;
}

void IpLruQueue::FreeHeadNode(unsigned int num) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  for (unsigned int i = 0; i < num; ++i) {
    IpLruNode* node = Pop();
    if (node == nullptr) return;
    delete node;
  }
}

void IpLruQueue::SetFailedHostTtl(int seconds) { m_failedHostTtl = seconds > 0 ? seconds : 0; }
