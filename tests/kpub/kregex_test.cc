// The regular-expression layer: options, captures, anchoring, replacement,
// quoting, limits that fall back instead of failing, and sharing one
// compiled pattern between threads.
#include "kpub/kregex.h"

// The PCRE2 header needs a code-unit width before it is included; 8 selects the byte functions
// that Substitute calls.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using KPub::Regex;

struct SearchCase {
  const char* pattern;
  int options;
  std::string text;
  bool matches;
  const char* capture;  // group 1, when the pattern has one
};

TEST(Regex, OptionsDecideWhatMatches) {
  // "(.*)" stops at "\n" but keeps "\r"; "." skips "\n" without DotAll; "^" means only the text
  // start without Multiline; the capture from "\xc4\xe4" is the second byte, so caseless matching
  // does not pair 0xc4 with 0xe4; zero bytes in the text are searched past.
  const SearchCase cases[] = {
      {"content-type:\\s*(.*)", 0, "Content-Type: a", false, ""},
      {"content-type:\\s*(.*)", KPub::kRegexCaseless, "Content-Type: a\r\nX: y", true, "a\r"},
      {"a.b", 0, "a\nb", false, ""},
      {"a.b", KPub::kRegexDotAll, "a\nb", true, ""},
      {"^b", 0, "a\nb", false, ""},
      {"^(b)", KPub::kRegexMultiline, "a\nb", true, "b"},
      {"(\\xe4)", KPub::kRegexCaseless, "\xc4\xe4", true, "\xe4"},
      {"x(y)", 0, std::string("\0x\0xy", 5), true, "y"},
  };
  for (const SearchCase& c : cases) {
    Regex re(c.pattern, c.options);
    ASSERT_EQ(re.error(), "") << c.pattern;
    std::string group = "unchanged";
    // A capture list is passed only when the pattern has groups, since asking for more groups than
    // exist never matches.
    const bool got = re.CaptureCount() > 0 ? re.Search(c.text, {&group}) : re.Search(c.text);
    EXPECT_EQ(got, c.matches) << c.pattern;
    if (got && re.CaptureCount() > 0) {
      EXPECT_EQ(group, c.capture) << c.pattern;
    }
  }
}

TEST(Regex, CapturesOfGroupsThatTookNoPartAreEmpty) {
  Regex re("(a)(?:(b)|(c))(d)?");
  // `d` starts as "stale" to show that a group which took no part is cleared, not left as it was.
  std::string a, b, c, d = "stale";
  ASSERT_TRUE(re.Search("xacz", {&a, &b, &c, &d}));
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, "");
  EXPECT_EQ(c, "c");
  EXPECT_EQ(d, "");
  // Null entries skip a group; asking for more groups than exist fails.
  std::string only;
  // In "ab", group 1's "a" is skipped through nullptr and group 2 takes "b".
  EXPECT_TRUE(re.Search("ab", {nullptr, &only}));
  EXPECT_EQ(only, "b");
  std::string extra;
  // Five outputs for four groups fail, even though "abd" matches the pattern.
  EXPECT_FALSE(re.Search("abd", {&a, &b, &c, &d, &extra}));
}

TEST(Regex, AnchoringAtTheStartAndOverTheWholeText) {
  Regex re("<\\?xml[^>]+encoding=(\\w+)[^>]*>", KPub::kRegexCaseless);
  std::string name;
  // MatchPrefix anchors only at the start, so the tail after "?>" is allowed.
  EXPECT_TRUE(re.MatchPrefix("<?XML encoding=gbk?>tail", {&name}));
  EXPECT_EQ(name, "gbk");
  EXPECT_FALSE(re.MatchPrefix(" <?xml encoding=gbk?>", {&name}));
  EXPECT_TRUE(re.Search(" <?xml encoding=gbk?>", {&name}));

  // Whole-text matching backtracks into alternatives, and "$" before a
  // final line feed is not the end of the text.
  Regex alt("a|ab");
  // "a" alone does not reach the end of "ab", so whole-text matching goes back and tries "ab".
  EXPECT_TRUE(alt.MatchWhole("ab"));
  EXPECT_FALSE(alt.MatchWhole("abc"));
  Regex dollar("^http://h/view/[0-9a-z]+\\.html$", KPub::kRegexCaseless);
  EXPECT_TRUE(dollar.MatchWhole("HTTP://h/view/ab1.html"));
  EXPECT_FALSE(dollar.MatchWhole("http://h/view/ab1.html\n"));
  EXPECT_TRUE(dollar.Search("http://h/view/ab1.html\n"));
}

TEST(Regex, ReplaceFirstAndAll) {
  struct Case {
    const char* pattern;
    const char* text;
    bool all;
    const char* with;
    int count;
    const char* after;
  };
  // Worked trace for "b*" on "abb": the empty match at 0 gives "-", "a" is kept, "bb" gives "-",
  // and the empty match at the end gives "-", making "-a--" with 3 replacements; "b*|aa" on "aa"
  // is empty at 0, then "aa" at the same place, then empty at 2: "---".
  const Case cases[] = {
      {"\\r", "a\rb\r\rc", true, "", 3, "abc"},
      {"\\r", "abc", true, "", 0, "abc"},
      {"^\\w+:", "mailto:x:y", false, "", 1, "x:y"},
      {"^\\w+:", "//h/p", false, "", 0, "//h/p"},
      // Empty matches: one at each position; right after an empty match a
      // non-empty one at the same place is still taken, as Perl does.
      {"x*", "abc", true, "-", 4, "-a-b-c-"},
      {"b*|aa", "aa", true, "-", 3, "---"},
      {"b*", "abb", true, "-", 3, "-a--"},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    std::string text = c.text;
    const int n = c.all ? re.ReplaceAll(c.with, &text) : re.ReplaceFirst(c.with, &text);
    EXPECT_EQ(n, c.count) << c.pattern << " on " << c.text;
    EXPECT_EQ(text, c.after) << c.pattern << " on " << c.text;
  }
}

