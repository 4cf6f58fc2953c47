// One turn of the thread's loop: go on with parked and delayed items, take
// pending items into free handles, serve robots verdicts, report what ended,
// then let the transfer loop sleep until a socket, libcurl's timer or a
// wake-up needs the thread.
#include <limits.h>

#include <algorithm>

#include "CommonDnsFail.h"
#include "DownLoadThread.h"
#include "InFlightUrls.h"
#include "IpLruQueue.h"
#include "ItemState.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/klog_commit.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "logger_names.h"
#include "url_util.h"
#include "wire_url.h"

namespace {

// A failed answer is kept only when it is a plain 3xx/4xx answer (not 408)
// that libcurl received without error.
bool DropsPage(const RetData* pData) {
  long status = pData->m_lHttpRetCode;
  if (status >= 200 && status <= 299) return false;
  return status < 200 || status > 499 || status == 408 || pData->m_iCurlRetCode != 0;
}

}  // namespace

// The epoll wait: none while a free slot and a pending item meet, a parked
// record's address has arrived or a robots verdict is in, otherwise until
// libcurl's timer, a delayed jump's time, a socket event or a wake-up. The
// wake-up is armed before the queue and the run flag are looked at again, so
// a push or a shutdown between the two looks still ends the sleep. With items
// in flight the loop turns at least every kLongestWaitMillis, which is how
// the watchdog tells a waiting thread from a stuck one.
int DownLoadThread::WaitMillis() {
  if (m_waiting.AnswerWaiting(m_wake)) return 0;
  if (!m_robots_gate.Empty()) {
    m_wake.Arm();
    if (m_robots_node.m_done.load(std::memory_order_acquire)) return 0;
  }
  if (g_bLoadThreadRun && HasDoneCurl()) {
    m_pendingWake.Arm();
    m_pendingArmed = true;
    if (!g_PendingList.Empty() || !g_bLoadThreadRun) return 0;
  }
  if (!g_bLoadThreadRun && m_downloading_cnt == 0) return 0;
  uint64_t due = m_loop.TimerDue();
  const uint64_t jump = m_waiting.NextDue();
  if (jump != 0 && (due == 0 || jump < due)) due = jump;
  const int longest = HasItems() ? kLongestWaitMillis : -1;
  if (due == 0) return longest;
  const uint64_t now = KPub::MonotonicMicroseconds();
  if (due <= now) return 0;
  const int millis = static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, INT_MAX));
  return longest < 0 ? millis : std::min(millis, longest);
}

void DownLoadThread::run() {
  m_downloading_cnt = 0;
  m_bEnded.store(false);
  g_PendingList.Consumers().Join(&m_pendingWake);
  while (g_bLoadThreadRun || m_downloading_cnt != 0) {
    m_ulTurns.fetch_add(1, std::memory_order_relaxed);
    m_completion.ResumeParked();
    m_completion.StartDueHops();
    TakePending();
    // After TakePending, so an item it held back is asked about before the
    // loop sleeps on the answer.
    ServeRobotsVerdicts();
    ReportFinished();
    m_loop.Drive(WaitMillis());
  }
  ReportFinished();
  g_PendingList.Consumers().Leave(&m_pendingWake);
  // Ended before the exit line: whoever has seen the line (an operator's
  // second SIGTERM) finds the thread ended, and shutdown joins it.
  m_bEnded.store(true);
  KLOG(kDownloadLogger, KPub::INFO, "%s: exit", getName());
  g_DownLoadEndWake.Signal();
}

// Fills free slots from the pending queue. Taking items lowers the queue,
// so this is where the intake learns that it should refill it. A push that
// woke this thread may have been for an item it has no slot left for: the
// wake-up goes on to another thread, or that item would wait for a timer.
// Only a thread that took a wake-up passes one on: a thread that merely
// refilled the slot of a page it finished wakes nobody, which would cost a
// look at every consumer per page.
void DownLoadThread::TakePending() {
  const bool woken = m_pendingArmed && !m_pendingWake.Disarm();
  m_pendingArmed = false;
  bool took = false;
  int no = -1;
  while (g_bLoadThreadRun && HasDoneCurl() && g_PendingList.Pop(no)) {
    took = true;
    StartItem(no);
  }
  if (!took) return;
  if (woken && !HasDoneCurl() && !g_PendingList.Empty()) g_PendingList.Consumers().SignalSome(1);
  if (PendingRunsDry()) g_IntakeWake.Signal();
}

