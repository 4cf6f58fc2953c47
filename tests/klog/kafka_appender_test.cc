// The Kafka appender against a cluster on loopback (librdkafka's mock
// cluster in tools/kafka_sim), read back with kcat: keys and headers, the
// spool across an outage longer than the delivery time-out, a leader
// change, an unreachable cluster, and the properties it refuses.
#include <gtest/gtest.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kafka_sim_process.h"
#include "klog/KafkaAppender.h"
#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "process.h"

namespace {

using testsupport::KafkaMessage;
using testsupport::KafkaSim;
using testsupport::TempDir;

// The logger name of every logged event. The tests expect it back in each message's "logger"
// header.
const char kRecords[] = "search.download.scribe";
constexpr int kWaitMs = 60000;

typedef std::vector<std::pair<std::string, std::string>> Props;

// The name set here is the key of the counters that KPub::AppenderMetrics returns, so each test
// uses its own name to keep its counts apart.
std::unique_ptr<klog::KafkaAppender> MakeAppender(const std::string& name, const Props& props) {
  klog::RegisterLogAppenders();
  log4cplus::helpers::Properties p;
  for (const auto& kv : props) p.setProperty(kv.first, kv.second);
  std::unique_ptr<klog::KafkaAppender> appender(new klog::KafkaAppender(p));
  appender->setName(name);
  return appender;
}

// A record line as the record writer makes it, with its own uuid.
std::string Record(int i) {
  // The fourth tab-separated field, page0 to page2, is expected as the "category" header, and the
  // JSON uuid as the message key. For example, i = 4 gives page1 and key "u4".
  return "\toutput\tscribe\tpage" + std::to_string(i % 3) +
         "\t{\"optype\": \"html\",\"errno\": 0, \"url\": \"http://www.site.test/" +
         std::to_string(i) + "\", \"uuid\": \"u" + std::to_string(i) + "\"}";
}

void Log(klog::KafkaAppender& a, const std::string& message) {
  // Every event carries the same logger, level, file and line. Only the message varies.
  a.doAppend(
      log4cplus::spi::InternalLoggingEvent(kRecords, 20000, message, "src/records/x.cpp", 1));
}

// A message with a key already seen replaces the earlier one, and all keyless messages share the
// key "". The map's size therefore counts distinct keys, not messages.
std::map<std::string, KafkaMessage> ByKey(const std::vector<KafkaMessage>& messages) {
  std::map<std::string, KafkaMessage> keyed;
  for (const KafkaMessage& m : messages) keyed[m.key] = m;
  return keyed;
}

// The ServerName value is later expected at the start of each record's "crawler" header.
Props Base(const KafkaSim& sim) {
  return {{"Brokers", sim.bootstrap()},
          {"Topic", sim.topic()},
          {"LingerMs", "1"},
          {"ServerName", "crawler-a@"}};
}

TEST(KafkaAppender, RecordsArriveKeyedByUuidWithTheirHeaders) {
  TempDir dir;
  KafkaSim sim;
  ASSERT_TRUE(sim.Start(dir, "crawl"));
  Props props = Base(sim);
  props.push_back({"RecordPath", dir.File("missed.log")});
  // With an interval this long, the line checked in missed.log at the end must be written by
  // close.
  props.push_back({"RecordInterval", "3600"});
  auto appender = MakeAppender("kafka-plain", props);
  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) Log(*appender, Record(i));
  Log(*appender, "not a record");
  // Closing before consuming means the appender has handed over all 61 messages before the count
  // is checked.
  appender->close();
  const auto messages = sim.Consume(kCount + 1, kWaitMs);
  ASSERT_EQ(static_cast<size_t>(kCount + 1), messages.size());
  const auto keyed = ByKey(messages);
  for (int i = 0; i < kCount; ++i) {
    const auto found = keyed.find("u" + std::to_string(i));
    ASSERT_NE(keyed.end(), found) << i;
    EXPECT_EQ(Record(i), found->second.value);
    EXPECT_EQ("page" + std::to_string(i % 3), found->second.headers.at("category"));
    EXPECT_EQ(kRecords, found->second.headers.at("logger"));
    // A position of 0 means the header begins with the ServerName value. Whatever follows it is
    // not checked.
    EXPECT_EQ(0u, found->second.headers.at("crawler").find("crawler-a@"));
  }
  const auto plain = keyed.find("");
  ASSERT_NE(keyed.end(), plain);
  // The line that is not a record arrives without a key, unlike the records, which carry their
  // uuid.
  EXPECT_FALSE(plain->second.hasKey) << "a message that is not a record has no key";
  EXPECT_EQ(0u, plain->second.headers.count("category"));
  EXPECT_EQ(static_cast<uint64_t>(kCount + 1), KPub::AppenderMetrics("kafka-plain").sent.load());
  EXPECT_NE(std::string::npos,
            testsupport::ReadFile(dir.File("missed.log"))
                .find("Missed logs: 0 | Success logs: " + std::to_string(kCount + 1)));
}

