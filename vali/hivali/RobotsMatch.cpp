#include "vali/hivali/RobotsMatch.h"

#include <string.h>

namespace Vali {

namespace {

constexpr int kPathSlash = 3;

// Scan state of one pattern against one path.
struct Scan {
  std::string path;
  std::string token;
  size_t begin = 0;
  bool dynamic = false;  // a "?" has been met
  bool star = false;     // a token has ended at "*"
  bool anchored = false; // "$": the match must end at the end of the path
  char prev = '\0';
};

const char* PathOf(const char* purl) {
  int slashes = 0;
  for (const char* p = purl; *p != '\0'; ++p) {
    if (*p == '/' && ++slashes == kPathSlash) return p;
  }
  return nullptr;
}

bool IsDelimiter(char c) { return c == '*' || c == '?' || c == '&' || c == '\0'; }

// A parameter name must open a parameter of the path; a "name=value" token
// must close one.
bool QueryFits(const Scan& s, size_t where) {
  const std::string& t = s.token;
  if (t.find('=') == std::string::npos) {
    if (s.prev != '?' && s.prev != '&') return true;
    return where > 0 && (s.path[where - 1] == '?' || s.path[where - 1] == '&');
  }
  size_t after = where + t.size();
  return after == s.path.size() || s.path[after] == '&';
}

// The token ended by delimiter d; false when the pattern cannot match.
bool EndToken(Scan& s, char d) {
  if (s.token.empty()) return true;
  size_t where = s.path.find(s.token, s.begin);
  if (where == std::string::npos) return false;
  const std::string& t = s.token;
  if (s.dynamic && d != '?' && d != '*' && t.back() != '=' && !QueryFits(s, where)) return false;
  if (!(s.dynamic && d == '&')) {
    if (t[0] == '/' && !s.star && where != 0) return false;
    if (s.anchored && where + t.size() != s.path.size()) return false;
    s.begin = d == '*' ? where + t.size() : s.begin + t.size();
  }
  if (d == '*') s.star = true;
  s.token.clear();
  s.prev = d;
  return true;
}

}  // namespace

bool RobotsMatch(const char* purl, const std::string& robots) {
  const char* path = purl != nullptr ? PathOf(purl) : nullptr;
  if (path == nullptr) return false;
  Scan s;
  s.path = path;
  for (size_t i = 0; i <= robots.size(); ++i) {
    char c = i < robots.size() ? robots[i] : '\0';
    if (s.anchored && c != '\0') return false;
    if (c == '$') {
      s.anchored = true;
      continue;
    }
    if (!IsDelimiter(c)) {
      s.token += c;
      continue;
    }
    if (c == '?') {
      s.token += '?';
      s.dynamic = true;
    } else if (c == '&' && !s.dynamic) {
      s.token += '&';
      continue;
    }
    if (!EndToken(s, c)) return false;
  }
  return true;
}

}  // namespace Vali
