/*
 * Serves the framed protocol on loopback for the simulators. TakeOption fills the port and the
 * Faults switches from the command line, and ListenLoopback binds the listening socket. Run then
 * accepts connections without end and starts a detached thread for each one. That thread runs
 * Serve: it reads one handshake frame, hands it to the Greeter and replies "ok". After that it
 * loops, reading a request, getting a body from the connection's Answerer and writing it back.
 * Faults can delay, duplicate or trickle the replies, or end the connection early. Each thread
 * works on its own copy of Faults.
 */
#include "FramedService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sinan/framing.h"

namespace framed_service {

const char kOptionsHelp[] =
    "  --port N               port to listen on at 127.0.0.1 (default 0: any free port)\n"
    "  --no-handshake-reply   never answer the handshake\n"
    "  --close-after N        close each connection after N exchanges past the\n"
    "                         handshake\n"
    "  --delay-ms MS          wait MS milliseconds before every reply (handshake\n"
    "                         included)\n"
    "  --extra-frame          send every reply past the handshake twice, the copy\n"
    "                         in the same write as the reply\n"
    "  --trickle-ms MS        send every reply past the handshake one byte at a\n"
    "                         time, MS milliseconds apart\n";

namespace {

constexpr int kBacklog = 64;

// The sleep comes before every byte, the first one included. A 10-byte frame at 5 ms therefore
// takes at least 50 ms to send.
bool Trickle(int fd, const std::string& data, long gapMs) {
  for (char byte : data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return false;
  }
  return true;
}

// This path carries the handshake reply and every untrickled reply. `copies` is passed through to
// WriteFrame, which is how --extra-frame sends the body twice.
bool Reply(int fd, const Faults& faults, const std::string& body, int copies = 1) {
  if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
  return SINAN::WriteFrame(fd, body, copies);
}

bool Answer(int fd, const Faults& faults, const std::string& body) {
  const int copies = faults.extraFrame ? 2 : 1;
  if (faults.trickleMs <= 0) return Reply(fd, faults, body, copies);
  std::string data;
  // The copies are joined into one buffer, so with both --extra-frame and --trickle-ms the second
  // frame comes straight after the first in the same byte-by-byte stream.
  for (int i = 0; i < copies; ++i) data += SINAN::FrameOf(body);
  return Trickle(fd, data, faults.trickleMs);
}

// `talking` turns false at the first failed read, write or answer. Every later step is then
// skipped, and the descriptor is closed on every path.
void Serve(int fd, int conn, const Faults& faults, const Greeter& greeted, const Answerer& answer) {
  std::string body;
  bool talking = SINAN::ReadFrame(fd, body);
  if (talking) greeted(conn, body);
  // Without a handshake reply the connection stays silent until the peer leaves.
  while (talking && !faults.handshakeReply) talking = SINAN::ReadFrame(fd, body);
  // This is skipped when the handshake read failed or the peer left while its handshake went
  // unanswered.
  talking = talking && Reply(fd, faults, "ok");
  // Any negative closeAfter means no limit. With 0 the connection closes right after "ok", and
  // with 2 it serves two requests and then closes.
  for (long served = 0; talking && (faults.closeAfter < 0 || served < faults.closeAfter);
       ++served) {
    std::string reply;
    // The && chain stops early. The answerer is not called when the read failed, and no reply is
    // sent when the answerer returns false.
    talking = SINAN::ReadFrame(fd, body) && answer(body, reply) && Answer(fd, faults, reply);
  }
  close(fd);
}

}  // namespace

bool TakeOption(int argc, char** argv, int& i, int& port, Faults& faults) {
  std::string arg = argv[i];
  // An option that takes a value but comes last has no value, so it falls through to false like an
  // unknown argument.
  bool hasValue = i + 1 < argc;
  if (arg == "--no-handshake-reply") {
    faults.handshakeReply = false;
  } else if (arg == "--port" && hasValue) {
    // atoi/atol do no checking, so a non-numeric value reads as 0.
    port = atoi(argv[++i]);
  } else if (arg == "--close-after" && hasValue) {
    faults.closeAfter = atol(argv[++i]);
  } else if (arg == "--delay-ms" && hasValue) {
    faults.delayMs = atol(argv[++i]);
  } else if (arg == "--extra-frame") {
    faults.extraFrame = true;
  } else if (arg == "--trickle-ms" && hasValue) {
    faults.trickleMs = atol(argv[++i]);
  } else {
    return false;
  }
  return true;
}

int ListenLoopback(int port, int& bound) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(addr);
  // With port 0 the kernel picks a free port, and getsockname reads the real one back into
  // `bound`. Any failed step closes the socket and returns -1.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, kBacklog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  bound = ntohs(addr.sin_port);
  return fd;
}

void Run(int listener, const Faults& faults, const Greeter& greeted,
         const ConnectionAnswerer& answerer) {
  // A write to a peer that has gone away then fails with an error instead of killing the whole
  // process.
  signal(SIGPIPE, SIG_IGN);
  for (int conn = 1;;) {
    int fd = accept(listener, nullptr, nullptr);
    // A failed accept is simply tried again.
    if (fd < 0) continue;
    // std::thread copies its arguments, so each thread keeps its own Faults and Greeter.
    // answerer(conn) runs on the accepting thread, and conn counts only accepted connections,
    // starting at 1.
    std::thread(Serve, fd, conn, faults, greeted, answerer(conn)).detach();
    ++conn;
  }
}

}  // namespace framed_service
