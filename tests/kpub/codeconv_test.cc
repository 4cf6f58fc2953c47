/*
 * Tests for KPub's encoding code: the GB and Big5 frequency tables, the UTF-8, GBK and Big5
 * scoring walks, detect_encoding, check_bom and str_conv. Scoring tests build sample text by
 * converting a shared corpus with corpus::Iconv, so each sample's true encoding is known.
 * Detection tests check exact results on small cases, ties, bounded reads (including one that
 * faults past a protected page) and every corpus sample. The str_conv fixture sends the
 * "kpub.codeconv" logger to a temporary file, so tests can compare the exact error records each
 * failure writes.
 */
#include "kpub/codeconv.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "kpub/klog.h"
#include "tests/kpub/text_corpus.h"

namespace {

using KPub::ENCODING;

// Joins paragraphs with a newline after each one, including the last.
std::string Paragraphs(const std::vector<std::string>& paragraphs) {
  std::string all;
  for (const std::string& p : paragraphs) all += p + "\n";
  return all;
}

// Index of a two-byte GB code in a 94-column table starting at 0xA1; for 0xB5,0xC4 it is 20 * 94 +
// 35 = 1915.
int GbCell(int first, int second) { return (first - 0xA1) * 94 + (second - 0xA1); }
// Index in a 158-column Big5 table; trail bytes up to 0x7E count from 0x40 and higher ones from
// 0x61, so Big5Cell(0xAA, 0xBA) = 9 * 158 + 89 = 1511.
int Big5Cell(int first, int second) {
  return (first - 0xA1) * 158 + (second <= 0x7E ? second - 0x40 : second - 0x61);
}

// The tables are built explicitly first, then checked for a few fixed weights and for their
// overall shape.
TEST(FreqTables, AnchorsAndShape) {
  KPub::init_freq();
  struct Case {
    const uint16_t* table;
    int cell;
    int weight;
  } cases[] = {
      {KPub::GBFreq, GbCell(0xB5, 0xC4), 599},     {KPub::GBFreq, GbCell(0xD2, 0xBB), 598},
      {KPub::GBFreq, GbCell(0xCA, 0xC7), 597},     {KPub::GBFreq, GbCell(0xB2, 0xBB), 596},
      {KPub::Big5Freq, Big5Cell(0xAA, 0xBA), 600}, {KPub::Big5Freq, Big5Cell(0xAC, 0x4F), 599},
      {KPub::Big5Freq, Big5Cell(0xA4, 0xA3), 598}, {KPub::Big5Freq, Big5Cell(0xA7, 0xDA), 597},
      {KPub::Big5Freq, Big5Cell(0xA4, 0x40), 596},
  };
  // Each anchor is a single cell whose stored weight must match exactly.
  for (const Case& c : cases) EXPECT_EQ(c.table[c.cell], c.weight) << "cell " << c.cell;

  struct Shape {
    const uint16_t* table;
    int cols, cells, row_lo, row_hi, low, high;
  } shapes[] = {
      {KPub::GBFreq, 94, 94 * 94, 15, 54, 200, 599},
      {KPub::Big5Freq, 158, 94 * 158, 3, 37, 201, 600},
  };
  // Every nonzero cell must lie within the row range, e.g. GB rows 15 to 54.
  for (const Shape& s : shapes) {
    std::set<int> weights;
    for (int i = 0; i < s.cells; ++i) {
      // Zero marks a character without a weight and is excluded from the row and weight checks.
      if (s.table[i] == 0) continue;
      EXPECT_GE(i / s.cols, s.row_lo);
      EXPECT_LE(i / s.cols, s.row_hi);
      weights.insert(s.table[i]);
    }
    // one weight per character, every weight from low to high used once
    EXPECT_EQ(weights.size(), 400u);
    // 200 to 599 and 201 to 600 each span exactly 400 values, so with 400 distinct weights these
    // bounds force each value to be used.
    EXPECT_EQ(*weights.begin(), s.low);
    EXPECT_EQ(*weights.rbegin(), s.high);
  }
}

// Eight threads score the same GB18030 text at once, with no explicit table setup in this test.
TEST(FreqTables, ConcurrentFirstUseSeesBuiltTables) {
  std::vector<std::thread> threads;
  std::vector<float> scores(8);
  const std::string gb = corpus::Iconv("UTF-8", "GB18030", corpus::Simplified()[0]);
  for (size_t i = 0; i < scores.size(); ++i) {
    threads.emplace_back([&, i] { scores[i] = KPub::gbk_check(gb.data(), gb.size()); });
  }
  for (std::thread& t : threads) t.join();
  // Matching scores show that no thread scored against a half-built table.
  for (float s : scores) EXPECT_EQ(s, scores[0]);
  EXPECT_GT(scores[0], 50);
}

// A score of -1 is expected when the text has fewer than three high bytes, 0 when the well-formed
// share is too low or the sequences are not recognised, and about 100 for clean multibyte text.
TEST(Utf8Check, Scores) {
  const std::string zh = corpus::Simplified()[1];
  struct Case {
    std::string text;
    float expect_min, expect_max;
  } cases[] = {
      {"", -1, -1},
      {"\xE4", -1, -1},  // one byte
      {"plain ascii text", -1, -1},
      {"ascii with \xE4\xB8 two high bytes", -1, -1},
      {zh, 99.99f, 100},                       // all well-formed
      {"\xC0\x80\xC0\x80\xC0\x80\xFF", 0, 0},  // 6 of 7 high bytes: 85 %
      {corpus::Iconv("UTF-8", "GB18030", zh), 0, 0},
      // four-byte sequences are not recognised
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0, 0},
  };
  for (const Case& c : cases) {
    // The score must fall in the inclusive range the case gives.
    float u = KPub::utf8_check(c.text.data(), c.text.size());
    EXPECT_GE(u, c.expect_min) << c.text;
    EXPECT_LE(u, c.expect_max) << c.text;
  }
}

