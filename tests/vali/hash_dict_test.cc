// The open-addressing table under the rules cache, on small tables whose
// slots the test controls, and the cache's use counts and elimination.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vali/hivali/HashDict.h"
#include "vali/hivali/RobotsDict.h"
#include "vali/hivali/murmur.h"

namespace {

// Keys are "<hash>" or "<hash>/<anything>": the number before "/" is the
// hash, so the test places every key in the slot it wants.
uint64_t NumberHash(const std::string& key) { return std::stoull(key.substr(0, key.find('/'))); }

int g_cleared = 0;
void CountClear(int& value) {
  value = 0;
  ++g_cleared;
}

class SmallDict : public ::testing::Test {
 protected:
  static constexpr size_t kSlots = 10;
  void SetUp() override {
    g_cleared = 0;
    ASSERT_TRUE(m_dict.Create(kSlots, NumberHash, CountClear));
  }
  void Put(const std::string& key, int value) {
    int* v = m_dict.Add(key);
    ASSERT_NE(nullptr, v) << key;
    *v = value;
  }
  // Slot of the entry whose hash is `hash`, or -1.
  int SlotOf(uint64_t hash) const {
    const auto& ht = m_dict.Table();
    for (size_t i = 0; i < ht.size; ++i) {
      if (ht.table[i].status == Vali::Filled && ht.table[i]._key == hash)
        return static_cast<int>(i);
    }
    return -1;
  }
  Vali::HashDict<std::string, int> m_dict;
};

TEST_F(SmallDict, SecondCreateFails) {
  EXPECT_FALSE(m_dict.Create(kSlots, NumberHash, CountClear));
  Vali::HashDict<std::string, int> other;
  EXPECT_FALSE(other.Create(0, NumberHash, CountClear));
  EXPECT_EQ(nullptr, other.Find("1"));
  EXPECT_EQ(nullptr, other.Add("1"));
}

TEST_F(SmallDict, KeysWithOneHashShareAnEntry) {
  Put("3/a", 1);
  Put("3/b", 2);
  EXPECT_EQ(1u, m_dict.Table().used);
  ASSERT_NE(nullptr, m_dict.Find("3/a"));
  EXPECT_EQ(2, *m_dict.Find("3/a"));
  EXPECT_EQ(m_dict.Find("3/a"), m_dict.Find("3/c"));
}

TEST_F(SmallDict, ProbingWrapsAndAFullTableRefuses) {
  for (int i = 0; i < 10; ++i) Put(std::to_string(9 + i * 10), i);
  EXPECT_EQ(9, SlotOf(9));
  EXPECT_EQ(0, SlotOf(19));  // wrapped around
  EXPECT_EQ(nullptr, m_dict.Add("5"));
  for (int i = 0; i < 10; ++i) {
    int* v = m_dict.Find(std::to_string(9 + i * 10));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(i, *v);
  }
  EXPECT_EQ(nullptr, m_dict.Find("5"));
}

TEST_F(SmallDict, RemovedChainSlotIsOccupiedAndReused) {
  Put("2", 1);   // slot 2
  Put("12", 2);  // slot 3, chain passes 2
  Put("22", 3);  // slot 4, chain passes 2 and 3
  m_dict.Remove(3);
  EXPECT_EQ(1, g_cleared);
  EXPECT_EQ(Vali::Occupied, m_dict.Table().table[3].status);
  EXPECT_EQ(nullptr, m_dict.Table().table[3].key);  // freed, not kept for reuse
  EXPECT_EQ(nullptr, m_dict.Table().table[3].value);
  EXPECT_EQ(1u, m_dict.Table().occupied);
  ASSERT_NE(nullptr, m_dict.Find("22"));  // still reachable past the hole
  EXPECT_EQ(3, *m_dict.Find("22"));
  EXPECT_EQ(nullptr, m_dict.Find("12"));
  Put("32", 4);  // takes the first Occupied slot of its chain
  EXPECT_EQ(3, SlotOf(32));
  EXPECT_EQ(0u, m_dict.Table().occupied);
  // The same hash further along is found, not duplicated, after a hole.
  m_dict.Remove(3);
  Put("22", 5);
  EXPECT_EQ(4, SlotOf(22));
  EXPECT_EQ(5, *m_dict.Find("22"));
}

TEST_F(SmallDict, EndOfChainRemovalEmptiesTheHoles) {
  Put("2", 1);
  Put("12", 2);
  Put("22", 3);
  m_dict.Remove(3);  // Occupied: the chain of 22 passes it
  m_dict.Remove(4);  // last of the chain: it and the hole before it become Empty
  EXPECT_EQ(Vali::Empty, m_dict.Table().table[4].status);
  EXPECT_EQ(Vali::Empty, m_dict.Table().table[3].status);
  EXPECT_EQ(0u, m_dict.Table().occupied);
  EXPECT_EQ(1u, m_dict.Table().used);
}

// A bounded run of insertions and removals: every live entry stays
// reachable and the counters agree with the slots.
TEST_F(SmallDict, EveryEntryReachableAfterRemovals) {
  std::map<uint64_t, int> live;
  uint64_t x = 7;
  for (int step = 0; step < 2000; ++step) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    uint64_t hash = (x >> 33) % 40;
    if ((x >> 20) % 3 == 0) {
      int slot = SlotOf(hash);
      if (slot >= 0) m_dict.Remove(static_cast<size_t>(slot));
      live.erase(hash);
    } else if (live.size() < kSlots) {
      Put(std::to_string(hash), step);
      live[hash] = step;
    }
    size_t filled = 0;
    size_t occupied = 0;
    size_t held = 0;
    for (size_t i = 0; i < kSlots; ++i) {
      filled += m_dict.Table().table[i].status == Vali::Filled;
      occupied += m_dict.Table().table[i].status == Vali::Occupied;
      held += m_dict.Table().table[i].key != nullptr && m_dict.Table().table[i].value != nullptr;
    }
    ASSERT_EQ(live.size(), filled) << step;
    ASSERT_EQ(filled, held) << step;
    ASSERT_EQ(filled, m_dict.Table().used) << step;
    ASSERT_EQ(occupied, m_dict.Table().occupied) << step;
    for (const auto& kv : live) {
      int* v = m_dict.Find(std::to_string(kv.first));
      ASSERT_NE(nullptr, v) << "step " << step << " hash " << kv.first;
      ASSERT_EQ(kv.second, *v);
    }
  }
}