// Every broker away for longer than the delivery time-out: with a spool the
// records wait on disk and arrive once the cluster is back; without one
// they are counted lost and said so.
TEST(KafkaAppender, OutageLongerThanTheDeliveryTimeout) {
  struct Case {
    bool spool;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spool ? "spool" : "no spool");
    TempDir dir;
    KafkaSim sim;
    ASSERT_TRUE(sim.Start(dir, "crawl"));
    const std::string name = c.spool ? "kafka-outage-spool" : "kafka-outage";
    Props props = Base(sim);
    // 1500 ms is shorter than the outage the test waits through, so delivery of the records logged
    // during it times out.
    props.push_back({"DeliveryTimeoutMs", "1500"});
    if (c.spool) props.push_back({"SpoolDir", dir.File("spool")});
    testing::internal::CaptureStderr();
    auto appender = MakeAppender(name, props);
    constexpr int kBefore = 10, kDuring = 20;
    for (int i = 0; i < kBefore; ++i) Log(*appender, Record(i));
    // The first ten records must be delivered before the brokers go down, so they count as sent.
    ASSERT_EQ(kBefore, static_cast<int>(sim.Consume(kBefore, kWaitMs).size()));
    sim.Down();
    for (int i = kBefore; i < kBefore + kDuring; ++i) Log(*appender, Record(i));
    KPub::AppenderCounters& counters = KPub::AppenderMetrics(name);
    // Waits until all 20 records logged during the outage have been either spooled or counted
    // lost.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return counters.spooled.load() + counters.lost.load() >= kDuring; }, kWaitMs));
    sim.Up();
    const size_t expected = c.spool ? kBefore + kDuring : kBefore;
    if (c.spool) {
      EXPECT_TRUE(testsupport::WaitUntil(
          [&] { return counters.replayed.load() >= static_cast<uint64_t>(kDuring); }, kWaitMs));
    }
    appender->close();
    const std::string err = testing::internal::GetCapturedStderr();
    // Without a spool only ten messages are expected, so a short 2000 ms wait is enough and any
    // extra message would show up in the size check.
    const auto keyed = ByKey(sim.Consume(expected, c.spool ? kWaitMs : 2000));
    EXPECT_EQ(expected, keyed.size());
    EXPECT_EQ(c.spool ? 0u : static_cast<uint64_t>(kDuring), counters.lost.load());
    EXPECT_EQ(c.spool ? static_cast<uint64_t>(kDuring) : 0u, counters.spooled.load());
    EXPECT_EQ(counters.spooled.load(), counters.replayed.load());
    // Replayed records are counted under replayed rather than sent, so sent stays at the ten first
    // tries.
    EXPECT_EQ(static_cast<uint64_t>(kBefore), counters.sent.load())
        << "sent counts first tries only: sent, lost and spooled add up to the lines";
    EXPECT_NE(std::string::npos, err.find("reachable")) << err;
    if (!c.spool) {
      EXPECT_NE(std::string::npos, err.find("lost since the last report")) << err;
    }
  }
}

TEST(KafkaAppender, LeaderChangeLosesNothing) {
  TempDir dir;
  KafkaSim sim;
  ASSERT_TRUE(sim.Start(dir, "crawl"));
  auto appender = MakeAppender("kafka-leaders", Base(sim));
  constexpr int kHalf = 100;
  for (int i = 0; i < kHalf; ++i) Log(*appender, Record(i));
  // Leadership moves between the two halves. All 200 distinct keys must still arrive, with nothing
  // counted lost.
  sim.MoveLeaders();
  for (int i = kHalf; i < 2 * kHalf; ++i) Log(*appender, Record(i));
  appender->close();
  const auto keyed = ByKey(sim.Consume(2 * kHalf, kWaitMs));
  EXPECT_EQ(static_cast<size_t>(2 * kHalf), keyed.size());
  EXPECT_EQ(0u, KPub::AppenderMetrics("kafka-leaders").lost.load());
}

