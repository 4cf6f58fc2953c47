// Result records of a finished item: one record per data category on the
// scribe logger, then the audit and summary lines. Runs on the item's
// download thread, with that thread's conversion buffers.
#include "OutPutPageData.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "AuditLines.h"
#include "RetData.h"
#include "globals.h"
#include "htmlcharset/html_process.h"
#include "json_quote.h"
#include "kbase64.h"
#include "kcompress.h"
#include "kpub/codeconv.h"
#include "kpub/klog.h"
#include "kpub/kmd5.h"
#include "kpub/kmetrics.h"
#include "kpub/kstring.h"
#include "kpub/kurl.h"
#include "logger_names.h"
#include "robots_parser.h"
#include "text_judge.h"
#include "url_util.h"

namespace {

// Logger names built once, not at every line.
const std::string& Logger() {
  static const std::string name(kDownloadLogger);
  return name;
}

const std::string& AuditLogger() {
  static const std::string name(kAuditLogger);
  return name;
}

constexpr double kMicrosPerSecond = 1000000.0;

// The values a record is made of, in their final text where they are quoted.
enum Field {
  kNone,
  kCategory,
  kDataType,
  kErrNo,
  kPageSize,
  kCutFlag,
  kUrl,
  kDurl,
  kDlts,
  kDlTimeCost,
  kLastIp,
  kHttpCode,
  kContentType,
  kOpts,
  kContent,
  kReferer,
  kLastModified,
  kUuid,
  kPattern,
};

struct Piece {
  const char* literal;
  Field value;
};

const Piece kFormPage[] = {
    {"\toutput\tscribe\t", kCategory},
    {"\t{\"optype\": \"", kDataType},
    {"\",\"errno\": ", kErrNo},
    {", \"pagesize\": ", kPageSize},
    {", \"cuthtmlflag\": ", kCutFlag},
    {", \"url\": ", kUrl},
    {", \"durl\": ", kDurl},
    {", \"dlts\": ", kDlts},
    {", \"dltimecost\": ", kDlTimeCost},
    {", \"lastip\": ", kLastIp},
    {", \"httpcode\": ", kHttpCode},
    {", \"content_type\": ", kContentType},
    {", \"opts\": ", kOpts},
    {", \"value\": [{\"type\": \"99\", \"attrs\": {\"content\": \"", kContent},
    {"\"}}],\"referer\": ", kReferer},
    {", \"Last-Modified\": ", kLastModified},
    {", \"uuid\": ", kUuid},
    {"}", kNone},
};

// The other forms open with the first rows of the page form.
const Piece kFailTail[] = {
    {", \"uuid\": ", kUuid},
    {"}", kNone},
};

const Piece kRobotsTail[] = {
    {", \"url\": ", kUrl},
    {", \"durl\": ", kDurl},
    {", \"dlts\": ", kDlts},
    {", \"lastip\": ", kLastIp},
    {", \"httpcode\": ", kHttpCode},
    {", \"value\": [{\"type\": \"98\", \"attrs\": {\"content\": \"", kContent},
    {"\", \"pattern\": ", kPattern},
    {"}}], \"uuid\": ", kUuid},
    {"}", kNone},
};

const Piece kRobotsFailTail[] = {
    {", \"url\": ", kUrl},
    {", \"durl\": ", kDurl},
    {", \"dlts\": ", kDlts},
    {", \"lastip\": ", kLastIp},
    {", \"httpcode\": ", kHttpCode},
    {", \"value\": [{\"type\": \"98\", \"attrs\": {\"pattern\": ", kPattern},
    {"}}], \"uuid\": ", kUuid},
    {"}", kNone},
};

constexpr size_t kFailPageRows = 13;
constexpr size_t kRobotsPageRows = 4;

struct Form {
  size_t pageRows;
  const Piece* tail;
  size_t tailCount;
};

template <size_t N>
constexpr Form MakeForm(size_t pageRows, const Piece (&tail)[N]) {
  return Form{pageRows, tail, N};
}

// Everything the records and lines of one item share, computed once.
struct Facts {
  int iErrNo = 0;
  time_t now = 0;
  std::string durl;
  std::string curlUrl;
  std::string content;
  std::string opts;
  std::string etag;
  std::string lastModified;
  std::string pattern;
  double dlTimeCost = 0;
  std::vector<std::string> categories;
};

// The first test that holds decides the record's errno.
int RecordErrNo(const RetData& data) {
  if (data.m_iCurlRetCode == CURLE_WRITE_ERROR && data.m_iCurHeaderLen == 0) return -3;
  if (data.m_iRobotsBanUrlFlag) return -8;
  if (data.m_iJumpNoIpUrlFlag) return -9;
  if (data.m_bNeedJsFlag) return -10;
  if (data.m_iCurlRetCode == CURLE_WRITE_ERROR && data.m_iCutHtmlFlag) return 0;
  if (data.m_iCurlRetCode != 0) return -1;
  if (data.m_lHttpRetCode < 200 || data.m_lHttpRetCode > 299) return -1;
  return 0;
}

// The canonical form of the URL, or the text itself when it has none. Each
// thread keeps one parser with its fixed buffers instead of making one per
// record.
std::string NormalizedUrl(const char* text) {
  if (text == nullptr) return std::string();
  thread_local std::unique_ptr<KPub::kurl> url(
      KPub::kurl::create(KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_FIXED));
  const char* canonical = url->normalize(text, true);
  return canonical != nullptr && *canonical != '\0' ? canonical : text;
}

std::string FirstCapture(const KPub::Regex* pattern, const std::string& text) {
  std::string value;
  if (pattern != nullptr && pattern->Search(text, {&value})) KPub::trim(value);
  return value;
}

// UTF-16 pages leave as html_process text; every other page byte for byte.
void TransformPage(std::string& page, char* out, uint16_t* work) {
  if (page.empty() || !JudgeUnicode(page.c_str())) return;
  if (page.size() > static_cast<size_t>(INT_MAX)) return;
  out[0] = '\0';
  html_process(page.data(), static_cast<int>(page.size()), out, static_cast<int>(kDecodePageSize),
               work, static_cast<int>(kWideBufferUnits), HTML_OUTPUT_UTF8, nullptr, nullptr);
  page.assign(out, strnlen(out, kDecodePageSize));
}

bool HasHighByte(const std::string& text) {
  for (unsigned char c : text) {
    if (c > 127) return true;
  }
  return false;
}

void SettleContentType(RetData& data) {
  std::string& type = data.m_strHeaderContent_Type;
  if (type.empty()) type = "text/html";
  KPub::trim(type);
  if (!HasHighByte(type) || data.m_str_o_charset == "UTF-8") return;
  std::string converted;
  // a value that does not convert is kept as it came rather than lost
  if (KPub::str_conv(data.m_str_o_charset.c_str(), "UTF-8//IGNORE", type, converted) >= 0) {
    type.swap(converted);
  }
}

// Opts in UTF-8, with the digest of the response's entity tag appended; an
// ETag line without a value adds nothing, as there is no tag to digest.
std::string BuildOpts(const std::string& itemOpts, const std::string& etag) {
  std::string opts;
  // opts that do not convert are kept as the dispatcher sent them
  if (KPub::str_conv("GBK", "UTF-8//IGNORE", itemOpts, opts) < 0) opts = itemOpts;
  if (etag.empty()) return opts;
  if (!opts.empty()) opts += ";";
  return opts + "etag:" + KPub::Md5Hex(etag);
}

std::vector<std::string> Categories(const tagURL_ITEM& item) {
  const std::string& text =
      item.m_strDataCatogory.empty() ? g_strDataCatogory : item.m_strDataCatogory;
  std::vector<std::string> categories;
  if (text.find(';') == std::string::npos) {
    categories.push_back(text);
  } else {
    KPub::split(text, ";", categories);
  }
  return categories;
}

// Scheme and host of the robots.txt URL, with its port unless that is 80.
std::string RobotsSite(const std::string& url) {
  tagURL_PARSE parts;
  parse_url(url.c_str(), parts);
  std::string site = parts.m_scheme + "://" + parts.m_hostname;
  if (!parts.m_port.empty() && parts.m_port != "80") site += ":" + parts.m_port;
  return site;
}

std::string RobotsPattern(const std::string& url, int iErrNo, const char* spider,
                          const std::string& page) {
  std::string pattern = RobotsSite(url);
  if (iErrNo != 0) return pattern + "\t\t";
  std::string disallow;
  std::string allow;
  parse_robots(spider, page.data(), page.size(), disallow, allow);
  return pattern + "\t" + disallow + "\t" + allow;
}

// The quoted texts of one item, quoted once for all its records.
struct Quoted {
  Quoted(const RetData& data, const Facts& facts)
      : url(valueToQuotedString(data.m_pstUrlItem->m_strUrl.c_str())),
        durl(valueToQuotedString(facts.durl.c_str())),
        lastIp(valueToQuotedString(data.m_strIP.c_str())),
        contentType(valueToQuotedString(data.m_strHeaderContent_Type.c_str())),
        opts(valueToQuotedString(facts.opts.c_str())),
        referer(valueToQuotedString(data.m_pstUrlItem->m_strReferer.c_str())),
        lastModified(valueToQuotedString(facts.lastModified.c_str())),
        uuid(valueToQuotedString(data.m_pstUrlItem->m_strUUid.c_str())),
        pattern(valueToQuotedString(facts.pattern.c_str())) {}

