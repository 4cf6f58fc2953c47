// Test support: one HTTP exchange with a server on the loopback interface,
// over a connection of its own, with every wait bounded.
#ifndef CRAWLER_TESTS_SUPPORT_HTTP_EXCHANGE_H_
#define CRAWLER_TESTS_SUPPORT_HTTP_EXCHANGE_H_

#include <string>

namespace testsupport {

// Connects to 127.0.0.1:`port`, sends `request` as it is (in pieces of
// `piece` bytes, 0: at once), shuts the sending side when `halfClose`, and
// reads until the server closes or `timeout_ms` passed. Empty when no
// connection was made.
std::string HttpExchange(int port, const std::string& request, int timeout_ms, size_t piece = 0,
                         bool halfClose = false);

// The status code of a response, -1 when it has no status line.
int HttpStatus(const std::string& response);
// The header line `name` of a response (without the name), empty if none.
std::string HttpHeader(const std::string& response, const std::string& name);
// What follows the head of a response.
std::string HttpBody(const std::string& response);

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_HTTP_EXCHANGE_H_
