// One crawl as an operator runs it, for the end-to-end tests: dnsmasq and
// the DNS cache simulator for the test hosts, tools/http_sim serving scripted routes (and a
// recording HTTP proxy), dispatcher_sim handing out a URL file, and the crawler binary with a
// logging configuration that writes records, audit lines and messages to their own files. Owned by
// one test suite; not thread-safe.
#ifndef TESTS_E2E_CRAWL_RUN_H_
#define TESTS_E2E_CRAWL_RUN_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dns_fixtures.h"
#include "process.h"

namespace e2e {

// http_sim response parameters of one path (status, ctype, body, header, size).
typedef std::map<std::string, std::string> Response;
typedef std::vector<std::pair<std::string, Response>> Routes;

class CrawlRun {
 public:
  CrawlRun();
  // Serves the origin on this fixed port instead of a free one (0).
  explicit CrawlRun(int originPort);
  // Fails the running test for every line OwnOutputFaults names.
  ~CrawlRun();
  CrawlRun(const CrawlRun&) = delete;
  CrawlRun& operator=(const CrawlRun&) = delete;
  // `hosts` ("address name" lines) are served by dnsmasq, `cachedHosts`
  // ("name address" lines) by the DNS cache service, which is asked first. `urls` and the route
  // texts may use PORT for the origin's port and PROXY for the proxy's; `ini` lines come first and
  // win over the run's own settings and the sample configuration. False when a peer did not come
  // up.
  bool Start(const std::string& hosts, const std::string& cachedHosts, const Routes& routes,
             const std::string& urls, const std::string& ini);
  // Waits (bounded) until `items` items have their audit line and have been
  // reported back to the dispatcher. A crawler that ends first fails the
  // test at once with its exit status and standard error.
  bool WaitFinished(int items, int timeout_ms);
  // Logging configuration lines added after the run's own (a later key wins);
  // set before Start.
  void AddLogConfig(const std::string& lines) { m_logExtra += lines; }
  std::string File(const std::string& name) const { return m_dir.File(name); }

  // Before Start: the crawler's dispatcher is the server at this port
  // instead of a dispatcher_sim started by Start.
  void UseDispatcherAt(int port) { m_dispatcherPort = port; }
  // Before Start: "NAME=value" entries added to the crawler's environment.
  void CrawlerEnv(const std::vector<std::string>& env) { m_crawlerEnv = env; }
  // Extra dnscache_sim options for Start.
  void CacheOptions(const std::vector<std::string>& options) { m_cacheOptions = options; }
  // Look-ups of `host` the DNS cache service has received so far.
  int CacheAsked(const std::string& host) const { return m_cache.Asked(host); }
  // Extra dispatcher_sim options for Start and RestartDispatcher.
  void DispatcherOptions(const std::vector<std::string>& options) { m_dispatcherOptions = options; }
  // Before Start: dispatchers beside the first, each a dispatcher_sim with
  // its own URL list (PORT and PROXY filled in) and call log; the crawler's
  // server_addrs lists them after the first, in this order.
  void MoreDispatchers(const std::vector<std::string>& urls) { m_moreUrls = urls; }
  // Before Start: dispatcher `index` is stopped (SIGSTOP) once it listens,
  // before the crawler starts: the kernel takes connections, nobody answers.
  void HangDispatcherAtStart(int index) { m_hungAtStart.push_back(index); }
  // Sends `sig` to dispatcher `index` (0: the first), for instance SIGSTOP
  // and SIGCONT.
  void SignalDispatcher(int index, int sig);
  // Kills dispatcher_sim at once; RestartDispatcher starts it again on the
  // same port with a new URL list, its calls going to the same log.
  void KillDispatcher() { m_dispatcher.Stop(); }
  bool RestartDispatcher(const std::string& urls);
  // Peak resident memory of the running crawler in kB, -1 when unknown.
  long CrawlerPeakKb() const;

  // Sends `sig` to the crawler; Exit waits (bounded) for its status, -1 on
  // time-out.
  void Signal(int sig) { m_crawler.Signal(sig); }
  int Exit(int timeout_ms) { return m_crawler.Wait(timeout_ms); }
  // The operator's stop: SIGTERM, then once the `downloadThreads` download
  // threads have ended, a second SIGTERM to cut the grace period short.
  // The exit status, -1 when a step took longer than timeout_ms.
  int Terminate(int downloadThreads, int timeout_ms);

  int pid() const { return m_crawler.pid(); }
  int port() const { return m_port; }
  int proxyPort() const { return m_proxyPort; }
  // "http://<host>:<port><path>"
  std::string Url(const std::string& host, const std::string& path) const;
  std::string Records() const;
  std::string Audit() const;
  std::string Messages() const;
  std::string Requests() const;
  std::vector<std::string> DispatcherCalls(const std::string& method, int index = 0) const;
  // With metrics_listen set in the test's lines: the port the crawler's
  // "metrics page on" line names, 0 when none was logged within timeout_ms.
  int MetricsPort(int timeout_ms) const;
  // ERROR (or FATAL) messages whose "logger|text" matches `pattern` are part
  // of the scenario and not faults.
  void ExpectErrors(const std::string& pattern) { m_expectedErrors.push_back(pattern); }
  // Sanitizer report lines in the crawler's standard output and error, and
  // its ERROR and FATAL messages no ExpectErrors pattern matches.
  std::vector<std::string> OwnOutputFaults() const;

 private:
  std::string Fill(std::string text) const;
  bool StartHttp(const Routes& routes);
  bool StartHttpOnce(const Routes& routes);
  bool StartDispatcher(const std::string& urls, int port);
  bool StartDispatcherAt(size_t index, const std::string& urls, int& port);
  std::string DispatcherFile(size_t index, const std::string& name) const;
  bool StartCrawler(const std::string& ini);

  testsupport::TempDir m_dir;
  crawler_test::Dnsmasq m_dns;
  crawler_test::SinanSim m_cache;
  testsupport::Child m_http;
  testsupport::Child m_dispatcher;
  testsupport::Child m_crawler;
  int m_fixedPort = 0;
  int m_port = 0;
  int m_proxyPort = 0;
  int m_dispatcherPort = 0;
  std::string m_logExtra;
  std::vector<std::string> m_expectedErrors;
  std::vector<std::string> m_dispatcherOptions;
  std::vector<std::string> m_crawlerEnv;
  std::vector<std::string> m_moreUrls;
  std::vector<std::unique_ptr<testsupport::Child>> m_more;  // dispatchers 1..
  std::vector<int> m_morePorts;
  std::vector<int> m_hungAtStart;
  std::vector<std::string> m_cacheOptions;
};

// Three waves of answers, three seconds apart, on /w0, /w1 and /w2: for
// tests that change a peer between waves.
const Routes& WaveRoutes();
// `perWave` URLs of each of the first `waves` waves on `host`.
std::string WaveUrls(const std::string& host, int waves, int perWave);

// The samples of a metrics page by their series as written
// ("name{labels}").
std::map<std::string, double> MetricSamples(const std::string& page);

// Sum of the counts in one JSON object member ("hosts_count":{"a":2,...})
// of a dispatcher call line.
int SumOfCounts(const std::string& line, const std::string& member);

}  // namespace e2e

#endif  // TESTS_E2E_CRAWL_RUN_H_
