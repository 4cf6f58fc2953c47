// Records what every pattern returns on the corpus with the library the
// crawler used before (pcrecpp). Built only with -DCRAWLER_PCRE1_RECORDER=ON.
// usage: pattern_record_pcre1 FIXED.gz OUT.gz
#include <pcrecpp.h>
#include <stdio.h>

#include <map>
#include <memory>

#include "kpub/kregex.h"
#include "pattern_corpus.h"

using pattern_corpus::Mode;
using pattern_corpus::Result;
using pattern_corpus::Use;

namespace {

// Compiles each use once, keyed by its name, and turns the KPub option bits into pcrecpp options.
// Caseless, multiline and dot-all are the only bits read here, so any other bit in use.options has
// no effect on this side.
const pcrecpp::RE& Compiled(const Use& use) {
  static std::map<std::string, std::unique_ptr<pcrecpp::RE>> cache;
  std::unique_ptr<pcrecpp::RE>& re = cache[use.name];
  if (!re) {
    pcrecpp::RE_Options o;
    o.set_caseless(use.options & KPub::kRegexCaseless);
    o.set_multiline(use.options & KPub::kRegexMultiline);
    o.set_dotall(use.options & KPub::kRegexDotAll);
    re.reset(new pcrecpp::RE(use.pattern, o));
  }
  return *re;
}

// Produces results of the same form as the test's Apply so the two sets of lines compare one to
// one. Quoting keeps inputs of up to 256 bytes, replacements delete each match and report the
// count and the remaining text, and matches report one string per capturing group.
Result Apply(const Use& use, const std::string& input) {
  Result r;
  if (use.mode == Mode::kQuoteMeta) {
    if (input.size() > 256) return r;
    r.matched = true;
    r.parts.push_back(pcrecpp::RE::QuoteMeta(input));
    return r;
  }
  const pcrecpp::RE& re = Compiled(use);
  if (use.mode == Mode::kReplaceFirst || use.mode == Mode::kReplaceAll) {
    std::string text = input;
    // Replace only says whether it replaced, so a first-only replacement counts as 1 or 0.
    // GlobalReplace returns the count: a pattern "a" on "banana" gives parts {"3", "bnn"}.
    int n = use.mode == Mode::kReplaceFirst ? (re.Replace("", &text) ? 1 : 0)
                                            : re.GlobalReplace("", &text);
    if (n == 0) return r;
    r.matched = true;
    r.parts = {std::to_string(n), text};
    return r;
  }
  const int groups = re.NumberOfCapturingGroups();
  std::vector<std::string> caps(groups);
  std::vector<pcrecpp::Arg> args;
  for (std::string& c : caps) args.emplace_back(&c);
  std::vector<const pcrecpp::Arg*> argp;
  for (pcrecpp::Arg& a : args) argp.push_back(&a);
  // Search, prefix and whole modes map onto unanchored, start-anchored and both-anchored matching.
  const pcrecpp::RE::Anchor anchor = use.mode == Mode::kSearch   ? pcrecpp::RE::UNANCHORED
                                     : use.mode == Mode::kPrefix ? pcrecpp::RE::ANCHOR_START
                                                                 : pcrecpp::RE::ANCHOR_BOTH;
  int consumed = 0;
  if (!re.DoMatch(input, anchor, &consumed, argp.data(), groups)) return r;
  r.matched = true;
  r.parts = caps;
  return r;
}

}  // namespace

// Takes the fixed inputs file and the output path. It returns 2 on a wrong argument count and 1
// when writing fails. The lines it writes begin with the fingerprint that the test compares
// against its own inputs.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::vector<std::string> inputs = pattern_corpus::Inputs(argv[1]);
  const std::vector<std::string> lines = pattern_corpus::Lines(inputs, Apply);
  if (!pattern_corpus::WriteLines(argv[2], lines)) return 1;
  printf("%zu inputs, %zu lines\n", inputs.size(), lines.size());
  return 0;
}