TEST(Utf8Check, ShareAbove95NeedsMoreThan30Bytes) {
  // 10 three-byte characters and one stray byte: 30 / 31 = 96.8 %
  std::string few;
  for (int i = 0; i < 10; ++i) few += "\xE4\xB8\xAD";
  few += "\xFF";
  // Above 95 percent but only 30 well-formed bytes, so the expected score is still zero.
  EXPECT_EQ(KPub::utf8_check(few.data(), few.size()), 0);
  // Prepending 30 more good bytes gives 60 of 61, which passes.
  std::string many = few.substr(0, 30) + few;  // 60 / 61 = 98.4 %
  EXPECT_GT(KPub::utf8_check(many.data(), many.size()), 98);
}

// The walks pass over ASCII a word at a time: ASCII of any length around a
// text, which moves its high bytes to every offset from a word boundary,
// leaves every score as the text alone gets it.
TEST(EncodingChecks, ScoresIgnoreAsciiAround) {
  // Index 1 of each corpus is used so the walks see real multibyte text.
  const std::string simp = corpus::Simplified()[1];
  const std::string trad = corpus::Traditional()[1];
  // Each text ends in ASCII, so no byte of it pairs with the padding.
  const std::string texts[] = {
      simp + ".",
      corpus::Iconv("UTF-8", "GB18030", simp) + ".",
      corpus::Iconv("UTF-8", "BIG5", trad) + ".",
      "a\xE4\xB8\xAD b\xFF c\xC3\xA9 d\xB5\xC4 e\xA4\x40 f\xC0.",
  };
  using Check = float (*)(const char*, size_t);
  // Every scorer runs on every text, including the mixed one with stray and foreign sequences.
  const Check checks[] = {KPub::utf8_check, KPub::gbk_check, KPub::big5_check};
  for (const std::string& text : texts) {
    for (Check check : checks) {
      const float alone = check(text.data(), text.size());
      // Padding of 0 to 17 bytes on each side shifts the text through every start and end offset
      // in that range.
      for (size_t before = 0; before < 18; ++before) {
        for (size_t after = 0; after < 18; ++after) {
          const std::string padded = std::string(before, 'x') + text + std::string(after, 'y');
          ASSERT_EQ(check(padded.data(), padded.size()), alone)
              << text << " with " << before << " bytes before, " << after << " after";
        }
      }
    }
  }
}

// The expected results show the rules: empty text is OTHER, a lone high byte or a single GB pair
// still counts as ASCII, and a run of four-byte sequences is OTHER.
TEST(DetectEncoding, Cases) {
  const std::string simp = corpus::Simplified()[0];
  const std::string trad = corpus::Traditional()[0];
  struct Case {
    std::string text;
    ENCODING expect;
  } cases[] = {
      {"", KPub::OTHER},
      {"a", KPub::ASCII},
      {"\xB5", KPub::ASCII},
      {"<html>only ascii</html>", KPub::ASCII},
      {"one \xB5\xC4 character", KPub::ASCII},
      {simp, KPub::UTF8},
      {corpus::Iconv("UTF-8", "GB18030", simp), KPub::GBK},
      {corpus::Iconv("UTF-8", "BIG5", trad), KPub::BIG5},
      // a few GB2312 characters of the weighted rows
      {"\xB5\xC4\xD2\xBB\xCA\xC7\xB2\xBB", KPub::GBK},
      // valid UTF-8 whatever its GBK score
      {"\xE7\x9A\x84\xE4\xB8\x80\xE6\x98\xAF\xE4\xB8\x8D", KPub::UTF8},
      {"\x81\x30\x81\x30\x81\x30\x81\x30\x81\x30\x81\x30", KPub::OTHER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KPub::detect_encoding(c.text), c.expect) << c.text;
  }
}

