// What every request of a handle carries: the options set once per handle,
// the per-request set-up, and the transfer facts read back afterwards.
#include "RequestSetup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>

#include "CurlOptions.h"
#include "DownLoadThread.h"
#include "EasyCallbacks.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "url_util.h"
#include "wire_url.h"

namespace {

constexpr long kHttpPort = 80;
constexpr long kHttpsPort = 443;
constexpr char kSocksProxyType = 1;

bool AppendLine(curl_slist*& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown == nullptr) return false;
  list = grown;
  return true;
}

// The URL the record names as requested: user, password and fragment
// dropped, the rest as written.
std::string RequestUrl(const tagURL_PARSE& url) {
  std::string out = url.m_scheme + "://" + url.m_hostname;
  if (!url.m_port.empty()) out += ":" + url.m_port;
  out += url.m_path;
  if (!url.m_query.empty()) out += "?" + url.m_query;
  return out;
}

long DefaultPort(const tagURL_PARSE& url) {
  return strncasecmp(url.m_scheme.c_str(), "https", 5) == 0 ? kHttpsPort : kHttpPort;
}

long RequestPort(const tagURL_PARSE& url) {
  return url.m_port.empty() ? DefaultPort(url) : atol(url.m_port.c_str());
}

// The URL handed to libcurl: the ASCII host, and the path and query as a
// browser sends them, read from the whole text (parse_url stops at a "$").
// The user part is kept only for a URL requested as given.
std::string WireUrl(const char* url, const tagURL_PARSE& parts, const std::string& host,
                    bool asGiven) {
  std::string out = parts.m_scheme + "://";
  if (asGiven && !parts.m_username.empty()) {
    out += parts.m_username + ":" + parts.m_password + "@";
  }
  out += host;
  if (!parts.m_port.empty()) out += ":" + parts.m_port;
  return out + WireTarget(UrlTail(url));
}

// Servers build redirects from Host, so a port other than the scheme's
// default goes with it.
std::string HostLine(const tagURL_PARSE& url, const std::string& host, long port) {
  std::string line = "Host: " + host;
  if (port != DefaultPort(url)) line += ":" + std::to_string(port);
  return line;
}

// The pin alone updates libcurl's name cache, but a kept-alive connection
// to the host and port is matched by name and would still be reused after a
// new address was pinned. A connect-to entry makes the address part of the
// match. Through an HTTP proxy it would turn the tunnel target into the
// address, so it is left out there, as for unpinned requests.
bool SetConnectTo(RetData* pData, const std::string& entry) {
  curl_slist_free_all(pData->m_connectlist);
  pData->m_connectlist = nullptr;
  const tagURL_ITEM* item = pData->m_pstUrlItem;
  bool httpProxy = !item->m_strProxy.empty() && item->m_chProxyType != kSocksProxyType;
  if (item->m_bIpNoReplace || httpProxy) return true;
  return AppendLine(pData->m_connectlist, entry);
}

}  // namespace

bool RequestSetup::SetEasyOpt(CURL* pCurl, RetData* pData) const {
  OptionSetter set(pCurl);
  set(CURLOPT_NOPROGRESS, 1L)(CURLOPT_VERBOSE, 0L)(CURLOPT_NOSIGNAL, 1L)(CURLOPT_MAXCONNECTS, 1L);
  set(CURLOPT_TIMEOUT, static_cast<long>(m_settings.transferTimeout),
      "[download] download_timeout");
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connectTimeout),
      "[download] connect_timeout");
  set(CURLOPT_WRITEFUNCTION, curl_write)(CURLOPT_SOCKOPTFUNCTION, sockopt_callback);
  set(CURLOPT_SOCKOPTDATA, &g_iReuseaddr);
  ApplyTransportSettings(set, m_settings.transport);
  set(CURLOPT_WRITEDATA, pData)(CURLOPT_HEADERFUNCTION, curl_write_header);
  set(CURLOPT_HEADERDATA, pData)(CURLOPT_COOKIEFILE, "");
  return set.Report();
}

