/*
 * Checks the URL parser: the error code setUrl reports for bad hosts, ports and oversized parts,
 * the canonical form normalize builds with path re-encoding on or off, registrable domains by
 * level, private filter and root lists, the part getters and relative references. The fixed memory
 * mode caps each part and the whole URL, while the allocating mode admits longer ones. A URL with
 * a non-zero code has no canonical form, and the idempotence tests require normalize to map its
 * own output to itself.
 */
#include "kpub/kurl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using KPub::kurl;

// The caller owns the result; the parts type is the one whose normalize and getters return text,
// as GettersAndTypes shows.
std::unique_ptr<kurl> Make(const char* url, int memMode = KPub::KURL_MEM_FIXED) {
  return std::unique_ptr<kurl>(kurl::create(url, KPub::KURL_TYPE_PARTS, memMode));
}

// Maps a null result to "(null)" so that a missing result can be compared and printed like a
// string.
std::string Text(const char* s) { return s == nullptr ? "(null)" : s; }

// A URL and its canonical form, with path re-encoding on or off.
struct NormCase {
  const char* url;
  bool flag;
  const char* normal;
};

// Takes the array by reference so that N gives its length without a count argument.
template <size_t N>
void ExpectNormalForms(const NormCase (&cases)[N]) {
  for (const NormCase& c : cases)
    EXPECT_EQ(c.normal, Text(Make(c.url)->normalize(c.flag))) << c.url << " flag " << c.flag;
}

TEST(KurlNormalize, CanonicalForms) {
  // Scheme and host are lower-cased, the fragment and a PHPSESSID parameter are dropped, and a
  // missing scheme becomes http. Port 80 is removed even when written 0080 or under an empty
  // scheme, while 443 stays even for https. A missing path becomes "/", an empty query goes, and
  // so do a trailing dot on the host and blanks around the URL.
  const NormCase cases[] = {
      {"HTTP://WWW.Example.COM:80/a/./b/../c?x=1&PHPSESSID=abc#frag", true,
       "http://www.example.com/a/c?x=1"},
      {"www.example.com/a", true, "http://www.example.com/a"},
      {"https://www.example.com:443/", true, "https://www.example.com:443/"},
      {"http://www.example.com:8080", true, "http://www.example.com:8080/"},
      {"http://a.com:0080/", true, "http://a.com/"},
      {"http://www.example.com", true, "http://www.example.com/"},
      {"http://a.com#top", true, "http://a.com/"},
      {"http://a.com?x=1", true, "http://a.com/?x=1"},
      {"http://a.com/?", true, "http://a.com/"},
      {"  http://a.com/x \r\n", true, "http://a.com/x"},
      {"http://www.a.com./", true, "http://www.a.com/"},
      {"http://u:p@A.com/x", true, "http://u:p@a.com/x"},
      {"http://u@a.com/x", true, "http://u@a.com/x"},
      {"mailto:Someone@Example.COM", true, "mailto:Someone@example.com"},
      {"http://1.2.3.4/", true, "http://1.2.3.4/"},
      {"http://1.2.3.0001/", true, "http://1.2.3.0001/"},
      // an empty scheme is a scheme: no "http" is made up for it
      {"://a.com/x", true, "://a.com/x"},
      {"://A.com:80", true, "://a.com/"},
  };
  ExpectNormalForms(cases);
}

