// Shipping records: CPU per record and records per second of the socket
// appender (compression off and on, and with a spool configured while the
// server is up) sending to the bundled log_server on loopback, and of the
// Kafka appender (each compression codec) producing to tools/kafka_sim's
// cluster, against the file appender writing the same records, 8 KB each,
// logged through the facade as the crawler logs them. The Kafka figures
// count a record once the cluster acknowledged it, the producer's own
// threads' CPU included; "wire" is the bytes the cluster read per record.
// Usage: logship_bench [records] [record bytes]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kafka_sim_process.h"
#include "klog/LogAppenders.h"
#include "kpub/klog.h"
#include "kpub/kmetrics.h"
#include "process.h"

namespace {

const char kLogger[] = "search.download.scribe";
constexpr int kWaitMs = 60000;
constexpr int kRounds = 3;

struct Figures {
  double cpuUsPerRecord;  // this process, user + system
  double recordsPerSecond;
  double serverUsPerRecord;  // log_server, user + system; 0 for the file
  int lost;
  int spooled;                    // went through the spool although the server was up
  double wireBytesPerRecord = 0;  // Kafka runs only
};

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Child CPU from /proc (user + system ticks), before it is reaped.
double ChildCpuSeconds(pid_t pid) {
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < stat.size()) {
    size_t sp = stat.find(' ', pos);
    if (sp == std::string::npos) sp = stat.size();
    fields.push_back(stat.substr(pos, sp - pos));
    pos = sp + 1;
  }
  // utime and stime are fields 14 and 15; fields[0] is field 3.
  return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// A record as the crawler writes one: a JSON object whose bulk is the base64
// text of a compressed page, which compresses little further.
std::string MakeRecord(size_t bytes, int n) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(n);
  std::string head = "\toutput\tscribe\tpage\t{\"url\":\"http://bench.test/p" + std::to_string(n) +
                     "\",\"errno\":0,\"httpcode\":200,\"content\":\"";
  std::string body;
  while (head.size() + body.size() + 2 < bytes) body += kB64[gen() % 64];
  return head + body + "\"}";
}

void LogAll(const std::vector<std::string>& records, int count) {
  for (int i = 0; i < count; ++i) {
    KPub::kLogAllStream(kLogger, KPub::INFO, records[i % records.size()], __FILE__, __LINE__);
  }
}

int LinesIn(const std::string& path) {
  std::string text = testsupport::ReadFile(path);
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The sum of the numbers after `label` in the counter file.
int SumOf(const std::string& countsFile, const std::string& label) {
  const std::string text = testsupport::ReadFile(countsFile);
  int sum = 0;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    sum += atoi(text.c_str() + at + label.size());
  }
  return sum;
}

void UseNoAppender() {
  KPub::kLogConfig(
      KPub::ConfigList{{"klog.appender.N", "NullAppender"}, {"klog.rootLogger", "OFF, N"}});
}

Figures FileRun(const testsupport::TempDir& dir, const std::vector<std::string>& records,
                int count) {
  KPub::kLogConfig(KPub::ConfigList{
      {"klog.appender.R", "FileAppender"},
      {"klog.appender.R.File", dir.File("records.log")},
      {"klog.appender.R.ImmediateFlush", "true"},
      {"klog.appender.R.layout", "PatternLayout"},
      {"klog.appender.R.layout.ConversionPattern", "%m%n"},
      {"klog.logger.search.download.scribe", "INFO, R"},
      {"klog.additivity.search.download.scribe", "false"},
      {"klog.rootLogger", "OFF"},
  });
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  LogAll(records, count);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures f = {(CpuSeconds() - cpu) * 1e6 / count, count / wall, 0, 0, 0};
  UseNoAppender();
  return f;
}

