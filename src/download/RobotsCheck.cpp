// The robots step of a download thread: with "vali_check" on, the first hop
// of every item that is not itself a robots.txt fetch starts only after a
// verdict allows it; a forbidden item ends at once with its record (errno
// -8). Redirects and jumps are not checked.
#include "DownLoadThread.h"
#include "ItemState.h"
#include "RobotsT.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "kpub/ktime.h"
#include "vali/hivali/hivali.h"

namespace {

// From the rules cache, the service, or the fall-back given while the
// service cannot be asked.
void CountVerdict(const ROBOTS& verdict) {
  KPub::RobotsSource source = KPub::RobotsSource::kService;
  if (verdict.cache) {
    source = KPub::RobotsSource::kCache;
  } else if (verdict.robots == kRobotsConnFail) {
    source = KPub::RobotsSource::kFallback;
  }
  KPub::CountRobotsVerdict(source, verdict.permit);
}

}  // namespace

DownLoadThread::FirstHop DownLoadThread::RobotsFirstHop(void* pCurl, RetData* pData) {
  if (!g_bRobotsCheck || g_pRobotsT == nullptr || pData->m_iRobotsFlag) return kFetchNow;
  ROBOTS verdict;
  if (!hivali::FromCache(pData->m_pszLastUrl, verdict)) {
    MoveItem(pData, ItemState::kRobotsWait);
    m_robots_gate.Hold(pCurl, pData);
    return kHeldBack;
  }
  CountVerdict(verdict);
  if (verdict.permit) return kFetchNow;
  EndBanned(pCurl, pData);
  return kBanned;
}

void DownLoadThread::EndBanned(void* pCurl, RetData* pData) {
  pData->m_iRobotsBanUrlFlag = true;
  // Never connected: no address of an earlier item on this handle.
  pData->m_strIP.clear();
  pData->m_lDownLoadStartTime = pData->m_lDownLoadEndTime = KPub::MonotonicMicroseconds();
  std::string error;
  WriteRecords(pData, error);
  EndItem(pCurl, pData, error);
}

// An item that cannot start ends without records, as one never counted.
void DownLoadThread::LaunchFirstHop(void* pCurl, RetData* pData) {
  if (m_request.Prepare(pCurl, pData, pData->m_pszLastUrl, pData->m_iLastIP, true,
                        pData->m_pszLastUrl) &&
      ActiveCurl(pCurl, pData)) {
    return;
  }
  EndItem(pCurl, pData, std::string());
}

void DownLoadThread::ServeRobotsVerdicts() {
  if (m_robots_gate.Empty()) return;
  std::vector<RobotsGate::Held> decided;
  m_robots_gate.Poll(this, decided);
  for (RobotsGate::Held& held : decided) {
    CountVerdict(held.verdict);
    if (!held.verdict.permit) {
      EndBanned(held.curl, held.data);
    } else {
      LaunchFirstHop(held.curl, held.data);
    }
  }
}

bool DownLoadThread::AskRobots(const std::string& url) {
  m_robots_node.m_url = url;
  m_robots_node.m_done.store(false, std::memory_order_relaxed);
  return g_pRobotsT != nullptr && g_pRobotsT->Push(this);
}

bool DownLoadThread::RobotsAnswered(ROBOTS& verdict) {
  if (!m_robots_node.m_done.load(std::memory_order_acquire)) return false;
  verdict = m_robots_node.m_robots;
  return true;
}
