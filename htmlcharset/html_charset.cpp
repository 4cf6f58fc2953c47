/*
 * Judges the charset of an HTML page. get_html_charset tries, in order, a leading byte-order mark,
 * a UTF-8 test over the text from the first recognised tag, the first usable meta declaration or a
 * UTF-8 title within the scan window, and finally the statistical detectors. html_charset wraps it
 * and also writes out a charset name. meta_charset_check tests a declared type against the page's
 * bytes, and get_meta_charset parses one meta tag's attributes.
 */
#include "htmlcharset/html_charset.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string_view>

#include "htmlcharset/charset_detect.h"
#include "htmlcharset/text_scan.h"

namespace {

using htmlcharset::DropXPrefix;
using htmlcharset::kDetectRatio;
using htmlcharset::kHeadWindow;
using htmlcharset::kMinText;
using htmlcharset::StartsWithNoCase;
using htmlcharset::TagEnd;

// Bounds of the charset scan; the detectors bound themselves further.
constexpr int kTagSearchWindow = 102400;
// The UTF-8 precheck looks at up to 512 KiB; meta scanning and statistics look at 20 KiB; a title
// test looks at 256 bytes from "<title".
constexpr int kUtf8PrecheckWindow = 524288;
constexpr int kScanWindow = 20480;
constexpr int kTitleWindow = 256;

typedef const unsigned char* Bytes;

Bytes U(const char* p) { return reinterpret_cast<Bytes>(p); }

// Clamps a scan to window bytes: with 30000 bytes left and a window of 20480, the limit is p +
// 20480.
const char* Limit(const char* p, const char* end, int window) {
  return end - p > window ? p + window : end;
}

// Ends a charset value, so charset="gbk"; stops at the closing quote and yields "gbk".
bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ';' || c == '>';
}

// A value may not begin with '=', a blank or a quote, so state 5 in get_meta_charset steps over
// the "=\"" that follows "charset".
bool IsNameLead(char c) { return c != '=' && c != ' ' && c != '\t' && c != '"' && c != '\''; }

// The first "<!doctype", "<html", "<title", "<meta" or "<body" in the window,
// or text when there is none.
const char* DocumentStart(const char* text, const char* end) {
  // Tags are matched case-insensitively; any bytes before the first of them are left out of every
  // later test, and with none in the first 100 KiB the whole text is used.
  static const char* const kTags[] = {"<!doctype", "<html", "<title", "<meta", "<body"};
  const char* limit = Limit(text, end, kTagSearchWindow);
  for (const char* p = text; p < limit; ++p) {
    if (*p != '<') continue;
    for (const char* tag : kTags) {
      if (StartsWithNoCase(p, end, tag)) return p;
    }
  }
  return text;
}

// Past the "-->" closing the comment at p, or end when it is not closed.
const char* SkipHtmlComment(const char* p, const char* end) {
  static const char kClose[] = "-->";
  // The search starts past "<!--", so the dashes of the opener cannot also close it; an unclosed
  // comment runs to end.
  const char* close = std::search(std::min(p + 4, end), end, kClose, kClose + 3);
  return close == end ? end : close + 3;
}

// Statistics that decide when no declaration did.
charset_t ByStatistics(const char* p, const char* end, bool declared) {
  // GBK and Big5 are tried first. When a declaration survived, only these two may override it;
  // otherwise the Japanese, single-byte and Korean detectors follow in that order.
  Bytes s = U(p), e = U(end);
  if (is_gp_gbk_encoding(s, e, kDetectRatio) > 0) return CHARSET_GBK;
  if (is_gp_big5_encoding(s, e, kDetectRatio) > 0) return CHARSET_BIG5;
  if (declared) return CHARSET_NONE;
  if (is_euc_jp_encoding(s, e, kDetectRatio) > 0) return CHARSET_EUC_JP;
  if (is_sjis_jp_encoding(s, e, kDetectRatio) > 0) return CHARSET_SHIFT_JIS;
  switch (is_iso_8859_encoding(s, e, kDetectRatio)) {
    case 2:
      return CHARSET_WINDOWS_1251;
    case 3:
      return CHARSET_WINDOWS_1252;
    case 1:
      return CHARSET_ISO_8859_1;
  }
  if (is_euc_kr_encoding(s, e, kDetectRatio) > 0) return CHARSET_EUC_KR;
  return CHARSET_NONE;
}