// A site key whose hash lands in `slot` of a table of `slots`.
std::string SiteInSlot(size_t slot, size_t slots, int& seq) {
  for (;; ++seq) {
    std::string site = "http://h" + std::to_string(seq) + ".test";
    if (Vali::MurmurHash64A(site.data(), site.size(), 305419896) % slots == slot) {
      ++seq;
      return site;
    }
  }
}

void LookUp(Vali::RobotsDict& dict, const std::string& site, int times) {
  std::string rule;
  bool bfixed = false;
  for (int i = 0; i < times; ++i) dict.Forbid((site + "/x").c_str(), rule, bfixed);
}

bool Cached(Vali::RobotsDict& dict, const std::string& site) {
  std::string rule;
  bool bfixed = false;
  return dict.Forbid((site + "/x").c_str(), rule, bfixed) != Vali::Nul;
}

// With 20 slots, the 16th entry crowds the table (80 %). Entries looked up
// more than once are kept. The scans run from slot 0 with strides 11, 7, 5,
// 3, 1 and stop after the first that removes something; the stride then
// starts over.
TEST(RobotsDict, EliminationScansByStride) {
  const size_t slots = 20;
  Vali::RobotsDict dict;
  ASSERT_TRUE(dict.Init(slots));
  EXPECT_FALSE(dict.Init(slots));
  int seq = 0;
  std::map<size_t, std::string> at;
  for (size_t s = 0; s < 15; ++s) {
    at[s] = SiteInSlot(s, slots, seq);
    ASSERT_EQ(Vali::True, dict.Insert(at[s], "/x"));
    if (s != 5 && s != 14) LookUp(dict, at[s], 2);
  }
  // Stride 11 (slots 0, 11) finds nothing idle; stride 7 (0, 7, 14) removes 14.
  at[16] = SiteInSlot(16, slots, seq);
  ASSERT_EQ(Vali::True, dict.Insert(at[16], "/x"));
  EXPECT_FALSE(Cached(dict, at[14]));
  EXPECT_TRUE(Cached(dict, at[16]));
  // Crowded again: the stride starts over, so 7 comes before 5 once more and
  // the idle entry in slot 5 survives.
  at[14] = SiteInSlot(14, slots, seq);
  ASSERT_EQ(Vali::True, dict.Insert(at[14], "/x"));
  EXPECT_FALSE(Cached(dict, at[14]));
  EXPECT_TRUE(Cached(dict, at[5]));
  for (size_t s = 0; s < 14; ++s) EXPECT_TRUE(Cached(dict, at[s])) << s;
}

TEST(RobotsDict, HalvingIsDueOnceAtThe1024thLookUp) {
  Vali::RobotsDict dict;
  ASSERT_TRUE(dict.Init(101));
  ASSERT_EQ(Vali::True, dict.Insert("http://a.test", "/private"));
  std::string rule;
  bool bfixed = false;
  for (int i = 1; i <= 1023; ++i) {
    dict.Forbid("http://a.test/x", rule, bfixed);
    ASSERT_FALSE(bfixed) << i;
  }
  EXPECT_EQ(Vali::False, dict.Forbid("http://a.test/x", rule, bfixed));
  EXPECT_TRUE(bfixed);
  // Not reported again until the counts are halved.
  bfixed = false;
  dict.Forbid("http://a.test/x", rule, bfixed);
  EXPECT_FALSE(bfixed);
  dict.Fixed();  // 1025 -> 512
  for (int i = 513; i <= 1023; ++i) {
    dict.Forbid("http://a.test/x", rule, bfixed);
    ASSERT_FALSE(bfixed) << i;
  }
  dict.Forbid("http://a.test/x", rule, bfixed);
  EXPECT_TRUE(bfixed);
}

