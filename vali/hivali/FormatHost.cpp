/*
 * Splits a URL at its first "://" into scheme and host, and joins them back into the site key that
 * the rules cache uses.
 */
#include "vali/hivali/FormatHost.h"

namespace Vali {

namespace {

const char kSchemeEnd[] = "://";
constexpr size_t kSchemeEndLen = sizeof(kSchemeEnd) - 1;

}  // namespace

bool FormatHost(std::string url, std::string& host, std::string& proto) {
  size_t scheme = url.find(kSchemeEnd);
  if (scheme == std::string::npos) return false;
  proto = url.substr(0, scheme);
  size_t start = scheme + kSchemeEndLen;
  size_t slash = url.find('/', start);
  host = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  return true;
}

bool SiteOf(const std::string& url, std::string& site) {
  std::string host;
  std::string proto;
  if (!FormatHost(url, host, proto)) return false;
  site = proto + kSchemeEnd + host;
  return true;
}

}  // namespace Vali
