#include "klog/SocketAppender.h"

#include <errno.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "klog/AppenderProperties.h"
#include "klog/FrameCompress.h"
#include "klog/FrameFile.h"
#include "klog/LogServerLink.h"
#include "klog/TimePattern.h"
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
constexpr long kMicrosPerSecond = 1000000;

struct SendFailureText {
  int error;
  const char* format;  // process id, host entry, port
};

const SendFailureText kSendFailures[] = {
    {0, "[%d] SocketAppender::append()- Interrupted system call"},
    {EINTR, "[%d] SocketAppender::append()- Interrupted system call"},
    {EAGAIN, "[%d] SocketAppender::append()- timeout"},
    {EPIPE, "[%d] SocketAppender::append()- logsrv closed - %s:%u"},
    {ECONNRESET, "[%d] SocketAppender::append()- logsrv closed - %s:%u"},
};
const char kWriteFailed[] = "[%d] SocketAppender::append()- write failed(%d) - %s:%u";
// Process id, logger name, message length, path.
const char kKeptWhole[] =
    "[%d] SocketAppender::append()- record too long for a frame, not sent: logger %s, %zu bytes, "
    "kept whole in %s";
const char kNotKept[] =
    "[%d] SocketAppender::append()- record too long for a frame, not sent: logger %s, %zu bytes, "
    "could not be kept in %s";
const char kOverflowFull[] =
    "[%d] SocketAppender::append()- record too long for a frame, not sent: logger %s, %zu bytes, "
    "not kept: %s is full";
const char kOverflowName[] = "klog_overflow_%Y%m%d.frames";
// Process id, spool directory, count.
const char kSpoolDropFormat[] =
    "[%d] SocketAppender::append()- spool %s full or not writable: %ld records missed since the "
    "last report";
constexpr long kDefaultSpoolMaxBytes = 1L << 30;
constexpr std::chrono::seconds kSpoolSyncPeriod(1);
// How soon the sender tries again while no server takes a frame (servers
// in their reconnection delay are skipped without a connection attempt).
constexpr std::chrono::milliseconds kReplayRetry(100);
// How long the end of the process keeps sending the spool.
constexpr std::chrono::seconds kCloseDrain(5);
// Process id, bytes, spool directory.
const char kSpoolLeftFormat[] =
    "[%d] SocketAppender- %llu bytes of records stay in the spool %s at exit; the next start "
    "sends them";
// How long the first record on a new connection waits for the server to
// close it: a server (or balancer) that accepts and closes at once would
// otherwise take every record into the void with no error. As long as a
// send may take, within these bounds; only new connections pay it.
constexpr long kMinFreshWaitMs = 20;
constexpr long kMaxFreshWaitMs = 100;
// A connection quiet this long with frames not yet known read is finished
// (closed in good order, which confirms them), so no frame waits for
// confirmation much longer.
constexpr int kDefaultQuietFinishSec = 10;
// However busy the connection, no frame waits longer than this.
constexpr std::chrono::seconds kLongestHold(60);
// How long the server may take to answer with its own close; a healthy one
// does in a round trip.
constexpr int kFinishWaitMs = 1000;
// Process id, host entry, port, records given back.
const char kNotConfirmed[] =
    "[%d] SocketAppender::append()- logsrv did not confirm reading - %s:%u: %zu records not "
    "delivered";

// The monotonic clock at the kernel tick: what quiet and hold times need,
// for less than a precise reading costs on every record.
std::chrono::steady_clock::time_point CoarseNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

bool IsNo(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), ::tolower);
  return value == "no";
}

}  // namespace

