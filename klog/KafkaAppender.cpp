#include "klog/KafkaAppender.h"

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "klog/AppenderProperties.h"
#include "kpub/klog_internal.h"
#include "kpub/kstring.h"

namespace klog {

namespace {

// One property of ours and the producer setting it stands for.
struct Setting {
  const char* property;
  const char* producer;
  const char* fallback;  // nullptr: required
};

// zstd over lz4: records are mostly a zlib page in base64, whose 6 bits per
// byte only an entropy coder wins back; on 8 KB records zstd sent 75 % of
// the bytes for about 18 us more CPU per record, lz4 sent 100 % (no gain
// over none) (bench/logship). The cluster keeps every byte once per replica
// for the whole retention.
const Setting kSettings[] = {
    {"Brokers", "bootstrap.servers", nullptr},
    {"Acks", "acks", "all"},
    {"Compression", "compression.codec", "zstd"},
    {"LingerMs", "linger.ms", "5"},
    {"QueueMessages", "queue.buffering.max.messages", "100000"},
    {"DeliveryTimeoutMs", "message.timeout.ms", "30000"},
    // Records carry pages of up to the crawler's byte cap; the topic's
    // max.message.bytes must allow as much.
    {"MaxMessageBytes", "message.max.bytes", "16777216"},
};
// Any producer setting, under this prefix, after ours (so it wins).
const char kPassThrough[] = "rdkafka.";

constexpr long kDefaultFlushMs = 5000;
constexpr long kDefaultSpoolMaxBytes = 1L << 30;
constexpr int kPollMs = 100;
constexpr int kPurgeReportMs = 1000;
// How soon a replay the cluster refused is tried again.
constexpr std::chrono::seconds kReplayRetry(1);
constexpr std::chrono::seconds kSpoolSyncPeriod(1);
const char kDefaultRecordPath[] = "/home/s/tmp/klog_missed_%Y%m%d.log";
const char kRecordPrefix[] = "\toutput\tscribe\t";
const char kUuidField[] = "\"uuid\": \"";
// Marks the messages the poller replays from the spool.
char kReplayTag;

// Process id, topic and reason, count.
const char kLostFormat[] =
    "[%d] KafkaAppender- records for %s not delivered: %ld lost since the last report";
// Process id, spool directory, count.
const char kSpoolDropFormat[] =
    "[%d] KafkaAppender- spool %s full or not writable: %ld records missed since the last report";

// The producer's settings from the appender's properties; problems name the
// property. Null when there was any.
rd_kafka_conf_t* MakeConf(const log4cplus::helpers::Properties& p,
                          std::vector<std::string>& problems) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char why[512];
  auto set = [&](const std::string& property, const std::string& name, const std::string& value) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), why, sizeof why) != RD_KAFKA_CONF_OK) {
      problems.push_back(property + ": " + why);
    }
  };
  if (p.getProperty("Topic").empty()) problems.push_back("Topic: no topic named");
  for (const Setting& s : kSettings) {
    const std::string value = TextProperty(p, s.property, s.fallback == nullptr ? "" : s.fallback);
    if (value.empty()) {
      problems.push_back(std::string(s.property) + ": empty");
      continue;
    }
    set(s.property, s.producer, value);
  }
  set("enable.idempotence", "enable.idempotence", "true");
  const log4cplus::helpers::Properties own = p.getPropertySubset(kPassThrough);
  for (const std::string& name : own.propertyNames()) {
    set(kPassThrough + name, name, own.getProperty(name));
  }
  if (problems.empty()) return conf;
  rd_kafka_conf_destroy(conf);
  return nullptr;
}

// The producer's own diagnostics: only what is beyond an error of the
// moment (its connection lines repeat for as long as a broker is away; the
// appender says that once, from the error callback).
void OnProducerLog(const rd_kafka_t*, int level, const char* facility, const char* text) {
  constexpr int kCritical = 2;
  if (level > kCritical) return;
  KPub::InternalError(
      KPub::FormatLine("[%d] KafkaAppender- producer %s: %s", getpid(), facility, text));
}

