// The facade's own pattern conversions, rewritten into the dependency's
// before a pattern layout is built from them.
#include <string>

#include "kpub/klog_internal.h"

namespace KPub {

namespace {

const char kPlainDate[] = "{%Y-%m-%d %H:%M:%S}";

bool IsModifier(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Length of the option in braces that starts at `at`, 0 when none does. The
// dependency reads an option up to the first '}' (to the end of the pattern
// when none closes it) and leaves its text to the conversion, such as a
// date format whose own "%d" is the day of the month.
size_t OptionLength(const std::string& in, size_t at) {
  if (at >= in.size() || in[at] != '{') return 0;
  size_t close = in.find('}', at);
  return close == std::string::npos ? in.size() - at : close - at + 1;
}

// Copies the conversion whose '%' is at `at` into `out`, rewritten; returns
// the position after it.
size_t RewriteConversion(const std::string& in, size_t at, std::string& out) {
  size_t j = at + 1;
  if (in[j] == '%') {
    out += "%%";
    return j + 1;
  }
  while (j < in.size() && IsModifier(in[j])) ++j;
  out.append(in, at, j - at);
  if (j >= in.size()) return j;
  char c = in[j++];
  out += c == 'P' ? 'i' : c;
  size_t option = OptionLength(in, j);
  if (option == 0 && (c == 'D' || c == 'd')) out += kPlainDate;
  out.append(in, j, option);
  return j + option;
}

}  // namespace

std::string RewritePattern(const std::string& pattern) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t percent = pattern.find('%', i);
    // A '%' that ends the pattern is plain text to the dependency.
    if (percent == std::string::npos || percent + 1 >= pattern.size()) {
      out.append(pattern, i, std::string::npos);
      break;
    }
    out.append(pattern, i, percent - i);
    i = RewriteConversion(pattern, percent, out);
  }
  return out;
}

}  // namespace KPub