TEST(RobotsDict, VerdictsFromStoredRules) {
  Vali::RobotsDict dict;
  ASSERT_TRUE(dict.Init(101));
  std::string rule;
  bool bfixed = false;
  EXPECT_EQ(Vali::Nul, dict.Forbid("http://a.test/private/x", rule, bfixed));
  EXPECT_EQ(Vali::False, dict.Forbid("no-scheme/private", rule, bfixed));
  EXPECT_EQ(Vali::Nul, dict.Insert("", "/x"));
  EXPECT_EQ(Vali::Nul, dict.Insert("http://a.test", nullptr));
  ASSERT_EQ(Vali::True, dict.Insert("http://a.test", "/private|/tmp\t/private/open"));
  EXPECT_EQ(Vali::True, dict.Forbid("http://a.test/private/x", rule, bfixed));
  EXPECT_EQ("/private", rule);
  EXPECT_EQ(Vali::False, dict.Forbid("http://a.test/private/open", rule, bfixed));
  // New rules for the site replace the old ones.
  ASSERT_EQ(Vali::True, dict.Insert("http://a.test", ""));
  EXPECT_EQ(Vali::False, dict.Forbid("http://a.test/private/x", rule, bfixed));
}

// Texts as long as the largest reply can carry for one site: `pattern`
// repeated, joined by "|".
std::string LargestText(const std::string& pattern) {
  const size_t limit = 2 * 1024 * 1024;
  std::string text;
  text.reserve(limit);
  while (text.size() + pattern.size() + 1 <= limit) text += (text.empty() ? "" : "|") + pattern;
  return text;
}

TEST(ParseRobots, ASiteKeepsItsFirstRulesUpToTheCap) {
  const struct {
    const char* name;
    std::string pattern;
  } cases[] = {
      {"one_letter_patterns", "a"},
      {"long_patterns", "/" + std::string(300, 'p')},
  };
  for (const auto& c : cases) {
    const std::vector<ROBOTS> rules = Vali::ParseRobots(LargestText(c.pattern).c_str());
    ASSERT_FALSE(rules.empty()) << c.name;
    EXPECT_LE(Vali::RulesBytes(rules), Vali::kSiteRulesBytes) << c.name;
    // Stopped at the cap, not well before it.
    EXPECT_GT(Vali::RulesBytes(rules) + 2 * (sizeof(ROBOTS) + 400), Vali::kSiteRulesBytes)
        << c.name;
    EXPECT_EQ(c.pattern, rules.back().robots) << c.name;
    EXPECT_FALSE(rules.back().permit) << c.name;
  }
}

// Entries of different sizes replaced and eliminated: the memory count is
// the count of a table holding only the survivors, as they are now.
TEST(RobotsDict, MemoryCountFollowsReplacementAndRemoval) {
  const size_t slots = 20;
  Vali::RobotsDict dict;
  ASSERT_TRUE(dict.Init(slots));
  auto text = [](int i) { return LargestText(std::string(i + 1, 'a')).substr(0, 100 * i); };
  std::vector<std::string> sites;
  for (int i = 0; i < 18; ++i) {
    sites.push_back("http://m" + std::to_string(i) + ".test");
    ASSERT_EQ(Vali::True, dict.Insert(sites.back(), LargestText("a").c_str()));
    ASSERT_EQ(Vali::True, dict.Insert(sites.back(), text(i).c_str()));
  }
  Vali::RobotsDict survivors;
  ASSERT_TRUE(survivors.Init(slots));
  int kept = 0;
  for (int i = 0; i < 18; ++i) {
    if (!Cached(dict, sites[i])) continue;
    ASSERT_EQ(Vali::True, survivors.Insert(sites[i], text(i).c_str()));
    ++kept;
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 18);  // the table was crowded: some were eliminated
  EXPECT_EQ(survivors.Bytes(), dict.Bytes());
}

// A long run of the largest replies, each for a new site (a service
// flooding the cache): the entries never take more than the cap, the site
// just stored is cached, and eviction removes no more than it must.
TEST(RobotsDict, LargestRepliesForNewSitesStayUnderTheMemoryCap) {
  Vali::RobotsDict dict;
  ASSERT_TRUE(dict.Init(100003));
  const std::string flood = LargestText("a");
  const size_t entries = Vali::kCacheBytes / Vali::kSiteRulesBytes;
  for (size_t i = 0; i < 4 * entries; ++i) {
    const std::string site = "http://f" + std::to_string(i) + ".test";
    ASSERT_EQ(Vali::True, dict.Insert(site, flood.c_str()));
    ASSERT_LE(dict.Bytes(), Vali::kCacheBytes) << i;
    ASSERT_TRUE(Cached(dict, site)) << i;
  }
  EXPECT_GT(dict.Bytes(), Vali::kCacheBytes - 2 * Vali::kSiteRulesBytes);
  EXPECT_LT(dict.Table().used, 2 * entries);
}

}  // namespace
