// The loggers of the download process, named once. The logging
// configuration attaches appenders by these names, so they are part of the
// operator's interface. Constants; usable from any thread.
#ifndef CRAWLER_LOGGER_NAMES_H_
#define CRAWLER_LOGGER_NAMES_H_

// General messages and the summary line of every item.
constexpr char kDownloadLogger[] = "search.download";
// Audit lines of items, tab-separated.
constexpr char kAuditLogger[] = "search.download.common.audit";
// Result records, one per data category.
constexpr char kScribeLogger[] = "search.download.scribe";

#endif  // CRAWLER_LOGGER_NAMES_H_
