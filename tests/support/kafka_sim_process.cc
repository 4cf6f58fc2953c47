/*
 * Runs kafka_sim as a child, waits for its ready file to name the bootstrap address, drives broker
 * changes by signal and reads the topic back with kcat. Start must succeed first, since the other
 * methods use the directory, topic and address it stores. Each change is confirmed by counting
 * kafka_sim's output lines against m_changes. ConsumeOnce parses kcat's length-prefixed records,
 * and Consume repeats it until enough messages arrive.
 */
#include "kafka_sim_process.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <regex>

namespace testsupport {

namespace {

// kcat's format: key length (-1 for none), ':', key, value length, ':',
// value, then the headers as name=value pairs joined by ',', and a line end.
const char kFormat[] = "%K:%k%S:%s%h\\n";

// Reads "<length>:" at `at`; -1 for kcat's null, -2 when malformed.
long ReadLength(const std::string& text, size_t& at) {
  // For "5:hello" at `at`, returns 5 and moves `at` past the colon; "-1:" returns -1. It returns
  // -2 only when no ':' remains; text before the colon that is not a number reads as 0.
  const size_t colon = text.find(':', at);
  if (colon == std::string::npos) return -2;
  const long n = strtol(text.c_str() + at, nullptr, 10);
  at = colon + 1;
  return n;
}

std::map<std::string, std::string> ParseHeaders(const std::string& text) {
  // "a=1,b=2" gives {a: 1, b: 2}. A pair without '=' is dropped, and a repeated name keeps its
  // last value.
  std::map<std::string, std::string> headers;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string pair = text.substr(at, comma - at);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) headers[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = comma + 1;
  }
  return headers;
}

}  // namespace

bool KafkaSim::Start(const TempDir& dir, const std::string& topic, int brokers, int partitions) {
  m_dir = dir.path();
  m_topic = topic;
  const std::string ready = dir.File("kafka_sim.ready");
  if (!m_proc.Start(
          {CRAWLER_BIN_DIR "/kafka_sim", "--brokers", std::to_string(brokers), "--partitions",
           std::to_string(partitions), "--topic", topic, "--ready-file", ready},
          m_dir, {}, dir.File("kafka_sim.out"), dir.File("kafka_sim.err"))) {
    return false;
  }
  // Waits up to 10 seconds for a {"bootstrap": "..."} line in the ready file; Start returns false
  // if it never appears.
  static const std::regex line(R"re(\{"bootstrap": "([^"]+)"\})re");
  std::smatch m;
  return WaitUntil(
      [&] {
        const std::string text = ReadFile(ready);
        if (!std::regex_search(text, m, line)) return false;
        m_bootstrap = m[1].str();
        return true;
      },
      10000);
}

// The change is made when kafka_sim has said so, one line per change.
void KafkaSim::Change(int sig) {
  m_proc.Signal(sig);
  // Counted before waiting: after the first change, the output must reach 2 lines.
  ++m_changes;
  // The wait's result is ignored; after 10 seconds without the line, Change returns anyway.
  WaitUntil(
      [&] {
        const std::string out = ReadFile(m_dir + "/kafka_sim.out");
        return static_cast<int>(std::count(out.begin(), out.end(), '\n')) > m_changes;
      },
      10000);
}

void KafkaSim::Down() { Change(SIGUSR1); }
void KafkaSim::Up() { Change(SIGUSR2); }
void KafkaSim::MoveLeaders() { Change(SIGHUP); }

std::vector<KafkaMessage> KafkaSim::ConsumeOnce() const {
  const std::string out = m_dir + "/kcat.out";
  Child kcat;
  // -C consumes, -q suppresses kcat's own messages and -e exits at the end of the topic, so the
  // run ends by itself.
  if (!kcat.Start({"/usr/bin/kcat", "-C", "-q", "-e", "-o", "beginning", "-b", m_bootstrap, "-t",
                   m_topic, "-f", kFormat},
                  m_dir, {}, out, m_dir + "/kcat.err") ||
      kcat.Wait(30000) != 0) {
    return {};
  }
  const std::string text = ReadFile(out);
  std::vector<KafkaMessage> messages;
  size_t at = 0;
  while (at < text.size()) {
    KafkaMessage m;
    // A record "3:abc5:helloa=1\n" gives key "abc", value "hello" and header a=1; "-1:5:hello\n"
    // gives a message without a key.
    const long keyLength = ReadLength(text, at);
    // A malformed record stops parsing; the records before it are kept.
    if (keyLength < -1) break;
    m.hasKey = keyLength >= 0;
    if (m.hasKey) m.key = text.substr(at, static_cast<size_t>(keyLength));
    at += m.hasKey ? static_cast<size_t>(keyLength) : 0;
    const long valueLength = ReadLength(text, at);
    if (valueLength < 0) break;
    m.value = text.substr(at, static_cast<size_t>(valueLength));
    at += static_cast<size_t>(valueLength);
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    m.headers = ParseHeaders(text.substr(at, end - at));
    at = end + 1;
    messages.push_back(m);
  }
  return messages;
}

std::vector<KafkaMessage> KafkaSim::Consume(size_t least, int timeout_ms) const {
  std::vector<KafkaMessage> messages;
  WaitUntil(
      [&] {
        // Each try replaces the previous read rather than adding to it, so on time-out the result
        // is the last read.
        messages = ConsumeOnce();
        return messages.size() >= least;
      },
      timeout_ms);
  return messages;
}

}  // namespace testsupport