// Errors a later try may overcome: the message is kept (spooled); others
// (too large, refused by the topic's rules) can never be delivered.
bool Retriable(rd_kafka_resp_err_t error) {
  switch (error) {
    case RD_KAFKA_RESP_ERR__MSG_TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TRANSPORT:
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__QUEUE_FULL:
    case RD_KAFKA_RESP_ERR__PURGE_QUEUE:
    case RD_KAFKA_RESP_ERR__PURGE_INFLIGHT:
    case RD_KAFKA_RESP_ERR__FATAL:
    case RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION:
    case RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
    case RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS:
    case RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS_AFTER_APPEND:
    case RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE:
    case RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION:
    case RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART:
      return true;
    default:
      return false;
  }
}

// The record's uuid, which a consumer dedupes by; empty (no key) for a
// message that is not a record.
std::string RecordKey(const std::string& value) {
  const size_t at = value.rfind(kUuidField);
  if (at == std::string::npos) return "";
  const size_t from = at + sizeof kUuidField - 1;
  const size_t end = value.find('"', from);
  return end == std::string::npos ? "" : value.substr(from, end - from);
}

// The record's data category (its third tab field); empty when none.
std::string RecordCategory(const std::string& value) {
  if (value.compare(0, sizeof kRecordPrefix - 1, kRecordPrefix) != 0) return "";
  const size_t from = sizeof kRecordPrefix - 1;
  const size_t end = value.find('\t', from);
  return end == std::string::npos ? "" : value.substr(from, end - from);
}

std::string HeaderValue(const rd_kafka_message_t* message, const char* name) {
  rd_kafka_headers_t* headers = nullptr;
  const void* value = nullptr;
  size_t size = 0;
  if (rd_kafka_message_headers(message, &headers) != RD_KAFKA_RESP_ERR_NO_ERROR ||
      rd_kafka_header_get_last(headers, name, &value, &size) != RD_KAFKA_RESP_ERR_NO_ERROR ||
      value == nullptr) {
    return "";
  }
  return std::string(static_cast<const char*>(value), size);
}

}  // namespace

std::vector<std::string> KafkaAppender::Problems(const log4cplus::helpers::Properties& properties) {
  std::vector<std::string> problems;
  rd_kafka_conf_t* conf = MakeConf(properties, problems);
  if (conf != nullptr) rd_kafka_conf_destroy(conf);
  return problems;
}

KafkaAppender::KafkaAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::Appender(properties),
      m_topic(properties.getProperty("Topic")),
      m_brokers(properties.getProperty("Brokers")),
      m_crawler(properties.getProperty("ServerName") + HostName()),
      m_flushWait(NumberProperty(properties, "FlushTimeoutMs", kDefaultFlushMs)),
      m_missed(TextProperty(properties, "RecordPath", kDefaultRecordPath),
               std::chrono::seconds(NumberProperty(properties, "RecordInterval", 0))),
      m_lostReport(kLostFormat, m_missed.ReportPeriod()),
      m_spoolDrops(kSpoolDropFormat, m_missed.ReportPeriod()),
      m_frame(kFrameSize) {
  std::vector<std::string> problems;
  rd_kafka_conf_t* conf = MakeConf(properties, problems);
  if (conf == nullptr) Refuse(problems.front());
  if (!properties.exists("layout")) {
    setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%m")));
  }
  rd_kafka_conf_set_opaque(conf, this);
  rd_kafka_conf_set_dr_msg_cb(conf, &KafkaAppender::OnDelivery);
  rd_kafka_conf_set_error_cb(conf, &KafkaAppender::OnError);
  rd_kafka_conf_set_log_cb(conf, &OnProducerLog);
  char why[512];
  m_producer = rd_kafka_new(RD_KAFKA_PRODUCER, conf, why, sizeof why);
  if (m_producer == nullptr) {
    rd_kafka_conf_destroy(conf);
    Refuse(why);
  }
  OpenSpool(properties);
  m_poller = std::thread(&KafkaAppender::PollLoop, this);
}

