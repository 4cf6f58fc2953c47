#include "PullDataT.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "dispatcher2/DispatcherIni.h"
#include "dispatcher2/DispatcherProtocol.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "kpub/ktime.h"
#include "logger_names.h"
#include "required_key.h"

PullDataT* g_pPullDataT = nullptr;

namespace {

// Pool time-outs in milliseconds: connect, send, receive (the receive
// time-out is then set from [ServerList] dispatcher_timeout_ms).
constexpr int kConnectTimeoutMs = 1000;
constexpr int kSendTimeoutMs = 1000;

constexpr int kIdleSleepMs = 500;
// How long a call's quota stays reserved: a dispatcher that has not answered
// by then is taken to be slow, and the slots it was asked to fill may be
// asked from another. A late answer is still taken, so pending items may
// then exceed the quota's bound by one batch for a while.
constexpr unsigned long kReserveUs = 250000;
constexpr unsigned long kNoDataBackOffUs = 2000000;
constexpr unsigned long kOtherBackOffUs = 1000000;
constexpr double kQuotaFactor = 1.5;

// What a FetchUrls answer counts as, by its return code.
KPub::CallResult FetchResult(int rc) {
  switch (rc) {
    case spider::ProvideDataResponseReturnCode::RC_DATA_OK:
    case spider::ProvideDataResponseReturnCode::RC_DATA_PART_OK:
      return KPub::CallResult::kOk;
    case spider::ProvideDataResponseReturnCode::RC_NO_DATA:
      return KPub::CallResult::kNoData;
    default:
      return KPub::CallResult::kDeclined;
  }
}

// What a failed connect to a dispatcher was, from the transport's text:
// Thrift's socket names the resolver's failure and the connect error (its
// errno text) there.
KPub::CallResult ConnectFailure(const std::string& why) {
  if (why.find("resolve") != std::string::npos) return KPub::CallResult::kUnresolvable;
  if (why.find("refused") != std::string::npos) return KPub::CallResult::kRefused;
  if (why.find("timed out") != std::string::npos) return KPub::CallResult::kConnectTimeout;
  return KPub::CallResult::kUnreachable;
}

// The FetchUrls call a server could not be reached for: one line per skip,
// as for a call that failed.
void ReportUnreachable(const std::string& addr, const std::string& why, int backoff_ms) {
  KLOG(kDownloadLogger, KPub::WARN,
       "dispatcher unreachable. server=[%s] error=[%s], skipped for %d ms.", addr.c_str(),
       why.c_str(), backoff_ms);
  KPub::CountDispatcherCall(KPub::DispatcherMethod::kFetchUrls, ConnectFailure(why));
}

struct RequiredKey {
  const char* key;
  std::string PullDataT::*member;
};

}  // namespace

bool ReadDispatcherTimeout(const char* pszConfig, int& ms, std::string& error) {
  ms = kDefaultDispatcherTimeoutMs;
  spider::DispatcherIni ini;
  // An unreadable file is the pool's to report.
  if (pszConfig == nullptr || !ini.ini_init(pszConfig)) return true;
  try {
    ms = static_cast<int>(ConfigNumber(
        "ServerList", "dispatcher_timeout_ms", ini.ini_read("ServerList", "dispatcher_timeout_ms"),
        kMinDispatcherTimeoutMs, kMaxDispatcherTimeoutMs, kDefaultDispatcherTimeoutMs));
  } catch (const std::runtime_error& e) {
    error = e.what();
    return false;
  }
  return true;
}

int IntakeQuota(int iThreads, int iInFlight, unsigned long ulPending, unsigned long ulWaiting) {
  const double slots = static_cast<double>(iThreads) * kParallelPerThread * kQuotaFactor;
  if (static_cast<double>(ulWaiting) >= slots) return 0;
  return static_cast<int>(slots - iInFlight - static_cast<double>(ulPending));
}

PullDataT::PullDataT()
    : Thread("", 0),
      m_curr_id(0),
      // Constructed at start-up once the download thread count is known;
      // the largest quota is what the process asks for with nothing queued.
      m_clients_wrapper(kConnectTimeoutMs, kSendTimeoutMs, kDefaultDispatcherTimeoutMs,
                        IntakeQuota(g_iDownLoadThreadCount, 0, 0, 0)),
      m_timeout_ms(kDefaultDispatcherTimeoutMs),
      m_ulPasses(0) {
  memset(m_host_name, 0, sizeof(m_host_name));
}

