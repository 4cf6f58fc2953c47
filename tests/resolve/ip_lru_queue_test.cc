// The IP cache: address choice, in-place replacement, eviction in order of
// first insertion, and failures forgotten after their time.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IpLruQueue.h"

namespace {

// Builds a tagIPLIST by setting m_iCnt to the vector's size and copying each address into m_iIp in
// order; an empty vector gives a count of zero, which the tests use as a failed look-up.
tagIPLIST List(std::vector<int> ips) {
  tagIPLIST list;
  list.m_iCnt = static_cast<int>(ips.size());
  for (size_t i = 0; i < ips.size(); ++i) list.m_iIp[i] = ips[i];
  return list;
}

// Reports only whether the host is cached; the address Find writes is dropped, and the old address
// passed is 0, so no address is preferred.
bool Cached(IpLruQueue& q, const std::string& host) {
  int ip = 0;
  return q.Find(host, ip, 0);
}

TEST(IpLruQueue, MissLeavesIpUntouched) {
  IpLruQueue q(8);
  int ip = 77;
  EXPECT_FALSE(q.Find("a.test", ip, 0));
  EXPECT_EQ(77, ip);
}

// Find's third argument: when it is one of the host's addresses, every call answers it (22 here);
// when it is not (44), the answer may be any one of the listed addresses.
TEST(IpLruQueue, OldIpIsKeptWhenItIsOneOfTheHosts) {
  IpLruQueue q(8);
  ASSERT_TRUE(q.Append("a.test", List({11, 22, 33})));
  for (int round = 0; round < 50; ++round) {
    int ip = 0;
    ASSERT_TRUE(q.Find("a.test", ip, 22));
    EXPECT_EQ(22, ip);
    ASSERT_TRUE(q.Find("a.test", ip, 44));
    EXPECT_TRUE(ip == 11 || ip == 22 || ip == 33) << ip;
  }
}

TEST(IpLruQueue, EveryAddressIsChosenOverManyCalls) {
  IpLruQueue q(8);
  ASSERT_TRUE(q.Append("a.test", List({11, 22, 33})));
  std::set<int> seen;
  for (int round = 0; round < 1000 && seen.size() < 3; ++round) {
    int ip = 0;
    ASSERT_TRUE(q.Find("a.test", ip, 0));
    seen.insert(ip);
  }
  EXPECT_EQ((std::set<int>{11, 22, 33}), seen);
}

// A list holding only 0 and an empty list both count as a hit that answers 0, and Find overwrites
// the caller's 5.
TEST(IpLruQueue, CachedFailureAnswersZero) {
  IpLruQueue q(8);
  ASSERT_TRUE(q.Append("dead.test", List({0})));
  ASSERT_TRUE(q.Append("empty.test", List({})));
  for (const char* host : {"dead.test", "empty.test"}) {
    int ip = 5;
    EXPECT_TRUE(q.Find(host, ip, 0)) << host;
    EXPECT_EQ(0, ip) << host;
  }
}

// Found addresses stay whatever the TTL; a failure only as long as the TTL
// set when it was appended.
TEST(IpLruQueue, FailuresAreRememberedForTheTtlOnly) {
  // Each case appends one host under its own TTL, optionally waits, then checks whether Find still
  // hits; a hit must answer the first listed address, or 0 for an empty list, and a miss must
  // leave ip at 77.
  struct Case {
    const char* name;
    int ttl;
    std::vector<int> ips;
    int waitMs;
    bool cached;
  } cases[] = {
      {"address, ttl 0", 0, {11}, 0, true},
      {"address 0, ttl 0", 0, {0}, 0, false},
      {"no address, ttl 0", 0, {}, 0, false},
      {"negative ttl", -5, {0}, 0, false},
      {"address 0, ttl 3600", 3600, {0}, 0, true},
      {"address 0, ttl 1, after 1.1 s", 1, {0}, 1100, false},
  };
  for (const Case& c : cases) {
    IpLruQueue q(8);
    q.SetFailedHostTtl(c.ttl);
    ASSERT_TRUE(q.Append("a.test", List(c.ips))) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
    int ip = 77;
    EXPECT_EQ(c.cached, q.Find("a.test", ip, 0)) << c.name;
    if (c.cached) {
      EXPECT_EQ(c.ips.empty() ? 0 : c.ips[0], ip) << c.name;
    } else {
      EXPECT_EQ(77, ip) << c.name;
    }
  }
}

// A forgotten failure answered anew keeps its place in the eviction order.
TEST(IpLruQueue, ForgottenFailureIsReplacedInPlace) {
  // Capacity 2 with failed TTL 0: "dead" is forgotten at once, so appending it again with address
  // 1 reuses its entry; the cache then holds dead, b, c, and appending "d" evicts "dead" as the
  // first inserted while "b" stays.
  IpLruQueue q(2);
  q.SetFailedHostTtl(0);
  ASSERT_TRUE(q.Append("dead", List({0})));
  ASSERT_TRUE(q.Append("b", List({2})));
  ASSERT_FALSE(Cached(q, "dead"));
  ASSERT_TRUE(q.Append("dead", List({1})));
  ASSERT_TRUE(q.Append("c", List({3})));
  int ip = 0;
  EXPECT_TRUE(q.Find("dead", ip, 0));
  EXPECT_EQ(1, ip);
  ASSERT_TRUE(q.Append("d", List({4})));
  EXPECT_FALSE(Cached(q, "dead"));
  EXPECT_TRUE(Cached(q, "b"));
}

// With capacity 4, five hosts h0 to h4 all fit; the sixth append evicts h0 even though it was just
// read and replaced, and the seventh evicts h1.
TEST(IpLruQueue, HoldsCapacityPlusOneAndEvictsFirstInserted) {
  constexpr unsigned kCapacity = 4;
  IpLruQueue q(kCapacity);
  for (unsigned i = 0; i <= kCapacity; ++i) {
    ASSERT_TRUE(q.Append("h" + std::to_string(i), List({static_cast<int>(i) + 1})));
  }
  for (unsigned i = 0; i <= kCapacity; ++i) EXPECT_TRUE(Cached(q, "h" + std::to_string(i)));
  // Using h0 and replacing its addresses do not save it.
  ASSERT_TRUE(q.Append("h0", List({99})));
  ASSERT_TRUE(Cached(q, "h0"));
  ASSERT_TRUE(q.Append("new", List({7})));
  EXPECT_FALSE(Cached(q, "h0"));
  EXPECT_TRUE(Cached(q, "h1"));
  EXPECT_TRUE(Cached(q, "new"));
  ASSERT_TRUE(q.Append("newer", List({8})));
  EXPECT_FALSE(Cached(q, "h1"));
  EXPECT_TRUE(Cached(q, "h2"));
}

// A second Append of the same host replaces its list instead of extending it, so 11 no longer
// counts as one of its addresses and every Find answers 33.
TEST(IpLruQueue, AppendReplacesAddressesInPlace) {
  IpLruQueue q(8);
  ASSERT_TRUE(q.Append("a.test", List({11, 22})));
  ASSERT_TRUE(q.Append("a.test", List({33})));
  int ip = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(q.Find("a.test", ip, 11));
    EXPECT_EQ(33, ip);
  }
}

// FreeHeadNode(n) drops the n oldest entries: 2 removes a and b, and asking for 5 with only c left
// empties the cache, after which Append and Find still work.
TEST(IpLruQueue, FreeHeadNodeRemovesOldestAndEmptiesSafely) {
  IpLruQueue q(8);
  for (const char* host : {"a", "b", "c"}) ASSERT_TRUE(q.Append(host, List({1})));
  q.FreeHeadNode(2);
  EXPECT_FALSE(Cached(q, "a"));
  EXPECT_FALSE(Cached(q, "b"));
  EXPECT_TRUE(Cached(q, "c"));
  q.FreeHeadNode(5);
  EXPECT_FALSE(Cached(q, "c"));
  ASSERT_TRUE(q.Append("d", List({4})));
  int ip = 0;
  EXPECT_TRUE(q.Find("d", ip, 0));
  EXPECT_EQ(4, ip);
}

}  // namespace