  size_t Size() const {
    return url.size() + durl.size() + lastIp.size() + contentType.size() + opts.size() +
           referer.size() + lastModified.size() + uuid.size() + pattern.size();
  }

  std::string url, durl, lastIp, contentType, opts, referer, lastModified, uuid, pattern;
};

// A double as a default-formatted stream writes it ("%g").
void AppendDouble(std::string& out, double value) {
  char text[32];
  const int n = snprintf(text, sizeof text, "%g", value);
  if (n > 0) out.append(text, static_cast<size_t>(n));
}

void AppendValue(std::string& out, Field field, const RetData& data, const Facts& facts,
                 const Quoted& quoted, const std::string& category) {
  switch (field) {
    case kNone:
      break;
    case kCategory:
      out += category;
      break;
    case kDataType:
      out += data.m_pstUrlItem->m_strDataType;
      break;
    case kErrNo:
      out += std::to_string(facts.iErrNo);
      break;
    case kPageSize:
      out += std::to_string(data.m_strOriginHtml.size());
      break;
    case kCutFlag:
      out += data.m_iCutHtmlFlag ? '1' : '0';
      break;
    case kUrl:
      out += quoted.url;
      break;
    case kDurl:
      out += quoted.durl;
      break;
    case kDlts:
      out += std::to_string(data.m_pstUrlItem->m_iDownLoadTime);
      break;
    case kDlTimeCost:
      AppendDouble(out, facts.dlTimeCost);
      break;
    case kLastIp:
      out += quoted.lastIp;
      break;
    case kHttpCode:
      out += std::to_string(data.m_lHttpRetCode);
      break;
    case kContentType:
      out += quoted.contentType;
      break;
    case kOpts:
      out += quoted.opts;
      break;
    case kContent:
      out += facts.content;
      break;
    case kReferer:
      out += quoted.referer;
      break;
    case kLastModified:
      out += quoted.lastModified;
      break;
    case kUuid:
      out += quoted.uuid;
      break;
    case kPattern:
      out += quoted.pattern;
      break;
  }
}

// Room for everything but the quoted texts and the content, which are added.
constexpr size_t kFormRoom = 1024;

void AppendForm(std::string& out, Form form, const RetData& data, const Facts& facts,
                const Quoted& quoted, const std::string& category) {
  out.reserve(kFormRoom + facts.content.size() + quoted.Size() + category.size());
  for (size_t i = 0; i < form.pageRows; ++i) {
    out += kFormPage[i].literal;
    AppendValue(out, kFormPage[i].value, data, facts, quoted, category);
  }
  for (size_t i = 0; i < form.tailCount; ++i) {
    out += form.tail[i].literal;
    AppendValue(out, form.tail[i].value, data, facts, quoted, category);
  }
}

// One record per non-empty category, each built whole in one string (its
// length is not limited) and handed to the logger as it is.
void WriteCategoryRecords(Form form, const RetData& data, const Facts& facts) {
  static const std::string scribe(kScribeLogger);
  const Quoted quoted(data, facts);
  std::string record;
  for (const std::string& category : facts.categories) {
    if (category.empty()) continue;
    record.clear();
    AppendForm(record, form, data, facts, quoted, category);
    KPub::kLogAllStream(scribe, KPub::INFO, record, __FILE__, __LINE__);
    KPub::CountRecord(facts.iErrNo, category);
  }
}

// Texts are cut at their first zero byte, as a "%s" of them always was.
AuditValues PageAuditValues(const RetData& data, const Facts& facts, int id) {
  AuditValues v = ItemAuditValues(*data.m_pstUrlItem, facts.iErrNo);
  v[kAuditHttpCode] = std::to_string(data.m_lHttpRetCode);
  v[kAuditLen] = std::to_string(data.m_strOriginHtml.size());
  v[kAuditDurl] = facts.durl.c_str();
  v[kAuditSpeed] = std::to_string(data.m_dDownLoadTime);
  v[kAuditETag] = facts.etag.c_str();
  v[kAuditLastModified] = facts.lastModified.c_str();
  v[kAuditMovedFlag] = data.m_301Redi_flag ? "1" : "0";
  v[kAuditHomePageFlag] = data.m_JumpHomePage_flag ? "1" : "0";
  v[kAuditOpts] = facts.opts.c_str();
  v[kAuditCurlCode] = std::to_string(data.m_iCurlRetCode);
  v[kAuditReferer] = data.m_pstUrlItem->m_strReferer.c_str();
  v[kAuditCurlUrl] = facts.curlUrl.c_str();
  v[kAuditConnectTime] = std::to_string(data.m_dConnectTime);
  v[kAuditDownloadTime] = std::to_string(data.m_dDownLoadTime);
  v[kAuditTotalTime] = std::to_string(facts.dlTimeCost);
  v[kAuditId] = std::to_string(id);
  v[kAuditLastIp] = data.m_strIP.c_str();
  return v;
}

// The statistics line, when a statistics category is configured.
void WriteStatLine(const tagURL_ITEM& item, const Facts& facts, const std::string& date) {
  if (g_strStatCatogory.empty()) return;
  KLOG(AuditLogger(), KPub::INFO,
       "\toutput\tscribe\t%s\t%s NOTICE:  %s\tcrawler_put:%d\terrno:%d\treferer:%s",
       g_strStatCatogory.c_str(), date.c_str(), item.m_strUrl.c_str(), static_cast<int>(facts.now),
       facts.iErrNo, item.m_strReferer.c_str());
}

void WriteSummaryLine(const RetData& data, const Facts& facts, const std::string& date, int id) {
  const tagURL_ITEM& item = *data.m_pstUrlItem;
  KLOG(Logger(), KPub::INFO,
       "url=%s, datatype=%s, httpcode:%ld, curlcode:%d, set_ip:%d, download_ip:%d, "
       "interface_ip:%s connect_time=%f, download_time=%f, totalProcessTime=%f, "
       "dp1_in_time:%d, dp1_out_time:%d, dp2_in_time:%d, dp2_out_time:%d, crawler_in_tm:%d, "
       "crawler_out_tm:%d, uuid:%s, id:%d, date:%s",
       item.m_strUrl.c_str(), item.m_strDataType.c_str(), data.m_lHttpRetCode, data.m_iCurlRetCode,
       item.m_iIP1, item.m_iIP, data.m_strInterfaceIP.c_str(), data.m_dConnectTime,
       data.m_dDownLoadTime, facts.dlTimeCost, item.m_iDp1InTime, item.m_iDp1OutTime,
       item.m_iDp2InTime, item.m_iDp2OutTime, item.m_iCreateTime, item.m_iDownLoadTime,
       item.m_strUUid.c_str(), id, date.c_str());
}

// Which record form an item gets; null when it gets none.
const Form* ChooseForm(const tagURL_ITEM& item, int iErrNo) {
  static const Form kPage = {sizeof kFormPage / sizeof kFormPage[0], nullptr, 0};
  static const Form kFail = MakeForm(kFailPageRows, kFailTail);
  static const Form kRobots = MakeForm(kRobotsPageRows, kRobotsTail);
  static const Form kRobotsFail = MakeForm(kRobotsPageRows, kRobotsFailTail);
  if (IsRobotsType(item.m_strDataType)) return iErrNo == 0 ? &kRobots : &kRobotsFail;
  if (iErrNo != 0) return &kFail;
  return IsNoBodyType(item.m_strDataType) ? nullptr : &kPage;
}

// POST items are told apart from GET items of the same URL by their fields.
std::string PostSuffix(const tagURL_ITEM& item) {
  if (item.m_strPostFields.empty()) return std::string();
  return "?" + item.m_strPostFields + "&method=post";
}

// Errno, both URLs, the POST rewrite of the item and the page's content.
void PreparePage(RetData& data, Facts& facts, char* out, uint16_t* work) {
  tagURL_ITEM& item = *data.m_pstUrlItem;
  facts.iErrNo = RecordErrNo(data);
  if (facts.iErrNo == -3) data.m_strOriginHtml.clear();
  const std::string suffix = PostSuffix(item);
  facts.curlUrl = NormalizedUrl(data.m_pszNewUrl);
  // Both name the same URL unless a jump was recorded apart from the fetch.
  const bool same = data.m_pszOutPutUrl != nullptr && data.m_pszNewUrl != nullptr &&
                    strcmp(data.m_pszOutPutUrl, data.m_pszNewUrl) == 0;
  facts.durl = (same ? facts.curlUrl : NormalizedUrl(data.m_pszOutPutUrl)) + suffix;
  item.m_strUrl += suffix;
  TransformPage(data.m_strOriginHtml, out, work);
  // Compressed and encoded once, whatever the number of categories.
  if (!data.m_strOriginHtml.empty())
    facts.content = kbase64_encode(kcompress(data.m_strOriginHtml));
}

void PrepareFacts(RetData& data, Facts& facts, const KPub::Regex* etag,
                  const KPub::Regex* lastModified) {
  tagURL_ITEM& item = *data.m_pstUrlItem;
  SettleContentType(data);
  item.m_iDownLoadTime = static_cast<int>(facts.now);
  facts.etag = FirstCapture(etag, data.m_strHeader);
  facts.lastModified = FirstCapture(lastModified, data.m_strHeader);
  facts.opts = BuildOpts(item.m_strOpts, facts.etag);
  // Differences as doubles: an end time never taken must not wrap around.
  facts.dlTimeCost = (static_cast<double>(data.m_lDownLoadEndTime) -
                      static_cast<double>(data.m_lDownLoadStartTime)) /
                     kMicrosPerSecond;
  facts.categories = Categories(item);
}

}  // namespace

