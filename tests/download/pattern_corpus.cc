/*
 * Builds a fixed corpus of inputs and the list of pattern uses to run over it, then turns an
 * engine's results into text lines that can be stored and compared. Inputs reads length-prefixed
 * records from an optional gzip file and appends pages, headers and URLs from a generator with a
 * constant seed. Fingerprint hashes the corpus for the first line. Lines runs every use from Uses
 * on every input through the caller's engine. ReadLines and WriteLines keep those lines
 * gzip-compressed, one per line.
 */
#include "pattern_corpus.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <random>

#include "Patterns.h"
#include "kpub/kmd5.h"
#include "url_util.h"

namespace pattern_corpus {

namespace {

// The pattern text is read through each object's pattern() at call time, with options 0.
std::vector<Use> UrlUses() {
  return {
      {"parseurl", g_parseurl.pattern(), 0, Mode::kSearch},
      {"replace", g_replace.pattern(), 0, Mode::kReplaceFirst},
      {"replace1", g_replace1.pattern(), 0, Mode::kReplaceAll},
      {"replace2", g_replace2.pattern(), 0, Mode::kReplaceAll},
  };
}

// Pieces the generator strings together. The raw generator's words are
// used directly: the standard distributions differ between libraries.
class Gen {
 public:
  // The standard fixes std::mt19937's output for a given seed, so raw words and modulo keep the
  // corpus the same across libraries.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Requires n > 0 and returns a value in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  // True when Below(100) falls in 0 to percent-1; for example, Chance(30) succeeds on 30 of the
  // 100 values.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Below(N)];
  }

