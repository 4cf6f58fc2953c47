/*
 * Renders a URL item as one line of tab-separated label:value pairs for logging. The fixed fields
 * are always written, and then each string in kOptionalFields is added through its member pointer
 * only when it is not empty. A null item gives an empty string.
 */
#include "DumpUrl.h"

namespace {

struct OptionalField {
  const char* label;
  // A pointer to a string member of tagURL_ITEM, read through item->*field.
  std::string tagURL_ITEM::*field;
};

// Printed in this order, each only when not empty.
const OptionalField kOptionalFields[] = {
    {"\tcookie:", &tagURL_ITEM::m_strCookie},
    {"\tuuid:", &tagURL_ITEM::m_strUUid},
    {"\tproxy_addr:", &tagURL_ITEM::m_strProxy},
    {"\tproxy_name:", &tagURL_ITEM::m_strProxyName},
    {"\topt:", &tagURL_ITEM::m_strOpts},
    {"\tuser_agent:", &tagURL_ITEM::m_strUserAgent},
    {"\tdata_category:", &tagURL_ITEM::m_strDataCatogory},
    {"\tlog_category:", &tagURL_ITEM::m_strLogCatogory},
    {"\treferer:", &tagURL_ITEM::m_strReferer},
    {"\tpostdata:", &tagURL_ITEM::m_strPostFields},
};

}  // namespace

std::string DumpUrl(const tagURL_ITEM* item) {
  if (item == nullptr) return std::string();
  // The two char flags are cast to signed char so that they print as numbers with the same sign
  // whatever the signedness of char; a byte 0xFF prints as -1.
  std::string out =
      "url:" + item->m_strUrl + "\tdata_type:" + item->m_strDataType +
      "\tip:" + std::to_string(item->m_iIP) +
      "\tres_flag:" + std::to_string(static_cast<signed char>(item->m_chResFlag)) +
      "\tproxy_type:" + std::to_string(static_cast<signed char>(item->m_chProxyType)) +
      "\tdispatcher1_in_tm:" + std::to_string(item->m_iDp1InTime) +
      "\tdispatcher1_out_tm:" + std::to_string(item->m_iDp1OutTime);
  for (const OptionalField& f : kOptionalFields) {
    const std::string& value = item->*f.field;
    if (!value.empty()) out.append(f.label).append(value);
  }
  return out;
}
