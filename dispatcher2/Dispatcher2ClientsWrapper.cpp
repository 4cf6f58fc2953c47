#include "dispatcher2/Dispatcher2ClientsWrapper.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "dispatcher2/DispatcherIni.h"
#include "dispatcher2/DispatcherProtocol.h"
#include "dispatcher2/DomainDict.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "kpub/threadlock.h"

using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;

namespace spider {

namespace {

// Receive retries after an interrupted read: recv_timeout / divisor.
constexpr int kInitRetryDivisor = 2000;
constexpr int kReconnectRetryDivisor = 5000;
const char kConfigParentDir[] = "${config_parent_dir}";
const char kServerEntryForm[] = "host:port with a port from 1 to 65535, entries separated by \",\"";
constexpr long kMaxPort = 65535;

int Now() { return static_cast<int>(time(nullptr)); }

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) == nullptr ? path : std::string(buf);
}

// The directory above the configuration file's directory, as a real path.
std::string ConfigParentDir(const std::string& config_file) {
  size_t slash = config_file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : config_file.substr(0, slash + 1);
  return RealPath(RealPath(dir) + "/../");
}

std::string ExpandConfigParentDir(std::string path, const std::string& config_file) {
  const std::string parent = ConfigParentDir(config_file);
  for (size_t pos = path.find(kConfigParentDir); pos != std::string::npos;
       pos = path.find(kConfigParentDir, pos + parent.size())) {
    path.replace(pos, sizeof(kConfigParentDir) - 1, parent);
  }
  return path;
}

// The report of a pool nobody gave one: a complaint only fails Init.
class SilentReport : public ConfigReport {
 public:
  [[noreturn]] void Missing(const char* sect, const char* key, KPub::Caller) override {
    throw std::runtime_error(std::string("missing [") + sect + "] " + key);
  }
  [[noreturn]] void BadValue(const char* sect, const char* key, const char*, const char*,
                             KPub::Caller) override {
    throw std::runtime_error(std::string("bad [") + sect + "] " + key);
  }
  void Unusable(const std::string&, KPub::Caller) override {}
  bool CheckOnly() const override { return false; }
};

ConfigReport& Silent() {
  static SilentReport report;
  return report;
}

// Loads the dictionary once per process. A failed load is retried by the
// next Init, so a later pool with a repaired configuration still gets it.
int LoadDomainDictOnce(const DispatcherIni& ini, const std::string& config_file,
                       ConfigReport& report) {
  static KPub::kMutex s_mutex;
  static bool s_loaded = false;
  KPub::scopelock<KPub::kMutex> guard(s_mutex);
  if (s_loaded) return IRT_OK;
  const char* dict = ini.ini_read("TldsDict", "dict");
  if (dict == nullptr) report.Missing("TldsDict", "dict");
  const std::string path = ExpandConfigParentDir(dict, config_file);
  s_loaded = DomainDict::Instance().Load(path);
  if (!s_loaded) report.Unusable("cannot load [TldsDict] dict file: " + path);
  return s_loaded ? IRT_OK : IRT_FAIL_FOR_DOMAIN_DICT;
}

// A host name or IPv4 address, nothing that needs quoting or trimming.
bool IsHostName(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// The "host:port" entries of server_addrs in order. Empty entries (",,", a
// trailing ",") name no server and are passed over; any other entry that is
// not a host name, a colon and a port from 1 to 65535 is rejected (logged,
// thrown), and so is a list without any entry.
std::vector<std::string> ServerEntries(const char* addrs, ConfigReport& report) {
  std::vector<std::string> pieces;
  if (KPub::split(addrs, ",", pieces) == 0) pieces.push_back(addrs);
  std::vector<std::string> entries;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const size_t colon = piece.find(':');
    long port = 0;
    if (colon == std::string::npos || !IsHostName(piece.substr(0, colon)) ||
        !KPub::ParseWholeNumber(piece.c_str() + colon + 1, 1, kMaxPort, port)) {
      report.BadValue("ServerList", "server_addrs", piece.c_str(), kServerEntryForm);
    }
    entries.push_back(piece);
  }
  if (entries.empty()) report.BadValue("ServerList", "server_addrs", addrs, kServerEntryForm);
  return entries;
}

