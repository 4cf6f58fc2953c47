// Settings and shared steps of the follow-up decisions (redirects, jumps,
// SWF documents), and the scans of a page for where it sends its reader.
#include "FollowUp.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "INIFile.h"
#include "IpLruQueue.h"
#include "Patterns.h"
#include "kpub/klog.h"
#include "kpub/kregex.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "swfstrings/SwfCompose.h"
#include "wire_url.h"

// Deployment values; the sample configuration names them too.
std::string g_strSearchEngineDomain = ".baidu.com";
std::string g_strSearchEngineVerifyHost = "verify.baidu.com";
std::string g_strDocSiteHost = "wenku.baidu.com";

namespace {

const char kSection[] = "download";

void ReadText(INIFile& ini, const char* key, std::string& value) {
  const char* text = ini.read(kSection, key);
  if (text != nullptr) value = text;
}

// PCRE2's \s without Unicode: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool IsRegexBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char kScriptClose[] = "<\\s*/script>";

bool EndsWithScriptClose(const char* pattern) {
  const size_t n = strlen(pattern);
  const size_t m = sizeof kScriptClose - 1;
  return n >= m && memcmp(pattern + n - m, kScriptClose, m) == 0;
}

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

}  // namespace

void ReadFollowUpSettings(INIFile& ini) {
  ReadText(ini, "search_engine_domain", g_strSearchEngineDomain);
  ReadText(ini, "search_engine_verify_host", g_strSearchEngineVerifyHost);
  ReadText(ini, "doc_site_host", g_strDocSiteHost);
  const char* base = ini.read(kSection, "doc_service_base");
  if (base != nullptr) SetBaiduDocServiceBase(base);
}

// An empty suffix is contained in every host; it switches the rule off
// instead of refusing every redirect to the verification host.
bool IsVerificationRedirect(const std::string& oldHost, const std::string& newHost) {
  if (g_strSearchEngineDomain.empty()) return false;
  return oldHost.find(g_strSearchEngineDomain) != std::string::npos &&
         newHost == g_strSearchEngineVerifyHost;
}

bool FollowUpAddress(RetData* pData, const std::string& name, FollowUpHop hop,
                     const std::string& target, int& ip) {
  std::string host;
  if (!AsciiHostName(name, host)) {
    ip = 0;
    return true;
  }
  if (g_IpLruQueue.Find(host, ip, pData->m_iLastIP)) return true;
  FollowUpLookup& lookup = pData->m_lookup;
  lookup.host = host;
  lookup.lastIp = pData->m_iLastIP;
  lookup.hop = hop;
  lookup.target = target;
  lookup.parked = true;
  g_LookupList.AddTail(&lookup);
  return false;
}

bool RefuseLongTarget(RetData* pData, const std::string& target) {
  if (target.size() <= kMaxHopUrlLength) return false;
  KLOG(kDownloadLogger, KPub::INFO,
       "follow-up url too long, not fetched. url=[%s], length=[%zu], limit=[%zu]",
       pData->m_pszLastUrl, target.size(), kMaxHopUrlLength);
  pData->m_iCurlRetCode = CURLE_URL_MALFORMAT;
  return true;
}

void ClearResponse(RetData* pData) {
  pData->m_strHtml.clear();
  pData->ClearHeader();
  pData->m_lHttpRetCode = 0;
  pData->m_iCurlRetCode = 0;
  pData->m_iCurLen = 0;
  pData->m_iCurHeaderLen = 0;
  pData->m_dConnectTime = 0;
  pData->m_dDownLoadTime = 0;
}

int LeadingInteger(const std::string& text) {
  long v = strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(std::min(v, static_cast<long>(INT_MAX)));
}

std::string MetaScanText(const std::string& html) {
  std::string text = html.substr(0, kMetaScanBytes);
  EraseBlocks(text, "<!--[if", "<![endif]-->");
  EraseBlocks(text, "<noscript>", "</noscript>");
  return text;
}

bool HasTitle(const std::string& html) {
  return KPub::ContainsNoCase(html, "<title>") && !KPub::ContainsNoCase(html, "<title></title>");
}

size_t EndOfLastScriptClose(std::string_view html) {
  static const char kScript[] = "script";
  constexpr size_t kScriptLen = sizeof kScript - 1;
  for (size_t gt = html.rfind('>'); gt != std::string_view::npos;
       gt = gt == 0 ? std::string_view::npos : html.rfind('>', gt - 1)) {
    if (gt < kScriptLen || strncasecmp(html.data() + gt - kScriptLen, kScript, kScriptLen) != 0)
      continue;
    size_t at = gt - kScriptLen;
    while (at > 0 && IsRegexBlank(html[at - 1])) --at;
    if (at == 0 || html[at - 1] != '/') continue;
    --at;
    while (at > 0 && IsRegexBlank(html[at - 1])) --at;
    if (at > 0 && html[at - 1] == '<') return gt + 1;
  }
  return 0;
}

// A pattern that ends with a closing script tag cannot match past the last
// one, and is searched only up to it: its greedy ".*" would otherwise walk
// to the end of the page and back from every opening tag, for seconds on a
// hostile page (bench/regex), and find the same match.
bool FindScriptJump(const std::string& html, ScriptJump& jump) {
  const std::vector<std::unique_ptr<KPub::Regex>>& patterns = ScriptPatterns();
  const std::string_view closed(html.data(), EndOfLastScriptClose(html));
  for (size_t i = 0; i < kScriptJumpPatternCount; ++i) {
    std::string captured;
    const bool bounded = EndsWithScriptClose(kScriptJumpPatterns[i].text);
    if (!patterns[i]->Search(bounded ? closed : std::string_view(html), {&captured})) continue;
    jump.pattern = static_cast<int>(i);
    jump.reload = i + 1 == kScriptJumpPatternCount;
    jump.target = jump.reload ? std::string() : captured;
    jump.delayMillis = jump.reload ? LeadingInteger(captured) : 0;
    return true;
  }
  return false;
}

// Built from the configured host on first use, after the settings are read.
bool IsDocPageUrl(const std::string& url) {
  static const KPub::Regex page(DocPagePattern(g_strDocSiteHost), kDocPageOptions);
  return page.MatchWhole(url);
}
