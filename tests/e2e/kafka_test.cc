// Records into Kafka the way an operator sets it up: the crawler's
// "search.download.scribe" logger writes to its record file and to the
// Kafka appender, against tools/kafka_sim, read back with kcat. The topic
// holds each record of the file, byte for byte, keyed by its uuid; an
// outage longer than the delivery time-out loses nothing with a spool, nor
// does a change of partition leaders; a cluster nobody can reach does not
// hold the crawl up.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crawl_run.h"
#include "kafka_sim_process.h"
#include "process.h"
#include "record_file.h"

namespace e2e {

namespace {

using testsupport::KafkaMessage;
using testsupport::KafkaSim;

constexpr int kWave = 8;
constexpr int kCrawlMs = 60000;
const char kHosts[] = "127.0.0.1 kafka.site.test\n";

const char kHost[] = "kafka.site.test";

std::string KafkaConfig(const std::string& brokers, const std::string& extra) {
  return "klog.logger.search.download.scribe=INFO, R, K\n"
         "klog.appender.K=KafkaAppender\n"
         "klog.appender.K.Brokers=" +
         brokers +
         "\n"
         "klog.appender.K.Topic=crawl\n"
         "klog.appender.K.LingerMs=1\n"
         "klog.appender.K.layout=PatternLayout\n"
         "klog.appender.K.layout.ConversionPattern=%m\n" +
         extra;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Every record line of the file is one message of the topic, keyed by the
// record's uuid, and the topic holds nothing else.
void ExpectTopicHoldsTheFile(const CrawlRun& run, const std::vector<KafkaMessage>& messages) {
  const std::vector<std::string> lines = Lines(run.Records());
  ASSERT_EQ(static_cast<size_t>(3 * kWave), lines.size());
  std::map<std::string, std::string> byValue;
  for (const KafkaMessage& m : messages) byValue[m.value] = m.key;
  EXPECT_EQ(lines.size(), byValue.size()) << "repeats or strays in the topic";
  for (const std::string& line : lines) {
    const auto found = byValue.find(line);
    ASSERT_NE(byValue.end(), found) << line.substr(0, 200);
    const std::vector<Record> parsed = ParseRecords(line + "\n");
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ(parsed[0].Field("uuid"), found->second);
  }
}

bool SpoolHoldsFrames(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  for (dirent* e; (e = readdir(d)) != nullptr;) {
    found = found || std::string(e->d_name).find(".wal") != std::string::npos;
  }
  closedir(d);
  return found;
}

TEST(Kafka, TopicHoldsEveryRecordOfTheFileKeyedByUuid) {
  CrawlRun run;
  KafkaSim sim;
  testsupport::TempDir dir;
  ASSERT_TRUE(sim.Start(dir, "crawl"));
  run.AddLogConfig(KafkaConfig(sim.bootstrap(), ""));
  ASSERT_TRUE(run.Start(kHosts, "", WaveRoutes(), WaveUrls(kHost, 1, 3 * kWave), ""));
  ASSERT_TRUE(run.WaitFinished(3 * kWave, kCrawlMs));
  EXPECT_EQ(0, run.Terminate(2, kCrawlMs)) << run.Messages();
  ExpectTopicHoldsTheFile(run, sim.Consume(3 * kWave, kCrawlMs));
}

// A crawl of three waves whose records go to the topic; `between` runs once
// the first wave is in the topic. The topic ends up holding the file.
void CrawlAcross(const std::string& extraConfig, const std::function<void(KafkaSim&)>& between) {
  CrawlRun run;
  KafkaSim sim;
  testsupport::TempDir dir;
  ASSERT_TRUE(sim.Start(dir, "crawl"));
  run.AddLogConfig(KafkaConfig(sim.bootstrap(), extraConfig));
  ASSERT_TRUE(run.Start(kHosts, "", WaveRoutes(), WaveUrls(kHost, 3, kWave), ""));
  ASSERT_EQ(static_cast<size_t>(kWave), sim.Consume(kWave, kCrawlMs).size());
  between(sim);
  ASSERT_TRUE(run.WaitFinished(3 * kWave, kCrawlMs));
  const std::vector<KafkaMessage> messages = sim.Consume(3 * kWave, kCrawlMs);
  EXPECT_EQ(0, run.Terminate(2, kCrawlMs)) << run.Messages();
  ExpectTopicHoldsTheFile(run, messages);
}

// Every broker down while the second wave is written, for longer than the
// delivery time-out: those records wait in the spool and arrive once the
// cluster is back.
TEST(Kafka, OutageMidCrawlLosesNothingWithASpool) {
  testsupport::TempDir spoolDir;
  const std::string spool = spoolDir.File("spool");
  CrawlAcross(
      "klog.appender.K.DeliveryTimeoutMs=1000\nklog.appender.K.SpoolDir=" + spool + "\n",
      [&](KafkaSim& sim) {
        sim.Down();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return SpoolHoldsFrames(spool); }, kCrawlMs));
        sim.Up();
      });
}

// Every partition's leader moves to another broker while the crawl writes.
TEST(Kafka, LeaderChangeMidCrawlLosesNothing) {
  CrawlAcross("", [](KafkaSim& sim) { sim.MoveLeaders(); });
}

// No broker at the bootstrap address: one line says so, the crawl goes on
// and finishes, and the records it could not deliver are counted lost.
TEST(Kafka, UnreachableClusterAtStartDoesNotHoldTheCrawl) {
  CrawlRun run;
  int port = 0;
  const int holder = crawler_test::BindLoopback(SOCK_STREAM, port);
  ASSERT_GE(holder, 0);  // bound, never listening: connections are refused
  run.AddLogConfig(KafkaConfig("127.0.0.1:" + std::to_string(port),
                               "klog.appender.K.DeliveryTimeoutMs=1000\n"
                               "klog.appender.K.FlushTimeoutMs=100\n"));
  ASSERT_TRUE(run.Start(kHosts, "", WaveRoutes(), WaveUrls(kHost, 1, 2), ""));
  ASSERT_TRUE(run.WaitFinished(2, kCrawlMs));
  EXPECT_EQ(0, run.Terminate(2, kCrawlMs)) << run.Messages();
  close(holder);
  EXPECT_EQ(2u, Lines(run.Records()).size());
  const std::string err = testsupport::ReadFile(run.File("crawler.err"));
  size_t lines = 0;
  for (size_t at = err.find("no broker of"); at != std::string::npos;
       at = err.find("no broker of", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines) << err;
}

}  // namespace

}  // namespace e2e
