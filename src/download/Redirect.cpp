// HTTP redirects: the Location target of a 3xx response, the rules that
// refuse it, and the next request on the same handle.
#include "Bool.h"
#include "CompletionSteps.h"
#include "FollowUp.h"
#include "kpub/kstring.h"
#include "url_util.h"

namespace {

// A deep URL sent to a home page is usually a soft error page; a permanent
// move or a robots fetch is followed anyway.
bool RefusedHomePageJump(const RetData* pData, const tagURL_PARSE& target) {
  if (pData->m_iRobotsFlag || pData->m_lHttpRetCode == kMovedPermanently) return false;
  tagURL_PARSE own;
  parse_url(pData->m_pstUrlItem->m_strUrl.c_str(), own);
  return !IsHomePage(own.m_query, own.m_path) && IsHomePage(target.m_query, target.m_path);
}

// The target host has no address: the item ends on this hop with errno -9.
void MarkNoAddress(RetData* pData, const char* target) {
  pData->m_iJumpNoIpUrlFlag = true;
  ++pData->m_lRedirectCount;
  ClearResponse(pData);
  strlcpy(pData->m_pszLastUrl, target, kUrlBufferSize);
  strlcpy(pData->m_pszEffectiveUrl, target, kUrlBufferSize);
}

}  // namespace

Bool CompletionSteps::ProcessRedirect(void* pCurl, RetData* pData) {
  if (pCurl == nullptr || pData == nullptr || pData->m_pstUrlItem == nullptr) return False;
  if (pData->m_lRedirectCount >= m_settings.maxRedirects) return Nul;
  std::string location;
  if (!m_location->Search(pData->m_strHeader, {&location})) return Nul;
  KPub::trim(location);
  make_abs_url(pData->m_pszLastUrl, location);
  if (location.empty() || !IsHttpUrl(location) || RefuseLongTarget(pData, location)) return Nul;
  const tagURL_PARSE& last = pData->LastUrlParts();
  tagURL_PARSE next;
  parse_url(location.c_str(), next);
  if (IsVerificationRedirect(last.m_hostname, next.m_hostname)) return Nul;
  if (RefusedHomePageJump(pData, next)) {
    pData->m_JumpHomePage_flag = true;
    return Nul;
  }
  if (next.m_hostname == last.m_hostname) return SetUpRedirect(pCurl, pData, location);
  int ip = 0;
  if (!FollowUpAddress(pData, next.m_hostname, kRedirectHop, location, ip)) return Nul;
  return RedirectTo(pCurl, pData, location, ip);
}

Bool CompletionSteps::RedirectTo(void* pCurl, RetData* pData, const std::string& target, int ip) {
  if (ip == 0) {
    MarkNoAddress(pData, target.c_str());
    return Nul;
  }
  pData->m_iLastIP = ip;
  return SetUpRedirect(pCurl, pData, target);
}

Bool CompletionSteps::SetUpRedirect(void* pCurl, RetData* pData, const std::string& target) {
  const char* url = target.c_str();
  if (!m_request.Prepare(pCurl, pData, url, pData->m_iLastIP, true, url)) return Nul;
  ++pData->m_lRedirectCount;
  strlcpy(pData->m_pszLastUrl, url, kUrlBufferSize);
  return True;
}
