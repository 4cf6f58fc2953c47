#include "vali/hivali/hivali.h"

#include <unistd.h>

#include <set>
#include <vector>

#include "sinan/deadline_lock.h"
#include "sinan/exchange.h"
#include "vali/hivali/FormatHost.h"
#include "vali/hivali/robots.pb.h"

namespace VALI {

KPub::kMutex g_mutex;
Vali::ProtoPack g_pack;
Vali::RobotsDict g_dict;

}  // namespace VALI

namespace {

// The whole of one question (the wait for the lock, connecting, greeting,
// sending and reading the reply) ends within this many seconds, the DNS
// cache client's deadline.
constexpr unsigned int kExchangeSec = 10;
const char* const kHandshake[] = {"read", "check"};

typedef std::map<std::string, ROBOTS>::value_type Entry;

// The cache's answer for a URL as a verdict; false when the site is absent.
bool CacheVerdict(const std::string& url, ROBOTS& verdict, bool cached) {
  std::string rule;
  bool bfixed = false;
  Vali::DictResult r = VALI::g_dict.Forbid(url.c_str(), rule, bfixed);
  if (bfixed) VALI::g_dict.Fixed();
  if (r == Vali::Nul && cached) return false;
  verdict.robots = r == Vali::True ? rule : "";
  verdict.permit = r != Vali::True;
  verdict.cache = cached;
  return true;
}

// The rules of the reply's items about the sites asked into the cache; an
// item about any other site answers another question and is left out. The
// verdicts of a site's URLs are taken as soon as its rules are in: storing
// the next site may make room by removing it again. `answered` gets the
// sites stored. False when the reply does not parse, or has items and none
// of them is about a site asked. A reply without items is the service
// knowing none of the sites.
bool StoreReply(const std::string& reply, const AskedSites& asked,
                std::set<std::string>& answered) {
  RobotsMessage answer;
  // The partial parse and the check after it keep protobuf from printing its
  // own complaint about a missing field: the client logs nothing.
  if (!answer.ParsePartialFromString(reply) || !answer.IsInitialized()) return false;
  for (const RobotsMessage_Item& item : answer.item()) {
    const std::string& key = item.postfix().empty() ? item.host() : item.postfix();
    const AskedSites::const_iterator site = asked.find(key);
    if (site == asked.end()) continue;
    const char* text = item.type() == RobotsMessage_RobotsType_NONE ? "" : item.robots().c_str();
    VALI::g_dict.Insert(key, text);
    for (Entry* entry : site->second) CacheVerdict(entry->first, entry->second, false);
    answered.insert(key);
  }
  return !answered.empty() || answer.item_size() == 0;
}

}  // namespace

hivali::hivali(VALI::VALI_SID sid) : m_port(static_cast<unsigned int>(-1)), m_fd(-1), m_sid(sid) {}

hivali::~hivali() { Free(); }

void hivali::Free() {
  if (m_fd != -1) close(m_fd);
  m_fd = -1;
}

// A second client of the process shares the cache the first one set up: it
// is process-wide, and refusing it would make that client fatal at start-up.
int hivali::Init(std::string server, unsigned int port) {
  if (server.empty() || port == 0) return 2;
  m_server = server;
  m_port = port;
  const SINAN::Deadline deadline(kExchangeSec);
  SINAN::DeadlineLock guard(VALI::g_mutex.native(), deadline);
  if (!guard.Owns()) return 2;
  if (!VALI::g_dict.Ready() && !VALI::g_dict.Init(Vali::kRobotsDictSlots)) return 1;
  return ConnServer(deadline) ? 0 : 2;
}

bool hivali::ConnServer(const SINAN::Deadline& deadline) {
  Free();
  m_fd = SINAN::ConnectGreeted(m_server, m_port, kHandshake[m_sid == VALI::VALI_SID_C ? 1 : 0],
                               VALI::g_pack, deadline);
  return m_fd != -1;
}

bool hivali::Talk2Server(const std::string& wbuf, std::string& rbuf,
                         const SINAN::Deadline& deadline) {
  if (m_fd == -1) return false;
  if (SINAN::ExchangeFrames(m_fd, VALI::g_pack, wbuf, rbuf, deadline)) return true;
  Free();
  return false;
}

bool hivali::Ask(const std::string& request, const AskedSites& asked,
                 std::set<std::string>& answered) {
  const SINAN::Deadline deadline(kExchangeSec);
  SINAN::DeadlineLock guard(VALI::g_mutex.native(), deadline);
  if (!guard.Owns()) return false;
  // A frame waiting before the question is sent answers an earlier one (a
  // stray or late reply); read after it, it would pass for this answer.
  if (m_fd != -1 && !SINAN::DrainWaiting(m_fd)) Free();
  if (m_fd == -1 && !ConnServer(deadline)) return false;
  std::string reply;
  if (!Talk2Server(request, reply, deadline)) return false;
  if (StoreReply(reply, asked, answered)) return true;
  // Replies and questions are out of step on this connection; a new one
  // starts in step.
  Free();
  return false;
}

bool hivali::FromCache(const std::string& url, ROBOTS& verdict) {
  return CacheVerdict(url, verdict, true);
}

bool hivali::Match(std::map<std::string, ROBOTS>& robots_map) {
  RobotsMessage request;
  AskedSites asked;
  for (Entry& entry : robots_map) {
    if (FromCache(entry.first, entry.second)) continue;
    std::string site;
    Vali::SiteOf(entry.first, site);
    std::vector<Entry*>& urls = asked[site];
    if (urls.empty()) request.add_item()->set_host(site);
    urls.push_back(&entry);
  }
  if (asked.empty()) return true;
  std::string body;
  std::set<std::string> answered;
  if (!request.SerializeToString(&body) || !Ask(body, asked, answered)) return false;
  for (const auto& site : asked) {
    if (answered.count(site.first) != 0) continue;
    for (Entry* entry : site.second) CacheVerdict(entry->first, entry->second, false);
  }
  return true;
}