// These symbol pairs score the same under both checks; a tie must resolve to GBK.
TEST(DetectEncoding, EqualScoresChooseGbk) {
  // symbol rows, unweighted in both tables but favoured in both
  const std::string text = "\xA1\xA2\xA1\xA3\xA1\xA2\xA1\xA3";
  float g = KPub::gbk_check(text.data(), text.size());
  EXPECT_EQ(g, KPub::big5_check(text.data(), text.size()));
  EXPECT_GE(g, 50);
  EXPECT_EQ(KPub::detect_encoding(text), KPub::GBK);
}

// The text is doubled in copies of the original until it reaches at least 200000 bytes.
TEST(DetectEncoding, PairCheckStopsAtBoundedPrefix) {
  std::string big = corpus::Iconv("UTF-8", "GB18030", Paragraphs(corpus::Simplified()));
  std::string head = big;
  while (big.size() < 200000) big += head;
  // the score depends on the first 1000 pairs only
  std::string tail(big.size(), '\xFF');
  // The first 20000 bytes are kept and the rest turned to 0xFF; identical scores show that the
  // later bytes never count.
  std::string mixed = big.substr(0, 20000) + tail;
  EXPECT_EQ(KPub::gbk_check(big.data(), big.size()), KPub::gbk_check(mixed.data(), mixed.size()));
}

// Text that feeds no counter (ASCII, Cyrillic, stray high bytes) is read only
// up to a bounded head: the pages beyond it are not readable at all here, so a
// walk past the bound ends the test with a fault.
TEST(DetectEncoding, WalksStopAfterBoundedHead) {
  // 4 MiB is mapped, but only the first 256 KiB stay readable.
  constexpr size_t kReadable = 262144;
  constexpr size_t kSize = 4 << 20;
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, map);
  char* text = static_cast<char*>(map);
  const std::string cyrillic = corpus::Iconv("UTF-8", "WINDOWS-1251", corpus::Russian());
  struct Case {
    const char* what;
    std::string fill;
    ENCODING expect;
  } cases[] = {
      {"ascii", "plain text, no CJK at all. ", KPub::ASCII},
      {"cyrillic", cyrillic, KPub::OTHER},
      {"stray high bytes", "\x80 \xFF ", KPub::OTHER},
  };
  for (const Case& c : cases) {
    // Each case rewrites the readable head with its own fill pattern, repeated to 262144 bytes.
    ASSERT_EQ(0, mprotect(map, kSize, PROT_READ | PROT_WRITE));
    for (size_t i = 0; i < kReadable; ++i) text[i] = c.fill[i % c.fill.size()];
    // From here on, any read beyond the head raises a fault and ends the test.
    ASSERT_EQ(0, mprotect(text + kReadable, kSize - kReadable, PROT_NONE));
    // The full 4 MiB length is passed, so each walk must stop on its own inside the head.
    KPub::utf8_check(text, kSize);
    KPub::gbk_check(text, kSize);
    KPub::big5_check(text, kSize);
    EXPECT_EQ(c.expect, KPub::detect_encoding(text, kSize)) << c.what;
  }
  munmap(map, kSize);
}

