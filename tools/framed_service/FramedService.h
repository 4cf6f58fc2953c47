// The service side of the framed protocol, shared by the simulators of the
// DNS cache and robots validation services: a loopback listener, one thread
// per connection, the handshake, one reply per request, and the switches
// for faults. Each connection is served by its own thread; the callbacks
// must be safe to call from several at once.
#ifndef TOOLS_FRAMED_SERVICE_FRAMEDSERVICE_H_
#define TOOLS_FRAMED_SERVICE_FRAMEDSERVICE_H_

#include <functional>
#include <string>

namespace framed_service {

struct Faults {
  bool handshakeReply = true;  // false: the handshake is never answered
  long closeAfter = -1;        // exchanges per connection past the handshake, -1 = no limit
  long delayMs = 0;            // wait before every reply, the handshake's included
  bool extraFrame = false;     // every reply past the handshake comes twice
  long trickleMs = 0;          // >0: replies past the handshake byte by byte, this far apart
};

// Help lines of the options TakeOption knows.
extern const char kOptionsHelp[];

// Takes the option at argv[i] when it is one of --port N,
// --no-handshake-reply, --close-after N, --delay-ms MS, --extra-frame,
// --trickle-ms MS, moving i past its value. False for any other argument.
bool TakeOption(int argc, char** argv, int& i, int& port, Faults& faults);

// A listening TCP socket on 127.0.0.1:port (0: any free port) with its port
// in `bound`; -1 on failure.
int ListenLoopback(int port, int& bound);

// The reply body to one request; false ends the connection.
typedef std::function<bool(const std::string& request, std::string& reply)> Answerer;
// Told the handshake text of connection `conn`.
typedef std::function<void(int conn, const std::string& text)> Greeter;
// Answers the requests of connection `conn`.
typedef std::function<Answerer(int conn)> ConnectionAnswerer;

// Accepts for ever, serving each connection on its own thread.
[[noreturn]] void Run(int listener, const Faults& faults, const Greeter& greeted,
                      const ConnectionAnswerer& answerer);

}  // namespace framed_service

#endif  // TOOLS_FRAMED_SERVICE_FRAMEDSERVICE_H_
