// Shared by the targets of framed service replies: the first input byte
// picks a piece size, the rest is fed to the frame reader in pieces of that
// size, as a socket may deliver it, so that every split is tried; the body
// is then parsed as the service's message, which must survive a round trip.
#ifndef CRAWLER_TESTS_FUZZ_FRAME_FEED_H_
#define CRAWLER_TESTS_FUZZ_FRAME_FEED_H_

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "sinan/framing.h"

// True when a whole frame was received into `pack`.
inline bool FeedInPieces(const uint8_t* data, size_t size, SINAN::ProtoPack& pack) {
  if (size < 1) return false;
  const int piece = data[0] % 7 + 1;
  const char* p = reinterpret_cast<const char*>(data) + 1;
  int left = static_cast<int>(size - 1);
  pack.ResetRead();
  while (!pack.m_bFinish && left > 0) {
    const int n = std::min(pack.Lacking(piece), left);
    FUZZ_CHECK(n >= 1 && n <= piece);
    if (!pack.Feed(p, n)) return false;
    p += n;
    left -= n;
  }
  if (!pack.m_bFinish) return false;
  FUZZ_CHECK(pack.m_strBuf.size() <= static_cast<size_t>(SINAN::kMaxFrameBody));
  return true;
}

// True when `body` parses as a Message; its serialization parses back to as
// many items.
template <class Message>
bool ParsesAndRoundTrips(const std::string& body, Message& message) {
  if (!message.ParseFromString(body)) return false;
  std::string again;
  FUZZ_CHECK(message.SerializeToString(&again));
  Message back;
  FUZZ_CHECK(back.ParseFromString(again) && back.item_size() == message.item_size());
  return true;
}

#endif  // CRAWLER_TESTS_FUZZ_FRAME_FEED_H_
