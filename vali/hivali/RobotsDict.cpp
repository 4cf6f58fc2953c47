#include "vali/hivali/RobotsDict.h"

#include "vali/hivali/FormatHost.h"
#include "vali/hivali/RobotsMatch.h"
#include "vali/hivali/murmur.h"

namespace Vali {

namespace {

constexpr uint64_t kHashSeed = 305419896;
constexpr uint32_t kHalveAbove = 1023;
constexpr time_t kMaxAgeSec = 3600;
constexpr uint8_t kFirstStride = 11;
constexpr int kStrideCount = 5;

typedef DictGuard<RobotsDict> Guard;

// The allocator's header and rounding on each block it hands out.
constexpr size_t kChunkOverhead = 16;
// What one entry takes beside its rules: the entry object and its key string
// as blocks of their own.
constexpr size_t kEntryBytes = sizeof(RobotsCache) + sizeof(std::string) + 2 * kChunkOverhead;

// What a string's text takes on the heap; short texts live in the string.
size_t HeapBytes(const std::string& s) {
  static const size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() + 1 + kChunkOverhead : 0;
}

size_t RuleBytes(const ROBOTS& rule) { return sizeof(ROBOTS) + HeapBytes(rule.robots); }

uint64_t SiteHash(const std::string& key) {
  return MurmurHash64A(key.data(), key.size(), kHashSeed);
}

uint8_t NextStride(uint8_t step) {
  switch (step) {
    case 11:
      return 7;
    case 7:
      return 5;
    case 5:
      return 3;
    case 3:
      return 1;
    default:
      return kFirstStride;
  }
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

RobotsCache::RobotsCache() : m_cnt(0), m_etime(time(nullptr)), m_bytes(0) {}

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

void RobotsCache::InitRobots(const char* text) {
  std::vector<ROBOTS> rules = ParseRobots(text);
  const size_t bytes = RulesBytes(rules);
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  m_robots.swap(rules);
  m_bytes = bytes;
  m_cnt = 0;
  m_etime = time(nullptr);
}

size_t RobotsCache::Bytes() {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  return m_bytes;
}

uint32_t RobotsCache::Touch() {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  return ++m_cnt;
}

void RobotsCache::Halve() {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  m_cnt >>= 1;
}

bool RobotsCache::Idle(time_t now, time_t maxAge) {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  return m_cnt <= 1 || now - m_etime >= maxAge;
}

void RobotsCache::Clear(RobotsCache& cache) { cache.InitRobots(""); }

RobotsDict::RobotsDict() : m_step(0), m_bfixed(false), m_bytes(0), m_evict(0) {}

bool RobotsDict::Init(size_t slots) { return Create(slots, SiteHash, RobotsCache::Clear); }

DictResult RobotsDict::Forbid(const char* purl, std::string& robots, bool& bfixed) {
  std::string site;
  if (purl == nullptr || !SiteOf(purl, site)) return False;
  Guard guard(*this, Guard::kRead);
  RobotsCache* cache = Find(site);
  if (cache == nullptr) return Nul;
  if (cache->Touch() > kHalveAbove) {
    KPub::scopelock<KPub::kMutex> fixed(m_mutex);
    if (!m_bfixed) m_bfixed = bfixed = true;
  }
  return cache->Forbid(purl, robots);
}

DictResult RobotsDict::Insert(const std::string& key, const char* robots) {
  if (key.empty() || robots == nullptr) return Nul;
  Guard guard(*this, Guard::kWrite);
  bool filled = false;
  RobotsCache* cache = Add(key, &filled);
  if (cache == nullptr) return False;
  m_bytes += filled ? kEntryBytes + HeapBytes(key) : 0;
  m_bytes -= cache->Bytes();
  cache->InitRobots(robots);
  m_bytes += cache->Bytes();
  Eliminate(time(nullptr));
  FitMemory(cache);
  return True;
}

void RobotsDict::Fixed() {
  Guard guard(*this, Guard::kWrite);
  const DictHt<std::string, RobotsCache>& ht = Table();
  for (size_t i = 0; i < ht.size; ++i) {
    if (ht.table[i].status == Filled) ht.table[i].value->Halve();
  }
  KPub::scopelock<KPub::kMutex> fixed(m_mutex);
  m_bfixed = false;
}

bool RobotsDict::Crowded() const {
  const DictHt<std::string, RobotsCache>& ht = Table();
  return (ht.used + ht.occupied) * 10 >= ht.size * 8;
}

// Bounded to one pass over the five strides per insertion: when every entry
// is busy and fresh, the table stays crowded rather than looping for ever.
void RobotsDict::Eliminate(time_t now) {
  for (int pass = 0; pass < kStrideCount && Crowded(); ++pass) {
    m_step = NextStride(m_step);
    if (ScanRemove(m_step, now) || Table().used == 0) {
      m_step = kFirstStride;
      return;
    }
  }
}

bool RobotsDict::ScanRemove(uint8_t stride, time_t now) {
  const DictHt<std::string, RobotsCache>& ht = Table();
  bool removed = false;
  for (size_t i = 0; i < ht.size; i += stride) {
    if (ht.table[i].status == Filled && ht.table[i].value->Idle(now, kMaxAgeSec)) {
      RemoveEntry(i);
      removed = true;
    }
  }
  return removed;
}

// One round of the table at most: `keep` alone is far below the cap.
void RobotsDict::FitMemory(const RobotsCache* keep) {
  const DictHt<std::string, RobotsCache>& ht = Table();
  for (size_t seen = 0; m_bytes > kCacheBytes && seen < ht.size; ++seen) {
    const size_t slot = m_evict;
    m_evict = m_evict + 1 == ht.size ? 0 : m_evict + 1;
    if (ht.table[slot].status == Filled && ht.table[slot].value != keep) RemoveEntry(slot);
  }
}

void RobotsDict::RemoveEntry(size_t slot) {
  const DictItem<std::string, RobotsCache>& item = Table().table[slot];
  m_bytes -= kEntryBytes + HeapBytes(*item.key) + item.value->Bytes();
  Remove(slot);
}

}  // namespace Vali