KafkaAppender::~KafkaAppender() { destructorImpl(); }

// An appender never made is closed, so the base class has nothing to say
// about it going.
void KafkaAppender::Refuse(const std::string& why) {
  closed = true;
  throw std::invalid_argument("KafkaAppender: " + why);
}

// A spool directory that cannot be used leaves the appender without one
// (records the cluster does not take are then lost, as without the
// property).
void KafkaAppender::OpenSpool(const log4cplus::helpers::Properties& properties) {
  const std::string dir = properties.getProperty("SpoolDir");
  if (dir.empty()) return;
  const long maxBytes = NumberProperty(properties, "SpoolMaxBytes", kDefaultSpoolMaxBytes);
  m_spool.reset(new LogSpool("KafkaAppender", dir, static_cast<uint64_t>(std::max(maxBytes, 0L))));
  if (!m_spool->Open()) m_spool.reset();
}

// Never waits for the cluster: a message the producer's queue cannot take
// (QueueMessages reached) is spooled or lost at once, like one the cluster
// refused.
void KafkaAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  m_lock.Held();
  m_missed.Report(m_counts, m_spool != nullptr);
  Message message;
  message.value = formatEvent(event);
  message.logger = event.getLoggerName();
  message.timestampMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(event.getTimestamp().time_since_epoch())
          .count();
  // Closing (a reconfiguration while other threads log, or the end): the
  // producer is being drained and then destroyed, so the record is kept
  // or counted like one the cluster did not take.
  const rd_kafka_resp_err_t error =
      m_closing ? RD_KAFKA_RESP_ERR__PURGE_QUEUE : Produce(message, false);
  if (error != RD_KAFKA_RESP_ERR_NO_ERROR) NotDelivered(message, error);
}

rd_kafka_resp_err_t KafkaAppender::Produce(const Message& message, bool replay) {
  const std::string key = RecordKey(message.value);
  const std::string category = RecordCategory(message.value);
  rd_kafka_headers_t* headers = rd_kafka_headers_new(3);
  if (!category.empty())
    rd_kafka_header_add(headers, "category", -1, category.data(), category.size());
  rd_kafka_header_add(headers, "logger", -1, message.logger.data(), message.logger.size());
  rd_kafka_header_add(headers, "crawler", -1, m_crawler.data(), m_crawler.size());
  const rd_kafka_resp_err_t error = rd_kafka_producev(
      m_producer, RD_KAFKA_V_TOPIC(m_topic.c_str()), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_VALUE(const_cast<char*>(message.value.data()), message.value.size()),
      RD_KAFKA_V_KEY(key.empty() ? nullptr : key.data(), key.size()),
      RD_KAFKA_V_TIMESTAMP(message.timestampMs), RD_KAFKA_V_HEADERS(headers),
      RD_KAFKA_V_OPAQUE(replay ? &kReplayTag : nullptr), RD_KAFKA_V_END);
  if (error != RD_KAFKA_RESP_ERR_NO_ERROR) rd_kafka_headers_destroy(headers);
  return error;
}

void KafkaAppender::OnDelivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  static_cast<KafkaAppender*>(opaque)->Delivered(message);
}

void KafkaAppender::OnError(rd_kafka_t*, int error, const char* reason, void* opaque) {
  static_cast<KafkaAppender*>(opaque)->ClusterError(error, reason);
}

