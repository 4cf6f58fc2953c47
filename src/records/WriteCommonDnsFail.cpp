/*
 * Writes the failure record of an item whose DNS lookup failed, without any transfer. It logs one
 * scribe record with pagesize 0 and the quoted URL as both url and durl, counts it under the
 * category, and then writes the audit lines in the no-transfer form.
 */
#include <time.h>

#include "AuditLines.h"
#include "CommonDnsFail.h"
#include "globals.h"
#include "json_quote.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "kpub/kstring.h"
#include "logger_names.h"

void WriteCommonDnsFail(tagURL_ITEM* pItem, int iErrno) {
  static const std::string scribe(kScribeLogger);
  if (pItem == nullptr) return;
  const time_t now = time(nullptr);
  // The category text is used as stored, with no splitting on ';'.
  const std::string& category =
      pItem->m_strDataCatogory.empty() ? g_strDataCatogory : pItem->m_strDataCatogory;
  // Stored on the item so that the crawler_out value of the audit lines matches the record's dlts.
  pItem->m_iDownLoadTime = static_cast<int>(now);
  const std::string url = valueToQuotedString(pItem->m_strUrl.c_str());
  KLOG(scribe, KPub::INFO,
       "\toutput\tscribe\t%s\t{\"optype\": \"%s\",\"errno\": %d, \"pagesize\": %d, \"url\": %s, "
       "\"durl\": %s, \"dlts\": %d, \"opts\": %s, \"uuid\": %s }",
       category.c_str(), pItem->m_strDataType.c_str(), iErrno, 0, url.c_str(), url.c_str(),
       static_cast<int>(now), valueToQuotedString(pItem->m_strOpts.c_str()).c_str(),
       valueToQuotedString(pItem->m_strUUid.c_str()).c_str());
  KPub::CountRecord(iErrno, category);
  WriteAuditLines(kNoTransferAudit, *pItem, KPub::LocalTimeText(now),
                  ItemAuditValues(*pItem, iErrno));
}