// `spoolDir` empty: no spool.
Figures SocketRun(const testsupport::TempDir& dir, const std::vector<std::string>& records,
                  int count, const std::string& compress, const std::string& tag,
                  const std::string& spoolDir = "") {
  std::string out = dir.File("server-" + tag);
  mkdir(out.c_str(), 0755);
  std::string sock = dir.File(tag + ".sock");
  testsupport::Child server;
  if (!server.Start({CRAWLER_BIN_DIR "/log_server", "--unix", sock, "--out", out}, dir.path(), {},
                    dir.File(tag + ".out"), dir.File(tag + ".err")) ||
      !testsupport::WaitUntil([&] { return access(sock.c_str(), F_OK) == 0; }, kWaitMs)) {
    fprintf(stderr, "log_server did not start\n");
    exit(1);
  }
  std::string counts = dir.File(tag + "-counts.log");
  KPub::kLogConfig(KPub::ConfigList{
      {"klog.appender.S", "SocketAppender"},
      {"klog.appender.S.host", "unix://" + sock},
      {"klog.appender.S.Compress", compress},
      {"klog.appender.S.TimeoutUSec", "1000000"},
      {"klog.appender.S.RecordInterval", "3600"},
      {"klog.appender.S.RecordPath", counts},
      {"klog.appender.S.SpoolDir", spoolDir},
      {"klog.logger.search.download.scribe", "INFO, S"},
      {"klog.additivity.search.download.scribe", "false"},
      {"klog.rootLogger", "OFF"},
  });
  double cpu = CpuSeconds();
  double serverCpu = ChildCpuSeconds(server.pid());
  auto start = std::chrono::steady_clock::now();
  LogAll(records, count);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double used = CpuSeconds() - cpu;
  UseNoAppender();
  std::string received = out + "/search.download.scribe.log";
  int lost = SumOf(counts, "Missed logs: ");
  testsupport::WaitUntil([&] { return LinesIn(received) + lost >= count; }, kWaitMs);
  Figures f = {used * 1e6 / count, count / wall,
               (ChildCpuSeconds(server.pid()) - serverCpu) * 1e6 / count, lost,
               SumOf(counts, "Spooled logs: ")};
  server.Signal(SIGTERM);
  server.Wait(kWaitMs);
  return f;
}

// Bytes received so far on the established TCP connections whose local
// port is one of `ports` (the brokers' ends), as ss reports them.
double BytesReceivedOn(const std::set<std::string>& ports) {
  FILE* ss = popen("ss -tinH state established 2>/dev/null", "r");
  if (ss == nullptr) return 0;
  double total = 0;
  bool counted = false;
  char line[4096];
  while (fgets(line, sizeof line, ss) != nullptr) {
    const std::string text = line;
    if (text[0] != '\t' && text[0] != ' ') {
      // "Recv-Q Send-Q local:port peer:port"
      char local[256] = "";
      sscanf(line, "%*s %*s %255s", local);
      const std::string address = local;
      counted = ports.count(address.substr(address.rfind(':') + 1)) != 0;
      continue;
    }
    const size_t at = text.find("bytes_received:");
    if (counted && at != std::string::npos) total += atof(text.c_str() + at + 15);
  }
  pclose(ss);
  return total;
}

std::set<std::string> PortsOf(const std::string& bootstrap) {
  std::set<std::string> ports;
  size_t at = 0;
  while (at < bootstrap.size()) {
    size_t comma = bootstrap.find(',', at);
    if (comma == std::string::npos) comma = bootstrap.size();
    const std::string broker = bootstrap.substr(at, comma - at);
    ports.insert(broker.substr(broker.rfind(':') + 1));
    at = comma + 1;
  }
  return ports;
}

Figures KafkaRun(const std::vector<std::string>& records, int count, const std::string& codec) {
  testsupport::TempDir own;
  testsupport::KafkaSim sim;
  if (!sim.Start(own, "bench", 1, 4)) {
    fprintf(stderr, "kafka_sim did not start\n");
    exit(1);
  }
  KPub::kLogConfig(KPub::ConfigList{
      {"klog.appender.K", "KafkaAppender"},
      {"klog.appender.K.Brokers", sim.bootstrap()},
      {"klog.appender.K.Topic", "bench"},
      {"klog.appender.K.Compression", codec},
      {"klog.appender.K.QueueMessages", std::to_string(count + 1)},
      {"klog.logger.search.download.scribe", "INFO, K"},
      {"klog.additivity.search.download.scribe", "false"},
      {"klog.rootLogger", "OFF"},
  });
  // The configurator names the appender K; its counters are per name, so
  // this run's are what they grew by.
  KPub::AppenderCounters& counters = KPub::AppenderMetrics("K");
  const uint64_t sentBefore = counters.sent.load();
  const uint64_t lostBefore = counters.lost.load() + counters.spooled.load();
  double cpu = CpuSeconds();
  double serverCpu = ChildCpuSeconds(sim.pid());
  const std::set<std::string> ports = PortsOf(sim.bootstrap());
  double wire = BytesReceivedOn(ports);
  auto start = std::chrono::steady_clock::now();
  LogAll(records, count);
  testsupport::WaitUntil(
      [&] {
        return counters.sent.load() + counters.lost.load() + counters.spooled.load() >=
               sentBefore + lostBefore + static_cast<uint64_t>(count);
      },
      kWaitMs);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double used = CpuSeconds() - cpu;
  Figures f = {used * 1e6 / count,
               count / wall,
               (ChildCpuSeconds(sim.pid()) - serverCpu) * 1e6 / count,
               static_cast<int>(counters.lost.load() + counters.spooled.load() - lostBefore),
               0,
               (BytesReceivedOn(ports) - wire) / count};
  UseNoAppender();
  return f;
}

