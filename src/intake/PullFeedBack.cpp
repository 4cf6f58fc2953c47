/*
 * Turns finished download items into feedback for the pull connections they came from. FeedBack
 * takes the whole done list at once. It counts each item into one FeedBackPass keyed by the item's
 * m_iPullFd, frees the item's slot, and only then has SendFeedBack make the calls. An item carries
 * its resolved addresses into the pass, and a proxied item counts toward its proxy pair instead of
 * the host and address counts.
 */
#include "PullDataT.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "logger_names.h"

namespace {

typedef KPub::DispatcherMethod Method;

// Skips 0 and -1; -1 is what Format stores when a record gives no address.
bool CountsAddress(int ip) { return ip != 0 && ip != -1; }

}  // namespace

void PullDataT::FeedBack() {
  List<int> done;
  done.Merger(g_DoneList);
  FeedBackPass pass;
  int no = -1;
  while (done.Pop(no)) {
    tagURL_ITEM* item = GetUrlItem(no);
    // An unreadable slot is logged and skipped: it is neither counted nor freed.
    if (item == nullptr) {
      KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", no);
      continue;
    }
    Count(*item, pass);
    // Freeing comes after Count, which has already moved the item's address list out of the slot.
    if (!g_pUrlMem->FreeOneItem(static_cast<dword>(no))) {
      KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem FreeOneItem fail.");
    }
  }
  SendFeedBack(pass);
}

void PullDataT::Count(tagURL_ITEM& item, FeedBackPass& pass) {
  if (item.m_bWaiting && !item.m_ips.empty()) {
    // The list is moved, then cleared, so the freed slot keeps no addresses; a later item with the
    // same connection and host replaces this list.
    pass.resolved[item.m_iPullFd][item.m_strHost] = std::move(item.m_ips);
    item.m_ips.clear();
  }
  if (!item.m_strProxyName.empty() && !item.m_strProxy.empty()) {
    // A proxied item counts once per (name, address) pair and returns early, so it never reaches
    // the host or address counts.
    ++pass.proxies[item.m_iPullFd][std::make_pair(item.m_strProxyName, item.m_strProxy)];
    return;
  }
  FeedBackRes& res = pass.downloads[item.m_iPullFd];
  ++res.hosts[item.m_strHost];
  // With m_iIP1 = -1, for example, only the host count grows.
  if (CountsAddress(item.m_iIP1)) ++res.ips[item.m_iIP1];
}

// Per connection at most three calls, in this order; counts of connections
// dropped meanwhile are lost.
void PullDataT::SendFeedBack(FeedBackPass& pass) {
  for (const auto& conn : pass.resolved) {
    if (!HasClient(conn.first)) continue;
    try {
      m_clients[conn.first].first->UpdateHostIps(conn.second, m_dns_type);
      KPub::CountDispatcherCall(Method::kUpdateHostIps, KPub::CallResult::kOk);
    } catch (...) {
      KPub::CountDispatcherCall(Method::kUpdateHostIps, KPub::CallResult::kFailed);
      KLOG(kDownloadLogger, KPub::INFO, "ClearClient");
      // A cleared client fails HasClient in the later loops, so it gets no further calls in this
      // pass.
      ClearClient(conn.first, "");
    }
  }
  for (const auto& conn : pass.proxies) {
    if (!HasClient(conn.first)) continue;
    std::vector<spider::ProxyConcurrItem> items;
    for (const auto& count : conn.second) {
      spider::ProxyConcurrItem p;
      p.proxy_name = count.first.first;
      p.proxy_addr = count.first.second;
      p.concurr_cnt = count.second;
      items.push_back(p);
    }
    try {
      m_clients[conn.first].first->NotfiyProxyDownloadFinish(items);
      KPub::CountDispatcherCall(Method::kNotfiyProxyDownloadFinish, KPub::CallResult::kOk);
    } catch (...) {
      KPub::CountDispatcherCall(Method::kNotfiyProxyDownloadFinish, KPub::CallResult::kFailed);
      ClearClient(conn.first, "");
    }
  }
  for (const auto& conn : pass.downloads) {
    if (!HasClient(conn.first)) continue;
    try {
      m_clients[conn.first].first->NotfiyDownloadFinish(conn.second.hosts, conn.second.ips);
      KPub::CountDispatcherCall(Method::kNotfiyDownloadFinish, KPub::CallResult::kOk);
    } catch (...) {
      KPub::CountDispatcherCall(Method::kNotfiyDownloadFinish, KPub::CallResult::kFailed);
      KLOG(kDownloadLogger, KPub::INFO, "ClearClient");
      ClearClient(conn.first, "");
    }
  }
}
