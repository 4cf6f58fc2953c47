// Every pattern of the crawler, applied the way the crawler applies it,
// gives on the corpus exactly what it gave before the move to PCRE2
// (recorded in pattern_corpus/expected.gz).
#include "pattern_corpus.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "kpub/kregex.h"

namespace {

using pattern_corpus::Mode;
using pattern_corpus::Result;
using pattern_corpus::Use;

const std::string kDir = CRAWLER_SOURCE_DIR "/tests/download/pattern_corpus/";

// One compiled pattern per use, as the crawler compiles each once.
const KPub::Regex& Compiled(const Use& use) {
  static std::map<std::string, std::unique_ptr<KPub::Regex>> cache;
  std::unique_ptr<KPub::Regex>& re = cache[use.name];
  if (!re) re.reset(new KPub::Regex(use.pattern, use.options));
  return *re;
}

// The one difference from before, on purpose: a zero byte used to be
// quoted as backslash-'0', which swallows the digits after it into an octal
// escape ("\0" then "1" reads as byte 1), so the quoted text no longer
// matched itself. It is "\x00" now. Recorded results are compared after
// writing the zero bytes' escapes the old way; every other escape is a
// backslash and the byte itself, so the escapes can be told apart.
std::string OldZeroEscapes(const std::string& quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && quoted.compare(i, 4, "\\x00") == 0) {
      out += "\\0";
      i += 3;
    } else if (quoted[i] == '\\') {
      out += quoted.substr(i++, 2);
    } else {
      out += quoted[i];
    }
  }
  return out;
}

Result Apply(const Use& use, const std::string& input) {
  Result r;
  if (use.mode == Mode::kQuoteMeta) {
    if (input.size() > 256) return r;
    r.matched = true;
    r.parts.push_back(OldZeroEscapes(KPub::RegexQuoteMeta(input)));
    return r;
  }
  const KPub::Regex& re = Compiled(use);
  if (use.mode == Mode::kReplaceFirst || use.mode == Mode::kReplaceAll) {
    std::string text = input;
    const int n =
        use.mode == Mode::kReplaceFirst ? re.ReplaceFirst("", &text) : re.ReplaceAll("", &text);
    if (n == 0) return r;
    r.matched = true;
    r.parts = {std::to_string(n), text};
    return r;
  }
  std::vector<std::string> caps(static_cast<size_t>(re.CaptureCount()));
  std::vector<std::string*> at;
  for (std::string& c : caps) at.push_back(&c);
  const bool matched = use.mode == Mode::kSearch   ? re.Search(input, at.data(), at.size())
                       : use.mode == Mode::kPrefix ? re.MatchPrefix(input, at.data(), at.size())
                                                   : re.MatchWhole(input, at.data(), at.size());
  if (!matched) return r;
  r.matched = true;
  r.parts = caps;
  return r;
}

TEST(PatternCorpus, EveryPatternGivesTheRecordedResults) {
  for (const Use& use : pattern_corpus::Uses()) {
    if (use.mode != Mode::kQuoteMeta) {
      EXPECT_EQ(Compiled(use).error(), "") << use.name;
    }
  }
  const std::vector<std::string> inputs = pattern_corpus::Inputs(kDir + "fixed.gz");
  const std::vector<std::string> want = pattern_corpus::ReadLines(kDir + "expected.gz");
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(want[0], pattern_corpus::Fingerprint(inputs)) << "the corpus itself changed";
  const std::vector<std::string> got = pattern_corpus::Lines(inputs, Apply);
  const std::set<std::string> wantSet(want.begin(), want.end());
  const std::set<std::string> gotSet(got.begin(), got.end());
  int shown = 0;
  for (const std::string& line : want) {
    if (!gotSet.count(line) && shown++ < 20) ADD_FAILURE() << "recorded, not given: " << line;
  }
  for (const std::string& line : got) {
    if (!wantSet.count(line) && shown++ < 40) ADD_FAILURE() << "given, not recorded: " << line;
  }
  EXPECT_EQ(got.size(), want.size());
}

}  // namespace