SocketAppender::SocketAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::Appender(properties),
      m_peerBytes(static_cast<uint64_t>(
          std::max(NumberProperty(properties, "PeerBufferBytes",
                                  static_cast<long>(DefaultPeerBufferBytes())),
                   0L))),
      m_quietFinish(NumberProperty(properties, "QuietFinishSec", kDefaultQuietFinishSec)),
      delay(NumberProperty(properties, "ReconnectionDelay", kDefaultDelay)),
      port(static_cast<int>(NumberProperty(properties, "port", kDefaultPort))),
      serverName(properties.getProperty("ServerName") + HostName()),
      m_missed(TextProperty(properties, "RecordPath", kDefaultRecordPath),
               std::chrono::seconds(NumberProperty(properties, "RecordInterval", 0))),
      bufferSize(static_cast<int>(NumberProperty(properties, "BufferSize", kDefaultBufferKiB))),
      compress(TextProperty(properties, "Compress", "no")),
      m_bCompress(!IsNo(compress)),
      m_strPid(std::to_string(getpid())),
      m_frame(kFrameSize),
      m_spoolDrops(kSpoolDropFormat, m_missed.ReportPeriod()) {
  long usec = NumberProperty(properties, "TimeoutUSec", kDefaultTimeoutUSec);
  timeout.tv_sec = static_cast<time_t>(usec / kMicrosPerSecond);
  timeout.tv_usec = static_cast<suseconds_t>(usec % kMicrosPerSecond);
  m_iFreshWaitMs =
      static_cast<int>(std::min(std::max(usec / 1000, kMinFreshWaitMs), kMaxFreshWaitMs));
  // As much as the spool may hold, unless said otherwise.
  m_overflowMaxBytes = static_cast<uint64_t>(
      std::max(NumberProperty(properties, "OverflowMaxBytes",
                              NumberProperty(properties, "SpoolMaxBytes", kDefaultSpoolMaxBytes)),
               0L));
  ReadServers(properties);
  OpenSpool(properties);
  m_sender = std::thread(&SocketAppender::ReplayLoop, this);
}

// A spool directory that cannot be used leaves the appender without one
// (records that cannot be sent are then lost, as without the property).
void SocketAppender::OpenSpool(const log4cplus::helpers::Properties& properties) {
  const std::string dir = properties.getProperty("SpoolDir");
  if (dir.empty()) return;
  const long maxBytes = NumberProperty(properties, "SpoolMaxBytes", kDefaultSpoolMaxBytes);
  m_spool.reset(new LogSpool("SocketAppender", dir, static_cast<uint64_t>(std::max(maxBytes, 0L))));
  if (!m_spool->Open()) m_spool.reset();
}

// The sender: replays the spool oldest first, one frame at a time under the
// appender's lock (the connections are the appender's), and once a second
// makes the spool durable and finishes quiet connections (without a spool,
// that is all it does). It waits between tries while no server takes a
// frame, and sleeps while the spool is empty.
void SocketAppender::ReplayLoop() {
  Time nextSync = std::chrono::steady_clock::now() + kSpoolSyncPeriod;
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  while (!m_bStop) {
    lock.unlock();
    const Replay replay = ReplayOne();
    if (std::chrono::steady_clock::now() >= nextSync) {
      Tick();
      nextSync = std::chrono::steady_clock::now() + kSpoolSyncPeriod;
    }
    lock.lock();
    if (replay == kReplayEmpty && !m_bStop) m_wake.wait_for(lock, kSpoolSyncPeriod);
    if (replay == kReplayFailed && !m_bStop) m_wake.wait_for(lock, kReplayRetry);
  }
}

// Each server is offered the frame once before the sender waits; a long
// outage does not read the held frame again at every try. A failure may
// give frames back before it, so the oldest is asked for again then.
SocketAppender::Replay SocketAppender::ReplayOne() {
  AppenderGuard guard(m_lock);
  if (m_spool == nullptr) return kReplayEmpty;
  for (size_t tried = 0; tried < hosts.size(); ++tried) {
    if (!m_held) {
      const bool found = m_spool->Peek(m_replay);
      Metrics().spoolDamagedBytes.fetch_add(m_spool->TakeDamagedBytes());
      if (!found) return kReplayEmpty;
    }
    m_held = true;
    if (!SendFrame(m_replay.data(), m_replay.size(), true)) continue;
    m_spool->Pop();
    m_held = false;
    appendError = 0;
    return kReplaySent;
  }
  return kReplayFailed;
}

