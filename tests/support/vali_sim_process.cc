/*
 * Runs the vali_sim tool as a child process and learns what it did by reading its JSON-lines
 * output file. Start writes the rules, launches the tool and waits for a new listening event to
 * learn the port. Requests and Handshakes reread the whole output file on each call and pick out
 * their events. m_out is set by Start, so both readers need a Start first.
 */
#include "vali_sim_process.h"

#include <stdlib.h>

#include <sstream>

namespace testsupport {

namespace {

constexpr int kStartMs = 10000;
const char kListening[] = "\"event\":\"listening\",\"port\":";
const char kRequest[] = "\"event\":\"request\"";
const char kSites[] = "\"sites\":[";

// The quoted strings of a JSON list body (the sites never hold quotes).
std::vector<std::string> QuotedItems(const std::string& list) {
  std::vector<std::string> items;
  // Each pass finds an opening quote and its closing quote, then resumes after the closing one; an
  // unmatched opening quote ends the scan. For example, the body "a","b" gives a and b.
  for (size_t open = list.find('"'); open != std::string::npos; open = list.find('"', open)) {
    size_t close = list.find('"', open + 1);
    if (close == std::string::npos) break;
    items.push_back(list.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return items;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace

// A restart appends to the same output, so it is ready at its own
// "listening" line.
bool ValiSim::Start(const TempDir& dir, const std::string& rules,
                    const std::vector<std::string>& extra, int port) {
  std::string file = dir.File("vali_rules.txt");
  WriteFile(file, rules);
  m_out = dir.File("vali_sim.out");
  // Listening lines already written by an earlier run of the same output are counted, so the wait
  // below only accepts a line written by this launch.
  size_t before = LinesWith(ReadFile(m_out), kListening).size();
  std::vector<std::string> argv = {CRAWLER_BIN_DIR "/vali_sim", "--rules", file, "--out", m_out,
                                   "--port", std::to_string(port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!m_proc.Start(argv, dir.path(), {}, dir.File("vali_sim.stdout"), dir.File("vali_sim.err"))) {
    return false;
  }
  std::string line;
  auto listening = [&] {
    std::vector<std::string> lines = LinesWith(ReadFile(m_out), kListening);
    if (lines.size() <= before) return false;
    line = lines.back();
    return true;
  };
  if (!WaitUntil(listening, kStartMs)) return false;
  // The port is the number right after the listening key in the newest such line; sizeof minus one
  // skips the key but not its terminating NUL. A value that does not parse gives 0, so Start
  // returns false.
  m_port = atoi(line.c_str() + line.find(kListening) + sizeof(kListening) - 1);
  return m_port > 0;
}

std::vector<std::vector<std::string>> ValiSim::Requests() const {
  std::vector<std::vector<std::string>> requests;
  for (const std::string& line : LinesWith(ReadFile(m_out), kRequest)) {
    // The sites list runs from just after "sites":[ to the next ], and the body between is split
    // into its quoted items.
    size_t open = line.find(kSites) + sizeof(kSites) - 1;
    size_t close = line.find(']', open);
    requests.push_back(QuotedItems(line.substr(open, close - open)));
  }
  return requests;
}

int ValiSim::Handshakes() const {
  return static_cast<int>(LinesWith(ReadFile(m_out), "\"event\":\"handshake\"").size());
}

}  // namespace testsupport
