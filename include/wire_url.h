// What goes on the wire for a URL: the host name as DNS and HTTP carry it,
// and the request target as a browser sends it. Records keep the URL as
// given; only requests and look-ups use these forms. Stateless and
// thread-safe.
#ifndef CRAWLER_WIRE_URL_H_
#define CRAWLER_WIRE_URL_H_

#include <string>

#include "url_item.h"

// ASCII names are returned unchanged. A name with non-ASCII labels becomes
// its punycode form by UTS #46 processing, non-transitional, as browsers
// look it up ("bücher.test" -> "xn--bcher-kva.test"). False when the name
// cannot be converted, after an INFO line on "search.download" naming the
// host and the converter's reason.
bool AsciiHostName(const std::string& host, std::string& ascii);

// Fills the item's m_strHost from its URL and m_strLookupHost from that;
// false (lookup name left as spelt) when the name cannot be made ASCII.
bool SetItemHosts(tagURL_ITEM& item);

// The path and query after a URL's authority ("/a b/../c?q=ü#top"), as a
// browser requests them (WHATWG URL percent-encoding): tabs and line
// breaks removed, trailing blanks and controls trimmed, the fragment
// dropped, a backslash read as "/", "." and ".." segments resolved, and
// spaces, controls, quotes, "<", ">", "`", "{", "}" and non-ASCII bytes in
// the path, or spaces, controls, quotes, "'", "<", ">" and non-ASCII bytes
// in the query, written as %XX. Percent-encodings already there are kept.
// An empty path is "/".
std::string WireTarget(const std::string& tail);

// The part of `url` after its authority: from the first "/", "\", "?" or
// "#" after "://"; empty when there is none.
std::string UrlTail(const std::string& url);

#endif  // CRAWLER_WIRE_URL_H_
