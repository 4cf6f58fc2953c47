/*
 * Inserts a document's text into a viewer page, and builds a document download URL from the id a
 * page names. Composition finds the insertion point first and resets this thread's character
 * detector. It then takes the text as plain text or from the SWF files in the content, and
 * converts it to GB18030 when the page declares gbk. Non-fatal results are merged into one code
 * with std::max and reported as kSwfOk when that code is a warning.
 */
#include "swfstrings/SwfCompose.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "htmlcharset/html_charset.h"
#include "kpub/kregex.h"
#include "swfstrings/SwfConvert.h"
#include "swfstrings/SwfExtract.h"
#include "swfstrings/SwfResult.h"

namespace {

// The site's markup; these change when the site changes its viewer.
const char kDocIdPattern[] = "<input *name *= *\"doc_id\" *value *= *\"([0-9a-zA-Z]+)\"";
const char kDocReaderPattern[] = "<div *id *= *\"doc_reader\" *>";
const char kDocReaderText[] = "<div id=\"doc_reader\">";
// Matched as a prefix because the tag may carry further attributes; the text then goes after the
// tag's closing '>'.
const char kBdDocReaderText[] = "<div class=\"bd doc-reader\"";
const char kWrapOpen[] =
    "<div style=\"height:500px;word-break:break-all;overflow:hidden;display:block;"
    "text-overflow:ellipsis;background-color:#bbbbbb;border:1px solid black;\">";
const char kWrapClose[] = "</div>";
const char kDefaultDocServiceBase[] = "http://wenku.baidu.com/play";

constexpr size_t kCharsetNameCapacity = 32;
// Marker of SWF data: " CWS", " FWS" or " ZWS" with "WS" at these positions.
constexpr size_t kSwfMarkFirst = 3;
constexpr size_t kSwfMarkLast = 149;
// A plain-text header ends with "} " before this position.
constexpr size_t kPlainHeaderLimit = 150;

std::mutex g_baseMutex;
std::string g_strDocServiceBase = kDefaultDocServiceBase;

// The length is clamped to INT_MAX because html_charset takes an int. The name starts zeroed, and
// an empty name never compares equal to gbk.
bool PageIsGbk(const std::string& page) {
  char name[kCharsetNameCapacity] = {0};
  int len = static_cast<int>(std::min<size_t>(page.size(), INT_MAX));
  html_charset(page.data(), len, name, sizeof(name));
  return strcasecmp(name, "gbk") == 0;
}

bool FindAfterBdDocReader(const std::string& page, size_t& pos) {
  size_t p = page.find(kBdDocReaderText);
  if (p == std::string::npos) return false;
  // sizeof counts the terminator, hence the - 1, so the search for '>' starts right after the
  // literal text.
  size_t gt = page.find('>', p + sizeof(kBdDocReaderText) - 1);
  if (gt == std::string::npos) return false;
  pos = gt + 1;
  return true;
}

bool FindInsertPos(const std::string& page, size_t& pos, int& code) {
  // Compiled once per process. A pattern that fails to compile is recorded as kSwfRegcompFailed
  // and the literal tag is searched instead; either way, no match falls through to the third form.
  static const KPub::Regex re(kDocReaderPattern);
  if (re.error().empty()) {
    size_t begin = 0;
    if (re.Find(page, begin, pos)) return true;
  } else {
    code = std::max(code, static_cast<int>(kSwfRegcompFailed));
    size_t p = page.find(kDocReaderText);
    if (p != std::string::npos) {
      pos = p + sizeof(kDocReaderText) - 1;
      return true;
    }
  }
  return FindAfterBdDocReader(page, pos);
}

// Positions of "WS" only grow, so the first one outside the window ends the scan. Example: " CWS"
// starting at 10 puts "WS" at 12, c[11] is 'C' and c[10] a space, so the content counts as SWF.
bool LooksLikeSwf(const std::string& c) {
  size_t from = 0;
  for (;;) {
    size_t p = c.find("WS", from);
    if (p == std::string::npos || p < kSwfMarkFirst || p > kSwfMarkLast) return false;
    char kind = c[p - 1];
    if ((kind == 'C' || kind == 'F' || kind == 'Z') && c[p - 2] == ' ') return true;
    from = p + 1;
  }
}

// Drops a header ending in "} " found before position 150, the spaces after it, and every CR and
// LF. Example: "{h} a\r\nb" gives "ab".
std::string PlainText(const std::string& c) {
  size_t start = 0;
  size_t p = c.find("} ");
  if (p != std::string::npos && p < kPlainHeaderLimit) {
    start = p + 2;
    while (start < c.size() && c[start] == ' ') ++start;
  }
  std::string text;
  text.reserve(c.size() - start);
  for (size_t i = start; i < c.size(); ++i) {
    if (c[i] != '\r' && c[i] != '\n') text += c[i];
  }
  return text;
}

// The text to insert, or a failure code; warnings are noted in code.
int DocumentText(const std::string& content, size_t maxText, std::string& text, int& code) {
  if (!LooksLikeSwf(content)) {
    text = PlainText(content);
    return kSwfOk;
  }
  int rc = ExtractStringsFromSwfStream(content, text, true, maxText);
  // Errors stop composition; warnings are kept in code and composition goes on.
  if (rc != kSwfOk && !IsWarnMsg(rc)) return rc;
  code = std::max(code, rc);
  // The detector has been fed every non-entity character that was kept; text it does not accept is
  // rejected as kSwfMessyBody.
  if (!SwfThreadLocalState().m_detector.IsValidStream()) return kSwfMessyBody;
  return kSwfOk;
}

}  // namespace

void SetBaiduDocServiceBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  g_strDocServiceBase = base;
}

std::string BaiduDocServiceBase() {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  return g_strDocServiceBase;
}

int ExtractSwfDownloadUrlFromBaidu(const std::string& page, std::string& url, int pageCount) {
  static const KPub::Regex re(kDocIdPattern);
  std::string id;
  if (!re.Search(page, {&id})) return 0;
  std::string base = BaiduDocServiceBase();
  // The 64 extra bytes cover the separator, the query text and the digits of any int. Example:
  // base "B", id "abc" and pageCount 5 give "B/abc?pn=1&rn=5".
  std::vector<char> buf(base.size() + id.size() + 64);
  snprintf(buf.data(), buf.size(), "%s/%s?pn=1&rn=%d", base.c_str(), id.c_str(), pageCount);
  url = buf.data();
  return 1;
}

int ComposePageWithSwfFromBaidu(const std::string& content, std::string& page, size_t maxText) {
  int code = kSwfOk;
  bool gbk = PageIsGbk(page);
  size_t pos = 0;
  if (!FindInsertPos(page, pos, code)) return kSwfNoInsertPos;
  // Reset before extraction because ReadIn accumulates on this thread's detector across calls.
  SwfThreadLocalState().m_detector.Reset();
  std::string text;
  int rc = DocumentText(content, maxText, text, code);
  if (rc != kSwfOk) return rc;
  if (gbk) {
    std::string converted;
    rc = ConvertUtf8ToGb18030(text, converted);
    // A failed conversion keeps the UTF-8 text and notes the result in code.
    if (rc == kSwfOk) {
      text.swap(converted);
    } else {
      code = std::max(code, rc);
    }
  }
  page.insert(pos, kWrapOpen + text + kWrapClose);
  return IsWarnMsg(code) ? kSwfOk : code;
}
