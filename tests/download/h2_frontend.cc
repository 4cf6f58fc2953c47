/*
 * Starts nghttpx as a child process for one test and waits until its frontend port accepts
 * connections. The constructor retries StartOnce up to kStartAttempts times and calls Stop on the
 * child after each failed try. StartOnce gets a port from the kernel, launches nghttpx on it in
 * front of the backend port, then polls with plain TCP connects. m_port is rewritten on each try,
 * so Port() refers to the last attempt.
 */
#include "h2_frontend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kStartAttempts = 3;
// With 200 polls 25 ms apart, one attempt waits roughly 5 seconds before it counts as failed.
constexpr int kReadyPolls = 200;
constexpr auto kReadyPause = std::chrono::milliseconds(25);

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Binding port 0 makes the kernel choose a port, and getsockname reads the number back. Closing
// the socket releases the port so nghttpx can bind it.
int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A successful connect shows that something listens on the loopback port. The connection is closed
// at once without sending anything.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

H2Frontend::H2Frontend(const std::string& certDir, int backendPort) {
  // The port is free when chosen, but another process may take it before
  // nghttpx binds it: a few fresh tries.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (StartOnce(certDir, backendPort)) return;
    m_proc.Stop();
  }
  ADD_FAILURE() << "nghttpx did not start; see " << certDir << "/nghttpx.err";
}

bool H2Frontend::StartOnce(const std::string& certDir, int backendPort) {
  m_port = FreeTcpPort();
  const std::vector<std::string> argv = {"/usr/sbin/nghttpx",
                                         "--conf=/dev/null",
                                         "--single-process",
                                         "--workers=1",
                                         "--no-ocsp",
                                         "--frontend=127.0.0.1," + std::to_string(m_port),
                                         "--backend=127.0.0.1," + std::to_string(backendPort),
                                         "--errorlog-file=" + certDir + "/nghttpx.err",
                                         certDir + "/key.pem",
                                         certDir + "/cert.pem"};
  if (!m_proc.Start(argv, certDir, {}, certDir + "/nghttpx.out", certDir + "/nghttpx.out")) {
    return false;
  }
  for (int i = 0; i < kReadyPolls; ++i) {
    if (Accepts(m_port)) return true;
    // Checking after every refused connect notices a child that died at once, instead of after all
    // polls.
    if (m_proc.Wait(0) != -1) return false;  // it exited: port taken
    std::this_thread::sleep_for(kReadyPause);
  }
  // Running out of polls counts as a failed attempt, so the constructor stops the child and tries
  // a fresh port.
  return false;
}
