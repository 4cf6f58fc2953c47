// End of a transfer: follow a redirect, a meta refresh, a script jump or an
// SWF document on the same handle, or write the item's records and hand it
// to the done queue. Runs on the handle's download thread.
#include <time.h>

#include <algorithm>

#include "Bool.h"
#include "DownLoadThread.h"
#include "DumpUrl.h"
#include "FollowUp.h"
#include "InFlightUrls.h"
#include "ItemState.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/klog_commit.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "logger_names.h"
#include "swfstrings/SwfCompose.h"
#include "swfstrings/SwfResult.h"
#include "url_util.h"

namespace {

// libcurl's result when a callback refused data (screening or byte cap).
constexpr int kCurlWriteError = 23;

bool IsRedirect(long status) { return status >= 300 && status <= 399; }
bool IsSuccess(long status) { return status >= 200 && status <= 299; }
bool IsKeptStatus(long status) { return status >= 200 && status <= 399; }

bool IsNoBody(const RetData* pData) { return IsNoBodyType(pData->m_pstUrlItem->m_strDataType); }

// A failed answer is kept only when it is a plain 3xx/4xx answer (not 408)
// that libcurl received without error.
bool DropsPage(const RetData* pData) {
  long status = pData->m_lHttpRetCode;
  if (IsSuccess(status)) return false;
  return status < 200 || status > 499 || status == 408 || pData->m_iCurlRetCode != 0;
}

}  // namespace

bool DownLoadThread::OwnsHandle(CURL* curl) { return GetDoingData(curl) != nullptr; }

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
  MoveItem(data, ItemState::kCompleting);
  std::string error;
  Complete(curl, data, FirstDecision(curl, data, error), error);
}

// Runs the completion steps from `step` on; each runs at most once per hop.
void DownLoadThread::Complete(void* pCurl, RetData* pData, Completion step, std::string& error) {
  if (step == kCaptured) step = AfterCapture(pData);
  if (step == kSearchJumps) step = SearchJumps(pCurl, pData);
  if (step == kTrySwfPage) step = TrySwfPage(pCurl, pData);
  if (step == kRestarted) return;
  if (step == kParked) {
    MoveItem(pData, ItemState::kParked);
    m_waiting.Park();
    return;
  }
  if (step == kWriteRecords) WriteRecords(pData, error);
  EndItem(pCurl, pData, error);
}

// A parked record goes on from the step that parked it, with the address
// the resolver handed back.
void DownLoadThread::ResumeParked() {
  FollowUpLookup* lookup = nullptr;
  while (m_waiting.TakeAnswered(lookup)) {
    RetData* data = GetDoingData(lookup->handle);
    if (data == nullptr) continue;
    MoveItem(data, ItemState::kCompleting);
    std::string error;
    Complete(lookup->handle, data, AfterParking(lookup->handle, data), error);
  }
}

DownLoadThread::Completion DownLoadThread::AfterParking(void* pCurl, RetData* pData) {
  struct HopSteps {
    Bool (DownLoadThread::*to)(void*, RetData*, const std::string&, int);
    Completion (DownLoadThread::*after)(void*, RetData*, Bool);
  };
  // Indexed by FollowUpHop.
  static const HopSteps kSteps[] = {
      {&DownLoadThread::RedirectTo, &DownLoadThread::AfterRedirect},
      {&DownLoadThread::JumpTo, &DownLoadThread::AfterJump},
      {&DownLoadThread::SwfTo, &DownLoadThread::AfterSwf},
  };
  const FollowUpLookup& lookup = pData->m_lookup;
  const HopSteps& steps = kSteps[lookup.hop];
  return (this->*steps.after)(pCurl, pData,
                              (this->*steps.to)(pCurl, pData, lookup.target, lookup.ip));
}

// The same handle and record serve the next hop; the item stays here.
DownLoadThread::Completion DownLoadThread::Restart(void* pCurl, RetData* pData, PROCESS_TYPE next) {
  pData->m_handling = next;
  if (pData->m_lJumpDue > KPub::MonotonicMicroseconds()) {
    MoveItem(pData, ItemState::kDelayed);
    m_waiting.Delay(pCurl, pData);
    return kRestarted;
  }
  pData->m_lJumpDue = 0;
  return ActiveCurl(pCurl, pData) ? kRestarted : kWriteRecords;
}

void DownLoadThread::StartDueJumps() {
  std::vector<WaitingHops::Delayed> due;
  m_waiting.TakeDue(KPub::MonotonicMicroseconds(), due);
  for (const WaitingHops::Delayed& hop : due) {
    hop.data->m_lJumpDue = 0;
    if (!ActiveCurl(hop.curl, hop.data)) {
      std::string error;
      WriteRecords(hop.data, error);
      EndItem(hop.curl, hop.data, error);
    }
  }
}

