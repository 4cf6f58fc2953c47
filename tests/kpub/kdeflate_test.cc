// The process's compressor writes zlib streams that zlib itself reads back,
// at every level used, and refuses what it cannot do instead of cutting.
#include "kpub/kdeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Decompresses with zlib's own uncompress into a buffer of exactly `size` bytes, so a stream that
// inflates to more than the original length fails as well; any result other than Z_OK returns a
// marker string that none of the inputs equal.
std::string Inflated(const std::string& stream, size_t size) {
  std::string out(size, '\0');
  uLongf room = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &room,
                 reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size())) != Z_OK) {
    return "<not a zlib stream>";
  }
  // uncompress sets `room` to the number of bytes it wrote, so the buffer is trimmed to the
  // inflated length.
  out.resize(room);
  return out;
}

// Gives the compressor a buffer of ZlibBound bytes and shrinks it to the length returned; a return
// of 0 leaves an empty string, which the tests read as a refusal.
std::string Compressed(int level, const std::string& in) {
  std::string out(KPub::ZlibBound(in.size()), '\0');
  out.resize(KPub::ZlibCompress(level, in.data(), in.size(), &out[0], out.size()));
  return out;
}

std::vector<std::string> Inputs() {
  // A fixed seed makes the noise the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string html;
  while (html.size() < 200000)
    html += "<p class=\"x\">text " + std::to_string(html.size()) + "</p>\n";
  // The five inputs are empty, one byte, a long run, repetitive markup and incompressible noise;
  // other tests pick the noise as index 4.
  return {"", "a", std::string(100000, 'z'), html, noise};
}

TEST(Deflate, ZlibReadsBackEveryLevelInUse) {
  // Level 12 is checked next to the two levels in use: the refusal test shows 13 is rejected, so
  // 12 is the highest level accepted.
  for (int level : {KPub::kPageDeflateLevel, KPub::kFrameDeflateLevel, 12}) {
    for (const std::string& in : Inputs()) {
      const std::string stream = Compressed(level, in);
      // Even empty input must give a non-empty stream, since a zlib stream has a header and a
      // checksum.
      ASSERT_FALSE(stream.empty()) << "level " << level << ", " << in.size() << " bytes";
      EXPECT_EQ(Inflated(stream, in.size()), in) << "level " << level;
      // Incompressible input still fits the bound.
      EXPECT_LE(stream.size(), KPub::ZlibBound(in.size()));
    }
  }
}

TEST(Deflate, RefusesInsteadOfCutting) {
  const std::string in = Inputs()[4];
  // Half the size of random bytes cannot hold their compressed form, so the call must return 0 and
  // not a truncated stream.
  std::string out(in.size() / 2, '\0');
  EXPECT_EQ(0u,
            KPub::ZlibCompress(KPub::kPageDeflateLevel, in.data(), in.size(), &out[0], out.size()));
  // -1, which zlib itself takes as its default level, is rejected here along with 0 and 13.
  for (int level : {0, 13, -1}) {
    out.assign(KPub::ZlibBound(3), '\0');
    EXPECT_EQ(0u, KPub::ZlibCompress(level, "abc", 3, &out[0], out.size())) << level;
  }
}

// Each thread has its own compressors; streams made at once stay whole.
TEST(Deflate, ThreadsCompressAtOnce) {
  const std::vector<std::string> inputs = Inputs();
  // One counter per thread, so no element is written by two threads.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // (t + round) % 5 rotates the inputs, so at any moment the threads mostly work on
        // different texts and at different levels.
        const std::string& in = inputs[(t + round) % inputs.size()];
        const int level = round % 2 ? KPub::kFrameDeflateLevel : KPub::kPageDeflateLevel;
        // The empty input is skipped here; the single-threaded test covers it.
        if (!in.empty() && Inflated(Compressed(level, in), in.size()) != in) ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
}

}  // namespace
