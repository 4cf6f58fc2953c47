// Robots patterns against URLs, the rules text of the service, and the site
// key of a URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vali/hivali/FormatHost.h"
#include "vali/hivali/RobotsDict.h"
#include "vali/hivali/RobotsMatch.h"
#include "vali/hivali/murmur.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* url;
  bool match;
};

const MatchCase kMatchCases[] = {
    // Plain prefixes are anchored at the start of the path.
    {"/private", "http://a.test/private/x", true},
    {"/private", "http://a.test/other", false},
    {"/private", "http://a.test/x/private", false},
    {"/", "http://a.test/", true},
    // "$" ends the match at the end of the path; anything after it matches nothing.
    {"/a$", "http://a.test/a", true},
    {"/a$", "http://a.test/ab", false},
    {"/a$b", "http://a.test/a", false},
    // "*" wildcards: a leading one changes nothing, a later one frees the anchor.
    {"*.pdf", "http://a.test/docs/x.pdf", true},
    {"*.pdf", "http://a.test/docs/x.pdfs", true},
    {"*.pdf", "http://a.test/docs/x.html", false},
    {"*.pdf$", "http://a.test/x.pdf", true},
    {"*.pdf$", "http://a.test/x.pdf?v=1", false},
    {"/a*/c", "http://a.test/a/b/c", true},
    {"/a*/c", "http://a.test/b/a/c", false},
    {"*/c", "http://a.test/b/c", false},
    // A pattern without a leading "/" matches anywhere in the path.
    {"private", "http://a.test/x/private/y", true},
    {"private", "http://a.test/x/public", false},
    // Query: a parameter name must open a parameter...
    {"/s?q", "http://a.test/s?q=1", true},
    {"/s?q", "http://a.test/s?xq=1", false},
    {"/s?a=1&b", "http://a.test/s?a=1&b=2", true},
    {"/s?a=1&b", "http://a.test/s?a=1&xb=2", false},
    // ...a "name=value" token must close one...
    {"/s?a=1", "http://a.test/s?a=1&b=2", true},
    {"/s?a=1", "http://a.test/s?a=1", true},
    {"/s?a=1", "http://a.test/s?a=12", false},
    // ...and a token ending in "=" is only searched for.
    {"/s?q=", "http://a.test/s?q=abc", true},
    {"/s?q=", "http://a.test/t?q=abc", false},
    // "&" before any "?" is an ordinary character of the path.
    {"/a&b", "http://a.test/a&b", true},
    {"/a&b", "http://a.test/a", false},
    // "&" after "?" separates parameters, in order.
    {"/s?a=1&b=2", "http://a.test/s?a=1&b=2", true},
    {"/s?a=1&b=2", "http://a.test/s?a=1&b=3", false},
    // A URL without a "/" after its host has no path and is never matched.
    {"/", "http://a.test", false},
    {"*", "http://a.test", false},
    {"a", "no-scheme", false},
};

TEST(RobotsMatch, PatternTable) {
  for (const MatchCase& c : kMatchCases) {
    EXPECT_EQ(c.match, Vali::RobotsMatch(c.url, c.pattern)) << c.pattern << " on " << c.url;
  }
}

TEST(RobotsMatch, NullUrlMatchesNothing) { EXPECT_FALSE(Vali::RobotsMatch(nullptr, "/")); }

struct ParseCase {
  const char* text;
  std::vector<std::pair<std::string, bool>> rules;  // pattern, permit
};

TEST(ParseRobots, RulesTextTable) {
  const ParseCase cases[] = {
      {"/private|/tmp\t/private/open", {{"/private", false}, {"/tmp", false}, {"/private/open", true}}},
      {"\t", {}},
      {"", {}},
      // Leading "*" and blanks are skipped; empty tokens are dropped.
      {"* /a||/b\t", {{"/a", false}, {"/b", false}}},
      // An Allow of "/" or "*" would lift every ban: dropped.
      {"/a\t/|*|/a/ok", {{"/a", false}, {"/a/ok", true}}},
      // A second TAB ends the text.
      {"/a\t/b\t/c", {{"/a", false}, {"/b", true}}},
      {"\t/only-allow", {{"/only-allow", true}}},
  };
  for (const ParseCase& c : cases) {
    std::vector<ROBOTS> got = Vali::ParseRobots(c.text);
    ASSERT_EQ(c.rules.size(), got.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.rules[i].first, got[i].robots) << c.text;
      EXPECT_EQ(c.rules[i].second, got[i].permit) << c.text;
    }
  }
  EXPECT_TRUE(Vali::ParseRobots(nullptr).empty());
}

TEST(RobotsCache, DisallowThenAllowVerdicts) {
  Vali::RobotsCache cache;
  cache.InitRobots("/private|/tmp\t/private/open");
  const struct {
    const char* url;
    Vali::DictResult result;
    const char* rule;
  } cases[] = {
      {"http://a.test/private/x", Vali::True, "/private"},
      {"http://a.test/tmp/y", Vali::True, "/tmp"},
      {"http://a.test/private/open", Vali::False, ""},
      {"http://a.test/other", Vali::False, ""},
      {"http://a.test", Vali::False, ""},
  };
  for (const auto& c : cases) {
    std::string rule;
    EXPECT_EQ(c.result, cache.Forbid(c.url, rule)) << c.url;
    EXPECT_EQ(c.rule, rule) << c.url;
  }
  std::string rule;
  EXPECT_EQ(Vali::Nul, cache.Forbid(nullptr, rule));
}

TEST(FormatHost, SchemeAndHost) {
  const struct {
    const char* url;
    bool ok;
    const char* proto;
    const char* host;
  } cases[] = {
      {"http://a.test/x/y", true, "http", "a.test"},
      {"https://a.test:8443", true, "https", "a.test:8443"},
      {"http://a.test?q=1", true, "http", "a.test?q=1"},
      {"a.test/x", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    std::string proto;
    EXPECT_EQ(c.ok, Vali::FormatHost(c.url, host, proto)) << c.url;
    EXPECT_EQ(c.proto, proto) << c.url;
    EXPECT_EQ(c.host, host) << c.url;
  }
}

// Fixed values of the site key hash with the cache's seed: the slot a site
// lands in must not change between builds.
TEST(MurmurHash64A, KnownValues) {
  const uint64_t seed = 305419896;
  const std::string site = "http://a.test";
  const std::string longer = "http://www.example.com:8080";
  EXPECT_EQ(15266489134330424418ULL, Vali::MurmurHash64A("", 0, seed));
  EXPECT_EQ(13528415095178012868ULL, Vali::MurmurHash64A(site.data(), site.size(), seed));
  EXPECT_EQ(5767918717364528115ULL, Vali::MurmurHash64A(longer.data(), longer.size(), seed));
}

}  // namespace
