// What every request of a download thread's handles carries: the options
// set once per handle, the set-up of each request of an item (address pin,
// local address, headers, proxy and cookies), and the facts of a finished
// transfer read back into the record. Built from the thread's settings
// before it runs and only read afterwards, on that thread.
#ifndef CRAWLER_REQUESTSETUP_H_
#define CRAWLER_REQUESTSETUP_H_

#include <curl/curl.h>

#include <string>
#include <vector>

#include "RetData.h"
#include "TransportSettings.h"

// From [download].
struct RequestSettings {
  int transferTimeout = 0;  // "download_timeout", seconds
  int connectTimeout = 0;   // "connect_timeout", seconds
  // The User-Agent line of items that name none ("user_agent").
  std::string agent;
  // Local addresses handed out in turn, one per item ("download_interface",
  // else "auto_interface"); an empty entry leaves its items unbound.
  std::vector<std::string> localAddresses;
  TransportSettings transport;
};

class RequestSetup {
 public:
  explicit RequestSetup(RequestSettings settings = RequestSettings())
      : m_settings(std::move(settings)) {}

  // The options of a new handle, whose record is `data` for life.
  bool SetEasyOpt(CURL* curl, RetData* data) const;
  // Sets up the next request of `data`'s item on `curl`: `url` at the
  // address `ip` (network order; an item fetched as given is never pinned),
  // and with `proxyCookie` the item's cookie and proxy, the proxy reaching
  // `proxyUrl`. Empties the response kept from the previous hop. False, with
  // the reason logged, when libcurl refused an option or the URL cannot be
  // requested.
  bool Prepare(CURL* curl, RetData* data, const char* url, int ip, bool proxyCookie,
               const char* proxyUrl) const;
  // Status, effective URL and times of the transfer just finished.
  static void ReadBack(CURL* curl, RetData* data);

 private:
  bool SetLocalAddress(CURL* curl, RetData* data) const;
  bool SetRequestTarget(CURL* curl, RetData* data, const char* url, const std::string& ip) const;
  static bool SetProxyCookie(CURL* curl, RetData* data, const char* proxyUrl);

  RequestSettings m_settings;
};

#endif  // CRAWLER_REQUESTSETUP_H_
