// Pieces of the completion decisions that do not need a download thread:
// the deployment values hosts are compared with, the address of a follow-up
// host, and the scans of a page for meta refreshes and script jumps.
// The settings are written once before the download threads run and only
// read afterwards; every function may be called from any thread.
#ifndef CRAWLER_FOLLOWUP_H_
#define CRAWLER_FOLLOWUP_H_

#include <string>
#include <string_view>

#include "RetData.h"

class INIFile;

// Redirects from a host containing g_strSearchEngineDomain to the host
// g_strSearchEngineVerifyHost are not followed ("search_engine_domain",
// "search_engine_verify_host" in [download]).
extern std::string g_strSearchEngineDomain;
extern std::string g_strSearchEngineVerifyHost;
// Host of the document-sharing site whose pages carry an SWF document
// ("doc_site_host"); its document service is "doc_service_base".
extern std::string g_strDocSiteHost;

// Reads the optional keys above from [download]; absent keys keep the
// defaults.
void ReadFollowUpSettings(INIFile& ini);

// A permanent move: flagged on the first response, followed even to a
// home page.
constexpr long kMovedPermanently = 301;

// The bytes of a page that meta refreshes are looked for in.
constexpr size_t kMetaScanBytes = 2048;
// Longest sleep before a meta refresh or timed reload is followed.
constexpr int kMaxJumpSleepSeconds = 3;

// True for a redirect into the search engine's verification host.
bool IsVerificationRedirect(const std::string& oldHost, const std::string& newHost);

// The kinds of follow-up hop a record can park for.
enum FollowUpHop { kRedirectHop, kJumpHop, kSwfHop };

// The address (network order, 0: none) to use for a follow-up host of the
// record, looked up under its ASCII name (wire_url.h) in the IP cache. False
// when the host is not there: the lookup of the `hop` to `target` is then
// queued for the resolver thread and the record is parked (m_lookup.parked)
// until the resolver hands the answer back. A name that cannot be made
// ASCII has no address (INFO line with the reason).
bool FollowUpAddress(RetData* pData, const std::string& host, FollowUpHop hop,
                     const std::string& target, int& ip);

// A follow-up target longer than kMaxHopUrlLength is not requested: INFO
// line naming its length, and the item ends on this hop as a failure
// (libcurl's "malformed URL" result, so errno -1). True when refused.
bool RefuseLongTarget(RetData* pData, const std::string& target);

// Forgets the response just received: body, header, status, result code,
// lengths and durations.
void ClearResponse(RetData* pData);

// The integer part of a number's text in whatever unit the page wrote it
// (seconds for a meta refresh, milliseconds for a timed reload); values
// beyond int saturate.
int LeadingInteger(const std::string& text);

// The first kMetaScanBytes of a page with conditional comments and
// noscript blocks removed.
std::string MetaScanText(const std::string& html);

// Whether a page names a title: false when it has no "<title>" or an
// empty "<title></title>" (any case).
bool HasTitle(const std::string& html);

// A script jump found in a page: its target, or for a timed self-reload
// (reload true) the delay in milliseconds as written in the page, and the
// position of the pattern that found it in the order they are tried.
struct ScriptJump {
  int pattern = -1;
  bool reload = false;
  std::string target;
  int delayMillis = 0;
};

// Tries the script-jump patterns in order; false when none matches.
bool FindScriptJump(const std::string& html, ScriptJump& jump);
// Where the last closing script tag of a page ends ("<", blanks, "/",
// blanks, "script", ">", in any case, as the script-jump patterns spell
// it); 0 when there is none.
size_t EndOfLastScriptClose(std::string_view html);

// A document page of the document-sharing site: http, its host,
// /view/<letters or digits>.html and nothing after.
bool IsDocPageUrl(const std::string& url);

#endif  // CRAWLER_FOLLOWUP_H_
