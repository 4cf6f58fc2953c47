// Intake thread: reports finished items to the dispatchers, works out how
// many URLs the process can take, and pulls that many from one dispatcher in
// rotation onto g_PendingList. A FetchUrls call is sent and its reply taken
// when it arrives, so a dispatcher slow to answer holds up neither the
// feedback nor the calls to the others: at most one call per dispatcher is
// on its way, bounded by [ServerList] dispatcher_timeout_ms. All members
// belong to the intake thread; Init runs on the main thread before start().
#ifndef CRAWLER_PULLDATAT_H_
#define CRAWLER_PULLDATAT_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "INIFile.h"
#include "List.h"
#include "Thread.h"
#include "dispatcher2/Dispatcher2ClientsWrapper.h"
#include "required_key.h"
#include "url_item.h"

// Longest URL the download engine takes; longer ones get a -6 record.
constexpr size_t kMaxIntakeUrlLength = 1024;

// URLs to ask for: 1.5 x slots minus in flight minus pending, 0 while the
// waiting queue holds that many.
int IntakeQuota(int iThreads, int iInFlight, unsigned long ulPending, unsigned long ulWaiting);
// Receive time-out of a dispatcher call: the default of [ServerList]
// dispatcher_timeout_ms and the largest value it may take.
constexpr int kDefaultDispatcherTimeoutMs = 10000;
constexpr int kMaxDispatcherTimeoutMs = 50000;
constexpr int kMinDispatcherTimeoutMs = 100;
// Reads [ServerList] dispatcher_timeout_ms with the dispatcher pool's reader
// into `ms`: the default when the key is absent or the file unreadable (the
// pool reports that). False when the value is not a whole number from
// kMinDispatcherTimeoutMs to kMaxDispatcherTimeoutMs; the line naming
// section, key and value is then logged (as for every numeric key) and also
// left in `error`.
bool ReadDispatcherTimeout(const char* pszConfig, int& ms, std::string& error);

// True for URLs carrying "&password=" or "?password=" in any letter case.
bool Match(const char* purl);

class PullDataT : public Thread {
 public:
  struct FeedBackRes {
    std::map<std::string, int32_t> hosts;
    std::map<int32_t, int32_t> ips;
  };
  typedef spider::Dispatcher2ClientsWrapper::ClientPtr ClientPtr;

  PullDataT();
  bool Init(const char* pszConfig);
  void run() override;

  // The steps of one loop turn, called by run(); public so tests can drive
  // a single step against a real dispatcher.
  bool GetParameter(INIFile& ini);
  void PullOnce();
  tagURL_ITEM* Format(const spider::UrlInfoItem& item, int id);
  void ProcessData(const spider::ProvideDataResponse& result, int id);
  void FeedBack();
  void ClearClient(int id, const std::string& server_addr);

  int CurrentId() const { return m_curr_id; }
  bool HasClient(int id) const { return m_clients.count(id) != 0; }
  // FetchUrls calls sent and not yet answered.
  size_t CallsOnTheirWay() const { return m_calls.size(); }
  int DispatcherTimeoutMs() const { return m_timeout_ms; }
  // Loop turns ended so far; any thread may read it.
  unsigned long Passes() const { return m_ulPasses.load(std::memory_order_relaxed); }

 private:
  typedef std::map<std::pair<std::string, std::string>, int32_t> ProxyCounts;
  typedef std::map<std::string, std::vector<int32_t>> HostIps;
  struct FeedBackPass {
    std::map<int, FeedBackRes> downloads;
    std::map<int, ProxyCounts> proxies;
    std::map<int, HostIps> resolved;
  };

  // A FetchUrls on its way to one dispatcher (by pool server id).
  struct Call {
    int id = 0;  // connection id
    std::string addr;
    ClientPtr client;
    int fd = -1;
    bool registering = false;  // RegisterCrawler's reply comes first
    int quota = 0;
    unsigned long sent_us = 0;      // monotonic clock
    unsigned long deadline_us = 0;  // monotonic clock
  };

  int ConnectionFor(const std::string& addr, const ClientPtr& offered, bool& registers);
  bool Skips(const std::string& addr, unsigned long now) const;
  int Reserved(unsigned long now) const;
  unsigned long EarliestWakeUp(unsigned long now) const;
  bool SendFetch(int server_id, const std::string& addr, const ClientPtr& client, int quota);
  void Wait(int timeout_ms, bool wake);
  size_t TakeReplies(unsigned long now);
  bool TakeReply(int server_id, Call& call);
  void FailCall(int server_id, const std::string& why);
  void SleepUntilSlotsFree();
  void QueueOrReject(tagURL_ITEM* item, List<int>& batch);
  void Count(tagURL_ITEM& item, FeedBackPass& pass);
  void SendFeedBack(FeedBackPass& pass);

  char m_host_name[256];
  std::string m_crawler_clus;
  std::string m_crawler_name;
  std::string m_dns_type;
  std::map<std::string, int> m_servers;
  // id -> (client, wake-up time in MonotonicMicroseconds; 0 = none)
  std::map<int, std::pair<ClientPtr, uint64_t>> m_clients;
  int m_curr_id;
  // Declared before the pool, which may tell it of its configuration.
  StartupConfigReport m_configReport;
  spider::Dispatcher2ClientsWrapper m_clients_wrapper;
  std::map<int, Call> m_calls;  // by pool server id
  int m_timeout_ms;
  // Written by the intake thread only; read by the service watchdog.
  std::atomic<unsigned long> m_ulPasses;
};

extern PullDataT* g_pPullDataT;

#endif  // CRAWLER_PULLDATAT_H_