// Outcome of one meta declaration: -1 to go on scanning, else the type.
int JudgeMeta(const char* p, const char* end, int m, const char** name, int* namelen) {
  // A tag without a charset value, or with one that does not begin with a letter, is passed over.
  if (get_meta_charset(p, end, name, namelen) == 0) return -1;
  if (!isalpha(static_cast<unsigned char>(**name))) return -1;
  DropXPrefix(name, namelen);
  charset_t t = charset_name_to_type(*name, *namelen);
  // A UTF-8 declaration is distrusted when the UTF-8 precheck returned zero. Its length is cleared
  // but *name stays set, which html_charset later reads as a hint to name "utf8".
  if (t == CHARSET_UTF8 && m == 0) {
    *namelen = 0;
    return -1;
  }
  return t;
}

}  // namespace

// A small state machine over one tag's attributes that stops at '>' or end. For <meta
// http-equiv="Content-Type" content="text/html; charset=gbk">, "http-equiv" gives state 2 and
// "Content-Type" gives 3, which rescans from the tag start because content may come before
// http-equiv. The "Content" of "Content-Type" then gives 4, "charset" gives 5, 'g' starts the name
// in state 6, and the quote ends it, so the call returns 3 for "gbk". <meta charset=utf-8> reaches
// state 5 directly.
int get_meta_charset(const char* p, const char* end, const char** name, int* namelen) {
  const char* tag = p;
  const char* start = nullptr;
  int state = 1;
  while (p < end && *p != '>') {
    if (state == 1 && StartsWithNoCase(p, end, "http-equiv")) {
      state = 2;
      p += 10;
    } else if ((state == 1 || state == 4) && StartsWithNoCase(p, end, "charset")) {
      state = 5;
      p += 7;
    } else if (state == 2 && StartsWithNoCase(p, end, "content-type")) {
      state = 3;
      p = tag;
    } else if (state == 3 && StartsWithNoCase(p, end, "content")) {
      state = 4;
      p += 7;
    } else if (state == 5 && IsNameLead(*p)) {
      state = 6;
      start = p;
    } else if (state == 6 && IsNameEnd(*p)) {
      break;
    } else {
      ++p;
    }
  }
  // Returns 0 and leaves *name untouched when no name was started.
  if (state != 6) return 0;
  *name = start;
  *namelen = static_cast<int>(p - start);
  return *namelen;
}

