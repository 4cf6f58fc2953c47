/*
 * Checks the string helpers: in-place trimming, splitting into a caller's vector, ASCII-only
 * case-insensitive search over strings and raw buffers, ASCII upper-casing, strlcpy's return value
 * and truncation, and the layout of the local time text.
 */
#include "kpub/kstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Trim, RemovesBlanksTabsAndLineEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {{"\t x y \r\n", "x y"}, {" \t\r\n", ""}, {"", ""}, {"a", "a"}, {" a b", "a b"}};
  for (Case& c : cases) {
    std::string s = c.in;
    // trim edits s in place and also returns it, so both are compared with the expected text.
    EXPECT_EQ(c.out, KPub::trim(s));
    EXPECT_EQ(c.out, s);
  }
}

TEST(Split, FieldsAndLimits) {
  struct Case {
    std::string text, sep;
    int limit;
    std::vector<std::string> fields;
  } cases[] = {
      {"abc", ",", 0, {}},
      {"", ",", 0, {}},
      {"a,b", "", 0, {}},
      {"a,,b", ",", 0, {"a", "", "b"}},
      {"a,", ",", 0, {"a", ""}},
      {"a,b,c", ",", 2, {"a", "b,c"}},
      {"a,b,c", ",", 1, {"a", "b,c"}},
      {"a,b,c", ",", 3, {"a", "b", "c"}},
      {"1.1.1.1;2.2.2.2", ";", 0, {"1.1.1.1", "2.2.2.2"}},
      {"a--b--", "--", 0, {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    // got starts non-empty, so every case also shows that split clears the vector, even when the
    // text has no separator or the separator is empty and split returns 0.
    std::vector<std::string> got = {"stale"};
    // A limit of 1 and a limit of 2 both leave two fields, with the rest unsplit; 0 means no
    // limit.
    EXPECT_EQ(static_cast<int>(c.fields.size()), KPub::split(c.text, c.sep, got, c.limit));
    EXPECT_EQ(c.fields, got) << c.text << " limit " << c.limit;
  }
}

// Page text and header lines may hold zero bytes; a needle after one is
// still found, and the needle's own case does not matter.
TEST(ContainsNoCase, AsciiCaseAndZeroBytes) {
  struct Case {
    std::string text;
    const char* needle;
    bool found;
  } const cases[] = {
      {"<HTML><Title>x", "<title>", true},
      {"<html><title>x", "<TITLE>", true},
      {std::string("a\0b<title>", 10), "<title>", true},
      {"<titl", "<title>", false},
      {"content-type: text/html", "Content-Type:", true},
      {"", "a", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    EXPECT_EQ(c.found, KPub::ContainsNoCase(c.text, c.needle));
    // The pointer-and-length overload must search past the zero byte of the 10-byte text; bytes
    // above 0x7f are not folded.
    EXPECT_EQ(c.found, KPub::ContainsNoCase(c.text.data(), c.text.size(), c.needle));
  }
}

TEST(Upper, AsciiLettersOnly) {
  EXPECT_EQ("DOWNLOAD_TIMEOUT", KPub::Upper("download_Timeout"));
  EXPECT_EQ("CAF\xc3\xa9 1", KPub::Upper("caf\xc3\xa9 1"));
}

TEST(Strlcpy, TruncatesAndReportsSourceLength) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(6u, strlcpy(buf, "abcdef", sizeof buf));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(2u, strlcpy(buf, "ab", sizeof buf));
  EXPECT_STREQ("ab", buf);
  // A size of 0 writes nothing, so buf still holds "ab", yet the source length is still returned.
  EXPECT_EQ(3u, strlcpy(buf, "abc", 0));
  EXPECT_STREQ("ab", buf);
}

TEST(LocalTimeText, FormatsLocalDateAndTime) {
  std::string text = KPub::LocalTimeText(0);
  // Only the layout is checked, because the text for time 0 depends on the local zone.
  ASSERT_EQ(19u, text.size());
  EXPECT_EQ('-', text[4]);
  EXPECT_EQ(' ', text[10]);
}

}  // namespace
