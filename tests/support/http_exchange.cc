/*
 * Opens a loopback TCP connection and sends a request, whole or in paced pieces, optionally
 * closing the sending side. It then reads until the server closes or a deadline passes. Three
 * helpers pick the status code, one header and the body out of the raw response text. Each
 * exchange uses its own socket, closed before returning, and a failed connect or send yields an
 * empty response.
 */
#include "http_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace testsupport {

namespace {

typedef std::chrono::steady_clock Clock;

bool SendAll(int fd, const std::string& data, size_t piece) {
  // With 10 bytes and piece 4, it sends 4, 4 and 2 bytes, pausing 1 ms after each. A short send
  // counts as failure.
  const size_t step = piece == 0 ? data.size() : piece;
  for (size_t at = 0; at < data.size(); at += step) {
    const size_t n = std::min(step, data.size() - at);
    if (send(fd, data.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    if (piece != 0) usleep(1000);
  }
  return true;
}

std::string ReadToClose(int fd, int timeout_ms) {
  // The deadline is fixed once, so repeated small reads cannot stretch the total wait.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  char buf[65536];
  while (Clock::now() < end) {
    pollfd pfd = {fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The extra millisecond keeps a remainder below 1 ms from becoming a zero time-out. Time-out,
    // error and end of stream all end the read with what has arrived.
    if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) != 1) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

std::string HttpExchange(int port, const std::string& request, int timeout_ms, size_t piece,
                         bool halfClose) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return std::string();
  }
  std::string response;
  // The half-close happens only after the whole request went out.
  if (SendAll(fd, request, piece)) {
    if (halfClose) shutdown(fd, SHUT_WR);
    response = ReadToClose(fd, timeout_ms);
  }
  close(fd);
  return response;
}

int HttpStatus(const std::string& response) {
  if (response.compare(0, 5, "HTTP/") != 0) return -1;
  const size_t sp = response.find(' ');
  // "HTTP/1.1 404 Not Found": the first space is after the version, and atoi reads 404 from the
  // rest.
  return sp == std::string::npos ? -1 : atoi(response.c_str() + sp + 1);
}

std::string HttpHeader(const std::string& response, const std::string& name) {
  // Only the head is searched: everything before the blank line, or the whole text when there is
  // none.
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  // Requiring a preceding CRLF keeps the status line from matching; the name match is
  // case-sensitive.
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  // Skips the CRLF (2), the name and ": " (2). A last header with no CRLF after it in the head
  // runs to the end of the head.
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

std::string HttpBody(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  // No blank line means no body, even if text follows.
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace testsupport
