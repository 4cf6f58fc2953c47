// Test support: Prometheus's own checker of metrics pages, run on a text.
#ifndef CRAWLER_TESTS_SUPPORT_PROMTOOL_H_
#define CRAWLER_TESTS_SUPPORT_PROMTOOL_H_

#include <string>

namespace testsupport {

// True when promtool is on the PATH (scripts/install_deps.sh installs it).
bool PromtoolFound();

// Runs "promtool check metrics" on `page` (60 s at most); its exit status,
// with what it printed in `report`.
int PromtoolCheck(const std::string& page, std::string& report);

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_PROMTOOL_H_
