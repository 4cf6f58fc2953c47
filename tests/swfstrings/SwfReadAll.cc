#include "SwfReadAll.h"

#include <string>
#include <vector>

#include "swfstrings/SimpleException.h"
#include "swfstrings/SwfFile.h"
#include "swfstrings/SwfFont.h"
#include "swfstrings/SwfPlace.h"
#include "swfstrings/SwfText.h"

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
  EnumerateSwfFonts(swf, [&](int id, const std::string&) {
    SwfFont f;
    ExtractSwfFont(swf, id, f);
  });
  SwfTextBudget budget(kSwfMaxTextWork);
  for (const SwfTag& tag : swf.m_tags) {
    SwfPlacement place;
    ReadSwfPlacement(tag, place);
    ParseSwfText(
        tag, nullptr, [](const SwfTextRun&) {}, budget);
  }
}
