// DNS cache service replies: the frame reader fed in pieces as a socket
// delivers them, then the message parse of the body it kept.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "sinan/framing.h"
#include "sinan/ip.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size, so that every split is tried.
  const int piece = data[0] % 7 + 1;
  const char* p = reinterpret_cast<const char*>(data) + 1;
  int left = static_cast<int>(size - 1);
  SINAN::ProtoPack pack;
  pack.ResetRead();
  while (!pack.m_bFinish && left > 0) {
    const int n = std::min(pack.Lacking(piece), left);
    FUZZ_CHECK(n >= 1 && n <= piece);
    if (!pack.Feed(p, n)) return 0;
    p += n;
    left -= n;
  }
  if (!pack.m_bFinish) return 0;
  FUZZ_CHECK(pack.m_iLen == SINAN::kFrameHeader + static_cast<int>(pack.m_strBuf.size()));
  FUZZ_CHECK(pack.m_strBuf.size() <= static_cast<size_t>(SINAN::kMaxFrameBody));
  IpMessage reply;
  if (!reply.ParseFromString(pack.m_strBuf)) return 0;
  std::string again;
  FUZZ_CHECK(reply.SerializeToString(&again));
  IpMessage back;
  FUZZ_CHECK(back.ParseFromString(again) && back.item_size() == reply.item_size());
  return 0;
}
