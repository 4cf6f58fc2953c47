/*
 * Starts dnsmasq on a free loopback port and waits until it answers, runs a scriptable UDP
 * responder, and builds or reads DNS datagrams byte by byte. Dnsmasq::Start retries StartOnce,
 * which picks a port, writes the hosts file, launches the process and probes it with real A
 * queries. UdpResponder binds its socket in the constructor and then serves on its own thread
 * until the destructor stops it. The serve thread updates atomic counters that the test thread
 * reads. The answer builders produce one question followed by records whose owner, type and rdata
 * the caller chooses.
 */
#include "dns_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DnsPacket.h"

namespace crawler_test {

namespace {

// With 200 probes of up to 25 ms each, StartOnce waits roughly 5 s for dnsmasq before giving up.
constexpr int kReadyTries = 200;
constexpr int kReadyWaitMs = 25;
// This poll timeout bounds how long the destructor waits for Serve to notice m_stop.
constexpr int kServePollMs = 20;

// Writes the low 16 bits of v big-endian; for example, 0xBEEF appends 0xBE and then 0xEF.
void Put16(std::string& out, int v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// True once a server on 127.0.0.1:port answers an A query.
bool Answers(int port) {
  // The bound port is not needed, because only the reply to this one socket matters.
  int ignored;
  int fd = BindLoopback(SOCK_DGRAM, ignored);
  char query[kDnsPacketMax];
  int len = BuildDnsQuery("ready.test", 7, query, sizeof(query));
  sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, query, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  pollfd pfd = {fd, POLLIN, 0};
  // Any datagram readable within kReadyWaitMs counts as an answer, since its ID and content are
  // never checked.
  bool ok = poll(&pfd, 1, kReadyWaitMs) == 1;
  close(fd);
  return ok;
}

}  // namespace

constexpr int kStartAttempts = 3;

// The kernel picks the port, but the socket is closed before returning, so the port is only likely
// to be free when dnsmasq binds it.
int FreeUdpPort() {
  int port;
  close(BindLoopback(SOCK_DGRAM, port));
  return port;
}

bool Dnsmasq::Start(const TempDir& dir, const std::string& hostsFile,
                    const std::vector<std::string>& extra) {
  // The port is free for UDP when chosen, but dnsmasq also binds it for TCP
  // and another process may take it meanwhile: a few fresh tries.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A failed try leaves a child that may still be running, so it is stopped before the next try
    // takes a fresh port.
    if (StartOnce(dir, hostsFile, extra)) return true;
    m_proc.Stop();
  }
  return false;
}

bool Dnsmasq::StartOnce(const TempDir& dir, const std::string& hostsFile,
                        const std::vector<std::string>& extra) {
  // Each try draws a new port, so a port that another process took is not retried.
  m_port = FreeUdpPort();
  std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                   "--keep-in-foreground",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--conf-file=/dev/null",
                                   "--pid-file=",
                                   "--listen-address=127.0.0.1",
                                   "--bind-interfaces",
                                   "--local=/test/",
                                   "--log-facility=-",
                                   "--port=" + std::to_string(m_port),
                                   "--addn-hosts=" + WriteIn(dir, "dnsmasq_hosts", hostsFile)};
  // Extra options come after the fixed ones.
  argv.insert(argv.end(), extra.begin(), extra.end());
  // dnsmasq drops its privileges before it reads the hosts file.
  chmod(dir.path().c_str(), 0755);
  if (!m_proc.Start(argv, dir.path(), {}, dir.File("dnsmasq.out"), dir.File("dnsmasq.err"))) {
    return false;
  }
  for (int i = 0; i < kReadyTries; ++i) {
    if (Answers(m_port)) return true;
    // A Wait(0) result other than -1 is taken to mean dnsmasq has exited, so probing stops at once
    // instead of using up every try.
    if (m_proc.Wait(0) != -1) return false;  // it exited: port taken
  }
  return false;
}

