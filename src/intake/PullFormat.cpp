/*
 * Turns each URL record of a pull reply into a pooled tagURL_ITEM and either queues it for
 * download or frees it at once. Format takes a slot from g_pUrlMem, builds or reuses the item in
 * it, resets the per-URL state, and copies in numbers and texts. Unset numbers become -1 or byte
 * 255. When no UUID came, Format makes one. QueueOrReject rejects password-bearing, non-HTTP,
 * hostless and over-long URLs and hosts with no ASCII lookup form; the last two are recorded
 * through WriteCommonDnsFail. Items that pass go into the batch that ProcessData merges into
 * g_PendingList.
 */
#include <string.h>
#include <time.h>

#include <new>

#include "CommonDnsFail.h"
#include "PullDataT.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kmd5.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "url_util.h"
#include "wire_url.h"

namespace {

constexpr int kUnsetNumber = -1;
constexpr char kUnsetByte = static_cast<char>(255);

void FreeItem(tagURL_ITEM* item) {
  if (!g_pUrlMem->FreeOneItem(static_cast<dword>(item->m_iCurNo))) {
    KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem FreeOneItem fail.");
  }
}

void FillNumbers(const spider::UrlInfoItem& info, tagURL_ITEM* item) {
  const auto& set = info.__isset;
  item->m_iIP = set.ip ? info.ip : kUnsetNumber;
  // m_iIP1 starts as a copy of m_iIP; the feedback address count reads m_iIP1.
  item->m_iIP1 = item->m_iIP;
  item->m_chResFlag = set.res_flag ? static_cast<char>(info.res_flag & 0xFF) : kUnsetByte;
  // An unset flag counts as false.
  item->m_bIpNoReplace = set.ip_no_replace && info.ip_no_replace;
  item->m_chProxyType = set.proxy_type ? static_cast<char>(info.proxy_type & 0xFF) : kUnsetByte;
  item->m_iDp1InTime = set.dispatcher1_in_tm ? info.dispatcher1_in_tm : kUnsetNumber;
  item->m_iDp1OutTime = set.dispatcher1_out_tm ? info.dispatcher1_out_tm : kUnsetNumber;
  item->m_iDp2InTime = set.dispatcher2_in_tm ? info.dispatcher2_in_tm : kUnsetNumber;
  item->m_iDp2OutTime = set.dispatcher2_out_tm ? info.dispatcher2_out_tm : kUnsetNumber;
}

// Header-bound texts lose their line breaks; unset optional fields read as
// empty strings in the generated type.
void FillTexts(const spider::UrlInfoItem& info, tagURL_ITEM* item) {
  item->m_strCookie = RemoveReturn(info.cookie);
  item->m_strProxy = RemoveReturn(info.proxy_addr);
  item->m_strProxyName = RemoveReturn(info.proxy_name);
  item->m_strOpts = RemoveReturn(info.opt);
  item->m_strUserAgent = RemoveReturn(info.user_agent);
  item->m_strPostFields = RemoveReturn(info.postdata);
  item->m_strDataCatogory = info.data_category;
  item->m_strLogCatogory = info.log_category;
  item->m_strReferer = info.referer;
}

}  // namespace

// Case-insensitive, and the pattern can appear anywhere in the URL: "/login?Password=x" matches. A
// null URL matches nothing.
bool Match(const char* purl) {
  if (purl == nullptr) return false;
  return strcasestr(purl, "&password=") != nullptr || strcasestr(purl, "?password=") != nullptr;
}

tagURL_ITEM* PullDataT::Format(const spider::UrlInfoItem& info, int id) {
  const time_t now = time(nullptr);
  int no = -1;
  bool used = false;
  // used says whether the slot already holds a constructed item. Only a fresh slot gets placement
  // new, so a reused item keeps its old values until they are overwritten below.
  void* slot = g_pUrlMem->Alloc(&no, used);
  if (slot == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem Alloc fail.");
    return nullptr;
  }
  tagURL_ITEM* item = used ? static_cast<tagURL_ITEM*>(slot) : new (slot) tagURL_ITEM();
  item->m_iCreateTime = static_cast<int>(now);
  item->m_iCurNo = no;
  item->m_iNext = -1;
  item->m_iPullFd = id;
  // A reused item still holds the previous URL's host, lookup host and address list, so these are
  // reset here.
  item->m_strHost.clear();
  item->m_strLookupHost.clear();
  item->m_strUrl = info.url;
  item->m_strDataType = info.data_type;
  item->m_bWaiting = false;
  item->m_ips.clear();
  FillNumbers(info, item);
  FillTexts(info, item);
  // Without a UUID, one is made as the MD5 hex of the URL, this host's name and the current time
  // in microseconds.
  item->m_strUUid =
      info.__isset.uuid
          ? info.uuid
          : KPub::Md5Hex(info.url + m_host_name + std::to_string(TimeInMicroseconds()));
  // The audit line is written only when a stat category is configured.
  if (!g_strStatCatogory.empty()) {
    KLOG(kAuditLogger, KPub::INFO, "\toutput\tscribe\t%s\t%s NOTICE:  %s\tcrawler_get:%d",
         g_strStatCatogory.c_str(), KPub::LocalTimeText(now).c_str(), item->m_strUrl.c_str(),
         static_cast<int>(now));
  }
  return item;
}

// A reply's items reach the pending queue together: one lock, and one
// wake-up call for as many download threads as the items can use.
void PullDataT::ProcessData(const spider::ProvideDataResponse& result, int id) {
  List<int> batch;
  for (const spider::UrlInfoItem& info : result.url_infos) {
    // Once loading stops, the remaining records are not formatted, but items already formatted
    // still reach the pending queue.
    if (!g_bLoadThreadRun) break;
    tagURL_ITEM* item = Format(info, id);
    if (item != nullptr) QueueOrReject(item, batch);
  }
  g_PendingList.Merger(batch);
}

void PullDataT::QueueOrReject(tagURL_ITEM* item, List<int>& batch) {
  const char* url = item->m_strUrl.c_str();
  // The password check runs before parsing, so such a URL is freed without a record.
  if (Match(url)) {
    KLOG(kDownloadLogger, KPub::ERROR, "Match Bad Url, url=[%s]", url);
    FreeItem(item);
    return;
  }
  tagURL_PARSE parsed;
  parse_url(url, parsed);
  if (!IsHttpUrl(item->m_strUrl) || parsed.m_hostname.empty()) {
    KLOG(kDownloadLogger, KPub::ERROR, "error url-format! url=[%s]", url);
    FreeItem(item);
    return;
  }
  // Too long for intake: recorded as a DNS failure with kUrlTooLongErrno before the slot is freed.
  if (item->m_strUrl.size() > kMaxIntakeUrlLength) {
    WriteCommonDnsFail(item, kUrlTooLongErrno);
    FreeItem(item);
    return;
  }
  // Kept with the item: the download and resolver threads need only the host.
  item->m_strHost = parsed.m_hostname;
  // A host with no ASCII lookup form is recorded as having no address.
  if (!AsciiHostName(item->m_strHost, item->m_strLookupHost)) {
    WriteCommonDnsFail(item, kNoAddressErrno);
    FreeItem(item);
    return;
  }
  // A number that cannot be queued would hold its slot for ever.
  if (!batch.AddTail(item->m_iCurNo)) FreeItem(item);
}