// A reconfiguration closes the appender while other threads still log:
// the producer is drained and destroyed under them without a crash, and
// every record the appender took is sent, spooled or counted lost.
TEST(KafkaAppender, CloseWhileAnotherThreadLogs) {
  TempDir dir;
  KafkaSim sim;
  ASSERT_TRUE(sim.Start(dir, "crawl"));
  Props props = Base(sim);
  props.push_back({"SpoolDir", dir.File("spool")});
  auto appender = MakeAppender("kafka-closing", props);
  KPub::AppenderCounters& counters = KPub::AppenderMetrics("kafka-closing");
  std::atomic<bool> stop{false};
  std::atomic<int> logged{0};
  testing::internal::CaptureStderr();
  std::thread logger([&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      Log(*appender, Record(i));
      ++logged;
    }
  });
  // Waiting for 200 sent records makes close land while the logging thread is still writing.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return counters.sent.load() >= 200; }, kWaitMs));
  // close runs before stop is set, so doAppend keeps being called during and after the close.
  appender->close();
  stop = true;
  logger.join();
  testing::internal::GetCapturedStderr();
  // Records appended after the close are not counted in any of the three counters, so handled may
  // fall below logged but never above it.
  const uint64_t handled = counters.sent.load() + counters.spooled.load() + counters.lost.load();
  EXPECT_GE(handled, 200u);
  EXPECT_LE(handled, static_cast<uint64_t>(logged.load()));
  EXPECT_EQ(0u, counters.lost.load()) << "with a spool nothing is lost";
  // A record in flight when the rest was purged may have been stored all
  // the same: it is in the topic and in the spool (a repeat, never a loss).
  const size_t inTopic = ByKey(sim.Consume(counters.sent.load(), kWaitMs)).size();
  EXPECT_GE(inTopic, counters.sent.load());
  EXPECT_LE(inTopic, counters.sent.load() + counters.spooled.load());
}

// No broker ever answers: the appender starts, says so once, and what it
// could not deliver is counted lost at close.
TEST(KafkaAppender, UnreachableClusterAtStartIsSaidOnce) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // Port 1 on loopback is assumed to have no broker. The short delivery and flush time-outs keep
  // the losses and the close quick.
  auto appender = MakeAppender("kafka-nowhere", {{"Brokers", "127.0.0.1:1"},
                                                 {"Topic", "crawl"},
                                                 {"DeliveryTimeoutMs", "1000"},
                                                 {"FlushTimeoutMs", "100"}});
  for (int i = 0; i < 5; ++i) Log(*appender, Record(i));
  KPub::AppenderCounters& counters = KPub::AppenderMetrics("kafka-nowhere");
  EXPECT_TRUE(testsupport::WaitUntil([&] { return counters.lost.load() >= 5; }, kWaitMs));
  appender->close();
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // Counts every occurrence, resuming the search one character after each hit.
  for (size_t at = err.find("no broker of"); at != std::string::npos;
       at = err.find("no broker of", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines) << err;
  EXPECT_EQ(0u, counters.sent.load());
}

TEST(KafkaAppender, BadPropertiesAreRefusedNamingTheProperty) {
  // Each case holds exactly one bad property. The cases are an unknown compression, an empty
  // Brokers value, a missing Topic and an unknown rdkafka.* setting.
  struct Case {
    Props props;
    std::string named;
  } cases[] = {
      {{{"Brokers", "127.0.0.1:9092"}, {"Topic", "t"}, {"Compression", "bogus"}}, "Compression"},
      {{{"Brokers", ""}, {"Topic", "t"}}, "Brokers"},
      {{{"Brokers", "127.0.0.1:9092"}}, "Topic"},
      {{{"Brokers", "127.0.0.1:9092"}, {"Topic", "t"}, {"rdkafka.no.such.setting", "1"}},
       "rdkafka.no.such.setting"},
  };
  klog::RegisterLogAppenders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    log4cplus::helpers::Properties p;
    for (const auto& kv : c.props) p.setProperty(kv.first, kv.second);
    // Problems checks the properties without building an appender. Each problem text must begin
    // with the property's name followed by ": ".
    const std::vector<std::string> problems = klog::KafkaAppender::Problems(p);
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(0u, problems[0].find(c.named + ": ")) << problems[0];
    try {
      // The constructor must refuse the same properties by throwing std::invalid_argument that
      // names the property. Building the appender at all is recorded as a failure.
      klog::KafkaAppender refused(p);
      ADD_FAILURE() << "made";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named)) << e.what();
    }
    // The configuration check reports it against the appender's name.
    TempDir dir;
    std::string config = "klog.rootLogger=INFO, K\nklog.appender.K=KafkaAppender\n";
    // The same properties are written under appender K, so the file check must name both the
    // appender and the property.
    for (const auto& kv : c.props) config += "klog.appender.K." + kv.first + "=" + kv.second + "\n";
    testsupport::WriteFile(dir.File("klog.conf"), config);
    const std::vector<std::string> checked = KPub::kLogConfigProblems(dir.File("klog.conf"));
    ASSERT_EQ(1u, checked.size());
    EXPECT_EQ(0u, checked[0].find("appender K: " + c.named + ": ")) << checked[0];
    // Configuring from it leaves the appender out with a line naming it.
    testing::internal::CaptureStderr();
    KPub::kLogConfig(dir.File("klog.conf"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("KafkaAppender: " + c.named + ": ")) << err;
  }
}

}  // namespace
