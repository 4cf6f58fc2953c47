// Failure records of an item that ends without a transfer (host without
// address, over-long URL): one result record and two audit lines.
// Reentrant: touches only the item, which the caller owns, and the logger.
#ifndef CRAWLER_COMMONDNSFAIL_H_
#define CRAWLER_COMMONDNSFAIL_H_

#include "url_item.h"

// The record codes an item can end with before any transfer.
constexpr int kNoAddressErrno = -4;
constexpr int kUrlTooLongErrno = -6;

// Sets the item's m_iDownLoadTime to now and writes its records with `iErrno`.
void WriteCommonDnsFail(tagURL_ITEM* pItem, int iErrno);

#endif  // CRAWLER_COMMONDNSFAIL_H_
