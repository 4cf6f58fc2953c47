// Meta refreshes and script jumps: where a page sends its reader next, and
// the next request on the same handle.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Bool.h"
#include "DownLoadThread.h"
#include "FollowUp.h"
#include "Patterns.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "url_util.h"

namespace {

const char kLogger[] = "search.download";
constexpr long kMaxJumpHops = 2;
constexpr int kMillisPerSecond = 1000;

const std::vector<std::unique_ptr<KPub::Regex>>& ScriptPatterns() {
  static const std::vector<std::unique_ptr<KPub::Regex>> compiled = [] {
    std::vector<std::unique_ptr<KPub::Regex>> out;
    for (const PatternText& p : kScriptJumpPatterns)
      out.emplace_back(new KPub::Regex(p.text, p.options));
    return out;
  }();
  return compiled;
}

// Erases every open ... close block, each searched from the start.
void EraseBlocks(std::string& text, const char* open, const char* close) {
  const size_t closeLen = strlen(close);
  for (;;) {
    size_t from = text.find(open);
    if (from == std::string::npos) return;
    size_t to = text.find(close, from);
    if (to == std::string::npos) return;
    text.erase(from, to + closeLen - from);
  }
}

// Over the whole text: a zero byte in a page is data, not its end.
bool ContainsNoCase(const std::string& text, const char* needle) {
  const char* end = needle + strlen(needle);
  auto same = [](char a, char b) { return tolower(static_cast<unsigned char>(a)) == b; };
  return std::search(text.begin(), text.end(), needle, end, same) != text.end();
}

// The integer part of a delay text; values beyond int saturate.
int DelaySeconds(const std::string& text) {
  long v = strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(std::min(v, static_cast<long>(INT_MAX)));
}

}  // namespace

std::string MetaScanText(const std::string& html) {
  std::string text = html.substr(0, kMetaScanBytes);
  EraseBlocks(text, "<!--[if", "<![endif]-->");
  EraseBlocks(text, "<noscript>", "</noscript>");
  return text;
}

bool HasTitle(const std::string& html) {
  return ContainsNoCase(html, "<title>") && !ContainsNoCase(html, "<title></title>");
}

bool FindScriptJump(const std::string& html, ScriptJump& jump) {
  const std::vector<std::unique_ptr<KPub::Regex>>& patterns = ScriptPatterns();
  for (size_t i = 0; i < kScriptJumpPatternCount; ++i) {
    std::string captured;
    if (!patterns[i]->Search(html, {&captured})) continue;
    jump.pattern = static_cast<int>(i);
    jump.reload = i + 1 == kScriptJumpPatternCount;
    jump.target = jump.reload ? std::string() : captured;
    jump.delayMillis = jump.reload ? DelaySeconds(captured) : 0;
    return true;
  }
  return false;
}

Bool DownLoadThread::ProcessMetaJump(void* pCurl, RetData* pData) {
  if (pCurl == nullptr || pData == nullptr || pData->m_pstUrlItem == nullptr) return False;
  if (pData->m_lRedirectCount > kMaxJumpHops) return Nul;
  std::string delay;
  std::string target;
  if (m_pMatchMeta->Search(MetaScanText(pData->m_strOriginHtml), {&delay, &target})) {
    return FollowMetaRefresh(pCurl, pData, DelaySeconds(delay), target);
  }
  tagURL_PARSE last;
  parse_url(pData->m_pszLastUrl, last);
  bool home = IsHomePage(last.m_query, last.m_path);
  if (pData->m_iCurLen > m_iIgnoreMetaJump) {
    if (home && !HasTitle(pData->m_strOriginHtml)) pData->m_bNeedJsFlag = true;
    return Nul;
  }
  if (home) {
    pData->m_bNeedJsFlag = true;
    return Nul;
  }
  return FollowScriptJump(pCurl, pData);
}

Bool DownLoadThread::FollowMetaRefresh(void* pCurl, RetData* pData, int delay, std::string target) {
  if (delay > m_iMetaJumpMaxSecond) return Nul;
  KPub::trim(target);
  if (target.empty()) {
    target = pData->m_pszLastUrl;
  } else {
    make_abs_url(pData->m_pszLastUrl, target);
  }
  if (!IsHttpUrl(target)) {
    KLOG(kLogger, KPub::ERROR, "url=[%s], meta-jump=[%s]", pData->m_pstUrlItem->m_strUrl.c_str(),
         target.c_str());
    return Nul;
  }
  int nap = std::min(delay, kMaxJumpSleepSeconds);
  DelayJump(pData, nap);
  KLOG(kLogger, KPub::DEBUG, "download meta-jump. url=[%s], dst-url=[%s], sleep-second=[%d]",
       pData->m_pszLastUrl, target.c_str(), nap);
  return FollowJump(pCurl, pData, target);
}

Bool DownLoadThread::FollowScriptJump(void* pCurl, RetData* pData) {
  ScriptJump jump;
  if (!FindScriptJump(pData->m_strOriginHtml, jump)) return Nul;
  std::string target = jump.target;
  if (jump.reload) {
    target = pData->m_pszLastUrl;
    DelayJump(pData, std::min(jump.delayMillis / kMillisPerSecond, kMaxJumpSleepSeconds));
  } else {
    const char* url = pData->m_pstUrlItem->m_strUrl.c_str();
    KPub::trim(target);
    if (target.empty()) {
      KLOG(kLogger, KPub::ERROR, "script-jump url is null, url=[%s]", url);
      return Nul;
    }
    make_abs_url(pData->m_pszLastUrl, target);
    if (!IsHttpUrl(target)) {
      KLOG(kLogger, KPub::ERROR, "url=[%s], script-jump=[%s], html=[%s]", url, target.c_str(),
           pData->m_strOriginHtml.c_str());
      return Nul;
    }
  }
  KLOG(kLogger, KPub::DEBUG, "download script-jump. url=[%s], dst-url=[%s]", pData->m_pszLastUrl,
       target.c_str());
  return FollowJump(pCurl, pData, target);
}

// A jump keeps the cookies and proxy of the request that found it.
Bool DownLoadThread::FollowJump(void* pCurl, RetData* pData, const std::string& target) {
  char url[kUrlBufferSize];
  strlcpy(url, target.c_str(), sizeof url);
  if (strcmp(url, pData->m_pszLastUrl) == 0) pData->m_bMetaJumpSameUrl = true;
  tagURL_PARSE next;
  tagURL_PARSE last;
  parse_url(url, next);
  parse_url(pData->m_pszLastUrl, last);
  if (next.m_hostname.empty()) {
    KLOG(kLogger, KPub::DEBUG, "download script-jump error. url=[%s], dst-url=[%s]",
         pData->m_pszLastUrl, url);
    return Nul;
  }
  if (next.m_hostname != last.m_hostname) {
    int ip = 0;
    if (!FollowUpAddress(pData, next.m_hostname, ip) || ip == 0) return Nul;
    pData->m_iLastIP = ip;
  }
  if (!InitDownloadOpt(pCurl, url, pData->m_iLastIP, false, nullptr)) {
    KLOG(kLogger, KPub::INFO, "seturl fail. url=[%s]", url);
    return Nul;
  }
  ++pData->m_lRedirectCount;
  strlcpy(pData->m_pszLastUrl, url, kUrlBufferSize);
  return True;
}
