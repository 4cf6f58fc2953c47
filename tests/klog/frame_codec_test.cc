// The pieces of the frame format without a network: payload compression and
// its result codes, the server list, and the receiver-side reader.
#include <gtest/gtest.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <vector>

#include "klog/FrameCompress.h"
#include "klog/LogAppenders.h"
#include "klog/LogFrame.h"
#include "klog/LogServerLink.h"

namespace {

// Compressing 1004 bytes with the zlib type gives a 5-byte header ahead of the compressed data.
// Byte 0 is the type, 1. Bytes 1 to 4 hold the plain length, least significant byte first: 1004 =
// 3 * 256 + 236, so byte 1 is 236, byte 2 is 3, and bytes 3 and 4 are zero.
TEST(Compress, PayloadRoundTripsWithTypeAndLittleEndianLength) {
  std::string message(1000, 'm');
  message += "tail";
  std::vector<char> payload(static_cast<size_t>(klog::k_compressBound(message.size())));
  long size = static_cast<long>(payload.size());
  ASSERT_EQ(klog::COMPRESS_OK, klog::k_compress(message.data(), message.size(), payload.data(),
                                                &size, klog::kCompressZlib));
  EXPECT_EQ(1, payload[0]);
  EXPECT_EQ(1004 % 256, static_cast<unsigned char>(payload[1]));
  EXPECT_EQ(1004 / 256, static_cast<unsigned char>(payload[2]));
  EXPECT_EQ(0, payload[3]);
  EXPECT_EQ(0, payload[4]);

  long plain = 0;
  // With a null destination, k_uncompress only reports the plain length through plain and still
  // returns COMPRESS_OK, so a caller can size its buffer first.
  EXPECT_EQ(klog::COMPRESS_OK, klog::k_uncompress(payload.data(), size, nullptr, &plain));
  EXPECT_EQ(1004, plain);
  // plain still holds 1004 from the first call, so it serves as the room in out for the second
  // call.
  std::string out(1004, '\0');
  EXPECT_EQ(klog::COMPRESS_OK, klog::k_uncompress(payload.data(), size, &out[0], &plain));
  EXPECT_EQ(message, out);
}

TEST(Compress, ResultCodes) {
  const std::string msg(100, 'a');
  char dest[512];
  long room = sizeof dest;
  // One byte less than k_compressBound(100) is expected to be refused with COMPRESS_BUFFER_ERROR.
  long tooSmall = klog::k_compressBound(100) - 1;
  struct Case {
    const char* source;
    long len;
    char* dest;
    long* destLen;
    int type;
    int want;
  };
  // Each case gets its own length variable because k_compress rewrites *destLen, and a shared one
  // would carry the last written size into the next case.
  long r1 = room, r2 = tooSmall, r3 = room, r4 = room, r5 = room;
  const Case cases[] = {
      {msg.data(), 100, dest, &r1, 1, klog::COMPRESS_OK},
      {msg.data(), 100, dest, &r2, 1, klog::COMPRESS_BUFFER_ERROR},
      {nullptr, 100, dest, &r3, 1, klog::COMPRESS_INVALID_PARAMETER},
      {msg.data(), -1, dest, &r4, 1, klog::COMPRESS_INVALID_PARAMETER},
      {msg.data(), 100, dest, &r5, 2, klog::COMPRESS_INVALID_TYPE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, klog::k_compress(c.source, c.len, c.dest, c.destLen, c.type));
  }

  long size = room;
  ASSERT_EQ(0, klog::k_compress(msg.data(), 100, dest, &size, 1));
  std::string badType(dest, size);
  // An unknown type byte in a payload is reported as COMPRESS_INVALID_FORMAT on the way back, not
  // as COMPRESS_INVALID_TYPE.
  badType[0] = 2;
  std::string damaged(dest, size);
  // Byte 7 lies past the 5-byte header, so flipping its bits damages the compressed data itself.
  damaged[7] ^= 0x55;
  char out[200];
  struct Back {
    const char* source;
    long len;
    long destLen;
    int want;
  };
  // A length of 5 is the header with no data behind it and is refused as a parameter error. Room
  // for 99 bytes is one short of the 100-byte message, so it is a buffer error.
  const Back backs[] = {
      {nullptr, size, 200, klog::COMPRESS_INVALID_PARAMETER},
      {dest, 5, 200, klog::COMPRESS_INVALID_PARAMETER},
      {dest, size, 99, klog::COMPRESS_BUFFER_ERROR},
      {badType.data(), size, 200, klog::COMPRESS_INVALID_FORMAT},
      {damaged.data(), size, 200, klog::COMPRESS_INVALID_FORMAT},
      {dest, size, 200, klog::COMPRESS_OK},
  };
  for (const Back& b : backs) {
    // len is reset per case because k_uncompress writes the length back through it.
    long len = b.destLen;
    EXPECT_EQ(b.want, klog::k_uncompress(b.source, b.len, out, &len)) << b.len << " " << b.destLen;
  }
}

TEST(ServerList, EntriesPortsAndSeparators) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::string, int>> want;
  };
  const Case cases[] = {
      {"", {}},
      {"logs.local", {{"logs.local", 7000}}},
      {" a.test : 9000 ,, b.test", {{"a.test", 9000}, {"b.test", 7000}}},
      {",a:1,", {{"a", 1}}},
      {"unix:///run/log.sock,h:2", {{"unix:///run/log.sock", 0}, {"h", 2}}},
      {"fe80::1:9999", {{"fe80::1", 9999}}},
      {"h:abc", {{"h", 0}}},
      {":", {{"", 0}}},
  };
  for (const Case& c : cases) {
    std::vector<klog::ServerEntry> got = klog::ParseServerList(c.value, 7000);
    // ASSERT_EQ returns from the whole test, so a count mismatch stops the remaining cases as
    // well.
    ASSERT_EQ(c.want.size(), got.size()) << c.value;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.want[i].first, got[i].host) << c.value;
      EXPECT_EQ(c.want[i].second, got[i].port) << c.value;
    }
  }
}

