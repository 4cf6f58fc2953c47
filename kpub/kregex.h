// Compiled regular expressions over byte strings (8-bit, no UTF), the one
// way the crawler matches patterns.
//
// A Regex is compiled once and JIT-compiled when the platform offers it;
// after construction it is immutable and may be used from any number of
// threads at once. Matching keeps its scratch space per thread (grown to the
// largest pattern the thread has used), so a match allocates nothing after a
// thread's first ones. A search is bounded (match, depth and heap limits):
// one that reaches a limit counts as no match, as a failed search would, and
// the first one of each pattern is said on "kpub.regex". One that runs out
// of JIT stack is retried without JIT first.
#ifndef KPUB_KREGEX_H_
#define KPUB_KREGEX_H_

#include <stddef.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KPub {

// Compile options, or-ed together. Without them: case-sensitive, "^"/"$" at
// the ends of the text only, "." not matching a line feed.
enum RegexOption : int {
  kRegexCaseless = 1,
  kRegexMultiline = 2,
  kRegexDotAll = 4,
};

// `text` with every byte other than [A-Za-z0-9_] and bytes above 0x7f
// escaped by a backslash (a zero byte becomes "\x00"), so that it matches
// itself literally inside a pattern.
std::string RegexQuoteMeta(std::string_view text);

class Regex {
 public:
  using Captures = std::initializer_list<std::string*>;

  explicit Regex(const std::string& pattern, int options = 0);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Empty when the pattern compiled; otherwise the compiler's message, and
  // every match below fails.
  const std::string& error() const { return error_; }
  const std::string& pattern() const { return pattern_; }
  int CaptureCount() const { return captures_; }

  // The first match anywhere in `text`. Capture group i+1 goes to
  // captures[i] (null entries skip a group); a group that took no part in
  // the match gives "". Asking for more groups than the pattern has fails,
  // and says so once per pattern on "kpub.regex" (a pattern that lost a
  // group would otherwise make every search fail without a word). The
  // forms taking (at, count) fill at[0..count).
  bool Search(std::string_view text, Captures captures = {}) const {
    return Search(text, captures.begin(), captures.size());
  }
  bool Search(std::string_view text, std::string* const* at, size_t count) const;
  // Where the first match in `text` begins and ends.
  bool Find(std::string_view text, size_t& begin, size_t& end) const;
  // A match that begins at the first byte of `text`.
  bool MatchPrefix(std::string_view text, Captures captures = {}) const {
    return MatchPrefix(text, captures.begin(), captures.size());
  }
  bool MatchPrefix(std::string_view text, std::string* const* at, size_t count) const;
  // A match of the whole of `text`.
  bool MatchWhole(std::string_view text, Captures captures = {}) const {
    return MatchWhole(text, captures.begin(), captures.size());
  }
  bool MatchWhole(std::string_view text, std::string* const* at, size_t count) const;

  // The first match (ReplaceFirst) or every match, left to right, without
  // overlaps (ReplaceAll), replaced by `with` taken literally, as PCRE2's
  // own substitution does: after an empty match the next one, tried at the
  // same place, must not be an empty one there, else the search goes on one
  // byte further. Returns the number of replacements; a match that ends
  // before it begins (\K in a look-ahead) leaves the text as it was, with
  // 0.
  int ReplaceFirst(std::string_view with, std::string* text) const;
  int ReplaceAll(std::string_view with, std::string* text) const;

 private:
  struct Match;
  // pcre2 results: > 0 a match, PCRE2_ERROR_NOMATCH none, other < 0 errors.
  int Exec(std::string_view text, size_t start, unsigned flags, Match& m) const;
  bool Matched(std::string_view text, unsigned flags, std::string* const* at, size_t count) const;
  bool HasGroups(size_t count) const;
  void GaveUp(size_t bytes, int rc) const;

  std::string pattern_;
  std::string error_;
  void* code_ = nullptr;  // pcre2_code_8, kept out of this header
  int captures_ = 0;
  mutable std::atomic<bool> warned_{false};
  mutable std::atomic<bool> gaveUp_{false};
};

}  // namespace KPub

#endif  // KPUB_KREGEX_H_
