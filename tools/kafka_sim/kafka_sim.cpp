// A Kafka cluster on loopback for tests and trials: librdkafka's mock
// cluster, with one topic created, driven by signals.
//   kafka_sim [--brokers N] [--topic NAME] [--partitions N] [--ready-file PATH]
// Once listening it prints one JSON line, {"bootstrap": "host:port,..."}, on
// standard output (and into --ready-file). Then:
//   SIGUSR1  every broker down (connections cut, new ones refused)
//   SIGUSR2  every broker up again
//   SIGHUP   every partition of the topic led by the next broker
//   SIGTERM, SIGINT  exit
// and says on standard output, one line each ("down", "up", "leaders
// moved"), when a change is done.
// Messages live in memory only; kcat or any client reads them back.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct Options {
  int brokers = 3;
  int partitions = 4;
  std::string topic = "crawl";
  std::string readyFile;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--brokers") {
      options.brokers = atoi(value);
    } else if (name == "--partitions") {
      options.partitions = atoi(value);
    } else if (name == "--topic") {
      options.topic = value;
    } else if (name == "--ready-file") {
      options.readyFile = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.brokers > 0 && options.partitions > 0 && !options.topic.empty();
}

// Leaders move one broker on at every call; broker ids start at 1.
void MoveLeaders(rd_kafka_mock_cluster_t* cluster, const Options& options, int& shift) {
  ++shift;
  for (int p = 0; p < options.partitions; ++p) {
    const int leader = (p + shift) % options.brokers + 1;
    rd_kafka_mock_partition_set_leader(cluster, options.topic.c_str(), p, leader);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    fprintf(stderr,
            "usage: kafka_sim [--brokers N] [--topic NAME] [--partitions N] [--ready-file PATH]\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT}) sigaddset(&signals, s);
  // Blocked before librdkafka starts its threads, which inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  char why[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "log_level", "3", why, sizeof why);
  rd_kafka_t* handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, why, sizeof why);
  if (handle == nullptr) {
    fprintf(stderr, "kafka_sim: %s\n", why);
    return 1;
  }
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(handle, options.brokers);
  if (cluster == nullptr) {
    fprintf(stderr, "kafka_sim: cannot make the mock cluster\n");
    return 1;
  }
  const int replicas = options.brokers < 3 ? options.brokers : 3;
  rd_kafka_mock_topic_create(cluster, options.topic.c_str(), options.partitions, replicas);
  const std::string line =
      std::string("{\"bootstrap\": \"") + rd_kafka_mock_cluster_bootstraps(cluster) + "\"}\n";
  fputs(line.c_str(), stdout);
  fflush(stdout);
  if (!options.readyFile.empty()) {
    FILE* ready = fopen(options.readyFile.c_str(), "w");
    if (ready != nullptr) {
      fputs(line.c_str(), ready);
      fclose(ready);
    }
  }
  int shift = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) break;
    if (sig == SIGUSR1) rd_kafka_mock_broker_set_down(cluster, -1);
    if (sig == SIGUSR2) rd_kafka_mock_broker_set_up(cluster, -1);
    if (sig == SIGHUP) MoveLeaders(cluster, options, shift);
    // Said once done, so a test can wait for the change instead of racing it.
    printf("%s\n", sig == SIGUSR1 ? "down" : sig == SIGUSR2 ? "up" : "leaders moved");
    fflush(stdout);
  }
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(handle);
  return 0;
}
