#include "EasyCallbacks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "DownLoadThread.h"
#include "Patterns.h"
#include "RetData.h"
#include "kpub/kstring.h"

namespace {

constexpr long kSuccessLow = 200;
constexpr long kSuccessHigh = 299;
const char kContentType[] = "content-type:";
// A 2xx response is kept only when its type names one of these.
const char* const kPageTypes[] = {"text", "html", "json", "xml", "javascript"};

// Status of the first status line in the header received so far, 0 when
// there is none yet. Text searched without a match is not searched again,
// or a long header after a status line the pattern does not know (such as
// "HTTP/2 200") would be searched whole for each of its Content-Type lines.
// Only the last line searched is searched again: a match beginning there
// may go on into the next line.
int FirstStatus(RetData* data) {
  static const KPub::Regex status(kStatusLinePattern.text, kStatusLinePattern.options);
  if (data->m_iFirstStatus >= 0) return data->m_iFirstStatus;
  const std::string& header = data->m_strHeader;
  const size_t from = std::min(data->m_iStatusScanFrom, header.size());
  std::string code;
  if (status.Search(std::string_view(header).substr(from), {&code})) {
    data->m_iFirstStatus = atoi(code.c_str());
    return data->m_iFirstStatus;
  }
  size_t previousEnd =
      header.size() < 2 ? std::string::npos : header.rfind('\n', header.size() - 2);
  data->m_iStatusScanFrom = previousEnd == std::string::npos ? 0 : previousEnd + 1;
  return 0;
}

bool IsPageType(const char* line, size_t len) {
  for (const char* type : kPageTypes) {
    if (KPub::ContainsNoCase(line, len, type)) return true;
  }
  return false;
}

}  // namespace

size_t curl_write_header(char* ptr, size_t size, size_t nmemb, char* stream) {
  RetData* data = reinterpret_cast<RetData*>(stream);
  size_t len = size * nmemb;
  data->m_strHeader.append(ptr, len);
  data->m_iCurHeaderLen += static_cast<int>(len);
  if (g_iDownLoadResFlag != 0 || data->m_iRobotsFlag ||
      !KPub::ContainsNoCase(ptr, len, kContentType)) {
    return len;
  }
  int code = FirstStatus(data);
  if (code == 0) return len;
  if (data->m_iSpecailFlag == 0 && code >= kSuccessLow && code <= kSuccessHigh &&
      !IsPageType(ptr, len)) {
    data->m_iCurHeaderLen = 0;
    return 0;
  }
  return len;
}

size_t curl_write(char* ptr, size_t size, size_t nmemb, char* stream) {
  RetData* data = reinterpret_cast<RetData*>(stream);
  size_t len = size * nmemb;
  data->m_strHtml.append(ptr, len);
  data->m_iCurLen += static_cast<int>(len);
  if (data->m_iCurLen > g_iDownLoadMaxLength) {
    data->m_iCutHtmlFlag = true;
    return 0;
  }
  return len;
}

int sockopt_callback(void* clientp, curl_socket_t curlfd, curlsocktype) {
  int* reuse = static_cast<int*>(clientp);
  if (setsockopt(curlfd, SOL_SOCKET, SO_REUSEADDR, reuse, sizeof *reuse) != 0) return 1;
  int flags = fcntl(curlfd, F_GETFL, 0);
  if (flags < 0 || fcntl(curlfd, F_SETFL, flags | O_NONBLOCK) < 0) return 1;
  return 0;
}
