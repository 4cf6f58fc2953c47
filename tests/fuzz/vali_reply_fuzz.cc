// Robots validation service replies: the frame reader fed in pieces as a
// socket delivers them, the message parse of the body, then its rules stored
// in the rules cache the way the client stores them and asked about each
// site; the same question must always get the same verdict.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "sinan/framing.h"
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
  if (size < 1) return 0;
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
  FUZZ_CHECK(pack.m_strBuf.size() <= static_cast<size_t>(SINAN::kMaxFrameBody));
  RobotsMessage reply;
  if (!reply.ParseFromString(pack.m_strBuf)) return 0;
  std::string again;
  FUZZ_CHECK(reply.SerializeToString(&again));
  RobotsMessage back;
  FUZZ_CHECK(back.ParseFromString(again) && back.item_size() == reply.item_size());
  StoreAndAsk(reply);
  return 0;
}
