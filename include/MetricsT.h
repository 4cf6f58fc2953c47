// The metrics listener: a small HTTP server on its own thread that answers
// "GET /metrics" with the page its Page function makes, and every other
// request with 404. All sockets are non-blocking and driven by one epoll
// set; a connection may send at most kMaxRequestHead bytes of request head,
// gets one answer and is closed, and is dropped after kConnectionMillis
// whatever it does, so no client can hold the thread. The page is made on
// this thread from counters and lock-free reads, never waiting for the
// crawler's threads. Init and ThreadExit are called by the main thread;
// everything else belongs to the listener thread.
#ifndef CRAWLER_METRICST_H_
#define CRAWLER_METRICST_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "ListenAddress.h"
#include "Thread.h"
#include "WakeSignal.h"

class MetricsT : public Thread {
 public:
  typedef std::function<std::string()> Page;

  static constexpr size_t kMaxRequestHead = 8192;
  static constexpr int kMaxConnections = 16;
  static constexpr int kConnectionMillis = 5000;

  explicit MetricsT(Page page);
  ~MetricsT() override;
  MetricsT(const MetricsT&) = delete;
  MetricsT& operator=(const MetricsT&) = delete;

  // Binds and listens; starts nothing. False with the system's reason in
  // `error`.
  bool Init(const ListenAddress& address, std::string& error);
  // The address bound, with the port the system chose for port 0.
  const std::string& Address() const { return m_address; }
  void run() override;
  // Stops the loop and joins the thread if it ends before `before`
  // (CLOCK_MONOTONIC; null: without bound). False when it was still running.
  bool ThreadExit(const timespec* before = nullptr);

 private:
  struct Connection {
    std::string in;
    std::string out;
    size_t sent = 0;
    bool answered = false;  // the answer is queued; what comes in is dropped
    bool eof = false;       // the client has shut its side
    uint64_t deadline = 0;  // MonotonicMicroseconds
  };

  void Accept();
  void Serve(int fd, uint32_t events);
  void Read(int fd, Connection& conn);
  void Answer(int fd, Connection& conn);
  bool Write(int fd, Connection& conn);
  static uint32_t Events(const Connection& conn);
  void Close(int fd);
  void DropExpired();
  int WaitMillis() const;
  // Out of descriptors, the listener stops accepting for a while instead of
  // being woken for the same waiting connection over and over.
  void PauseAccepting();
  void ResumeAccepting();

  Page m_page;
  int m_listen_fd;
  int m_epoll_fd;
  std::string m_address;
  WakeSignal m_wake;
  std::atomic<bool> m_bexit;
  std::map<int, Connection> m_connections;
  uint64_t m_acceptPausedUntil = 0;  // MonotonicMicroseconds; 0 while accepting
  bool m_toldOutOfDescriptors = false;
};

// The process's listener; null when "metrics_listen" is not set.
extern MetricsT* g_pMetricsT;

#endif  // CRAWLER_METRICST_H_
