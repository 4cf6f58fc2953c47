// Text of the SWF files in a downloaded document stream, with the
// per-thread state the extraction works in. Each thread has its own state,
// so threads may extract concurrently; the content is untrusted.
#ifndef SWFSTRINGS_SWFEXTRACT_H
#define SWFSTRINGS_SWFEXTRACT_H

#include <string>
#include <vector>

#include "swfstrings/CommonCharacterDetector.h"
#include "swfstrings/SwfFile.h"
#include "swfstrings/SwfFont.h"

// Text taken from one document stream at most, unless the caller gives its
// own cap: a file can place one text over and over.
constexpr size_t kSwfMaxTextBytes = 2u << 20;

struct SwfThreadState {
  SwfFile m_swf;
  int m_iFontCount = 0;
  std::vector<SwfFont> m_fonts;
  std::string m_strText;
  // Bytes m_strText may take in the current file; the first character that
  // does not fit ends the extraction (m_bTextFull).
  size_t m_lTextRoom = 0;
  bool m_bTextFull = false;
  CommonCharacterDetector m_detector;
  // The reader's warnings of the last extraction: kept here rather than on
  // standard error, which other threads share.
  std::string m_strWarnings;
};

// The calling thread's state, created on first use, released at thread exit.
SwfThreadState& SwfThreadLocalState();

// Appends the text of the first SWF file in content (and, when more is set,
// of the files that follow it) to text, at most maxText bytes of it, ending
// at a whole character. Returns kSwfOk, kSwfBadContent when a file cannot be
// read, or kSwfLibException when reading raised an exception.
int ExtractStringsFromSwfStream(const std::string& content, std::string& text, bool more,
                                size_t maxText = kSwfMaxTextBytes);

#endif
