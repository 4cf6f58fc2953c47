// The process's robots rules cache: per site (scheme, "://", host) the rules
// the validation service sent, with a use count and the time they arrived.
// Thread-safety: look-ups share the table's read lock, Insert and Fixed take
// its write lock; each entry's count and rules are guarded by its own mutex,
// m_bfixed by m_mutex. The rules text is untrusted service data.
#ifndef VALI_HIVALI_ROBOTSDICT_H_
#define VALI_HIVALI_ROBOTSDICT_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "RobotsNode.h"
#include "kpub/threadlock.h"
#include "vali/hivali/HashDict.h"

namespace Vali {

// Answers of the cache. For Forbid: True forbidden, False allowed, Nul the
// site is not cached.
enum DictResult { True = 0, False = 1, Nul = 2 };

// Slots of the process's cache, fixed for its life.
constexpr size_t kRobotsDictSlots = 1226959;
// Memory one site's rules may take (the rule objects and their patterns'
// heap text); the rules past it are dropped. Real sites need a few KiB; a
// 2 MiB reply of one-letter patterns would otherwise cost ~40 MB.
constexpr size_t kSiteRulesBytes = 64 * 1024;
// Memory all entries may take together (entry objects, keys and rules),
// beside the slot array itself (~39 MB); past it entries are removed.
constexpr size_t kCacheBytes = 8 * 1024 * 1024;

// Rules from the text the service sends for a site: Disallow patterns joined
// by "|", a TAB, Allow patterns joined by "|"; Disallow rules first. An Allow
// pattern that is exactly "/" or "*" is dropped. Parsing stops at the first
// rule that would take the rules past kSiteRulesBytes (RulesBytes).
std::vector<ROBOTS> ParseRobots(const char* text);
// Memory taken by a vector of rules and their patterns.
size_t RulesBytes(const std::vector<ROBOTS>& rules);

class RobotsCache {
 public:
  RobotsCache();
  // True when a Disallow rule matches the URL and no Allow rule does, with
  // the forbidding pattern in `robots`; False otherwise; Nul for no URL.
  DictResult Forbid(const char* purl, std::string& robots);
  // New rules from the service's text: count 0, time now.
  void InitRobots(const char* text);
  // Counts one look-up; the new count.
  uint32_t Touch();
  // Halves the use count.
  void Halve();
  // Memory the entry's rules take, as RulesBytes counts it.
  size_t Bytes();
  // Used at most once, or filled at least `maxAge` seconds before `now`.
  bool Idle(time_t now, time_t maxAge);
  // The value destructor of the table: no rules, count 0, time now.
  static void Clear(RobotsCache& cache);

 private:
  KPub::kMutex m_mutex;
  uint32_t m_cnt;
  time_t m_etime;
  std::vector<ROBOTS> m_robots;
  size_t m_bytes;  // RulesBytes(m_robots)
};

class RobotsDict : public HashDict<std::string, RobotsCache> {
 public:
  RobotsDict();
  // Sets the table up with `slots` slots; false when it was set up before or
  // cannot be.
  bool Init(size_t slots);
  // The verdict for a URL from its site's rules (a URL without "://" is
  // allowed); `bfixed` is set when this look-up found the use counts due for
  // halving, which the caller does with Fixed.
  DictResult Forbid(const char* purl, std::string& robots, bool& bfixed);
  // Stores a site's rules (replacing any), then makes room when the table is
  // at least 80 % taken, and removes other entries while the entries take
  // more than kCacheBytes. Nul for an empty key or no text, False when full.
  DictResult Insert(const std::string& key, const char* robots);
  // Halves every entry's use count.
  void Fixed();
  // Memory charged to the entries now (see kCacheBytes). Read or write lock.
  size_t Bytes() const { return m_bytes; }

 private:
  void Eliminate(time_t now);
  bool Crowded() const;
  bool ScanRemove(uint8_t stride, time_t now);
  // Removes entries other than `keep`, from the eviction hand on, until the
  // entries fit in kCacheBytes.
  void FitMemory(const RobotsCache* keep);
  // Takes the Filled entry at `slot` out of the table and the memory count.
  void RemoveEntry(size_t slot);

  uint8_t m_step;  // stride of the elimination scan
  bool m_bfixed;   // guarded by m_mutex
  size_t m_bytes;  // memory of the entries; write lock
  size_t m_evict;  // next slot FitMemory looks at; write lock
  KPub::kMutex m_mutex;
};

}  // namespace Vali

#endif  // VALI_HIVALI_ROBOTSDICT_H_