// The socket is bound before the thread starts, so port() is valid once the constructor returns
// and Serve never sees an unset m_fd.
UdpResponder::UdpResponder(Script script, int copies)
    : m_script(std::move(script)),
      m_copies(copies),
      m_stop(false),
      m_queries(0),
      m_lastPort(0),
      m_sent(0) {
  m_fd = BindLoopback(SOCK_DGRAM, m_port);
  m_thread = std::thread(&UdpResponder::Serve, this);
}

// The order is stop, join, then close: Serve must leave its poll loop before the descriptor it
// polls is closed.
UdpResponder::~UdpResponder() {
  m_stop = true;
  m_thread.join();
  close(m_fd);
}

void UdpResponder::Serve() {
  while (!m_stop) {
    pollfd pfd = {m_fd, POLLIN, 0};
    if (poll(&pfd, 1, kServePollMs) != 1) continue;
    char buf[kDnsPacketMax];
    sockaddr_in from;
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    // lastPort and the query count are updated before the script runs, so a script can read
    // lastPort() for the very query it is answering.
    m_lastPort = ntohs(from.sin_port);
    ++m_queries;
    std::string reply = m_script(std::string(buf, n));
    // Each copy is counted in m_sent as it is sent. An empty reply, or a copies value of zero or
    // less, sends nothing.
    for (int i = 0; i < m_copies && !reply.empty(); ++i) {
      sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      ++m_sent;
    }
  }
}

// Turns each dot-separated part into a length byte plus its text, then adds a final zero byte. For
// example, "a.bc" becomes \x01 a \x02 b c \0, and "" becomes two zero bytes.
std::string Labels(const std::string& name) {
  std::string out;
  size_t start = 0;
  for (size_t dot = name.find('.');; dot = name.find('.', start)) {
    std::string label = name.substr(start, dot == std::string::npos ? dot : dot - start);
    out += static_cast<char>(label.size());
    out += label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out + '\0';
}

// The header is written as id, flags, qdcount, ancount and two zero counts. A negative ancount
// means the real record count is used. One question of type 1, class 1 is always written, whatever
// qdcount says.
std::string MakeAnswer(uint16_t id, const std::string& qname, const std::vector<Rr>& answers,
                       uint16_t flags, int qdcount, int ancount) {
  std::string out;
  Put16(out, id);
  Put16(out, flags);
  Put16(out, qdcount);
  Put16(out, ancount < 0 ? static_cast<int>(answers.size()) : ancount);
  Put16(out, 0);
  Put16(out, 0);
  out += Labels(qname);
  Put16(out, 1);
  Put16(out, 1);
  for (const Rr& rr : answers) {
    out += rr.owner;
    Put16(out, rr.type);
    Put16(out, 1);
    // These are the four bytes of each record's TTL field.
    out += std::string("\0\0\x0e\x10", 4);
    // The rdlength matches the real rdata size; tests that need a false length edit the bytes
    // afterwards.
    Put16(out, static_cast<int>(rr.rdata.size()));
    out += rr.rdata;
  }
  return out;
}

std::string A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                     static_cast<char>(d)};
}

// Reads the first two bytes big-endian. The query must hold at least two bytes.
uint16_t QueryId(const std::string& query) {
  return static_cast<uint16_t>((static_cast<uint8_t>(query[0]) << 8) |
                               static_cast<uint8_t>(query[1]));
}

std::string QueryName(const std::string& query) {
  std::string name;
  for (size_t pos = 12; pos < query.size() && query[pos] != '\0';) {
    size_t len = static_cast<uint8_t>(query[pos]);
    if (!name.empty()) name += '.';
    name += query.substr(pos + 1, len);
    pos += len + 1;
  }
  return name;
}

// The file is always named crawler.ini inside dir.
std::string WriteIni(const TempDir& dir, const std::string& text) {
  return WriteIn(dir, "crawler.ini", text);
}

}  // namespace crawler_test
