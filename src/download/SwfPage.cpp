// Document pages of the document-sharing site: their text lives in an SWF
// document that is fetched on the same handle after the page.

#include "Bool.h"
#include "CompletionSteps.h"
#include "FollowUp.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "swfstrings/SwfCompose.h"
#include "url_util.h"

namespace {

// Pages of the document the SWF document URL asks for.
constexpr int kSwfPageCount = 2;

}  // namespace

Bool CompletionSteps::ProcessSwf(void* pCurl, RetData* pData) {
  if (pCurl == nullptr || pData == nullptr) return False;
  if (pData->LastUrlParts().m_hostname != g_strDocSiteHost) return Nul;
  if (IsDocPageUrl(pData->m_pszLastUrl)) {
    if (!ExtractSwfDownloadUrlFromBaidu(pData->m_strOriginHtml, pData->m_strSwfUrl,
                                        kSwfPageCount)) {
      KLOG(kDownloadLogger, KPub::ERROR, "url extract swf failed, url=[%s]", pData->m_pszLastUrl);
      return Nul;
    }
    pData->m_iSpecailFlag = 1;
  }
  if (pData->m_iSpecailFlag == 0 || RefuseLongTarget(pData, pData->m_strSwfUrl)) return Nul;
  tagURL_PARSE swf;
  parse_url(pData->m_strSwfUrl.c_str(), swf);
  if (swf.m_hostname.empty()) {
    KLOG(kDownloadLogger, KPub::DEBUG, "swf url error. url=[%s], swf-url=[%s]", pData->m_pszLastUrl,
         pData->m_strSwfUrl.c_str());
    return Nul;
  }
  if (swf.m_hostname == pData->LastUrlParts().m_hostname) {
    return SetUpSwf(pCurl, pData, pData->m_strSwfUrl);
  }
  int ip = 0;
  if (!FollowUpAddress(pData, swf.m_hostname, kSwfHop, pData->m_strSwfUrl, ip)) return Nul;
  return SwfTo(pCurl, pData, pData->m_strSwfUrl, ip);
}

// The address 0 is a failed resolution, never a host to connect to.
Bool CompletionSteps::SwfTo(void* pCurl, RetData* pData, const std::string& target, int ip) {
  if (ip == 0) {
    tagURL_PARSE swf;
    parse_url(target.c_str(), swf);
    KLOG(kDownloadLogger, KPub::INFO, "GetIP fail. domain=[%s]", swf.m_hostname.c_str());
    return Nul;
  }
  pData->m_iLastIP = ip;
  return SetUpSwf(pCurl, pData, target);
}

Bool CompletionSteps::SetUpSwf(void* pCurl, RetData* pData, const std::string& target) {
  const char* swfUrl = target.c_str();
  if (!m_request.Prepare(pCurl, pData, swfUrl, pData->m_iLastIP, true, swfUrl)) {
    KLOG(kDownloadLogger, KPub::INFO, "seturl fail. url=[%s]", swfUrl);
    return Nul;
  }
  return True;
}