// The last attempt at the end: every server is offered the spool again,
// its reconnection delay notwithstanding (one back since its last failure
// takes it), and the spool is sent for as long as a server takes it,
// kCloseDrain at most.
void SocketAppender::DrainSpool() {
  {
    AppenderGuard guard(m_lock);
    if (m_spool == nullptr) return;
    for (Time& at : ReconnectTimes) at = std::chrono::steady_clock::now();
  }
  const Time end = std::chrono::steady_clock::now() + kCloseDrain;
  while (std::chrono::steady_clock::now() < end && ReplayOne() == kReplaySent) {
  }
}

// Once a second: the spool made durable, quiet connections finished. The
// wait for their servers is made without the appender's lock: logging goes
// on meanwhile, on new connections.
void SocketAppender::Tick() {
  std::vector<Ending> ending;
  {
    AppenderGuard guard(m_lock);
    if (m_spool != nullptr) m_spool->Sync();
    ending = TakeEnding(true);
  }
  if (ending.empty()) return;
  const std::vector<bool> inOrder = AwaitClose(ending, kFinishWaitMs);
  AppenderGuard guard(m_lock);
  for (size_t i = 0; i < ending.size(); ++i) Ended(ending[i], inOrder[i]);
}

void SocketAppender::StopSender() {
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_bStop = true;
  }
  m_wake.notify_one();
  if (m_sender.joinable()) m_sender.join();
}

SocketAppender::~SocketAppender() { destructorImpl(); }

void SocketAppender::ReadServers(const log4cplus::helpers::Properties& properties) {
  for (const ServerEntry& entry : ParseServerList(properties.getProperty("host"), port)) {
    hosts.push_back(entry.host);
    ports.push_back(entry.port);
    sockets.push_back(-1);
    ReconnectTimes.push_back(std::chrono::steady_clock::now());
    m_lastSend.push_back(std::chrono::steady_clock::now());
    // A local server's system says exactly what it has not read.
    m_windows.emplace_back(IsLocal(entry.host) ? 0 : m_peerBytes);
  }
}

std::string SocketAppender::getInfo() const {
  return "SocketAppender-" + (hosts.empty() ? std::string() : hosts.front());
}

// While the spool holds records, new ones queue behind them, so the order
// of records is kept.
void SocketAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  m_lock.Held();
  m_missed.Report(m_counts, m_spool != nullptr);
  if (!BuildFrame(event)) {
    CountLost();
    return;
  }
  if (m_spool != nullptr && !m_spool->Empty()) {
    Spool();
  } else if (SendFrame(m_frame.data(), m_frame.size(), false)) {
    appendError = 0;
  } else if (m_spool != nullptr) {
    Spool();
  } else {
    CountLost();
  }
}

// Every record counted for the counter file is counted for the metrics
// page too, under the same lock.
void SocketAppender::CountSent() {
  ++m_counts.success;
  Metrics().sent.fetch_add(1, std::memory_order_relaxed);
}

void SocketAppender::CountLost() {
  ++m_counts.lost;
  Metrics().lost.fetch_add(1, std::memory_order_relaxed);
}

void SocketAppender::CountSpooled() {
  ++m_counts.spooled;
  Metrics().spooled.fetch_add(1, std::memory_order_relaxed);
}

// A replayed record was counted spooled when it was stored; its sending is
// counted apart.
void SocketAppender::CountReplayed() {
  ++m_counts.replayed;
  Metrics().replayed.fetch_add(1, std::memory_order_relaxed);
}