  std::string Space() {
    // The empty string appears twice, so no space is twice as likely as any other single entry.
    static const char* const kSpaces[] = {"", "", " ", "  ", "\t", "\n", "\r\n", " \n "};
    return Pick(kSpaces);
  }
  std::string Quote() {
    static const char* const kQuotes[] = {"\"", "'", "", "\"", "\\'"};
    return Pick(kQuotes);
  }
  // how 0 and 3 keep s as it is, 1 upper-cases all of it, and 2 upper-cases each character with
  // even chance. Nothing is lower-cased, so capitals in s stay.
  std::string Case(const std::string& s) {
    std::string out = s;
    const uint32_t how = Below(4);
    for (char& c : out) {
      if (how == 1) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (how == 2 && Chance(50)) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return out;
  }
  // Emits 0 to max pieces. Each piece is, with 3 % chance, one random byte of any value including
  // NUL, and otherwise a word from kWords.
  std::string Filler(size_t max) {
    static const char* const kWords[] = {"text ",
                                         "<p>",
                                         "</p>",
                                         "<div class=\"x\">",
                                         "</div>",
                                         "\n",
                                         "\r\n",
                                         "a",
                                         "\xe4\xb8\xad",
                                         "\xb0\xa1",
                                         "&amp;",
                                         "<br>",
                                         "location",
                                         "self.",
                                         "{",
                                         "}",
                                         "(",
                                         ")",
                                         ";",
                                         ">",
                                         "<",
                                         "=",
                                         "\"",
                                         "'",
                                         "http://",
                                         "script",
                                         "<title>",
                                         "</title>",
                                         "<!--[if IE]>",
                                         "<![endif]-->",
                                         "<noscript>",
                                         "</noscript>"};
    std::string out;
    const size_t n = Below(static_cast<uint32_t>(max) + 1);
    for (size_t i = 0; i < n; ++i) {
      if (Chance(3)) {
        out += static_cast<char>(Below(256));
      } else {
        out += Pick(kWords);
      }
    }
    return out;
  }
  std::string Url() {
    static const char* const kSchemes[] = {"http",   "https",      "HTTP", "ftp",
                                           "mailto", "javascript", "",     "h"};
    static const char* const kHosts[] = {
        "a.test", "www.example.com",   "127.0.0.1",        "xn--h.test", "host$x",
        "",       "wenku.corpus.test", "WENKU.corpus.TEST"};
    static const char* const kPaths[] = {"",
                                         "/",
                                         "/a/b.html",
                                         "/view/abc123.html",
                                         "/view/A1.html",
                                         "/x/../y/./z",
                                         "/p#q",
                                         "/$",
                                         "/view/ab.html\n",
                                         "/a?b"};
    // The URL is scheme, separator, optional user info, host, optional port, path, query and
    // fragment. With 10 % chance a CR or LF is then inserted anywhere, including the very start or
    // end.
    std::string url = Pick(kSchemes);
    // The nested chances give "://" in 81 %, a bare ":" in 9 % and no separator in 10 % of URLs.
    if (Chance(90)) url += Chance(90) ? "://" : ":";
    if (Chance(15)) url += std::string("user") + (Chance(70) ? ":pw" : "") + "@";
    url += Pick(kHosts);
    if (Chance(25)) url += Chance(50) ? ":80" : ":8080$";
    url += Pick(kPaths);
    if (Chance(30)) url += "?q=" + Filler(2);
    if (Chance(20)) url += "#frag" + std::string(Chance(30) ? "$x" : "");
    if (Chance(10))
      url.insert(Below(static_cast<uint32_t>(url.size() + 1)), Chance(50) ? "\r" : "\n");
    return url;
  }

  // A meta refresh tag with random case, spacing and quoting. The url= part appears in 70 % of
  // tags, and 20 % lack the closing ">".
  std::string Meta() {
    std::string m = Case("<meta") + Space() + Case("http-equiv=") + Quote() + Case("Refresh") +
                    Quote() + Space() + "content=" + Quote() + Pick(kDelays);
    if (Chance(70))
      m += Space() + ";" + Space() + Case("url") + Space() + "=" + Space() + Quote() + Url();
    return m + Quote() + (Chance(80) ? ">" : "");
  }
  std::string Charset() {
    static const char* const kNames[] = {"gb2312",   "GBK", "utf-8",   "big5",      "x.y-z_1",
                                         "\"utf8\"", "",    "gb18030", "iso-8859-1"};
    // Each form has six %s slots, filled in order with quote, quote, space, quote, name and quote.
    // The whole result then passes through Case.
    static const char* const kForms[] = {
        "<meta http-equiv=\"Content-Type\" content=%stext/html%s;%scharset=%s%s%s>",
        "<meta content=%stext/xml%s%scharset =%s%s%s>",
        "<meta http-equiv=%sContent-Language%s content=%s%s%s%s>",
        "<?xml version=\"1.0\"%sencoding=%s%s%s%s%s?>",
        "<?xml%s%s%s encoding%s=%s%s>",
        "<base href=%s%s%s%s%s%s>"};
    char buf[512];
    const std::string q = Quote();
    snprintf(buf, sizeof buf, Pick(kForms), q.c_str(), q.c_str(), Space().c_str(), q.c_str(),
             Pick(kNames), q.c_str());
    return Case(buf);
  }
  std::string Script() {
    static const char* const kBodies[] = {
        "self.location=%s%s%s",
        "self.location.href = (%s%s%s)",
        "location.href=%s%s%s;",
        "window.location.href=%s%s%s",
        "window.location = %s%s%s;",
        "window.onload=function(){window.location=%s%s%s;}",
        "document.location.href=%s%s%s",
        "function reload(){ document.location.reload(); } setTimeout(\"reload()\", %s%s%s)",
        "var x = 1; self.location = %s%s%s; var y = 2;",
        "if (a) { location = %s%s%s; }"};
    static const char* const kOpens[] = {"<script>", "<script language=\"javascript\">",
                                         "< script type=\"text/javascript\">", "<SCRIPT>",
                                         "<script src=x>"};
    static const char* const kTargets[] = {
        "/next.html", "http://a.test/b", "12", "3000", "../up", "x y", "", "30"};
    // q is drawn once, so the same quote opens and closes the target.
    const std::string q = Quote();
    char buf[512];
    snprintf(buf, sizeof buf, Pick(kBodies), q.c_str(), Pick(kTargets), q.c_str());
    // 15 % of results are an onLoad body attribute instead of a script element.
    if (Chance(15)) {
      return Case(std::string("<body onLoad=") + q +
                  (Chance(50) ? "location.href=" : "document.location.href=") + Pick(kTargets) + q +
                  ">");
    }
    // The closing tag is left out in 15 % of scripts.
    return Case(Pick(kOpens)) + Space() + buf + Space() + (Chance(85) ? Case("</script>") : "");
  }
  // 30 % of pages start with html and head tags. Then come 1 to 8 pieces: meta refresh, charset
  // declaration and script each with one chance in five, and filler with two in five.
  std::string Page() {
    std::string page = Chance(30) ? "<html><head>" : "";
    const uint32_t pieces = 1 + Below(8);
    for (uint32_t i = 0; i < pieces; ++i) {
      switch (Below(5)) {
        case 0:
          page += Meta();
          break;
        case 1:
          page += Charset();
          break;
        case 2:
          page += Script();
          break;
        default:
          page += Filler(40);
          break;
      }
      page += Space();
    }
    // In 5 % of pages, a run of 0 to 299,999 copies of 'a' or '<' makes the input far longer than
    // the rest.
    if (Chance(5)) page += std::string(Below(300000), Chance(50) ? 'a' : '<');
    return page;
  }
  // Builds one to three header blocks. Each block has a status line and up to five name/value
  // lines, ends lines with CRLF in 80 % of cases and bare LF otherwise, and closes with a blank
  // CRLF line.
  std::string Header() {
    static const char* const kStatus[] = {"HTTP/1.1 200 OK",   "HTTP/1.0 302 Found", "HTTP/2 200",
                                          "http/1.1   404",    "HTTP/1.1 301",       "HTTP/1.x 200",
                                          "HTTP/1.1\t500 Oops"};
    static const char* const kNames[] = {
        "Location: ", "location:",       "Content-Type: ", "content-type:  ",
        "ETag: ",     "Last-Modified: ", "X-Location: ",   "Server: "};
    static const char* const kValues[] = {"text/html; charset=gbk",
                                          "text/html;charset=\"UTF-8\"",
                                          "\"abc\"",
                                          "W/\"x\"",
                                          "Mon, 01 Jan 2024 00:00:00 GMT",
                                          "/moved",
                                          "http://b.test/c?d",
                                          "text/xml",
                                          "",
                                          "a b c"};
    std::string h;
    const uint32_t blocks = 1 + Below(3);
    for (uint32_t b = 0; b < blocks; ++b) {
      h += Pick(kStatus);
      h += Chance(80) ? "\r\n" : "\n";
      const uint32_t lines = Below(6);
      for (uint32_t i = 0; i < lines; ++i) {
        h += Case(Pick(kNames));
        h += Pick(kValues);
        h += Chance(80) ? "\r\n" : "\n";
      }
      h += "\r\n";
    }
    return h;
  }

 private:
  static constexpr const char* kDelays[] = {"0", "5", "0.5", "1.2.3", "", "99999999999", ".", "3"};
  // This is the only source of randomness. Adding, removing or reordering any draw changes every
  // later input, and with it the fingerprint.
  std::mt19937 rng_;
};

// Changing these counts changes the fingerprint and the indexes of later inputs.
constexpr size_t kPages = 2500;
constexpr size_t kHeaders = 1000;
constexpr size_t kUrls = 1500;

// Bytes below 0x21 or above 0x7e, and '\\' and '|', become \xHH in lower-case hex, so a part holds
// no tab, newline or separator. For example, a newline becomes \x0a.
std::string Escape(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '\\' || c == '|') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::vector<Use> Uses() {
  std::vector<Use> uses;
  // Paired by index with kThreadPatterns.
  static const char* const kThreadNames[kThreadPatternCount] = {
      "meta",     "location",    "content_type", "header_charset", "etag",
      "last_mod", "content_cs1", "content_cs2",  "xml_decl",       "base_href"};
  for (int i = 0; i < kThreadPatternCount; ++i) {
    uses.push_back(
        {kThreadNames[i], kThreadPatterns[i].text, kThreadPatterns[i].options, Mode::kSearch});
  }
  // The XML declaration pattern is used a second time, with Mode::kPrefix under its own name.
  uses.push_back({"xml_decl_prefix", kThreadPatterns[kXmlDeclarationPattern].text,
                  kThreadPatterns[kXmlDeclarationPattern].options, Mode::kPrefix});
  uses.push_back({"status", kStatusLinePattern.text, kStatusLinePattern.options, Mode::kSearch});
  for (size_t i = 0; i < kScriptJumpPatternCount; ++i) {
    uses.push_back({"script" + std::to_string(i), kScriptJumpPatterns[i].text,
                    kScriptJumpPatterns[i].options, Mode::kSearch});
  }
  uses.push_back({"doc_page", DocPagePattern(kDocHost), kDocPageOptions, Mode::kWhole});
  for (Use& u : UrlUses()) uses.push_back(u);
  // This use carries no pattern text and no options; only its name and mode identify it.
  uses.push_back({"quote_meta", "", 0, Mode::kQuoteMeta});
  return uses;
}

// Each record in the fixed file is a decimal length line followed by that many bytes plus one
// more, which is dropped. Without the file, only the generated inputs are returned.
std::vector<std::string> Inputs(const std::string& fixedPath) {
  std::vector<std::string> inputs;
  gzFile in = gzopen(fixedPath.c_str(), "rb");
  if (in != nullptr) {
    char line[32];
    while (gzgets(in, line, sizeof line) != nullptr) {
      const size_t len = strtoul(line, nullptr, 10);
      std::string record(len + 1, '\0');
      // A short read stops reading, keeps the earlier records and discards the partial one.
      if (gzread(in, &record[0], static_cast<unsigned>(len + 1)) != static_cast<int>(len + 1))
        break;
      record.pop_back();
      inputs.push_back(std::move(record));
    }
    gzclose(in);
  }
  // The constant seed makes the generated part the same on every run.
  Gen gen(20261213);
  for (size_t i = 0; i < kPages; ++i) inputs.push_back(gen.Page());
  for (size_t i = 0; i < kHeaders; ++i) inputs.push_back(gen.Header());
  for (size_t i = 0; i < kUrls; ++i) inputs.push_back(gen.Url());
  return inputs;
}

std::string Fingerprint(const std::vector<std::string>& inputs) {
  std::string all;
  // Prefixing each input with its length gives different digests for different splits of the same
  // bytes. For example, {"ab","c"} hashes "2:ab1:c" while {"a","bc"} hashes "1:a2:bc".
  for (const std::string& s : inputs) all += std::to_string(s.size()) + ":" + s;
  return "corpus " + std::to_string(inputs.size()) + " " + KPub::Md5Hex(all);
}

std::vector<std::string> Lines(const std::vector<std::string>& inputs, const Engine& engine) {
  const std::vector<Use> uses = Uses();
  std::vector<std::string> lines{Fingerprint(inputs)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (const Use& use : uses) {
      const Result r = engine(use, inputs[i]);
      if (!r.matched) continue;
      // Each line holds the input index, a tab, the use name, a tab, then the escaped parts joined
      // by '|'. A use that does not match writes no line.
      std::string line = std::to_string(i) + "\t" + use.name + "\t";
      for (size_t p = 0; p < r.parts.size(); ++p) line += (p ? "|" : "") + Escape(r.parts[p]);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return lines;
  std::string line;
  char buf[4096];
  // gzgets returns at most 4095 bytes per call, so a longer line is gathered in pieces until its
  // newline. A final piece without a newline is not added.
  while (gzgets(in, buf, sizeof buf) != nullptr) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  gzclose(in);
  return lines;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  // "wb9" writes at compression level 9.
  gzFile out = gzopen(path.c_str(), "wb9");
  if (out == nullptr) return false;
  bool ok = true;
  for (const std::string& l : lines) {
    // After the first failed write, short-circuiting skips the remaining writes. gzclose still
    // runs, and its result is combined with ok.
    ok =
        ok && gzwrite(out, l.data(), static_cast<unsigned>(l.size())) == static_cast<int>(l.size());
    ok = ok && gzputc(out, '\n') == '\n';
  }
  return gzclose(out) == Z_OK && ok;
}

}  // namespace pattern_corpus
