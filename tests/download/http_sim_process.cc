/*
 * Launches the http_sim Python tool as a forked child, learns its listener ports from a ready
 * file, and parses the JSON-lines log it writes into SimEvent records. The constructor fixes m_dir
 * from workdir and bind. Launch clears that directory, forks and execs the tool, then polls for
 * the ready file. The destructor sends SIGTERM and reaps the child. Events rereads the whole log
 * on each call, so Events and Find see what was logged up to that moment.
 */
#include "http_sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int kStartPolls = 200;
// 200 polls 50 ms apart give the tool about 10 seconds to write its ready file.
constexpr auto kPollPause = std::chrono::milliseconds(50);

// Minimal reader for the tool's flat JSON lines: string, number and
// string-array values. Bounds-checked; a malformed line yields what parsed.
class LineReader {
 public:
  explicit LineReader(const std::string& s) : m_s(s), m_i(0) {}

  // Reads the pairs in turn and hands each value to Value by key; unknown keys are parsed and
  // dropped. The loop stops at the first pair not followed by a comma, and the closing brace is
  // not required, so a line cut right after a complete pair still returns true with the fields
  // read so far.
  bool Object(SimEvent& ev) {
    if (!Eat('{')) return false;
    while (Skip() && Peek() == '"') {
      std::string key;
      if (!String(key) || !Eat(':')) return false;
      if (!Value(key, ev)) return false;
      if (!Eat(',')) break;
    }
    return true;
  }

 private:
  // Strings go to Assign, and arrays are kept only for header_lines. Anything else is read raw up
  // to the next comma or brace, and only "port" and "upstream" are kept, both in ev.port. For
  // example, "port": 8080 gives atoi("8080"), which is 8080.
  bool Value(const std::string& key, SimEvent& ev) {
    Skip();
    if (Peek() == '"') {
      std::string v;
      if (!String(v)) return false;
      Assign(key, v, ev);
      return true;
    }
    if (Peek() == '[') return Array(key == "header_lines" ? &ev.header_lines : nullptr);
    size_t start = m_i;
    while (m_i < m_s.size() && m_s[m_i] != ',' && m_s[m_i] != '}') ++m_i;
    if (key == "port" || key == "upstream") ev.port = atoi(m_s.substr(start, m_i - start).c_str());
    return true;
  }

  static void Assign(const std::string& key, const std::string& v, SimEvent& ev) {
    if (key == "server") ev.server = v;
    if (key == "client") ev.client = v;
    if (key == "method") ev.method = v;
    if (key == "target") ev.target = v;
    if (key == "body") ev.body = v;
    if (key == "host") ev.host = v;
  }

  // A null out still walks the array, so the reader stays in step while the items are discarded.
  bool Array(std::vector<std::string>* out) {
    if (!Eat('[')) return false;
    while (Skip() && Peek() == '"') {
      std::string v;
      if (!String(v)) return false;
      if (out != nullptr) out->push_back(v);
      if (!Eat(',')) break;
    }
    return Eat(']');
  }

  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (m_i < m_s.size() && m_s[m_i] != '"') {
      char c = m_s[m_i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_i >= m_s.size()) return false;
      char e = m_s[m_i++];
      if (e == 'u') {
        if (m_i + 4 > m_s.size()) return false;
        out += static_cast<char>(strtol(m_s.substr(m_i, 4).c_str(), nullptr, 16));
        m_i += 4;
      } else {
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      }
    }
    return Eat('"');
  }

  // Skips only spaces. The return value tells whether input remains, which ends the loops in
  // Object and Array.
  bool Skip() {
    while (m_i < m_s.size() && m_s[m_i] == ' ') ++m_i;
    return m_i < m_s.size();
  }
  char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
  bool Eat(char c) {
    Skip();
    if (Peek() != c) return false;
    ++m_i;
    return true;
  }

  // Refers to the caller's string, which must outlive the reader; Events keeps each line alive
  // through its parse.
  const std::string& m_s;
  size_t m_i;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// A line matches only when its first colon sits exactly name.size() bytes in and the prefix equals
