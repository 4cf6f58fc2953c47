// The appender of type "SocketAppender": every event becomes one frame sent
// to one of several log collection servers in turn. A server that fails (a
// send time-out included) is left alone for the reconnection delay, so it
// never holds more than one connection. A frame counts as sent only once
// the server must have read it (see ReplayWindow); the frames of a
// connection that fails before then go back to the front of the spool, or
// without one are counted lost, never sent. Undeliverable records are
// counted and dropped, and the counts go to a dated record file now and
// then. A record is never sent cut: one that no frame can hold is kept
// whole in an overflow file instead. With a spool directory, records that
// cannot be sent are stored there and a sender thread of the appender
// replays them, oldest first, delivering each at least once; the thread
// also finishes quiet connections, with a spool or without.
// Thread-safety: the logging dependency calls append and close one at a time
// per appender, under the appender's lock, which the sender thread takes too;
// the accessors are for that same caller or for tests once logging has
// stopped.
#ifndef KLOG_SOCKETAPPENDER_H_
#define KLOG_SOCKETAPPENDER_H_

#include <log4cplus/appender.h>
#include <log4cplus/helpers/timehelper.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "klog/AppenderLock.h"
#include "klog/CounterSlot.h"
#include "klog/LogFrame.h"
#include "klog/LogSpool.h"
#include "klog/MissedLogFile.h"
#include "klog/ReplayWindow.h"
#include "klog/SocketBuffer.h"
#include "kpub/klog_drops.h"
#include "kpub/kmetrics.h"

namespace klog {

class SocketAppender : public log4cplus::Appender {
 public:
  explicit SocketAppender(const log4cplus::helpers::Properties& properties);
  ~SocketAppender() override;

  void close() override;
  void setName(const log4cplus::tstring& name) override;
  std::string getInfo() const;
  int getLostCount() const { return m_counts.lost; }
  int geterror() const { return appendError; }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  // Reconnection and counter-line times: intervals, so on the monotonic
  // clock; the record file's name and lines take the time of day.
  typedef std::chrono::steady_clock::time_point Time;

  void ReadServers(const log4cplus::helpers::Properties& properties);
  // `fresh` is set when the connection was made for this record.
  bool openSocket(bool& fresh) REQUIRES(m_lock);
  bool Usable(size_t index) REQUIRES(m_lock);
  void CloseConnection(size_t index);
  bool SendFrame(const char* frame, size_t size, bool replayed) REQUIRES(m_lock);
  void ConfirmRead(size_t index) REQUIRES(m_lock);
  void CountDelivered(const ReplayWindow::Delivered& delivered) REQUIRES(m_lock);
  void GiveBack(ReplayWindow& window) REQUIRES(m_lock);
  void FailConnection(size_t index) REQUIRES(m_lock);
  // A connection being ended in good order, out of use.
  struct Ending {
    size_t index;
    int fd;
    ReplayWindow window;
  };
  std::vector<Ending> TakeEnding(bool quietOnly);
  static std::vector<bool> AwaitClose(const std::vector<Ending>& ending, int waitMs);
  void Ended(Ending& e, bool closedInOrder) REQUIRES(m_lock);
  void OpenSpool(const log4cplus::helpers::Properties& properties) REQUIRES(m_lock);
  void Spool() REQUIRES(m_lock);
  enum Replay { kReplaySent, kReplayEmpty, kReplayFailed };
  void ReplayLoop();
  Replay ReplayOne();
  void Tick();
  void StopSender();
  void DrainSpool();
  FrameHead HeadOf(const log4cplus::spi::InternalLoggingEvent& event) const;
  size_t Compress(const std::string& message);
  bool BuildFrame(const log4cplus::spi::InternalLoggingEvent& event) REQUIRES(m_lock);
  void KeepWhole(const FrameHead& head, const char* payload, size_t size, size_t length)
      REQUIRES(m_lock);
  std::string OverflowPath() const REQUIRES(m_lock);
  std::string SendFailureLine(size_t index, int error) const;
  void ReportSendFailure(int error) REQUIRES(m_lock);
  // Its counters on the metrics page (records sent, lost and spooled),
  // kept per appender name.
  KPub::AppenderCounters& Metrics() REQUIRES(m_lock) { return m_metrics.Get(); }
  void CountSent() REQUIRES(m_lock);
  void CountLost() REQUIRES(m_lock);
  void CountSpooled() REQUIRES(m_lock);
  void CountReplayed() REQUIRES(m_lock);

  std::vector<std::string> hosts;
  std::vector<int> sockets;  // descriptor per server, -1 while closed
  std::vector<Time> ReconnectTimes;
  // Per server: what its connection sent that may not have been read yet,
  // and when it last sent.
  std::vector<ReplayWindow> m_windows;
  std::vector<Time> m_lastSend;
  uint64_t m_peerBytes;
  std::chrono::seconds m_quietFinish;
  size_t curhost = 0;
  std::chrono::seconds delay;
  int port;
  std::vector<int> ports;
  std::string serverName;
  int appendError = 32;
  DeliveryCounts m_counts;
  MissedLogFile m_missed;
  timeval timeout;
  int bufferSize;
  std::string compress;
  uint64_t m_overflowMaxBytes = 0;

  // Made once and reused for every record: the frame and the compressed
  // payload.
  bool m_bCompress;
  int m_iFreshWaitMs;
  std::string m_strPid;
  SocketBuffer m_frame;
  std::vector<char> m_work;

  // The appender's lock as the lock analysis sees it. Every member above is
  // guarded by it too; the analysis checks the spool and the counters.
  AppenderLock m_lock{access_mutex};
  // Store and forward, when "SpoolDir" is set. The sender thread takes the
  // appender's lock for each frame it replays.
  std::unique_ptr<LogSpool> m_spool GUARDED_BY(m_lock);
  // The oldest frame, once read, is held until sent (only the sender takes
  // frames from the spool, so it stays the oldest unless frames are given
  // back before it).
  std::vector<char> m_replay GUARDED_BY(m_lock);
  bool m_held GUARDED_BY(m_lock) = false;
  KPub::DropReport m_spoolDrops GUARDED_BY(m_lock);
  std::thread m_sender;
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  bool m_bStop = false;  // guarded by m_wakeMutex
  CounterSlot m_metrics GUARDED_BY(m_lock);
};

}  // namespace klog

#endif  // KLOG_SOCKETAPPENDER_H_
