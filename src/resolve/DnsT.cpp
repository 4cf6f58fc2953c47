#include "DnsT.h"

#include "FollowUpLookup.h"
#include "IpLruQueue.h"
#include "globals.h"
#include "kpub/klog.h"
#include "url_util.h"

DnsT* g_pDnsT = nullptr;
List<FollowUpLookup*> g_LookupList;

DnsT::DnsT() : Thread("", 0), m_bexit(false) {}

// Without its wake-up the thread could not be woken for new work.
bool DnsT::Init(const char* pszConfig) { return m_wake.Fd() >= 0 && m_dnsparse.Init(pszConfig); }

void DnsT::Resolve(tagURL_ITEM* pItem) {
  tagURL_PARSE stUrl;
  parse_url(pItem->m_strUrl.c_str(), stUrl);
  pItem->m_strHost = stUrl.m_hostname;
  int ip = 0;
  if (!g_IpLruQueue.Find(pItem->m_strHost, ip, 0)) {
    tagIPLIST list;
    Bool found = m_dnsparse.GetIP(pItem->m_strHost.c_str(), &list);
    if (found == False || list.m_iCnt <= 0) {
      list.m_iCnt = 1;
      list.m_iIp[0] = 0;
    } else if (found == True) {
      pItem->m_bWaiting = true;
    }
    ip = list.m_iIp[0];
    g_IpLruQueue.Append(pItem->m_strHost, list);
    pItem->m_ips.assign(list.m_iIp, list.m_iIp + list.m_iCnt);
  }
  pItem->m_iIP = ip;
}

// A parked record holds its download slot, so its lookup goes first.
void DnsT::Answer(FollowUpLookup* pLookup) {
  int ip = 0;
  if (!g_IpLruQueue.Find(pLookup->host, ip, pLookup->lastIp)) {
    tagIPLIST list;
    list.m_iCnt = 0;
    if (m_dnsparse.GetIP(pLookup->host.c_str(), &list) == False || list.m_iCnt <= 0) {
      list.m_iCnt = 1;
      list.m_iIp[0] = 0;
    }
    g_IpLruQueue.Append(pLookup->host, list);
    ip = list.m_iIp[0];
  }
  pLookup->ip = ip;
  WakeSignal* wake = pLookup->wake;
  pLookup->answered.store(true, std::memory_order_release);
  if (wake != nullptr) wake->Signal();
}

void DnsT::run() {
  g_WaitingList.Consumers().Join(&m_wake);
  g_LookupList.Consumers().Join(&m_wake);
  while (!m_bexit) {
    FollowUpLookup* lookup = nullptr;
    if (g_LookupList.Pop(lookup)) {
      Answer(lookup);
      continue;
    }
    int iMemNo = 0;
    if (!g_WaitingList.Pop(iMemNo)) {
      SleepUntilWaiting();
      continue;
    }
    tagURL_ITEM* pItem = GetUrlItem(iMemNo);
    if (pItem == nullptr) {
      KLOG("search.download", KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", iMemNo);
      continue;
    }
    Resolve(pItem);
    g_PendingList.AddTail(pItem->m_iCurNo);
  }
  g_LookupList.Consumers().Leave(&m_wake);
  g_WaitingList.Consumers().Leave(&m_wake);
}

// Armed before the queue and the exit flag are looked at again, so a push or
// ThreadExit in between still ends the sleep.
void DnsT::SleepUntilWaiting() {
  m_wake.Arm();
  if (!g_WaitingList.Empty() || !g_LookupList.Empty() || m_bexit) {
    m_wake.Clear();
    return;
  }
  m_wake.Wait(-1);
}

void DnsT::ThreadExit() {
  m_bexit = true;
  m_wake.Signal();
  join();
}
