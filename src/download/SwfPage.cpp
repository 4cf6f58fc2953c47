// Document pages of the document-sharing site: their text lives in an SWF
// document that is fetched on the same handle after the page.

#include "Bool.h"
#include "DownLoadThread.h"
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

Bool DownLoadThread::ProcessSwf(void* pCurl, RetData* pData) {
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
  char swfUrl[kUrlBufferSize];
  strlcpy(swfUrl, pData->m_strSwfUrl.c_str(), sizeof swfUrl);
  tagURL_PARSE swf;
  parse_url(swfUrl, swf);
  if (swf.m_hostname.empty()) {
    KLOG(kDownloadLogger, KPub::DEBUG, "swf url error. url=[%s], swf-url=[%s]", pData->m_pszLastUrl,
         swfUrl);
    return Nul;
  }
  // The address 0 is a failed resolution, never a host to connect to.
  if (swf.m_hostname != pData->LastUrlParts().m_hostname) {
    int ip = 0;
    if (!FollowUpAddress(pData, swf.m_hostname, ip)) return Nul;
    if (ip == 0) {
      KLOG(kDownloadLogger, KPub::INFO, "GetIP fail. domain=[%s]", swf.m_hostname.c_str());
      return Nul;
    }
    pData->m_iLastIP = ip;
  }
  if (!InitDownloadOpt(pCurl, swfUrl, pData->m_iLastIP, true, swfUrl)) {
    KLOG(kDownloadLogger, KPub::INFO, "seturl fail. url=[%s]", swfUrl);
    return Nul;
  }
  return True;
}
