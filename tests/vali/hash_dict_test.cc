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

size_t FirstEmpty(const Vali::RobotsDict& dict) {
  size_t slot = 0;
  while (dict.Table().table[slot].status != Vali::Empty) ++slot;
  return slot;
}

// The clock on a table of 20 slots: 15 sites, each in a slot of its own (so
// no removal leaves an Occupied slot), stored in slot order; the ones marked
// in `used` are looked up once; then `added` new sites (each in a free slot,
// and looked up right after it is stored, as the client does), each crowding
// the table (16 of 20 taken) and making room. The hand starts at the oldest
// site: it passes sites looked up since it last came by, clearing their
// mark, and removes the first other one.
TEST(RobotsDict, ClockForgetsTheOldestSiteNotUsedSinceTheHandLastPassed) {
  const struct {
    const char* name;
    std::string used;  // per old site in slot order, '1' = looked up
    int added;
    std::string kept;  // per old site after the additions, '1' = cached
  } cases[] = {
      {"none_used_oldest_goes", "000000000000000", 1, "011111111111111"},
      {"used_ones_are_passed", "110100000000000", 2, "110101111111111"},
      {"all_used_oldest_goes_after_one_round", "111111111111111", 1, "011111111111111"},
      {"passed_ones_lose_their_mark", "100000000000000", 15, "000000000000000"},
  };
  const size_t slots = 20;
  for (const auto& c : cases) {
    Vali::RobotsDict dict;
    ASSERT_TRUE(dict.Init(slots));
    int seq = 0;
    std::vector<std::string> old;
    for (size_t s = 0; s < c.used.size(); ++s) {
      old.push_back(SiteInSlot(s, slots, seq));
      ASSERT_EQ(Vali::True, dict.Insert(old.back(), "/x")) << c.name;
    }
    for (size_t s = 0; s < old.size(); ++s) LookUp(dict, old[s], c.used[s] == '1' ? 1 : 0);
    for (int i = 0; i < c.added; ++i) {
      const std::string site = SiteInSlot(FirstEmpty(dict), slots, seq);
      ASSERT_EQ(Vali::True, dict.Insert(site, "/x")) << c.name;
      ASSERT_TRUE(Cached(dict, site)) << c.name << " " << i;
    }
    std::string kept;
    for (const std::string& site : old) kept += Cached(dict, site) ? '1' : '0';
    EXPECT_EQ(c.kept, kept) << c.name;
  }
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

// Halving reaches the other sites kept too, after sites were removed to make
// room: a site at 1000 look-ups is due again after 524 more once halved, 774
// more twice halved, not after 24.
TEST(RobotsDict, HalvingReachesEverySiteKept) {
  const struct {
    int halvings;
    int dueAfter;
  } cases[] = {{1, 524}, {2, 774}};
  for (const auto& c : cases) {
    Vali::RobotsDict dict;
    ASSERT_TRUE(dict.Init(5));
    std::vector<std::string> kept;
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(Vali::True, dict.Insert("http://h" + std::to_string(i) + ".test", "/private"));
    }
    for (int i = 0; i < 8; ++i) {
      const std::string site = "http://h" + std::to_string(i) + ".test";
      if (Cached(dict, site)) kept.push_back(site);
    }
    ASSERT_EQ(2u, kept.size());
    LookUp(dict, kept[1], 999);
    std::string rule;
    bool bfixed = false;
    for (int i = 2; i <= 1024; ++i) dict.Forbid((kept[0] + "/x").c_str(), rule, bfixed);
    ASSERT_TRUE(bfixed);
    for (int i = 0; i < c.halvings; ++i) dict.Fixed();
    bfixed = false;
    for (int i = 1; i < c.dueAfter; ++i) {
      dict.Forbid((kept[1] + "/x").c_str(), rule, bfixed);
      ASSERT_FALSE(bfixed) << c.halvings << " " << i;
    }
    dict.Forbid((kept[1] + "/x").c_str(), rule, bfixed);
    EXPECT_TRUE(bfixed) << c.halvings;
  }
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

// Entries of different sizes replaced and removed: the memory count is the
// count of a table holding only the survivors, as they are now. The keys the
// caller passes may have spare capacity; the table keeps copies without it.
TEST(RobotsDict, MemoryCountFollowsReplacementAndRemoval) {
  const struct {
    const char* name;
    const char* prefix;
    size_t capacity;
  } cases[] = {
      {"keys_inside_the_string", "http://m", 0},
      {"keys_on_the_heap_with_spare_room", "http://memory-count-site-", 200},
  };
  const size_t slots = 20;
  auto text = [](int i) { return LargestText(std::string(i + 1, 'a')).substr(0, 100 * i); };
  for (const auto& c : cases) {
    Vali::RobotsDict dict;
    ASSERT_TRUE(dict.Init(slots));
    std::vector<std::string> sites;
    for (int i = 0; i < 18; ++i) {
      std::string key = c.prefix + std::to_string(i) + ".test";
      key.reserve(c.capacity);
      sites.push_back(key);
      ASSERT_EQ(Vali::True, dict.Insert(key, LargestText("a").c_str())) << c.name;
      ASSERT_EQ(Vali::True, dict.Insert(key, text(i).c_str())) << c.name;
    }
    Vali::RobotsDict survivors;
    ASSERT_TRUE(survivors.Init(slots));
    int kept = 0;
    for (int i = 0; i < 18; ++i) {
      if (!Cached(dict, sites[i])) continue;
      ASSERT_EQ(Vali::True, survivors.Insert(sites[i].c_str(), text(i).c_str())) << c.name;
      ++kept;
    }
    EXPECT_GT(kept, 0) << c.name;
    EXPECT_LT(kept, 18) << c.name;  // the table was crowded: some were removed
    EXPECT_EQ(survivors.Bytes(), dict.Bytes()) << c.name;
  }
}

// Long runs of new sites into a full cache, each site looked up right after
// it is stored (and `uses` times more), so that the clock finds every entry
// in use: each insertion still keeps the site it stores, the table never
// refuses one, and neither the slot bound (80 %) nor the memory cap is
// passed.
TEST(RobotsDict, EveryNewSiteIsFoundRightAfterItsInsertion) {
  const std::string largest = LargestText("a");
  const struct {
    const char* name;
    size_t slots;
    const char* text;
    int uses;
    int sites;
  } cases[] = {
      {"two_slots", 2, "/x", 0, 200},
      {"crowded_nothing_used_again", 101, "/x|/y\t/x/z", 0, 2000},
      {"crowded_all_in_use", 101, "/x|/y\t/x/z", 3, 2000},
      {"memory_full_all_in_use", 100003, largest.c_str(), 3, 400},
  };
  for (const auto& c : cases) {
    Vali::RobotsDict dict;
    ASSERT_TRUE(dict.Init(c.slots));
    for (int i = 0; i < c.sites; ++i) {
      const std::string site = "http://n" + std::to_string(i) + ".test";
      ASSERT_EQ(Vali::True, dict.Insert(site, c.text)) << c.name << " " << i;
      ASSERT_TRUE(Cached(dict, site)) << c.name << " " << i;
      LookUp(dict, site, c.uses);
      ASSERT_LE(dict.Bytes(), Vali::kCacheBytes) << c.name << " " << i;
      ASSERT_LE(dict.Table().used * 10, c.slots * 8 + 10) << c.name << " " << i;
    }
  }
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
