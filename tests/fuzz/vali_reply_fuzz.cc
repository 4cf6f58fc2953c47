// Robots validation service replies: the frame reader fed in pieces as a
// socket delivers them, the message parse of the body, then its rules stored
// in the rules cache the way the client stores them and asked about each
// site; the same question must always get the same verdict.
#include <string>

#include "frame_feed.h"
#include "fuzz_check.h"
#include "vali/hivali/RobotsDict.h"
#include "vali/hivali/robots.pb.h"

namespace {

// Small, so that the cache's eviction runs too.
constexpr size_t kSlots = 64;

Vali::RobotsDict& Dict() {
  static Vali::RobotsDict* dict = [] {
    auto* d = new Vali::RobotsDict;
    FUZZ_CHECK(d->Init(kSlots));
    return d;
  }();
  return *dict;
}

Vali::DictResult Ask(const std::string& url, std::string& rule) {
  bool bfixed = false;
  Vali::DictResult r = Dict().Forbid(url.c_str(), rule, bfixed);
  if (bfixed) Dict().Fixed();
  return r;
}

void StoreAndAsk(const RobotsMessage& reply) {
  for (const RobotsMessage_Item& item : reply.item()) {
    const std::string& key = item.postfix().empty() ? item.host() : item.postfix();
    const char* text = item.type() == RobotsMessage_RobotsType_NONE ? "" : item.robots().c_str();
    Dict().Insert(key, text);
  }
  for (const RobotsMessage_Item& item : reply.item()) {
    const std::string url = item.host() + "/" + item.robots().substr(0, 64);
    std::string first;
    std::string second;
    const Vali::DictResult a = Ask(url, first);
    FUZZ_CHECK(a == Ask(url, second) && first == second);
    FUZZ_CHECK(a == Vali::True || first.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SINAN::ProtoPack pack;
  if (!FeedInPieces(data, size, pack)) return 0;
  RobotsMessage reply;
  if (!ParsesAndRoundTrips(pack.m_strBuf, reply)) return 0;
  StoreAndAsk(reply);
  return 0;
}
