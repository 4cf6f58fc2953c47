// Log server frames: the server's frame reader fed in pieces as a peer's
// socket delivers them must cut the stream exactly as when fed at once, and
// every frame it accepts must come back unchanged through WriteFrame. The
// crawler-side reader (ReadFrame, readFromBuffer) takes the same bytes.
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/spi/loggingevent.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameReader.h"
#include "fuzz_check.h"
#include "klog/LogFrame.h"
#include "klog/SocketBuffer.h"

namespace {

using log_server::FrameReader;

bool SameHead(const klog::FrameHead& a, const klog::FrameHead& b) {
  return a.version == b.version && a.charSize == b.charSize && a.serverName == b.serverName &&
         a.loggerName == b.loggerName && a.level == b.level && a.ndc == b.ndc &&
         a.thread == b.thread && a.pid == b.pid && a.seconds == b.seconds &&
         a.micros == b.micros && a.file == b.file && a.line == b.line;
}

// What a reader made of a stream: its frames and how it stopped.
struct Cut {
  std::vector<log_server::Frame> frames;
  FrameReader::Result last = FrameReader::kNeedMore;
};

void Drain(FrameReader& reader, Cut& cut) {
  log_server::Frame frame;
  std::string why;
  while (cut.last != FrameReader::kMalformed) {
    cut.last = reader.Next(frame, why);
    if (cut.last != FrameReader::kFrame) return;
    FUZZ_CHECK(why.empty());
    cut.frames.push_back(frame);
  }
  FUZZ_CHECK(!why.empty());
}

Cut InPieces(const char* p, size_t left, size_t piece) {
  FrameReader reader;
  Cut cut;
  while (left > 0 && cut.last != FrameReader::kMalformed) {
    const size_t n = std::min(piece, left);
    reader.Feed(p, n);
    p += n;
    left -= n;
    Drain(reader, cut);
  }
  return cut;
}

// A frame rewritten as plain: the reader gives back the same fields and the
// message, cut to the room a frame has.
void CheckRoundTrip(const log_server::Frame& frame) {
  klog::FrameHead head = frame.head;
  head.version = klog::kVersionPlain;
  head.charSize = 1;
  klog::SocketBuffer out(klog::kFrameSize);
  WriteFrame(out, head, frame.message.data(), frame.message.size());
  FrameReader reader;
  reader.Feed(out.data(), out.size());
  Cut cut;
  Drain(reader, cut);
  FUZZ_CHECK(cut.frames.size() == 1 && cut.last == FrameReader::kNeedMore);
  FUZZ_CHECK(reader.Pending() == 0);
  FUZZ_CHECK(SameHead(cut.frames[0].head, head));
  const size_t kept = std::min(frame.message.size(), klog::MessageRoom(head));
  FUZZ_CHECK(cut.frames[0].message == frame.message.substr(0, kept));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  log4cplus::helpers::getLogLog().setQuietMode(true);
  // The first byte picks the piece size, so that every split is tried.
  const size_t piece = data[0] % 13 + 1;
  const char* p = reinterpret_cast<const char*>(data) + 1;
  const size_t left = size - 1;

  const Cut pieces = InPieces(p, left, piece);
  const Cut whole = InPieces(p, left, left);
  FUZZ_CHECK(pieces.last == whole.last && pieces.frames.size() == whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    FUZZ_CHECK(SameHead(pieces.frames[i].head, whole.frames[i].head));
    FUZZ_CHECK(pieces.frames[i].message == whole.frames[i].message);
    CheckRoundTrip(whole.frames[i]);
  }

  // The crawler-side readers on the bytes as one frame without its length:
  // fields read with one-byte characters are written back as they came.
  klog::SocketBuffer in(p, left);
  klog::FrameHead head;
  std::string message;
  if (ReadFrame(in, head, message) && head.charSize == 1) {
    const size_t used = left - in.remaining();
    klog::SocketBuffer out(klog::kFrameSize);
    WriteFrame(out, head, message.data(), message.size());
    FUZZ_CHECK(out.size() == klog::kFrameLengthField + used);
    FUZZ_CHECK(memcmp(out.data() + klog::kFrameLengthField, p, used) == 0);
  }
  klog::SocketBuffer again(p, left);
  klog::readFromBuffer(again);
  return 0;
}
