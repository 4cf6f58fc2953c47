/*
 * Parses and prints listen addresses of the form host:port, where host is a numeric IPv4 address
 * or a bracketed IPv6 one, filling a ListenAddress with a sockaddr and its length.
 * ReadListenAddress takes the text from the config and treats an absent or empty key as not set. A
 * malformed value goes to RejectValue with the accepted form.
 */
#include "ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "kpub/kstring.h"
#include "required_key.h"

namespace {

constexpr long kMaxPort = 65535;
const char kListenForm[] =
    "a numeric IPv4 address or a bracketed IPv6 address, a colon and a port from 0 to 65535";

bool ParseIPv4(const std::string& host, long port, ListenAddress& out) {
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&out.addr);
  if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) return false;
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  out.len = sizeof(sockaddr_in);
  return true;
}

bool ParseIPv6(const std::string& host, long port, ListenAddress& out) {
  sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) return false;
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(static_cast<uint16_t>(port));
  out.len = sizeof(sockaddr_in6);
  return true;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& out) {
  // Zeroing first leaves the unused sockaddr fields, and the whole result on failure, at zero.
  memset(&out, 0, sizeof out);
  // The last colon splits off the port, so "[::1]:8080" gives host "[::1]" and port 8080. An
  // unbracketed IPv6 address such as "::1:80" gets host "::1", which then fails as IPv4.
  const size_t colon = text.rfind(':');
  long port = 0;
  if (colon == std::string::npos ||
      !KPub::ParseWholeNumber(text.c_str() + colon + 1, 0, kMaxPort, port)) {
    return false;
  }
  const std::string host = text.substr(0, colon);
  // Requiring more than two characters keeps "[]" out of the IPv6 path; it then fails as IPv4.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return ParseIPv6(host.substr(1, host.size() - 2), port, out);
  }
  return ParseIPv4(host, port, out);
}

bool ReadListenAddress(const INIFile& ini, const char* sect, const char* key, ListenAddress& out) {
  const char* text = ini.read(sect, key);
  if (text == nullptr || *text == '\0') return false;
  if (!ParseListenAddress(text, out)) RejectValue(sect, key, text, kListenForm);
  return true;
}

std::string ListenAddressText(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = "";
  // Any family other than AF_INET6 is printed as IPv4.
  if (addr->sa_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(addr);
  inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}
