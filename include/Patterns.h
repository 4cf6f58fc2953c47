// The texts of every pattern the download thread matches with, in one place
// so that the thread and the pattern corpus check compile the same ones.
#ifndef CRAWLER_DOWNLOAD_PATTERNS_H_
#define CRAWLER_DOWNLOAD_PATTERNS_H_

#include <stddef.h>

#include <string>

#include "kpub/kregex.h"

struct PatternText {
  const char* text;
  int options;  // KPub::RegexOption bits
};

// The thread's ten compiled fields, in this order.
enum ThreadPatternId {
  kMetaRefreshPattern,
  kLocationPattern,
  kContentTypePattern,
  kHeaderCharSetPattern,
  kETagPattern,
  kLastModifiedPattern,
  kContentCharSet1Pattern,
  kContentCharSet2Pattern,
  kXmlDeclarationPattern,
  kBaseHrefPattern,
  kThreadPatternCount
};
extern const PatternText kThreadPatterns[kThreadPatternCount];

// Status code of an HTTP/1 or HTTP/2 status line ("HTTP/1.1 200", "HTTP/2 200").
extern const PatternText kStatusLinePattern;

// Script jumps in the order they are tried; the last one is the timed
// self-reload, whose capture is a delay in seconds.
constexpr size_t kScriptJumpPatternCount = 11;
extern const PatternText kScriptJumpPatterns[kScriptJumpPatternCount];

// A page URL of the SWF document site `host`, matched against whole URLs.
std::string DocPagePattern(const std::string& host);
constexpr int kDocPageOptions = KPub::kRegexCaseless;

#endif  // CRAWLER_DOWNLOAD_PATTERNS_H_
