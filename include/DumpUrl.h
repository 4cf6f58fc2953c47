// The tab-separated dump of an item that audit lines carry. Pure; reentrant.
#ifndef CRAWLER_DUMPURL_H_
#define CRAWLER_DUMPURL_H_

#include <string>

#include "url_item.h"

// Empty for null. One-byte fields print as signed numbers, so an unset flag
// (255) shows as -1.
std::string DumpUrl(const tagURL_ITEM* item);

#endif  // CRAWLER_DUMPURL_H_