TEST(KurlNormalize, PathSegmentsAndEscapes) {
  // With the flag set, dot segments resolve, a leading ".." stops at the root, and empty segments
  // collapse. %7e decodes, "+" becomes %20, hex is upper-cased, raw bytes above 0x7f and a "%"
  // without two hex digits are escaped, and "=" and "!" are escaped while the other punctuation
  // shown is kept. With the flag clear, the path stays as written.
  const NormCase cases[] = {
      {"http://a.com/a/b/", true, "http://a.com/a/b/"},
      {"http://a.com/../a", true, "http://a.com/a"},
      {"http://a.com//a//b", true, "http://a.com/a/b"},
      {"http://a.com/a/..", true, "http://a.com/"},
      {"http://a.com/a/b/../../../c/./", true, "http://a.com/c/"},
      {"http://a.com/%7e/a+b/c%20d", true, "http://a.com/~/a%20b/c%20d"},
      {"http://a.com/%7e/a+b/c%20d", false, "http://a.com/%7e/a+b/c%20d"},
      {"http://a.com/%c3%a9", true, "http://a.com/%C3%A9"},
      {"http://a.com/\xC3\xA9", true, "http://a.com/%C3%A9"},
      {"http://a.com/%zz%4", true, "http://a.com/%25zz%254"},
      {"http://a.com/x%2Fy", true, "http://a.com/x%2Fy"},
      {"http://a.com/a&b=c!d,e:f;(g)~{h}", true, "http://a.com/a&b%3Dc%21d,e:f;(g)~{h}"},
      {"http://a.com/a%00b", true, "http://a.com/a%00b"},
      // segments decoding to zero bytes only decode to nothing
      {"http://a.com/%00/b", true, "http://a.com/b"},
      {"http://a.com/a/%00%00", true, "http://a.com/a"},
      {"http://a.com/%00/b", false, "http://a.com/%00/b"},
      // escaped dots are dot segments once decoded; "?" stays escaped
      {"http://a.com/a/%2e%2E/b/%2E", true, "http://a.com/b"},
      {"http://a.com/a%3Fb/c", true, "http://a.com/a%3Fb/c"},
  };
  ExpectNormalForms(cases);
}