void Best(Figures& best, const Figures& run) {
  if (run.cpuUsPerRecord < best.cpuUsPerRecord) best = run;
}

void Print(const char* name, const Figures& f, const Figures& file) {
  printf("%-26s %10.1f %12.0f %8.2fx %14.1f %6d %7d %10.0f\n", name, f.cpuUsPerRecord,
         f.recordsPerSecond, f.cpuUsPerRecord / file.cpuUsPerRecord, f.serverUsPerRecord, f.lost,
         f.spooled, f.wireBytesPerRecord);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 20000;
  size_t bytes = argc > 2 ? static_cast<size_t>(atoi(argv[2])) : 8192;
  klog::RegisterLogAppenders();
  testsupport::TempDir dir;
  std::vector<std::string> records;
  // Distinct records, as many as a batch may hold: repeats within a batch would
  // flatter the codecs that look across records.
  for (int i = 0; i < 4096; ++i) records.push_back(MakeRecord(bytes, i));
  UseNoAppender();
  LogAll(records, count / 10);  // warm-up: allocator, page cache

  Figures file = FileRun(dir, records, count);
  // With and without a spool in turn, the best of kRounds each: other
  // processes on the machine only ever add CPU.
  Figures plain = {1e9, 0, 0, 0, 0}, packed = plain, plainSpool = plain, packedSpool = plain;
  const char* const codecs[] = {"none", "lz4", "zstd", "gzip"};
  std::vector<Figures> kafka(sizeof codecs / sizeof codecs[0], plain);
  for (int round = 0; round < kRounds; ++round) {
    const std::string n = std::to_string(round);
    Best(plain, SocketRun(dir, records, count, "no", "plain" + n));
    Best(plainSpool, SocketRun(dir, records, count, "no", "plain-spool" + n, dir.File("s1")));
    Best(packed, SocketRun(dir, records, count, "yes", "zlib" + n));
    Best(packedSpool, SocketRun(dir, records, count, "yes", "zlib-spool" + n, dir.File("s2")));
    for (size_t c = 0; c < kafka.size(); ++c) Best(kafka[c], KafkaRun(records, count, codecs[c]));
  }
  printf(
      "%d records of %zu bytes, one logging thread, socket and Kafka figures the best of %d runs\n",
      count, bytes, kRounds);
  printf("%-26s %10s %12s %9s %14s %6s %7s %10s\n", "appender", "cpu us/rec", "records/s",
         "vs file", "server us/rec", "lost", "spooled", "wire B/rec");
  Print("FileAppender", file, file);
  Print("SocketAppender", plain, file);
  Print("SocketAppender+zlib", packed, file);
  Print("SocketAppender+spool", plainSpool, file);
  Print("SocketAppender+zlib+spool", packedSpool, file);
  for (size_t c = 0; c < kafka.size(); ++c) {
    Print(("KafkaAppender+" + std::string(codecs[c])).c_str(), kafka[c], file);
  }
  printf("spool configured, servers up, CPU per record against none: %.3fx plain, %.3fx zlib\n",
         plainSpool.cpuUsPerRecord / plain.cpuUsPerRecord,
         packedSpool.cpuUsPerRecord / packed.cpuUsPerRecord);
  printf(
      "targets: socket appender at most 1.3x the file appender's CPU per record; "
      "with a spool at most 1.05x without\n");
  return 0;
}
