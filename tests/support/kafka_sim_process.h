// tools/kafka_sim as a child process on loopback, and kcat reading back
// what its topic holds, for the Kafka appender's tests and the benchmark.
// Owned by one test thread.
#ifndef CRAWLER_TESTS_SUPPORT_KAFKA_SIM_PROCESS_H_
#define CRAWLER_TESTS_SUPPORT_KAFKA_SIM_PROCESS_H_

#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

// One message as kcat read it.
struct KafkaMessage {
  bool hasKey = false;
  std::string key;
  std::string value;
  std::map<std::string, std::string> headers;
};

class KafkaSim {
 public:
  // A cluster of `brokers` with `topic` in `partitions`, files in `dir`.
  // False when it did not come up.
  bool Start(const TempDir& dir, const std::string& topic, int brokers = 3, int partitions = 4);
  const std::string& bootstrap() const { return m_bootstrap; }
  const std::string& topic() const { return m_topic; }
  pid_t pid() const { return m_proc.pid(); }
  // Every broker down (connections cut, none accepted) or up again; each
  // returns once kafka_sim has made the change.
  void Down();
  void Up();
  // Every partition led by another broker.
  void MoveLeaders();
  // The topic's messages, read with kcat until there are at least `least`
  // of them or `timeout_ms` passed (then what there is).
  std::vector<KafkaMessage> Consume(size_t least, int timeout_ms) const;

 private:
  std::vector<KafkaMessage> ConsumeOnce() const;
  void Change(int sig);

  Child m_proc;
  std::string m_dir;
  std::string m_topic;
  std::string m_bootstrap;
  int m_changes = 0;  // signalled so far; kafka_sim's output has one line more
};

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_KAFKA_SIM_PROCESS_H_