// Runs on the thread that polls the producer (the poller, or close).
void KafkaAppender::Delivered(const rd_kafka_message_t* delivered) {
  AppenderGuard guard(m_lock);
  const bool replay = delivered->_private == &kReplayTag;
  if (replay) m_replayInFlight = false;
  if (delivered->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
    if (m_clusterDown) {
      KPub::InternalError(KPub::FormatLine("[%d] KafkaAppender- brokers %s take records again",
                                           getpid(), m_brokers.c_str()));
      m_clusterDown = false;
    }
    m_lostReport.Record(m_topic, true);
    if (replay) {
      m_spool->Pop();
      ++m_counts.replayed;
      Metrics().replayed.fetch_add(1, std::memory_order_relaxed);
    } else {
      ++m_counts.success;
      Metrics().sent.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  Message message;
  message.value.assign(static_cast<const char*>(delivered->payload), delivered->len);
  message.logger = HeaderValue(delivered, "logger");
  message.timestampMs = rd_kafka_message_timestamp(delivered, nullptr);
  if (!replay) {
    NotDelivered(message, delivered->err);
    return;
  }
  // A replay the cluster may take later stays first in the spool.
  if (Retriable(delivered->err)) {
    m_replayNotBefore = std::chrono::steady_clock::now() + kReplayRetry;
    return;
  }
  // Counted spooled already: said, not counted again.
  m_spool->Pop();
  m_lostReport.Record(m_topic + " (" + rd_kafka_err2str(delivered->err) + ")", false);
}

// The one place a record the cluster has not taken is kept or counted lost.
void KafkaAppender::NotDelivered(const Message& message, rd_kafka_resp_err_t error) {
  if (m_closing) ++m_closingNotDelivered;
  if (m_spool != nullptr && Retriable(error)) {
    Spool(message);
    return;
  }
  CountLost();
  m_lostReport.Record(m_topic + " (" + rd_kafka_err2str(error) + ")", false);
}

// Spooled as a log-server frame: the crawler's name as the server name, the
// logger and the time, the value as the message.
void KafkaAppender::Spool(const Message& message) {
  FrameHead head;
  head.serverName = m_crawler;
  head.loggerName = message.logger;
  head.seconds = static_cast<uint32_t>(message.timestampMs / 1000);
  head.micros = static_cast<uint32_t>(message.timestampMs % 1000 * 1000);
  bool spooled = message.value.size() <= MessageRoom(head);
  if (spooled) {
    WriteFrame(m_frame, head, message.value.data(), message.value.size());
    spooled = m_spool->Append(m_frame.data(), m_frame.size()) == LogSpool::kSpooled;
  }
  m_spoolDrops.Record(m_spool->Dir(), spooled);
  if (!spooled) {
    CountLost();
    return;
  }
  ++m_counts.spooled;
  Metrics().spooled.fetch_add(1, std::memory_order_relaxed);
}

// Said once when the cluster becomes unreachable, and once when it takes
// records again (Delivered); the producer keeps trying meanwhile.
void KafkaAppender::ClusterError(int error, const char* reason) {
  AppenderGuard guard(m_lock);
  const rd_kafka_resp_err_t code = static_cast<rd_kafka_resp_err_t>(error);
  if (code == RD_KAFKA_RESP_ERR__FATAL) {
    char why[512];
    rd_kafka_fatal_error(m_producer, why, sizeof why);
    KPub::InternalError(KPub::FormatLine(
        "[%d] KafkaAppender- producer for %s failed for good: %s; records go to the spool (or are "
        "lost) until the crawler is restarted",
        getpid(), m_brokers.c_str(), why));
    return;
  }
  if (code != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN || m_clusterDown) return;
  m_clusterDown = true;
  KPub::InternalError(KPub::FormatLine(
      "[%d] KafkaAppender- no broker of %s reachable (%s); records wait up to the delivery "
      "time-out, then go to the spool (or are lost)",
      getpid(), m_brokers.c_str(), reason));
}

// Serves delivery reports, replays the spool one record at a time (the
// oldest stays first until the cluster took it) and makes the spool durable
// once a second.
void KafkaAppender::PollLoop() {
  auto nextSync = std::chrono::steady_clock::now() + kSpoolSyncPeriod;
  while (!m_stop.load()) {
    rd_kafka_poll(m_producer, kPollMs);
    ReplayNext();
    if (std::chrono::steady_clock::now() >= nextSync) {
      SyncSpool();
      nextSync = std::chrono::steady_clock::now() + kSpoolSyncPeriod;
    }
  }
}

bool KafkaAppender::ReplayNext() {
  AppenderGuard guard(m_lock);
  if (m_spool == nullptr || m_replayInFlight ||
      std::chrono::steady_clock::now() < m_replayNotBefore) {
    return false;
  }
  const bool found = m_spool->Peek(m_replayFrame);
  Metrics().spoolDamagedBytes.fetch_add(m_spool->TakeDamagedBytes());
  if (!found) return false;
  // A spool is a folder an operator may have copied in: its frames are
  // read as untrusted.
  const size_t body = std::max(m_replayFrame.size(), kFrameLengthField) - kFrameLengthField;
  SocketBuffer in(m_replayFrame.data() + m_replayFrame.size() - body, body);
  FrameHead head;
  Message message;
  if (body == 0 || !ReadFrame(in, head, message.value)) {
    m_spool->Pop();
    m_lostReport.Record(m_spool->Dir() + " (damaged frame)", false);
    return false;
  }
  message.logger = head.loggerName;
  message.timestampMs = static_cast<int64_t>(head.seconds) * 1000 + head.micros / 1000;
  if (Produce(message, true) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    m_replayNotBefore = std::chrono::steady_clock::now() + kReplayRetry;
    return false;
  }
  m_replayInFlight = true;
  return true;
}

void KafkaAppender::SyncSpool() {
  AppenderGuard guard(m_lock);
  if (m_spool != nullptr) m_spool->Sync();
}

void KafkaAppender::StopPoller() {
  m_stop.store(true);
  if (m_poller.joinable()) m_poller.join();
}

// Waits (FlushTimeoutMs at most) for the cluster to take what is queued;
// the rest is purged, which reports it undelivered: spooled or lost, with
// one line giving the count.
void KafkaAppender::Drain() {
  rd_kafka_flush(m_producer, static_cast<int>(m_flushWait.count()));
  rd_kafka_purge(m_producer, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
  // The purged messages' reports, served here.
  rd_kafka_flush(m_producer, kPurgeReportMs);
  AppenderGuard guard(m_lock);
  if (m_closingNotDelivered == 0) return;
  KPub::InternalError(KPub::FormatLine(
      "[%d] KafkaAppender- %d records not acknowledged by %s at close: %s", getpid(),
      m_closingNotDelivered, m_brokers.c_str(), m_spool != nullptr ? "kept in the spool" : "lost"));
}

void KafkaAppender::close() {
  {
    AppenderGuard guard(m_lock);
    if (m_producer == nullptr || m_closing) return;
    m_closing = true;
  }
  StopPoller();
  Drain();
  rd_kafka_destroy(m_producer);
  AppenderGuard guard(m_lock);
  m_producer = nullptr;
  m_lostReport.Flush(m_topic);
  if (m_spool != nullptr) m_spoolDrops.Flush(m_spool->Dir());
  m_missed.Close(m_counts, m_spool != nullptr);
  m_spool.reset();
  closed = true;
}

// Every record counted for the counter file is counted for the metrics
// page too, under the same lock.
void KafkaAppender::CountLost() {
  ++m_counts.lost;
  Metrics().lost.fetch_add(1, std::memory_order_relaxed);
}

// Counts made before the name move to the named counters.
void KafkaAppender::setName(const log4cplus::tstring& name) {
  log4cplus::Appender::setName(name);
  AppenderGuard guard(m_lock);
  m_metrics.Name(name);
}

}  // namespace klog
