// Pool of dispatcher clients, one per configured server, handed out in
// rotation. A server that refused a connection or failed a call is skipped
// for a back-off that doubles per failure (1 s, 2 s, 4 s ... 60 s) and ends
// with its first success; the rotation moves past whichever server it hands
// out, so the share of a server that is skipped spreads over all the others.
// Connection errors never leave the pool. Not thread-safe: one pool belongs
// to one thread.
#ifndef DISPATCHER2_DISPATCHER2CLIENTSWRAPPER_H_
#define DISPATCHER2_DISPATCHER2CLIENTSWRAPPER_H_

#include <functional>
#include <memory>
#include <string>

#include "dispatcher2/ConfigReport.h"
#include "dispatcher2/SpiderDispatcher2.h"

namespace spider {

// Bits of the Init result.
enum InitResultType {
  IRT_OK = 0,
  IRT_FAIL_FOR_SERVER = 1,
  IRT_FAIL_FOR_DOMAIN_DICT = 2,
  IRT_FAIL_FOR_OTHER = 4
};

class Dispatcher2ClientsWrapper {
 public:
  typedef std::shared_ptr<SpiderDispatcher2Client> ClientPtr;

  // Time-outs in milliseconds; max_urls: the most URLs the owner ever asks
  // for in one FetchUrls, which bounds what a reply may declare.
  Dispatcher2ClientsWrapper(int connect_timeout, int send_timeout, int recv_timeout, int max_urls);
  ~Dispatcher2ClientsWrapper();

  // First and longest back-off of a failed server, in milliseconds.
  static constexpr int kFirstBackOffMs = 1000;
  static constexpr int kMaxBackOffMs = 60000;
  // Servers the owner does not want now (for instance one still answering
  // an earlier call): the server id and its configured address.
  typedef std::function<bool(int server_id, const std::string& server_addr)> SkipFn;

  // A server whose connection could not be opened when it was selected:
  // its address, the transport's reason and the back-off it now starts
  // (milliseconds). Called on the selecting thread, once per skip.
  typedef std::function<void(const std::string& server_addr, const std::string& why,
                             int backoff_ms)>
      UnreachableFn;

  // Before Init: the receive time-out of the connections made from then on.
  void SetRecvTimeout(int recv_timeout);
  // Before the first SelectAliveClient: who hears of unreachable servers.
  void OnUnreachable(UnreachableFn report);
  // Before Init: who hears of configuration the pool cannot use, and
  // whether it may connect (ConfigReport.h); null or never set, a
  // complaint only makes Init fail.
  void ReportConfigTo(ConfigReport* report);
  int RecvTimeout() const;
  // Reads [ServerList] server_addrs and, once per process, the [TldsDict]
  // dict; tries to connect each server. Returns the union of failure bits.
  int Init(const std::string& config_file);
  // Next connected client in rotation with its address and id, passing
  // over servers in back-off and those `skip` names; null and server_id -1
  // when none can be had.
  ClientPtr SelectAliveClient(std::string& server_addr, int& server_id,
                              const SkipFn& skip = SkipFn());
  // A call to the server failed or timed out: its connection is closed and
  // it is skipped for its next back-off, which is returned (milliseconds).
  int ReportFailure(int server_id);
  // The server answered: its back-off is over.
  void ReportSuccess(int server_id);
  // The socket of the server's connection, -1 when it has none.
  int SocketFd(int server_id) const;
  // Close the connection; the server keeps its stub and is reopened when
  // selected again.
  void CloseServer(const ClientPtr& client);
  void CloseServer(int server_id);

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace spider

#endif  // DISPATCHER2_DISPATCHER2CLIENTSWRAPPER_H_
