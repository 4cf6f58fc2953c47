#include "SwfReadAll.h"

#include <string>
#include <vector>

#include "swfstrings/SimpleException.h"
#include "swfstrings/SwfFile.h"
#include "swfstrings/SwfFont.h"
#include "swfstrings/SwfPlace.h"
#include "swfstrings/SwfText.h"

namespace {
constexpr int kSingleFontExtractions = 4;
}  // namespace

void ReadEverything(const unsigned char* data, size_t size) {
  SwfFile swf;
  std::string warnings;
  try {
    if (ReadSwfFromMemory(data, size, swf, &warnings) < 0) {
      return;
    }
  } catch (const SimpleException&) {
    return;
  }
  std::vector<SwfFont> fonts;
  ExtractSwfFonts(swf, fonts);
  // Each single-font extraction reads the whole file again (up to the text
  // budget), so only the first few fonts are taken one by one; the call
  // above took them all at once.
  int single = 0;
  EnumerateSwfFonts(swf, [&](int id, const std::string&) {
    SwfFont f;
    if (single++ < kSingleFontExtractions) ExtractSwfFont(swf, id, f);
  });
  SwfTextBudget budget(kSwfMaxTextWork);
  for (const SwfTag& tag : swf.m_tags) {
    SwfPlacement place;
    ReadSwfPlacement(tag, place);
    ParseSwfText(
        tag, nullptr, [](const SwfTextRun&) {}, budget);
  }
}
