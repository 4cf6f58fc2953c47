// The two audit lines every item leaves on "search.download.common.audit",
// the output line and the emit line, written from one table of fields. An
// item that went through a transfer shows more fields than one that never
// reached one (no address, over-long URL). Reentrant.
#ifndef CRAWLER_AUDITLINES_H_
#define CRAWLER_AUDITLINES_H_

#include <array>
#include <string>

#include "url_item.h"

// The fields of the lines, each held as its final text.
enum AuditField {
  kAuditType,
  kAuditKey,
  kAuditErrNo,
  kAuditUrl,
  kAuditHttpCode,
  kAuditLen,
  kAuditDurl,
  kAuditSpeed,
  kAuditETag,
  kAuditLastModified,
  kAuditMovedFlag,
  kAuditHomePageFlag,
  kAuditOpts,
  kAuditHost,
  kAuditCurlCode,
  kAuditReferer,
  kAuditCurlUrl,
  kAuditConnectTime,
  kAuditDownloadTime,
  kAuditTotalTime,
  kAuditDp1In,
  kAuditDp1Out,
  kAuditDp2In,
  kAuditDp2Out,
  kAuditCrawlerIn,
  kAuditCrawlerOut,
  kAuditUuid,
  kAuditId,
  kAuditLastIp,
  kAuditFieldCount
};

typedef std::array<std::string, kAuditFieldCount> AuditValues;

// Which set of fields the lines show.
enum AuditForm { kTransferAudit, kNoTransferAudit };

// The fields every item has, taken from the item (the URL's digest as key,
// the item's opts, zero durations); a transferred item overwrites the ones
// its transfer knows better.
AuditValues ItemAuditValues(const tagURL_ITEM& item, int iErrNo);

// Both lines, the output line under the item's log category (or the
// configured one) and both with `date` (local time text).
void WriteAuditLines(AuditForm form, const tagURL_ITEM& item, const std::string& date,
                     const AuditValues& values);

#endif  // CRAWLER_AUDITLINES_H_