// Each paragraph gives seven samples: raw GBK, Big5 and UTF-8 text, plus HTML pages built by
// corpus::Page.
TEST(DetectEncoding, CorpusAccuracy) {
  struct Sample {
    std::string text;
    ENCODING expect;
  };
  std::vector<Sample> samples;
  for (size_t i = 0; i < corpus::Simplified().size(); ++i) {
    const std::string& simp = corpus::Simplified()[i];
    const std::string& trad = corpus::Traditional()[i];
    samples.push_back({corpus::Iconv("UTF-8", "GB18030", simp), KPub::GBK});
    samples.push_back({corpus::Iconv("UTF-8", "BIG5", trad), KPub::BIG5});
    samples.push_back({simp, KPub::UTF8});
    samples.push_back({trad, KPub::UTF8});
    samples.push_back({corpus::Page("", corpus::Iconv("UTF-8", "GB18030", simp)), KPub::GBK});
    samples.push_back({corpus::Page("", corpus::Iconv("UTF-8", "BIG5", trad)), KPub::BIG5});
    samples.push_back({corpus::Page("", simp), KPub::UTF8});
  }
  samples.push_back({corpus::Page("", "ascii only"), KPub::ASCII});
  // short snippets: the first few characters of each paragraph
  for (size_t chars : {4, 8, 16}) {
    for (size_t i = 0; i < corpus::Simplified().size(); ++i) {
      // 3 * chars bytes hold chars characters when each takes three UTF-8 bytes.
      const std::string simp = corpus::Simplified()[i].substr(0, 3 * chars);
      const std::string trad = corpus::Traditional()[i].substr(0, 3 * chars);
      samples.push_back({corpus::Iconv("UTF-8", "GB18030", simp), KPub::GBK});
      samples.push_back({corpus::Iconv("UTF-8", "BIG5", trad), KPub::BIG5});
      samples.push_back({simp, KPub::UTF8});
    }
  }
  int right = 0;
  for (const Sample& s : samples) {
    ENCODING got = KPub::detect_encoding(s.text);
    if (got == s.expect)
      ++right;
    else
      std::printf("missed: expected %d got %d\n", s.expect, got);
  }
  // The accuracy is printed and recorded as a property for reporting; the test itself passes only
  // at 100 percent.
  double accuracy = 100.0 * right / samples.size();
  RecordProperty("accuracy_percent", std::to_string(accuracy));
  std::printf("detect_encoding corpus accuracy: %d/%zu (%.1f%%)\n", right, samples.size(),
              accuracy);
  EXPECT_EQ(right, static_cast<int>(samples.size()));
}

// For each byte string, the test checks the returned charset name and the mark length written
// through the pointer.
TEST(CheckBom, Marks) {
  struct Case {
    std::string bytes;
    std::string name;
    size_t len;
  } cases[] = {
      {"\xEF\xBB\xBFx", "UTF-8", 3},
      {"\xFE\xFFx", "UTF-16", 2},
      {std::string("\xFF\xFE\0\0", 4), "UTF-32LE", 4},
      {"\xFF\xFEx\0", "UTF-16LE", 2},
      {std::string("\0\0\xFE\xFF", 4), "UTF-32", 4},
      {"\xEF\xBB", "", 0},  // cut mark: nothing read past the length
      {"\xFF", "", 0},
      {"", "", 0},
      {"abc", "", 0},
  };
  for (const Case& c : cases) {
    // Starting len at 99 shows that check_bom writes 0 when there is no mark.
    size_t len = 99;
    EXPECT_EQ(KPub::check_bom(c.bytes.data(), c.bytes.size(), &len), c.name);
    EXPECT_EQ(len, c.len);
  }
}

