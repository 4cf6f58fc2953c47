/*
 * Builds what is sent for a URL: the host name in ASCII form for lookup, and the request target
 * made from the URL's tail. The target is built in stages: tabs, line breaks and trailing blanks
 * are dropped, then the fragment, backslashes become slashes, dot segments (including
 * percent-encoded dots) are resolved, and unsafe bytes are percent-encoded. Path and query use
 * different escape sets.
 */
#include "wire_url.h"

#include <idn2.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "kpub/klog.h"
#include "logger_names.h"
#include "url_util.h"

namespace {

enum class Part { kPath, kQuery };

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool NeedsEscape(unsigned char c, Part part) {
  // Controls, space, non-ASCII bytes, quote, '#', '<' and '>' are escaped everywhere. The query
  // also escapes the apostrophe, while the path escapes '?', '`', '{' and '}'.
  if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (part == Part::kQuery) return c == '\'';
  return c == '?' || c == '`' || c == '{' || c == '}';
}

void AppendEncoded(const std::string& text, Part part, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (!NeedsEscape(c, part)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    // For example a space gives "%20" and the byte 0xC3 gives "%C3".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

bool IsSingleDot(const std::string& s) { return s == "." || strcasecmp(s.c_str(), "%2e") == 0; }

bool IsDoubleDot(const std::string& s) {
  if (s == "..") return true;
  // The comparison ignores case, so ".%2E" and "%2E%2E" also count as "..".
  const char* forms[] = {".%2e", "%2e.", "%2e%2e"};
  for (const char* form : forms) {
    if (strcasecmp(s.c_str(), form) == 0) return true;
  }
  return false;
}

// Segments after the leading "/", dot segments resolved; a dot segment at
// the end leaves a trailing "/".
std::vector<std::string> PathSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t from = path.empty() ? 0 : 1;
  for (;;) {
    size_t slash = path.find('/', from);
    std::string segment = path.substr(from, slash == std::string::npos ? slash : slash - from);
    const bool last = slash == std::string::npos;
    if (IsDoubleDot(segment)) {
      // A ".." at the root has nothing to remove and is dropped.
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (IsSingleDot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) return out;
    from = slash + 1;
  }
}

// WHATWG drops tabs and line breaks anywhere and blanks or controls at the end.
std::string Cleaned(const std::string& tail) {
  std::string out;
  out.reserve(tail.size());
  for (char c : tail) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= 0x20) out.pop_back();
  return out;
}

}  // namespace

bool AsciiHostName(const std::string& host, std::string& ascii) {
  if (IsAscii(host)) {
    ascii = host;
    return true;
  }
  char* out = nullptr;
  // Non-ASCII hosts are converted with NFC normalisation and non-transitional processing.
  // Pure-ASCII hosts pass through unchanged, case included.
  int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    KLOG(kDownloadLogger, KPub::INFO, "host name not convertible. host=[%s], reason=[%s]",
         host.c_str(), idn2_strerror(rc));
    // On failure `ascii` keeps its previous value.
    return false;
  }
  ascii = out;
  idn2_free(out);
  return true;
}

bool SetItemHosts(tagURL_ITEM& item) {
  item.m_strHost = HostOf(item.m_strUrl);
  if (AsciiHostName(item.m_strHost, item.m_strLookupHost)) return true;
  // An unconvertible host is looked up under its raw text, and the caller learns of it from the
  // false return.
  item.m_strLookupHost = item.m_strHost;
  return false;
}

std::string UrlTail(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t end = url.find_first_of("/\\?#", scheme + 3);
  return end == std::string::npos ? std::string() : url.substr(end);
}

std::string WireTarget(const std::string& tail) {
  std::string text = Cleaned(tail);
  // For example, the tail "/a b/../c?x y#f" becomes "/c?x%20y".
  text.erase(std::min(text.find('#'), text.size()));
  const size_t mark = text.find('?');
  std::string path = text.substr(0, mark);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string out;
  out.reserve(text.size() + 16);
  for (const std::string& segment : PathSegments(path)) {
    out += '/';
    AppendEncoded(segment, Part::kPath, out);
  }
  if (out.empty()) out = "/";
  if (mark != std::string::npos) {
    out += '?';
    AppendEncoded(text.substr(mark + 1), Part::kQuery, out);
  }
  return out;
}
