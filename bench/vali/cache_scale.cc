#include "cache_scale.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "resident_memory.h"
#include "vali/hivali/RobotsDict.h"

namespace valibench {

namespace {

typedef std::chrono::steady_clock Clock;

// Replies as a crawl meets them: no robots.txt, a short one, a typical one,
// a long one.
const char* const kTexts[] = {
    "",
    "/private|/tmp\t",
    "/private|/tmp|/cgi-bin|*.pdf$|/search?q=\t/private/open",
    "/admin|/login|/cart|/checkout|/account|/api/|/search|/tag/|/print/|*?sort=|*?sessionid=|"
    "/wp-admin|/feed|/trackback|/comments|/xmlrpc.php\t/wp-admin/admin-ajax.php|/api/public",
};

std::string NewSite(int i) { return "http://w" + std::to_string(i) + ".scale.test"; }
std::string BusySite(int i) { return "http://busy" + std::to_string(i) + ".scale.test"; }

uint32_t NsSince(Clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// This thread's CPU time: unlike the elapsed time it leaves out the time the
// thread was not running, which on a shared machine can be milliseconds.
int64_t CpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Costs of one operation, elapsed and on the CPU.
struct Costs {
  std::vector<uint32_t> wall;
  std::vector<uint32_t> cpu;
};

void PrintCosts(const char* what, std::vector<uint32_t> ns) {
  if (ns.empty()) {
    printf("%s: none\n", what);
    return;
  }
  std::sort(ns.begin(), ns.end());
  double sum = 0;
  for (uint32_t v : ns) sum += v;
  const size_t over = ns.end() - std::upper_bound(ns.begin(), ns.end(), 50000u);
  printf("%s: %zu, mean %.2f us, p99 %.2f us, p99.99 %.1f us, max %.1f us, %zu over 50 us\n", what,
         ns.size(), sum / ns.size() / 1000, ns[ns.size() * 99 / 100] / 1000.0,
         ns[ns.size() * 9999 / 10000] / 1000.0, ns.back() / 1000.0, over);
}

void PrintCosts(const char* what, const Costs& costs) {
  PrintCosts((std::string(what) + ", elapsed").c_str(), costs.wall);
  PrintCosts((std::string(what) + ", on the CPU").c_str(), costs.cpu);
}

// Whether the site is cached; a halving found due is done, and timed.
bool Cached(Vali::RobotsDict& dict, const std::string& site, Costs& halvings) {
  std::string rule;
  bool bfixed = false;
  const Vali::DictResult r = dict.Forbid((site + "/private/x").c_str(), rule, bfixed);
  if (bfixed) {
    const Clock::time_point start = Clock::now();
    const int64_t cpu = CpuNs();
    dict.Fixed();
    halvings.cpu.push_back(static_cast<uint32_t>(CpuNs() - cpu));
    halvings.wall.push_back(NsSince(start));
  }
  return r != Vali::Nul;
}

// One insertion, timed when the cache is full: from the first one that took
// another entry out to make room (the table's entry count did not grow).
void TimedInsert(Vali::RobotsDict& dict, const std::string& site, const char* text, Costs& full) {
  const size_t before = dict.Table().used;
  const Clock::time_point start = Clock::now();
  const int64_t cpu = CpuNs();
  dict.Insert(site, text);
  const uint32_t cpuNs = static_cast<uint32_t>(CpuNs() - cpu);
  const uint32_t ns = NsSince(start);
  if (dict.Table().used > before && full.wall.empty()) return;
  full.wall.push_back(ns);
  full.cpu.push_back(cpuNs);
}

// The machine's own noise, measured as the insertions are: a loop of fixed
// work about as long as one insertion, timed as many times. On a shared or
// virtual machine its tail is not the code's.
void TimeFixedWork(size_t times) {
  Costs costs;
  volatile uint32_t sink = 0;
  for (size_t i = 0; i < times; ++i) {
    const Clock::time_point start = Clock::now();
    const int64_t cpu = CpuNs();
    for (uint32_t k = 0; k < 2000; ++k) sink = sink + k * k;
    costs.cpu.push_back(static_cast<uint32_t>(CpuNs() - cpu));
    costs.wall.push_back(NsSince(start));
  }
  PrintCosts("fixed work of about one insertion (the machine's noise)", costs);
}

// Look-ups of the busy sites and of the newest ones, each timed alone (the
// clock's own ~25 ns included).
void TimeLookUps(Vali::RobotsDict& dict, int sites, int busy) {
  const int kLookUps = 1000000;
  std::vector<uint32_t> ns;
  ns.reserve(kLookUps);
  std::vector<std::string> urls;
  for (int i = 0; i < 4096; ++i) {
    const std::string site = i % 2 == 0 ? BusySite(i % busy) : NewSite(sites - 1 - i);
    urls.push_back(site + "/news/2024/05/item");
  }
  std::string rule;
  bool bfixed = false;
  int hits = 0;
  for (int i = 0; i < kLookUps; ++i) {
    const Clock::time_point start = Clock::now();
    hits += dict.Forbid(urls[i & 4095].c_str(), rule, bfixed) != Vali::Nul;
    ns.push_back(NsSince(start));
    if (bfixed) dict.Fixed();
    bfixed = false;
  }
  PrintCosts("look-ups in the full cache (half busy sites, half the newest)", ns);
  printf("  of which found: %.1f %%\n", 100.0 * hits / kLookUps);
}

}  // namespace

bool CacheScale(int sites, int busy) {
  // Touched before the first memory figure, so that it counts the cache only.
  Costs full;
  for (std::vector<uint32_t>* v : {&full.wall, &full.cpu}) {
    v->resize(static_cast<size_t>(sites) * 2);
    v->clear();
  }
  Costs halvings;
  const long startKb = ResidentKb();
  Vali::RobotsDict dict;
  if (!dict.Init(Vali::kRobotsDictSlots)) return false;
  const long tableKb = ResidentKb();
  long busyAsked = 0;
  long busyMissed = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < sites; ++i) {
    TimedInsert(dict, NewSite(i), kTexts[i % 4], full);
    const std::string site = BusySite(i % busy);
    if (full.wall.empty() || Cached(dict, site, halvings)) {
      busyAsked += !full.wall.empty();
      continue;
    }
    ++busyAsked;
    ++busyMissed;
    TimedInsert(dict, site, kTexts[2], full);
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long filledKb = ResidentKb();
  printf("cache at scale: %d new sites and %d busy ones into %zu slots in %.1f s\n", sites, busy,
         Vali::kRobotsDictSlots, took);
  PrintCosts("insertions into the full cache", full);
  TimeFixedWork(full.wall.size());
  PrintCosts("halvings of the use counts (write lock)", halvings);
  printf("busy sites found when looked up in the full cache: %.2f %% (%ld of %ld asked again)\n",
         busyAsked == 0 ? 0.0 : 100.0 * (busyAsked - busyMissed) / busyAsked, busyMissed,
         busyAsked);
  printf("entries kept %zu, %zu bytes counted (cap %zu)\n", dict.Table().used, dict.Bytes(),
         Vali::kCacheBytes);
  printf("resident: table %ld kB, entries %ld kB more\n", tableKb - startKb, filledKb - tableKb);
  TimeLookUps(dict, sites, busy);
  return true;
}

}  // namespace valibench
