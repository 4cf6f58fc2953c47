// SWF documents: every reader entry point over one hostile file, then the
// text extraction and the viewer page composition, which must answer with
// one of their result codes and keep the text within its bound.
#include <string>

#include "SwfReadAll.h"
#include "fuzz_check.h"
#include "swfstrings/SwfCompose.h"
#include "swfstrings/SwfExtract.h"
#include "swfstrings/SwfResult.h"

namespace {

const char kPage[] =
    "<html><head><meta charset=\"utf-8\"></head><body>\xE6\x96\x87\xE6\xA1\xA3"
    "<div id=\"doc_reader\"></div></body></html>";
constexpr size_t kMaxText = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEverything(data, size);
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::string text;
  const int rc = ExtractStringsFromSwfStream(content, text, true, kMaxText);
  FUZZ_CHECK(rc == kSwfOk || rc == kSwfBadContent || rc == kSwfLibException);
  FUZZ_CHECK(text.size() <= kMaxText);
  std::string page = kPage;
  const int composed = ComposePageWithSwfFromBaidu("{} " + content, page, kMaxText);
  FUZZ_CHECK(composed == kSwfOk || composed == kSwfBadContent || composed == kSwfMessyBody ||
             composed == kSwfLibException);
  if (composed != kSwfOk) FUZZ_CHECK(page == kPage);
  std::string url;
  ExtractSwfDownloadUrlFromBaidu(content, url, 1);
  return 0;
}
