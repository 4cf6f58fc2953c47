// The appender of type "SocketAppender": every event becomes one frame sent
// to one of several log collection servers in turn. A server that fails is
// left alone for the reconnection delay; undeliverable records are counted
// and dropped, and the counts go to a dated record file now and then.
// Thread-safety: the logging dependency calls append and close one at a time
// per appender; the accessors are for that same caller or for tests once
// logging has stopped.
#ifndef KLOG_SOCKETAPPENDER_H_
#define KLOG_SOCKETAPPENDER_H_

#include <log4cplus/appender.h>
#include <log4cplus/helpers/timehelper.h>
#include <stdio.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

#include "klog/LogFrame.h"
#include "klog/SocketBuffer.h"
#include "kpub/kmetrics.h"

namespace klog {

class SocketAppender : public log4cplus::Appender {
 public:
  explicit SocketAppender(const log4cplus::helpers::Properties& properties);
  ~SocketAppender() override;

  void close() override;
  std::string getInfo() const;
  int getLostCount() const { return lostCount; }
  int geterror() const { return appendError; }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  // Reconnection and counter-line times: intervals, so on the monotonic
  // clock; the record file's name and lines take the time of day.
  typedef std::chrono::steady_clock::time_point Time;

  void ReadServers(const log4cplus::helpers::Properties& properties);
  bool openSocket();
  bool Usable(size_t index);
  void CloseConnection(size_t index);
  void BuildFrame(const log4cplus::spi::InternalLoggingEvent& event);
  void ReportSendFailure(int error);
  void recordMissed(bool ifConsiderTime);
  bool OpenRecordFile(const std::string& path);
  // Its counters on the metrics page (records sent, lost and spooled),
  // kept per appender name.
  KPub::AppenderCounters& Metrics();

  std::vector<std::string> hosts;
  std::vector<int> sockets;  // descriptor per server, -1 while closed
  std::vector<Time> ReconnectTimes;
  size_t curhost = 0;
  std::chrono::seconds delay;
  int port;
  std::vector<int> ports;
  std::string serverName;
  int appendError = 32;
  int lostCount = 0;
  int successCount = 0;
  Time recordTime;
  timeval timeout;
  int bufferSize;
  std::chrono::seconds recordInterval;
  std::string recordPath;
  FILE* pFile = nullptr;
  std::string currentPath;
  std::string compress;

  // Made once and reused for every record: the frame and the compressed
  // payload.
  bool m_bCompress;
  std::string m_strPid;
  SocketBuffer m_frame;
  std::vector<char> m_work;
  KPub::AppenderCounters* m_metrics = nullptr;
};

}  // namespace klog

#endif  // KLOG_SOCKETAPPENDER_H_
