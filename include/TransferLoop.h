// The transfers of one download thread: a libcurl multi handle in socket
// mode on one epoll set, libcurl's timer, and the thread's wake signals
// watched in the same set. Owned and driven by one thread; nothing here is
// locked. Open before the thread runs, Close after it has ended.
#ifndef CRAWLER_TRANSFERLOOP_H_
#define CRAWLER_TRANSFERLOOP_H_

#include <curl/curl.h>
#include <stdint.h>
#include <sys/epoll.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "WakeSignal.h"

// What the loop asks of the thread that owns the handles.
class TransferOwner {
 public:
  virtual ~TransferOwner() = default;
  // Whether `curl` is a handle of an item in flight; a socket of any other
  // handle is not watched.
  virtual bool OwnsHandle(CURL* curl) = 0;
  // A transfer has finished; the handle is still attached.
  virtual void TransferDone(CURLMsg* msg) = 0;
};

class TransferLoop {
 public:
  explicit TransferLoop(TransferOwner* owner) : m_owner(owner) {}
  ~TransferLoop() { Close(); }
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // The multi handle keeping at most `idleConnections` connections open
  // between transfers, and an epoll set for `capacity` transfers watching
  // `signals`. False, with an ERROR line saying what failed, otherwise.
  bool Open(int capacity, long idleConnections, std::initializer_list<WakeSignal*> signals);
  // Ends the multi handle and the epoll set; every handle must have been
  // detached.
  void Close();

  // Starts a transfer on `curl`, on libcurl's next timeout action.
  bool Attach(CURL* curl);
  void Detach(CURL* curl);
  // When libcurl next wants its timeout serviced (MonotonicMicroseconds),
  // 0 when it asked for none.
  uint64_t TimerDue() const { return m_timerDue; }
  // Waits in epoll for at most `waitMillis` (-1: no limit), clears the wake
  // signals that fired, lets libcurl act on the sockets that are ready and
  // on its timer when due, and reports every transfer that finished.
  void Drive(int waitMillis);

 private:
  static int SocketCallback(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
  static int TimerCallback(CURLM* multi, long timeoutMillis, void* userp);
  void SetSocketEvents(curl_socket_t s, int what, void* socketp);
  bool TimerExpired() const;
  void Act(curl_socket_t s, int mask);

  TransferOwner* m_owner;
  CURLM* m_multi = nullptr;
  int m_epoll = -1;
  int m_capacity = 0;
  std::unique_ptr<epoll_event[]> m_events;
  std::vector<WakeSignal*> m_signals;
  uint64_t m_timerDue = 0;
};

#endif  // CRAWLER_TRANSFERLOOP_H_
