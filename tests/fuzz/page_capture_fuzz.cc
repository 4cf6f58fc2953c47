// A response as libcurl hands it over: header lines to the header callback,
// the body in pieces to the body callback under the byte cap, then the
// charset judgement and the meta-refresh and script-jump scans of the page.
// Input: one byte for the piece size, the header block up to its blank line,
// the body after it.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "DownLoadThread.h"
#include "EasyCallbacks.h"
#include "FollowUp.h"
#include "RetData.h"
#include "fuzz_check.h"

namespace {

constexpr int kMaxLength = 65536;

DownLoadThread& Judge() {
  static std::atomic<int> inflight{0};
  // Only its patterns are used; never started, kept for the process.
  static DownLoadThread* thread = [] {
    DownLoadThread* t = new DownLoadThread("fuzz", 2097152, inflight, 0, 1);
    FUZZ_CHECK(t->InitRegExp());
    g_iDownLoadMaxLength = kMaxLength;
    return t;
  }();
  return *thread;
}

void FeedHeader(RetData& data, const std::string& header) {
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find('\n', at);
    end = end == std::string::npos ? header.size() : end + 1;
    std::string line = header.substr(at, end - at);
    if (curl_write_header(&line[0], 1, line.size(), reinterpret_cast<char*>(&data)) !=
        line.size()) {
      FUZZ_CHECK(data.m_iCurHeaderLen == 0);
      return;
    }
    at = end;
  }
}

void FeedBody(RetData& data, const std::string& body, size_t piece) {
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string chunk = body.substr(at, piece);
    if (curl_write(&chunk[0], 1, chunk.size(), reinterpret_cast<char*>(&data)) != chunk.size()) {
      FUZZ_CHECK(data.m_iCutHtmlFlag && data.m_iCurLen > kMaxLength);
      return;
    }
  }
  FUZZ_CHECK(!data.m_iCutHtmlFlag && data.m_iCurLen == static_cast<int>(body.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DownLoadThread& judge = Judge();
  const size_t piece = data[0] * 64 + 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t blank = rest.find("\r\n\r\n");
  blank = blank == std::string::npos ? rest.size() : blank + 4;

  RetData record;
  FUZZ_CHECK(record.Init());
  FeedHeader(record, rest.substr(0, blank));
  FeedBody(record, rest.substr(blank), piece);
  judge.JudgePageCharSet(&record);
  FUZZ_CHECK(record.m_chCharSetType >= CHARSET_HEADER &&
             record.m_chCharSetType <= CHARSET_AUTO_UNKONW);

  record.m_strOriginHtml = record.m_strHtml;
  FUZZ_CHECK(MetaScanText(record.m_strOriginHtml).size() <= kMetaScanBytes);
  HasTitle(record.m_strOriginHtml);
  ScriptJump jump;
  if (FindScriptJump(record.m_strOriginHtml, jump)) {
    FUZZ_CHECK(jump.reload ? jump.target.empty() : jump.delayMillis == 0);
  }
  return 0;
}
