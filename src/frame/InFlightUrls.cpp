#include "InFlightUrls.h"

#include "kpub/klog.h"
#include "logger_names.h"

InFlightUrls g_InFlightUrls;

void InFlightUrls::Begin(int no, const std::string& url) {
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  m_urls[no] = url;
}

void InFlightUrls::End(int no) {
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  m_urls.erase(no);
}

void InFlightUrls::DiscardAll() {
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  for (const auto& item : m_urls) {
    KLOG(kDownloadLogger, KPub::INFO, "url=[%s] will be discard.", item.second.c_str());
  }
  m_urls.clear();
}
