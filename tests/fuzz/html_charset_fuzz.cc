// The HTML charset library on exact-size pages: the judgement, the meta tag
// reader (its answer points inside the tag) and the full conversion, whose
// output stays inside the capacities and is terminated where it says.
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "htmlcharset/html_charset.h"
#include "htmlcharset/html_process.h"

namespace {

constexpr int kOutCap = 4096;
constexpr int kWorkCap = 2048;

// Each tag read may run to the end of an unclosed page, so only the first
// few tags are read here; the whole page is the judgement's job above.
constexpr int kMetaTagsRead = 64;

void CheckMetaTags(const char* text, const char* end) {
  static const char kMeta[] = "<meta";
  const char* p = text;
  for (int tag = 0; tag < kMetaTagsRead && end - p >= 5; ++tag) {
    const char* hit = static_cast<const char*>(memmem(p, end - p, kMeta, 5));
    if (hit == nullptr) return;
    p = hit + 5;
    const char* name = nullptr;
    int namelen = 0;
    const int n = get_meta_charset(p, end, &name, &namelen);
    if (n == 0) continue;
    FUZZ_CHECK(name != nullptr && name >= p && name + n <= end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int outtype = data[0] % 3;
  const char* text = reinterpret_cast<const char*>(data) + 1;
  const int len = static_cast<int>(size - 1);

  char name[32];
  html_charset(text, len, name, sizeof name);
  FUZZ_CHECK(strnlen(name, sizeof name) < sizeof name);
  const char* declared = nullptr;
  int declaredLen = 0;
  get_html_charset(text, len, &declared, &declaredLen);
  FUZZ_CHECK(declaredLen == 0 || (declared >= text && declared + declaredLen <= text + len));
  CheckMetaTags(text, text + len);

  std::unique_ptr<char[]> out(new char[kOutCap]);
  std::unique_ptr<uint16_t[]> work(new uint16_t[kWorkCap]);
  const int n = html_process(text, len, out.get(), kOutCap, work.get(), kWorkCap, outtype, nullptr,
                             "http://www.example.test/");
  if (outtype == HTML_OUTPUT_UNITS) {
    FUZZ_CHECK(n >= 0 && n <= kWorkCap);
  } else {
    FUZZ_CHECK(n >= 0 && n < kOutCap && out[n] == '\0');
  }
  return 0;
}
