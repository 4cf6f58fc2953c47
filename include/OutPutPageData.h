// Records of a finished item: one result record per data category on the
// scribe logger, the audit lines and the summary line. Called on the item's
// download thread with that thread's buffers and patterns (the context);
// calls with different contexts may run at the same time.
#ifndef CRAWLER_OUTPUTPAGEDATA_H_
#define CRAWLER_OUTPUTPAGEDATA_H_

#include <stddef.h>
#include <stdint.h>

#include "kpub/kregex.h"

// The finished item's state, as the download thread kept it.
struct RetData;

// Sizes of the two conversion buffers a context lends for page output.
constexpr size_t kDecodePageSize = 4194304;
constexpr size_t kWideBufferUnits = 4194304;

// What the writer takes from the download thread that calls it.
struct tagRECORD_CONTEXT {
  // kDecodePageSize bytes and kWideBufferUnits units of scratch space.
  char* m_pszDecodePage;
  uint16_t* m_wcs;
  const KPub::Regex* m_pMatchHeaderETag;
  const KPub::Regex* m_pMatchHeaderLast_Modified;
  // The name robots.txt rules are picked for.
  const char* m_pszSpiderName;
  // The download thread's number, shown on the audit and summary lines.
  int m_iId;
};

// Writes the item's records, or only a discard line once shutdown has
// stopped the output (g_bStopWriteOutPut). False only for a record without
// an item.
bool OutPutPageData(const tagRECORD_CONTEXT& context, RetData* pData);
// Writes the item's records whatever the shutdown state; false only for a
// record without an item. Rewrites the item's URL for POST items and sets
// its m_iDownLoadTime.
bool OutPutCommonData(const tagRECORD_CONTEXT& context, RetData* pData);

#endif  // CRAWLER_OUTPUTPAGEDATA_H_
