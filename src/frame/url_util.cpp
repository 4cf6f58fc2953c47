/*
 * Splits URLs into their parts with one regular expression, turns links found on a page into
 * absolute URLs against the page's own URL, and collapses "/./" and "/../" in the result.
 * make_abs_url relies on parse_url for the base and on reurl for the final clean-up. The remaining
 * functions are small checks for home pages, dotted IPv4 text and private address ranges, plus a
 * wall-clock timestamp.
 */
#include "url_util.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <strings.h>
#include <sys/time.h>

#include <set>

// Capture groups in order: scheme, user name, password, host, port, path, query, fragment. Each
// optional group captures empty when absent.
KPub::Regex g_parseurl(
    R"re((^.*?)://(?:([^/]*?):([^/]*?)@|)([^:/\?@$]*)(?::([^/$]*)|)(?:(/[^?$]*)|)(?:\?([^#$]*)|)(?:#([^$]*)|))re");
KPub::Regex g_replace(R"re(^\w+:)re");
KPub::Regex g_replace1(R"re(\r)re");
KPub::Regex g_replace2(R"re(\n)re");

void parse_url(const char* pszUrl, tagURL_PARSE& stUrl) {
  // Resetting first means a null URL leaves every part empty, and no part survives from an earlier
  // use of the same struct.
  stUrl = tagURL_PARSE();
  if (pszUrl == nullptr) return;
  g_parseurl.Search(pszUrl, {&stUrl.m_scheme, &stUrl.m_username, &stUrl.m_password,
                             &stUrl.m_hostname, &stUrl.m_port, &stUrl.m_path, &stUrl.m_query,
                             &stUrl.m_fragment});
}

std::string HostOf(const std::string& url) {
  tagURL_PARSE parts;
  parse_url(url.c_str(), parts);
  return parts.m_hostname;
}

namespace {

std::string Authority(const tagURL_PARSE& base) {
  std::string auth;
  if (!base.m_username.empty()) auth = base.m_username + ":" + base.m_password + "@";
  auth += base.m_hostname;
  if (!base.m_port.empty() && base.m_port != "80") auth += ":" + base.m_port;
  return auth;
}

bool IsAbsoluteHttp(const std::string& url) {
  return url.find("://") != std::string::npos && strncasecmp(url.c_str(), "http", 4) == 0;
}

}  // namespace

void make_abs_url(const char* pszBaseUrl, std::string& strUrl) {
  // Carriage returns and line feeds are removed before any test, so a link split across lines
  // still resolves.
  g_replace1.ReplaceAll("", &strUrl);
  g_replace2.ReplaceAll("", &strUrl);
  if (strUrl.empty() || IsAbsoluteHttp(strUrl)) return;
  g_replace.ReplaceFirst("", &strUrl);

  tagURL_PARSE base;
  parse_url(pszBaseUrl, base);
  std::string result;
  if (strUrl.compare(0, 2, "//") == 0) {
    result = base.m_scheme + ":" + strUrl;
  } else if (strUrl.compare(0, 1, "/") == 0) {
    result = base.m_scheme + "://" + Authority(base) + strUrl;
  } else {
    std::string dir = base.m_path.empty() ? "/" : base.m_path;
    dir.erase(dir.rfind('/') + 1);
    result = base.m_scheme + "://" + Authority(base) + dir + strUrl;
  }
  strUrl = result;
  reurl(strUrl);
}

void reurl(std::string& strUrl) {
  // Only URLs containing "/./" or "/../" are rewritten. The scheme and authority, up to the first
  // slash after "://", are copied unchanged.
  if (strUrl.find("/../") == std::string::npos && strUrl.find("/./") == std::string::npos) return;
  size_t scheme = strUrl.find("://");
  if (scheme == std::string::npos) return;
  size_t path = strUrl.find('/', scheme + 3);
  if (path == std::string::npos) return;

  std::string out = strUrl.substr(0, path);
  size_t i = path;
  while (i < strUrl.size()) {
    if (strUrl.compare(i, 4, "/../") == 0) {
      i += 3;
      size_t slash = out.rfind('/');
      if (slash != std::string::npos && slash >= path) out.erase(slash);
    } else if (strUrl.compare(i, 3, "/./") == 0) {
      i += 2;
    } else {
      out += strUrl[i++];
    }
  }
  strUrl = out;
}

bool IsHomePage(std::string strQuery, std::string strPath) {
  static const std::set<std::string> kHomePaths = {
      "",            "/",            "/default.aspx", "/default.htm",  "/default.html",
      "/index.asp",  "/Index.asp",   "/index.aspx",   "/Index.aspx",   "/index.htm",
      "/Index.htm",  "/index.html",  "/Index.html",   "/index.jsp",    "/Index.jsp",
      "/index.php",  "/Index.php",   "/index.shtm",   "/Index.shtm",   "/index.shtml",
      "/Index.shtml"};
  // Any query makes the URL not a home page. Only the listed lower-case and capitalised index
  // names match.
  return strQuery.empty() && kHomePaths.count(strPath) != 0;
}

bool StrIsIP(const char* pszDomain) {
  for (const char* p = pszDomain; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

int ip2int(const char* pszIP) {
  struct in_addr addr;
  // Returns -1 when inet_aton rejects the text. Otherwise it returns the address in network byte
  // order.
  if (inet_aton(pszIP, &addr) == 0) return -1;
  return static_cast<int>(addr.s_addr);
}

bool IsIntranetIP(const char* str) {
  if (str == nullptr) return false;
  int a, b, c, d;
  if (sscanf(str, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
  for (int n : {a, b, c, d}) {
    if (n < 0 || n > 255) return false;
  }
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool IsHttpUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 ||
         strncasecmp(url.c_str(), "https://", 8) == 0;
}

std::string RemoveReturn(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

unsigned long TimeInMicroseconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Wall-clock time, so the value can jump if the system clock is set.
  return static_cast<unsigned long>(tv.tv_sec) * 1000000UL + static_cast<unsigned long>(tv.tv_usec);
}
