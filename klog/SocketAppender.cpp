#include "klog/SocketAppender.h"

#include <errno.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "klog/LogServerLink.h"
#include "klog/TimePattern.h"
#include "klog/kcompress.h"
#include "kpub/klog_internal.h"
#include "kpub/kmetrics.h"
#include "kpub/kstring.h"

namespace klog {

namespace {

const char kDefaultRecordPath[] = "/home/s/tmp/klog_missed_%Y%m%d.log";
constexpr int kDefaultDelay = 5;
constexpr int kDefaultPort = 9998;
constexpr int kDefaultTimeoutUSec = 1000;
constexpr int kDefaultBufferKiB = 512;
constexpr size_t kHostNameMax = 4096;
constexpr long kMicrosPerSecond = 1000000;
constexpr mode_t kOthersMayWrite = 022;

struct SendFailureText {
  int error;
  const char* format;  // process id, host entry, port
};

const SendFailureText kSendFailures[] = {
    {0, "[%d] SocketAppender::append()- Interrupted system call"},
    {EINTR, "[%d] SocketAppender::append()- Interrupted system call"},
    {EAGAIN, "[%d] SocketAppender::append()- timeout"},
    {EPIPE, "[%d] SocketAppender::append()- logsrv closed - %s:%u"},
};
const char kWriteFailed[] = "[%d] SocketAppender::append()- write failed(%d) - %s:%u";

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A present property is read as a leading decimal integer (no digits: 0).
long NumberProperty(const log4cplus::helpers::Properties& p, const char* key, long fallback) {
  return p.exists(key) ? atol(p.getProperty(key).c_str()) : fallback;
}

std::string TextProperty(const log4cplus::helpers::Properties& p, const char* key,
                         const char* fallback) {
  return p.exists(key) ? p.getProperty(key) : fallback;
}

std::string HostName() {
  char name[kHostNameMax + 1] = "";
  gethostname(name, kHostNameMax);
  return name;
}

bool IsNo(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), ::tolower);
  return value == "no";
}

}  // namespace

SocketAppender::SocketAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::Appender(properties),
      delay(NumberProperty(properties, "ReconnectionDelay", kDefaultDelay)),
      port(static_cast<int>(NumberProperty(properties, "port", kDefaultPort))),
      serverName(properties.getProperty("ServerName") + HostName()),
      recordTime(std::chrono::steady_clock::now()),
      bufferSize(static_cast<int>(NumberProperty(properties, "BufferSize", kDefaultBufferKiB))),
      recordInterval(NumberProperty(properties, "RecordInterval", 0)),
      recordPath(TextProperty(properties, "RecordPath", kDefaultRecordPath)),
      compress(TextProperty(properties, "Compress", "no")),
      m_bCompress(!IsNo(compress)),
      m_strPid(std::to_string(getpid())),
      m_frame(kFrameSize) {
  long usec = NumberProperty(properties, "TimeoutUSec", kDefaultTimeoutUSec);
  timeout.tv_sec = static_cast<time_t>(usec / kMicrosPerSecond);
  timeout.tv_usec = static_cast<suseconds_t>(usec % kMicrosPerSecond);
  ReadServers(properties);
}

SocketAppender::~SocketAppender() { destructorImpl(); }

void SocketAppender::ReadServers(const log4cplus::helpers::Properties& properties) {
  for (const ServerEntry& entry : ParseServerList(properties.getProperty("host"), port)) {
    hosts.push_back(entry.host);
    ports.push_back(entry.port);
    sockets.push_back(-1);
    ReconnectTimes.push_back(recordTime);
  }
}

std::string SocketAppender::getInfo() const {
  return "SocketAppender-" + (hosts.empty() ? std::string() : hosts.front());
}

void SocketAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  recordMissed(true);
  if (!openSocket()) {
    ++lostCount;
    Metrics().lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  BuildFrame(event);
  int error = SendWhole(sockets[curhost], m_frame.data(), m_frame.size(), timeout);
  if (error == 0) {
    appendError = 0;
    ++successCount;
    Metrics().sent.fetch_add(1, std::memory_order_relaxed);
  } else {
    ReportSendFailure(error);
  }
  curhost = (curhost + 1) % hosts.size();
}

// The configurator names an appender only after making it, so the counters
// are looked up at the first record.
KPub::AppenderCounters& SocketAppender::Metrics() {
  if (m_metrics == nullptr) m_metrics = &KPub::AppenderMetrics(getName());
  return *m_metrics;
}

// A connection the server has closed is dropped and made again at once: a
// frame sent on it would count as delivered and be lost (a restarted server
// would lose the first record sent to it).
bool SocketAppender::Usable(size_t index) {
  if (sockets[index] < 0) return false;
  if (!PeerClosed(sockets[index])) return true;
  CloseConnection(index);
  return false;
}

bool SocketAppender::openSocket() {
  if (hosts.empty()) return false;
  if (Usable(curhost)) return true;
  const Time now = std::chrono::steady_clock::now();
  for (size_t tried = 0; tried < hosts.size(); ++tried) {
    if (Usable(curhost)) return true;
    if (now >= ReconnectTimes[curhost]) {
      sockets[curhost] = ConnectServer({hosts[curhost], ports[curhost]}, bufferSize, timeout);
      if (sockets[curhost] >= 0) return true;
      KPub::InternalError(Format("[%d] SocketAppender::append()- Cannot connect to server %s:%d",
                                 getpid(), hosts[curhost].c_str(), ports[curhost]));
      ReconnectTimes[curhost] = now + delay;
    }
    curhost = (curhost + 1) % hosts.size();
  }
  return false;
}