TEST(KurlNormalize, QueryParameters) {
  // The default filter drops sessionid and PHPSESSID in any case, with "-" or "_" too, but not
  // sessionid1 or sid; names are decoded before matching. The query is re-encoded even with the
  // flag clear, empty and nameless parameters vanish, a second "=" is escaped, and a %00 name
  // drops its parameter while a %00 value becomes empty.
  const NormCase cases[] = {
      {"http://a.com/?sessionid=1&SessionID=2&sessionid1=3&sid=4", true,
       "http://a.com/?sessionid1=3&sid=4"},
      {"http://a.com/?Session-Id=1&session_id=2&k=v", true, "http://a.com/?k=v"},
      {"http://a.com/?q=a+b&r=%7e&s=x/y", false, "http://a.com/?q=a%20b&r=~&s=x/y"},
      {"http://a.com/?=x&a&b=&c=1", true, "http://a.com/?a&b=&c=1"},
      {"http://a.com/?a=%26&b=1=2&%3D=x", true, "http://a.com/?a=%26&b=1%3D2&%3D=x"},
      {"http://a.com/?&&a=1&&", true, "http://a.com/?a=1"},
      {"http://a.com/?%70hpsessid=1&b=2", true, "http://a.com/?b=2"},
      {"http://a.com/?%00=1&b=%00&%00%00&c=2", true, "http://a.com/?b=&c=2"},
  };
  ExpectNormalForms(cases);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// url is a std::string so cases can be built by concatenation; a code of 0 means the URL was
// accepted.
struct ErrCase {
  std::string url;
  int code;
};

void ExpectCodes(const ErrCase* cases, size_t n, int memMode) {
  for (size_t i = 0; i < n; ++i) {
    std::unique_ptr<kurl> u = Make(cases[i].url.c_str(), memMode);
    // Messages print only the first 80 characters, because some cases run to thousands.
    EXPECT_EQ(cases[i].code, u->getErrorCode())
        << cases[i].url.substr(0, 80) << " mode " << memMode;
    // A URL with an error has no canonical form; the caller keeps it as it was.
    if (cases[i].code != 0) {
      EXPECT_EQ(nullptr, u->normalize(true)) << cases[i].url.substr(0, 80);
    }
  }
}

TEST(KurlSetUrl, HostChecks) {
  const std::string label63 = Repeat('a', 63);
  std::string labels31, labels32;
  // Thirty "a." labels plus "com" make 31; labels32 adds one more and is refused, while 31 labels
  // with a trailing dot still pass.
  for (int i = 0; i < 30; ++i) labels31 += "a.";  // with "com": 31 labels
  labels32 = labels31 + "a.";
  // An IPv4 host needs exactly four numeric parts, each at most 255 and not all zero, with any
  // number of leading zeros allowed. Unknown top-level names and empty labels are refused, a label
  // may hold 63 characters, and the port must be digits from 1 to 65535, given once.
  const ErrCase cases[] = {
      {"", 10002},
      {" \t\r\n", 10002},
      {"localhost", 10003},
      {"localhost/x", 10003},
      {"/x/y", 10003},
      {"../a.com/x", 10003},
      {"./x", 10003},
      {"http://", 10003},
      {"localhost:8080", 10005},
      {"user@localhost", 10005},
      {"com.", 10005},
      {"1.2.3.4", 0},
      {"255.255.255.255:81", 0},
      {"1.2.3", 10004},
      {"1.2.3.256", 10004},
      {"1.2.3.0400", 10004},
      {"1.2.3.0001", 0},
      {"0001.0002.0003.00000255", 0},
      {"1.2.3.00000000000000000256", 10004},
      {"0.0.0.0", 10004},
      {"1.2.3.4.5", 10004},
      {"a.1.2.3", 10004},
      {"www.example.zz", 10004},
      {"www.example.app", 10004},
      {"a..com", 10004},
      {".a.com", 10004},
      {"http://:80/", 10004},
      {"www." + label63 + ".com", 0},
      {"www." + label63 + "a.com", 10006},
      {labels31 + "com", 0},
      {labels31 + "com.", 0},
      {labels32 + "com", 10007},
      {"a.com:8x", 10015},
      {"a.com:0", 10015},
      {"a.com:", 10015},
      {"a.com:65535", 0},
      {"a.com:65536", 10015},
      {"a.com:99999999999999999999", 10015},
      {"a.com:80:90", 10015},
  };
  ExpectCodes(cases, sizeof cases / sizeof cases[0], KPub::KURL_MEM_FIXED);
  // A kurl made without a URL, or given a null one, reports an error and has no canonical form.
  std::unique_ptr<kurl> none(kurl::create(KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_FIXED));
  EXPECT_EQ(10001, none->getErrorCode());
  EXPECT_EQ(10001, none->setUrl(static_cast<const char*>(nullptr)));
  EXPECT_EQ(nullptr, none->normalize(true));
}

TEST(KurlSetUrl, PartLimitsOfFixedBuffers) {
  const std::string host250 = Repeat('h', 60) + "." + Repeat('h', 60) + "." + Repeat('h', 60) +
                              "." + Repeat('h', 60) + ".com";  // 248 characters
  const ErrCase fixed[] = {
      {Repeat('s', 15) + "://a.com/", 0},
      {Repeat('s', 16) + "://a.com/", 10009},
      {"http://" + Repeat('u', 31) + "@a.com/", 0},
      {"http://" + Repeat('u', 32) + "@a.com/", 10010},
      {"http://u:" + Repeat('p', 63) + "@a.com/", 0},
      {"http://u:" + Repeat('p', 64) + "@a.com/", 10011},
      {"http://hhhhhhh." + host250 + "/", 0},
      {"http://hhhhhhhh." + host250 + "/", 10012},
      {"http://a.com/" + Repeat('p', 510), 0},
      {"http://a.com/" + Repeat('p', 511), 10013},
      {"http://a.com/?" + Repeat('q', 511), 0},
      {"http://a.com/?" + Repeat('q', 512), 10014},
      {"http://a.com/#" + Repeat('f', 2047 - 14), 0},
      {"http://a.com/#" + Repeat('f', 2048 - 14), 10002},
  };
  ExpectCodes(fixed, sizeof fixed / sizeof fixed[0], KPub::KURL_MEM_FIXED);
  // The allocating mode accepts the longer scheme, path and query, and raises the whole-URL cap to
  // 4095.
  const ErrCase sized[] = {
      {Repeat('s', 16) + "://a.com/", 0},
      {"http://a.com/" + Repeat('p', 3000), 0},
      {"http://a.com/?" + Repeat('q', 3000), 0},
      {"http://a.com/#" + Repeat('f', 4095 - 14), 0},
      {"http://a.com/#" + Repeat('f', 4096 - 14), 10002},
  };
  ExpectCodes(sized, sizeof sized / sizeof sized[0], KPub::KURL_MEM_ALLOC);
}

TEST(KurlNormalize, ResultLimit) {
  // Every "!" becomes "%21": the parts fit their buffers but the result would not.
  const std::string url = "http://a.com/" + Repeat('!', 400) + "?q=" + Repeat('!', 400);
  std::unique_ptr<kurl> fixed = Make(url.c_str());
  ASSERT_EQ(0, fixed->getErrorCode());
  EXPECT_EQ(nullptr, fixed->normalize(true));
  EXPECT_EQ(10002, fixed->getErrorCode());
  std::unique_ptr<kurl> sized = Make(url.c_str(), KPub::KURL_MEM_ALLOC);
  const char* normal = sized->normalize(true);
  ASSERT_NE(nullptr, normal);
  EXPECT_EQ(13u + 1200 + 3 + 1200, strlen(normal));
  // Parts that outgrow their limits once escaped make no canonical form.
  const std::string wide = "http://a.com/" + Repeat('\xE9', 171);
  const std::string bangs = "http://a.com/?q=" + Repeat('!', 170);
  for (const std::pair<std::string, int>& c :
       {std::make_pair(wide, 10013), std::make_pair(bangs, 10014)}) {
    std::unique_ptr<kurl> u = Make(c.first.c_str());
    EXPECT_EQ(nullptr, u->normalize(true));
    EXPECT_EQ(c.second, u->getErrorCode());
    EXPECT_NE(nullptr, Make(c.first.c_str(), KPub::KURL_MEM_ALLOC)->normalize(true));
  }
  EXPECT_NE(nullptr, Make(("http://a.com/" + Repeat('\xE9', 170)).c_str())->normalize(true));
  // Without path re-encoding the same URL fits.
  EXPECT_NE(nullptr, Make(("http://a.com/" + Repeat('!', 400) + "?q=1").c_str())->normalize(false));
}

TEST(KurlDomain, RegistrableDomainAndLevels) {
  struct Case {
    const char* url;
    int level;
    const char* domain;
  } cases[] = {
      {"www.sina.com.cn", 0, "sina.com.cn"},
      {"www.sina.com.cn", 1, "www.sina.com.cn"},
      {"www.sina.com.cn", 2, nullptr},
      {"WWW.Google.COM", 0, "google.com"},
      {"a.b.bbc.co.uk", 0, "bbc.co.uk"},
      {"a.b.bbc.co.uk", 2, "a.b.bbc.co.uk"},
      {"a.b.bbc.co.uk", -1, nullptr},
      {"com.cn", 0, "com.cn"},
      {"x.sample.ad", 0, "sample.ad"},
      {"x.sample.zw", 0, "sample.zw"},
      {"x.sample.ac", 0, "sample.ac"},
      {"x.sample.museum", 0, "sample.museum"},
      {"x.sample.onion", 0, "sample.onion"},
      {"1.2.3.4", 0, "1.2.3.4"},
      {"localhost:80", 0, nullptr},
      {"www.example.zz", 0, nullptr},
      {"www.example.com", 0, "www.example.com"},  // "example" is a listed generic name
  };
  // Level 0 is the label before the public suffix, and each level adds one label to the left. A
  // level past the host's labels, a negative level, a single-label host under the strict flag and
  // an unknown top-level name all give null. A host that is itself a suffix, or an IPv4 address,
  // comes back unchanged.
  for (const Case& c : cases)
    EXPECT_EQ(Text(c.domain), Text(Make(c.url)->getDomainName(c.level, false)))
        << c.url << " level " << c.level;

  std::unique_ptr<kurl> u = Make("http://www.\xC3\xA9t\xC3\xA9.com/");
  // The second argument chooses escaped or raw bytes in the returned domain.
  EXPECT_EQ("%C3%A9t%C3%A9.com", Text(u->getDomainName(0, true)));
  EXPECT_EQ("\xC3\xA9t\xC3\xA9.com", Text(u->getDomainName(0, false)));

  std::unique_ptr<kurl> one = Make("http://localhost:8080/");
  EXPECT_EQ(10005, one->getErrorCode());
  EXPECT_EQ(nullptr, one->getDomainName(0, false));
  // Turning the strict flag off lets the single-label host through without setting the URL again.
  one->setStrictFlag(0);
  EXPECT_EQ("localhost", Text(one->getDomainName(0, false)));
}

TEST(KurlLists, PrivateFilterAndRootLists) {
  const char* filter[] = {"sid", "Token", nullptr};
  const char* root[] = {"LOCAL", "corp", nullptr};
  std::unique_ptr<kurl> u(kurl::create("http://a.b.corp.local/?sid=1&sessionid=2&TOKEN=3&tokens=4",
                                       KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_FIXED, filter, root));
  ASSERT_EQ(0, u->getErrorCode());
  // Filter names match whole parameter names in any case, so TOKEN goes and tokens stays.
  EXPECT_EQ("http://a.b.corp.local/?sessionid=2&tokens=4", Text(u->normalize(true)));
  // corp.local acts as the suffix, so the registrable domain is b.corp.local, and corp.local alone
  // comes back as itself.
  EXPECT_EQ("b.corp.local", Text(u->getDomainName(0, false)));
  EXPECT_EQ(10004, u->setUrl("http://www.example.com/"));
  EXPECT_EQ(0, u->setUrl("http://corp.local/"));
  EXPECT_EQ("corp.local", Text(u->getDomainName(0, false)));

  // Null lists bring back the built-in ones: sid is kept again and sessionid is removed.
  u->setRootDNS(nullptr);
  u->setFilter(nullptr);
  EXPECT_EQ(0, u->setUrl("http://www.example.com/?sid=1&sessionid=2"));
  EXPECT_EQ("http://www.example.com/?sid=1", Text(u->normalize(true)));
}

TEST(KurlParts, GettersAndTypes) {
  // Scheme and host come back lower-cased while the path keeps its case; getQueryPath joins path
  // and query without the fragment, and getFields fills an array indexed by the KURL_F_ constants.
  std::unique_ptr<kurl> u = Make("HTTP://u:p@Host.COM:8080/p/A?q=1#f");
  EXPECT_EQ("http", Text(u->getSchema()));
  EXPECT_EQ("u", Text(u->getUsername()));
  EXPECT_EQ("p", Text(u->getPassword()));
  EXPECT_EQ("host.com", Text(u->getHostname()));
  EXPECT_EQ(8080, u->getPort());
  EXPECT_EQ("/p/A?q=1", Text(u->getQueryPath()));
  EXPECT_EQ("q=1", Text(u->getQuery()));
  EXPECT_EQ("f", Text(u->getFragment()));
  const char* fields[KPub::KURL_FIELD_COUNT];
  EXPECT_EQ(0, u->getFields(fields));
  EXPECT_EQ("host.com", Text(fields[KPub::KURL_F_HOST]));
  EXPECT_EQ("/p/A", Text(fields[KPub::KURL_F_PATH]));

  std::unique_ptr<kurl> bare = Make("a.com");
  // A part absent from the URL comes back null, and a missing port comes back as 0.
  EXPECT_EQ(nullptr, bare->getSchema());
  EXPECT_EQ(nullptr, bare->getUsername());
  EXPECT_EQ(nullptr, bare->getQueryPath());
  EXPECT_EQ(0, bare->getPort());

  // Other types only validate.
  std::unique_ptr<kurl> check(kurl::create("http://a.com/x", 0, KPub::KURL_MEM_FIXED));
  EXPECT_EQ(0, check->getErrorCode());
  EXPECT_EQ(10005, check->setUrl("http://localhost:80/"));
  EXPECT_EQ(0, check->setUrl(std::string("http://a.com/x")));
  EXPECT_EQ(nullptr, check->normalize(true));
  EXPECT_EQ(nullptr, check->getHostname());
  check->setType(KPub::KURL_TYPE_PARTS);
  EXPECT_EQ("http://a.com/x", Text(check->normalize(true)));
}

TEST(KurlNormalize, UrlArgumentReplacesTheCurrentUrl) {
  std::unique_ptr<kurl> u(kurl::create(KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_FIXED));
  // The URL argument is set first, so its parts and error code replace the current ones, and a
  // refused URL gives null.
  EXPECT_EQ("http://a.com/x", Text(u->normalize("http://A.com/x", true)));
  EXPECT_EQ("http://a.com/x", Text(u->normalize(std::string("http://A.com/x"), true)));
  EXPECT_EQ("http://b.com/", Text(u->normalize("b.com", true)));
  EXPECT_EQ("b.com", Text(u->getHostname()));
  EXPECT_EQ(nullptr, u->normalize("localhost", true));
  EXPECT_EQ(10003, u->getErrorCode());
}

TEST(KurlMakeAbsUrl, RelativeReferences) {
  struct Case {
    const char *base, *rel, *abs;
  } cases[] = {
      {"http://a.com/d/e?x", "f", "http://a.com/d/f"},
      {"http://a.com/d/e?x", "../f", "http://a.com/f"},
      {"http://a.com/d/e?x", "/g", "http://a.com/g"},
      {"http://a.com/d/e?x", "//b.com/h", "http://b.com/h"},
      {"https://a.com/d/e?x", "//b.com/h", "https://b.com/h"},
      {"http://a.com/d/e?x", "?y=1", "http://a.com/d/e?y=1"},
      {"http://a.com/d/e?x", "", "http://a.com/d/e?x"},
      {"http://a.com/d/e?x", "#frag", "http://a.com/d/e?x"},
      {"http://a.com/d/e?x", "HTTPS://C.com", "https://c.com/"},
      {"http://a.com/d/e?x", "g?u=http://b.com/", "http://a.com/d/g?u=http://b.com/"},
      {"http://a.com:81/x/", "y", "http://a.com:81/x/y"},
      {"http://a.com", "y", "http://a.com/y"},
      {"http://u:p@a.com/x", "y", "http://u:p@a.com/y"},
      {"localhost", "y", nullptr},
  };
  // A relative path replaces the base's last segment, and ".." climbs one directory. "//" takes a
  // new host under the base's scheme, and a query keeps the base path. An empty or fragment-only
  // reference gives the base without its fragment, and an absolute reference is normalized on its
  // own. The base's port and user info carry over, and a refused base gives null.
  std::unique_ptr<kurl> u(kurl::create(KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_FIXED));
  for (const Case& c : cases)
    EXPECT_EQ(Text(c.abs), Text(u->makeabsurl(c.base, c.rel, true))) << c.base << " + " << c.rel;
  EXPECT_EQ("http://a.com/d/f", Text(u->makeabsurl(std::string("http://a.com/d/e"), "f", true)));
  EXPECT_EQ(nullptr, u->makeabsurl(nullptr, "f", true));
}

}  // namespace