// Bytes of a reply the protocol gave up on would be read as the start of the
// next reply once the connection is reopened.
void DropBufferedReply(TTransport& t) {
  uint32_t len = 1;
  if (t.borrow(nullptr, &len) != nullptr) t.consume(len);
}

// close() flushes first; on a broken peer that throws before the socket is
// closed, so the socket is closed underneath as well.
void CloseTransport(const std::shared_ptr<TTransport>& t) {
  if (!t) return;
  try {
    DropBufferedReply(*t);
    t->close();
  } catch (...) {
  }
  auto framed = std::dynamic_pointer_cast<TFramedTransport>(t);
  if (!framed) return;
  try {
    framed->getUnderlyingTransport()->close();
  } catch (...) {
  }
}

}  // namespace

class Dispatcher2ClientsWrapper::Impl {
 public:
  struct ClientStub {
    std::string server_addr;
    bool is_alive = false;
    int dead_time = 0;
    ClientPtr client;
    int failures = 0;      // failures since the last success
    std::string why;       // the last failure to connect, as the transport told it
    int64_t retry_at = 0;  // monotonic ms before which the server is skipped
  };

  Impl(int connect_timeout, int send_timeout, int recv_timeout, int max_urls)
      : m_current_crawler_client_index(0),
        m_connect_timeout(connect_timeout),
        m_send_timeout(send_timeout),
        m_recv_timeout(recv_timeout),
        m_max_urls(max_urls) {}
  ~Impl() {
    for (auto& stub : m_clients) CloseClient(stub.client);
  }

  int Init(const std::string& config_file);
  ClientPtr SelectAliveClient(std::string& server_addr, int& server_id, const SkipFn& skip);
  int ReportFailure(int server_id);
  void ReportSuccess(int server_id);
  int SocketFd(int server_id) const;
  void SetRecvTimeout(int recv_timeout) { m_recv_timeout = recv_timeout; }
  void OnUnreachable(UnreachableFn report) { m_on_unreachable = std::move(report); }
  void ReportConfigTo(ConfigReport* report) { m_report = report != nullptr ? report : &Silent(); }
  int RecvTimeout() const { return m_recv_timeout; }
  void CloseServer(int server_id) {
    if (server_id >= 0 && server_id < static_cast<int>(m_clients.size())) {
      CloseClient(m_clients[server_id].client);
    }
  }
  static void CloseClient(const ClientPtr& client);

 private:
  int AddServers(const DispatcherIni& ini);
  bool Connect(ClientStub& stub, int retry_divisor);
  bool Valid(int server_id) const {
    return server_id >= 0 && server_id < static_cast<int>(m_clients.size());
  }
  int SelectAliveServerId(const SkipFn& skip);
  bool KeepServerAlive(ClientStub& stub);
  static int BackOff(ClientStub& stub);

  std::vector<ClientStub> m_clients;
  int m_current_crawler_client_index;
  int m_connect_timeout;
  int m_send_timeout;
  int m_recv_timeout;
  int m_max_urls;  // most URLs one reply may carry
  UnreachableFn m_on_unreachable;
  ConfigReport* m_report = &Silent();
};

int Dispatcher2ClientsWrapper::Impl::Init(const std::string& config_file) {
  spider::SilenceThriftOutput();
  DispatcherIni ini;
  if (!ini.ini_init(config_file.c_str())) return IRT_FAIL_FOR_OTHER;
  try {
    int result = LoadDomainDictOnce(ini, config_file, *m_report);
    return result | AddServers(ini);
  } catch (...) {
    return IRT_FAIL_FOR_OTHER;
  }
}

