/*
 * Extracts the visible text of the SWF files in a content stream, working in the calling thread's
 * SwfThreadState. ExtractAll reads one file, takes its font code tables, and emits each text
 * definition's glyph text when it is placed. It appends that text and frees the file before
 * seeking the next file with the same signature. The text cap carries over from file to file, and
 * the total SWF bytes read are bounded. Exceptions become kSwfLibException, and the state is freed
 * on every exit.
 */
#include "swfstrings/SwfExtract.h"

#include <cstring>
#include <map>

#include "swfstrings/SwfPlace.h"
#include "swfstrings/SwfResult.h"
#include "swfstrings/SwfText.h"
#include "swfstrings/SwfUtf8.h"

namespace {

// Bounds the SWF data read for one stream: back-to-back candidates may
// overlap, and each is read up to its declared length.
constexpr size_t kMaxStreamSwfBytes = 64u << 20;
constexpr size_t kSignatureLength = 3;
// 8 is the header length: signature, version byte, and the 32-bit file length that starts at
// offset 4.
constexpr size_t kNextSearchOffset = 8;
constexpr size_t kLengthFieldOffset = 4;
// Codes below 32 are control characters and are dropped.
constexpr uint32_t kFirstVisibleCode = 32;

const char* const kSignatures[] = {"CWS", "FWS", "ZWS"};

// Content that starts with a signature is read from 0. Otherwise signatures are tried in list
// order, so a "CWS" anywhere wins over an earlier "FWS". With none found, 0 is returned and the
// reader decides.
size_t FindFirstSwf(const std::string& c) {
  for (const char* sig : kSignatures) {
    if (c.compare(0, kSignatureLength, sig) == 0) return 0;
  }
  for (const char* sig : kSignatures) {
    size_t p = c.find(sig);
    if (p != std::string::npos) return p;
  }
  return 0;
}

uint32_t Le32(const std::string& c, size_t pos) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c.data()) + pos;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A compressed candidate is taken when at least a quarter of its declared
// length is present, an uncompressed one only when all of it is.
size_t FindNextSwf(const std::string& c, size_t start, const std::string& sig) {
  size_t from = start + kNextSearchOffset;
  while (from < c.size()) {
    size_t cand = c.find(sig, from);
    if (cand == std::string::npos) return cand;
    if (cand + kLengthFieldOffset + 4 <= c.size()) {
      // Example: a "CWS" declaring 4000 bytes needs 1000 bytes present, so 1200 bytes from cand
      // onward accept it.
      uint32_t need = Le32(c, cand + kLengthFieldOffset) / (sig[0] == 'C' ? 4 : 1);
      if (c.size() - cand >= need) return cand;
    }
    from = cand + kNextSearchOffset;
  }
  return std::string::npos;
}

// Escapes the three characters that would otherwise read as HTML markup.
const char* Entity(uint32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

// A glyph with no font, or whose code is 0, falls back to its own index. Each character is encoded
// whole before the room check, so the text never ends inside a UTF-8 sequence. The detector sees
// only characters that are kept.
void AppendGlyphs(SwfThreadState& st, const SwfFont* font, const SwfTextRun& run) {
  for (int i = 0; i < run.m_iCount; ++i) {
    uint32_t c = font != nullptr ? font->codeOf(run.m_pGlyphs[i]) : 0;
    if (c == 0) c = run.m_pGlyphs[i];
    if (c < kFirstVisibleCode) continue;
    const char* entity = Entity(c);
    std::string piece;
    if (entity != nullptr) {
      piece = entity;
    } else {
      SwfAppendUtf8(piece, c);
    }
    if (st.m_strText.size() + piece.size() > st.m_lTextRoom) {
      st.m_bTextFull = true;
      return;
    }
    if (entity == nullptr) st.m_detector.ReadIn(c);
    st.m_strText += piece;
  }
}

// Text is taken where a text definition is placed, in placement order.
void ExtractText(SwfThreadState& st, SwfTextBudget& budget) {
  ExtractSwfFontCodes(st.m_swf, st.m_fonts);
  st.m_iFontCount = static_cast<int>(st.m_fonts.size());
  std::map<int, const SwfFont*> fonts;
  for (const SwfFont& f : st.m_fonts) fonts[f.m_iId] = &f;
  auto write = [&](const SwfTextRun& run) {
    auto it = fonts.find(run.m_iFontId);
    AppendGlyphs(st, it == fonts.end() ? nullptr : it->second, run);
  };
  // A later definition with the same id replaces the earlier one.
  std::map<int, const SwfTag*> texts;
  for (const SwfTag& tag : st.m_swf.m_tags) {
    if (st.m_bTextFull) return;
    SwfPlacement place;
    if (IsSwfTextTag(tag)) {
      int id = SwfDefinitionId(tag);
      if (id >= 0) texts[id] = &tag;
    } else if (IsSwfPlaceTag(tag) && ReadSwfPlacement(tag, place) && !place.m_bMove) {
      auto it = texts.find(place.m_iCharId);
      if (it != texts.end()) ParseSwfText(*it->second, nullptr, write, budget);
    }
  }
}

void FreeState(SwfThreadState& st) {
  FreeSwf(st.m_swf);
  std::vector<SwfFont>().swap(st.m_fonts);
  st.m_iFontCount = 0;
  std::string().swap(st.m_strText);
}

int ExtractAll(SwfThreadState& st, const std::string& content, std::string& text, bool more,
               size_t maxText) {
  size_t start = FindFirstSwf(content);
  const std::string sig = content.substr(start, kSignatureLength);
  size_t budgetLeft = kMaxStreamSwfBytes;
  SwfTextBudget textBudget(kSwfMaxTextWork);
  size_t textRoom = maxText;
  for (;;) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(content.data()) + start;
    if (ReadSwfFromMemory(data, content.size() - start, st.m_swf, &st.m_strWarnings) < 0) {
      return kSwfBadContent;
    }
    st.m_lTextRoom = textRoom;
    ExtractText(st, textBudget);
    text += st.m_strText;
    // Cannot wrap, since AppendGlyphs keeps m_strText within m_lTextRoom.
    textRoom -= st.m_strText.size();
    // Header plus bytes read after decompression, charged against the stream budget.
    size_t used = st.m_swf.m_lBytesRead;
    FreeState(st);
    if (st.m_bTextFull || !more || used >= budgetLeft) return kSwfOk;
    budgetLeft -= used;
    // The next file is sought with the first file's signature only.
    start = FindNextSwf(content, start, sig);
    if (start == std::string::npos) return kSwfOk;
  }
}

}  // namespace

SwfThreadState& SwfThreadLocalState() {
  static thread_local SwfThreadState state;
  return state;
}

int ExtractStringsFromSwfStream(const std::string& content, std::string& text, bool more,
                                size_t maxText) {
  SwfThreadState& st = SwfThreadLocalState();
  st.m_strWarnings.clear();
  st.m_bTextFull = false;
  int rc;
  try {
    rc = ExtractAll(st, content, text, more, maxText);
  } catch (...) {
    rc = kSwfLibException;
  }
  // Also freed after an exception, so no file outlives the call.
  FreeState(st);
  return rc;
}
