// The framed exchange shared by the service clients (DNS cache, robots
// validation): one request frame and one reply frame on a connected socket,
// and the connect-and-greet sequence that opens such a connection. Every
// wait is cut to the caller's deadline, so a peer that trickles its reply
// cannot hold an exchange past it.
// Stateless; the caller owns the socket and the frame buffer and serialises
// their use.
#ifndef SINAN_EXCHANGE_H_
#define SINAN_EXCHANGE_H_

#include <string>

#include "sinan/deadline.h"
#include "sinan/framing.h"

namespace SINAN {

// Sends `request` as one frame and reads one reply frame; the reply is its
// body. False on any socket error, a peer that closed, an oversized frame or
// the deadline; the socket is left open for the caller to close.
bool ExchangeFrames(int fd, ProtoPack& pack, const std::string& request, std::string& reply,
                    const Deadline& deadline);

// Discards, without blocking, whatever the peer has already sent. False when
// the peer has closed, the socket failed, or more than one frame of the
// largest size was waiting (a peer flooding the connection); the socket is
// left open for the caller to close.
bool DrainWaiting(int fd);

// Up to three attempts while the deadline allows, each connecting within
// 5 seconds (a failed connect pauses 1 second) and sending `handshake` as
// one frame, whose reply is not examined. The greeted socket, or -1.
int ConnectGreeted(const std::string& server, unsigned int port, const std::string& handshake,
                   ProtoPack& pack, const Deadline& deadline);

}  // namespace SINAN

#endif  // SINAN_EXCHANGE_H_