// Every field gets a distinct value so that each one can be told apart after the round trip
// through WriteFrame and readFromBuffer.
klog::FrameHead Head() {
  klog::FrameHead head;
  head.serverName = "srv";
  head.loggerName = "search.download.scribe";
  head.level = 40000;
  head.ndc = "ctx";
  head.thread = "1234";
  head.pid = "99";
  head.seconds = 1700000000;
  // seconds and micros together make the event time: 1700000000 * 1000000 + 250000 =
  // 1700000000250000 microseconds, as checked at the end of the next test.
  head.micros = 250000;
  head.file = "a.cpp";
  head.line = 7;
  return head;
}

TEST(ReadFromBuffer, GivesTheEventWithServerNameInTheContext) {
  klog::SocketBuffer frame(klog::kFrameSize);
  klog::WriteFrame(frame, Head(), "hello", 5);
  // The first 4 bytes of a written frame are its length prefix. readFromBuffer is handed only the
  // body that follows it.
  klog::SocketBuffer in(frame.data() + 4, frame.size() - 4);
  log4cplus::spi::InternalLoggingEvent ev = klog::readFromBuffer(in);
  EXPECT_EQ("search.download.scribe", ev.getLoggerName());
  EXPECT_EQ(40000, ev.getLogLevel());
  // The reader puts the frame's server name ahead of its NDC, joined by " - ".
  EXPECT_EQ("srv - ctx", ev.getNDC());
  EXPECT_EQ("1234", ev.getThread());
  EXPECT_EQ("hello", ev.getMessage());
  EXPECT_EQ("a.cpp", ev.getFile());
  EXPECT_EQ(7, ev.getLine());
  EXPECT_EQ(1700000000250000LL, std::chrono::duration_cast<std::chrono::microseconds>(
                                    ev.getTimestamp().time_since_epoch())
                                    .count());
}

TEST(ReadFromBuffer, UnknownVersionWarnsAndWideCharactersNarrow) {
  klog::RegisterLogAppenders();
  // Version 25, character size 2: "ab" and U+4E2D in 16-bit units.
  std::string body = {25, 2};
  auto str16 = [&](const std::vector<int>& units) {
    // Each string is a big-endian 32-bit count of 16-bit units, not of bytes, followed by each
    // unit as two big-endian bytes.
    uint32_t n = static_cast<uint32_t>(units.size());
    body += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    for (int u : units) body += {char(u >> 8), char(u & 0xff)};
  };
  auto int32 = [&](uint32_t v) { body += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  str16({});
  str16({'l', 'g'});
  int32(20000);
  str16({});
  str16({'7'});
  str16({'1'});
  int32(1);
  int32(2);
  str16({'f'});
  int32(3);
  str16({'a', 'b', 0x4e2d});
  klog::SocketBuffer in(body.data(), body.size());
  testing::internal::CaptureStderr();
  log4cplus::spi::InternalLoggingEvent ev = klog::readFromBuffer(in);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("klog: WARN helpers::readFromBuffer() received socket message with an "
                     "invalid version"))
      << err;
  EXPECT_EQ("lg", ev.getLoggerName());
  // U+4E2D has no narrow form and comes out as a single space. The ASCII units pass through
  // unchanged.
  EXPECT_EQ("ab ", ev.getMessage());
  // With both the server name and the NDC empty, the NDC stays empty and no " - " is added.
  EXPECT_EQ("", ev.getNDC());
}

}  // namespace
