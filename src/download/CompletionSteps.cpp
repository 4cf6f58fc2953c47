// End of a transfer: follow a redirect, a meta refresh, a script jump or an
// SWF document on the same handle, or write the item's records and end it.
#include "CompletionSteps.h"

#include <time.h>

#include <algorithm>

#include "Bool.h"
#include "DownLoadThread.h"
#include "DumpUrl.h"
#include "FollowUp.h"
#include "ItemState.h"
#include "globals.h"
#include "kpub/klog.h"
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

}  // namespace

void CompletionSteps::Finished(void* curl, RetData* data) {
  MoveItem(data, ItemState::kCompleting);
  std::string error;
  Complete(curl, data, FirstDecision(curl, data, error), error);
}

void CompletionSteps::Complete(void* pCurl, RetData* pData, Step step, std::string& error) {
  if (step == kCaptured) step = AfterCapture(pData);
  if (step == kSearchJumps) step = SearchJumps(pCurl, pData);
  if (step == kTrySwfPage) step = TrySwfPage(pCurl, pData);
  if (step == kRestarted) return;
  if (step == kParked) {
    MoveItem(pData, ItemState::kParked);
    m_waiting.Park();
    return;
  }
  if (step == kWriteRecords) m_host->WriteRecords(pData, error);
  m_host->EndItem(pCurl, pData, error);
}

// A parked record goes on from the step that parked it, with the address
// the resolver handed back.
void CompletionSteps::ResumeParked() {
  FollowUpLookup* lookup = nullptr;
  while (m_waiting.TakeAnswered(lookup)) {
    RetData* data = m_host->RecordOf(lookup->handle);
    if (data == nullptr) continue;
    MoveItem(data, ItemState::kCompleting);
    std::string error;
    Complete(lookup->handle, data, AfterParking(lookup->handle, data), error);
  }
}

CompletionSteps::Step CompletionSteps::AfterParking(void* pCurl, RetData* pData) {
  struct HopSteps {
    Bool (CompletionSteps::*to)(void*, RetData*, const std::string&, int);
    Step (CompletionSteps::*after)(void*, RetData*, Bool);
  };
  // Indexed by FollowUpHop.
  static const HopSteps kSteps[] = {
      {&CompletionSteps::RedirectTo, &CompletionSteps::AfterRedirect},
      {&CompletionSteps::JumpTo, &CompletionSteps::AfterJump},
      {&CompletionSteps::SwfTo, &CompletionSteps::AfterSwf},
  };
  const FollowUpLookup& lookup = pData->m_lookup;
  const HopSteps& steps = kSteps[lookup.hop];
  return (this->*steps.after)(pCurl, pData,
                              (this->*steps.to)(pCurl, pData, lookup.target, lookup.ip));
}

// The same handle and record serve the next hop; the item stays here.
CompletionSteps::Step CompletionSteps::Restart(void* pCurl, RetData* pData, PROCESS_TYPE next) {
  pData->m_handling = next;
  if (pData->m_lJumpDue > KPub::MonotonicMicroseconds()) {
    MoveItem(pData, ItemState::kDelayed);
    m_waiting.Delay(pCurl, pData);
    return kRestarted;
  }
  pData->m_lJumpDue = 0;
  return m_host->StartTransfer(pCurl, pData) ? kRestarted : kWriteRecords;
}

void CompletionSteps::StartDueHops() {
  std::vector<WaitingHops::Delayed> due;
  m_waiting.TakeDue(KPub::MonotonicMicroseconds(), due);
  for (const WaitingHops::Delayed& hop : due) {
    hop.data->m_lJumpDue = 0;
    if (!m_host->StartTransfer(hop.curl, hop.data)) {
      std::string error;
      m_host->WriteRecords(hop.data, error);
      m_host->EndItem(hop.curl, hop.data, error);
    }
  }
}

CompletionSteps::Step CompletionSteps::FirstDecision(void* pCurl, RetData* pData,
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
        m_host->WriteCommonRecords(pData);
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
CompletionSteps::Step CompletionSteps::AfterRedirect(void* pCurl, RetData* pData, Bool followed) {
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
void CompletionSteps::MergeSwfDocument(RetData* pData) {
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

CompletionSteps::Step CompletionSteps::AfterCapture(RetData* pData) {
  pData->m_strOriginHtml = pData->m_strHtml;
  bool searched = IsKeptStatus(pData->m_lHttpRetCode) && !pData->m_iRobotsBanUrlFlag &&
                  !pData->m_isXml && !IsNoBody(pData);
  return searched ? kSearchJumps : kTrySwfPage;
}

CompletionSteps::Step CompletionSteps::SearchJumps(void* pCurl, RetData* pData) {
  return AfterJump(pCurl, pData, ProcessMetaJump(pCurl, pData));
}

CompletionSteps::Step CompletionSteps::AfterJump(void* pCurl, RetData* pData, Bool followed) {
  if (followed == True) return Restart(pCurl, pData, PROCESS_METAJUMP);
  if (pData->m_lookup.parked) return kParked;
  if (!pData->m_bNeedJsFlag) return kTrySwfPage;
  if (!pData->m_iRobotsFlag) MarkRedownload(pData);
  return kWriteRecords;
}

// A page that needs scripts is written without its content, for a
// downloader that runs them.
void CompletionSteps::MarkRedownload(RetData* pData) {
  ++pData->m_lRedirectCount;
  ClearResponse(pData);
  KLOG(kAuditLogger, KPub::INFO, "\tredownload\t%s\t%s", KPub::LocalTimeText(time(nullptr)).c_str(),
       DumpUrl(pData->m_pstUrlItem).c_str());
}

CompletionSteps::Step CompletionSteps::TrySwfPage(void* pCurl, RetData* pData) {
  if (pData->m_lRedirectCount > 0) {
    strlcpy(pData->m_pszOutPutUrl, pData->m_pszLastUrl, kUrlBufferSize);
  }
  const bool swf = IsKeptStatus(pData->m_lHttpRetCode) && pData->m_iCurlRetCode == 0;
  return AfterSwf(pCurl, pData, swf ? ProcessSwf(pCurl, pData) : Nul);
}

CompletionSteps::Step CompletionSteps::AfterSwf(void* pCurl, RetData* pData, Bool followed) {
  if (followed == True) return Restart(pCurl, pData, PROCESS_SWF);
  return pData->m_lookup.parked ? kParked : kWriteRecords;
}