bool PullDataT::Init(const char* pszConfig) {
  std::string error;
  if (pszConfig != nullptr && !ReadDispatcherTimeout(pszConfig, m_timeout_ms, error)) return false;
  m_clients_wrapper.SetRecvTimeout(m_timeout_ms);
  m_clients_wrapper.OnUnreachable(ReportUnreachable);
  m_clients_wrapper.ReportConfigTo(&m_configReport);
  int rc = pszConfig == nullptr ? spider::IRT_FAIL_FOR_OTHER : m_clients_wrapper.Init(pszConfig);
  if (rc != spider::IRT_OK && rc != spider::IRT_FAIL_FOR_DOMAIN_DICT) {
    KLOG(kDownloadLogger, KPub::ERROR, "Dispatcher2ClientsWrapper Init Faild.");
    return false;
  }
  INIFile ini;
  if (ini.init(pszConfig) != 0) {
    KLOG(kDownloadLogger, KPub::ERROR, "INIFile init fail. config-file is : %s", pszConfig);
    return false;
  }
  if (!GetParameter(ini)) {
    KLOG(kDownloadLogger, KPub::ERROR, "GetParameter fail.");
    return false;
  }
  if (gethostname(m_host_name, sizeof(m_host_name) - 1) != 0) {
    KLOG(kDownloadLogger, KPub::ERROR, "GetHostName fail.");
    return false;
  }
  return true;
}

// A missing dns_type is sent as an empty text: the dispatchers treat the
// resolver kind as informative, so it is not worth refusing to start.
bool PullDataT::GetParameter(INIFile& ini) {
  static const RequiredKey kRequired[] = {
      {"crawler_clus", &PullDataT::m_crawler_clus},
      {"crawler_name", &PullDataT::m_crawler_name},
  };
  try {
    for (const RequiredKey& r : kRequired) this->*r.member = ReadRequired(ini, "crawler", r.key);
  } catch (const std::exception&) {
    return false;
  }
  const char* dns_type = ini.read("crawler", "dns_type");
  m_dns_type = dns_type != nullptr ? dns_type : "";
  return true;
}

void PullDataT::run() {
  while (g_bLoadThreadRun) {
    FeedBack();
    PullOnce();
    m_ulPasses.fetch_add(1, std::memory_order_relaxed);
  }
  KLOG(kDownloadLogger, KPub::INFO, "crawler exit");
}

// One pass: take the replies that came, then, when the slots need URLs and
// the replies expected soon would not fill them, send FetchUrls to the next
// dispatcher in rotation that is neither answering a call nor backing off,
// and give it a moment to answer.
void PullDataT::PullOnce() {
  TakeReplies(KPub::MonotonicMicroseconds());
  int inflight = 0;
  DownLoadingCount(inflight);
  const unsigned long now = KPub::MonotonicMicroseconds();
  const int quota =
      IntakeQuota(g_iDownLoadThreadCount, inflight, g_PendingList.Size(), g_WaitingList.Size()) -
      Reserved(KPub::MonotonicMicroseconds());
  if (quota < 1 || !PendingRunsDry()) {
    SleepUntilSlotsFree();
    return;
  }
  std::string addr;
  int server_id = -1;
  ClientPtr client = m_clients_wrapper.SelectAliveClient(
      addr, server_id,
      [&](int sid, const std::string& a) { return m_calls.count(sid) != 0 || Skips(a, now); });
  if (!client) {
    // Every dispatcher is answering, backing off or unreachable: sleep
    // until the first no-data back-off ends, or a while.
    const unsigned long wake = EarliestWakeUp(now);
    Wait(wake > now ? static_cast<int>((wake - now + 999) / 1000) : kIdleSleepMs, false);
    return;
  }
  if (SendFetch(server_id, addr, client, quota)) Wait(static_cast<int>(kReserveUs / 1000), false);
}

// True for a server whose last answer had no data and whose back-off runs.
bool PullDataT::Skips(const std::string& addr, unsigned long now) const {
  auto server = m_servers.find(addr);
  if (server == m_servers.end()) return false;
  auto conn = m_clients.find(server->second);
  return conn != m_clients.end() && conn->second.second > now;
}

// The earliest no-data back-off still running, 0 when none is.
unsigned long PullDataT::EarliestWakeUp(unsigned long now) const {
  unsigned long earliest = 0;
  for (const auto& conn : m_clients) {
    const unsigned long wake = conn.second.second;
    if (wake > now && (earliest == 0 || wake < earliest)) earliest = wake;
  }
  return earliest;
}

