#include "vali/hivali/RobotsDict.h"

#include <utility>

#include "vali/hivali/FormatHost.h"
#include "vali/hivali/RobotsMatch.h"
#include "vali/hivali/murmur.h"

namespace Vali {

namespace {

constexpr uint64_t kHashSeed = 305419896;
constexpr uint32_t kHalveAbove = 1023;
// Rules stored longer ago than this are not passed again by the clock even
// when in use: forgetting them has the service asked anew for the site.
constexpr time_t kMaxAgeSec = 3600;
// Entries in use the clock's hand may pass in one insertion; past that it
// takes the entry it points at. Bounds the work done under the write lock
// when most entries are in use.
constexpr size_t kSecondChances = 64;
// Entries one insertion removes at most for a crowded table (rather than for
// memory): a removal on another entry's probe chain leaves an Occupied slot
// and frees no room, so the table is brought back below 80 % over several
// insertions rather than in one long one.
constexpr size_t kCrowdedRemovals = 4;

typedef DictGuard<RobotsDict> Guard;

// The allocator's header and rounding on each block it hands out.
constexpr size_t kChunkOverhead = 16;
// What one entry takes beside its rules: the entry object and its key string
// as blocks of their own, and its place in the clock.
constexpr size_t kEntryBytes =
    sizeof(RobotsCache) + sizeof(std::string) + 2 * kChunkOverhead + sizeof(size_t);

// What a string's text takes on the heap; short texts live in the string.
size_t HeapBytes(const std::string& s) {
  static const size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() + 1 + kChunkOverhead : 0;
}

size_t RuleBytes(const ROBOTS& rule) { return sizeof(ROBOTS) + HeapBytes(rule.robots); }

uint64_t SiteHash(const std::string& key) {
  return MurmurHash64A(key.data(), key.size(), kHashSeed);
}

}  // namespace

std::vector<ROBOTS> ParseRobots(const char* text) {
  std::vector<ROBOTS> rules;
  if (text == nullptr) return rules;
  while (*text == '*' || *text == ' ') ++text;
  bool allow = false;
  std::string token;
  size_t bytes = 0;
  for (const char* p = text;; ++p) {
    char c = *p;
    if (c != '|' && c != '\t' && c != '\0') {
      token += c;
      continue;
    }
    if (!token.empty() && !(allow && (token == "/" || token == "*"))) {
      ROBOTS rule;
      rule.robots = token;
      rule.permit = allow;
      bytes += RuleBytes(rule);
      if (bytes > kSiteRulesBytes) break;
      rules.push_back(rule);
    }
    token.clear();
    if (c == '\0' || (c == '\t' && allow)) break;
    if (c == '\t') allow = true;
  }
  // A copy of exact size: the spare room left by the vector's growth would be
  // memory the cache does not count.
  return std::vector<ROBOTS>(rules.begin(), rules.end());
}

size_t RulesBytes(const std::vector<ROBOTS>& rules) {
  size_t bytes = (rules.capacity() - rules.size()) * sizeof(ROBOTS);
  for (const ROBOTS& rule : rules) bytes += RuleBytes(rule);
  return bytes;
}

RobotsCache::RobotsCache()
    : m_cnt(0), m_halved(0), m_etime(time(nullptr)), m_bytes(0), m_used(false) {}

DictResult RobotsCache::Forbid(const char* purl, std::string& robots) {
  if (purl == nullptr) return Nul;
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  bool forbidden = false;
  for (const ROBOTS& rule : m_robots) {
    if (!rule.permit) {
      if (!forbidden && RobotsMatch(purl, rule.robots)) {
        forbidden = true;
        robots = rule.robots;
      }
      continue;
    }
    if (!forbidden) break;
    if (RobotsMatch(purl, rule.robots)) {
      forbidden = false;
      robots.clear();
      break;
    }
  }
  return forbidden ? True : False;
}

void RobotsCache::InitRobots(const char* text) { InitRobots(ParseRobots(text)); }

void RobotsCache::InitRobots(std::vector<ROBOTS>&& rules) {
  const size_t bytes = RulesBytes(rules);
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  m_robots.swap(rules);
  m_bytes = bytes;
  m_cnt = 0;
  m_used = false;
  m_etime = time(nullptr);
}

size_t RobotsCache::Bytes() {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  return m_bytes;
}

// Halvings missed while the count was 0 (a new or refilled entry) change
// nothing, so InitRobots need not know the cache's count of them.
uint32_t RobotsCache::Touch(uint32_t halvings) {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  const uint32_t owed = halvings - m_halved;
  m_cnt = owed >= 32 ? 0 : m_cnt >> owed;
  m_halved = halvings;
  m_used = true;
  return ++m_cnt;
}

bool RobotsCache::UsedLately(time_t now, time_t maxAge) {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  const bool used = m_used;
  m_used = false;
  return used && now - m_etime < maxAge;
}

void RobotsCache::Clear(RobotsCache& cache) { cache.InitRobots(""); }

RobotsDict::RobotsDict() : m_bfixed(false), m_halvings(0), m_bytes(0) {}

bool RobotsDict::Init(size_t slots) { return Create(slots, SiteHash, RobotsCache::Clear); }

DictResult RobotsDict::Forbid(const char* purl, std::string& robots, bool& bfixed) {
  std::string site;
  if (purl == nullptr || !SiteOf(purl, site)) return False;
  Guard guard(*this, Guard::kRead);
  RobotsCache* cache = Find(site);
  if (cache == nullptr) return Nul;
  if (cache->Touch(m_halvings) > kHalveAbove) {
    KPub::scopelock<KPub::kMutex> fixed(m_mutex);
    if (!m_bfixed) m_bfixed = bfixed = true;
  }
  return cache->Forbid(purl, robots);
}

DictResult RobotsDict::Insert(const std::string& key, const char* robots) {
  if (key.empty() || robots == nullptr) return Nul;
  // Parsed before the write lock: a long text would hold up every look-up.
  std::vector<ROBOTS> rules = ParseRobots(robots);
  Guard guard(*this, Guard::kWrite);
  bool filled = false;
  size_t slot = 0;
  RobotsCache* cache = Add(key, &filled, &slot);
  if (cache == nullptr) return False;
  if (filled) {
    m_clock.push_back(slot);
    // The table's own copy: its capacity, not the caller's, is what removal
    // takes off again.
    m_bytes += kEntryBytes + HeapBytes(*Table().table[slot].key);
  }
  m_bytes -= cache->Bytes();
  cache->InitRobots(std::move(rules));
  m_bytes += cache->Bytes();
  MakeRoom(cache, time(nullptr));
  return True;
}

void RobotsDict::Fixed() {
  Guard guard(*this, Guard::kWrite);
  ++m_halvings;
  KPub::scopelock<KPub::kMutex> fixed(m_mutex);
  m_bfixed = false;
}

bool RobotsDict::Crowded() const {
  const DictHt<std::string, RobotsCache>& ht = Table();
  return (ht.used + ht.occupied) * 10 >= ht.size * 8;
}

// Every step either removes an entry or passes one in use (at most
// kSecondChances) or passes `keep`, which is followed by another entry, so
// the loop ends; `keep` alone is far below the memory cap.
void RobotsDict::MakeRoom(const RobotsCache* keep, time_t now) {
  const DictHt<std::string, RobotsCache>& ht = Table();
  size_t chances = 0;
  size_t crowdedRemovals = 0;
  while (m_clock.size() > 1) {
    const bool overMemory = m_bytes > kCacheBytes;
    if (!overMemory && (crowdedRemovals == kCrowdedRemovals || !Crowded())) return;
    const size_t slot = m_clock.front();
    m_clock.pop_front();
    RobotsCache* value = ht.table[slot].value;
    if (value == keep || (chances < kSecondChances && value->UsedLately(now, kMaxAgeSec))) {
      chances += value != keep;
      m_clock.push_back(slot);
      continue;
    }
    crowdedRemovals += !overMemory;
    RemoveEntry(slot);
  }
}

void RobotsDict::RemoveEntry(size_t slot) {
  const DictItem<std::string, RobotsCache>& item = Table().table[slot];
  m_bytes -= kEntryBytes + HeapBytes(*item.key) + item.value->Bytes();
  Remove(slot);
}

}  // namespace Vali