namespace {

// URLs that reach every branch of the parser and the normaliser; the
// idempotence test also builds every combination of these parts.
const char* const kSchemes[] = {"", "http://", "HTTPS://", "ftp://", "file://", "file:///",
                                "://", "x-y+z://", "mailto:"};
const char* const kAuthorities[] = {
    "a.com",      "WWW.Example.COM.", "u:p@a.com",   "u@b.cn:80", "@a.com",    "u:@a.org:0080",
    "a.b.co.uk",  "1.2.3.4",          "1.2.3.0001",  "a.com:8080", "x.y:1",    "p@ss@a.com",
    "a b.com",    "0.0.0.0",          "localhost",   "a..com",     "a.com:",   "A.Com:443"};
const char* const kPaths[] = {"",           "/",           "/a/b/",        "/a/./b/../c",
                              "/..",        "//x//",       "/%2e/%2E%2e/y", "/.%2e/z",
                              "/%3F/q",     "/%23",        "/%00",          "/a%00b",
                              "/%00%00/c",  "/%7e+%20",    "/%zz%4",        "/%2F",
                              "/\xC3\xA9",  "/a&b=c;d:e",  "/%25",          "/a/%2E%2E/",
                              "/x\x01\x18"};
const char* const kQueries[] = {"",          "?",         "?a=1&b",      "?%00=1&c=%00",
                                "?=x&&y=",   "?q=a+b",    "?a=%26%3D",   "?PHPSESSID=1&k=v",
                                "?x=?/:",    "?%70hpsessid=2", "?a=b=c", "?%zz=%4"};
const char* const kFragments[] = {"", "#a?b"};

}  // namespace

