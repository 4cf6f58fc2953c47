// Meta refreshes and script jumps: where a page sends its reader next, and
// the next request on the same handle.
#include <string.h>

#include <algorithm>

#include "Bool.h"
#include "CompletionSteps.h"
#include "FollowUp.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "url_util.h"

namespace {

// The check uses ">", so at redirect counts 0, 1 and 2 a jump may still be set up, and at 3 none
// is.
constexpr long kMaxJumpHops = 2;
constexpr int kMillisPerSecond = 1000;

}  // namespace

// Returns False on missing input, Nul when no jump is taken or the next address must still be
// looked up, and True once the handle is prepared for the next request. A meta refresh is tried
// before any script jump.
Bool CompletionSteps::ProcessMetaJump(void* pCurl, RetData* pData) {
  if (pCurl == nullptr || pData == nullptr || pData->m_pstUrlItem == nullptr) return False;
  if (pData->m_lRedirectCount > kMaxJumpHops) return Nul;
  std::string delay;
  std::string target;
  if (m_meta->Search(MetaScanText(pData->m_strOriginHtml), {&delay, &target})) {
    return FollowMetaRefresh(pCurl, pData, LeadingInteger(delay), target);
  }
  const tagURL_PARSE& last = pData->LastUrlParts();
  bool home = IsHomePage(last.m_query, last.m_path);
  // A body above ignoreMetaJumpBytes is never scanned for script jumps. A home page among these
  // bodies needs JavaScript only when it lacks a non-empty title.
  if (pData->m_iCurLen > m_settings.ignoreMetaJumpBytes) {
    if (home && !HasTitle(pData->m_strOriginHtml)) pData->m_bNeedJsFlag = true;
    return Nul;
  }
  // A small home page is marked as needing JavaScript instead of having its scripts followed.
  if (home) {
    pData->m_bNeedJsFlag = true;
    return Nul;
  }
  return FollowScriptJump(pCurl, pData);
}

Bool CompletionSteps::FollowMetaRefresh(void* pCurl, RetData* pData, int delay,
                                        std::string target) {
  // A refresh that waits longer than metaJumpMaxSeconds is ignored. An empty target reloads the
  // last URL.
  if (delay > m_settings.metaJumpMaxSeconds) return Nul;
  KPub::trim(target);
  if (target.empty()) {
    target = pData->m_pszLastUrl;
  } else {
    make_abs_url(pData->m_pszLastUrl, target);
  }
  if (!IsHttpUrl(target)) {
    KLOG(kDownloadLogger, KPub::ERROR, "url=[%s], meta-jump=[%s]",
         pData->m_pstUrlItem->m_strUrl.c_str(), target.c_str());
    return Nul;
  }
  // The wait before the next hop is capped at kMaxJumpSleepSeconds, so a refresh of 0 seconds
  // follows at once.
  int nap = std::min(delay, kMaxJumpSleepSeconds);
  WaitingHops::DelayNextHop(pData, nap);
  KLOG(kDownloadLogger, KPub::DEBUG,
       "download meta-jump. url=[%s], dst-url=[%s], sleep-second=[%d]", pData->m_pszLastUrl,
       target.c_str(), nap);
  return FollowJump(pCurl, pData, target);
}

Bool CompletionSteps::FollowScriptJump(void* pCurl, RetData* pData) {
  ScriptJump jump;
  if (!FindScriptJump(pData->m_strOriginHtml, jump)) return Nul;
  std::string target = jump.target;
  if (jump.reload) {
    target = pData->m_pszLastUrl;
    // Milliseconds become whole seconds by truncation: 1500 gives 1, and 999 gives 0.
    WaitingHops::DelayNextHop(pData,
                              std::min(jump.delayMillis / kMillisPerSecond, kMaxJumpSleepSeconds));
  } else {
    const char* url = pData->m_pstUrlItem->m_strUrl.c_str();
    KPub::trim(target);
    if (target.empty()) {
      KLOG(kDownloadLogger, KPub::ERROR, "script-jump url is null, url=[%s]", url);
      return Nul;
    }
    make_abs_url(pData->m_pszLastUrl, target);
    if (!IsHttpUrl(target)) {
      KLOG(kDownloadLogger, KPub::ERROR, "url=[%s], script-jump=[%s], html=[%s]", url,
           target.c_str(), pData->m_strOriginHtml.c_str());
      return Nul;
    }
  }
  KLOG(kDownloadLogger, KPub::DEBUG, "download script-jump. url=[%s], dst-url=[%s]",
       pData->m_pszLastUrl, target.c_str());
  return FollowJump(pCurl, pData, target);
}

// A jump keeps the cookies and proxy of the request that found it.
Bool CompletionSteps::FollowJump(void* pCurl, RetData* pData, const std::string& target) {
  if (RefuseLongTarget(pData, target)) return Nul;
  char url[kUrlBufferSize];
  strlcpy(url, target.c_str(), sizeof url);
  // The URL is compared after being cut to kUrlBufferSize, the same form that SetUpJump stores.
  if (strcmp(url, pData->m_pszLastUrl) == 0) pData->m_bMetaJumpSameUrl = true;
  tagURL_PARSE next;
  parse_url(url, next);
  const tagURL_PARSE& last = pData->LastUrlParts();
  if (next.m_hostname.empty()) {
    KLOG(kDownloadLogger, KPub::DEBUG, "download script-jump error. url=[%s], dst-url=[%s]",
         pData->m_pszLastUrl, url);
    return Nul;
  }
  // Same host: the last address is reused with no lookup.
  if (next.m_hostname == last.m_hostname) return SetUpJump(pCurl, pData, url);
  int ip = 0;
  // Nul here means the lookup was parked on g_LookupList together with the target and kJumpHop. A
  // host name with no ASCII form yields ip 0, which JumpTo refuses.
  if (!FollowUpAddress(pData, next.m_hostname, kJumpHop, url, ip)) return Nul;
  return JumpTo(pCurl, pData, url, ip);
}

Bool CompletionSteps::JumpTo(void* pCurl, RetData* pData, const std::string& target, int ip) {
  if (ip == 0) return Nul;
  pData->m_iLastIP = ip;
  return SetUpJump(pCurl, pData, target);
}

Bool CompletionSteps::SetUpJump(void* pCurl, RetData* pData, const std::string& target) {
  const char* url = target.c_str();
  if (!m_request.Prepare(pCurl, pData, url, pData->m_iLastIP, false, nullptr)) {
    KLOG(kDownloadLogger, KPub::INFO, "seturl fail. url=[%s]", url);
    return Nul;
  }
  // The count and the last URL change only after Prepare succeeds, so later relative targets
  // resolve against this jump.
  ++pData->m_lRedirectCount;
  strlcpy(pData->m_pszLastUrl, url, kUrlBufferSize);
  return True;
}
