// Connections to log collection servers: the server list of the socket
// appender, connecting to one entry, and sending one whole frame within a
// time limit. Free functions, thread-safe.
#ifndef KLOG_LOGSERVERLINK_H_
#define KLOG_LOGSERVERLINK_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace klog {

// One server: a host name or address with its port, or a whole "unix://"
// entry with port 0.
struct ServerEntry {
  std::string host;
  int port;
};

constexpr char kUnixScheme[] = "unix://";

// True for a "unix://" entry (a local stream socket).
bool IsLocal(const std::string& host);

// Blanks removed, split at commas (a run of commas is one separator, empty
// pieces are dropped), each piece split at its last colon; a piece without
// a port takes `defaultPort`.
std::vector<ServerEntry> ParseServerList(const std::string& value, int defaultPort);

// A connected stream socket to `entry`, or -1. Connecting waits at most
// `sendTimeout` (no less than 100 ms; a zero time-out waits as long as it
// takes). TCP connections get a send buffer of `bufferKiB` KiB; every
// connection gets `sendTimeout` for its sends.
int ConnectServer(const ServerEntry& entry, int bufferKiB, const timeval& sendTimeout);

// True when the server has closed its end (or does so within `waitMs`
// milliseconds): a frame sent now would be taken by the local system and
// then thrown away.
bool PeerClosed(int fd, int waitMs = 0);

// Sends all `size` bytes, or fails once `limit` has passed since the call
// began (a zero limit waits as long as it takes), so a frame is never left
// half sent on a connection that stays open. 0 when all went, else the error
// number (EAGAIN when time ran out; 0 is never a failure).
int SendWhole(int fd, const char* data, size_t size, const timeval& limit);

// Bytes sent on `fd` that the local system has not seen the peer take: for
// TCP those not yet acknowledged, for a local socket those not yet read;
// UINT64_MAX when the system cannot say.
uint64_t UnacknowledgedBytes(int fd);

// Ends the sending side of `fd` and waits up to `waitMs` milliseconds for
// the server to close its side in good order, which it does only after
// reading everything sent: true then. A reset, or no close in time, is
// false. The connection can send no more either way.
bool FinishSending(int fd, int waitMs);

// True when the server has closed its end in good order (its system sends
// a reset instead when it closes with bytes unread); what it sent before is
// read past.
bool ClosedInOrder(int fd);

// How much a server's system may hold unread for one TCP connection when
// nothing says otherwise: the largest TCP receive buffer this system allows
// (servers are taken to run a system like this one), 6 MiB when unknown.
uint64_t DefaultPeerBufferBytes();

}  // namespace klog

#endif  // KLOG_LOGSERVERLINK_H_
