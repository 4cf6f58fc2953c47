#include "sinan/hisinan.h"

#include <stdio.h>
#include <unistd.h>

#include "sinan/exchange.h"
#include "sinan/ip.pb.h"

namespace SINAN {

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr unsigned int kDefaultTimeoutSec = 1200;
constexpr useconds_t kRetrySleepUs = 10 * 1000;

const char* const kHandshake[] = {"read", "check"};

class MutexGuard {
 public:
  MutexGuard() { pthread_mutex_lock(&g_mutex); }
  ~MutexGuard() { pthread_mutex_unlock(&g_mutex); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
};

const IP_STATUS kStatusOf[] = {IP_OK, IP_NONE, IP_EXPIRED};

}  // namespace

hisinan::hisinan(SINAN_SID sid)
    : m_port(static_cast<unsigned int>(-1)), m_fd(-1), m_timeout(0), m_sid(sid), m_pack(nullptr) {}

hisinan::~hisinan() {
  Free();
  delete m_pack;
}

void hisinan::Free() {
  if (m_fd != -1) close(m_fd);
  m_fd = -1;
}

bool hisinan::Init(std::string server, unsigned int port, unsigned int timeout) {
  MutexGuard guard;
  if (server.empty() || port == 0) return false;
  if (m_pack == nullptr) m_pack = new ProtoPack;
  m_server = server;
  m_port = port;
  m_timeout = timeout;
  return ConnServer();
}

ExchangeLimits hisinan::Limits() const {
  return ExchangeLimits{m_timeout == 0 ? kDefaultTimeoutSec : m_timeout, kRetrySleepUs};
}

bool hisinan::ConnServer() {
  Free();
  m_fd = ConnectGreeted(m_server, m_port, kHandshake[m_sid == SINAN_SID_C ? 1 : 0], *m_pack,
                        Limits());
  return m_fd != -1;
}

bool hisinan::Talk2Server(std::string& request, std::string& reply) {
  if (m_fd == -1 || m_pack == nullptr) return false;
  if (ExchangeFrames(m_fd, *m_pack, request, reply, Limits())) return true;
  Free();
  return false;
}

IP_STATUS hisinan::GetIP(const std::string& host, char* pszBuf, int iSize) {
  MutexGuard guard;
  if (m_pack == nullptr || (m_fd == -1 && !ConnServer())) return SINAN_ERR;
  IpMessage request;
  request.add_item()->set_host(host);
  std::string body;
  std::string reply;
  IpMessage answer;
  // A reply without an item answers nothing, and one about another host
  // means replies and requests are out of step on this connection: both
  // are failed exchanges. The partial parse and the check after it keep
  // protobuf from printing its own complaint about a missing field.
  if (!request.SerializeToString(&body) || !Talk2Server(body, reply) ||
      !answer.ParsePartialFromString(reply) || !answer.IsInitialized() || answer.item_size() == 0 ||
      answer.item(0).host() != host) {
    Free();
    return SINAN_ERR;
  }
  const IpMessage_Item& item = answer.item(0);
  if (iSize > 0) snprintf(pszBuf, iSize, "%s", item.ip().c_str());
  return kStatusOf[item.type()];
}

}  // namespace SINAN
