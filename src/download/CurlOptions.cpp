/*
 * Turns a failed curl_easy_setopt into readable text: Remember notes the option's libcurl name and
 * the setting it came from, Complaint builds the message, and Report logs it.
 */
#include "CurlOptions.h"

#include <string>

#include "kpub/klog.h"
#include "logger_names.h"

namespace {

const char kBuiltIn[] = "a built-in value";

}  // namespace

void OptionSetter::Remember(CURLoption option, const char* source) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  // An option id libcurl does not know leaves the name null, which Complaint prints as "none".
  m_option = known != nullptr ? known->name : nullptr;
  m_source = source;
}

std::string OptionSetter::Complaint() const {
  if (ok()) return std::string();
  return std::string("curl_easy_setopt fail. option=[") + (m_option ? m_option : "none") +
         "] set from " + (m_source ? m_source : kBuiltIn) + ". error message: [" +
         curl_easy_strerror(m_rc) + "]";
}

bool OptionSetter::Report() const {
  if (!ok()) KLOG(kDownloadLogger, KPub::ERROR, "%s", Complaint().c_str());
  return ok();
}