bool OutPutPageData(const tagRECORD_CONTEXT& context, RetData* pData) {
  if (pData == nullptr || pData->m_pstUrlItem == nullptr) return false;
  if (g_bStopWriteOutPut) {
    KLOG(Logger(), KPub::INFO, "url=[%s] will be discard.", pData->m_pstUrlItem->m_strUrl.c_str());
    return true;
  }
  return OutPutCommonData(context, pData);
}

bool OutPutCommonData(const tagRECORD_CONTEXT& context, RetData* pData) {
  // A record without its item has nothing to describe.
  if (pData == nullptr || pData->m_pstUrlItem == nullptr) return false;
  const tagURL_ITEM& item = *pData->m_pstUrlItem;
  Facts facts;
  facts.now = time(nullptr);
  PreparePage(*pData, facts, context.m_pszDecodePage, context.m_wcs);
  PrepareFacts(*pData, facts, context.m_pMatchHeaderETag, context.m_pMatchHeaderLast_Modified);
  if (IsRobotsType(item.m_strDataType)) {
    if (strcasestr(pData->m_strHeaderContent_Type.c_str(), "html") != nullptr) facts.iErrNo = -1;
    facts.pattern =
        RobotsPattern(item.m_strUrl, facts.iErrNo, context.m_pszSpiderName, pData->m_strOriginHtml);
  }
  const Form* form = ChooseForm(item, facts.iErrNo);
  if (form != nullptr) WriteCategoryRecords(*form, *pData, facts);
  if (facts.iErrNo == 0) KPub::CountPage(pData->m_strOriginHtml.size());
  const std::string date = KPub::LocalTimeText(facts.now);
  WriteAuditLines(kTransferAudit, item, date, PageAuditValues(*pData, facts, context.m_iId));
  WriteStatLine(item, facts, date);
  WriteSummaryLine(*pData, facts, date, context.m_iId);
  return true;
}