// The one place a record goes to the spool, and where it is counted
// spooled; a spool that cannot take it (full, disk error) makes it missed,
// said once per interval.
void SocketAppender::Spool() {
  const bool spooled = m_spool->Append(m_frame.data(), m_frame.size()) == LogSpool::kSpooled;
  m_spoolDrops.Record(m_spool->Dir(), spooled);
  if (!spooled) {
    CountLost();
    return;
  }
  CountSpooled();
  m_wake.notify_one();
}

// One record goes to the current server, then the turn passes on whatever
// happened, so consecutive records go to the servers in turn. A frame sent
// joins its connection's window; it is counted when it leaves it.
bool SocketAppender::SendFrame(const char* frame, size_t size, bool replayed) {
  bool fresh = false;
  if (!openSocket(fresh)) return false;
  int error = SendWhole(sockets[curhost], frame, size, timeout);
  if (error == 0 && fresh && PeerClosed(sockets[curhost], m_iFreshWaitMs)) error = EPIPE;
  if (error != 0) {
    ReportSendFailure(error);
  } else {
    m_lastSend[curhost] = CoarseNow();
    m_windows[curhost].Add(frame, size, replayed, m_lastSend[curhost]);
    if (m_windows[curhost].DueForCheck()) ConfirmRead(curhost);
  }
  curhost = (curhost + 1) % hosts.size();
  return error == 0;
}

void SocketAppender::ConfirmRead(size_t index) {
  CountDelivered(m_windows[index].Confirm(UnacknowledgedBytes(sockets[index])));
}

void SocketAppender::CountDelivered(const ReplayWindow::Delivered& delivered) {
  for (size_t i = 0; i < delivered.sent; ++i) CountSent();
  for (size_t i = 0; i < delivered.replayed; ++i) CountReplayed();
}

// A failed connection's frames go back before everything spooled (they are
// older), counted spooled when they had not been; without a spool, or when
// it cannot take them, the ones sent first are lost and the replayed ones
// said missed like any record the spool refuses.
void SocketAppender::GiveBack(ReplayWindow& window) {
  std::deque<WindowFrame> frames;
  window.TakeAll(frames);
  if (frames.empty()) return;
  size_t kept = 0;
  if (m_spool != nullptr) {
    std::deque<std::string> bytes;
    for (WindowFrame& f : frames) bytes.push_back(std::move(f.bytes));
    kept = m_spool->Prepend(bytes);
    m_held = false;
    m_wake.notify_one();
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (m_spool != nullptr) m_spoolDrops.Record(m_spool->Dir(), i < kept);
    if (i < kept && !frames[i].replayed) CountSpooled();
    if (i >= kept && !frames[i].replayed) CountLost();
  }
}

// What a server that closed in good order acknowledged, it read; the rest
// goes back.
void SocketAppender::FailConnection(size_t index) {
  const int fd = sockets[index];
  if (fd >= 0 && ClosedInOrder(fd)) {
    CountDelivered(m_windows[index].ConfirmClosed(UnacknowledgedBytes(fd)));
  }
  GiveBack(m_windows[index]);
  CloseConnection(index);
}

// Connections with frames in their window leave use, their windows with
// them: all of them, or (`quietOnly`) those quiet for the quiet time or
// holding a frame too long. A record logged meanwhile opens a new one.
std::vector<SocketAppender::Ending> SocketAppender::TakeEnding(bool quietOnly) {
  std::vector<Ending> ending;
  const Time now = CoarseNow();
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (sockets[i] < 0 || m_windows[i].Empty()) continue;
    if (quietOnly && m_lastSend[i] > now - m_quietFinish &&
        m_windows[i].OldestSentAt() > now - kLongestHold) {
      continue;
    }
    ending.push_back({i, sockets[i], ReplayWindow(m_windows[i].PeerBytes())});
    std::swap(ending.back().window, m_windows[i]);
    sockets[i] = -1;
  }
  return ending;
}