void SocketAppender::CloseConnection(size_t index) {
  if (sockets[index] >= 0) ::close(sockets[index]);
  sockets[index] = -1;
}

// A send time-out closes the connection but leaves the server available at
// once; other failures keep it alone for the delay.
void SocketAppender::ReportSendFailure(int error) {
  CloseConnection(curhost);
  appendError = error;
  ++lostCount;
  Metrics().lost.fetch_add(1, std::memory_order_relaxed);
  const char* host = hosts[curhost].c_str();
  unsigned serverPort = static_cast<unsigned>(ports[curhost]);
  std::string text = Format(kWriteFailed, getpid(), error, host, serverPort);
  for (const SendFailureText& known : kSendFailures) {
    if (known.error == error) text = Format(known.format, getpid(), host, serverPort);
  }
  KPub::InternalError(text);
  if (error != EAGAIN) ReconnectTimes[curhost] = std::chrono::steady_clock::now() + delay;
}

// A compressed payload that would not fit the frame goes as the plain
// message (version 20, cut to fit) rather than as a cut zlib stream no
// receiver could decode; so does one whose compression failed.
void SocketAppender::BuildFrame(const log4cplus::spi::InternalLoggingEvent& event) {
  FrameHead head;
  head.serverName = serverName;
  head.loggerName = event.getLoggerName();
  head.level = static_cast<uint32_t>(event.getLogLevel());
  head.ndc = event.getNDC();
  head.thread = event.getThread();
  head.pid = m_strPid;
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(event.getTimestamp().time_since_epoch())
          .count();
  head.seconds = static_cast<uint32_t>(micros / kMicrosPerSecond);
  head.micros = static_cast<uint32_t>(micros % kMicrosPerSecond);
  head.file = event.getFile();
  head.line = static_cast<uint32_t>(event.getLine());
  const std::string& message = event.getMessage();
  if (m_bCompress) {
    long size = k_compressBound(static_cast<long>(message.size()));
    if (m_work.size() < static_cast<size_t>(size)) m_work.resize(static_cast<size_t>(size));
    int rc = k_compress(message.data(), static_cast<long>(message.size()), m_work.data(), &size,
                        kCompressZlib);
    if (rc != COMPRESS_OK) {
      log4cplus::helpers::getLogLog().warn(
          Format("[%d] helpers::readFromBuffer() Compress failedi: %d", getpid(), rc));
    } else if (static_cast<size_t>(size) <= MessageRoom(head)) {
      head.version = kVersionCompressed;
      WriteFrame(m_frame, head, m_work.data(), static_cast<size_t>(size));
      return;
    }
  }
  head.version = kVersionPlain;
  WriteFrame(m_frame, head, message.data(), message.size());
}

void SocketAppender::recordMissed(bool ifConsiderTime) {
  if (recordInterval.count() <= 0) return;
  const Time now = std::chrono::steady_clock::now();
  if (ifConsiderTime && !(now > recordTime)) return;
  const time_t seconds = log4cplus::helpers::to_time_t(log4cplus::helpers::now());
  std::string path = ExpandTimePattern(recordPath, seconds);
  if ((pFile == nullptr || path != currentPath) && !OpenRecordFile(path)) return;
  fprintf(pFile, "[%s] [PID:%d] Missed logs: %d | Success logs: %d\n",
          KPub::LocalTimeText(seconds).c_str(), getpid(), lostCount, successCount);
  fflush(pFile);
  recordTime = now + recordInterval;
  lostCount = 0;
  successCount = 0;
}

// The record file is shared by the processes of a machine, so others may
// write it too.
bool SocketAppender::OpenRecordFile(const std::string& path) {
  if (pFile != nullptr) fclose(pFile);
  currentPath = path;
  pFile = fopen(path.c_str(), "a+");
  if (pFile == nullptr || access(path.c_str(), W_OK) != 0) {
    KPub::InternalError(Format("[%d] Failed to access the log file: %s", getpid(), path.c_str()));
    if (pFile != nullptr) fclose(pFile);
    pFile = nullptr;
    return false;
  }
  struct stat st;
  if (fstat(fileno(pFile), &st) != 0) {
    KPub::InternalError("Failed to get file stat.");
  } else {
    fchmod(fileno(pFile), st.st_mode | kOthersMayWrite);
  }
  return true;
}

// Taken under the appender's lock: the end of the process may close it
// while other threads still log. Counts since the last counter line are
// written out, so the lines of a whole run add up to every record it logged
// (an appender that saw no record since writes nothing).
void SocketAppender::close() {
  log4cplus::thread::MutexGuard guard(access_mutex);
  log4cplus::helpers::getLogLog().debug("Entering SocketAppender::close()...");
  if (lostCount != 0 || successCount != 0) recordMissed(false);
  if (pFile != nullptr) fclose(pFile);
  pFile = nullptr;
  for (size_t i = 0; i < sockets.size(); ++i) CloseConnection(i);
  hosts.clear();
  sockets.clear();
  ports.clear();
  ReconnectTimes.clear();
  curhost = 0;
  closed = true;
}

}  // namespace klog
