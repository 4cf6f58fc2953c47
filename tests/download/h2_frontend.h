// nghttpx run for one test on a free loopback port: a TLS front offering
// HTTP/2 and HTTP/1.1 by ALPN, passing every request on to an HTTP/1.1
// server on 127.0.0.1 (http_sim). Owned by one test; not thread-safe.
#ifndef CRAWLER_TESTS_DOWNLOAD_H2_FRONTEND_H_
#define CRAWLER_TESTS_DOWNLOAD_H2_FRONTEND_H_

#include <string>

#include "process.h"

class H2Frontend {
 public:
  // certDir holds http_sim's key.pem and cert.pem; fails the test when the
  // front does not come up.
  H2Frontend(const std::string& certDir, int backendPort);
  int Port() const { return m_port; }

 private:
  bool StartOnce(const std::string& certDir, int backendPort);

  testsupport::Child m_proc;
  int m_port = 0;
};

#endif  // CRAWLER_TESTS_DOWNLOAD_H2_FRONTEND_H_
