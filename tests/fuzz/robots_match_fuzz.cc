// One robots pattern against one URL: the first line is the URL, the rest
// the pattern. The verdict is the same every time; a URL without a path
// matches nothing; a plain pattern opening with "/" is a prefix of the path,
// with or without a closing "*".
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "vali/hivali/RobotsMatch.h"

namespace {

// The path as the matcher sees it: from the URL's third "/".
const char* PathOf(const char* url) {
  int slashes = 0;
  for (const char* p = url; *p != '\0'; ++p) {
    if (*p == '/' && ++slashes == 3) return p;
  }
  return nullptr;
}

bool Plain(const std::string& pattern) {
  return !pattern.empty() && pattern[0] == '/' &&
         pattern.find_first_of(std::string("*?&$\0", 5)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string url = input.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? "" : input.substr(cut + 1);

  const bool match = Vali::RobotsMatch(url.c_str(), pattern);
  FUZZ_CHECK(match == Vali::RobotsMatch(url.c_str(), pattern));
  const char* path = PathOf(url.c_str());
  if (path == nullptr) {
    FUZZ_CHECK(!match);
    return 0;
  }
  if (pattern.empty()) FUZZ_CHECK(match);
  if (Plain(pattern)) {
    FUZZ_CHECK(match == (strncmp(path, pattern.c_str(), pattern.size()) == 0));
    FUZZ_CHECK(match == Vali::RobotsMatch(url.c_str(), pattern + "*"));
  }
  return 0;
}
