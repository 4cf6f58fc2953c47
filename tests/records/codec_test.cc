/*
 * Checks the base64 encoder against fixed expected text, and the compressor by inflating its
 * output with zlib's own uncompress. The inflated result must match the input byte for byte,
 * including empty input and a large random input that compression makes bigger.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "kbase64.h"
#include "kcompress.h"

namespace {

TEST(Base64, PaddingAndAlphabet) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xfe", 3), "+//+"},
      {std::string("\0\0", 2), "AAA="},
  };
  // Streaming c.in names the failing input. The rows cover one and two '=' pads, whole groups of
  // three, and bytes that map to '+' and '/'.
  for (const Case& c : cases) EXPECT_EQ(c.out, kbase64_encode(c.in)) << c.in;
  // The length overload encodes only the first 3 bytes, so "foobar" gives the same text as "foo".
  EXPECT_EQ("Zm9v", kbase64_encode("foobar", 3));
}

TEST(Base64, LongInputHasNoLineBreaks) {
  std::string in(200000, 'x');
  std::string out = kbase64_encode(in);
  // Four characters per started group of three bytes: 200000 bytes give (200002 / 3) * 4 = 66667 *
  // 4 = 266668.
  EXPECT_EQ((in.size() + 2) / 3 * 4, out.size());
  EXPECT_EQ(std::string::npos, out.find('\n'));
}

std::string Inflate(const std::string& z, size_t original) {
  std::string out(original, '\0');
  // uncompress takes len as the buffer's capacity and returns the bytes written in it, hence the
  // resize below.
  uLongf len = original;
  EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&out[0]), &len,
                             reinterpret_cast<const Bytef*>(z.data()), z.size()));
  out.resize(len);
  return out;
}

TEST(Compress, EmptyInputGivesEmptyOutput) { EXPECT_EQ("", kcompress(std::string())); }

TEST(Compress, ZlibStreamWithoutPrefix) {
  std::string page = "<html><body>" + std::string(5000, 'a') + "</body></html>";
  std::string z = kcompress(page);
  ASSERT_GE(z.size(), 2u);
  // The first byte is checked directly, so the stream must start with the zlib header and have
  // nothing in front of it.
  EXPECT_EQ(0x78, static_cast<unsigned char>(z[0]));
  EXPECT_EQ(page, Inflate(z, page.size()));
}

// Incompressible input grows (by more than a fixed 300-byte margin above
// about 1 MB with zlib's deflate, by stored-block headers with the current
// compressor); it must still come out whole.
TEST(Compress, LargeIncompressibleInputIsKept) {
  std::mt19937 gen(7);
  std::string noise(3 * 1024 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  std::string z = kcompress(noise);
  ASSERT_GT(z.size(), noise.size());
  EXPECT_EQ(0x78, static_cast<unsigned char>(z[0]));
  EXPECT_EQ(noise, Inflate(z, noise.size()));
}

}  // namespace
