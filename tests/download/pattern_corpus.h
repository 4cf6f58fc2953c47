// The pattern corpus: every pattern of the crawler applied the way the
// crawler applies it, over a fixed set of inputs, each result written as one
// line. The recorded lines (expected.gz) are what the patterns returned
// before the move to the current regular-expression library, but for the
// status line pattern's, recorded again when it learnt HTTP/2 status lines
// ("HTTP/2 200"); the check recomputes them.
#ifndef TESTS_DOWNLOAD_PATTERN_CORPUS_H_
#define TESTS_DOWNLOAD_PATTERN_CORPUS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pattern_corpus {

enum class Mode { kSearch, kPrefix, kWhole, kReplaceFirst, kReplaceAll, kQuoteMeta };

struct Use {
  std::string name;
  std::string pattern;
  int options;  // KPub::RegexOption bits
  Mode mode;
};

// Every pattern and the ways it is used; the SWF document pattern is built
// for kDocHost.
constexpr char kDocHost[] = "wenku.corpus.test";
std::vector<Use> Uses();

// The snapshot in fixed.gz, then a few thousand generated pages, headers
// and URLs (the same ones on every platform).
std::vector<std::string> Inputs(const std::string& fixedPath);

// "corpus <count> <md5 of the inputs>".
std::string Fingerprint(const std::vector<std::string>& inputs);

// What one use gives for one input: captures of a match, or the count and
// text after a replacement. nullopt-like: `matched` false when there was no
// match (no line is written then).
struct Result {
  bool matched = false;
  std::vector<std::string> parts;
};
using Engine = std::function<Result(const Use&, const std::string&)>;

// One "<input>\t<use>\t<escaped parts joined by |>" line per matched result,
// after the fingerprint line.
std::vector<std::string> Lines(const std::vector<std::string>& inputs, const Engine& engine);

// Reads and writes gzip files of lines.
std::vector<std::string> ReadLines(const std::string& path);
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace pattern_corpus

#endif  // TESTS_DOWNLOAD_PATTERN_CORPUS_H_
