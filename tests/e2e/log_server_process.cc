/*
 * Runs tools/log_server as a child process, reads back the records it wrote, and totals the
 * counter lines that a socket appender writes to its record file. Start names its port file after
 * the start count, so a restart waits for a fresh file. The first start passes --port 0. Each
 * start reads the port it got into m_port, so later starts pass that port back and keep it.
 * CounterSums and SpoolSums share PairSums, which adds up the two captured numbers on each line
 * that matches.
 */
#include "log_server_process.h"

#include <signal.h>
#include <stdlib.h>

#include <regex>

namespace e2e {

namespace {

constexpr int kStepMs = 15000;

// Sums of the two numbers `pattern` captures over the lines of `text` it
// matches; the number of such lines.
int PairSums(const std::string& text, const std::regex& pattern, int& first, int& second) {
  // Zeroed here, so a caller's starting values never reach the sums.
  first = second = 0;
  int lines = 0;
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    // regex_match needs the whole line to match, so lines that only contain a counter are skipped.
    if (!std::regex_match(line, m, pattern)) continue;
    // "Missed logs: 3 | Success logs: 5" adds 3 to first and 5 to second.
    first += atoi(m[1].str().c_str());
    second += atoi(m[2].str().c_str());
    ++lines;
  }
  return lines;
}

}  // namespace

bool LogServerProcess::Start() {
  // The suffix is the start count, so a second start cannot read the port file left by the first.
  std::string portFile = m_dir + "/log_server.port" + std::to_string(m_starts);
  std::vector<std::string> args = {CRAWLER_BIN_DIR "/log_server",
                                   "--port",
                                   std::to_string(m_port),
                                   "--port-file",
                                   portFile,
                                   "--out",
                                   m_dir};
  args.insert(args.end(), m_options.begin(), m_options.end());
  if (!m_child.Start(args, m_dir, {}, m_dir + "/log_server.out" + std::to_string(m_starts),
                     m_dir + "/log_server.err" + std::to_string(m_starts))) {
    return false;
  }
  // Counted only after the child started, so a failed start reuses the same file names.
  ++m_starts;
  // An empty or half-written file parses to 0 and the wait goes on. The value read is stored in
  // m_port.
  return testsupport::WaitUntil(
      [&] { return (m_port = atoi(testsupport::ReadFile(portFile).c_str())) > 0; }, kStepMs);
}

int LogServerProcess::Stop() {
  m_child.Signal(SIGTERM);
  return m_child.Wait(kStepMs);
}

std::vector<Record> LogServerProcess::Received() const {
  return ParseRecords(testsupport::ReadFile(m_dir + "/search.download.scribe.log"));
}

void CounterSums(const std::string& text, int& missed, int& success, int& lines) {
  static const std::regex counter(
      "^\\[[0-9-]+ [0-9:]+\\] \\[PID:[0-9]+\\] Missed logs: ([0-9]+) \\| Success logs: ([0-9]+)$");
  lines = PairSums(text, counter, missed, success);
}

void SpoolSums(const std::string& text, int& spooled, int& replayed) {
  static const std::regex counter(
      "^\\[[0-9-]+ [0-9:]+\\] \\[PID:[0-9]+\\] Spooled logs: ([0-9]+) \\| Replayed logs: "
      "([0-9]+)$");
  // The count of matched lines is dropped here.
  PairSums(text, counter, spooled, replayed);
}

}  // namespace e2e
