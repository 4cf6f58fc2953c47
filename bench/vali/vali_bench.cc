// Robots verdict costs: verdicts per second from the process's rules cache
// (the path a download thread takes for a site already known) with 1 and 4
// threads asking, and one Match of 1,000 sites the cache does not know,
// answered by tools/vali_sim on loopback. First, the memory a service
// flooding the cache for an hour costs: the largest replies (2 MiB of
// one-letter rules), each for a new site, the first ones through Match
// against `vali_sim --flood`, the rest of the hour straight into the cache;
// target: resident memory below 1.5x the empty table's. Last, the cache at
// crawl scale (cache_scale.h): insertion into the full cache, target at
// most 50 us each.
//
// Usage: vali_bench [--sites N] [--seconds S] [--flood-matches N] [--flood-replies N]
//                   [--scale-sites N] [--busy-sites N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cache_scale.h"
#include "resident_memory.h"
#include "vali/hivali/hivali.h"
#include "vali_sim_process.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Rules shaped like a real site's: a handful of Disallow patterns, one Allow.
const char kRulesText[] = "/private|/tmp|/cgi-bin|*.pdf$|/search?q=\t/private/open";

std::string Site(int i) { return "http://s" + std::to_string(i) + ".bench.test"; }

// A mix of allowed and forbidden paths.
std::string UrlOf(int site, int n) {
  static const char* const kPaths[] = {"/index.html", "/private/x",      "/a/b.pdf",
                                       "/search?q=1", "/private/open/y", "/news/2024/05/item"};
  return Site(site) + kPaths[n % 6];
}

double CacheVerdicts(int threads, int sites, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::string> urls;
      for (int i = 0; i < 4096; ++i) urls.push_back(UrlOf((i * 7919 + t) % sites, i));
      long n = 0;
      ROBOTS verdict;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 256; ++i) n += hivali::FromCache(urls[(n + i) & 4095], verdict);
      }
      total += n;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& th : pool) th.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(total.load()) / took;
}

bool UncachedMatch(int sites, double& ms) {
  testsupport::TempDir dir;
  testsupport::ValiSim sim;
  std::string rules;
  for (int i = 0; i < sites; ++i) {
    rules += "http://u" + std::to_string(i) + ".bench.test\t/private|/tmp|*.pdf$\t/private/open\n";
  }
  if (!sim.Start(dir, rules)) return false;
  hivali client(VALI::VALI_SID_R);
  if (client.Init("127.0.0.1", static_cast<unsigned>(sim.port())) != 0) return false;
  std::map<std::string, ROBOTS> batch;
  for (int i = 0; i < sites; ++i) batch["http://u" + std::to_string(i) + ".bench.test/private/x"];
  auto start = Clock::now();
  bool ok = client.Match(batch);
  ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (const auto& kv : batch) ok = ok && !kv.second.permit && !kv.second.cache;
  return ok;
}

// The largest rules one reply can carry for one site.
std::string FloodText() {
  std::string text;
  while (text.size() + 2 <= 2 * 1024 * 1024) text += text.empty() ? "a" : "|a";
  return text;
}

bool FloodMatches(int matches) {
  testsupport::TempDir dir;
  testsupport::ValiSim sim;
  if (!sim.Start(dir, "", {"--flood"})) return false;
  hivali client(VALI::VALI_SID_R);
  if (client.Init("127.0.0.1", static_cast<unsigned>(sim.port())) != 0) return false;
  for (int i = 0; i < matches; ++i) {
    std::map<std::string, ROBOTS> batch;
    batch["http://flood" + std::to_string(i) + ".bench.test/a"];
    if (!client.Match(batch) || batch.begin()->second.permit) return false;
  }
  return true;
}

// An hour of a service answering 50 questions a second, about what one
// robots thread manages with replies of 2 MiB on loopback.
bool FloodHour(int matches, int replies) {
  const long emptyKb = valibench::ResidentKb();
  auto start = Clock::now();
  if (!FloodMatches(matches)) return false;
  {
    // Freed before the measure: the bench's copy is no memory of the cache.
    const std::string text = FloodText();
    for (int i = matches; i < replies; ++i) {
      VALI::g_dict.Insert("http://flood" + std::to_string(i) + ".bench.test", text.c_str());
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long afterKb = valibench::ResidentKb();
  printf("flood: %d largest replies (%d through Match) in %.1f s; cache entries %zu, %zu bytes\n",
         replies, matches, took, VALI::g_dict.Table().used, VALI::g_dict.Bytes());
  printf("flood: resident %ld kB empty table, %ld kB after: %.2fx (target below 1.5x)\n", emptyKb,
         afterKb, static_cast<double>(afterKb) / emptyKb);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int sites = 10000;
  double seconds = 2.0;
  int floodMatches = 200;
  int floodReplies = 180000;
  int scaleSites = 1500000;
  int busySites = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--sites") == 0) sites = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--seconds") == 0) seconds = atof(argv[i + 1]);
    if (strcmp(argv[i], "--flood-matches") == 0) floodMatches = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--flood-replies") == 0) floodReplies = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--scale-sites") == 0) scaleSites = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--busy-sites") == 0) busySites = atoi(argv[i + 1]);
  }
  if (!VALI::g_dict.Init(Vali::kRobotsDictSlots)) {
    fprintf(stderr, "rules cache set-up failed\n");
    return 1;
  }
  if (!FloodHour(floodMatches, floodReplies)) {
    fprintf(stderr, "flood against vali_sim --flood failed\n");
    return 1;
  }
  for (int i = 0; i < sites; ++i) VALI::g_dict.Insert(Site(i), kRulesText);
  printf("rules cache: %d sites, %zu slots\n", sites, Vali::kRobotsDictSlots);
  double one = CacheVerdicts(1, sites, seconds);
  double four = CacheVerdicts(4, sites, seconds);
  printf("verdicts/s from the cache, 1 thread:  %.0f\n", one);
  printf("verdicts/s from the cache, 4 threads: %.0f (%.2fx of 1 thread, %u cores)\n", four,
         four / one, std::thread::hardware_concurrency());
  double ms = 0;
  if (!UncachedMatch(1000, ms)) {
    fprintf(stderr, "Match of 1,000 uncached sites failed\n");
    return 1;
  }
  printf("one Match of 1,000 uncached sites against vali_sim: %.1f ms\n", ms);
  if (scaleSites > 0 && busySites > 0 && !valibench::CacheScale(scaleSites, busySites)) {
    fprintf(stderr, "rules cache at scale: set-up failed\n");
    return 1;
  }
  return 0;
}