// Every entry is checked before any is connected, so a bad one (logged)
// leaves the pool empty rather than short of a server. A configuration
// check connects to none.
int Dispatcher2ClientsWrapper::Impl::AddServers(const DispatcherIni& ini) {
  const char* addrs = ini.ini_read("ServerList", "server_addrs");
  std::vector<std::string> entries;
  try {
    if (addrs == nullptr) m_report->Missing("ServerList", "server_addrs");
    entries = ServerEntries(addrs, *m_report);
  } catch (const std::exception&) {
    return IRT_FAIL_FOR_SERVER;
  }
  for (const std::string& entry : entries) {
    ClientStub stub;
    stub.server_addr = entry;
    if (!m_report->CheckOnly()) Connect(stub, kInitRetryDivisor);
    m_clients.push_back(stub);
  }
  return IRT_OK;
}

// Opens a new socket for a stub without client; builds and keeps the client.
bool Dispatcher2ClientsWrapper::Impl::Connect(ClientStub& stub, int retry_divisor) {
  size_t colon = stub.server_addr.find(':');
  try {
    auto socket = std::make_shared<TSocket>(stub.server_addr.substr(0, colon),
                                            atoi(stub.server_addr.c_str() + colon + 1));
    socket->setConnTimeout(m_connect_timeout);
    socket->setSendTimeout(m_send_timeout);
    socket->setRecvTimeout(m_recv_timeout);
    socket->setMaxRecvRetries(m_recv_timeout / retry_divisor);
    socket->open();
    stub.client = std::make_shared<SpiderDispatcher2Client>(
        MakeDispatcherProtocol(MakeDispatcherTransport(socket, m_max_urls), m_max_urls));
    stub.is_alive = true;
    return true;
  } catch (const std::exception& e) {
    stub.why = e.what();
  } catch (...) {
    stub.why = "unknown error";
  }
  stub.dead_time = Now();
  return false;
}

Dispatcher2ClientsWrapper::ClientPtr Dispatcher2ClientsWrapper::Impl::SelectAliveClient(
    std::string& server_addr, int& server_id, const SkipFn& skip) {
  server_id = -1;
  try {
    if (m_clients.empty()) return ClientPtr();
    int id = SelectAliveServerId(skip);
    if (id < 0) return ClientPtr();
    server_addr = m_clients[id].server_addr;
    server_id = id;
    return m_clients[id].client;
  } catch (...) {
    server_id = -1;
    return ClientPtr();
  }
}

// From the cursor on, the first server neither skipped nor in back-off that
// has (or gets) an open connection; the cursor then moves past it, so when
// one server is passed over its turn goes to whichever comes next and the
// turn after to the one after that. A server that cannot be reached starts
// a back-off.
int Dispatcher2ClientsWrapper::Impl::SelectAliveServerId(const SkipFn& skip) {
  const int n = static_cast<int>(m_clients.size());
  if (m_current_crawler_client_index < 0 || m_current_crawler_client_index >= n) {
    m_current_crawler_client_index = 0;
  }
  const int start = m_current_crawler_client_index;
  const int64_t now = KPub::MonotonicMilliseconds();
  for (int step = 0; step < n; ++step) {
    const int id = (start + step) % n;
    ClientStub& stub = m_clients[id];
    if (stub.retry_at > now) continue;
    if (skip && skip(id, stub.server_addr)) continue;
    if (KeepServerAlive(stub)) {
      stub.dead_time = 0;
      stub.is_alive = true;
      m_current_crawler_client_index = (id + 1) % n;
      return id;
    }
    stub.is_alive = false;
    stub.dead_time = Now();
    const int backoff = BackOff(stub);
    if (m_on_unreachable) m_on_unreachable(stub.server_addr, stub.why, backoff);
  }
  m_current_crawler_client_index = (start + 1) % n;
  return -1;
}

int Dispatcher2ClientsWrapper::Impl::BackOff(ClientStub& stub) {
  const int shift = std::min(stub.failures, 6);  // 2^6 s is past the cap
  stub.failures = std::min(stub.failures + 1, 1000);
  const int ms = std::min(kFirstBackOffMs << shift, kMaxBackOffMs);
  stub.retry_at = KPub::MonotonicMilliseconds() + ms;
  return ms;
}

