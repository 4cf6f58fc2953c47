/*
 * Builds the two tab-separated audit lines of an item, the output line and the emit line, from one
 * table of labelled fields. ItemAuditValues fills the fields an item alone can supply, and
 * PageAuditValues in OutPutPageData adds the transfer fields on top. WriteAuditLines adds the
 * prefix of each line, and Line walks kRows in order, keeping a row only when its forms and lines
 * bits include the form and the line being built.
 */
#include "AuditLines.h"

#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kmd5.h"
#include "logger_names.h"

namespace {

// Bits of Row::forms and Row::lines.
constexpr unsigned kTransfer = 1;
// Set in Row::forms for rows written in the no-transfer form; kTransfer marks rows of the transfer
// form.
constexpr unsigned kNoTransfer = 2;
constexpr unsigned kBothForms = kTransfer | kNoTransfer;
// Row::lines uses its own bits: kOutputLine for the output line and kEmitLine for the emit line.
constexpr unsigned kOutputLine = 1;
constexpr unsigned kEmitLine = 2;
constexpr unsigned kBothLines = kOutputLine | kEmitLine;

struct Row {
  const char* label;
  // kAuditFieldCount: the label is the whole field.
  AuditField field;
  // Which AuditForm values the row appears in.
  unsigned forms;
  // Which of the two lines the row appears in.
  unsigned lines;
};

// Enough for the labels and the usual values: one allocation per line.
constexpr size_t kLineRoom = 2048;

// In the order of the lines.
const Row kRows[] = {
    {"\tstage:download_", kAuditType, kBothForms, kBothLines},
    {"\tkey:", kAuditKey, kBothForms, kBothLines},
    {"\terrno:", kAuditErrNo, kBothForms, kBothLines},
    {"\turl:", kAuditUrl, kBothForms, kBothLines},
    {"\thttpcode:", kAuditHttpCode, kTransfer, kBothLines},
    {"\tlen:", kAuditLen, kTransfer, kBothLines},
    {"\tdurl:", kAuditDurl, kTransfer, kBothLines},
    {"\tspeed:", kAuditSpeed, kTransfer, kBothLines},
    {"\tETag:", kAuditETag, kTransfer, kBothLines},
    {"\tLast-Modified:", kAuditLastModified, kTransfer, kBothLines},
    {"\t301flag:", kAuditMovedFlag, kTransfer, kBothLines},
    {"\tJumpHomePageflag:", kAuditHomePageFlag, kTransfer, kBothLines},
    {"\topts:", kAuditOpts, kBothForms, kBothLines},
    {"\thost:", kAuditHost, kBothForms, kBothLines},
    {"\tcurlcode:", kAuditCurlCode, kTransfer, kBothLines},
    {"\treferer:", kAuditReferer, kTransfer, kBothLines},
    {"\tcurlUrl:", kAuditCurlUrl, kTransfer, kBothLines},
    {"\tconnectTime:", kAuditConnectTime, kTransfer, kBothLines},
    {"\tdownloadTime:", kAuditDownloadTime, kBothForms, kBothLines},
    {"\ttotalProcessTime:", kAuditTotalTime, kBothForms, kBothLines},
    {"\tdp1_in_time:", kAuditDp1In, kBothForms, kBothLines},
    {"\tdp1_out_time:", kAuditDp1Out, kBothForms, kBothLines},
    {"\tdp2_in_time:", kAuditDp2In, kBothForms, kBothLines},
    {"\tdp2_out_time:", kAuditDp2Out, kBothForms, kBothLines},
    {"\tcrawler_in_tm:", kAuditCrawlerIn, kBothForms, kBothLines},
    {"\tcrawler_out_tm:", kAuditCrawlerOut, kBothForms, kBothLines},
    {"\tuuid:", kAuditUuid, kBothForms, kBothLines},
    {"\tid:", kAuditId, kTransfer, kBothLines},
    {"\tlastip:", kAuditLastIp, kTransfer, kOutputLine},
    {"\tmodule:crawler", kAuditFieldCount, kBothForms, kEmitLine},
};

std::string Line(std::string line, AuditForm form, unsigned which, const AuditValues& values) {
  line.reserve(kLineRoom);
  // Any form other than kTransferAudit is treated as the no-transfer form.
  const unsigned formBit = form == kTransferAudit ? kTransfer : kNoTransfer;
  for (const Row& row : kRows) {
    if ((row.forms & formBit) == 0 || (row.lines & which) == 0) continue;
    line += row.label;
    // A row naming kAuditFieldCount adds only its label and reads no value.
    if (row.field != kAuditFieldCount) line += values[row.field];
  }
  return line;
}

}  // namespace

// Texts are cut at their first zero byte, as a "%s" of them always was.
AuditValues ItemAuditValues(const tagURL_ITEM& item, int iErrNo) {
  AuditValues v;
  v[kAuditType] = item.m_strDataType.c_str();
  // The key is the hex MD5 digest of the item's URL.
  v[kAuditKey] = KPub::Md5Hex(item.m_strUrl);
  v[kAuditErrNo] = std::to_string(iErrNo);
  v[kAuditUrl] = item.m_strUrl.c_str();
  v[kAuditOpts] = item.m_strOpts.c_str();
  v[kAuditHost] = g_szHost;
  // Both times start at "0.0"; PageAuditValues overwrites them with the measured values for a
  // transfer.
  v[kAuditDownloadTime] = "0.0";
  v[kAuditTotalTime] = "0.0";
  v[kAuditDp1In] = std::to_string(item.m_iDp1InTime);
  v[kAuditDp1Out] = std::to_string(item.m_iDp1OutTime);
  v[kAuditDp2In] = std::to_string(item.m_iDp2InTime);
  v[kAuditDp2Out] = std::to_string(item.m_iDp2OutTime);
  v[kAuditCrawlerIn] = std::to_string(item.m_iCreateTime);
  v[kAuditCrawlerOut] = std::to_string(item.m_iDownLoadTime);
  v[kAuditUuid] = item.m_strUUid.c_str();
  return v;
}

void WriteAuditLines(AuditForm form, const tagURL_ITEM& item, const std::string& date,
                     const AuditValues& values) {
  // The item's own log category wins, and an empty one falls back to the global category.
  const std::string& category =
      item.m_strLogCatogory.empty() ? g_strLogCatogory : item.m_strLogCatogory;
  const std::string output =
      std::string("\toutput\tscribe\t") + category.c_str() + "\t" + date.c_str();
  static const std::string logger(kAuditLogger);
  // The output line is always logged before the emit line.
  KPub::kLogText(logger, KPub::INFO, Line(output, form, kOutputLine, values), __FILE__, __LINE__);
  KPub::kLogText(logger, KPub::INFO,
                 Line(std::string("\temit\t") + date.c_str(), form, kEmitLine, values), __FILE__,
                 __LINE__);
}
