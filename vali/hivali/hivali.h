// Client of the robots validation service: verdicts for a batch of URLs,
// from the process's rules cache when it knows a URL's site, otherwise from
// one framed request to the service for all unknown sites of the batch.
// Replies carry no request id: frames already waiting before a question are
// discarded, and only reply items about the sites asked are used.
// One question ends within 10 seconds whatever the service sends (Init's
// connection too); the wait for the lock counts.
// Thread-safety: the connection and exchange run under the process-wide
// VALI::g_mutex, which also guards VALI::g_pack; the rules cache
// VALI::g_dict carries its own locks, so FromCache may be called from any
// thread. One hivali instance is used by one thread at a time.
#ifndef VALI_HIVALI_HIVALI_H_
#define VALI_HIVALI_HIVALI_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kpub/threadlock.h"
#include "sinan/deadline.h"
#include "sinan/framing.h"
#include "vali/hivali/Robots.h"
#include "vali/hivali/RobotsDict.h"

namespace Vali {
typedef SINAN::ProtoPack ProtoPack;
}  // namespace Vali

namespace VALI {

enum VALI_SID { VALI_SID_R = 0, VALI_SID_C = 1 };

extern KPub::kMutex g_mutex;
extern Vali::ProtoPack g_pack;
extern Vali::RobotsDict g_dict;

}  // namespace VALI

// The URLs of a batch the cache did not answer, by site (the batch's entries).
typedef std::map<std::string, std::vector<std::map<std::string, ROBOTS>::value_type*>> AskedSites;

class hivali {
 public:
  explicit hivali(VALI::VALI_SID sid);
  ~hivali();
  hivali(const hivali&) = delete;
  hivali& operator=(const hivali&) = delete;

  // 0 ready; 2 empty server, port 0 or service not reachable; 1 the rules
  // cache cannot be set up. The first Init of the process sets the cache up;
  // later ones use it.
  int Init(std::string server, unsigned int port);
  // Fills the verdict of every URL of the map; false when the service had
  // to be asked and the exchange failed or its reply answered none of the
  // sites asked (those URLs keep their verdicts).
  bool Match(std::map<std::string, ROBOTS>& robots_map);
  // The verdict of the rules cache (cache set) when it knows the URL's site.
  static bool FromCache(const std::string& url, ROBOTS& verdict);

 private:
  bool ConnServer(const SINAN::Deadline& deadline);
  bool Talk2Server(const std::string& wbuf, std::string& rbuf, const SINAN::Deadline& deadline);
  // One question about the sites asked; the rules of the reply's items
  // about them go into the rules cache, the verdicts of their URLs into
  // the batch, and the sites into `answered`.
  bool Ask(const std::string& request, const AskedSites& asked, std::set<std::string>& answered);
  void Free();

  std::string m_server;
  unsigned int m_port;
  int m_fd;  // -1 when not connected
  VALI::VALI_SID m_sid;
};

#endif  // VALI_HIVALI_HIVALI_H_