// The canonical form is a fixed point: normalising it again changes nothing.
TEST(KurlNormalize, Idempotent) {
  // 9 schemes × 18 authorities × 21 paths × 12 queries × 2 fragments × 2 flags make 163296 URLs;
  // normalised counts those with a canonical form, and moved counts those whose form changed when
  // normalised again.
  int normalised = 0, moved = 0;
  for (const char* scheme : kSchemes)
    for (const char* authority : kAuthorities)
      for (const char* path : kPaths)
        for (const char* query : kQueries)
          for (const char* fragment : kFragments)
            for (bool flag : {true, false}) {
              const std::string url =
                  std::string(scheme) + authority + path + query + fragment;
              std::unique_ptr<kurl> first = Make(url.c_str());
              const char* once = first->normalize(flag);
              if (once == nullptr) continue;
              ++normalised;
              const std::string normal = once;
              // A fresh kurl parses the canonical form, so nothing from the first parse carries
              // over.
              const std::string again = Text(Make(normal.c_str())->normalize(flag));
              // a few examples are enough to see what moved
              if (again != normal && ++moved <= 10) {
                ADD_FAILURE() << url << " flag " << flag << ": " << normal << " -> " << again;
              }
            }
  EXPECT_EQ(0, moved);
  // The floor keeps the test from passing when most combinations are refused.
  EXPECT_GT(normalised, 15000);
}

