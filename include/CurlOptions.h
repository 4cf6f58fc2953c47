// Applies easy options to one libcurl handle in order until libcurl refuses
// one, remembering which option that was and where its value came from, so
// the complaint can name the configuration key or URL item field to fix.
// Used on the stack by the thread that owns the handle.
#ifndef CRAWLER_CURLOPTIONS_H_
#define CRAWLER_CURLOPTIONS_H_

#include <curl/curl.h>

#include <string>

class OptionSetter {
 public:
  explicit OptionSetter(void* curl) : m_curl(curl), m_rc(CURLE_OK) {}
  // `source` names where the value came from ("[download] download_timeout",
  // "item cookie"); null for values the crawler fixes itself.
  template <class T>
  OptionSetter& operator()(CURLoption option, T value, const char* source = nullptr) {
    if (m_rc != CURLE_OK) return *this;
    m_rc = curl_easy_setopt(m_curl, option, value);
    if (m_rc != CURLE_OK) Remember(option, source);
    return *this;
  }
  // A failure that is not libcurl's (a list that cannot grow).
  void Fail(const char* source) {
    if (m_rc != CURLE_OK) return;
    m_rc = CURLE_OUT_OF_MEMORY;
    m_source = source;
  }
  bool ok() const { return m_rc == CURLE_OK; }
  CURLcode rc() const { return m_rc; }
  // "curl_easy_setopt fail. option=[NAME] set from SOURCE. error message:
  // [TEXT]" for the first refusal (NAME "none" for a failure of Fail);
  // empty while every option was taken.
  std::string Complaint() const;
  // Logs Complaint() on "search.download" at ERROR when an option was
  // refused; returns ok().
  bool Report() const;

 private:
  void Remember(CURLoption option, const char* source);

  void* m_curl;
  CURLcode m_rc;
  const char* m_option = nullptr;  // libcurl's name of the refused option
  const char* m_source = nullptr;
};

#endif  // CRAWLER_CURLOPTIONS_H_
