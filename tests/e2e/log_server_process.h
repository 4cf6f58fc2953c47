// tools/log_server as a child process for the tests that ship records to
// it, and the reading of the socket appender's counter lines. Owned by one
// test thread.
#ifndef TESTS_E2E_LOG_SERVER_PROCESS_H_
#define TESTS_E2E_LOG_SERVER_PROCESS_H_

#include <string>
#include <vector>

#include "process.h"
#include "record_file.h"

namespace e2e {

class LogServerProcess {
 public:
  // Writes its port files, output and received records under `dir`.
  explicit LogServerProcess(const std::string& dir) : m_dir(dir) {}
  // On a free port the first time, on the same port afterwards; false when
  // it did not come up.
  bool Start();
  // SIGTERM; the exit status, -1 on time-out.
  int Stop();
  // SIGKILL, as a crash would end it.
  void Kill() { m_child.Stop(); }
  // SIGSTOP leaves it hung: the system still completes connections and
  // takes bytes for it, nobody reads them.
  void Signal(int sig) const { m_child.Signal(sig); }
  // Before Start: extra log_server options.
  void Options(const std::vector<std::string>& options) { m_options = options; }
  int port() const { return m_port; }
  // The "search.download.scribe" records it wrote.
  std::vector<Record> Received() const;

 private:
  std::string m_dir;
  testsupport::Child m_child;
  int m_port = 0;
  int m_starts = 0;
  std::vector<std::string> m_options;
};

// Sums of "Missed logs: %d | Success logs: %d" over the counter lines of
// `text`, and how many such lines there were.
void CounterSums(const std::string& text, int& missed, int& success, int& lines);

// Sums of "Spooled logs: %d | Replayed logs: %d" over the lines of `text`
// (a socket appender with a spool writes one after each counter line).
void SpoolSums(const std::string& text, int& spooled, int& replayed);

}  // namespace e2e

#endif  // TESTS_E2E_LOG_SERVER_PROCESS_H_