// Escaping makes parts longer: a canonical form whose path or query no longer
// fits, or that is itself too long to be taken as a URL, is none.
TEST(KurlNormalize, IdempotentNearTheLimits) {
  const std::string wide = "\xC3\xA9";  // six characters once escaped
  std::vector<std::string> urls;
  // A pair escapes to six characters, so the path "/" + 6n is 505 at n = 84, 511 at 85 and 517 at
  // 86, around the fixed cap of 511. "q=" plus three characters per "!" passes 511 from n = 170,
  // and at 600 and 700 the path and query pass the fixed caps even raw.
  for (size_t n : {84, 85, 86, 170, 171, 600, 700}) {
    std::string path, query;
    for (size_t i = 0; i < n; ++i) path += wide;
    for (size_t i = 0; i < n; ++i) query += "!";
    urls.push_back("http://a.com/" + path);
    urls.push_back("http://a.com/x?q=" + query);
    // The third URL caps its path at 170 pairs, which is 340 bytes, and then appends the query.
    urls.push_back("http://a.com/" + path.substr(0, 2 * std::min<size_t>(n, 170)) + "?q=" + query);
  }
  for (const std::string& url : urls)
    for (int mode : {KPub::KURL_MEM_FIXED, KPub::KURL_MEM_ALLOC})
      for (bool flag : {true, false}) {
        std::unique_ptr<kurl> first = Make(url.c_str(), mode);
        const char* once = first->normalize(flag);
        if (once == nullptr) continue;
        const std::string normal = once;
        EXPECT_EQ(normal, Text(Make(normal.c_str(), mode)->normalize(flag)))
            << url.size() << " bytes, mode " << mode << " flag " << flag;
      }
}