DownLoadThread::Completion DownLoadThread::FirstDecision(void* pCurl, RetData* pData,
                                                         std::string& error) {
  switch (pData->m_handling) {
    case PROCESS_SWF:
      MergeSwfDocument(pData);
      return kWriteRecords;
    case PROCESS_METAJUMP:
    case PROCESS_METAJUMP_REDIRECT:
    case PROCESS_REDIRECT:
      break;
    case PROCESS_COMMON:
    default:
      if (pData->m_iCurlRetCode == kCurlWriteError && pData->m_iCurHeaderLen == 0) {
        error = "Content Type is not download type";
        MoveItem(pData, ItemState::kWriting);
        OutPutCommonData(pData);
        return kEndItem;
      }
      if (pData->m_lHttpRetCode == kMovedPermanently) pData->m_301Redi_flag = true;
      if (IsNoBody(pData)) return kCaptured;
      break;
  }
  Bool followed = IsRedirect(pData->m_lHttpRetCode) ? ProcessRedirect(pCurl, pData) : Nul;
  return AfterRedirect(pCurl, pData, followed);
}

// A redirect answering a refresh or jump leaves the page that made the jump
// as the one searched and written.
DownLoadThread::Completion DownLoadThread::AfterRedirect(void* pCurl, RetData* pData,
                                                         Bool followed) {
  const bool jumped =
      pData->m_handling == PROCESS_METAJUMP || pData->m_handling == PROCESS_METAJUMP_REDIRECT;
  if (followed == True) {
    return Restart(pCurl, pData, jumped ? PROCESS_METAJUMP_REDIRECT : PROCESS_REDIRECT);
  }
  if (pData->m_lookup.parked) return kParked;
  if (!jumped) return kCaptured;
  pData->m_strOriginHtml = pData->m_strHtml;
  return pData->m_bMetaJumpSameUrl ? kTrySwfPage : kSearchJumps;
}

// The SWF document's text goes into the document page; on any failure the
// page stays as it was.
void DownLoadThread::MergeSwfDocument(RetData* pData) {
  long status = pData->m_lHttpRetCode;
  if (!IsSuccess(status)) {
    KLOG(kDownloadLogger, KPub::ERROR,
         "swf url download fail. url=[%s], swf-url=[%s], httpcode=[%ld]", pData->m_pszLastUrl,
         pData->m_strSwfUrl.c_str(), status);
    return;
  }
  std::string page = pData->m_strOriginHtml;
  // the document's text is held to the page byte cap: a file can place one
  // text over and over
  int rc = ComposePageWithSwfFromBaidu(pData->m_strHtml, page,
                                       static_cast<size_t>(std::max(g_iDownLoadMaxLength, 0)));
  if (rc != 0) {
    KLOG(kDownloadLogger, KPub::ERROR, "swf compose page fail. url=[%s], swf-url=[%s], errno=[%s]",
         pData->m_pszLastUrl, pData->m_strSwfUrl.c_str(), GetErrorMsg(rc));
    return;
  }
  pData->m_strOriginHtml.swap(page);
}

DownLoadThread::Completion DownLoadThread::AfterCapture(RetData* pData) {
  pData->m_strOriginHtml = pData->m_strHtml;
  bool searched = IsKeptStatus(pData->m_lHttpRetCode) && !pData->m_iRobotsBanUrlFlag &&
                  !pData->m_isXml && !IsNoBody(pData);
  return searched ? kSearchJumps : kTrySwfPage;
}

DownLoadThread::Completion DownLoadThread::SearchJumps(void* pCurl, RetData* pData) {
  return AfterJump(pCurl, pData, ProcessMetaJump(pCurl, pData));
}

DownLoadThread::Completion DownLoadThread::AfterJump(void* pCurl, RetData* pData, Bool followed) {
  if (followed == True) return Restart(pCurl, pData, PROCESS_METAJUMP);
  if (pData->m_lookup.parked) return kParked;
  if (!pData->m_bNeedJsFlag) return kTrySwfPage;
  if (!pData->m_iRobotsFlag) MarkRedownload(pData);
  return kWriteRecords;
}

// A page that needs scripts is written without its content, for a
// downloader that runs them.
void DownLoadThread::MarkRedownload(RetData* pData) {
  ++pData->m_lRedirectCount;
  ClearResponse(pData);
  KLOG(kAuditLogger, KPub::INFO, "\tredownload\t%s\t%s", KPub::LocalTimeText(time(nullptr)).c_str(),
       DumpUrl(pData->m_pstUrlItem).c_str());
}

DownLoadThread::Completion DownLoadThread::TrySwfPage(void* pCurl, RetData* pData) {
  if (pData->m_lRedirectCount > 0) {
    strlcpy(pData->m_pszOutPutUrl, pData->m_pszLastUrl, kUrlBufferSize);
  }
  const bool swf = IsKeptStatus(pData->m_lHttpRetCode) && pData->m_iCurlRetCode == 0;
  return AfterSwf(pCurl, pData, swf ? ProcessSwf(pCurl, pData) : Nul);
}

DownLoadThread::Completion DownLoadThread::AfterSwf(void* pCurl, RetData* pData, Bool followed) {
  if (followed == True) return Restart(pCurl, pData, PROCESS_SWF);
  return pData->m_lookup.parked ? kParked : kWriteRecords;
}

void DownLoadThread::WriteRecords(RetData* pData, std::string& error) {
  MoveItem(pData, ItemState::kWriting);
  if (DropsPage(pData)) pData->m_strOriginHtml.clear();
  if (!OutPutPageData(pData)) error = "OutPutPageData fail";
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