// Closes each connection's sending side and waits up to `waitMs` for its
// server to close in turn; true for each that did.
std::vector<bool> SocketAppender::AwaitClose(const std::vector<Ending>& ending, int waitMs) {
  std::vector<bool> closed;
  for (const Ending& e : ending) closed.push_back(FinishSending(e.fd, waitMs));
  return closed;
}

// A server that did not close in good order may not have read what it was
// sent: a failure, and the server is left alone for the delay.
void SocketAppender::Ended(Ending& e, bool closedInOrder) {
  if (closedInOrder) {
    CountDelivered(e.window.ConfirmClosed(UnacknowledgedBytes(e.fd)));
  } else {
    KPub::InternalError(KPub::FormatLine(kNotConfirmed, getpid(), hosts[e.index].c_str(),
                                         static_cast<unsigned>(ports[e.index]), e.window.Count()));
    ReconnectTimes[e.index] = std::chrono::steady_clock::now() + delay;
  }
  GiveBack(e.window);
  ::close(e.fd);
}

// A connection the server has closed is dropped (with the "logsrv closed"
// line: records sent on it since may be gone) and made again at once, once
// per record: a restarted server then loses nothing. Whether the new one
// holds is seen after the send.
bool SocketAppender::Usable(size_t index) {
  if (sockets[index] < 0) return false;
  if (!PeerClosed(sockets[index])) return true;
  KPub::InternalError(SendFailureLine(index, EPIPE));
  FailConnection(index);
  return false;
}

