// The URL split, link resolution and address helpers on any text: the text
// before the first line end is the base, the rest the link or address.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "url_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = raw.substr(0, strnlen(raw.c_str(), raw.size()));
  const size_t cut = text.find('\n');
  const std::string base = text.substr(0, cut);
  const std::string other = cut == std::string::npos ? base : text.substr(cut + 1);

  tagURL_PARSE parts;
  parse_url(base.c_str(), parts);
  FUZZ_CHECK(parts.m_hostname.size() <= base.size() && parts.m_path.size() <= base.size());
  IsHomePage(parts.m_query, parts.m_path);

  std::string link = other;
  make_abs_url(base.c_str(), link);
  std::string again = link;
  reurl(again);

  StrIsIP(other.c_str());
  ip2int(other.c_str());
  IsIntranetIP(other.c_str());
  FUZZ_CHECK(RemoveReturn(text).find_first_of("\r\n") == std::string::npos);
  return 0;
}
