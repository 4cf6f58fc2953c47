// The keys of the crawler's own configuration sections ([crawler],
// [download], [dns], [sinan], [vali]): a key there that nothing reads is
// most likely a typo, which would otherwise leave its setting silently at
// its default. The pool's [ServerList] and [TldsDict] are not ours to judge.
#ifndef CRAWLER_KNOWNKEYS_H_
#define CRAWLER_KNOWNKEYS_H_

#include <string>

#include "INIFile.h"

// One WARN line on "search.download" per unknown key of an own section,
// naming the nearest known key when one is close: "unknown key [download]
// tls_verfy in config file (did you mean tls_verify?)". Start-up goes on.
void WarnUnknownKeys(const INIFile& ini);

// The known key of `section` nearest to `key` (a few edits at most), or "".
std::string NearestKnownKey(const std::string& section, const std::string& key);

#endif  // CRAWLER_KNOWNKEYS_H_