// PCRE2's own global substitution, with the replacement taken literally.
std::string Substitute(const char* pattern, const std::string& text, const std::string& with) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0,
                                   &error, &offset, nullptr);
  // Room for every input byte plus one replacement at each of the size + 1 places where an empty
  // match can fall, with a margin.
  std::string out(text.size() * 4 + with.size() * (text.size() + 1) + 16, '\0');
  PCRE2_SIZE size = out.size();
  const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL, nullptr,
                                  nullptr, reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(&out[0]), &size);
  pcre2_code_free(code);
  // A failed substitution compares as an unchanged text; on success `size` holds the output
  // length.
  return rc < 0 ? text : out.substr(0, size);
}

// Every replacement agrees with PCRE2's own substitution, empty matches and
// \K included.
TEST(Regex, ReplaceAllAgreesWithPcre2) {
  // \K moves the reported start of a match forward, so the replaced part can be shorter than the
  // text the match consumed.
  const char* const patterns[] = {"x*",      "b*|aa", "b*",    "|ab\\K", "a|",
                                  "(?=a)",   "\\b",   "$",     "^",      "a*?",
                                  "ab\\K|b", "\\s*",  "(?m)^", "a\\K",   "[ab]{0,2}"};
  const char* const texts[] = {"", "a", "aab", "abc", "bbaab", "a b\nab", "baaab a"};
  for (const char* pattern : patterns) {
    Regex re(pattern);
    ASSERT_EQ("", re.error()) << pattern;
    for (const char* t : texts) {
      std::string text = t;
      re.ReplaceAll("-", &text);
      EXPECT_EQ(Substitute(pattern, t, "-"), text) << pattern << " over \"" << t << "\"";
    }
  }
}

// A pattern asked for more groups than it has never matches, and says so
// once.
TEST(Regex, TooManyGroupsAskedForIsSaidOnce) {
  Regex re("a(b)");
  std::string one, two;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(re.Search("ab", {&one, &two}));
  EXPECT_FALSE(re.Search("ab", {&one, &two}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(re.Search("ab", {&one}));
  EXPECT_EQ("b", one);
  // The message names the pattern, its group count and the number asked for.
  const std::string line = "pattern [a(b)] has 1 capture groups, 2 asked for: it never matches";
  const size_t at = err.find(line);
  EXPECT_NE(std::string::npos, at) << err;
  // The second failing search must not print the line again.
  EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << err;
}

TEST(Regex, QuotedTextMatchesItselfLiterally) {
  const std::string texts[] = {"wenku.example.com", "a+b(c)[d]{e}|f^$\\.*?",
                               std::string("x\0"
                                           "1y",
                                           4),
                               "\xe4\xb8\xad.cn", "-_/:"};
  for (const std::string& t : texts) {
    // The texts include every metacharacter, a zero byte and UTF-8 bytes, each of which must match
    // itself whole.
    Regex re(KPub::RegexQuoteMeta(t));
    ASSERT_EQ(re.error(), "") << t;
    EXPECT_TRUE(re.MatchWhole(t)) << KPub::RegexQuoteMeta(t);
  }
  EXPECT_EQ(KPub::RegexQuoteMeta("a.b_c"), "a\\.b_c");
  // A zero byte is quoted as "\x00", so the quoted pattern holds no raw zero.
  EXPECT_EQ(KPub::RegexQuoteMeta(std::string("\0", 1)), "\\x00");
}

TEST(Regex, BadPatternReportsAndNeverMatches) {
  // The unclosed group fails to compile, so error() is non-empty and every call acts as no match.
  Regex re("(unclosed");
  EXPECT_NE(re.error(), "");
  EXPECT_FALSE(re.Search("(unclosed"));
  std::string text = "(unclosed";
  EXPECT_EQ(re.ReplaceAll("", &text), 0);
  EXPECT_EQ(text, "(unclosed");
}

// Backtracking deeper than the JIT stack holds is finished without JIT,
// and the match found; past the matching limits a search gives up, counts
// as no match and says so once for the pattern.
TEST(Regex, DeepBacktrackingWithinTheLimitsFindsTheMatch) {
  const struct {
    size_t filler;
    bool found;
  } cases[] = {{64 * 1024, true}, {1 << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filler);
    Regex re("<script>(?:a|b)*?location=(\\w+)", KPub::kRegexCaseless | KPub::kRegexDotAll);
    const std::string text = "<script>" + std::string(c.filler, 'a') + "location=next";
    std::string target;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.found, re.Search(text, {&target}));
    // The search is repeated to show that the give-up line is printed once for the pattern.
    EXPECT_EQ(c.found, re.Search(text, {&target}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.found ? "next" : "", target);
    const std::string line = "gave up on a text of " + std::to_string(text.size()) + " bytes";
    const size_t at = err.find(line);
    // The give-up line appears only when the match is not found.
    EXPECT_EQ(c.found, at == std::string::npos) << err;
    if (!c.found) {
      EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << err;
    }
  }
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  // A single const pattern is shared by reference; each thread builds hosts of its own, so
  // captures mixed up between threads would show as wrong values.
  const Regex re("host=(\\w+);port=(\\d+)");
  std::vector<std::thread> threads;
  // One counter per thread, so no element is written by two threads.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&re, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string host = "h" + std::to_string(t) + "x" + std::to_string(i);
        std::string h, p;
        if (!re.Search("a host=" + host + ";port=" + std::to_string(i), {&h, &p}) || h != host ||
            p != std::to_string(i)) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
