// Encoding detection, the byte order mark check and the converters on raw
// bytes: the mark found lies inside the input, and a text that converted
// without loss converts back to itself.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "kpub/codeconv.h"
#include "kpub/encdetect.h"

namespace {

struct Pair {
  const char* from;
  const char* to;
};
const Pair kPairs[] = {
    {"GB18030", "UTF-8"}, {"BIG5", "UTF-8"}, {"UTF-8", "GB18030"},
    {"UTF-8", "BIG5"},    {"GBK", "UTF-8"},  {"UTF-16LE", "UTF-8"},
};
constexpr size_t kPairCount = sizeof kPairs / sizeof kPairs[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Pair& pair = kPairs[data[0] % kPairCount];
  const char* text = reinterpret_cast<const char*>(data) + 1;
  const size_t len = size - 1;

  KPub::init_freq();
  const KPub::ENCODING e = KPub::detect_encoding(text, len);
  FUZZ_CHECK(e >= KPub::OTHER && e <= KPub::UTF8);
  KPub::utf8_check(text, len);
  KPub::gbk_check(text, len);
  KPub::big5_check(text, len);
  size_t bomlen = 99;
  const char* bom = KPub::check_bom(text, len, &bomlen);
  FUZZ_CHECK(bom != nullptr && bomlen <= len && (bomlen == 0) == (*bom == '\0'));

  std::string out;
  const int rc = KPub::str_conv(pair.from, pair.to, text, len, out);
  if (rc != static_cast<int>(len) || len == 0) return 0;
  std::string back;
  // GB18030 covers every code point one to one, so UTF-8 text comes back
  // unchanged; the other sets map some characters many to one.
  if (strcmp(pair.from, "UTF-8") == 0 && strcmp(pair.to, "GB18030") == 0 &&
      KPub::str_conv(pair.to, pair.from, out, back) == static_cast<int>(out.size())) {
    FUZZ_CHECK(back == std::string(text, len));
  }
  return 0;
}
