// robots.txt texts and the rule substitution: the scans stay inside the
// given length, leave the text alone, and substitute fills exactly what fits.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "robots_parser.h"

namespace {

void CheckSubstitute(const std::string& input, const std::string& from, const std::string& to) {
  std::string want;
  if (from.empty()) {
    want = input;
  } else {
    for (size_t at = 0;;) {
      size_t hit = input.find(from, at);
      want.append(input, at, hit == std::string::npos ? std::string::npos : hit - at);
      if (hit == std::string::npos) break;
      want += to;
      at = hit + from.size();
    }
  }
  char out[64];
  const bool whole = substitute(input.c_str(), out, sizeof out, from.c_str(), to.c_str());
  const size_t got = strnlen(out, sizeof out);
  FUZZ_CHECK(got < sizeof out);
  FUZZ_CHECK(want.compare(0, got, out) == 0);
  FUZZ_CHECK(whole == (want.size() == got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* page = reinterpret_cast<const char*>(data);
  const std::string before(page, size);
  std::string disallow;
  std::string allow;
  parse_robots("TolvaSpider", page, size, disallow, allow);
  FUZZ_CHECK(before.compare(0, size, page, size) == 0);
  parse_robots("*", page, size, disallow, allow);

  // The text up to its first zero, cut at the first two line ends into the
  // input, the pattern and its replacement.
  const std::string text(page, strnlen(page, size));
  const size_t a = text.find('\n');
  const size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
  if (b == std::string::npos) return 0;
  CheckSubstitute(text.substr(b + 1), text.substr(0, a), text.substr(a + 1, b - a - 1));
  return 0;
}
