// The appender of type "KafkaAppender": every event becomes one message of
// one topic of a Kafka cluster, through librdkafka's idempotent producer
// (acks=all unless configured otherwise). The value is the event as the
// appender's layout renders it ("%m" when none is configured); the key is
// the record's uuid, so consumers can drop repeats and a compacted topic
// keeps one message per item; headers carry the category, the logger and
// the crawler. A record counts as sent once the cluster acknowledged it. One
// the cluster did not take within the delivery time-out, or that did not fit
// the producer's queue, goes to the spool when one is configured (replayed
// by the appender's poller thread once the cluster takes messages again) or
// is counted lost. The counter lines and the metrics follow the socket
// appender's.
// Thread-safety: the logging dependency calls append and close one at a
// time per appender, under the appender's lock; the poller thread (delivery
// reports, replay) takes that lock for everything it touches.
#ifndef KLOG_KAFKAAPPENDER_H_
#define KLOG_KAFKAAPPENDER_H_

#include <librdkafka/rdkafka.h>
#include <log4cplus/appender.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "kpub/klog_drops.h"
#include "kpub/kmetrics.h"

namespace klog {

class KafkaAppender : public log4cplus::Appender {
 public:
  // Throws std::invalid_argument naming the first property it refuses; the
  // configurator then logs it and goes on without the appender.
  explicit KafkaAppender(const log4cplus::helpers::Properties& properties);
  ~KafkaAppender() override;

  void close() override;
  void setName(const log4cplus::tstring& name) override;
  // What the constructor would refuse in the appender's own properties, one
  // line per problem naming the property; empty when it would start.
  static std::vector<std::string> Problems(const log4cplus::helpers::Properties& properties);

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  // One message as produced, and as the spool keeps it between tries.
  struct Message {
    std::string value;
    std::string logger;
    int64_t timestampMs = 0;
  };

  [[noreturn]] void Refuse(const std::string& why);
  static void OnDelivery(rd_kafka_t* producer, const rd_kafka_message_t* message, void* opaque);
  static void OnError(rd_kafka_t* producer, int error, const char* reason, void* opaque);
  void Delivered(const rd_kafka_message_t* message);
  void ClusterError(int error, const char* reason);
  rd_kafka_resp_err_t Produce(const Message& message, bool replay);
  void NotDelivered(const Message& message, rd_kafka_resp_err_t error) REQUIRES(m_lock);
  void Spool(const Message& message) REQUIRES(m_lock);
  void OpenSpool(const log4cplus::helpers::Properties& properties) REQUIRES(m_lock);
  void PollLoop();
  bool ReplayNext();
  void SyncSpool();
  void StopPoller();
  void Drain();
  KPub::AppenderCounters& Metrics() REQUIRES(m_lock) { return m_metrics.Get(); }
  void CountLost() REQUIRES(m_lock);

  std::string m_topic;
  std::string m_brokers;
  std::string m_crawler;
  std::chrono::milliseconds m_flushWait;
  rd_kafka_t* m_producer = nullptr;

  // The appender's lock as the lock analysis sees it; the members from here
  // to m_metrics are guarded by it, the analysis checks the spool and the
  // counters.
  AppenderLock m_lock{access_mutex};
  DeliveryCounts m_counts;
  MissedLogFile m_missed;
  KPub::DropReport m_lostReport;
  KPub::DropReport m_spoolDrops;
  std::unique_ptr<LogSpool> m_spool GUARDED_BY(m_lock);
  SocketBuffer m_frame;
  std::vector<char> m_replayFrame;
  bool m_replayInFlight = false;
  std::chrono::steady_clock::time_point m_replayNotBefore;
  bool m_clusterDown = false;
  bool m_closing = false;  // from the start of close on; append no longer produces
  int m_closingNotDelivered = 0;
  CounterSlot m_metrics GUARDED_BY(m_lock);

  std::thread m_poller;
  std::atomic<bool> m_stop{false};
};

}  // namespace klog

#endif  // KLOG_KAFKAAPPENDER_H_
