#include "DnsT.h"

#include <exception>

#include "FollowUpLookup.h"
#include "INIFile.h"
#include "IpLruQueue.h"
#include "globals.h"
#include "kpub/klog.h"
#include "logger_names.h"
#include "required_key.h"
#include "url_util.h"
#include "wire_url.h"

DnsT* g_pDnsT = nullptr;
List<FollowUpLookup*> g_LookupList;

namespace {

// Every log call formats into a 200 KB buffer on the caller's stack, and a
// helper logs each answer it gets; the appenders and the DNS client beneath
// need room beside that buffer. 256 KiB left too little and overflowed.
constexpr unsigned long kHelperStack = 1048576;
// A week: longer is a typing slip, not a policy.
constexpr long kMaxFailedHostTtl = 604800;

// Only the resolvers put failures into the IP cache, so how long it keeps
// them is their setting. False for a bad value (logged); an unreadable file
// leaves the default, as the resolvers' own DnsParse::Init reports it.
bool ReadFailedHostTtl(const char* pszConfig) {
  INIFile ini;
  if (ini.init(pszConfig) != 0) return true;
  try {
    g_IpLruQueue.SetFailedHostTtl(static_cast<int>(
        ReadNumber(ini, "dns", "failed_host_ttl", 0, kMaxFailedHostTtl, kDefaultFailedHostTtl)));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

DnsT::Helper::Helper(DnsT* owner) : m_owner(owner), m_thread(this, "", kHelperStack) {}

void DnsT::Helper::run() { m_owner->Serve(m_dnsparse, m_wake); }

DnsT::DnsT() : Thread("", 0), m_bexit(false), m_Mutex(false) {}

DnsT::~DnsT() { StopHelpers(nullptr); }

// Without its wake-up a resolver could not be woken for new work. Nothing
// starts here: a start-up step after this one may still fail, and the
// process then exits under threads that would still be using its globals.
bool DnsT::Init(const char* pszConfig) {
  if (m_wake.Fd() < 0 || !m_dnsparse.Init(pszConfig) || !ReadFailedHostTtl(pszConfig)) {
    return false;
  }
  for (int i = 0; i < kHelpers; ++i) {
    m_helpers.emplace_back(new Helper(this));
    Helper& helper = *m_helpers.back();
    if (helper.m_wake.Fd() < 0 || !helper.m_dnsparse.Init(pszConfig)) return false;
  }
  return true;
}

// Resolves a host the IP cache does not answer for and caches the result,
// a failure as the single address 0. Returns GetIP's verdict, False for a
// failure.
Bool DnsT::ResolveAndCache(const std::string& host, DnsParse& parse, tagIPLIST& list) {
  list.m_iCnt = 0;
  Bool found = parse.GetIP(host.c_str(), &list);
  if (found == False || list.m_iCnt <= 0) {
    found = False;
    list.m_iCnt = 1;
    list.m_iIp[0] = 0;
  }
  g_IpLruQueue.Append(host, list);
  if (IsFailedLookup(list)) {
    KLOG(kDownloadLogger, KPub::INFO, "dns lookup fail. host=[%s], remembered for %d s.",
         host.c_str(), g_IpLruQueue.FailedHostTtl());
  }
  return found;
}

// An item whose host is cached keeps its address list and flag.
int DnsT::ItemAddress(tagURL_ITEM* pItem, DnsParse& parse) {
  int ip = 0;
  if (g_IpLruQueue.Find(pItem->m_strLookupHost, ip, 0)) return ip;
  tagIPLIST list;
  if (ResolveAndCache(pItem->m_strLookupHost, parse, list) == True) pItem->m_bWaiting = true;
  pItem->m_ips.assign(list.m_iIp, list.m_iIp + list.m_iCnt);
  return list.m_iIp[0];
}

int DnsT::LookupAddress(FollowUpLookup* pLookup, DnsParse& parse) {
  int ip = 0;
  if (g_IpLruQueue.Find(pLookup->host, ip, pLookup->lastIp)) return ip;
  tagIPLIST list;
  ResolveAndCache(pLookup->host, parse, list);
  return list.m_iIp[0];
}

int DnsT::Address(const Job& job, DnsParse& parse) {
  return job.lookup != nullptr ? LookupAddress(job.lookup, parse) : ItemAddress(job.item, parse);
}

// After this the job belongs to its download thread again.
void DnsT::Hand(const Job& job, int ip) {
  if (job.item != nullptr) {
    job.item->m_iIP = ip;
    g_PendingList.AddTail(job.item->m_iCurNo);
    return;
  }
  job.lookup->ip = ip;
  WakeSignal* wake = job.lookup->wake;
  job.lookup->answers->AddTail(job.lookup);
  if (wake != nullptr) wake->Signal();
}

// A parked record holds its download slot, so its lookup goes first.
bool DnsT::NextJob(Job& job) {
  job.lookup = nullptr;
  job.item = nullptr;
  if (g_LookupList.Pop(job.lookup)) return true;
  int iMemNo = 0;
  while (g_WaitingList.Pop(iMemNo)) {
    job.item = GetUrlItem(iMemNo);
    if (job.item != nullptr) {
      if (job.item->m_strHost.empty()) SetItemHosts(*job.item);
      return true;
    }
    KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", iMemNo);
  }
  return false;
}

// One resolution per host at a time: jobs for a host already being resolved
// wait for it and then find the answer in the IP cache, so a silent host
// holds one resolver, not all of them. A failure is handed to them as it is:
// with failures not remembered the cache would send each of them back to
// the server, one after another.
void DnsT::Run(const Job& job, DnsParse& parse) {
  const std::string host = job.lookup != nullptr ? job.lookup->host : job.item->m_strLookupHost;
  {
    KPub::scopelock<KPub::kMutex> guard(m_Mutex);
    auto busy = m_resolving.find(host);
    if (busy != m_resolving.end()) {
      busy->second.push_back(job);
      return;
    }
    m_resolving[host];
  }
  const int ip = Address(job, parse);
  Hand(job, ip);
  std::vector<Job> waiters;
  {
    KPub::scopelock<KPub::kMutex> guard(m_Mutex);
    auto done = m_resolving.find(host);
    waiters.swap(done->second);
    m_resolving.erase(done);
  }
  for (const Job& waiter : waiters) Hand(waiter, ip == 0 ? 0 : Address(waiter, parse));
}

void DnsT::Serve(DnsParse& parse, WakeSignal& wake) {
  g_WaitingList.Consumers().Join(&wake);
  g_LookupList.Consumers().Join(&wake);
  while (!m_bexit) {
    Job job;
    if (NextJob(job)) {
      Run(job, parse);
    } else {
      SleepUntilWaiting(wake);
    }
  }
  g_LookupList.Consumers().Leave(&wake);
  g_WaitingList.Consumers().Leave(&wake);
}

// The helpers start with the thread that ThreadExit joins before it joins
// them, so every helper start has happened by then.
void DnsT::run() {
  for (auto& helper : m_helpers) helper->m_thread.start();
  Serve(m_dnsparse, m_wake);
}

// Armed before the queues and the exit flag are looked at again, so a push
// or ThreadExit in between still ends the sleep.
void DnsT::SleepUntilWaiting(WakeSignal& wake) {
  wake.Arm();
  if (!g_WaitingList.Empty() || !g_LookupList.Empty() || m_bexit) {
    wake.Clear();
    return;
  }
  wake.Wait(-1);
}

// The helpers are told before the thread is waited for, so that all of
// them wind down at once.
bool DnsT::ThreadExit(const timespec* before) {
  m_bexit = true;
  m_wake.Signal();
  for (auto& helper : m_helpers) helper->m_wake.Signal();
  const bool joined = joinBefore(before);
  return StopHelpers(before) && joined;
}

bool DnsT::StopHelpers(const timespec* before) {
  m_bexit = true;
  for (auto& helper : m_helpers) helper->m_wake.Signal();
  bool joined = true;
  for (auto& helper : m_helpers) joined = helper->m_thread.joinBefore(before) && joined;
  return joined;
}
