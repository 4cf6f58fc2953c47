// tools/vali_sim as a child process on loopback, for the robots tests and
// the benchmark: start it with a rules text, read the requests it received,
// stop it and start it again on the same port. Owned by one test thread.
#ifndef CRAWLER_TESTS_SUPPORT_VALI_SIM_PROCESS_H_
#define CRAWLER_TESTS_SUPPORT_VALI_SIM_PROCESS_H_

#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

class ValiSim {
 public:
  // Serves `rules` (the tool's rules file text) from `dir` with the extra
  // options; port 0 picks a free one. False when it did not come up.
  bool Start(const TempDir& dir, const std::string& rules,
             const std::vector<std::string>& extra = {}, int port = 0);
  // Kills it; Start may be called again (same port: pass port()).
  void Stop() { m_proc.Stop(); }
  int port() const { return m_port; }
  // The sites of every request received so far, one list per request.
  std::vector<std::vector<std::string>> Requests() const;
  // Handshakes received so far.
  int Handshakes() const;

 private:
  Child m_proc;
  std::string m_out;
  int m_port = 0;
};

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_VALI_SIM_PROCESS_H_
