// The process's robots rules cache: per site (scheme, "://", host) the rules
// the validation service sent, with a use count and the time they arrived.
// A full cache makes room with a clock over its entries in the order they
// were stored: an entry looked up since the hand last passed it is passed
// again (a bounded number of times per insertion), any other is forgotten;
// so one insertion does a bounded amount of work and never forgets the site
// it stores.
// Thread-safety: look-ups share the table's read lock, Insert and Fixed take
// its write lock; each entry's count, mark and rules are guarded by its own
// mutex, m_bfixed by m_mutex. The rules text is untrusted service data.
#ifndef VALI_HIVALI_ROBOTSDICT_H_
#define VALI_HIVALI_ROBOTSDICT_H_

#include <stdint.h>
#include <time.h>

#include <deque>
#include <string>
#include <vector>

#include "kpub/threadlock.h"
#include "vali/hivali/HashDict.h"
#include "vali/hivali/Robots.h"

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
// Memory all entries may take together (entry objects, keys, rules and their
// place in the clock), beside the slot array itself (~39 MB); past it
// entries are removed.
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
  // New rules from the service's text: count 0, no mark, time now.
  void InitRobots(const char* text);
  // The same with rules already parsed (ParseRobots).
  void InitRobots(std::vector<ROBOTS>&& rules);
  // Counts one look-up and marks the entry used; the new count. `halvings`
  // is the cache's count of halvings so far: those not yet applied to this
  // entry's count are applied first.
  uint32_t Touch(uint32_t halvings);
  // Memory the entry's rules take, as RulesBytes counts it.
  size_t Bytes();
  // Whether the entry was used since the last call (the mark is cleared)
  // and was filled less than `maxAge` seconds before `now`.
  bool UsedLately(time_t now, time_t maxAge);
  // The value destructor of the table: no rules, count 0, no mark, time now.
  static void Clear(RobotsCache& cache);

 private:
  KPub::kMutex m_mutex;
  uint32_t m_cnt GUARDED_BY(m_mutex);
  uint32_t m_halved GUARDED_BY(m_mutex);  // the cache's halvings already applied to m_cnt
  time_t m_etime GUARDED_BY(m_mutex);
  std::vector<ROBOTS> m_robots GUARDED_BY(m_mutex);
  size_t m_bytes GUARDED_BY(m_mutex);  // RulesBytes(m_robots)
  bool m_used GUARDED_BY(m_mutex);     // looked up since the clock's hand last passed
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
  // Stores a site's rules (replacing any; parsed before the lock is taken),
  // then makes room with the clock: other entries are removed while the
  // entries take more than kCacheBytes, and a few while the table is at
  // least 80 % taken. The site stored stays. Nul for an empty key or no
  // text, False when the table has no room.
  DictResult Insert(const std::string& key, const char* robots);
  // Halves every entry's use count: at once for what can be seen of them,
  // each entry's own count being brought up to date at its next look-up, so
  // that this does not walk the cache under the write lock.
  void Fixed();
  // Memory charged to the entries now (see kCacheBytes). Read or write lock.
  size_t Bytes() const { return m_bytes; }

 private:
  bool Crowded() const;
  // The clock: removes entries other than `keep` while the cache is over
  // its bounds (MakeRoom's own limits on work included).
  void MakeRoom(const RobotsCache* keep, time_t now);
  // Takes the Filled entry at `slot` out of the table and the memory count.
  void RemoveEntry(size_t slot);

  bool m_bfixed GUARDED_BY(m_mutex);
  uint32_t m_halvings;         // Fixed calls so far; write lock
  size_t m_bytes;              // memory of the entries; write lock
  std::deque<size_t> m_clock;  // slots of the entries, the hand at the front; write lock
  KPub::kMutex m_mutex;
};

}  // namespace Vali

#endif  // VALI_HIVALI_ROBOTSDICT_H_
