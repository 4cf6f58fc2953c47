// Addresses a server of the process listens on, as an operator writes them
// in the INI file: a numeric IPv4 address and a port ("127.0.0.1:9464") or
// a numeric IPv6 address in brackets and a port ("[::1]:9464"); port 0
// lets the system choose. No names: a listening address is never resolved.
// Free functions, no shared state.
#ifndef CRAWLER_LISTENADDRESS_H_
#define CRAWLER_LISTENADDRESS_H_

#include <sys/socket.h>

#include <string>

#include "INIFile.h"

struct ListenAddress {
  sockaddr_storage addr;
  socklen_t len;
};

// False for anything but the two forms above.
bool ParseListenAddress(const std::string& text, ListenAddress& out);

// `key` of `sect`: false when it is missing or empty (nothing to listen
// on); a value that does not parse is rejected (logged, thrown) as
// RejectValue does.
bool ReadListenAddress(const INIFile& ini, const char* sect, const char* key, ListenAddress& out);

// The address in the same form, for the address actually bound.
std::string ListenAddressText(const sockaddr* addr);

#endif  // CRAWLER_LISTENADDRESS_H_
