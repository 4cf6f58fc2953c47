/*
 * Holds the per-request state of one transfer and is reused from request to request. The
 * constructor only zeroes fields. Init resets every result field and list, turns the previous pin
 * list into removal lines, and makes sure all four URL buffers exist, so it must succeed before a
 * transfer uses them. The destructor frees the buffers and the three curl lists.
 * ReleaseLargeBuffers returns oversized string memory, and LastUrlParts parses the last URL again
 * only when its text has changed.
 */
#include "RetData.h"

#include <new>
#include <string>

namespace {

// Allocates a URL buffer once; it is kept for the record's life.
bool EnsureUrlBuffer(char*& buf) {
  // Allocation failure gives null instead of throwing. An existing buffer is reused and only its
  // text is emptied.
  if (buf == nullptr) buf = new (std::nothrow) char[kUrlBufferSize];
  if (buf == nullptr) return false;
  buf[0] = '\0';
  return true;
}

void FreeList(curl_slist*& list) {
  curl_slist_free_all(list);
  list = nullptr;
}

// libcurl keeps a pin it was given for good; a removal line for each one
// takes it out again when the next request starts.
curl_slist* RemovalsOf(const curl_slist* pins) {
  curl_slist* removals = nullptr;
  for (const curl_slist* p = pins; p != nullptr; p = p->next) {
    const std::string line = p->data;
    const size_t port_end = line.find(':', line.find(':') + 1);
    // Lines that already start with '-' are removals from the previous round and are not carried
    // again.
    if (line.empty() || line[0] == '-' || port_end == std::string::npos) continue;
    curl_slist* grown = curl_slist_append(removals, ("-" + line.substr(0, port_end)).c_str());
    // If the append fails, the removals built so far are still returned.
    if (grown == nullptr) break;
    removals = grown;
  }
  return removals;
}

void Release(std::string& buffer) {
  // clear() keeps the capacity, so the string is swapped with an empty one to free it.
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

}  // namespace

RetData::RetData()
    : m_handling(PROCESS_COMMON),
      m_pszEffectiveUrl(nullptr),
      m_lRedirectCount(0),
      m_lHttpRetCode(0),
      m_iCurlRetCode(0),
      m_iCurLen(0),
      m_iCurHeaderLen(0),
      m_dConnectTime(0),
      m_dDownLoadTime(0),
      m_lDownLoadStartTime(0),
      m_lDownLoadEndTime(0),
      m_iSpecailFlag(0),
      m_iRobotsFlag(false),
      m_iCutHtmlFlag(false),
      m_JumpHomePage_flag(false),
      m_301Redi_flag(false),
      m_iRobotsBanUrlFlag(false),
      m_iJumpNoIpUrlFlag(false),
      m_bNeedJsFlag(false),
      m_bMetaJumpSameUrl(false),
      m_pszNewUrl(nullptr),
      m_pszLastUrl(nullptr),
      m_pszOutPutUrl(nullptr),
      m_iLastIP(-1),
      m_chCharSetType(0),
      m_slist(nullptr),
      m_clist(nullptr),
      m_isXml(false),
      m_pstUrlItem(nullptr),
      m_connectlist(nullptr),
      m_iFirstStatus(-1),
      m_iStatusScanFrom(0) {}

RetData::~RetData() {
  delete[] m_pszEffectiveUrl;
  delete[] m_pszNewUrl;
  delete[] m_pszLastUrl;
  delete[] m_pszOutPutUrl;
  FreeList(m_slist);
  FreeList(m_clist);
  FreeList(m_connectlist);
}

void RetData::ClearHeader() {
  m_strHeader.clear();
  m_iFirstStatus = -1;
  m_iStatusScanFrom = 0;
}

bool RetData::Init() {
  m_handling = PROCESS_COMMON;
  m_strHtml.clear();
  ClearHeader();
  m_strInterfaceIP.clear();
  m_str_o_charset.clear();
  m_strHeaderContent_Type.clear();
  m_strOriginHtml.clear();
  m_strSwfUrl.clear();
  m_lRedirectCount = m_lHttpRetCode = 0;
  m_iCurlRetCode = m_iCurLen = m_iCurHeaderLen = m_iSpecailFlag = 0;
  m_dConnectTime = m_dDownLoadTime = 0;
  m_lDownLoadStartTime = m_lDownLoadEndTime = 0;
  m_iRobotsFlag = m_iCutHtmlFlag = m_JumpHomePage_flag = m_301Redi_flag = false;
  m_iRobotsBanUrlFlag = m_iJumpNoIpUrlFlag = m_bNeedJsFlag = m_bMetaJumpSameUrl = false;
  m_iLastIP = -1;
  m_lookup.parked = false;
  m_lJumpDue = 0;
  FreeList(m_slist);
  // The removals are built before the list is freed, because they are read from its lines.
  curl_slist* removals = RemovalsOf(m_clist);
  FreeList(m_clist);
  m_clist = removals;
  FreeList(m_connectlist);
  // The && stops at the first failed allocation. Buffers allocated before it stay in place and are
  // freed by the destructor.
  return EnsureUrlBuffer(m_pszEffectiveUrl) && EnsureUrlBuffer(m_pszNewUrl) &&
         EnsureUrlBuffer(m_pszLastUrl) && EnsureUrlBuffer(m_pszOutPutUrl);
}

void RetData::ReleaseLargeBuffers() {
  Release(m_strHtml);
  Release(m_strHeader);
  Release(m_strOriginHtml);
}

const tagURL_PARSE& RetData::LastUrlParts() {
  const char* url = m_pszLastUrl != nullptr ? m_pszLastUrl : "";
  // The cached parts are refreshed only when the URL text differs from the one last parsed.
  if (m_strLastPartsOf != url) {
    m_strLastPartsOf = url;
    parse_url(url, m_lastParts);
  }
  return m_lastParts;
}