// The item either counts in flight from its record on (BeginItem), or goes
// to the waiting queue, the done queue, or is dropped.
void DownLoadThread::StartItem(int iMemNo) {
  tagURL_ITEM* item = static_cast<tagURL_ITEM*>(g_pUrlMem->GetItem(static_cast<dword>(iMemNo)));
  if (item == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", iMemNo);
    return;
  }
  if (item->m_strHost.empty()) SetItemHosts(*item);
  if (item->m_iIP == -1 && !item->m_bIpNoReplace) {
    int ip = 0;
    if (!g_IpLruQueue.Find(item->m_strLookupHost, ip, 0)) {
      g_WaitingList.AddTail(iMemNo);
      return;
    }
    item->m_iIP = ip;
  }
  if (item->m_iIP == 0 && !item->m_bIpNoReplace) {
    WriteCommonDnsFail(item, kNoAddressErrno);
    FreeDowningRes(item, nullptr, false);
    return;
  }
  void* curl = nullptr;
  RetData* data = nullptr;
  if (!PrepareRecord(item, curl, data)) {
    FreeDowningRes(item, curl, false);
    return;
  }
  BeginItem(data);
  if (RobotsFirstHop(curl, data) == kFetchNow) LaunchFirstHop(curl, data);
}

bool DownLoadThread::PrepareRecord(tagURL_ITEM* item, void*& curl, RetData*& data) {
  if (!GetDoneCurl(&curl, &data) || !Add2DoingCurl(curl, data) || !data->Init()) return false;
  data->m_pstUrlItem = item;
  data->m_iLastIP = item->m_iIP;
  data->m_iRobotsFlag = IsRobotsType(item->m_strDataType);
  strlcpy(data->m_pszOutPutUrl, item->m_strUrl.c_str(), kUrlBufferSize);
  strlcpy(data->m_pszLastUrl, item->m_strUrl.c_str(), kUrlBufferSize);
  return true;
}

bool DownLoadThread::OwnsHandle(CURL* curl) { return GetDoingData(curl) != nullptr; }

RetData* DownLoadThread::RecordOf(void* curl) { return GetDoingData(curl); }

bool DownLoadThread::StartTransfer(void* curl, RetData* data) { return ActiveCurl(curl, data); }

void DownLoadThread::TransferDone(CURLMsg* pMsg) {
  CURL* curl = pMsg->easy_handle;
  RetData* data = GetDoingData(curl);
  if (data == nullptr || data->m_pstUrlItem == nullptr) {
    m_loop.Detach(curl);
    return;
  }
  data->m_iCurlRetCode = static_cast<int>(pMsg->data.result);
  DeactiveCurl(curl, data);
  RequestSetup::ReadBack(curl, data);
  JudgePageCharSet(data);
  m_completion.Finished(curl, data);
}

void DownLoadThread::WriteRecords(RetData* pData, std::string& error) {
  MoveItem(pData, ItemState::kWriting);
  if (DropsPage(pData)) pData->m_strOriginHtml.clear();
  if (!OutPutPageData(pData)) error = "OutPutPageData fail";
}

void DownLoadThread::WriteCommonRecords(RetData* pData) {
  MoveItem(pData, ItemState::kWriting);
  OutPutCommonData(pData);
}

void DownLoadThread::EndItem(void* pCurl, RetData* pData, const std::string& error) {
  if (!error.empty()) {
    KLOG(kDownloadLogger, KPub::ERROR, "%s. url=[%s]", error.c_str(),
         pData->m_pstUrlItem->m_strUrl.c_str());
  }
  MoveItem(pData, ItemState::kDone);
  g_InFlightUrls.End(pData->m_pstUrlItem->m_iCurNo);
  FreeDowningRes(pData->m_pstUrlItem, pCurl, false);
  --m_downloading_cnt;
}

void DownLoadThread::BeginItem(RetData* pData) {
  ++m_downloading_cnt;
  g_InFlightUrls.Begin(pData->m_pstUrlItem->m_iCurNo, pData->m_pstUrlItem->m_strUrl);
  MoveItem(pData, ItemState::kStarting);
}

void DownLoadThread::FreeDowningRes(tagURL_ITEM* pstUrlItem, void* pCurl, bool deactive) {
  if (pstUrlItem == nullptr) return;
  if (!m_finished.AddTail(pstUrlItem->m_iCurNo) &&
      !g_pUrlMem->FreeOneItem(static_cast<dword>(pstUrlItem->m_iCurNo))) {
    KLOG(kDownloadLogger, KPub::ERROR, "FreeOneItem fail.");
  }
  if (pCurl != nullptr) MoveDoingCurl2Done(pCurl, deactive);
}

void DownLoadThread::ReportFinished() {
  KPub::kLogCommitLines();
  if (!m_finished.Empty()) g_DoneList.Merger(m_finished);
}
