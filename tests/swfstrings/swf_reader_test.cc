/*
 * Unit tests of the SWF reader layers, run on SwfWriter output. They cover bit fields, rectangles,
 * matrices and their arithmetic, UTF-8 encoding, and file and tag reading: plain, compressed,
 * truncated, lying lengths and sprites. They also cover placements, text records with their work
 * budget, and font extraction. Read and OnlyTag wrap ReadSwfFromMemory, and Codes lists the tag
 * codes the reader kept, which several tests compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SwfWriter.h"
#include "swfstrings/SimpleException.h"
#include "swfstrings/SwfBits.h"
#include "swfstrings/SwfFile.h"
#include "swfstrings/SwfFont.h"
#include "swfstrings/SwfPlace.h"
#include "swfstrings/SwfText.h"
#include "swfstrings/SwfUtf8.h"

namespace {

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Returns what ReadSwfFromMemory returns: the bytes the file used, or a negative value when the
// file is rejected, as the tests below expect.
long Read(const std::string& file, SwfFile& swf, std::string& warnings) {
  return ReadSwfFromMemory(Bytes(file), file.size(), swf, &warnings);
}

// This Codes lists tag codes, while ::Codes from SwfWriter turns text into character codes; hence
// the qualified calls.
std::vector<int> Codes(const SwfFile& swf) {
  std::vector<int> codes;
  for (const SwfTag& t : swf.m_tags) codes.push_back(t.m_iCode);
  return codes;
}

// A font with three codes, a text using glyphs 0 to 2, one placement and tag 1. The file adds the
// End tag, code 0, giving codes 48, 11, 26, 1, 0.
std::string DocumentTags() {
  return DefineFont2Tag(1, "Song", ::Codes("Hi中"), true, true) +
         DefineTextTag(2, {{1, {0, 1, 2}}}) + PlaceObject2Tag(2, 1) + Tag(1, "");
}

TEST(SwfBits, FieldsTable) {
  struct Case {
    std::string bytes;
    int count;
    bool isSigned;
    int64_t want;
  } cases[] = {
      {"\xA0", 3, false, 5},
      {"\xA0", 3, true, -3},
      {"\xFF\xFF\xFF\xFF", 32, false, 0xFFFFFFFFll},
      {"\xFF\xFF\xFF\xFF", 32, true, -1},
      {"\x80", 1, true, -1},
      {"\x12", 0, false, 0},
  };
  // Bits are read from the most significant end. The top three bits of 0xA0 are 101, which is 5
  // unsigned or -3 signed. One set bit read signed is -1, and a count of 0 reads nothing and gives
  // 0.
  for (const Case& c : cases) {
    SwfBitReader r(Bytes(c.bytes), c.bytes.size());
    int64_t got = c.isSigned ? static_cast<int64_t>(r.getSBits(c.count))
                             : static_cast<int64_t>(r.getBits(c.count));
    EXPECT_TRUE(r.ok()) << c.count;
    EXPECT_EQ(got, c.want) << c.count << " signed=" << c.isSigned;
  }
}

TEST(SwfBits, ReadsPastEndOrWiderThan32BitsFailForGood) {
  std::string data("\x01\x02\x03", 3);
  SwfBitReader a(Bytes(data), data.size());
  // getU32 needs four bytes and only three are present.
  EXPECT_EQ(a.getU32(), 0u);
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.getU8(), 0u);  // sticky
  SwfBitReader b(Bytes(data), data.size());
  // A single read wider than 32 bits fails even with data left.
  EXPECT_EQ(b.getBits(33), 0u);
  EXPECT_FALSE(b.ok());
  SwfBitReader c(Bytes(data), data.size());
  c.getBits(20);
  EXPECT_EQ(c.getBits(5), 0u);  // only 4 bits left
  EXPECT_FALSE(c.ok());
  SwfBitReader d(Bytes(data), data.size());
  d.getString();  // no terminator inside the block
  EXPECT_FALSE(d.ok());
  SwfBitReader e(Bytes(data), data.size());
  // A seek beyond the data fails and leaves nothing to read.
  EXPECT_FALSE(e.seek(4));
  EXPECT_EQ(e.left(), 0u);
}

TEST(SwfBits, RectMatrixAndMaths) {
  BitWriter w;
  // An explicit field width of 15 bits, enough for 11000 as a signed value, since 15 signed bits
  // reach 16383.
  w.rect(-20, 11000, 5, 8000, 15);
  w.matrix(0x20000, 0x8000, 0x1000, -0x1000, -300, 700);
  w.u8(0x5A);
  SwfBitReader r(Bytes(w.str()), w.str().size());
  SwfRect rect = r.getRect();
  SwfMatrix m = r.getMatrix();
  EXPECT_EQ(r.getU8(), 0x5A);  // byte fields start on a byte boundary after bit fields
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(rect.m_iXMin, -20);
  EXPECT_EQ(rect.m_iXMax, 11000);
  EXPECT_EQ(rect.m_iYMin, 5);
  EXPECT_EQ(rect.m_iYMax, 8000);
  EXPECT_EQ(m.m_iScaleX, 0x20000);
  EXPECT_EQ(m.m_iScaleY, 0x8000);
  EXPECT_EQ(m.m_iRotate0, 0x1000);
  EXPECT_EQ(m.m_iRotate1, -0x1000);
  EXPECT_EQ(m.m_iTranslateX, -300);
  EXPECT_EQ(m.m_iTranslateY, 700);

  SwfMatrix scale2;
  scale2.m_iScaleX = scale2.m_iScaleY = 0x20000;
  scale2.m_iTranslateX = 10;
  SwfMatrix shift;
  shift.m_iTranslateX = 100;
  shift.m_iTranslateY = -50;
  // shift first, then scale: (x + 100) * 2 + 10
  SwfPoint p = SwfTransformPoint(SwfMatrixMultiply(scale2, shift), 1, 1);
  EXPECT_EQ(p.m_lX, 212);
  EXPECT_EQ(p.m_lY, -98);
  SwfMatrix extreme;
  extreme.m_iScaleX = extreme.m_iRotate1 = INT32_MIN;
  SwfMatrixMultiply(extreme, extreme);  // no signed overflow under the sanitizer
  SwfTransformPoint(extreme, INT32_MIN, INT32_MIN);
}

TEST(SwfUtf8, EncodesTable) {
  struct Case {
    uint32_t code;
    std::string want;
  } cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x4E2D, "\xE4\xB8\xAD"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  // Surrogates, values above 0x10FFFF and all ones come out as the same three-byte replacement
  // sequence.
  for (const Case& c : cases) {
    std::string out;
    SwfAppendUtf8(out, c.code);
    EXPECT_EQ(out, c.want) << std::hex << c.code;
  }
}

TEST(SwfFileRead, PlainAndCompressedGiveTheSameTags) {
  for (bool compressed : {false, true}) {
    std::string file = SwfFileBytes(DocumentTags(), compressed, 9);
    SwfFile swf;
    std::string warnings;
    // Trailing bytes are not consumed. For both plain and compressed files, the return is the
    // file's own size, so a caller can look for a further file after it.
    EXPECT_EQ(Read(file + "trailing", swf, warnings), static_cast<long>(file.size()));
    EXPECT_EQ(swf.m_iVersion, 9);
    EXPECT_EQ(swf.m_frame.m_iXMax, 11000);
    EXPECT_EQ(swf.m_iFrameRate, 0x1800);
    EXPECT_EQ(swf.m_iFrameCount, 1);
    EXPECT_EQ(Codes(swf), (std::vector<int>{48, 11, 26, 1, 0})) << compressed;
    EXPECT_EQ(warnings, "");
    // FreeSwf empties the tag list, so the same SwfFile can be read into again.
    FreeSwf(swf);
    EXPECT_TRUE(swf.m_tags.empty());
  }
}

TEST(SwfFileRead, RejectsOtherSignaturesAndShortBlocks) {
  std::string good = SwfFileBytes(DocumentTags(), false);
  std::string zws = good;
  zws[0] = 'Z';
  for (const std::string& bad :
       {zws, good.substr(0, 7), std::string("GWS\x08\x20\0\0\0", 8), good.substr(0, 10)}) {
    SwfFile swf;
    std::string warnings;
    EXPECT_LT(Read(bad, swf, warnings), 0);
    EXPECT_TRUE(swf.m_tags.empty());
  }
}

TEST(SwfFileRead, ShortReadKeepsEarlierTagsAndWarnsOnce) {
  std::string file = SwfFileBytes(DocumentTags(), false);
  std::string cut = file.substr(0, file.size() - 8);  // inside the PlaceObject2 tag
  SwfFile swf;
  std::string warnings;
  // The read still succeeds with a positive count. The two tags before the cut are kept, and the
  // warning names the tag that was cut.
  EXPECT_GT(Read(cut, swf, warnings), 0);
  EXPECT_EQ(Codes(swf), (std::vector<int>{48, 11}));
  EXPECT_EQ(warnings, "swfread: Warning: Short read (tagid 26). File truncated?\n");

  testing::internal::CaptureStderr();
  // With no warnings string, the same warning goes to stderr.
  ReadSwfFromMemory(Bytes(cut), cut.size(), swf, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "swfread: Warning: Short read (tagid 26). File truncated?\n");
}

TEST(SwfFileRead, DeclaredLengthBoundsAPlainFile) {
  std::string first = SwfFileBytes(DocumentTags(), false);
  // Without its End tag the first file would run into the second one.
  std::string noEnd = first.substr(0, first.size() - 2);
  // Bytes 4 and 5 are the low half of the little-endian declared length. It is set to the
  // shortened size, and the upper bytes are already zero for a file this small.
  noEnd[4] = static_cast<char>(noEnd.size());
  noEnd[5] = static_cast<char>(noEnd.size() >> 8);
  SwfFile swf;
  std::string warnings;
  Read(noEnd + first, swf, warnings);
  // Reading stops at the declared length with no End tag and no warning, so no tag of the second
  // file is taken.
  EXPECT_EQ(Codes(swf), (std::vector<int>{48, 11, 26, 1}));
  EXPECT_EQ(warnings, "");
}

// A plain file declaring a length below its 8-byte header is read to the end
// of the data; a declared length of just the header leaves nothing to read.
TEST(SwfFileRead, PlainLengthBelowTheHeaderReadsToTheEnd) {
  const std::string file = SwfFileBytes(DocumentTags(), false);
  struct Case {
    uint32_t declared;
    bool read;
  } cases[] = {{0, true}, {1, true}, {7, true}, {8, false}};
  for (const Case& c : cases) {
    std::string lying = file;
    // The declared length is written as four little-endian bytes.
    for (int i = 0; i < 4; ++i) lying[4 + i] = static_cast<char>(c.declared >> (8 * i));
    SwfFile swf;
    std::string warnings;
    long used = Read(lying, swf, warnings);
    if (c.read) {
      EXPECT_EQ(used, static_cast<long>(file.size())) << c.declared;
      EXPECT_EQ(Codes(swf), (std::vector<int>{48, 11, 26, 1, 0})) << c.declared;
    } else {
      EXPECT_LT(used, 0) << c.declared;
    }
    EXPECT_EQ(warnings, "") << c.declared;
  }
}

TEST(SwfFileRead, DamagedZlibStreamThrows) {
  std::string file = SwfFileBytes(DocumentTags(), true);
  file[8] = 0x00;  // zlib header check fails
  SwfFile swf;
  std::string warnings;
  EXPECT_THROW(Read(file, swf, warnings), SimpleException);
  try {
    Read(file, swf, warnings);
  } catch (const SimpleException& e) {
    // The exception text carries the zlib return code; -3 is zlib's data error.
    EXPECT_NE(std::string(e.what()).find(", retcode:-3"), std::string::npos) << e.what();
  }
}

TEST(SwfFileRead, TruncatedZlibStreamIsAShortRead) {
  std::string file = SwfFileBytes(DocumentTags() + DocumentTags(), true);
  SwfFile swf;
  std::string warnings;
  // Half a compressed stream ends inflation early. The reader reports this as a short read in the
  // warnings rather than throwing.
  Read(file.substr(0, file.size() / 2), swf, warnings);
  EXPECT_NE(warnings.find("Short read"), std::string::npos);
}

TEST(SwfFileRead, SpriteTagsJoinTheMainList) {
  std::string tags = DefineFontTag(1, 1) + DefineTextTag(2, {{1, {65}}}) +
                     SpriteTag(3, PlaceObject2Tag(2, 1) + Tag(1, "")) + PlaceObjectTag(2, 2);
  SwfFile swf;
  std::string warnings;
  Read(SwfFileBytes(tags, false), swf, warnings);
  // The sprite's End closes the sprite only; the main list goes on.
  EXPECT_EQ(Codes(swf), (std::vector<int>{10, 11, 39, 26, 1, 0, 4, 0}));
  // The sprite tag's length counts only its id and frame count, 4 bytes, while its inner tags
  // follow it in the list.
  EXPECT_EQ(swf.m_tags[2].m_iLength, 4u);
}

TEST(SwfFileRead, HostileLengthsStayBounded) {
  BitWriter huge;
  // A tag header with code 11 and the long-length marker 63, followed by a 32-bit length far
  // beyond the data.
  huge.u16((11 << 6) | 63);
  huge.u32(0xFFFFFFFFu);
  SwfFile swf;
  std::string warnings;
  Read(SwfFileBytes(huge.str() + "abc", false), swf, warnings);
  // The oversized tag is dropped and reported as a short read of tag 11.
  EXPECT_TRUE(swf.m_tags.empty());
  EXPECT_EQ(warnings, "swfread: Warning: Short read (tagid 11). File truncated?\n");

  // A compressed flood of empty tags declaring a 4 GiB file.
  std::string flood;
  // kSwfMaxTags + 10 empty tags, under a declared length of four FF bytes. The list stops at
  // kSwfMaxTags whatever size is declared.
  for (size_t i = 0; i < kSwfMaxTags + 10; ++i) flood += Tag(1, "");
  std::string bomb = SwfFileBytes(flood, true);
  bomb[4] = bomb[5] = bomb[6] = bomb[7] = '\xFF';
  Read(bomb, swf, warnings);
  EXPECT_EQ(swf.m_tags.size(), kSwfMaxTags);
}

TEST(SwfTags, PredicatesAndDefinitionId) {
  struct Case {
    int code;
    bool text;
    bool place;
  } cases[] = {{11, true, false}, {33, true, false},  {4, false, true},  {26, false, true},
               {70, false, true}, {10, false, false}, {39, false, false}};
  // Codes 11 and 33 are text tags, 4, 26 and 70 are placements, and 10 and 39 are neither.
  for (const Case& c : cases) {
    SwfTag t;
    t.m_iCode = c.code;
    EXPECT_EQ(IsSwfTextTag(t), c.text) << c.code;
    EXPECT_EQ(IsSwfPlaceTag(t), c.place) << c.code;
  }
  SwfTag t;
  // The definition id is the first two bytes, little-endian, so 34 12 gives 0x1234. A single byte
  // is too short and gives -1.
  t.m_data = {0x34, 0x12, 0xFF};
  EXPECT_EQ(SwfDefinitionId(t), 0x1234);
  t.m_data = {0x34};
  EXPECT_EQ(SwfDefinitionId(t), -1);
}

// Builds a file with the given tags and returns the first tag read; at() throws when the reader
// kept none.
SwfTag OnlyTag(const std::string& tagBytes) {
  SwfFile swf;
  std::string warnings;
  ReadSwfFromMemory(Bytes(SwfFileBytes(tagBytes, false)), SwfFileBytes(tagBytes, false).size(), swf,
                    &warnings);
  return swf.m_tags.at(0);
}

TEST(SwfPlacements, ThreeFormsTable) {
  struct Case {
    std::string tag;
    int charId;
    int depth;
    int32_t tx;
    int32_t sx;
    bool move;
  } cases[] = {
      {PlaceObjectTag(7, 3), 7, 3, 40, 0x20000, false},
      {PlaceObject2Tag(8, 4), 8, 4, 100, 0x10000, false},
      {PlaceObject2Tag(8, 4, true), 8, 4, 100, 0x10000, true},
      {PlaceObject3Tag(9, 5, "my.Class"), 9, 5, -5, 0x10000, false},
  };
  for (const Case& c : cases) {
    SwfPlacement p;
    ASSERT_TRUE(ReadSwfPlacement(OnlyTag(c.tag), p));
    EXPECT_EQ(p.m_iCharId, c.charId);
    EXPECT_EQ(p.m_iDepth, c.depth);
    EXPECT_EQ(p.m_matrix.m_iTranslateX, c.tx);
    EXPECT_EQ(p.m_matrix.m_iScaleX, c.sx);
    EXPECT_EQ(p.m_bMove, c.move);
  }
  // Only the move flag (0x01) and depth 6 are present, so there is no character, which reads as
  // -1.
  BitWriter moveOnly;
  moveOnly.u8(0x01);
  moveOnly.u16(6);
  SwfPlacement p;
  ASSERT_TRUE(ReadSwfPlacement(OnlyTag(Tag(26, moveOnly.str())), p));
  EXPECT_EQ(p.m_iCharId, -1);
  // One byte is too short to hold the depth, and a text tag is not a placement; both return false.
  EXPECT_FALSE(ReadSwfPlacement(OnlyTag(Tag(26, "\x06")), p));
  EXPECT_FALSE(ReadSwfPlacement(OnlyTag(Tag(11, "\x06\x00\x01\x00")), p));
}

TEST(SwfTextRecords, RunsCarryStyleAndGlyphs) {
  for (bool text2 : {false, true}) {
    // Two records: font 1 with glyphs 3 and 4, then font 5 with glyph 70000, which needs the 17
    // glyph bits. The 9 is the advance bit width.
    SwfTag tag = OnlyTag(DefineTextTag(2, {{1, {3, 4}}, {5, {70000}}}, 17, 9, text2));
    std::vector<SwfTextRun> runs;
    std::vector<std::vector<uint32_t>> glyphs;
    SwfTextHeader h;
    SwfTextBudget budget(kSwfMaxTextWork);
    ASSERT_TRUE(ParseSwfText(
        tag, &h,
        [&](const SwfTextRun& r) {
          runs.push_back(r);
          glyphs.emplace_back(r.m_pGlyphs, r.m_pGlyphs + r.m_iCount);
          EXPECT_EQ(r.m_pAdvances[0], 100);
        },
        budget));
    EXPECT_EQ(h.m_iId, 2);
    EXPECT_EQ(h.m_bounds.m_iXMax, 1000);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(glyphs[0], (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(glyphs[1], (std::vector<uint32_t>{70000}));
    EXPECT_EQ(runs[1].m_iFontId, 5);
    EXPECT_EQ(runs[1].m_iFontSize, 240);
    EXPECT_EQ(runs[1].m_lX, 20);
    EXPECT_EQ(runs[1].m_lY, 580);
    // The text2 form carries its own alpha byte, 0x44; the plain form gets 0xFF as alpha.
    EXPECT_EQ(runs[0].m_iColour, text2 ? 0x11223344u : 0x112233FFu);
  }
}

TEST(SwfTextRecords, HostileWidthsAndBudget) {
  SwfTextBudget budget(kSwfMaxTextWork);
  int calls = 0;
  auto count = [&](const SwfTextRun&) { ++calls; };
  std::string wide = DefineTextTag(2, {{1, {1}}}, 16, 8);
  BitWriter prefix;  // tag header, id, RECT and MATRIX come before the glyph bit width
  prefix.u16(0);
  prefix.u16(2);
  prefix.rect(0, 1000, 0, 1000);
  prefix.identity();
  // The writer stores the glyph width 16 at this offset. The assert checks the offset before the
  // byte is overwritten with 200, which is wider than the 32 bits a field may have.
  ASSERT_EQ(wide[prefix.str().size()], 16);
  wide[prefix.str().size()] = '\xC8';
  EXPECT_FALSE(ParseSwfText(OnlyTag(wide), nullptr, count, budget));
  // Zero-width glyphs: each record yields 255 glyphs from two bytes.
  std::vector<GlyphRun> runs(50, GlyphRun{1, std::vector<uint32_t>(255, 0)});
  SwfTag many = OnlyTag(DefineTextTag(2, runs, 0, 0));
  // This budget lets 10 of the 50 records through. A second parse with the spent budget still
  // returns true but reports no runs.
  SwfTextBudget small(10 * 256);
  EXPECT_TRUE(ParseSwfText(many, nullptr, count, small));
  EXPECT_EQ(calls, 10);
  EXPECT_TRUE(ParseSwfText(many, nullptr, count, small));
  EXPECT_EQ(calls, 10);  // spent
}

TEST(SwfFonts, EnumerateReportsEachFontTag) {
  std::string tags = DefineFontTag(1, 2) + DefineFontInfoTag(1, "Arial", {65, 66}, false, false) +
                     DefineFont2Tag(2, "Song", ::Codes("ab"), true, false) +
                     DefineFont2Tag(3, "Hei", ::Codes("c"), true, false, 75) +
                     DefineFontInfoTag(1, "Info2", {65, 66}, true, true);
  SwfFile swf;
  std::string warnings;
  Read(SwfFileBytes(tags, false), swf, warnings);
  std::vector<std::pair<int, std::string>> seen;
  EnumerateSwfFonts(swf, [&](int id, const std::string& name) { seen.emplace_back(id, name); });
  // Font tags are reported in file order. The first DefineFont has no name, its info tag adds one,
  // and the first DefineFont2 gives its own. The font written with 75 reports an empty name, and
  // the last info tag, written with both flags set, is not reported.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {1, ""}, {1, "Arial"}, {2, "Song"}, {3, ""}}));
}

TEST(SwfFonts, ExtractTable) {
  struct Case {
    std::string tags;
    int id;
    std::vector<uint16_t> codes;
    std::string name;
    int version;
  } cases[] = {
      {DefineFontTag(1, 3), 1, {}, "", 1},
      {DefineFontTag(1, 2) + DefineFontInfoTag(1, "Arial", {65, 200}, false, false),
       1,
       {65, 200},
       "Arial",
       1},
      {DefineFontTag(1, 2) + DefineFontInfoTag(1, "Wide", {0x4E2D, 66}, true, false),
       1,
       {0x4E2D, 66},
       "Wide",
       1},
      {DefineFontTag(1, 2) + DefineFontInfoTag(1, "V2", {0x6587, 67}, true, true),
       1,
       {0x6587, 67},
       "V2",
       1},
      {DefineFont2Tag(4, "Song", ::Codes("中文"), true, true), 4, ::Codes("中文"), "Song", 2},
      {DefineFont2Tag(4, "Narrow", {65, 66}, false, false), 4, {65, 66}, "Narrow", 2},
      {DefineFont2Tag(5, "Hei", ::Codes("x"), true, false, 75), 5, ::Codes("x"), "Hei", 3},
      // Info before its font's definition has no glyph count to go by.
      {DefineFontInfoTag(1, "Early", {65}, false, false) + DefineFontTag(1, 1), 1, {}, "", 1},
  };
  for (const Case& c : cases) {
    SwfFile swf;
    std::string warnings;
    Read(SwfFileBytes(c.tags, false), swf, warnings);
    SwfFont f;
    ASSERT_TRUE(ExtractSwfFont(swf, c.id, f)) << c.name;
    EXPECT_EQ(f.m_glyph2code, c.codes) << c.name;
    EXPECT_EQ(f.m_strName, c.name);
    EXPECT_EQ(f.m_iVersion, c.version);
    if (!c.codes.empty()) {
      // glyphOf maps a code back to its glyph index, so the last code gives the last glyph.
      EXPECT_EQ(f.glyphOf(c.codes.back()), static_cast<int>(c.codes.size()) - 1) << c.name;
    }
    // An id that no font uses fails.
    EXPECT_FALSE(ExtractSwfFont(swf, 99, f));
  }

  std::string tags = DefineFont2Tag(1, "Song", ::Codes("AB"), true, true) + AlignZonesTag(1, 2) +
                     GlyphNamesTag(1, {"alpha", "beta"}) + DefineTextTag(2, {{1, {1, 7}}});
  SwfFile swf;
  std::string warnings;
  Read(SwfFileBytes(tags, false), swf, warnings);
  std::vector<SwfFont> fonts;
  // ExtractSwfFonts gathers the font with its align-zones and glyph-names tags, and records which
  // glyphs the text uses.
  ExtractSwfFonts(swf, fonts);
  ASSERT_EQ(fonts.size(), 1u);
  const SwfFont& f = fonts[0];
  EXPECT_EQ(f.m_iStyle, kSwfFontBold);
  EXPECT_TRUE(f.m_bHasLayout);
  EXPECT_EQ(f.m_iAscent, 900);
  EXPECT_EQ(f.m_advances, (std::vector<int16_t>{500, 501}));
  ASSERT_EQ(f.m_bounds.size(), 2u);
  EXPECT_EQ(f.m_bounds[1].m_iYMin, -900);
  ASSERT_EQ(f.m_kerning.size(), 1u);
  EXPECT_EQ(f.m_kerning[0].m_iAdjustment, -30);
  EXPECT_EQ(f.m_iCsmHint, 1);
  ASSERT_EQ(f.m_alignZones.size(), 2u);
  EXPECT_EQ(f.m_alignZones[1].m_data.size(), 4u);
  EXPECT_EQ(f.m_glyphNames, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(f.m_glyphUsed, (std::vector<uint8_t>{0, 1}));  // glyph 7 is outside the font
}

// Text extraction reads only the code tables: a file of many fonts of
// thousands of glyphs with layout costs two bytes per glyph, not their layout.
TEST(SwfFonts, CodesOnlyReadsWhatTextNeeds) {
  std::vector<uint16_t> many;
  for (uint32_t g = 1; g <= 10000; ++g) many.push_back(static_cast<uint16_t>(g));
  struct Case {
    const char* what;
    std::string tags;
    std::vector<uint16_t> codes;
  } cases[] = {
      {"font and info", DefineFontTag(1, 2) + DefineFontInfoTag(1, "Arial", {65, 200}, false, false),
       {65, 200}},
      {"font2 with layout, zones and names",
       DefineFont2Tag(1, "Song", ::Codes("AB"), true, true) + AlignZonesTag(1, 2) +
           GlyphNamesTag(1, {"alpha", "beta"}) + DefineTextTag(2, {{1, {1}}}),
       ::Codes("AB")},
      {"font3 of 10000 glyphs", DefineFont2Tag(1, "Big", many, true, true, 75), many},
  };
  for (const Case& c : cases) {
    SwfFile swf;
    std::string warnings;
    Read(SwfFileBytes(c.tags, false), swf, warnings);
    std::vector<SwfFont> fonts;
    ExtractSwfFontCodes(swf, fonts);
    ASSERT_EQ(fonts.size(), 1u) << c.what;
    const SwfFont& f = fonts[0];
    EXPECT_EQ(f.m_glyph2code, c.codes) << c.what;
    EXPECT_EQ(f.codeOf(1), c.codes[1]) << c.what;
    // Capacities are summed, not sizes, to show that no layout table was even allocated. Only
    // glyph2code is filled, and even the code-to-glyph map stays empty.
    EXPECT_EQ(f.m_code2glyph.capacity() + f.m_advances.capacity() + f.m_bounds.capacity() +
                  f.m_kerning.capacity() + f.m_alignZones.capacity() +
                  f.m_glyphNames.capacity() + f.m_glyphUsed.capacity(),
              0u)
        << c.what;
    EXPECT_FALSE(f.m_bHasLayout) << c.what;
  }
}

TEST(SwfFonts, LyingGlyphCountsAndOffsetsAreCut) {
  BitWriter w;
  w.u16(1);
  w.u8(0x04);
  w.u8(0);
  w.u8(0);
  w.u16(65535);  // glyphs claimed
  w.u16(8);
  w.u16(4000);  // code table far outside the tag
  std::string lying = Tag(48, w.str());
  BitWriter font1;
  font1.u16(1);
  font1.u16(60000);  // first offset claims 30000 glyphs
  SwfFile swf;
  std::string warnings;
  // Each lying definition is followed by an info tag with one code. Extraction still succeeds, but
  // the glyph count is cut to at most 1 rather than the claimed count.
  for (const std::string& tags : {lying, Tag(10, font1.str())}) {
    Read(SwfFileBytes(tags + DefineFontInfoTag(1, "x", {65}, false, false), false), swf, warnings);
    SwfFont f;
    ASSERT_TRUE(ExtractSwfFont(swf, 1, f));
    EXPECT_LE(f.m_iGlyphCount, 1);
  }
}

}  // namespace
