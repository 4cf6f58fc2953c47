// DNS cache service replies: the frame reader fed in pieces as a socket
// delivers them, then the message parse of the body it kept.
#include "frame_feed.h"
#include "fuzz_check.h"
#include "sinan/ip.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SINAN::ProtoPack pack;
  if (!FeedInPieces(data, size, pack)) return 0;
  FUZZ_CHECK(pack.m_iLen == SINAN::kFrameHeader + static_cast<int>(pack.m_strBuf.size()));
  IpMessage reply;
  ParsesAndRoundTrips(pack.m_strBuf, reply);
  return 0;
}