// URLs asked for in calls sent so recently that their answers are due.
int PullDataT::Reserved(unsigned long now) const {
  int reserved = 0;
  for (const auto& call : m_calls) {
    if (now - call.second.sent_us < kReserveUs) reserved += call.second.quota;
  }
  return reserved;
}

// Registers the connection when it is new (the registration goes out just
// before the fetch on the same connection), and sends the fetch.
bool PullDataT::SendFetch(int server_id, const std::string& addr, const ClientPtr& client,
                          int quota) {
  Call call;
  call.addr = addr;
  call.client = client;
  call.quota = quota;
  try {
    call.id = ConnectionFor(addr, client, call.registering);
    if (call.registering) {
      client->send_RegisterCrawler(m_crawler_name, m_crawler_clus, m_host_name, m_dns_type);
    }
    client->send_FetchUrls(quota);
  } catch (const std::exception& e) {
    m_calls[server_id] = call;
    FailCall(server_id, e.what());
    return false;
  }
  call.fd = m_clients_wrapper.SocketFd(server_id);
  call.sent_us = KPub::MonotonicMicroseconds();
  call.deadline_us = call.sent_us + static_cast<unsigned long>(m_timeout_ms) * 1000;
  m_calls[server_id] = call;
  return true;
}

// Sleeps up to `timeout_ms` (cut short at the first due deadline) until a
// call ends or, when `wake` is set (armed by the caller), the download
// threads signal; takes whatever replies came meanwhile.
void PullDataT::Wait(int timeout_ms, bool wake) {
  const unsigned long end =
      KPub::MonotonicMicroseconds() + static_cast<unsigned long>(timeout_ms) * 1000;
  for (;;) {
    std::vector<pollfd> fds;
    if (wake && g_IntakeWake.Fd() >= 0) fds.push_back({g_IntakeWake.Fd(), POLLIN, 0});
    const unsigned long now = KPub::MonotonicMicroseconds();
    unsigned long until = end;
    for (const auto& call : m_calls) {
      if (call.second.fd >= 0) fds.push_back({call.second.fd, POLLIN, 0});
      until = std::min(until, call.second.deadline_us);
    }
    const int ms = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    bool woken = false;
    if (!fds.empty()) {
      woken = poll(fds.data(), fds.size(), ms) > 0 && wake && g_IntakeWake.Fd() >= 0 &&
              (fds[0].revents & POLLIN) != 0;
    } else if (ms > 0) {
      usleep(static_cast<useconds_t>(ms) * 1000);
    }
    const size_t ended = TakeReplies(KPub::MonotonicMicroseconds());
    if (woken || ended > 0 || KPub::MonotonicMicroseconds() >= end || !g_bLoadThreadRun) break;
  }
  if (wake) g_IntakeWake.Clear();
}

// Takes the replies that are readable and fails the calls past their
// deadline; the number of calls that ended.
size_t PullDataT::TakeReplies(unsigned long now) {
  std::vector<int> servers;
  for (const auto& call : m_calls) servers.push_back(call.first);
  size_t ended = 0;
  for (int server_id : servers) {
    auto it = m_calls.find(server_id);
    if (it == m_calls.end()) continue;
    Call& call = it->second;
    pollfd pfd = {call.fd, POLLIN, 0};
    if (call.fd >= 0 && poll(&pfd, 1, 0) == 1) {
      if (TakeReply(server_id, call)) {
        m_calls.erase(server_id);
        ++ended;
      } else if (m_calls.count(server_id) == 0) {
        ++ended;  // failed
      }
    } else if (now >= call.deadline_us) {
      FailCall(server_id, "no answer within " + std::to_string(m_timeout_ms) + " ms");
      ++ended;
    }
  }
  return ended;
}