int Dispatcher2ClientsWrapper::Impl::ReportFailure(int server_id) {
  if (!Valid(server_id)) return 0;
  ClientStub& stub = m_clients[server_id];
  CloseClient(stub.client);
  return BackOff(stub);
}

void Dispatcher2ClientsWrapper::Impl::ReportSuccess(int server_id) {
  if (!Valid(server_id)) return;
  m_clients[server_id].failures = 0;
  m_clients[server_id].retry_at = 0;
}

int Dispatcher2ClientsWrapper::Impl::SocketFd(int server_id) const {
  if (!Valid(server_id) || !m_clients[server_id].client) return -1;
  auto framed = std::dynamic_pointer_cast<TFramedTransport>(
      m_clients[server_id].client->getInputProtocol()->getTransport());
  auto socket = framed ? std::dynamic_pointer_cast<TSocket>(framed->getUnderlyingTransport())
                       : std::shared_ptr<TSocket>();
  return socket && socket->isOpen() ? static_cast<int>(socket->getSocketFD()) : -1;
}

bool Dispatcher2ClientsWrapper::Impl::KeepServerAlive(ClientStub& stub) {
  if (!stub.client) return Connect(stub, kReconnectRetryDivisor);
  std::shared_ptr<TTransport> in = stub.client->getInputProtocol()->getTransport();
  std::shared_ptr<TTransport> out = stub.client->getOutputProtocol()->getTransport();
  try {
    for (const auto& t : {in, out}) {
      if (!t->isOpen()) {
        CloseTransport(t);
        t->open();
      }
    }
    return in->isOpen() && out->isOpen();
  } catch (...) {
    return false;
  }
}

void Dispatcher2ClientsWrapper::Impl::CloseClient(const ClientPtr& client) {
  if (!client) return;
  auto in = client->getInputProtocol();
  auto out = client->getOutputProtocol();
  if (in) CloseTransport(in->getTransport());
  if (out && out != in) CloseTransport(out->getTransport());
}

Dispatcher2ClientsWrapper::Dispatcher2ClientsWrapper(int connect_timeout, int send_timeout,
                                                     int recv_timeout, int max_urls)
    : m_impl(std::make_shared<Impl>(connect_timeout, send_timeout, recv_timeout, max_urls)) {}

Dispatcher2ClientsWrapper::~Dispatcher2ClientsWrapper() = default;

int Dispatcher2ClientsWrapper::Init(const std::string& config_file) {
  return m_impl->Init(config_file);
}

Dispatcher2ClientsWrapper::ClientPtr Dispatcher2ClientsWrapper::SelectAliveClient(
    std::string& server_addr, int& server_id, const SkipFn& skip) {
  return m_impl->SelectAliveClient(server_addr, server_id, skip);
}

void Dispatcher2ClientsWrapper::OnUnreachable(UnreachableFn report) {
  m_impl->OnUnreachable(std::move(report));
}

void Dispatcher2ClientsWrapper::ReportConfigTo(ConfigReport* report) {
  m_impl->ReportConfigTo(report);
}

int Dispatcher2ClientsWrapper::ReportFailure(int server_id) {
  return m_impl->ReportFailure(server_id);
}

void Dispatcher2ClientsWrapper::ReportSuccess(int server_id) { m_impl->ReportSuccess(server_id); }

int Dispatcher2ClientsWrapper::SocketFd(int server_id) const { return m_impl->SocketFd(server_id); }

void Dispatcher2ClientsWrapper::SetRecvTimeout(int recv_timeout) {
  m_impl->SetRecvTimeout(recv_timeout);
}

int Dispatcher2ClientsWrapper::RecvTimeout() const { return m_impl->RecvTimeout(); }

void Dispatcher2ClientsWrapper::CloseServer(const ClientPtr& client) { Impl::CloseClient(client); }

void Dispatcher2ClientsWrapper::CloseServer(int server_id) { m_impl->CloseServer(server_id); }

}  // namespace spider
