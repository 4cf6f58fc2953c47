#include "sinan/hisinan.h"

#include <stdio.h>
#include <unistd.h>

#include "sinan/deadline_lock.h"
#include "sinan/exchange.h"
#include "sinan/ip.pb.h"

namespace SINAN {

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr unsigned int kDefaultTimeoutSec = 1200;

const char* const kHandshake[] = {"read", "check"};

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

// The deadline covers the wait for the lock as well: a caller queued behind
// a slow exchange fails when its own time is out, like any failed exchange.
bool hisinan::Init(std::string server, unsigned int port, unsigned int timeout) {
  const Deadline deadline(timeout == 0 ? kDefaultTimeoutSec : timeout);
  DeadlineLock guard(&g_mutex, deadline);
  if (!guard.Owns() || server.empty() || port == 0) return false;
  if (m_pack == nullptr) m_pack = new ProtoPack;
  m_server = server;
  m_port = port;
  m_timeout = timeout;
  return ConnServer(deadline);
}

unsigned int hisinan::Seconds() const { return m_timeout == 0 ? kDefaultTimeoutSec : m_timeout; }

bool hisinan::ConnServer(const Deadline& deadline) {
  Free();
  m_fd =
      ConnectGreeted(m_server, m_port, kHandshake[m_sid == SINAN_SID_C ? 1 : 0], *m_pack, deadline);
  return m_fd != -1;
}

bool hisinan::Talk2Server(std::string& request, std::string& reply, const Deadline& deadline) {
  if (m_fd == -1 || m_pack == nullptr) return false;
  if (ExchangeFrames(m_fd, *m_pack, request, reply, deadline)) return true;
  Free();
  return false;
}

IP_STATUS hisinan::GetIP(const std::string& host, char* pszBuf, int iSize) {
  const Deadline deadline(Seconds());
  DeadlineLock guard(&g_mutex, deadline);
  if (!guard.Owns() || m_pack == nullptr || (m_fd == -1 && !ConnServer(deadline))) {
    return SINAN_ERR;
  }
  IpMessage request;
  request.add_item()->set_host(host);
  std::string body;
  std::string reply;
  IpMessage answer;
  // A reply without an item answers nothing, and one about another host
  // means replies and requests are out of step on this connection: both
  // are failed exchanges. The partial parse and the check after it keep
  // protobuf from printing its own complaint about a missing field.
  if (!request.SerializeToString(&body) || !Talk2Server(body, reply, deadline) ||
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