bool SocketAppender::openSocket(bool& fresh) {
  if (hosts.empty()) return false;
  if (Usable(curhost)) return true;
  const Time now = std::chrono::steady_clock::now();
  for (size_t tried = 0; tried < hosts.size(); ++tried) {
    if (Usable(curhost)) return true;
    if (now >= ReconnectTimes[curhost]) {
      sockets[curhost] = ConnectServer({hosts[curhost], ports[curhost]}, bufferSize, timeout);
      fresh = sockets[curhost] >= 0;
      if (fresh) return true;
      KPub::InternalError(
          KPub::FormatLine("[%d] SocketAppender::append()- Cannot connect to server %s:%d",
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

std::string SocketAppender::SendFailureLine(size_t index, int error) const {
  const char* host = hosts[index].c_str();
  unsigned serverPort = static_cast<unsigned>(ports[index]);
  for (const SendFailureText& known : kSendFailures) {
    if (known.error == error) return KPub::FormatLine(known.format, getpid(), host, serverPort);
  }
  return KPub::FormatLine(kWriteFailed, getpid(), error, host, serverPort);
}

// Every failure keeps the server alone for the delay, a send time-out too:
// a server that stopped reading would otherwise get a new connection, and
// another socket buffer of records, at every time-out.
void SocketAppender::ReportSendFailure(int error) {
  FailConnection(curhost);
  appendError = error;
  KPub::InternalError(SendFailureLine(curhost, error));
  ReconnectTimes[curhost] = std::chrono::steady_clock::now() + delay;
}

FrameHead SocketAppender::HeadOf(const log4cplus::spi::InternalLoggingEvent& event) const {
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
  return head;
}

// The compressed payload of `message` in m_work; its size, 0 when
// compression failed.
size_t SocketAppender::Compress(const std::string& message) {
  long size = k_compressBound(static_cast<long>(message.size()));
  if (m_work.size() < static_cast<size_t>(size)) m_work.resize(static_cast<size_t>(size));
  int rc = k_compress(message.data(), static_cast<long>(message.size()), m_work.data(), &size,
                      kCompressZlib);
  if (rc == COMPRESS_OK) return static_cast<size_t>(size);
  log4cplus::helpers::getLogLog().warn(
      KPub::FormatLine("[%d] helpers::readFromBuffer() Compress failedi: %d", getpid(), rc));
  return 0;
}

// A record is never cut: one too long for the frame as configured is
// compressed whatever "Compress" says, and goes plain (version 20) when
// compressing did not make it fit but it fits as it is. One that fits
// neither way is kept whole on disk and not sent (false).
bool SocketAppender::BuildFrame(const log4cplus::spi::InternalLoggingEvent& event) {
  FrameHead head = HeadOf(event);
  const std::string& message = event.getMessage();
  const size_t room = MessageRoom(head);
  if (!m_bCompress && message.size() <= room) {
    WriteFrame(m_frame, head, message.data(), message.size());
    return true;
  }
  const size_t packed = Compress(message);
  if (packed != 0 && packed <= room) {
    head.version = kVersionCompressed;
    WriteFrame(m_frame, head, m_work.data(), packed);
    return true;
  }
  if (message.size() <= room) {
    WriteFrame(m_frame, head, message.data(), message.size());
    return true;
  }
  if (packed != 0) head.version = kVersionCompressed;
  KeepWhole(head, packed != 0 ? m_work.data() : message.data(),
            packed != 0 ? packed : message.size(), message.size());
  return false;
}

// The whole frame, as long as it is, in the overflow file: a receiver's
// operator can replay it by other means. One error line per record.
void SocketAppender::KeepWhole(const FrameHead& head, const char* payload, size_t size,
                               size_t length) {
  SocketBuffer whole(FrameBytes(head, size));
  WriteFrame(whole, head, payload, size);
  const std::string path = OverflowPath();
  const KeepResult kept = AppendWithin(path, whole.data(), whole.size(), m_overflowMaxBytes);
  const char* format = kept == KeepResult::kKept   ? kKeptWhole
                       : kept == KeepResult::kFull ? kOverflowFull
                                                   : kNotKept;
  KPub::InternalError(
      KPub::FormatLine(format, getpid(), head.loggerName.c_str(), length, path.c_str()));
}

// In the spool when there is one; else beside the counter file: same
// directory, dated the same way.
std::string SocketAppender::OverflowPath() const {
  if (m_spool != nullptr) return m_spool->OverflowPath();
  const time_t seconds = log4cplus::helpers::to_time_t(log4cplus::helpers::now());
  return ExpandTimePattern(DirName(m_missed.PathPattern()) + "/" + kOverflowName, seconds);
}

// Taken under the appender's lock: the end of the process may close it
// while other threads still log.
void SocketAppender::close() {
  const Time end = std::chrono::steady_clock::now() + kCloseDrain;
  StopSender();
  DrainSpool();
  AppenderGuard guard(m_lock);
  log4cplus::helpers::getLogLog().debug("Entering SocketAppender::close()...");
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  std::vector<Ending> ending = TakeEnding(false);
  const std::vector<bool> inOrder =
      AwaitClose(ending, static_cast<int>(std::max<long>(left.count(), m_iFreshWaitMs)));
  for (size_t i = 0; i < ending.size(); ++i) Ended(ending[i], inOrder[i]);
  m_missed.Close(m_counts, m_spool != nullptr);
  if (m_spool != nullptr && !m_spool->Empty()) {
    KPub::InternalError(KPub::FormatLine(kSpoolLeftFormat, getpid(),
                                         static_cast<unsigned long long>(m_spool->Bytes()),
                                         m_spool->Dir().c_str()));
  }
  m_spool.reset();
  for (size_t i = 0; i < sockets.size(); ++i) CloseConnection(i);
  hosts.clear();
  sockets.clear();
  ports.clear();
  ReconnectTimes.clear();
  m_windows.clear();
  m_lastSend.clear();
  curhost = 0;
  closed = true;
}

// Counts made before the name move to the named counters.
void SocketAppender::setName(const log4cplus::tstring& name) {
  log4cplus::Appender::setName(name);
  AppenderGuard guard(m_lock);
  m_metrics.Name(name);
}

}  // namespace klog
