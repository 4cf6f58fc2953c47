// How a download thread's requests reach servers: certificate checks and
// the HTTP version, from [download]. Read by each thread before it starts;
// constant afterwards.
#ifndef CRAWLER_TRANSPORTSETTINGS_H_
#define CRAWLER_TRANSPORTSETTINGS_H_

#include <string>

#include "CurlOptions.h"
#include "INIFile.h"

struct TransportSettings {
  // "tls_verify": 1 checks the server's certificate chain and name. Off by
  // default: a crawler fetches what a site serves, valid certificate or not.
  bool verify = false;
  // "tls_ca_file" and "tls_ca_path": where trusted certificates are (libcurl's
  // built-in default when both are empty); read only with checks on.
  std::string caFile;
  std::string caPath;
  // "http_version": "1.1" (default) or "2", HTTP/2 where a TLS server offers
  // it by ALPN and HTTP/1.1 everywhere else.
  long httpVersion = CURL_HTTP_VERSION_1_1;
};

// Reads the keys above; a value it cannot use is rejected as the number
// readers reject one (ERROR line naming the key, then an exception; counted
// and replaced by the default in check-only mode).
TransportSettings ReadTransportSettings(const INIFile& ini);

// The handle options that follow from `settings`.
void ApplyTransportSettings(OptionSetter& set, const TransportSettings& settings);

#endif  // CRAWLER_TRANSPORTSETTINGS_H_