// name in any case. For example, "Content-Type: text/html" matches "content-type" at colon 12 and
// returns "text/html" with leading spaces skipped.
std::string SimEvent::Header(const std::string& name) const {
  for (const std::string& line : header_lines) {
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
  }
  return std::string();
}

bool SimEvent::HasHeader(const std::string& name) const {
  for (const std::string& line : header_lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Including bind in m_dir gives tools bound to different addresses separate directories under one
// workdir.
HttpSimProcess::HttpSimProcess(const std::string& workdir,
                               const std::vector<std::string>& listeners, const std::string& bind,
                               int port, const std::string& certDir)
    : m_dir(workdir + "/http_sim." + bind), m_pid(-1) {
  Launch(listeners, bind, port, certDir);
}

void HttpSimProcess::Launch(const std::vector<std::string>& listeners, const std::string& bind,
                            int port, const std::string& certDir) {
  // Removing the old directory clears any stale ready file, which would otherwise end the poll
  // loop before this child has started.
  std::filesystem::remove_all(m_dir);
  mkdir(m_dir.c_str(), 0700);
  std::vector<std::string> args = {
      "python3",      std::string(CRAWLER_SOURCE_DIR) + "/tools/http_sim/http_sim.py",
      "--cert-dir",   certDir.empty() ? m_dir : certDir,
      "--log",        m_dir + "/log.jsonl",
      "--ready-file", m_dir + "/ready",
      "--bind",       bind};
  for (const std::string& l : listeners) {
    // "http_proxy" becomes the option --http-proxy, and other names are used as they are. Each
    // listener is followed by the same port.
    args.push_back("--" + (l == "http_proxy" ? std::string("http-proxy") : l));
    args.push_back(std::to_string(port));
  }
  m_pid = fork();
  // This branch runs only in the child, and it ends in exec or _exit rather than returning into
  // the test.
  if (m_pid == 0) {
    // The tool must not outlive a crashed test nor hold its output open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int out = open((m_dir + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // A failing ASSERT returns from Launch only, so the constructor finishes with m_ports incomplete
  // and the test marked failed.
  ASSERT_GT(m_pid, 0);
  std::string ready;
  for (int i = 0; i < kStartPolls && ready.empty(); ++i) {
    std::this_thread::sleep_for(kPollPause);
    ready = ReadFile(m_dir + "/ready");
  }
  ASSERT_FALSE(ready.empty()) << "http_sim did not start";
  for (const std::string& l : listeners) {
    size_t at = ready.find("\"" + l + "\": ");
    ASSERT_NE(at, std::string::npos) << l;
    // Skips the key, its two quotes, the colon and the space. For example, in "\"http\": 8123"
    // atoi starts at at + 4 + 4 and reads 8123.
    m_ports[l] = atoi(ready.c_str() + at + l.size() + 4);
  }
}

HttpSimProcess::~HttpSimProcess() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  waitpid(m_pid, &status, 0);
}

// Returns 0 for a listener that was not started or whose port was not found.
int HttpSimProcess::Port(const std::string& listener) const {
  std::map<std::string, int>::const_iterator it = m_ports.find(listener);
  return it == m_ports.end() ? 0 : it->second;
}

std::vector<SimEvent> HttpSimProcess::Events() const {
  std::vector<SimEvent> out;
  std::istringstream in(ReadFile(m_dir + "/log.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    SimEvent ev;
    LineReader reader(line);
    // Lines that fail to parse are dropped, and the remaining events keep their log order.
    if (reader.Object(ev)) out.push_back(ev);
  }
  return out;
}

std::vector<SimEvent> HttpSimProcess::Find(const std::string& server,
                                           const std::string& needle) const {
  std::vector<SimEvent> out;
  for (const SimEvent& ev : Events()) {
    // An empty needle matches every target, so it returns all events of that listener.
    if (ev.server == server && ev.target.find(needle) != std::string::npos) out.push_back(ev);
  }
  return out;
}
