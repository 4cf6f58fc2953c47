/*
 * Small string, number and time helpers working on ASCII bytes and the C library. They keep no
 * state except the per-thread cache in LocalTimeText.
 */
#include "kpub/kstring.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace KPub {

std::string& trim(std::string& s) {
  static const char kBlanks[] = " \t\n\r";
  // An empty or all-blank string becomes empty. Otherwise trailing blanks go first, so the search
  // for the first non-blank never returns npos.
  size_t last = s.find_last_not_of(kBlanks);
  if (last == std::string::npos) {
    s.clear();
    return s;
  }
  s.erase(last + 1);
  s.erase(0, s.find_first_not_of(kBlanks));
  return s;
}

bool ContainsNoCase(const char* text, size_t len, const char* needle) {
  // Folded inline: the C library's tolower is a call and a locale look-up
  // per byte, and this runs on every header line of every transfer.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // An empty needle matches at the start, so it is found in any non-empty text but never in an
  // empty one.
  auto same = [fold](char a, char b) { return fold(a) == fold(b); };
  return std::search(text, text + len, needle, needle + strlen(needle), same) != text + len;
}

std::string Upper(std::string s) {
  // Only ASCII a-z change; bytes above 0x7f pass through as they are.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

int split(const std::string& chars, const std::string& separator,
          std::vector<std::string>& savelist, int nLimit) {
  savelist.clear();
  if (chars.empty() || separator.empty()) return 0;
  size_t pos = chars.find(separator);
  // With no separator in the text the result is 0 and an empty list, not one element.
  if (pos == std::string::npos) return 0;
  size_t start = 0;
  while (pos != std::string::npos) {
    savelist.push_back(chars.substr(start, pos - start));
    start = pos + separator.size();
    // With nLimit 3, "a,b,c,d" gives "a", "b" and "c,d": the break leaves the tail unsplit for the
    // final push.
    if (nLimit != 0 && static_cast<int>(savelist.size()) >= nLimit - 1) break;
    pos = chars.find(separator, start);
  }
  savelist.push_back(chars.substr(start));
  return static_cast<int>(savelist.size());
}

namespace {

std::string FormatLocalTime(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string LocalTimeText(time_t t) {
  // Every record of a second asks for the same text: each thread keeps its last.
  thread_local time_t lastTime = static_cast<time_t>(-1);
  thread_local std::string lastText;
  // -1 is the unset mark, so that time is formatted anew on each call.
  if (t == lastTime && t != static_cast<time_t>(-1)) return lastText;
  lastText = FormatLocalTime(t);
  lastTime = t;
  return lastText;
}

std::string FormatLine(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Output longer than 1023 bytes is cut.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

bool ParseWholeNumber(const char* text, long lo, long hi, long& value) {
  if (text == nullptr) return false;
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  // A digit must follow the optional sign. This rejects leading blanks, which strtol would skip,
  // and an empty text.
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Trailing bytes, overflow or a value outside [lo, hi] fail and leave value unchanged.
  if (errno == ERANGE || *end != '\0' || v < lo || v > hi) return false;
  value = v;
  return true;
}

}  // namespace KPub

#ifndef KPUB_LIBC_HAS_STRLCPY
size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t len = strlen(src);
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
  }
  // Returns the length of src, so a result of size or more tells the caller the copy was cut; size
  // 0 writes nothing.
  return len;
}
#endif