// Reads the next reply of `call`; true when the call is over. A reply that
// has begun to arrive is read to its end under the connection's receive
// time-out.
bool PullDataT::TakeReply(int server_id, Call& call) {
  try {
    if (call.registering) {
      call.client->recv_RegisterCrawler();
      KPub::CountDispatcherCall(KPub::DispatcherMethod::kRegisterCrawler, KPub::CallResult::kOk);
      call.registering = false;
      pollfd pfd = {call.fd, POLLIN, 0};
      if (poll(&pfd, 1, 0) != 1) return false;
    }
    spider::ProvideDataResponse answer;
    call.client->recv_FetchUrls(answer);
    m_clients_wrapper.ReportSuccess(server_id);
    const int rc = answer.rc;
    KPub::CountDispatcherCall(KPub::DispatcherMethod::kFetchUrls, FetchResult(rc));
    if (rc == spider::ProvideDataResponseReturnCode::RC_DATA_OK ||
        rc == spider::ProvideDataResponseReturnCode::RC_DATA_PART_OK) {
      ProcessData(answer, call.id);
    } else if (m_clients.count(call.id) != 0) {
      m_clients[call.id].second =
          KPub::MonotonicMicroseconds() + (rc == spider::ProvideDataResponseReturnCode::RC_NO_DATA
                                               ? kNoDataBackOffUs
                                               : kOtherBackOffUs);
    }
    return true;
  } catch (const std::exception& e) {
    // Declared sizes beyond the limits would otherwise lose the batch
    // without a trace.
    if (spider::IsRefusedReply(e)) {
      KLOG(kDownloadLogger, KPub::ERROR, "dispatcher reply refused. server=[%s] error=[%s]",
           call.addr.c_str(), e.what());
    }
    FailCall(server_id, e.what());
  } catch (...) {
    FailCall(server_id, "unknown error");
  }
  return false;
}

// The call is abandoned: its connection is dropped (registered anew next
// time) and the dispatcher backs off. URLs it may have handed out in a late
// answer are the dispatcher's to hand out again.
void PullDataT::FailCall(int server_id, const std::string& why) {
  auto it = m_calls.find(server_id);
  if (it == m_calls.end()) return;
  const int id = it->second.id;
  const std::string addr = it->second.addr;
  // A call that failed while registering never got to its FetchUrls either.
  if (it->second.registering) {
    KPub::CountDispatcherCall(KPub::DispatcherMethod::kRegisterCrawler, KPub::CallResult::kFailed);
  }
  KPub::CountDispatcherCall(KPub::DispatcherMethod::kFetchUrls, KPub::CallResult::kFailed);
  m_calls.erase(it);
  ClearClient(id, addr);
  const int backoff = m_clients_wrapper.ReportFailure(server_id);
  KLOG(kDownloadLogger, KPub::WARN,
       "dispatcher call failed. server=[%s] error=[%s], skipped for %d ms.", addr.c_str(),
       why.c_str(), backoff);
}

// Sleeps the longest intake wait, cut short when the download threads find
// the pending queue running dry or a reply comes. Asking only then, and not
// for every slot freed, keeps the batches large. The condition is looked at
// again once the wake-up is armed, so a refill point passed in between is
// not slept through.
void PullDataT::SleepUntilSlotsFree() {
  g_IntakeWake.Arm();
  int inflight = 0;
  DownLoadingCount(inflight);
  if (IntakeQuota(g_iDownLoadThreadCount, inflight, g_PendingList.Size(), g_WaitingList.Size()) -
              Reserved(KPub::MonotonicMicroseconds()) >=
          1 &&
      PendingRunsDry()) {
    g_IntakeWake.Clear();
    return;
  }
  Wait(kIdleSleepMs, true);
}

// The connection id of a server address; a new one (or one dropped since)
// is recorded and must register first.
int PullDataT::ConnectionFor(const std::string& addr, const ClientPtr& offered, bool& registers) {
  registers = false;
  auto server = m_servers.find(addr);
  int id = 0;
  if (server == m_servers.end()) {
    id = ++m_curr_id;
    m_servers[addr] = id;
  } else {
    id = server->second;
  }
  if (m_clients.count(id) == 0) {
    m_clients[id] = std::make_pair(offered, 0UL);
    registers = true;
  }
  return id;
}

void PullDataT::ClearClient(int id, const std::string& server_addr) {
  auto conn = m_clients.find(id);
  if (conn == m_clients.end()) return;
  for (auto call = m_calls.begin(); call != m_calls.end(); ++call) {
    if (call->second.id == id) {
      m_calls.erase(call);
      break;
    }
  }
  if (!server_addr.empty()) {
    m_servers.erase(server_addr);
  } else {
    for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
      if (it->second == id) {
        m_servers.erase(it);
        break;
      }
    }
  }
  m_clients_wrapper.CloseServer(conn->second.first);
  m_clients.erase(conn);
}
