// kurl: parsing any text, normalising it (the canonical form must be a fixed
// point, in both memory modes) and resolving a link against a base. The first
// byte picks the path flag, the text up to the first line end is the URL (the
// base), the rest the link.
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "kpub/kurl.h"

using KPub::kurl;

namespace {

void CheckNormalize(const std::string& url, int memMode, bool flag) {
  std::unique_ptr<kurl> u(kurl::create(KPub::KURL_TYPE_PARTS, memMode));
  u->setUrl(url.c_str());
  const char* once = u->normalize(flag);
  if (once == nullptr) return;
  const std::string normal = once;
  FUZZ_CHECK(!normal.empty() && normal.size() < 4096);
  std::unique_ptr<kurl> again(kurl::create(KPub::KURL_TYPE_PARTS, memMode));
  FUZZ_CHECK(again->setUrl(normal.c_str()) == KPub::KURL_OK);
  const char* twice = again->normalize(flag);
  FUZZ_CHECK(twice != nullptr && normal == twice);
  const char* fields[KPub::KURL_FIELD_COUNT];
  FUZZ_CHECK(again->getFields(fields) == KPub::KURL_OK);
  FUZZ_CHECK(again->getHostname() != nullptr);
  again->getDomainName(0, true);
  again->getDomainName(1, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool flag = data[0] & 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = rest.substr(0, strnlen(rest.c_str(), rest.size()));
  const size_t cut = text.find('\n');
  const std::string url = text.substr(0, cut);
  CheckNormalize(url, KPub::KURL_MEM_FIXED, flag);
  CheckNormalize(url, KPub::KURL_MEM_ALLOC, flag);
  if (cut == std::string::npos) return 0;
  const std::string link = text.substr(cut + 1);
  std::unique_ptr<kurl> u(kurl::create(KPub::KURL_TYPE_PARTS, KPub::KURL_MEM_ALLOC));
  const char* abs = u->makeabsurl(url.c_str(), link.c_str(), flag);
  if (abs != nullptr) CheckNormalize(abs, KPub::KURL_MEM_ALLOC, flag);
  return 0;
}