// Only the first kHeadWindow bytes are tested; the result is the given type when the bytes agree
// with it and -1 otherwise. Types without a detector are accepted unchecked.
int meta_charset_check(const char* text, int len, int type) {
  if (len < 0) len = 0;
  Bytes s = U(text), e = U(text) + std::min(len, kHeadWindow);
  bool ok;
  switch (type) {
    case CHARSET_GBK:
      ok = is_gp_gbk_encoding(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_UTF8:
      ok = is_utf8_encoding_ignore(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_UCS2LE:
      ok = len >= 2 && s[0] == 0xFF && s[1] == 0xFE;
      break;
    case CHARSET_UCS2BE:
      ok = len >= 2 && s[0] == 0xFE && s[1] == 0xFF;
      break;
    case CHARSET_BIG5:
      ok = is_gp_big5_encoding(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_EUC_JP:
      ok = is_euc_jp_encoding(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_SHIFT_JIS:
      ok = is_sjis_jp_encoding(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_EUC_KR:
      ok = is_euc_kr_encoding(s, e, kDetectRatio) > 0;
      break;
    case CHARSET_ISO_8859_1:
    // ISO-8859-1 and windows-1252 accept either of the detector's results 1 or 3, so each passes
    // for the other.
    case CHARSET_WINDOWS_1252: {
      int latin = is_iso_8859_encoding(s, e, kDetectRatio);
      ok = latin == 1 || latin == 3;
      break;
    }
    case CHARSET_WINDOWS_1251:
      ok = is_iso_8859_encoding(s, e, kDetectRatio) == 2;
      break;
    default:
      ok = true;
  }
  return ok ? type : -1;
}

// The outputs are reset first, so a caller sees no declaration unless a meta tag supplied one.
charset_t get_html_charset(const char* text, int len, const char** name, int* namelen) {
  *name = nullptr;
  *namelen = 0;
  if (len < 0) len = 0;
  const char* end = text + len;
  Bytes s = U(text);
  if (len >= 2 && s[0] == 0xFF && s[1] == 0xFE) return CHARSET_UCS2LE;
  if (len >= 2 && s[0] == 0xFE && s[1] == 0xFF) return CHARSET_UCS2BE;
  if (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return CHARSET_UTF8;
  const char* p = DocumentStart(text, end);
  // With kMinText bytes or fewer after the document start, nothing is judged.
  if (end - p <= kMinText) return CHARSET_NONE;
  // A positive loose UTF-8 result settles the charset before any meta tag is read.
  int m = is_utf8_encoding_ignore(U(p), U(Limit(p, end, kUtf8PrecheckWindow)), kDetectRatio);
  if (m > 0) return CHARSET_UTF8;
  const char* scan_end = Limit(p, end, kScanWindow);
  // Marks the end of the last meta tag judged, so that a "<meta" appearing inside that tag's own
  // attributes is not judged again.
  const char* meta_end = p;
  for (const char* q = p; q < scan_end; ++q) {
    if (*q != '<') continue;
    if (StartsWithNoCase(q, end, "<!--")) {
      // One is subtracted because the loop's ++q then lands exactly past "-->".
      q = SkipHtmlComment(q, scan_end) - 1;
    } else if (StartsWithNoCase(q, end, "<meta")) {
      if (q < meta_end) continue;
      meta_end = TagEnd(q + 5, end);
      int t = JudgeMeta(q + 5, end, m, name, namelen);
      if (t >= 0) return static_cast<charset_t>(t);
    } else if (m == 0 && StartsWithNoCase(q, end, "<title") &&
               is_utf8_encoding_strict(U(q), U(Limit(q, end, kTitleWindow)), kDetectRatio) > 0) {
      return CHARSET_UTF8;
    }
  }
  // A surviving declaration name limits the statistics to GBK and Big5.
  return ByStatistics(p, scan_end, *namelen > 0);
}

// The name buffer is emptied first, and with too little text the function returns CHARSET_NONE
// without judging.
charset_t html_charset(const char* text, int len, char* name, int cap) {
  if (cap > 0) name[0] = '\0';
  if (len <= kMinText) return CHARSET_NONE;
  const char* found = nullptr;
  int found_len = 0;
  charset_t t = get_html_charset(text, len, &found, &found_len);
  const char* canonical = charset_type_name(t);
  std::string_view chosen;
  // Name order: the canonical name of the judged type, then the raw declared name, then "utf8" for
  // a set-aside UTF-8 declaration, then "gbk" when the head looks like GBK, and otherwise
  // "iso-8859-1".
  if (canonical != nullptr) {
    chosen = canonical;
  } else if (found_len > 0) {
    chosen = std::string_view(found, found_len);
  } else if (found != nullptr && StartsWithNoCase(found, text + len, "utf")) {
    chosen = "utf8";
  } else if (htmlcharset::HeadLooksGbk(text, len)) {
    chosen = "gbk";
  } else {
    chosen = "iso-8859-1";
  }
  if (cap > 0) {
    // The name is truncated to fit with its terminator: with cap 4, "iso-8859-1" becomes "iso".
    size_t n = std::min(chosen.size(), static_cast<size_t>(cap - 1));
    memcpy(name, chosen.data(), n);
    name[n] = '\0';
  }
  return t;
}
