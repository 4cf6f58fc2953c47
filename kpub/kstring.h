// String helpers of the shared utility library. Pure functions.
#ifndef KPUB_KSTRING_H_
#define KPUB_KSTRING_H_

#include <stddef.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace KPub {

// Removes leading and trailing " \t\n\r" in place; returns s.
std::string& trim(std::string& s);

// Splits `chars` at every `separator`; a text without the separator yields no
// fields. With nLimit > 0 at most nLimit fields (at least two), the last one
// holding the rest. Returns the number of fields.
int split(const std::string& chars, const std::string& separator,
          std::vector<std::string>& savelist, int nLimit = 0);

// Whether `needle` occurs in the `len` bytes at `text`, ASCII letters
// compared without case. A zero byte in the text is data, not its end.
bool ContainsNoCase(const char* text, size_t len, const char* needle);
inline bool ContainsNoCase(const std::string& text, const char* needle) {
  return ContainsNoCase(text.data(), text.size(), needle);
}

// `s` with the ASCII letters a to z in upper case, other bytes unchanged.
std::string Upper(std::string s);

// "%d-%02d-%02d %02d:%02d:%02d" of `t` in local time.
std::string LocalTimeText(time_t t);

// printf into a string of at most 1023 bytes (longer text is cut), for
// one-line messages.
std::string FormatLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when `text` is a whole decimal number (an optional sign and digits,
// nothing else, not even blanks) within [lo, hi]; `value` then holds it.
bool ParseWholeNumber(const char* text, long lo, long hi, long& value);

}  // namespace KPub

// Copies at most size-1 bytes and always terminates when size > 0; returns
// strlen(src), so a result >= size means the copy was cut. The C library
// has its own from glibc 2.38 on (Debian 13), with this same contract.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 38))
#define KPUB_LIBC_HAS_STRLCPY 1
#else
size_t strlcpy(char* dst, const char* src, size_t size);
#endif

#endif  // KPUB_KSTRING_H_