bool RequestSetup::Prepare(CURL* pCurl, RetData* data, const char* pszDurl, int iIP,
                           bool set_proxy_cookie, const char* pszSurl) const {
  if (pCurl == nullptr || pszDurl == nullptr) return false;
  if (data == nullptr || data->m_pstUrlItem == nullptr) return false;
  if (data->m_pstUrlItem->m_bIpNoReplace) iIP = -1;
  struct in_addr addr;
  addr.s_addr = static_cast<in_addr_t>(iIP);
  char dotted[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &addr, dotted, sizeof dotted) == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "inet_ntop fail. ip=[%d]", iIP);
    return false;
  }
  data->m_strHtml.clear();
  data->ClearHeader();
  data->m_iCurLen = 0;
  data->m_iCurHeaderLen = 0;
  if (!SetLocalAddress(pCurl, data) || !SetRequestTarget(pCurl, data, pszDurl, dotted)) {
    return false;
  }
  return !set_proxy_cookie || SetProxyCookie(pCurl, data, pszSurl);
}

// The address chosen for an item's first request is kept for all its hops.
bool RequestSetup::SetLocalAddress(CURL* pCurl, RetData* pData) const {
  const std::vector<std::string>& local = m_settings.localAddresses;
  if (pData->m_strInterfaceIP.empty() && !local.empty()) {
    unsigned int turn = static_cast<unsigned int>(__sync_fetch_and_add(&g_iIpId, 1));
    pData->m_strInterfaceIP = local[turn % static_cast<unsigned int>(local.size())];
  } else if (pData->m_strInterfaceIP.empty()) {
    return true;
  }
  // An empty entry of the list leaves the item unbound. libcurl 8 refuses
  // an empty interface name, so unbinding is asked for as null, which
  // every version takes.
  const char* interface =
      pData->m_strInterfaceIP.empty() ? nullptr : pData->m_strInterfaceIP.c_str();
  OptionSetter set(pCurl);
  set(CURLOPT_INTERFACE, interface, "[download] download_interface or auto_interface");
  return set.Report();
}

bool RequestSetup::SetRequestTarget(CURL* pCurl, RetData* pData, const char* pszDurl,
                                    const std::string& strIP) const {
  tagURL_ITEM* item = pData->m_pstUrlItem;
  tagURL_PARSE url;
  parse_url(pszDurl, url);
  if (strncasecmp(url.m_scheme.c_str(), "http", 4) != 0) {
    KLOG(kDownloadLogger, KPub::INFO, "error url-format! url=[%s]", pszDurl);
    return false;
  }
  std::string host;
  if (!AsciiHostName(url.m_hostname, host)) return false;
  long port = RequestPort(url);
  std::string portText = std::to_string(port);
  OptionSetter set(pCurl);
  set(CURLOPT_PORT, port, "item url");
  strlcpy(pData->m_pszNewUrl, item->m_bIpNoReplace ? pszDurl : RequestUrl(url).c_str(),
          kUrlBufferSize);
  const std::string wire = WireUrl(pszDurl, url, host, item->m_bIpNoReplace);
  pData->m_strIP = strIP;
  set(CURLOPT_REFERER, item->m_strReferer.empty() ? pszDurl : item->m_strReferer.c_str(),
      "item referer");
  if (!item->m_strPostFields.empty()) {
    set(CURLOPT_POST, 1L)(CURLOPT_POSTFIELDS, item->m_strPostFields.c_str(), "item postdata");
  } else {
    set(CURLOPT_POST, 0L);
  }
  set(CURLOPT_URL, wire.c_str(), "item url");
  curl_slist_free_all(pData->m_slist);
  pData->m_slist = nullptr;
  const std::string lines[] = {"Accept: */*", "Accept-Language: zh-CN", "Connection: Keep-Alive",
                               HostLine(url, host, port)};
  for (const std::string& line : lines) {
    if (!AppendLine(pData->m_slist, line)) set.Fail("request header");
  }
  if (!item->m_bIpNoReplace && !AppendLine(pData->m_clist, host + ":" + portText + ":" + strIP)) {
    set.Fail("item url");
  }
  // Set for every request, unpinned ones too: Init frees the list the
  // handle was given for the previous item.
  set(CURLOPT_RESOLVE, pData->m_clist, "item url");
  if (!SetConnectTo(pData, host + ":" + portText + ":" + strIP + ":")) set.Fail("item url");
  set(CURLOPT_CONNECT_TO, pData->m_connectlist, "item url");
  const char* agent =
      item->m_strUserAgent.empty() ? m_settings.agent.c_str() : item->m_strUserAgent.c_str();
  if (!AppendLine(pData->m_slist, agent)) set.Fail("item user_agent or [download] user_agent");
  set(CURLOPT_HTTPHEADER, pData->m_slist, "item user_agent or [download] user_agent");
  set(CURLOPT_ACCEPT_ENCODING, hostencode.match(url.m_hostname) ? "identity" : "");
  set(CURLOPT_NOBODY, IsNoBodyType(item->m_strDataType) ? 1L : 0L);
  return set.Report();
}

