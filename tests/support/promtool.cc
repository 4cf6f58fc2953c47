/*
 * Checks a metrics page with the promtool command: the page is written to a file in a temporary
 * directory, fed to promtool on standard input, and its combined output is collected.
 */
#include "promtool.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "process.h"

namespace testsupport {

bool PromtoolFound() { return system("command -v promtool >/dev/null 2>&1") == 0; }

int PromtoolCheck(const std::string& page, std::string& report) {
  TempDir dir;
  const std::string file = dir.File("metrics.txt");
  WriteFile(file, page);
  const std::string command = "timeout 60 promtool check metrics < '" + file + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, out)) > 0) report.append(buf, n);
  const int status = pclose(out);
  // A promtool that ended by a signal yields -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
