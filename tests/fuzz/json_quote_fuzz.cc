// JSON quoting of record values: whatever the bytes, the result is one JSON
// string literal (escapes well formed, no raw control character or quote),
// and text that is plain printable ASCII comes back unchanged between quotes.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "json_quote.h"

namespace {

bool IsHex(char c) { return strchr("0123456789abcdefABCDEF", c) != nullptr && c != '\0'; }

bool IsJsonString(const std::string& s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') continue;
    if (i + 2 >= s.size()) return false;
    const char e = s[++i];
    if (e == 'u') {
      if (i + 5 >= s.size()) return false;
      for (int k = 1; k <= 4; ++k) {
        if (!IsHex(s[i + k])) return false;
      }
      i += 4;
    } else if (strchr("\"\\/bfnrt", e) == nullptr) {
      return false;
    }
  }
  return true;
}

bool IsPlain(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = raw.substr(0, strnlen(raw.c_str(), raw.size()));
  const std::string quoted = valueToQuotedString(text.c_str());
  FUZZ_CHECK(IsJsonString(quoted));
  if (IsPlain(text)) FUZZ_CHECK(quoted == "\"" + text + "\"");
  for (const char* p = text.c_str(); p != nullptr && *p != '\0';) {
    int32_t cp = 0;
    const char* next = utf8_iterate(p, &cp);
    FUZZ_CHECK(next == nullptr || (next > p && next <= text.c_str() + text.size()));
    p = next;
  }
  return 0;
}