bool RequestSetup::SetProxyCookie(CURL* pCurl, RetData* pData, const char* pszSurl) {
  tagURL_ITEM* item = pData->m_pstUrlItem;
  OptionSetter set(pCurl);
  // An empty text would go out as an empty Cookie header; no value sends none.
  set(CURLOPT_COOKIE, item->m_strCookie.empty() ? nullptr : item->m_strCookie.c_str(),
      "item cookie");
  if (item->m_strProxy.empty()) {
    set(CURLOPT_PROXY, "")(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    return set.Report();
  }
  set(CURLOPT_PROXY, item->m_strProxy.c_str(), "item proxy_addr");
  if (item->m_chProxyType == kSocksProxyType) {
    set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5));
    return set.Report();
  }
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (pszSurl == nullptr) {
    set.Fail("item url");
    return set.Report();
  }
  tagURL_PARSE url;
  parse_url(pszSurl, url);
  std::string host;
  if (!AsciiHostName(url.m_hostname, host)) return false;
  set(CURLOPT_URL, WireUrl(pszSurl, url, host, item->m_bIpNoReplace).c_str(), "item url");
  return set.Report();
}

void RequestSetup::ReadBack(CURL* pCurl, RetData* pData) {
  CURLcode rc = curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &pData->m_lHttpRetCode);
  if (rc != CURLE_OK) {
    KLOG(kDownloadLogger, KPub::ERROR, "error message:[%s]", curl_easy_strerror(rc));
    pData->m_lHttpRetCode = 0;
  }
  char* effective = nullptr;
  rc = curl_easy_getinfo(pCurl, CURLINFO_EFFECTIVE_URL, &effective);
  if (rc != CURLE_OK || effective == nullptr) {
    if (rc != CURLE_OK)
      KLOG(kDownloadLogger, KPub::ERROR, "error message:[%s]", curl_easy_strerror(rc));
    effective = const_cast<char*>("");
  }
  strlcpy(pData->m_pszEffectiveUrl, effective, kUrlBufferSize);
  const struct {
    CURLINFO info;
    double* field;
  } times[] = {{CURLINFO_CONNECT_TIME, &pData->m_dConnectTime},
               {CURLINFO_TOTAL_TIME, &pData->m_dDownLoadTime}};
  for (const auto& t : times) {
    rc = curl_easy_getinfo(pCurl, t.info, t.field);
    if (rc == CURLE_OK) continue;
    KLOG(kDownloadLogger, KPub::ERROR, "error message:[%s]", curl_easy_strerror(rc));
    *t.field = 0;
  }
}
