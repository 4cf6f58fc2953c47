/*
 * Holds the regular-expression texts and option flags that a download thread compiles.
 * kThreadPatterns covers the meta refresh tag, the Location, Content-type, ETag and Last-Modified
 * header lines, charset declarations in headers, meta tags and XML prologs, content language and
 * base href. The status-line pattern captures the numeric HTTP code, and the script-jump patterns
 * capture a target URL set by script or onload. The wanted value sits in the first capture group,
 * and meta refresh adds its URL as a second group. The order of kThreadPatterns is the order in
 * which RegExp.cpp's PatternField assigns member fields.
 */
#include "Patterns.h"

namespace {

constexpr int kCaseless = KPub::kRegexCaseless;
// Dot-all lets ".*" span the lines between an opening script tag and its closing tag.
constexpr int kScriptOptions = KPub::kRegexCaseless | KPub::kRegexDotAll;

}  // namespace

// Only the meta refresh pattern runs multi-line and dot-all; header patterns
// rely on "(.*)" stopping at the end of their line.
const PatternText kThreadPatterns[kThreadPatternCount] = {
    {R"RE(<meta\s*http-equiv=["\']{0,1}Refresh["\']{0,1}\s*content=["\']{0,1}([\d\.]+)(?:\s*;\s*url\s*=\s*["']?([^>"\' ]+)|))RE",
     kCaseless | KPub::kRegexMultiline | KPub::kRegexDotAll},
    {R"RE(Location:\s*(.*))RE", kCaseless},
    {R"RE(Content-type:\s*(.*))RE", kCaseless},
    {R"RE(charset\s*=\s*["']?([\w\d\-\_\.]+)["']?)RE", kCaseless},
    {R"RE(ETag:\s*(.*))RE", kCaseless},
    {R"RE(Last-Modified:\s*(.*))RE", kCaseless},
    {R"RE(content\s*=\s*["\']{0,1}text\/\w+["\']{0,1}[;]{0,1}\s*charset\s*=\s*["\']{0,1}([\w\d\-\_\.]+)["\']{0,1})RE",
     kCaseless},
    {R"RE(http-equiv\s*=\s*["\']{0,1}Content-Language["\']{0,1}\s*content\s*=\s*["\']{0,1}([\w\d\-\_\.]+)["\']{0,1})RE",
     kCaseless},
    {R"RE(<\?xml[^>]+encoding\s*=\s*["']?([\w\d\-\_\.]+)["']?[^>]*>)RE", kCaseless},
    {R"RE(<base href=["']?\s*([^"'>]+)\s*["']?[^>]*>)RE", kCaseless},
};

// Accepts "HTTP/1.1 404", with the version written as digit.digit, or "HTTP/2 404", with one digit
// followed by at least one space. Group 1 is the status, here 404.
const PatternText kStatusLinePattern = {"HTTP\\/(?:\\d\\.\\d\\s*|\\d\\s+)(\\d+)", kCaseless};

// The last entry captures the setTimeout delay digits, not a URL.
const PatternText kScriptJumpPatterns[kScriptJumpPatternCount] = {
    {R"RE(<\s*script[^>]*>.*self.location\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script language="javascript">[^\{\(]*location\s*=\s*["']?([^\s"'>]+)["']?;[^\}\)]*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>.*self.location.href\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>\s*location.href\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*body\s*onLoad\s*=\s*["']?location.href\s*=\s*["']?([^\s"'>]+)["']?["']?\s*>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>\s*window.location.href\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>\s*window.location\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>\s*window.onload\s*=\s*function\(\)\{\s*window.location\s*=\s*["']?([^\s"'>]+)["']?;\s*\}\s*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>\s*document.location.href\s*=\s*\(?["']?([^\s"'>]+)["']?\)?.*<\s*/script>)RE",
     kScriptOptions},
    {R"RE(<\s*body\s*onload\s*=\s*["']?document.location.href\s*=\s*\(?["']?([^\s"'>]+)["']?\)?)RE",
     kScriptOptions},
    {R"RE(<\s*script[^>]*>.*{\s*document.location.reload\(\s*\);\s*}\s*setTimeout\("reload\(\s*\)",\s*(\d+)\s*\).*<\s*/script>)RE",
     kScriptOptions},
};

std::string DocPagePattern(const std::string& host) {
  // Regex metacharacters in host, such as its dots, match literally. The anchors reject any query
  // or trailing text, so "/view/ab12.html?x=1" fails.
  return "^http://" + KPub::RegexQuoteMeta(host) + "/view/[0-9a-z]+\\.html$";
}