// Captures the "kpub.codeconv" records in a file through a real appender.
class StrConvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the XXXXXX, giving a unique path; only the name is kept and the descriptor
    // is closed.
    char tmpl[] = "/tmp/codeconv_testXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    m_strLog = tmpl;
    // With the root logger off, only this module's ERROR records reach the file, each as one
    // "LEVEL|message" line.
    KPub::kLogConfig(KPub::ConfigList{
        {"klog.rootLogger", "OFF"},
        {"klog.logger.kpub.codeconv", "ERROR, F"},
        {"klog.appender.F", "log4cplus::FileAppender"},
        {"klog.appender.F.File", m_strLog},
        {"klog.appender.F.layout", "log4cplus::PatternLayout"},
        {"klog.appender.F.layout.ConversionPattern", "%p|%m%n"},
    });
  }
  void TearDown() override {
    // Logging moves to a null appender before the file is unlinked, so later tests write nothing
    // to it.
    KPub::kLogConfig(KPub::ConfigList{{"klog.rootLogger", "OFF, N"},
                                      {"klog.appender.N", "log4cplus::NullAppender"}});
    unlink(m_strLog.c_str());
  }
  // Reads the log file fresh, one record per line.
  std::vector<std::string> Records() const {
    std::ifstream in(m_strLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string m_strLog;
};

// Charset names match regardless of case and may carry //IGNORE; when both names are the same
// charset, the input is copied unchanged, even bytes no real charset would accept.
TEST_F(StrConvTest, ConvertsAndCopies) {
  const std::string utf8 = corpus::Simplified()[2];
  const std::string gb = corpus::Iconv("UTF-8", "GB18030", utf8);
  const std::string big5 = corpus::Iconv("UTF-8", "BIG5", corpus::Traditional()[2]);
  struct Case {
    const char* from;
    const char* to;
    std::string in, out;
    int result;
  } cases[] = {
      {"GB18030", "UTF-8", gb, utf8, static_cast<int>(gb.size())},
      {"gb18030", "utf-8", gb, utf8, static_cast<int>(gb.size())},
      {"UTF-8", "GB18030", utf8, gb, static_cast<int>(utf8.size())},
      {"BIG5", "UTF-8", big5, corpus::Traditional()[2], static_cast<int>(big5.size())},
      {"UTF-8", "BIG5", corpus::Traditional()[2], big5,
       static_cast<int>(corpus::Traditional()[2].size())},
      {"GBK", "UTF-8//IGNORE", gb, utf8, static_cast<int>(gb.size())},
      {"gbk", "GBK//IGNORE", gb, gb, static_cast<int>(gb.size())},
      {"x", "X", "\xFF\xFE", "\xFF\xFE", 2},
  };
  for (const Case& c : cases) {
    std::string out = "old";
    // On success the result is the input length, and the output is fully replaced.
    EXPECT_EQ(KPub::str_conv(c.from, c.to, c.in, out), c.result) << c.from << "->" << c.to;
    EXPECT_EQ(out, c.out) << c.from << "->" << c.to;
  }
  // Successful conversions and copies must log nothing.
  EXPECT_TRUE(Records().empty());
}

TEST_F(StrConvTest, EmptyInputLeavesOutput) {
  std::string out = "kept";
  // A null pointer or zero length returns 0 without touching the output.
  EXPECT_EQ(KPub::str_conv("GB18030", "UTF-8", nullptr, 5, out), 0);
  EXPECT_EQ(KPub::str_conv("GB18030", "UTF-8", "abc", 0, out), 0);
  EXPECT_EQ(out, "kept");
}

TEST_F(StrConvTest, LargeInputUsesHeapBuffer) {
  std::string gb = corpus::Iconv("UTF-8", "GB18030", Paragraphs(corpus::Simplified()));
  while (gb.size() < 300000) gb += gb;
  std::string out;
  EXPECT_EQ(KPub::str_conv("GB18030", "UTF-8", gb, out), static_cast<int>(gb.size()));
  EXPECT_EQ(out, corpus::Iconv("GB18030", "UTF-8", gb));
}

TEST_F(StrConvTest, UnknownNameLogsTwoRecords) {
  std::string out = "old";
  // An unknown charset returns -2 and clears the output.
  EXPECT_EQ(KPub::str_conv("no-such-charset", "UTF-8", "abc", 3, out), -2);
  EXPECT_EQ(out, "");
  std::vector<std::string> lines = Records();
  ASSERT_EQ(lines.size(), 2u);
  // The rfind from position 0 is a prefix check, since the first record ends in text the test does
  // not fix.
  EXPECT_EQ(lines[0].rfind("ERROR|iconv from no-such-charset to UTF-8 return [-2] -- (", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "ERROR|inlen=[3], leftlen=[3], text=[abc  ]");
}

TEST_F(StrConvTest, InvalidInputFailsEmptyAndCachedConverterRecovers) {
  std::string out;
  // cut GB18030 four-byte sequence in the middle of the text
  EXPECT_EQ(KPub::str_conv("GB18030", "UTF-8", std::string("ab\x81\x30zz"), out), -1);
  EXPECT_EQ(out, "");
  std::vector<std::string> lines = Records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR|inlen=[6], leftlen=[4], text=[ab\x81\x30zz  ]");
  // The same charset pair right after the failure must convert cleanly, so no error state carries
  // over.
  EXPECT_EQ(KPub::str_conv("GB18030", "UTF-8", std::string("\xD6\xD0"), out), 2);
  EXPECT_EQ(out, "中");
}

// Four threads each make 200 GB18030 to UTF-8 round trips; each thread writes only its own
// counter.
TEST_F(StrConvTest, ThreadsShareNoConverterState) {
  const std::string utf8 = Paragraphs(corpus::Simplified());
  const std::string gb = corpus::Iconv("UTF-8", "GB18030", utf8);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string a, b;
        // The round trip must give back the original GB18030 bytes exactly.
        bool ok = KPub::str_conv("GB18030", "UTF-8", gb, a) == static_cast<int>(gb.size()) &&
                  a == utf8 && KPub::str_conv("UTF-8", "GB18030", a, b) >= 0 && b == gb;
        good[t] += ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

}  // namespace
