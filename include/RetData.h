// The result record paired for life with one easy handle of a download
// thread: what the current item's requests sent and received. Owned by the
// download thread of its handle; never shared, never locked.
#ifndef CRAWLER_RETDATA_H_
#define CRAWLER_RETDATA_H_

#include <curl/curl.h>
#include <stdint.h>

#include <string>

#include "FollowUpLookup.h"
#include "ItemState.h"
#include "url_item.h"
#include "url_util.h"

// Capacity a page buffer may keep from one item to the next.
constexpr size_t kKeptBufferBytes = 262144;

// Longest URL a hop may request: follow-up targets (redirects, refreshes,
// script jumps, SWF documents) longer than this are refused, never cut.
// Common servers take request lines of 8 KiB.
constexpr size_t kMaxHopUrlLength = 8192;
// Size of each of the four URL buffers: a URL of kMaxHopUrlLength fits whole.
constexpr size_t kUrlBufferSize = kMaxHopUrlLength + 1;

enum PROCESS_TYPE {
  PROCESS_COMMON = 1,
  PROCESS_REDIRECT = 2,
  PROCESS_METAJUMP = 3,
  PROCESS_METAJUMP_REDIRECT = 4,
  PROCESS_SWF = 5
};

// Where the judged charset came from (RetData::m_chCharSetType).
enum CHARSET_JUDE {
  CHARSET_HEADER = 1,
  CHARSET_META = 2,
  CHARSET_AUTO_OK = 3,
  CHARSET_AUTO_UNKONW = 4
};

struct RetData {
  RetData();
  ~RetData();
  RetData(const RetData&) = delete;
  RetData& operator=(const RetData&) = delete;

  // Prepares the record for a new item; false only when a buffer cannot be
  // allocated. m_strIP, m_chCharSetType, m_isXml and m_pstUrlItem are kept.
  // The previous item's address pins become removals ("-host:port"), so the
  // next request on the handle takes them out of libcurl's name cache.
  bool Init();
  // The parts of m_pszLastUrl. Completion asks for them at several steps
  // of one hop; they are parsed once per value the URL takes.
  const tagURL_PARSE& LastUrlParts();
  // After an item: hands back the memory of page buffers that grew beyond
  // kKeptBufferBytes for it, so one large page does not hold it for good.
  void ReleaseLargeBuffers();
  // Empties m_strHeader for a new transfer, with what was learnt from it.
  void ClearHeader();

  // Where the item stands (ItemState.h); changed only by MoveItem and kept
  // by Init.
  ItemState m_state = ItemState::kDone;
  PROCESS_TYPE m_handling;
  std::string m_strHtml;
  std::string m_strHeader;
  char* m_pszEffectiveUrl;
  long m_lRedirectCount;
  long m_lHttpRetCode;
  int m_iCurlRetCode;
  int m_iCurLen;
  int m_iCurHeaderLen;
  double m_dConnectTime;
  double m_dDownLoadTime;
  // MonotonicMicroseconds when the handle was attached and detached: only
  // their difference, the download time cost, is written.
  unsigned long m_lDownLoadStartTime;
  unsigned long m_lDownLoadEndTime;
  int m_iSpecailFlag;
  bool m_iRobotsFlag;
  bool m_iCutHtmlFlag;
  bool m_JumpHomePage_flag;
  bool m_301Redi_flag;
  bool m_iRobotsBanUrlFlag;
  bool m_iJumpNoIpUrlFlag;
  bool m_bNeedJsFlag;
  bool m_bMetaJumpSameUrl;
  char* m_pszNewUrl;
  std::string m_strIP;
  char* m_pszLastUrl;
  char* m_pszOutPutUrl;
  int m_iLastIP;
  std::string m_strInterfaceIP;
  char m_chCharSetType;
  std::string m_str_o_charset;
  std::string m_strHeaderContent_Type;
  std::string m_strOriginHtml;
  std::string m_strSwfUrl;
  curl_slist* m_slist;
  curl_slist* m_clist;
  bool m_isXml;
  tagURL_ITEM* m_pstUrlItem;
  // Owned; the current request's pin as a connect-to entry, so that a kept
  // connection is reused only for the address it was made to.
  curl_slist* m_connectlist;
  // The first status code found in m_strHeader (-1: none yet), and where in
  // it the search goes on: text searched once is not searched again.
  int m_iFirstStatus;
  size_t m_iStatusScanFrom;
  // The follow-up address this record waits for, if any.
  FollowUpLookup m_lookup;
  // When a meta refresh or timed reload may start its next hop
  // (MonotonicMicroseconds); 0 when no delay was asked for.
  uint64_t m_lJumpDue;

 private:
  std::string m_strLastPartsOf;  // the URL m_lastParts were parsed from
  tagURL_PARSE m_lastParts;
};

#endif  // CRAWLER_RETDATA_H_
