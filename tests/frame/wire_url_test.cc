// What goes on the wire for a URL, compared with what Node.js's WHATWG URL
// class makes of the same text: the host a browser looks up and the request
// target it sends.
#include "wire_url.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "node_url.h"
#include "url_util.h"

namespace {

// The literals are split after hex escapes because a following hex letter such as the "c" in
// "cher" would otherwise be read as part of the escape.
const char* const kUrls[] = {
    "http://h.test/a b",
    "http://h.test/a\\b\\..\\c",
    "http://h.test/a/b/../c/./d",
    "http://h.test/%2e%2E/x/.%2e/y/%2e",
    "http://h.test/..//a",
    "http://h.test/a/b/..",
    "http://h.test/\xc3\xbc/\xc3\xa9?\xc3\xbc=\xc3\xa9",
    "http://h.test/already%20done%zz?q=%41%2",
    "http://h.test/p\"<>`{}|^'",
    "http://h.test/q?a b\"<>`'{}|^\\",
    "http://h.test/x#frag ment",
    "http://h.test/x?y#z",
    "http://h.test:8080/x?y",
    "http://h.test",
    "http://h.test?x",
    "http://h.test/a?",
    "http://h.test/\t\na\x01"
    "b\x7f ",
    "http://h.test/a$b/c$d?e$f",
    "https://secure.test/%7Euser/?a=1&b=2",
    "http://b\xc3\xbc"
    "cher.test/",
    "http://M\xc3\x9c"
    "NCHEN.test:8080/x",
    "http://stra\xc3\x9f"
    "e.test/",
    "http://\xe4\xbe\x8b\xe5\xad\x90.test/\xe8\xb7\xaf",
    "http://www.example.test/",
};

TEST(WireUrl, HostAndTargetAsNodesUrlClassSerialisesThem) {
  const std::vector<std::string> urls(std::begin(kUrls), std::end(kUrls));
  // NodeUrlAnswers returns one "host<TAB>target" answer per URL, in the same order.
  const std::vector<std::string> want = testsupport::NodeUrlAnswers(urls);
  ASSERT_EQ(want.size(), urls.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // SCOPED_TRACE adds the URL to every failure inside this iteration.
    SCOPED_TRACE(kUrls[i]);
    tagURL_PARSE parts;
    parse_url(kUrls[i], parts);
    std::string host;
    ASSERT_TRUE(AsciiHostName(parts.m_hostname, host));
    // The host is made ASCII from the parsed host name, and the target is built from what UrlTail
    // returns.
    EXPECT_EQ(want[i], host + "\t" + WireTarget(UrlTail(kUrls[i])));
  }
}

TEST(WireUrl, NamesThatCannotBeMadeAsciiAreRefused) {
  // The middle name fails because one label of 70 "x" bytes is longer than the 63 bytes a DNS
  // label may hold.
  const std::string bad[] = {
      "b\xc3"
      "cher.test",                             // broken UTF-8
      std::string(70, 'x') + "\xc3\xbc.test",  // a label over 63 bytes
      "\xe2\x80\xae"
      "abc.test",  // right-to-left override
  };
  for (const std::string& name : bad) {
    // Only the refusal is checked; the seed shows the call is given a string that already holds
    // text.
    std::string ascii = "untouched";
    EXPECT_FALSE(AsciiHostName(name, ascii)) << name;
  }
}

TEST(WireUrl, ItemHostsKeepTheSpellingAndLookUpTheAsciiName) {
  tagURL_ITEM item;
  item.m_strUrl =
      "http://b\xc3\xbc"
      "cher.test:81/a";
  // The expected results show the port is kept out of both fields. The UTF-8 spelling stays in
  // m_strHost and the punycode name goes to m_strLookupHost.
  EXPECT_TRUE(SetItemHosts(item));
  EXPECT_EQ(
      "b\xc3\xbc"
      "cher.test",
      item.m_strHost);
  EXPECT_EQ("xn--bcher-kva.test", item.m_strLookupHost);
  item.m_strUrl =
      "http://b\xc3"
      "cher.test/";
  // When the name cannot be made ASCII, the call returns false and the lookup host is the same as
  // the spelling.
  EXPECT_FALSE(SetItemHosts(item));
  EXPECT_EQ(item.m_strHost, item.m_strLookupHost);
}

}  // namespace
