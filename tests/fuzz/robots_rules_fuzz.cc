// The rules text the validation service sends for a site, and one URL asked
// against it: the first line is the text, the rest the URL. The parse keeps
// only non-empty patterns free of separators, Disallow before Allow, never
// an Allow of "/" or "*"; the verdict is the same every time it is asked.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vali/hivali/RobotsDict.h"

namespace {

void CheckRules(const std::string& text, const std::vector<ROBOTS>& rules) {
  size_t chars = 0;
  bool allowSeen = false;
  for (const ROBOTS& rule : rules) {
    FUZZ_CHECK(!rule.robots.empty());
    FUZZ_CHECK(rule.robots.find_first_of(std::string("|\t\0", 3)) == std::string::npos);
    FUZZ_CHECK(!(rule.permit && (rule.robots == "/" || rule.robots == "*")));
    FUZZ_CHECK(rule.permit || !allowSeen);
    allowSeen = allowSeen || rule.permit;
    FUZZ_CHECK(text.find(rule.robots) != std::string::npos);
    chars += rule.robots.size();
  }
  FUZZ_CHECK(chars <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string text = input.substr(0, cut);
  const std::string url = cut == std::string::npos ? "" : input.substr(cut + 1);

  const std::vector<ROBOTS> rules = Vali::ParseRobots(text.c_str());
  CheckRules(std::string(text.c_str()), rules);
  const std::vector<ROBOTS> twice = Vali::ParseRobots(text.c_str());
  FUZZ_CHECK(twice.size() == rules.size());

  Vali::RobotsCache cache;
  cache.InitRobots(text.c_str());
  std::string first;
  std::string second;
  const Vali::DictResult a = cache.Forbid(url.c_str(), first);
  FUZZ_CHECK(a != Vali::Nul);
  FUZZ_CHECK(a == cache.Forbid(url.c_str(), second) && first == second);
  FUZZ_CHECK(a == Vali::True ? !first.empty() : first.empty());
  return 0;
}
