// The page scans and host rules behind the follow-up decisions: which part
// of a page meta refreshes are looked for in, the script-jump patterns,
// the title test, the document-page URL and the verification-host rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FollowUp.h"
#include "Patterns.h"
#include "kpub/kregex.h"

namespace {

// The scan text keeps the first 2048 bytes: 2040 'a's plus "<meta refresh>" keep 8 more bytes,
// "<meta re". The expected results show three more rules. A block is dropped only when its end
// marker falls within the cut. Comment markers match case-sensitively. A noscript block inside a
// dropped comment goes with it.
TEST(MetaScanText, CutsAtTheLimitAndDropsHiddenBlocks) {
  const std::string tail(3000, 'z');
  struct Case {
    const char* name;
    std::string html;
    std::string expected;
  } cases[] = {
      {"short page unchanged", "<p>a</p>", "<p>a</p>"},
      {"cut at 2048 bytes", std::string(2040, 'a') + "<meta refresh>",
       std::string(2040, 'a') + "<meta re"},
      {"conditional comment", "a<!--[if IE]><meta x><![endif]-->b", "ab"},
      {"two comments", "<!--[if a]>1<![endif]-->x<!--[if b]>2<![endif]-->y", "xy"},
      {"unterminated comment kept", "a<!--[if IE]><meta x>", "a<!--[if IE]><meta x>"},
      {"comment match is case-sensitive", "<!--[IF IE]>m<![ENDIF]-->", "<!--[IF IE]>m<![ENDIF]-->"},
      {"noscript block", "a<noscript><meta x></noscript>b", "ab"},
      {"noscript inside a comment goes with it", "<!--[if x]><noscript>n</noscript><![endif]-->k",
       "k"},
      {"end marker only after the cut", "<!--[if x]>" + tail + "<![endif]-->",
       ("<!--[if x]>" + tail).substr(0, 2048)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, MetaScanText(c.html)) << c.name;
}

// Case i is written for pattern i: no pattern tried before it may match.
TEST(ScriptJump, EachPatternFindsItsTarget) {
  // jump.pattern is the index of the first pattern in kScriptJumpPatterns that matched, so case i
  // tests pattern i only if it avoids patterns 0 to i-1.
  const struct {
    const char* html;
    const char* target;
  } cases[] = {
      {"<script>var a; self.location = 'one.html';</script>", "one.html"},
      {"<script language=\"javascript\">location='two.html';</script>", "two.html"},
      {"<script>x(); self.location.href=(\"three.html\") </script>", "three.html"},
      {"<script> location.href = \"four.html\"</script>", "four.html"},
      {"<body onLoad=\"location.href='five.html'\">", "five.html"},
      {"<script type=\"text/javascript\">window.location.href=\"/six\";</script>", "/six"},
      {"<script>\n window.location = 'http://a.test/seven'\n</script>", "http://a.test/seven"},
      {"<SCRIPT>window.onload=function(){ window.location='eight.html'; }</SCRIPT>", "eight.html"},
      {"<script>document.location.href='nine.html'</script>", "nine.html"},
      {"<body onload=\"document.location.href='ten.html'\"><p>x</p>", "ten.html"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    ScriptJump jump;
    ASSERT_TRUE(FindScriptJump(cases[i].html, jump)) << cases[i].html;
    EXPECT_EQ(static_cast<int>(i), jump.pattern) << cases[i].html;
    EXPECT_FALSE(jump.reload) << cases[i].html;
    EXPECT_EQ(cases[i].target, jump.target) << cases[i].html;
  }
}

// Pattern 10 is the timed reload: reload is set, and the setTimeout argument of 2500 becomes
// delayMillis.
TEST(ScriptJump, TimedReloadGivesItsDelay) {
  ScriptJump jump;
  ASSERT_TRUE(
      FindScriptJump("<script>function reload(){ document.location.reload(); } "
                     "setTimeout(\"reload()\", 2500);</script>",
                     jump));
  EXPECT_EQ(10, jump.pattern);
  EXPECT_TRUE(jump.reload);
  EXPECT_EQ(2500, jump.delayMillis);
}

TEST(ScriptJump, PagesWithoutJumps) {
  // The cases are a jump outside a script, a name that only begins with "location", an assignment
  // with no target and an empty page.
  const char* pages[] = {
      "<p>location.href = 'x.html'</p>",  // not in a script
      "<script>var location2 = 1;</script>",
      "<script>window.location.href = </script>",
      "",
  };
  for (const char* page : pages) {
    ScriptJump jump;
    EXPECT_FALSE(FindScriptJump(page, jump)) << page;
  }
}

TEST(ScriptJump, EndOfTheLastClosingScriptTag) {
  // The result is the offset just past the last closing script tag, or 0 when there is none. Tag
  // names match case-insensitively, and blanks, tabs, CR and LF may come before or after the '/'
  // but not before '>'. So "< /script >" does not count, and in "</script><p>a</p></SCRIPT>b" the
  // second tag ends at 26.
  const struct {
    const char* html;
    size_t end;
  } cases[] = {
      {"", 0},
      {"<script>x</script>", 18},
      {"<script>x</script> tail", 18},
      {"</script><p>a</p></SCRIPT>b", 26},
      {"< \t/ \n\rScRiPt>", 14},
      {"<script>x</scripts>", 0},
      {"<script>x/script>", 0},
      {"<script>x< /script >", 0},
      {"script>", 0},
      {"</script>x</scr>ipt>", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(c.end, EndOfLastScriptClose(c.html)) << c.html;
}

// Searching up to the last closing tag finds what a search of the whole
// page finds, pattern for pattern.
TEST(ScriptJump, BoundedSearchFindsWhatTheWholePageGives) {
  // Each page ends in text after its last closing tag, or in a broken closing tag, so a bounded
  // search could disagree with a whole-page one.
  const std::string pages[] = {
      "<script>self.location='a';</script><script>self.location='b';</script>tail",
      "<script>self.location='a';</script><p>no end of script",
      "<script>window.location.href='c'</script><script>x</SCRIPT >",
      "<script language=\"javascript\">location='d';</script>< /script>",
      "<body onLoad=\"location.href='e'\"><script>x",
      "<script>function reload(){ document.location.reload(); } setTimeout(\"reload()\", 7);"
      "</script><script>window.location = 'f'",
      "<script>document.location.href='g'</script>\n</script>\n",
  };
  std::vector<std::unique_ptr<KPub::Regex>> patterns;
  for (const PatternText& p : kScriptJumpPatterns)
    patterns.emplace_back(new KPub::Regex(p.text, p.options));
  for (const std::string& page : pages) {
    ScriptJump whole;
    // The reference tries the patterns in order and stops at the first match, as FindScriptJump's
    // pattern numbering implies.
    for (size_t i = 0; i < patterns.size() && whole.pattern < 0; ++i) {
      if (patterns[i]->Search(page, {&whole.target})) whole.pattern = static_cast<int>(i);
    }
    ScriptJump bounded;
    FindScriptJump(page, bounded);
    EXPECT_EQ(whole.pattern, bounded.pattern) << page;
    // Reload matches are compared by pattern only, since a reload is described by its delay rather
    // than by a target.
    if (whole.pattern >= 0 && !bounded.reload) {
      EXPECT_EQ(whole.target, bounded.target) << page;
    }
  }
}

// Sixteen megabytes of script openings with a jump and no closing tag: no
// pattern matches, and none gives up at a matching limit on the way, as
// one searching to the end of the page does.
TEST(ScriptJump, HostilePageEndsWithoutGivingUp) {
  std::string page;
  while (page.size() < (16u << 20)) page += "<script>window.location.href=x ";
  // Stderr is captured because a search that hits its matching limit reports there with the text
  // "gave up".
  testing::internal::CaptureStderr();
  ScriptJump jump;
  EXPECT_FALSE(FindScriptJump(page, jump));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("gave up")) << err;
}

// Only the first title counts, and it must have text: in "<TITLE></Title><title>late" the empty
// first title makes the result false. Tag names match in any case.
TEST(HasTitle, EmptyAndMissingTitlesCount) {
  EXPECT_TRUE(HasTitle("<html><TITLE>x</TITLE>"));
  EXPECT_FALSE(HasTitle("<html><body>no title</body>"));
  EXPECT_FALSE(HasTitle("<title></title><p>x</p>"));
  EXPECT_FALSE(HasTitle("<TITLE></Title><title>late</title>"));
}

// A zero byte is page data: the whole page is searched past it.
TEST(HasTitle, ZeroBytesDoNotEndThePage) {
  using namespace std::string_literals;
  // The "s" literals keep the zero bytes in the std::string, which a plain C string would end at.
  // "<title\0>" is not a title tag.
  EXPECT_TRUE(HasTitle("<html>\0<title>x</title>"s));
  EXPECT_TRUE(HasTitle("\0\0<TiTlE>x"s));
  EXPECT_FALSE(HasTitle("<html>\0<title></title>"s));
  EXPECT_FALSE(HasTitle("<title>x</title>\0<title></title>"s));
  EXPECT_FALSE(HasTitle("<html>\0<title\0>x"s));
}

// Expected results: scheme, path and extension match in any case; the name is letters and digits
// only and not empty; no query or fragment; http only; the host must match exactly.
TEST(IsDocPageUrl, ViewPagesOfTheConfiguredSite) {
  const std::string site = "http://" + g_strDocSiteHost;
  struct Case {
    std::string url;
    bool page;
  } cases[] = {
      {site + "/view/abc123.html", true},
      {site + "/view/ABC123.html", true},
      {"HTTP://" + g_strDocSiteHost + "/VIEW/x.HTML", true},
      {site + "/view/abc123.html?from=1", false},
      {site + "/view/abc123.html#top", false},
      {site + "/view/abc-123.html", false},
      {site + "/view/.html", false},
      {site + "/doc/abc.html", false},
      {"https://" + g_strDocSiteHost + "/view/abc.html", false},
      {site + ".evil.test/view/abc.html", false},
      {"http://x" + g_strDocSiteHost + "/view/abc.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.page, IsDocPageUrl(c.url)) << c.url;
}

// The source host must end with the engine domain, and the target must be the verification host
// itself.
TEST(IsVerificationRedirect, OnlyFromTheEngineDomainToItsVerificationHost) {
  const std::string domain = g_strSearchEngineDomain;
  const std::string verify = g_strSearchEngineVerifyHost;
  EXPECT_TRUE(IsVerificationRedirect("www" + domain, verify));
  EXPECT_TRUE(IsVerificationRedirect("a.b" + domain, verify));
  EXPECT_FALSE(IsVerificationRedirect("www.example.test", verify));
  EXPECT_FALSE(IsVerificationRedirect("www" + domain, "www" + domain));
  // An empty engine domain turns the rule off. The global is restored afterwards, since EXPECT
  // failures do not return and later tests in the process read it.
  g_strSearchEngineDomain.clear();
  EXPECT_FALSE(IsVerificationRedirect("www" + domain, verify));
  g_strSearchEngineDomain = domain;
}

}  // namespace
